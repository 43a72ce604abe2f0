/*
 * Keeps a place on a volume as a mount point plus a path below it, and tells whether that place
 * can be reached, read and written now. Volume facts come from the shared CVolumeMounter as a
 * VMVolumeInfoRec and enter the fields through setVolumeInfo(). Several questions also change the
 * object: isActive(), getFullPath(), canRead() and canWrite() can rewrite the active flag, the
 * mount point or the writable flag, so a fact read before such a call may be stale after it. A
 * volume mounted only for a read or write test is unmounted again, while prepare() leaves it
 * mounted.
 */
#include "Stowen/Locations/IBLocation.h"

#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Registry/ICommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A free function has no class context of its own, so the context is given by hand; translations
// are looked up under exactly this name, and without one the English text comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("IBLocation", text);
}

// An empty path gives the folder unchanged. Otherwise cleanPath() removes doubled slashes and
// resolves dots by text alone: "/" and "home" first make "//home" and then "/home". Links are not
// followed.
QString joinPath(const QString& folder, const QString& path)
{
    if (path.isEmpty()) {
        return folder;
    }
    return QDir::cleanPath(folder + QLatin1Char('/') + path);
}

// QFileInfo follows links, so a link to a folder counts as a folder.
bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The root field of the mount at exactly mountPoint; empty when nothing is mounted there.
QString mountRootAt(const CVolumeMounter& mounter, const QString& mountPoint)
{
    const std::optional<MountEntry> entry = mounter.mountTable().entryAt(mountPoint);
    return entry ? entry->root : QString();
}

// The first mount point of the volume with this UUID that shows the part root of it and holds the folder
// path below it; empty when none does.
QString mountPointOfPart(const CVolumeMounter& mounter, const QString& uuid, const QString& root, const QString& path)
{
    const MountTable table = mounter.mountTable();
    for (const QString& mountPoint : mounter.volumeMountPoints()) {
        const std::optional<MountEntry> entry = table.entryAt(mountPoint);
        // The table and the list of mount points are read one after the other, so a volume may
        // have gone in between and have no entry. Root and folder are tested first, so that
        // volumeFacts() is asked only for mounts that could still match.
        if (!entry || entry->root != root || !isFolder(joinPath(mountPoint, path))) {
            continue;
        }
        const std::optional<VolumeFacts> facts = mounter.volumeFacts(mountPoint);
        if (facts && facts->uuid.compare(uuid, Qt::CaseInsensitive) == 0) {
            return mountPoint;
        }
    }
    return {};
}

// A failed statvfs() counts as not read-only, so getFullPath() then marks the startup volume
// writable.
bool rootIsReadOnly()
{
    struct statvfs sv;
    return ::statvfs("/", &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0;
}

} // namespace

// The member initialisers describe an active, writable "/" with no URL, so isActive() on a new
// location answers true without asking the mounter.
IBLocation::IBLocation() = default;

CObjPointer<IBLocation> IBLocation::create()
{
    return CObjPointer<IBLocation>(new IBLocation);
}

CObjPointer<IBLocation> IBLocation::createCopy(IBLocation* other)
{
    // A null source gives this default location, which stands for the startup volume, and not a
    // null pointer.
    CObjPointer<IBLocation> copy = create();
    if (other) {
        copy->fillFromLocation(other, true, true);
        copy->m_volumeUUID = other->m_volumeUUID;
    }
    return copy;
}

void IBLocation::fillFromLocation(IBLocation* other, bool copyPath, bool copyAutomount)
{
    if (!other || other == this) {
        return;
    }
    // Refresh the source first, so that the copy holds its current facts.
    m_Active = other->isActive();
    // When the source's volume is not mounted, isActive() leaves its fields alone, so the copy
    // takes the last known facts.
    m_DisplayName = other->m_DisplayName;
    m_MountPoint = other->m_MountPoint;
    m_mountRoot = other->m_mountRoot;
    m_URLStr = other->m_URLStr;
    if (copyPath) {
        m_Path = other->m_Path;
    }
    m_Image = other->m_Image;
    m_FreeMB = other->m_FreeMB;
    m_Writable = other->m_Writable;
    m_Removable = other->m_Removable;
    m_Local = other->m_Local;
    m_DirectAccess = other->m_DirectAccess;
    if (copyAutomount) {
        m_Automount = other->m_Automount;
    }
    m_DeviceType = other->m_DeviceType;
    m_Empty = other->m_Empty;
}

// The empty flag is what tells a cleared location from a real one: the device type goes back to
// the startup volume, so getFullPath() would set the mount point to "/" again and return it.
void IBLocation::clear()
{
    m_DisplayName = QString();
    m_MountPoint = QString();
    m_mountRoot = QString();
    m_URLStr = QString();
    m_Path = QString();
    m_Image = QVariant();
    m_FreeMB = 0;
    m_Writable = false;
    m_Removable = false;
    m_Local = false;
    m_DirectAccess = false;
    m_Automount = false;
    m_DeviceType = CBDeviceTypeStartupVolume;
    m_Empty = true;
}

bool IBLocation::fillFromFullPath(const QString& fullPath)
{
    CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    VMSeparatedPath sep;
    VMVolumeInfoRec rec;
    const bool ok = mounter->separateLocalPath(fullPath, sep) && mounter->getVolumeInfo(sep.mountPoint, rec);
    if (ok) {
        setVolumeInfo(rec);
        m_Path = sep.rest;
        m_mountRoot = mountRootAt(*mounter, sep.mountPoint);
    }
    // Replaces the flag that setVolumeInfo() derived from the URL: here success alone decides,
    // even for a volume without a URL. On failure only this flag changes, and the other fields
    // keep their earlier values.
    m_Empty = !ok;
    return ok;
}

QString IBLocation::getDisplayName() const
{
    return m_DisplayName;
}

void IBLocation::setDisplayName(const QString& name)
{
    m_DisplayName = name;
}

QString IBLocation::getMountPoint() const
{
    return m_MountPoint;
}

void IBLocation::setMountPoint(const QString& mountPoint)
{
    m_MountPoint = mountPoint;
}

QString IBLocation::getURLStr() const
{
    return m_URLStr;
}

// The mount point and the volume facts still belong to the earlier URL until a call such as
// isActive() or correctMountPoint() finds the new volume mounted.
void IBLocation::setURLStr(const QString& url)
{
    m_URLStr = url;
    m_Empty = url.isEmpty();
}

QString IBLocation::getPathFromMountPoint() const
{
    return m_Path;
}

void IBLocation::setPathFromMountPoint(const QString& path)
{
    m_Path = path;
}

QVariant IBLocation::getImage() const
{
    return m_Image;
}

void IBLocation::setImage(const QVariant& image)
{
    m_Image = image;
}

int IBLocation::getDeviceType() const
{
    return m_DeviceType;
}

void IBLocation::setDeviceType(int deviceType)
{
    m_DeviceType = deviceType;
}

uint32_t IBLocation::getFreeMB() const
{
    return m_FreeMB;
}

// The unit is 1048576 bytes, as the menu titles scale it, so 32 bits reach up to about 4 PiB.
void IBLocation::setFreeMB(long freeMB)
{
    m_FreeMB = freeMB < 0 ? 0 : uint32_t(freeMB);
}

uint32_t IBLocation::getFullMB() const
{
    return m_TotalMB;
}

void IBLocation::setFullMB(uint32_t totalMB)
{
    m_TotalMB = totalMB;
}

bool IBLocation::isWritable() const
{
    return m_Writable;
}

void IBLocation::setWritable(bool writable)
{
    m_Writable = writable;
}

bool IBLocation::isRemovable() const
{
    return m_Removable;
}

void IBLocation::setRemovable(bool removable)
{
    m_Removable = removable;
}

bool IBLocation::isLocal() const
{
    return m_Local;
}

void IBLocation::setLocal(bool local)
{
    m_Local = local;
}

bool IBLocation::isDirectAccess() const
{
    return m_DirectAccess;
}

void IBLocation::setDirectAccess(bool directAccess)
{
    m_DirectAccess = directAccess;
}

bool IBLocation::isAutomount() const
{
    return m_Automount;
}

void IBLocation::setAutomount(bool automount)
{
    m_Automount = automount;
}

void IBLocation::setActive(bool active)
{
    m_Active = active;
}

bool IBLocation::isEmpty() const
{
    return m_Empty;
}

void IBLocation::setEmpty(bool empty)
{
    m_Empty = empty;
}

bool IBLocation::isBootable() const
{
    return m_bootable;
}

void IBLocation::setBootable(bool bootable)
{
    m_bootable = bootable;
}

bool IBLocation::isSystem() const
{
    return m_system;
}

void IBLocation::setSystem(bool system)
{
    m_system = system;
}

bool IBLocation::isHFSp() const
{
    return m_HFSp;
}

void IBLocation::setHFSp(bool hfsPlus)
{
    m_HFSp = hfsPlus;
}

bool IBLocation::isCaseSensitiveFS() const
{
    return m_caseSensitiveFS;
}

void IBLocation::setCaseSensitiveFS(bool caseSensitive)
{
    m_caseSensitiveFS = caseSensitive;
}

QString IBLocation::getVolumeUUID() const
{
    return m_volumeUUID;
}

void IBLocation::setVolumeUUID(const QString& uuid)
{
    m_volumeUUID = uuid;
}

QString IBLocation::getMountRoot() const
{
    return m_mountRoot;
}

void IBLocation::setMountRoot(const QString& root)
{
    m_mountRoot = root;
}

void IBLocation::readMountRoot()
{
    if (m_MountPoint.isEmpty() || m_volumeUUID.isEmpty()) {
        return;
    }
    const CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    const QString root = mountRootAt(*mounter, m_MountPoint);
    // The whole volume is what an unknown root stands for already: only a part needs the volume's UUID.
    if (root.isEmpty() || root == QLatin1String("/")) {
        return;
    }
    const std::optional<VolumeFacts> facts = mounter->volumeFacts(m_MountPoint);
    // Without this match, another disk mounted at the same place could lend its root to this
    // location, and followVolume() would then look for the wrong part of the volume.
    if (facts && facts->uuid.compare(m_volumeUUID, Qt::CaseInsensitive) == 0) {
        m_mountRoot = root;
    }
}

// Leaves the path, the volume UUID and the mount root alone; followVolume() relies on this to keep
// the folder while the volume's place changes.
void IBLocation::setVolumeInfo(const VMVolumeInfoRec& rec)
{
    m_Writable = rec.writable;
    m_Removable = rec.removable;
    m_Local = rec.local;
    m_DirectAccess = rec.directAccess;
    m_DisplayName = rec.displayName;
    m_MountPoint = rec.mountPoint;
    m_URLStr = rec.url;
    setFreeMB(rec.freeMB);
    m_TotalMB = rec.totalMB < 0 ? 0 : uint32_t(rec.totalMB);
    // Without a URL the location counts as empty and the device type keeps its former value.
    if (rec.url.isEmpty()) {
        m_Empty = true;
        return;
    }
    m_Empty = false;
    // A volume that is neither local nor directly accessible is a network volume. With either flag
    // set, the mount point decides: "/" is the startup volume, and "/mnt/disk" a local one.
    if (!rec.directAccess && !rec.local) {
        m_DeviceType = CBDeviceTypeNetworkVolume;
    } else if (rec.mountPoint == QLatin1String("/")) {
        m_DeviceType = CBDeviceTypeStartupVolume;
    } else {
        m_DeviceType = CBDeviceTypeLocalVolume;
    }
}

bool IBLocation::prepareVolume(bool* mountedHere)
{
    *mountedHere = false;
    // Cleared before the first return, so that an old message never outlives a later attempt.
    m_mountError.clear();
    if (m_URLStr.isEmpty()) {
        return false;
    }
    CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    VMVolumeInfoRec rec;
    rec.url = m_URLStr;
    m_Active = mounter->isVolumeMounted(rec);
    if (m_Active) {
        // A location that already has a mount point keeps its stored facts here; only one without
        // takes them from the record.
        if (m_MountPoint.isEmpty()) {
            setVolumeInfo(rec);
        }
        return true;
    }
    // No mount was tried, so mountError() stays empty although the preparation fails.
    if (!m_Automount) {
        return false;
    }
    if (!mounter->mountVolume(rec)) {
        m_mountError = mounter->errorString();
        return false;
    }
    // The mounter decides where the volume appears, so the mount point must come from the record
    // before anyone builds a path.
    setVolumeInfo(rec);
    m_Active = true;
    *mountedHere = true;
    return true;
}

bool IBLocation::prepare()
{
    // The answer is dropped on purpose: whoever calls prepare() goes on to use the volume, so it
    // stays mounted.
    bool mountedHere = false;
    return prepareVolume(&mountedHere);
}

void IBLocation::unmountIfMountedHere(bool mountedHere)
{
    // Only a volume that this test mounted itself is unmounted: one the user mounted stays.
    if (mountedHere && !m_MountPoint.isEmpty() && CVolumeMounter::sharedVolumeMounter()->unmountVolume(m_MountPoint)) {
        // Its mount point no longer leads to the volume.
        m_Active = false;
    }
}

// Without a URL the stored flag is the answer. With one, the mount table decides, and a mounted
// volume also overwrites the mount point, sizes and device type; an unmounted one leaves them as
// they were.
bool IBLocation::isActive()
{
    if (!m_URLStr.isEmpty()) {
        VMVolumeInfoRec rec;
        rec.url = m_URLStr;
        m_Active = CVolumeMounter::sharedVolumeMounter()->isVolumeMounted(rec);
        if (m_Active) {
            setVolumeInfo(rec);
        }
    }
    return m_Active;
}

void IBLocation::correctMountPoint()
{
    if (m_URLStr.isEmpty()) {
        m_Empty = true;
        m_DeviceType = CBDeviceTypeNone;
        return;
    }
    VMVolumeInfoRec rec;
    rec.url = m_URLStr;
    m_Active = CVolumeMounter::sharedVolumeMounter()->isVolumeMounted(rec);
    if (m_Active) {
        setVolumeInfo(rec);
    } else {
        // Unlike isActive(), this forgets the old place, so getUnverifiedFullPath() falls back to
        // the URL and isVolumeMissing() answers false.
        m_MountPoint = QString();
    }
}

bool IBLocation::isVolumeMissing() const
{
    // A disc's build folder is no volume; a location without a mount point has no place to leave.
    if (m_MountPoint.isEmpty() || m_DeviceType == CBDeviceTypeDiscRecording
        || m_DeviceType == CBDeviceTypeOutsideBurner) {
        return false;
    }
    return !CVolumeMounter::sharedVolumeMounter()->isMountPoint(m_MountPoint);
}

bool IBLocation::followVolume()
{
    if (!isVolumeMissing()) {
        return false;
    }
    CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    VMVolumeInfoRec rec;
    if (!m_volumeUUID.isEmpty()) {
        // One volume may be mounted at many places, each showing a part of it: the top level, a btrfs
        // subvolume, a folder bound elsewhere. Only a mount of the part the location lay on leads to its
        // folder; any other holds folders the user never chose, though their paths may be the same.
        const QString root = m_mountRoot.isEmpty() ? QStringLiteral("/") : m_mountRoot;
        // With root "/@home" and path "docs", a mount showing "/@home" is taken if it holds
        // "docs", while a mount of the whole volume is passed over even if it has a "docs" of its
        // own.
        const QString mountPoint = mountPointOfPart(*mounter, m_volumeUUID, root, m_Path);
        if (mountPoint.isEmpty() || !mounter->getVolumeInfo(mountPoint, rec)) {
            return false;
        }
    } else {
        rec.url = m_URLStr;
        // A disk's URL names its mount point, which is gone: only a server volume is found by its URL.
        if (m_DeviceType != CBDeviceTypeNetworkVolume || !mounter->isVolumeMounted(rec)
            || !isFolder(joinPath(rec.mountPoint, m_Path))) {
            return false;
        }
    }
    // The volume may have come back to its old place since the check at the top; that is no move.
    if (rec.mountPoint == m_MountPoint) {
        return false;
    }
    // The path and the mount root stay valid, since the new mount was chosen for showing the same
    // folder.
    setVolumeInfo(rec);
    m_Active = true;
    return true;
}

QString IBLocation::getUnverifiedFullPath() const
{
    if (!m_MountPoint.isEmpty()) {
        return joinPath(m_MountPoint, m_Path);
    }
    if (!m_URLStr.isEmpty()) {
        // Decoding turns "%20" back into a space. A URL path "/share" and the path "docs" give
        // "/share/docs".
        const QString urlPath = QUrl(m_URLStr).path(QUrl::FullyDecoded);
        return m_Path.isEmpty() ? urlPath : joinPath(urlPath, m_Path);
    }
    if (!m_Path.isEmpty()) {
        return m_Path;
    }
    return QString();
}

QString IBLocation::getFullPath()
{
    // The startup volume is never looked up: its mount point is set to "/" on each call, whatever
    // was stored before.
    if (m_DeviceType == CBDeviceTypeStartupVolume) {
        m_Active = true;
        m_MountPoint = QStringLiteral("/");
        // Writable unless the system volume itself is mounted read-only.
        m_Writable = !rootIsReadOnly();
    } else if (m_DeviceType == CBDeviceTypeLocalVolume) {
        // Taken as active without a look at the mount table, so only the folder test below
        // decides. Whether the volume itself is still there is for isVolumeMissing() to tell.
        m_Active = true;
    }
    if (!m_Active || m_MountPoint.isEmpty()) {
        return QString();
    }
    const QString full = joinPath(m_MountPoint, m_Path);
    // Callers test with isNull(), so failure must be a null string and not merely an empty one.
    return isFolder(full) ? full : QString();
}

bool IBLocation::canRead()
{
    if (!getFullPath().isNull() || m_Active) {
        return true;
    }
    bool mountedHere = false;
    if (!prepareVolume(&mountedHere)) {
        return false;
    }
    // The result is taken before unmounting, because the folder can be reached only while the
    // volume is mounted. canWrite() keeps the same order.
    const bool result = !getFullPath().isNull();
    unmountIfMountedHere(mountedHere);
    return result;
}

bool IBLocation::canWrite()
{
    if (!getFullPath().isNull()) {
        return writeTest();
    }
    if (m_Active) {
        return true;
    }
    bool mountedHere = false;
    if (!prepareVolume(&mountedHere)) {
        return false;
    }
    const bool result = !getFullPath().isNull() && writeTest();
    unmountIfMountedHere(mountedHere);
    return result;
}

QString IBLocation::writeTestFileName()
{
    return QStringLiteral("WriteTestFile_Varnex2");
}

bool IBLocation::writeTest()
{
    // canWrite() calls getFullPath() first, which renews this flag for the startup volume. When it
    // is false, the test ends before any file is created.
    if (!m_Writable) {
        return false;
    }
    const QString folder = getFullPath();
    if (folder.isNull()) {
        return false;
    }
    // A name of our own, created exclusively: a file the user keeps under the reserved name (or a
    // link planted there) is never opened, truncated or removed.
    QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + writeTestFileName() + QStringLiteral(".XXXXXX"));
    // mkstemp() replaces the six X at the end of the buffer with the suffix it chose, so the
    // buffer must be writable, and afterwards it holds the real name that unlink() needs.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(name.constData());
    return true;
}

bool IBLocation::isValidForWriteSize(long size)
{
    Q_UNUSED(size);
    if (!canWrite()) {
        return false;
    }
    // On the startup volume the full path needs at least three characters: "/" (one) is refused
    // and "/home" (five) accepted, so the root itself is no destination.
    return m_DeviceType != CBDeviceTypeStartupVolume || getFullPath().size() > 2;
}

bool IBLocation::isValidForRead()
{
    return canRead();
}

bool IBLocation::isEqualToLocation(IBLocation* other) const
{
    if (!other) {
        return false;
    }
    // The cast turns a negative type into a huge number, so one comparison covers both ends of the
    // range. Types outside it are compared by display name only.
    if (unsigned(m_DeviceType) <= unsigned(CBDeviceTypeLocalVolume)) {
        if (!m_volumeUUID.isEmpty()) {
            return m_volumeUUID == other->m_volumeUUID && m_DisplayName == other->m_DisplayName;
        }
        return m_MountPoint == other->m_MountPoint;
    }
    return m_DisplayName == other->m_DisplayName;
}

QStringList IBLocation::systemFolderList()
{
    return {QStringLiteral("bin"),
            QStringLiteral("etc"),
            QStringLiteral("sbin"),
            QStringLiteral("tmp"),
            QStringLiteral("usr"),
            QStringLiteral("var")};
}

bool IBLocation::hasSytemFolders()
{
    // isActive() has to run first, since it may renew the mount point that is tested next.
    if (!isActive() || m_MountPoint.isEmpty()) {
        return false;
    }
    const QStringList names = systemFolderList();
    for (const QString& name : names) {
        // One missing name is enough to say no. exists() follows links, so a "bin" that links to
        // an existing folder counts.
        if (!QFileInfo::exists(joinPath(m_MountPoint, name))) {
            return false;
        }
    }
    return true;
}

// Uses the active flag as it was last set; building a menu title does not ask the mounter.
bool IBLocation::menuShowsSizes() const
{
    return m_DeviceType != CBDeviceTypeOutsideBurner && m_Writable && m_Active;
}

QString IBLocation::getMenuTitleFreeSpace() const
{
    // A free size of 0 may mean full or not known, so only the name is shown.
    if (!menuShowsSizes() || m_FreeMB == 0) {
        return m_DisplayName;
    }
    // The product is formed as a double because 4096 MB would already overflow 32 bits. The name
    // is joined outside arg(), so a "%1" in a volume's name stays as it is.
    return m_DisplayName + tr(" (Free: %1)").arg(ICommon::spaceToString(double(m_FreeMB) * 1048576.0));
}

QString IBLocation::getMenuTitleUsedSpace() const
{
    if (!menuShowsSizes() || m_TotalMB == 0) {
        return m_DisplayName;
    }
    const uint32_t used = m_TotalMB - m_FreeMB;
    // One arg() call fills both places at once, so a "%2" inside the translated word would not be
    // taken for a marker.
    return m_DisplayName
        + QStringLiteral(" (%1: %2)").arg(tr("Used"), ICommon::spaceToString(double(used) * 1048576.0));
}

QString IBLocation::getMenuTitleFullSpace() const
{
    if (!menuShowsSizes() || m_TotalMB == 0) {
        return m_DisplayName;
    }
    return m_DisplayName + QStringLiteral(" (%1)").arg(ICommon::spaceToString(double(m_TotalMB) * 1048576.0));
}

QStringList IBLocation::mountPointList()
{
    QStringList points = CVolumeMounter::sharedVolumeMounter()->volumeMountPoints();
    // Whole paths are compared, so a mount point below one of these, such as "/net/data", stays in
    // the list if it was there.
    points.removeIf([](const QString& point) {
        return point == QLatin1String("/Network") || point == QLatin1String("/net") || point == QLatin1String("/dev");
    });
    return points;
}
