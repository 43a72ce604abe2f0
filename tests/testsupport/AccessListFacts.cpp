/*
 * Runs getfacl and setfacl through outputOf, which waits for at most a minute, and asks lstat
 * directly for the mode.
 */
#include "testsupport/AccessListFacts.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace AccessListFacts {

QByteArray outputOf(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (ok) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return process.readAllStandardOutput();
}

QByteArray aclOf(const QString& path)
{
    QByteArray text = outputOf(QStringLiteral("getfacl"), {QStringLiteral("-n"), QStringLiteral("-p"), path});
    // Cuts after the first line break. Without one, indexOf gives -1 and the cut starts at 0, so
    // empty output stays empty.
    return text.mid(text.indexOf('\n') + 1);
}

bool setAcl(const QString& spec, const QString& path, bool defaults)
{
    bool ok = false;
    QStringList arguments;
    if (defaults) {
        arguments << QStringLiteral("-d");
    }
    outputOf(QStringLiteral("setfacl"), arguments << QStringLiteral("-m") << spec << path, &ok);
    return ok;
}

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type: 0100644 becomes 0644. If lstat fails, info is still zeroed and the
    // result is 0.
    return info.st_mode & 07777;
}

} // namespace AccessListFacts
