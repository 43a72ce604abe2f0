#include "Stowen/Model/NeverArchived.h"

#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItemsContainer.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/IBackupRegistry.h"

#include <QDir>

#include <sys/stat.h>

void NeverArchived::read(const CBackup& project)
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
