/*
 * Runs an external tool for one mount point, waits for its answer and turns the printed lines into
 * a map of facts. The queries read only that map and start nothing themselves, so getDiskInfo or
 * setFacts has to come first. Users of sharedDiskutil share one map: asking about a second volume
 * replaces the facts of the first.
 */
#include "Synchronizer/Cloning/IDiskutil.h"

#include "Platform/Bundle/Bundle.h"

#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kAnswerMsecs = 15000; // a hung device must not hold the screen for ever

} // namespace

IDiskutil& IDiskutil::sharedDiskutil()
{
    static IDiskutil shared;
    return shared;
}

IDiskutil::IDiskutil()
    : m_toolPath(Bundle::main().resourcePath(QStringLiteral("diskutil")))
{
    m_diskUtilFound = findDiskutil();
}

void IDiskutil::setToolPath(const QString& path)
{
    m_toolPath = path;
    // The tool file is tested here and in the constructor, not before each run, so a new path
    // needs this call.
    m_diskUtilFound = findDiskutil();
    m_resultDict.clear();
}

bool IDiskutil::findDiskutil() const
{
    const QFileInfo info(m_toolPath);
    return !m_toolPath.isEmpty() && info.isFile() && info.isExecutable();
}

QMap<QString, QString> IDiskutil::parseAnswer(const QByteArray& answer)
{
    QMap<QString, QString> facts;
    QByteArray text = answer;
    // "\r\n" becomes two newlines; the empty line between them has no colon and is skipped.
    text.replace('\r', '\n');
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Only the first colon splits: "Name: a:b" gives key "Name" and value "a:b".
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key.isEmpty() || value.isEmpty()) {
            continue;
        }
        facts.insert(key, value);
    }
    return facts;
}

bool IDiskutil::getDiskInfo(const QString& mountPoint)
{
    m_resultDict.clear();
    if (!m_diskUtilFound || mountPoint.isEmpty()) {
        return false;
    }
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(m_toolPath, {QStringLiteral("info"), mountPoint});
    if (!tool.waitForStarted()) {
        return false;
    }
    if (!tool.waitForFinished(kAnswerMsecs)) {
        tool.kill();
        // Waits for the killed process to end before the QProcess is destroyed.
        tool.waitForFinished();
        return false;
    }
    // The exit code is not consulted, so true can go with an empty map.
    m_resultDict = parseAnswer(tool.readAllStandardOutput());
    return true;
}

QString IDiskutil::strForKey(const QString& key) const
{
    return m_resultDict.value(key);
}

bool IDiskutil::isBootable() const
{
    return strForKey(QStringLiteral("Bootable")) == QLatin1String("Is bootable")
        || strForKey(QStringLiteral("OS Can Be Installed")) == QLatin1String("Yes");
}

QString IDiskutil::fileSystem() const
{
    QString name = strForKey(QStringLiteral("File System"));
    if (name.isEmpty()) {
        name = strForKey(QStringLiteral("File System Personality"));
    }
    return name.toUpper();
}

bool IDiskutil::isHFSp() const
{
    return fileSystem().contains(QLatin1String("HFS"));
}

bool IDiskutil::isCaseSensitive() const
{
    // "CASE-INSENSITIVE" does not contain this text, so such a name gives false.
    return fileSystem().contains(QLatin1String("CASE-SENSITIVE"));
}

bool IDiskutil::keepsUnixMetadata() const
{
    return strForKey(QStringLiteral("Unix Metadata")) == QLatin1String("Yes");
}

QString IDiskutil::volumeUUID() const
{
    return strForKey(QStringLiteral("Volume UUID"));
}
