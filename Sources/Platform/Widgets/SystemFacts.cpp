/*
 * Collects the distribution name, kernel release, Qt version and effective user from the running
 * system, and joins the first three into one log line.
 */
#include "Platform/Widgets/SystemFacts.h"

#include <QFile>
#include <QSysInfo>
#include <QtGlobal>

#include <unistd.h>

QString SystemFacts::distributionName()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PRETTY_NAME="))) {
                // The prefix is 12 characters long. The value may be quoted, so
                // PRETTY_NAME="Debian" yields Debian once the first and last characters are
                // dropped.
                QString value = line.mid(12);
                if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))) {
                    value = value.mid(1, value.size() - 2);
                }
                return value;
            }
        }
    }
    // Reached when the file cannot be opened or has no such line.
    return QSysInfo::prettyProductName();
}

QString SystemFacts::kernelRelease()
{
    return QSysInfo::kernelVersion();
}

QString SystemFacts::toolkitVersion()
{
    return QString::fromLatin1(qVersion());
}

QString SystemFacts::systemVersionLine()
{
    return QStringLiteral("System version: %1, kernel %2  Qt %3")
        .arg(distributionName(), kernelRelease(), toolkitVersion());
}

bool SystemFacts::isRoot()
{
    return ::geteuid() == 0;
}
