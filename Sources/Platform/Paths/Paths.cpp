/*
 * Builds the paths of the program's folders and files from environment variables, with defaults
 * below the home folder. Only strings are put together: no folder is made or checked for existence
 * here.
 */
#include "Platform/Paths/Paths.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace {

QString environmentFolder(const char* name)
{
    // An unset variable reads as an empty string, which is not absolute either, so callers test
    // only for an empty result. cleanPath drops a trailing slash: "/data/" becomes "/data", ready
    // for a suffix such as "/.config".
    const QString value = qEnvironmentVariable(name);
    // A relative value is no valid XDG folder: it is ignored.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

QString Paths::home()
{
    const QString home = environmentFolder("HOME");
    if (!home.isEmpty()) {
        return home;
    }
    // The record belongs to the C library and a later lookup may overwrite it, so the folder is
    // copied into a QString at once.
    const passwd* entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_dir) : QDir::rootPath();
}

QString Paths::dataHome()
{
    const QString data = environmentFolder("XDG_DATA_HOME");
    return data.isEmpty() ? home() + QStringLiteral("/.local/share") : data;
}

QString Paths::applicationSupport()
{
    return dataHome() + QStringLiteral("/Tolvane Software/Varnex 2");
}

QString Paths::preferencesFile()
{
    return applicationSupport() + QStringLiteral("/VX2Prefs.plist");
}

QString Paths::backupsFolder()
{
    return applicationSupport() + QStringLiteral("/Backups");
}

QString Paths::logsFolder()
{
    return applicationSupport() + QStringLiteral("/Logs");
}

QString Paths::syncsFolder()
{
    return applicationSupport() + QStringLiteral("/Syncs");
}

QString Paths::configFolder()
{
    const QString config = environmentFolder("XDG_CONFIG_HOME");
    return config.isEmpty() ? home() + QStringLiteral("/.config") : config;
}

QString Paths::domainFile(const QString& domain)
{
    return configFolder() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}
