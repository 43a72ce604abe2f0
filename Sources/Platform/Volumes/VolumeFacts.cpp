/*
 * Lists the volumes a user can see and gathers what is known of each, from the mount table,
 * statvfs, sysfs, udev's records and libblkid. The mount table is read anew for each question, so
 * answers follow mounts and unmounts, and two calls may see different tables. Shares under the
 * GVfs folder have no mount entry of their own: their folder names are parsed instead, and a name
 * that yields a URL counts as a share. Missing information mostly leaves a field empty; factsAt
 * gives nothing at all when the place is no volume or statvfs fails.
 */
#include "Platform/Volumes/VolumeFacts.h"

#include "Platform/Files/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// Gives an empty text for "/", which is why factsAt names the root separately.
QString lastComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// For "/a" the only slash is at 0, and the parent is "/" rather than an empty text.
QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// An empty result means that no URL can be made, and callers test for that. The parts are taken as
// plain text, so a share named "100%" becomes "100%25" and is not read as a broken escape. A port
// of 0 or less is left out.
QString makeUrl(const QString& scheme, const QString& user, const QString& host, int port, const QString& path)
{
    QUrl url;
    url.setScheme(scheme);
    if (!user.isEmpty()) {
        url.setUserName(user, QUrl::DecodedMode);
    }
    url.setHost(host, QUrl::DecodedMode);
    if (port > 0) {
        url.setPort(port);
    }
    url.setPath(path.isEmpty() ? QStringLiteral("/") : path, QUrl::DecodedMode);
    if (!url.isValid() || host.isEmpty()) {
        return {};
    }
    return url.toString(QUrl::FullyEncoded);
}

QString fileUrl(const QString& mountPoint)
{
    QString folder = mountPoint;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
}

// "host:/path" (or "[v6address]:/path") into host and path.
bool splitHostPath(const QString& source, QString* host, QString* path)
{
    qsizetype colon;
    // An IPv6 address has colons of its own, so the separator is the one after the bracket. In
    // "[fe80::1]:/export" the bracket closes at 8, the host is the 7 characters "fe80::1", and the
    // path starts after the colon at 9.
    if (source.startsWith(QLatin1Char('['))) {
        const qsizetype close = source.indexOf(QLatin1Char(']'));
        if (close < 0 || close + 1 >= source.size() || source.at(close + 1) != QLatin1Char(':')) {
            return false;
        }
        *host = source.mid(1, close - 1);
        colon = close + 1;
    } else {
        colon = source.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            return false;
        }
        *host = source.left(colon);
    }
    *path = source.mid(colon + 1);
    // A URL that names a host needs a path starting with a slash; "server:" therefore gives "/".
    if (!path->startsWith(QLatin1Char('/'))) {
        path->prepend(QLatin1Char('/'));
    }
    return !host->isEmpty();
}

// GVfs names its share folders "<type>:key=value,key=value" with the values percent-escaped.
bool parseGvfsName(const QString& name, QString* type, QMap<QString, QString>* keys)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return false;
    }
    *type = name.left(colon);
    // The split comes before the values are unescaped, so a comma written as "%2C" stays inside
    // its value.
    const QStringList items = name.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        // Only the first "=" separates, so a value may hold others. An item with no key before it
        // makes the whole name unusable.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            return false;
        }
        keys->insert(item.left(eq), QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8()));
    }
    return true;
}

// Joins both as "domain;user", the form that SMB addresses use. A domain without a user is
// dropped.
QString gvfsUser(const QMap<QString, QString>& keys)
{
    const QString user = keys.value(QStringLiteral("user"));
    const QString domain = keys.value(QStringLiteral("domain"));
    if (!domain.isEmpty() && !user.isEmpty()) {
        return domain + QLatin1Char(';') + user;
    }
    return user;
}

} // namespace

Volumes::Volumes(VolumeRoots roots)
    : m_roots(std::move(roots))
{
}

// The error text is not asked for: an unreadable table is treated like an empty one.
MountTable Volumes::mountTable() const
{
    return MountTable::read(m_roots);
}

QStringList Volumes::gvfsShareFolders(const MountTable& table) const
{
    QStringList folders;
    for (const MountEntry& e : table.entries()) {
        if (e.isGvfs()) {
            folders.append(gvfsShareFolders(e.mountPoint));
        }
    }
    return folders;
}

QStringList Volumes::gvfsShareFolders(const QString& gvfsMountPoint)
{
    QStringList folders;
    DIR* dir = ::opendir(QFile::encodeName(gvfsMountPoint).constData());
    if (!dir) {
        return folders;
    }
    // readdir gives the names that gvfsd-fuse keeps for its mounts; a stat of each (as a filtered
    // directory listing makes) would reach every share's server.
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // The same test is used by factsAt, so each folder listed here is also recognised there as
        // a share.
        if (name != QLatin1String(".") && name != QLatin1String("..") && !gvfsShareUrl(name).isEmpty()) {
            folders.append(gvfsMountPoint + QLatin1Char('/') + name);
        }
    }
    ::closedir(dir);
    // readdir promises no order; sorting keeps the list the same from call to call.
    folders.sort();
    return folders;
}

QStringList Volumes::volumeMountPoints() const
{
    const MountTable table = mountTable();
    QStringList points;
    for (const MountEntry& e : table.entries()) {
        if (!e.isRealVolume() || points.contains(e.mountPoint)) {
            continue;
        }
        // A single file bind-mounted from a disk (as containers do with /etc/hosts) is no volume.
        struct stat st;
        // A place where stat fails stays in the list, since only a successful answer can show that
        // it is not a folder.
        const QByteArray native = FileNames::encodeFileName(e.mountPoint);
        if (::stat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            continue;
        }
        // Only the uppermost mount at a place is reachable.
        if (table.entryAt(e.mountPoint)->mountId != e.mountId) {
            continue;
        }
        points.append(e.mountPoint);
    }
    // The shares come after the mounted volumes, sorted within each GVfs folder.
    points.append(gvfsShareFolders(table));
    return points;
}

QString Volumes::mountPointContaining(const QString& absolutePath) const
{
    const MountTable table = mountTable();
    const std::optional<MountEntry> entry = table.entryContaining(absolutePath);
    if (!entry) {
        return {};
    }
    if (entry->isGvfs() && absolutePath != entry->mountPoint) {
        // Below the GVfs folder each share is a volume of its own.
        const QString inside = absolutePath.mid(entry->mountPoint.size() + 1);
        // Takes the first component below the GVfs folder: "smb-share:server=nas,share=music/a/b"
        // gives "smb-share:server=nas,share=music". If that names no share, the GVfs folder itself
        // is the answer.
        const QString share = inside.section(QLatin1Char('/'), 0, 0);
        if (!gvfsShareUrl(share).isEmpty()) {
            return entry->mountPoint + QLatin1Char('/') + share;
        }
    }
    return entry->mountPoint;
}

MountEntry::Format Volumes::formatOf(const QString& path) const
{
    // A folder reached through a link lives where the link leads.
    const QString real = FileNames::resolvedPath(path);
    // A path that cannot be resolved is looked up as it was given.
    const std::optional<MountEntry> entry = mountTable().entryContaining(real.isEmpty() ? path : real);
    if (!entry) {
        return MountEntry::Format::Posix;
    }
    // Only "fuseblk" on a device hides a disk format that can be looked up; for the rest the type
    // in the table decides.
    if (entry->fsType != QLatin1String("fuseblk") || !entry->source.startsWith(QLatin1String("/dev/"))) {
        return entry->format();
    }
    // udev's record answers any user; reading the device itself needs the rights to it.
    QString type = udevProperty(entry->major, entry->minor, "ID_FS_TYPE");
    // Without a udev record the device is probed, and if that fails too the type stays empty and
    // the result is Fuse.
    if (type.isEmpty()) {
        if (const std::optional<Probe> probe = probeDevice(entry->source)) {
            type = probe->type;
        }
    }
    // Only a format of another system is taken from the device: a FUSE driver of any other file system
    // may keep what it likes, which only a probe of it tells.
    const MountEntry::Format device = MountEntry::formatOfType(type);
    // An NTFS disk served by ntfs-3g shows as "fuseblk"; the type "ntfs" from udev makes it Ntfs.
    // With "ext4" or an empty type formatOfType says Posix, which would promise too much for a
    // FUSE driver, so Fuse is returned.
    const bool foreign =
        device == MountEntry::Format::Fat || device == MountEntry::Format::ExFat || device == MountEntry::Format::Ntfs;
    return foreign ? device : MountEntry::Format::Fuse;
}

bool Volumes::isSameFileSystem(const QString& a, const QString& b) const
{
    return mountTable().isSameFileSystem(a, b);
}

bool Volumes::holdsVolume(const QString& mountPoint, const QString& uuid) const
{
    // An empty UUID has to be refused here, or it would equal that of each volume whose UUID could
    // not be read.
    if (uuid.isEmpty() || !mountTable().entryAt(mountPoint)) {
        return false;
    }
    const std::optional<VolumeFacts> facts = factsAt(mountPoint);
    // The hexadecimal digits of a UUID mean the same in either case.
    return facts && facts->uuid.compare(uuid, Qt::CaseInsensitive) == 0;
}

QString Volumes::udevProperty(unsigned major, unsigned minor, const QByteArray& key) const
{
    // The record of block device 8:1 is the file "b8:1", where a property is a line such as
    // "E:ID_FS_TYPE=ntfs". The "=" in the prefix keeps a longer key that starts alike from
    // matching.
    QFile data(m_roots.udev + QStringLiteral("/b%1:%2").arg(major).arg(minor));
    if (!data.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray prefix = "E:" + key + '=';
    for (const QByteArray& line : data.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return QString::fromUtf8(line.mid(prefix.size())).trimmed();
        }
    }
    return {};
}

// First settles whether the place is a mount or a GVfs share, then fills in what both have, and
// returns early for a share. Only a mount goes on to the device, its label and its UUID.
std::optional<VolumeFacts> Volumes::factsAt(const QString& mountPoint) const
{
    if (mountPoint.isEmpty()) {
        return std::nullopt;
    }
    const MountTable table = mountTable();
    std::optional<MountEntry> entry = table.entryAt(mountPoint);
    VolumeFacts facts;
    facts.mountPoint = mountPoint;
    QString shareName;
    if (!entry) {
        // A share folder directly below a GVfs mount.
        const std::optional<MountEntry> parent = table.entryAt(parentFolder(mountPoint));
        shareName = lastComponent(mountPoint);
        if (!parent || !parent->isGvfs() || gvfsShareUrl(shareName).isEmpty()) {
            return std::nullopt;
        }
        // The share borrows the entry of the GVfs mount above it, so type, device and read-only
        // options below are those of that mount.
        entry = parent;
        facts.gvfsShare = true;
    } else if (entry->isGvfs()) {
        return std::nullopt; // the folder of all shares is not a volume
    }

    struct statvfs sv;
    const QByteArray native = FileNames::encodeFileName(mountPoint);
    if (::statvfs(native.constData(), &sv) != 0) {
        return std::nullopt;
    }
    // statvfs counts blocks in units of f_frsize; f_bsize stands in where a file system leaves
    // that at 0.
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    // Widening before the multiplication keeps large volumes from overflowing where the block
    // count has 32 bits. With a unit of 4096, 1000 blocks give 4096000 bytes.
    facts.totalBytes = uint64_t(sv.f_blocks) * unit;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can still
    // fill.
    facts.freeBytes = uint64_t(sv.f_bavail) * unit;
    facts.readOnly = (sv.f_flag & ST_RDONLY) != 0 || entry->isReadOnlyMount();
    facts.fsType = entry->fsType;
    facts.device = entry->source;

    // The entry's source describes the FUSE folder and not the share, so the URL and name come
    // from the folder name and the device steps are skipped.
    if (facts.gvfsShare) {
        facts.network = true;
        facts.url = gvfsShareUrl(shareName);
        facts.displayName = gvfsShareDisplayName(shareName);
        return facts;
    }

    facts.network = entry->isNetwork();
    if (facts.network) {
        facts.url = networkUrl(entry->fsType, entry->source);
    }
    // Holds for local volumes, and for network types that networkUrl has no address form for, such
    // as ceph.
    if (facts.url.isEmpty()) {
        facts.url = fileUrl(mountPoint);
    }
    if (entry->source.startsWith(QLatin1String("/dev/"))) {
        facts.removable = isRemovableDevice(entry->major, entry->minor);
        // Reading the device needs rights that an ordinary user often lacks; UUID and label then
        // stay empty, and the name falls back to the mount point.
        if (const std::optional<Probe> probe = probeDevice(entry->source)) {
            facts.uuid = probe->uuid;
            facts.label = probe->label;
        }
    }
    if (!facts.label.isEmpty()) {
        facts.displayName = facts.label;
    } else if (mountPoint == QLatin1String("/")) {
        facts.displayName = mountPoint;
    } else {
        facts.displayName = lastComponent(mountPoint);
    }
    return facts;
}

bool Volumes::isRemovableDevice(unsigned major, unsigned minor) const
{
    // This link leads to the device's folder in sysfs, such as ".../block/sda/sda1" for 8:1. A
    // number with no block device behind it has no link and counts as not removable.
    const QString link = m_roots.sys + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    QString device = QFileInfo(link).canonicalFilePath();
    if (device.isEmpty()) {
        return false;
    }
    // The removable flag belongs to the whole disk. A partition has a "partition" file in its
    // folder, and the disk is the folder above: "sda1" leads to "sda" and so to
    // "/sys/block/sda/removable".
    if (QFileInfo::exists(device + QStringLiteral("/partition"))) {
        device = parentFolder(device);
    }
    QFile flag(m_roots.sys + QStringLiteral("/block/") + lastComponent(device) + QStringLiteral("/removable"));
    if (!flag.open(QIODevice::ReadOnly)) {
        return false;
    }
    return flag.readAll().trimmed() == "1";
}

// Gives an empty text for types without an address form and for sources that do not parse; factsAt
// then uses a file URL.
QString Volumes::networkUrl(const QString& fsType, const QString& source)
{
    if (fsType == QLatin1String("cifs") || fsType == QLatin1String("smb3") || fsType == QLatin1String("smbfs")) {
        QString s = source;
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!s.startsWith(QLatin1String("//"))) {
            return {};
        }
        // The search starts behind the two leading slashes. In "//nas/music" it finds 5, so the
        // host is the 3 characters "nas" and the path is "/music".
        const qsizetype slash = s.indexOf(QLatin1Char('/'), 2);
        const QString host = slash < 0 ? s.mid(2) : s.mid(2, slash - 2);
        const QString path = slash < 0 ? QString() : s.mid(slash);
        return makeUrl(QStringLiteral("smb"), {}, host, -1, path);
    }
    if (fsType == QLatin1String("nfs") || fsType == QLatin1String("nfs4")) {
        QString host, path;
        if (!splitHostPath(source, &host, &path)) {
            return {};
        }
        return makeUrl(QStringLiteral("nfs"), {}, host, -1, path);
    }
    if (fsType == QLatin1String("fuse.sshfs") || fsType == QLatin1String("sshfs")) {
        QString s = source, user, host, path;
        // The user has to be cut off before the host is split: "user@nas:/srv" becomes the user
        // "user" and the source "nas:/srv".
        const qsizetype at = s.indexOf(QLatin1Char('@'));
        if (at > 0) {
            user = s.left(at);
            s = s.mid(at + 1);
        }
        if (!splitHostPath(s, &host, &path)) {
            return {};
        }
        return makeUrl(QStringLiteral("sftp"), user, host, -1, path);
    }
    return {};
}

// Serves also as the test of whether a folder name stands for a share, so a type added here
// becomes a volume in the listing, in factsAt and in mountPointContaining at once.
QString Volumes::gvfsShareUrl(const QString& folderName)
{
    QString type;
    QMap<QString, QString> keys;
    if (!parseGvfsName(folderName, &type, &keys)) {
        return {};
    }
    const QString user = gvfsUser(keys);
    // A missing or unreadable port gives 0, which makeUrl leaves out.
    const int port = keys.value(QStringLiteral("port")).toInt();
    const QString host = keys.value(QStringLiteral("host"));
    const QString prefix = keys.value(QStringLiteral("prefix"));
    if (type == QLatin1String("smb-share")) {
        const QString share = keys.value(QStringLiteral("share"));
        // Without this check the URL would name only the server and still pass for a share.
        if (share.isEmpty()) {
            return {};
        }
        return makeUrl(
            QStringLiteral("smb"), user, keys.value(QStringLiteral("server")), port, QLatin1Char('/') + share);
    }
    if (type == QLatin1String("afp-volume")) {
        const QString volume = keys.value(QStringLiteral("volume"));
        if (volume.isEmpty()) {
            return {};
        }
        return makeUrl(QStringLiteral("afp"), user, host, port, QLatin1Char('/') + volume);
    }
    // For these types the GVfs name is also the URL scheme.
    if (type == QLatin1String("sftp") || type == QLatin1String("ftp") || type == QLatin1String("ftps")
        || type == QLatin1String("nfs")) {
        return makeUrl(type, user, host, port, prefix);
    }
    if (type == QLatin1String("dav")) {
        const bool ssl = keys.value(QStringLiteral("ssl")) == QLatin1String("true");
        return makeUrl(ssl ? QStringLiteral("davs") : QStringLiteral("dav"), user, host, port, prefix);
    }
    return {};
}

// A name that cannot be parsed is shown as it is. An SMB share reads "music on nas"; a server with
// a prefix reads "nas/srv", and one with no prefix, or only "/", just "nas".
QString Volumes::gvfsShareDisplayName(const QString& folderName)
{
    QString type;
    QMap<QString, QString> keys;
    if (!parseGvfsName(folderName, &type, &keys)) {
        return folderName;
    }
    if (type == QLatin1String("smb-share")) {
        return QStringLiteral("%1 on %2")
            .arg(keys.value(QStringLiteral("share")), keys.value(QStringLiteral("server")));
    }
    if (type == QLatin1String("afp-volume")) {
        return QStringLiteral("%1 on %2").arg(keys.value(QStringLiteral("volume")), keys.value(QStringLiteral("host")));
    }
    const QString host = keys.value(QStringLiteral("host"));
    const QString prefix = keys.value(QStringLiteral("prefix"));
    return prefix.isEmpty() || prefix == QLatin1String("/") ? host : host + prefix;
}

std::optional<Volumes::Probe> Volumes::probeDevice(const QString& devicePath)
{
    const QByteArray native = QFile::encodeName(devicePath);
    // This opens the device, so it fails without the right to read it.
    blkid_probe pr = blkid_new_probe_from_filename(native.constData());
    if (!pr) {
        return std::nullopt;
    }
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    std::optional<Probe> result;
    // Zero means that exactly one file system was recognised. Nothing found, conflicting
    // signatures and errors all give other values and leave the result empty.
    if (blkid_do_safeprobe(pr) == 0) {
        Probe probe;
        auto value = [pr](const char* name) {
            const char* data = nullptr;
            size_t len = 0;
            // A value the file system lacks, such as a label never set, becomes an empty text and
            // does not spoil the others.
            if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) {
                return QString();
            }
            return QString::fromUtf8(data); // len counts the terminating NUL
        };
        probe.uuid = value("UUID");
        probe.label = value("LABEL");
        probe.type = value("TYPE");
        result = probe;
    }
    // The texts found belong to the probe; they were copied into QStrings above, before it is
    // freed here.
    blkid_free_probe(pr);
    return result;
}
