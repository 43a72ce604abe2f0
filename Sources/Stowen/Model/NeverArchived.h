#pragma once

#include <vector>

#include <sys/types.h>

class CBackup;
class MountTable;
struct CBItemDiskState;

// What no build of a project takes into its archives, whatever its filters and the user's choices say:
// what is no user's data (the registry's list: the kernel's virtual file systems, the run-time folders,
// the temporary folders, the program's own logs; and every other file system of the kernel's own that is
// mounted, as a system's tree in a folder mounts its proc and sysfs) where it lies inside a chosen item,
// and the project's own archive folder wherever it lies. Each is known by its device and inode, so that
// every path to it counts.
class NeverArchived
{
public:
    // Reads the entries as they are now; mounts is the mount table as it stands.
    void read(const CBackup& project, const MountTable& mounts);
    // Whether the entry that state was read from is one of them. A top-level item, which the user chose
    // by its own path, is one only when it is the archive folder.
    bool holds(const CBItemDiskState& state, bool topLevel) const;

private:
    struct Entry
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool evenChosen = false;
    };
    std::vector<Entry> m_entries;
};
