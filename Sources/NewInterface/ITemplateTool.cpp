/*
 * Loads a property list of named folder sets once, in the constructor, and answers each later
 * lookup from that copy. When the file does not exist or holds no dictionary, the tool simply
 * stays without content, and lookups give 0, empty lists or null values. Folder paths are kept as
 * stored and are expanded on the way out by the indexed lookup.
 */
#include "NewInterface/ITemplateTool.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Widgets/SkinImages.h"

#include <QDir>
#include <QFileInfo>

ITemplateTool::ITemplateTool()
    : m_homeDir(QDir::homePath())
{
    read(Bundle::main().resourcePath(QStringLiteral("TemplateContent.plist")));
}

ITemplateTool::ITemplateTool(const QString& plistPath)
    : m_homeDir(QDir::homePath())
{
    read(plistPath);
}

void ITemplateTool::read(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return;
    }
    const std::optional<QVariant> value = PropertyList::readFile(path);
    if (value && value->canConvert<PListDict>()) {
        m_templateContent = value->value<PListDict>();
    }
}

int ITemplateTool::count() const
{
    return m_templateContent ? m_templateContent->size() : 0;
}

QString ITemplateTool::templateName(int index) const
{
    if (!m_templateContent || index < 0 || index >= m_templateContent->size()) {
        return {};
    }
    return m_templateContent->entries().at(index).first;
}

QStringList ITemplateTool::templateContent(const QString& name) const
{
    if (!m_templateContent) {
        return {};
    }
    // An entry that is no dictionary converts to an empty one, so the result is an empty list.
    const PListDict entry = m_templateContent->value(name).value<PListDict>();
    QStringList folders;
    for (const QVariant& folder : entry.value(QStringLiteral("directory")).toList()) {
        folders.append(folder.toString());
    }
    return folders;
}

int ITemplateTool::templateContentCount(const QString& name) const
{
    return int(templateContent(name).size());
}

QString ITemplateTool::templateContent(const QString& name, int index) const
{
    const QStringList folders = templateContent(name);
    // An index out of range gives a null string, which callers can tell from a folder.
    return index >= 0 && index < folders.size() ? expandTilde(folders.at(index)) : QString();
}

QString ITemplateTool::templateIconName(const QString& name) const
{
    if (!m_templateContent) {
        return {};
    }
    return m_templateContent->value(name).value<PListDict>().value(QStringLiteral("icon")).toString();
}

QPixmap ITemplateTool::templateIcon(const QString& name) const
{
    const QString icon = templateIconName(name);
    return icon.isEmpty() ? QPixmap() : SkinImages::pixmap(icon, QSize(16, 16));
}

QString ITemplateTool::expandTilde(const QString& path)
{
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        // mid(1) drops the tilde but keeps the slash: "~/Music" becomes the home path followed by
        // "/Music". A form such as "~name/x" is returned unchanged.
        return QDir::homePath() + path.mid(1);
    }
    return path;
}
