/*
 * Copies the image of a volume, repairs the copy with e2fsck and answers questions about it
 * through debugfs, without mounting. The constructor does the copying and repairing and sets
 * m_valid only when both succeeded; otherwise m_problem says why. After that, entries and file
 * each start one debugfs run through request.
 */
#include "testsupport/DiskCopy.h"

#include <QFile>
#include <QProcess>

namespace {

QString quotedForDebugfs(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

DiskCopy::DiskCopy(const QString& image, const QString& copyPath)
    : m_copy(copyPath)
{
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(copyPath);
    // Read through the page cache of the image file: that is what the loop device has been given.
    if (!QFile::copy(image, copyPath)) {
        m_problem = QStringLiteral("cannot copy %1").arg(image);
        return;
    }
    QProcess fsck;
    fsck.setProcessChannelMode(QProcess::MergedChannels);
    fsck.start(QStringLiteral("e2fsck"), {QStringLiteral("-fy"), copyPath});
    const bool ended = fsck.waitForFinished(60000) && fsck.exitStatus() == QProcess::NormalExit;
    // 1 and 2: errors were corrected; 4 and above: some were left or e2fsck itself failed.
    if (!ended || fsck.exitCode() >= 4) {
        m_problem = QStringLiteral("e2fsck: ") + QString::fromLocal8Bit(fsck.readAll());
        return;
    }
    m_valid = true;
}

std::optional<QByteArray> DiskCopy::request(const QString& text) const
{
    QProcess debugfs;
    debugfs.start(QStringLiteral("debugfs"), {QStringLiteral("-R"), text, m_copy});
    if (!debugfs.waitForFinished(60000) || debugfs.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    // A path that is not there is recognised by the error text, as the exit code is not looked at.
    if (debugfs.readAllStandardError().contains("not found")) {
        return std::nullopt;
    }
    return debugfs.readAllStandardOutput();
}

std::optional<QStringList> DiskCopy::entries(const QString& folder) const
{
    const std::optional<QByteArray> listing = request(QStringLiteral("ls -p ") + quotedForDebugfs(folder));
    if (!listing) {
        return std::nullopt;
    }
    // One line an entry: "/inode/mode/uid/gid/name/size/".
    QStringList names;
    for (const QByteArray& line : listing->split('\n')) {
        const QList<QByteArray> fields = line.split('/');
        // "/12/100644/0/0/a.txt/5/" splits into 8 fields, the first and last empty, so mid(5, 1)
        // is "a.txt". The empty piece after the last line break has one field and is skipped.
        if (fields.size() < 7) {
            continue;
        }
        const QString name = QFile::decodeName(fields.mid(5, fields.size() - 7).join('/'));
        if (name != QLatin1String(".") && name != QLatin1String("..")) {
            names.append(name);
        }
    }
    // Sorted, so that the result does not depend on the order in the folder.
    names.sort();
    return names;
}

std::optional<QByteArray> DiskCopy::file(const QString& path) const
{
    return request(QStringLiteral("cat ") + quotedForDebugfs(path));
}
