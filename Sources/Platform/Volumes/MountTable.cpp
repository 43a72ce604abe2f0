/*
 * Turns the text of mountinfo into entries and answers from them which mount holds a path, what is
 * mounted below a folder and where a path lies inside its file system. The entries stay in the
 * order they were read, and the lookups rely on it: of two mounts at one place, the later one
 * covers the earlier. Paths are compared as text, so links must be resolved before a lookup; only
 * isSameFileSystem does that itself. What kind of volume an entry is follows from its type, source
 * and mount point alone.
 */
#include "Platform/Volumes/MountTable.h"

#include "Platform/Files/FileNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace {

// Compares whole items, so "ro" is not found in "errors=remount-ro".
bool hasOption(const QString& options, const QString& name)
{
    const QStringList items = options.split(QLatin1Char(','));
    return items.contains(name);
}

// Kernel network file systems: their volumes live on a server.
const QSet<QString>& networkTypes()
{
    static const QSet<QString> types = {
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("ncpfs"),
        QStringLiteral("afs"),
        QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("sshfs"),
        QStringLiteral("davfs"),
    };
    return types;
}

// File systems that may show a /dev source but hold no user volume.
const QSet<QString>& pseudoTypes()
{
    static const QSet<QString> types = {
        QStringLiteral("proc"),     QStringLiteral("sysfs"),      QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),  QStringLiteral("tmpfs"),      QStringLiteral("ramfs"),
        QStringLiteral("devtmpfs"), QStringLiteral("devpts"),     QStringLiteral("overlay"),
        QStringLiteral("aufs"),     QStringLiteral("mqueue"),     QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),  QStringLiteral("securityfs"), QStringLiteral("pstore"),
        QStringLiteral("bpf"),      QStringLiteral("autofs"),     QStringLiteral("configfs"),
        QStringLiteral("fusectl"),  QStringLiteral("hugetlbfs"),  QStringLiteral("binfmt_misc"),
        QStringLiteral("efivarfs"), QStringLiteral("nsfs"),       QStringLiteral("rpc_pipefs"),
    };
    return types;
}

// Kernel interfaces: pseudo file systems that hold no user's files.
const QSet<QString>& kernelInterfaceTypes()
{
    // Unlike pseudoTypes, this set leaves out tmpfs, ramfs, overlay and aufs, which can hold files
    // that a user put there.
    static const QSet<QString> types = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),    QStringLiteral("devtmpfs"),    QStringLiteral("devpts"),
        QStringLiteral("mqueue"),     QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
        QStringLiteral("securityfs"), QStringLiteral("pstore"),      QStringLiteral("bpf"),
        QStringLiteral("autofs"),     QStringLiteral("configfs"),    QStringLiteral("fusectl"),
        QStringLiteral("hugetlbfs"),  QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
        QStringLiteral("nsfs"),       QStringLiteral("rpc_pipefs"),
    };
    return types;
}

// The character after the prefix must be a slash, or "/mnt/a" would seem to hold "/mnt/ab". The
// root needs its own case because it ends in that slash already: for "/home" the test would look
// at the "h". Reading at mountPoint.size() stays in range, since a path that starts with the mount
// point and is not equal to it is longer.
bool containsPath(const QString& mountPoint, const QString& path)
{
    if (mountPoint == QLatin1String("/")) {
        return path.startsWith(QLatin1Char('/'));
    }
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

} // namespace

// A mount can be read-only by its own options or because the whole file system is; either is
// enough.
bool MountEntry::isReadOnlyMount() const
{
    return hasOption(mountOptions, QStringLiteral("ro")) || hasOption(superOptions, QStringLiteral("ro"));
}

bool MountEntry::isNetwork() const
{
    return networkTypes().contains(fsType);
}

bool MountEntry::isGvfs() const
{
    return fsType == QLatin1String("fuse.gvfsd-fuse");
}

MountEntry::Format MountEntry::format() const
{
    return formatOfType(fsType);
}

// The order of the tests matters: "fuse.fusefat" has to be taken as Fat before the general "fuse."
// test would claim it. The network types "fuse.sshfs" and "fuse.glusterfs" are kept out of that
// test and end as Posix, as does a type that no test knows, an empty one included.
MountEntry::Format MountEntry::formatOfType(const QString& fsType)
{
    static const QSet<QString> fat = {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fuse.fusefat")};
    static const QSet<QString> ntfs = {QStringLiteral("ntfs"), QStringLiteral("ntfs3")};
    if (fsType == QLatin1String("fuse.gvfsd-fuse")) {
        return Format::Gvfs;
    }
    if (fat.contains(fsType)) {
        return Format::Fat;
    }
    if (fsType == QLatin1String("exfat")) {
        return Format::ExFat;
    }
    if (ntfs.contains(fsType)) {
        return Format::Ntfs;
    }
    if (fsType == QLatin1String("fuse") || fsType == QLatin1String("fuseblk")
        || (fsType.startsWith(QLatin1String("fuse.")) && !networkTypes().contains(fsType))) {
        return Format::Fuse;
    }
    return Format::Posix;
}

bool MountEntry::isKernelInterface() const
{
    return kernelInterfaceTypes().contains(fsType);
}

bool MountEntry::isRealVolume() const
{
    // The root is the startup volume whatever holds it (a container's root is an overlay).
    if (mountPoint == QLatin1String("/") || isNetwork()) {
        return true;
    }
    if (pseudoTypes().contains(fsType)) {
        return false;
    }
    // A FUSE mount whose source is a mere name, such as the GVfs folder, is left out here; Volumes
    // adds the shares inside it separately.
    return source.startsWith(QLatin1String("/dev/"));
}

MountTable::MountTable(QList<MountEntry> entries)
    : m_entries(std::move(entries))
{
}

// "self" makes this the table of the calling process, with the mounts of its own namespace. The
// error text is written only on failure, so a caller tells an unreadable table from an empty one
// by it.
MountTable MountTable::read(const VolumeRoots& roots, QString* error)
{
    QFile file(roots.proc + QStringLiteral("/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = QCoreApplication::translate("MountTable", "The mount table \"%1\" cannot be read: %2")
                         .arg(file.fileName(), file.errorString());
        }
        return {};
    }
    // Files in /proc report no size: read until the end.
    return parse(file.readAll());
}

QString MountTable::decodeField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A backslash without three octal digits after it is kept as an ordinary character.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field.at(i + 1), b = field.at(i + 2), d = field.at(i + 3);
            auto octal = [](char x) {
                return x >= '0' && x <= '7';
            };
            if (octal(a) && octal(b) && octal(d)) {
                // For "\040" this gives 0 + 32 + 0 = 32, a blank. The decoded character is not
                // looked at again, so "\134040" becomes the four characters "\040" and not a
                // blank.
                out.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    // The bytes of a name as they are: a place whose name is not UTF-8 is that place and no other.
    return FileNames::decodeFileName(out);
}

MountTable MountTable::parse(const QByteArray& text)
{
    QList<MountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const qsizetype dash = f.indexOf(QByteArray("-"), 6);
        // The shortest line has six fields, the dash and three more, ten in all. With one optional
        // field the dash is at 7 and the last field read is at 10, so eleven are needed.
        if (f.size() < 10 || dash < 0 || f.size() < dash + 4) {
            continue;
        }
        MountEntry e;
        // These start as false, so a device field that is not two numbers around one colon fails
        // the test below.
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        e.mountId = f[0].toInt(&ok1);
        e.parentId = f[1].toInt(&ok2);
        const QList<QByteArray> dev = f[2].split(':');
        if (dev.size() == 2) {
            e.major = dev[0].toUInt(&ok3);
            e.minor = dev[1].toUInt(&ok4);
        }
        if (!ok1 || !ok2 || !ok3 || !ok4) {
            continue;
        }
        e.root = decodeField(f[3]);
        e.mountPoint = decodeField(f[4]);
        e.mountOptions = decodeField(f[5]);
        e.fsType = decodeField(f[dash + 1]);
        e.source = decodeField(f[dash + 2]);
        e.superOptions = decodeField(f[dash + 3]);
        if (!e.mountPoint.startsWith(QLatin1Char('/'))) {
            continue;
        }
        entries.append(std::move(e));
    }
    return MountTable(std::move(entries));
}

// Searches from the end, where the uppermost mount stands. The text must match exactly: "/mnt/"
// does not find "/mnt".
std::optional<MountEntry> MountTable::entryAt(const QString& mountPoint) const
{
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->mountPoint == mountPoint) {
            return *it;
        }
    }
    return std::nullopt;
}

std::optional<MountEntry> MountTable::entryContaining(const QString& absolutePath) const
{
    if (!absolutePath.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    // Each mount point that passes is a prefix of the same path, so the longest is the deepest.
    // For "/home/x" and mounts at "/", "/home" and "/home" again, the sizes 1, 5 and 5 each
    // replace the one before, and the last entry wins.
    const MountEntry* best = nullptr;
    for (const MountEntry& e : m_entries) {
        // Later entries are mounted on top of earlier ones: on a tie the later one wins.
        if (containsPath(e.mountPoint, absolutePath) && (!best || e.mountPoint.size() >= best->mountPoint.size())) {
            best = &e;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return *best;
}

QList<MountEntry> MountTable::mountsBelow(const QString& folder) const
{
    QList<MountEntry> below;
    if (!folder.startsWith(QLatin1Char('/'))) {
        return below;
    }
    for (const MountEntry& e : m_entries) {
        // The folder takes the part of the mount point here, and the mount point that of the path.
        if (e.mountPoint == folder || !containsPath(folder, e.mountPoint)) {
            continue;
        }
        // Only the uppermost mount at a place is reached.
        if (entryAt(e.mountPoint)->mountId == e.mountId) {
            below.append(e);
        }
    }
    return below;
}

QString MountTable::pathInFileSystem(const QString& absolutePath) const
{
    const std::optional<MountEntry> entry = entryContaining(absolutePath);
    if (!entry) {
        return QString();
    }
    // Drops the mount point and the slash after it; the root has only that one slash. With "/home"
    // showing the folder "/@home", the path "/home/a/b" leaves "a/b" and gives "/@home/a/b". For
    // the mount point itself nothing is left, and the result is the entry's root.
    const QString rest =
        entry->mountPoint == QLatin1String("/") ? absolutePath.mid(1) : absolutePath.mid(entry->mountPoint.size() + 1);
    if (rest.isEmpty()) {
        return entry->root;
    }
    return entry->root.endsWith(QLatin1Char('/')) ? entry->root + rest : entry->root + QLatin1Char('/') + rest;
}

bool MountTable::showsOwnPlace(const MountEntry& mount) const
{
    // Looks for the parent mount, and the first entry with its id decides. If the table has no
    // such entry, the answer is false.
    for (const MountEntry& below : m_entries) {
        if (below.mountId != mount.parentId) {
            continue;
        }
        // An entry that is its own parent has nothing beneath it to compare with. The containment
        // test also has to come before the cuts below, which assume that the parent's mount point
        // starts the path.
        if (below.mountId == mount.mountId || below.major != mount.major || below.minor != mount.minor
            || !containsPath(below.mountPoint, mount.mountPoint)) {
            return false;
        }
        const QString rest = mount.mountPoint == below.mountPoint ? QString()
            : below.mountPoint == QLatin1String("/")              ? mount.mountPoint.mid(1)
                                                                  : mount.mountPoint.mid(below.mountPoint.size() + 1);
        // Builds the path that the place has on the parent's file system. With the parent at "/"
        // showing "/@", a mount at "/srv" has the place "/@/srv": a root of "/@/srv" gives true,
        // one of "/@data" gives false.
        QString place = below.root;
        if (!rest.isEmpty()) {
            place = place.endsWith(QLatin1Char('/')) ? place + rest : place + QLatin1Char('/') + rest;
        }
        return place == mount.root;
    }
    return false;
}

bool MountTable::isSameFileSystem(const QString& a, const QString& b) const
{
    struct stat info;
    const QString realA = FileNames::resolvedPath(a);
    const QString realB = FileNames::resolvedPath(b);
    // stat only tells whether both paths exist; what it writes to info is not used, and the device
    // numbers compared below come from the table.
    if (realA.isEmpty() || realB.isEmpty() || ::stat(FileNames::encodeFileName(realA).constData(), &info) != 0
        || ::stat(FileNames::encodeFileName(realB).constData(), &info) != 0) {
        return false;
    }
    const std::optional<MountEntry> entryA = entryContaining(realA);
    const std::optional<MountEntry> entryB = entryContaining(realB);
    return entryA && entryB && entryA->major == entryB->major && entryA->minor == entryB->minor;
}
