#pragma once

#include <QList>
#include <QString>

#include <optional>

// Where the kernel's views of the system live. The defaults are the real ones; tests hand in fixture
// trees so that no real mount is needed to exercise the parsing.
struct VolumeRoots
{
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    QString udev = QStringLiteral("/run/udev/data"); // udev's record of each device, readable by anyone
    QString fstab = QStringLiteral("/etc/fstab"); // what the system's configuration mounts
};

// One line of /proc/self/mountinfo, with the escapes (\040 and friends) decoded. Paths and names are in
// the lossless form of FileNames: a place whose name is not UTF-8 keeps its bytes.
struct MountEntry
{
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    QString root; // the folder of the file system that is mounted here
    QString mountPoint;
    QString mountOptions; // per-mount options ("rw,relatime")
    QString fsType; // "ext4", "nfs4", "fuse.gvfsd-fuse", ...
    QString source; // "/dev/sda1", "//server/share", "server:/export"
    QString superOptions; // per-file-system options

    bool isReadOnlyMount() const;
    bool isNetwork() const; // a kernel network file system (nfs, cifs, ...)
    bool isGvfs() const; // the GVfs FUSE folder that holds the user's network shares

    // What a copy onto or from a file system must know of it. Posix: it keeps modes, owners, links and
    // extended attributes (the kernel's own file systems, network file systems). Gvfs: the GVfs FUSE
    // folder, which keeps none of them: it refuses chmod, chown and extended attributes ("Operation not
    // supported") and reports the same made-up modes for every file. Fat, ExFat, Ntfs: the disk formats
    // of other systems, which keep none of them either (their drivers show modes of their own making);
    // FAT and exFAT also compare names without case, and FAT keeps times to 2 seconds. Fuse: a FUSE
    // file system whose type names no driver ("fuseblk" serves ntfs-3g and exfat-fuse alike, and other
    // block file systems too): only its device, or a probe, tells.
    enum class Format
    {
        Posix,
        Gvfs,
        Fat,
        ExFat,
        Ntfs,
        Fuse,
    };
    Format format() const;
    // The format that a type names, as the mount table or libblkid gives it.
    static Format formatOfType(const QString& fsType);
    // One of the kernel's own interfaces (proc, sysfs, devices, control groups, ...): it holds nothing of
    // a user's, and a copy of it would be neither useful nor finite.
    bool isKernelInterface() const;
    // A volume the user can pick: a file system on a block device or a network file system.
    // Pseudo and memory file systems (proc, sysfs, cgroup, tmpfs, overlay, ...) are not, except at
    // "/", which is always the startup volume.
    bool isRealVolume() const;
};

// The mount table of the process, in the kernel's order (the order of mounting).
class MountTable
{
public:
    MountTable() = default;
    explicit MountTable(QList<MountEntry> entries);

    // Reads "<proc>/self/mountinfo". An unreadable table gives an empty one and an error text.
    static MountTable read(const VolumeRoots& roots = {}, QString* error = nullptr);
    // Parses mountinfo text; malformed lines are skipped.
    static MountTable parse(const QByteArray& text);
    // Undoes the octal escapes of mountinfo fields ("\040" is a blank, "\134" a backslash, ...); the bytes
    // come in the lossless form of FileNames.
    static QString decodeField(const QByteArray& field);

    const QList<MountEntry>& entries() const
    {
        return m_entries;
    }
    // The entry mounted exactly at mountPoint; when mounts are stacked, the uppermost (last) one.
    std::optional<MountEntry> entryAt(const QString& mountPoint) const;
    // The mount point that holds an absolute path: the longest mount point that is the path or one of
    // its parent folders (uppermost entry on a tie). Empty for a relative path or an empty table.
    std::optional<MountEntry> entryContaining(const QString& absolutePath) const;
    // The mounts strictly below a folder (an absolute path with links resolved), the uppermost at each
    // place, in the table's order: each one that a walk down the folder's tree meets, nested ones too.
    QList<MountEntry> mountsBelow(const QString& folder) const;
    // The path inside its file system of what an absolute path (links resolved) names: the mount's root
    // joined with the rest of the path. Empty for a path that no mount holds.
    QString pathInFileSystem(const QString& absolutePath) const;
    // Whether a mount of the table shows exactly the folder that stands at its place without it: it is mounted
    // on a mount of the same file system (major:minor), and its root is the path of its place on that file
    // system (a btrfs subvolume mounted at its own place, "mount --bind X X"). What it shows is there anyway.
    bool showsOwnPlace(const MountEntry& mount) const;
    // Whether two existing paths (links followed) lie on one file system: the same major:minor, so that
    // every subvolume of a btrfs volume, and every mount of a volume (bind mounts of its folders among
    // them), is that volume, where stat's st_dev tells subvolumes apart. False when either is not there.
    bool isSameFileSystem(const QString& a, const QString& b) const;

private:
    QList<MountEntry> m_entries;
};
