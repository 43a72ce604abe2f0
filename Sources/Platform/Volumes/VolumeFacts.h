#pragma once

#include "Platform/Volumes/MountTable.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What the system knows of one mounted volume: sizes from statvfs, flags from the mount table and
// /sys, names and identity from libblkid, the URL of a network volume.
struct VolumeFacts
{
    QString mountPoint;
    QString device; // the block device ("/dev/sda1"), or the network source
    QString fsType;
    QString uuid; // empty when the file system has none or the device cannot be read
    QString label;
    QString url; // "file:///mnt/x/" for a local volume; "smb://host/share", "nfs://host/path", ...
    QString displayName;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0; // space available to an ordinary user (f_bavail)
    bool readOnly = false;
    bool removable = false;
    bool network = false; // a server volume (kernel network file system or GVfs share)
    bool gvfsShare = false; // a share folder below the GVfs FUSE mount
};

// One place for all volume questions. Each call reads the current state: nothing is cached, since
// volumes come and go while the program runs.
class Volumes
{
public:
    explicit Volumes(VolumeRoots roots = {});

    const VolumeRoots& roots() const
    {
        return m_roots;
    }
    MountTable mountTable() const;

    // The mount points of the volumes the user can pick, in the table's order: real volumes, and each
    // share below a GVfs folder (whose root counts as a mount point of its own).
    QStringList volumeMountPoints() const;
    // The facts of the volume mounted exactly at mountPoint (a mount point of the table or a GVfs share
    // folder); nothing when mountPoint is not one or statvfs fails.
    std::optional<VolumeFacts> factsAt(const QString& mountPoint) const;
    // The mount point (or GVfs share folder) that holds an absolute path, by the longest prefix.
    QString mountPointContaining(const QString& absolutePath) const;
    // The format of the file system that holds an existing path (links followed), as the mount table
    // tells it (MountEntry::Format); a FUSE block device ("fuseblk") by the file system on the device, as
    // udev recorded it or libblkid reads it. A path that the table does not place is taken as Posix.
    MountEntry::Format formatOf(const QString& path) const;
    // Whether two existing paths lie on one file system, by the current mount table
    // (MountTable::isSameFileSystem).
    bool isSameFileSystem(const QString& a, const QString& b) const;
    // Whether the volume whose file system has this UUID is mounted exactly at mountPoint now.
    bool holdsVolume(const QString& mountPoint, const QString& uuid) const;
    // A property that udev recorded for the block device major:minor ("ID_FS_TYPE"); empty when none.
    QString udevProperty(unsigned major, unsigned minor, const QByteArray& key) const;

    // Reads /sys/block/<disk>/removable for the device major:minor (a partition asks its disk).
    bool isRemovableDevice(unsigned major, unsigned minor) const;

    // The URL of a network mount from its file-system type and source: cifs/smb3 "//host/share" gives
    // "smb://host/share", nfs/nfs4 "host:/export" gives "nfs://host/export". Empty when unknown.
    static QString networkUrl(const QString& fsType, const QString& source);
    // The URL of a GVfs share from its folder name ("smb-share:server=host,share=docs,user=bob" gives
    // "smb://bob@host/docs"). Empty when the name is not understood.
    static QString gvfsShareUrl(const QString& folderName);
    // The share's display name as file managers show it ("docs on host").
    static QString gvfsShareDisplayName(const QString& folderName);
    // The share folders directly below a GVfs FUSE folder, by name. Only the names are read: nothing
    // asks a share's server (a server that stopped answering cannot hold the caller up).
    static QStringList gvfsShareFolders(const QString& gvfsMountPoint);

    // UUID, label and type of the file system on a block device, probed with libblkid.
    struct Probe
    {
        QString uuid;
        QString label;
        QString type;
    };
    static std::optional<Probe> probeDevice(const QString& devicePath);

private:
    // GVfs share folders below the GVfs FUSE mounts of the table, in the table's order.
    QStringList gvfsShareFolders(const MountTable& table) const;

    VolumeRoots m_roots;
};
