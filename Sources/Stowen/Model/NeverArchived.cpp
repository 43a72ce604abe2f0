#include "Stowen/Model/NeverArchived.h"

#include "Platform/Volumes/MountTable.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItemsContainer.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/IBackupRegistry.h"

#include <QDir>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

void NeverArchived::read(const CBackup& project, const MountTable& mounts)
{
    m_entries.clear();
    const auto add = [this](const QString& path, bool evenChosen) {
        struct stat info;
        if (QDir::isAbsolutePath(path) && ::stat(PathNames::encodeFileName(path).constData(), &info) == 0) {
            m_entries.push_back({info.st_dev, info.st_ino, evenChosen});
        }
    };
    for (const QString& path : IBackupRegistry::current().neverArchivedPaths()) {
        add(path, false);
    }
    // The kernel's interfaces are judged by their type, as synchronisations judge them: another
    // instance of proc has a device of its own. Only the uppermost file system at a place is seen there
    // (the table lists later mounts last); an automount point is not triggered.
    QSet<QString> seen;
    const QList<MountEntry>& entries = mounts.entries();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (seen.contains(it->mountPoint)) {
            continue;
        }
        seen.insert(it->mountPoint);
        struct stat info;
        if (it->isKernelInterface()
            && ::fstatat(AT_FDCWD, PathNames::encodeFileName(it->mountPoint).constData(), &info, AT_NO_AUTOMOUNT)
                == 0) {
            m_entries.push_back({info.st_dev, info.st_ino, false});
        }
    }
    // An archive that took its own folder would take every earlier archive along.
    add(project.getAbsolutePathName(false, false), true);
}

bool NeverArchived::holds(const CBItemDiskState& state, bool topLevel) const
{
    if (!state.exists) {
        return false;
    }
    for (const Entry& entry : m_entries) {
        if (entry.device == state.device && entry.inode == state.inode && (entry.evenChosen || !topLevel)) {
            return true;
        }
    }
    return false;
}
