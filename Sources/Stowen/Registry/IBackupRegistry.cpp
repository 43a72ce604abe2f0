/*
 * Answers a project's questions about its surroundings when no registry is installed, and keeps
 * the pointer to the one that is. Callers go through current(), which picks the installed object
 * or a built-in default on every call. The default knows no project list, but it still takes
 * settings and folders from the global CBackupContainer.
 */
#include "Stowen/Registry/IBackupRegistry.h"

#include "Platform/Paths/Paths.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QDir>

namespace {

// Not owned: nothing here deletes it, so an installed registry must be uninstalled with
// setCurrent(nullptr) before it is destroyed.
IBackupRegistry* s_current = nullptr;

} // namespace

bool IBackupRegistry::isLastEntry(const CBackup*) const
{
    return false;
}

bool IBackupRegistry::hasMainWindowController() const
{
    return false;
}

bool IBackupRegistry::resolveBundlesAsDir() const
{
    return CBackupContainer::m_globalBackupContainer.isResolveBundlesAsDir();
}

bool IBackupRegistry::isHiddenByPath(const QString& path) const
{
    // The list is compared with the whole path, case included: "/usr" is hidden by it,
    // "/usr/local" is not.
    return CBackupContainer::isHiddenByPath(path)
        || (path.startsWith(QLatin1Char('/')) && hiddenSystemPaths().contains(path));
}

QStringList IBackupRegistry::neverArchivedPaths() const
{
    // Built anew on each call, since the temporary folder and the log path can change. "/tmp"
    // appears twice when no custom folder is in use.
    return {QStringLiteral("/proc"),
            QStringLiteral("/sys"),
            QStringLiteral("/dev"),
            QStringLiteral("/run"),
            QStringLiteral("/tmp"),
            CBackupContainer::getTmpFolderPath(),
            Paths::logsFolder(),
            CBackupContainer::m_globalBackupContainer.logFilePath()};
}

QString IBackupRegistry::backupsFolder() const
{
    return CBackupContainer::getBackupsPath();
}

bool IBackupRegistry::createSupportFolders() const
{
    // This call returns no result, so success is judged by looking for the folder afterwards. The
    // empty test matters because QDir takes an empty path as the working directory, which exists.
    CBackupContainer::m_globalBackupContainer.checkCreateAppSupportPath();
    const QString folder = backupsFolder();
    return !folder.isEmpty() && QDir(folder).exists();
}

const QStringList& IBackupRegistry::hiddenSystemPaths()
{
    // The folders of the system itself and the kernel's virtual file systems.
    static const QStringList s_paths = {
        QStringLiteral("/bin"),
        QStringLiteral("/boot"),
        QStringLiteral("/dev"),
        QStringLiteral("/etc"),
        QStringLiteral("/lib"),
        QStringLiteral("/lib32"),
        QStringLiteral("/lib64"),
        QStringLiteral("/libx32"),
        QStringLiteral("/lost+found"),
        QStringLiteral("/proc"),
        QStringLiteral("/run"),
        QStringLiteral("/sbin"),
        QStringLiteral("/sys"),
        QStringLiteral("/tmp"),
        QStringLiteral("/usr"),
    };
    return s_paths;
}

IBackupRegistry& IBackupRegistry::current()
{
    static IBackupRegistry s_default;
    return s_current ? *s_current : s_default;
}

void IBackupRegistry::setCurrent(IBackupRegistry* registry)
{
    s_current = registry;
}
