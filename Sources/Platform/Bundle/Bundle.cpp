/*
 * Locates an application bundle folder, derives the paths inside it and answers lookups in its
 * Info.plist. The plist is read once, in the constructor; later lookups use that copy. The main
 * bundle is created on first use and kept until another path is set.
 */
#include "Platform/Bundle/Bundle.h"

#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

QString g_mainBundlePath;
std::unique_ptr<Bundle> g_mainBundle;

// The running program is "<bundle>/Contents/MacOS/<name>".
QString bundleOfRunningProgram()
{
    // The link names the program file itself, whatever the working directory:
    // /opt/App.app/Contents/MacOS/App leads to /opt/App.app.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QDir folder = QFileInfo(executable).absoluteDir();
    folder.cdUp(); // Contents
    folder.cdUp(); // <Name>.app
    return folder.absolutePath();
}

} // namespace

const Bundle& Bundle::main()
{
    if (!g_mainBundle) {
        g_mainBundle = std::make_unique<Bundle>(g_mainBundlePath.isEmpty() ? bundleOfRunningProgram()
                                                                           : g_mainBundlePath);
    }
    return *g_mainBundle;
}

void Bundle::setMainBundlePath(const QString& bundlePath)
{
    g_mainBundlePath = bundlePath;
    // Dropping the cached bundle makes the next main() use the new path, and an empty path returns
    // to the running program's own. References obtained from main() earlier become invalid here.
    g_mainBundle.reset();
}

Bundle::Bundle(const QString& bundlePath)
    : m_bundlePath(QDir::cleanPath(bundlePath))
{
    if (const std::optional<QVariant> info = PropertyList::readFile(infoPlistPath())) {
        // A plist whose root is not a dictionary is ignored, which leaves m_info invalid and
        // isValid() false.
        if (info->metaType().id() == qMetaTypeId<PListDict>()) {
            m_info = *info;
        }
    }
}

bool Bundle::isValid() const
{
    return m_info.isValid();
}

QString Bundle::bundlePath() const
{
    return m_bundlePath;
}

QString Bundle::contentsPath() const
{
    return m_bundlePath + QStringLiteral("/Contents");
}

QString Bundle::executableFolder() const
{
    return contentsPath() + QStringLiteral("/MacOS");
}

QString Bundle::resourcesPath() const
{
    return contentsPath() + QStringLiteral("/Resources");
}

QString Bundle::resourcePath(const QString& name) const
{
    return resourcesPath() + QLatin1Char('/') + name;
}

QString Bundle::helpPagePath(const QString& page, const QString& defaultFolder) const
{
    QString folder = infoString(QStringLiteral("CFBundleHelpBookFolder"));
    // Any ".." in the text is refused, even inside a name such as "a..b".
    if (folder.isEmpty() || folder.contains(QLatin1String(".."))) {
        folder = defaultFolder;
    }
    return resourcePath(folder.isEmpty() ? page : folder + QLatin1Char('/') + page);
}

QString Bundle::infoPlistPath() const
{
    return contentsPath() + QStringLiteral("/Info.plist");
}

QVariant Bundle::infoValue(const QString& key) const
{
    // An invalid m_info converts to a default-constructed PListDict, so no isValid() check is
    // needed first.
    return m_info.value<PListDict>().value(key);
}

QString Bundle::infoString(const QString& key) const
{
    const QVariant value = infoValue(key);
    // Values of other types are not converted: a number in the plist gives an empty string.
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

QString Bundle::identifier() const
{
    return infoString(QStringLiteral("CFBundleIdentifier"));
}

QString Bundle::version() const
{
    return infoString(QStringLiteral("CFBundleVersion"));
}
