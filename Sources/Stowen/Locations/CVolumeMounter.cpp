#include "Stowen/Locations/CVolumeMounter.h"

#include "Platform/Volumes/Fstab.h"
#include "Platform/Volumes/GioNetworkMounter.h"
#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <climits>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

CVolumeMounter g_volumeMounter;

namespace {

CVolumeMounter* s_sharedOverride = nullptr;

int32_t toMB(uint64_t bytes)
{
    const uint64_t mb = bytes >> 20;
    return mb > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(mb);
}

// Whether the host of a server URL is this computer: a numeric address whose name is our host name.
bool isThisComputer(const QString& host)
{
    if (host.isEmpty()) {
        return false;
    }
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST; // no name lookup: the address is taken as written
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found) {
        return false;
    }
    char name[NI_MAXHOST] = {};
    const int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    ::freeaddrinfo(found);
    return rc == 0 && QString::fromUtf8(name) == CVolumeMounter::currentHost();
}

QString comparablePath(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

} // namespace

CVolumeMounter::CVolumeMounter()
    : CVolumeMounter(VolumeRoots {}, std::make_shared<GioNetworkMounter>())
{
}

CVolumeMounter::CVolumeMounter(VolumeRoots roots, std::shared_ptr<NetworkMounter> mounter)
    : m_roots(std::move(roots))
    , m_mounter(std::move(mounter))
{
}

CVolumeMounter::~CVolumeMounter() = default;

CVolumeMounter* CVolumeMounter::sharedVolumeMounter()
{
    return s_sharedOverride ? s_sharedOverride : &g_volumeMounter;
}

CVolumeMounter* CVolumeMounter::setSharedVolumeMounter(CVolumeMounter* mounter)
{
    CVolumeMounter* previous = sharedVolumeMounter();
    s_sharedOverride = mounter;
    return previous;
}

QStringList CVolumeMounter::volumeMountPoints() const
{
    return Volumes(m_roots).volumeMountPoints();
}

MountTable CVolumeMounter::mountTable() const
{
    return Volumes(m_roots).mountTable();
}

QString CVolumeMounter::mountPointContaining(const QString& absolutePath) const
{
    return Volumes(m_roots).mountPointContaining(absolutePath);
}

bool CVolumeMounter::isMountPoint(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString place = QDir::cleanPath(path);
    if (place == QLatin1String("/")) {
        return true;
    }
    const Volumes volumes(m_roots);
    if (volumes.mountTable().entryAt(place)) {
        return true;
    }
    // A share below the GVfs folder has a folder of its own there only while it is mounted.
    return volumes.mountPointContaining(place) == place && QFileInfo(place).isDir();
}

QStringList CVolumeMounter::configuredDiskPlaces() const
{
    return Fstab::diskPlaces(m_roots.fstab);
}

QString CVolumeMounter::mountPointOfUUID(const QString& uuid) const
{
    if (uuid.isEmpty()) {
        return {};
    }
    const Volumes volumes(m_roots);
    for (const QString& mountPoint : volumes.volumeMountPoints()) {
        const std::optional<VolumeFacts> facts = volumes.factsAt(mountPoint);
        if (facts && facts->uuid.compare(uuid, Qt::CaseInsensitive) == 0) {
            return mountPoint;
        }
    }
    return {};
}

bool CVolumeMounter::holdsVolume(const QString& mountPoint, const QString& uuid) const
{
    return Volumes(m_roots).holdsVolume(mountPoint, uuid);
}

bool CVolumeMounter::isSameFileSystem(const QString& a, const QString& b) const
{
    return Volumes(m_roots).isSameFileSystem(a, b);
}

MountEntry::Format CVolumeMounter::formatOf(const QString& path) const
{
    return Volumes(m_roots).formatOf(path);
}

bool CVolumeMounter::getVolumeInfo(const QString& mountPoint, VMVolumeInfoRec& rec)
{
    if (mountPoint.isNull()) {
        return false;
    }
    rec.mountPoint = mountPoint;
    const std::optional<VolumeFacts> facts = Volumes(m_roots).factsAt(mountPoint);
    if (!facts) {
        return false;
    }
    rec.displayName = facts->displayName;
    // The mount decides: a read-only mount is never writable, whatever the folder's mode says.
    rec.writable = !facts->readOnly;
    rec.removable = facts->removable;
    rec.unmountable = mountPoint != QLatin1String("/");
    rec.totalMB = toMB(facts->totalBytes);
    rec.freeMB = toMB(facts->freeBytes);
    rec.url = facts->url;
    rec.directAccess = !facts->network;
    rec.local = rec.directAccess || isThisComputer(QUrl(facts->url).host());
    return true;
}

std::optional<VolumeFacts> CVolumeMounter::volumeFacts(const QString& mountPoint) const
{
    if (mountPoint.isEmpty()) {
        return std::nullopt;
    }
    return Volumes(m_roots).factsAt(mountPoint);
}

bool CVolumeMounter::urlsMatch(const QString& a, const QString& b)
{
    const QUrl ua(a), ub(b);
    if (a.isEmpty() || b.isEmpty() || !ua.isValid() || !ub.isValid()) {
        return false;
    }
    if (ua.scheme().compare(ub.scheme(), Qt::CaseInsensitive) != 0
        || ua.host().compare(ub.host(), Qt::CaseInsensitive) != 0
        || ua.userName(QUrl::FullyDecoded) != ub.userName(QUrl::FullyDecoded)) {
        return false;
    }
    // SMB share and folder names ignore case; every other server's paths may not.
    const Qt::CaseSensitivity pathCase =
        ua.scheme().compare(QLatin1String("smb"), Qt::CaseInsensitive) == 0 ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return comparablePath(ua.path(QUrl::FullyDecoded)).compare(comparablePath(ub.path(QUrl::FullyDecoded)), pathCase)
        == 0;
}

bool CVolumeMounter::isVolumeMounted(VMVolumeInfoRec& rec)
{
    if (rec.url.isEmpty()) {
        return false;
    }
    const QStringList points = volumeMountPoints();
    for (const QString& point : points) {
        VMVolumeInfoRec scratch;
        if (getVolumeInfo(point, scratch) && urlsMatch(scratch.url, rec.url)) {
            rec = scratch;
            return true;
        }
    }
    // A folder that the user chose may lie on a file system that the list leaves out (tmpfs, a ZFS
    // dataset, a FUSE mount): its location was made from its path, so its file URL names the mount
    // point, and it is found there while a file system is mounted at exactly that place.
    const QUrl url(rec.url);
    if (!url.isLocalFile() || !url.host().isEmpty()) {
        return false;
    }
    const QString mountPoint = comparablePath(url.toLocalFile());
    VMVolumeInfoRec scratch;
    if (!points.contains(mountPoint) && getVolumeInfo(mountPoint, scratch) && urlsMatch(scratch.url, rec.url)) {
        rec = scratch;
        return true;
    }
    return false;
}

bool CVolumeMounter::mountVolume(VMVolumeInfoRec& rec)
{
    m_errorString.clear();
    VMVolumeInfoRec copy = rec;
    if (isVolumeMounted(copy)) {
        rec = copy;
        return true;
    }
    if (!m_mounter) {
        m_errorString = QCoreApplication::translate("CVolumeMounter", "Server volumes cannot be mounted here.");
        return false;
    }
    if (!m_mounter->mount(rec.url, &m_errorString)) {
        return false;
    }
    // A GVfs share that gio reports mounted shows in its FUSE folder, and answers there, only a moment
    // later (up to about a second): it is looked for again until it does, for a few seconds at most.
    QDeadlineTimer deadline(m_answerWaitMs);
    bool found = isVolumeMounted(copy);
    while (!found && !deadline.hasExpired()) {
        QThread::msleep(50);
        found = isVolumeMounted(copy);
    }
    if (!found) {
        m_errorString =
            QCoreApplication::translate("CVolumeMounter", "\"%1\" was mounted but its volume cannot be found.")
                .arg(rec.url);
        return false;
    }
    rec = copy;
    return true;
}

bool CVolumeMounter::unmountVolume(const QString& mountPoint)
{
    m_errorString.clear();
    if (!m_mounter || !volumeMountPoints().contains(mountPoint)) {
        m_errorString =
            QCoreApplication::translate("CVolumeMounter", "\"%1\" is not a mounted volume.").arg(mountPoint);
        return false;
    }
    return m_mounter->unmount(mountPoint, &m_errorString);
}

bool CVolumeMounter::separateLocalPath(const QString& path, VMSeparatedPath& sep)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString normalised = QDir::cleanPath(path);
    struct statvfs sv;
    if (::statvfs(QFile::encodeName(normalised).constData(), &sv) != 0) {
        return false;
    }
    // The volume is the one that really holds the path, links followed (as statvfs answers). A path
    // that reaches it through a link from elsewhere is split as its real path, so that the facts and
    // the rest belong to the same volume.
    const QString real = QFileInfo(normalised).canonicalFilePath();
    const Volumes volumes(m_roots);
    const QString mountPoint = volumes.mountPointContaining(real.isEmpty() ? normalised : real);
    if (mountPoint.isEmpty()) {
        return false;
    }
    const QString split = PathNames::isWithin(mountPoint, normalised) ? normalised : real;
    if (!PathNames::isWithin(mountPoint, split)) {
        return false;
    }
    sep.mountPoint = mountPoint;
    const std::optional<VolumeFacts> facts = volumes.factsAt(mountPoint);
    sep.displayName = facts ? facts->displayName : QString();
    sep.rest = split.mid(mountPoint.size());
    return true;
}

QString CVolumeMounter::currentHost()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return QString::fromUtf8(name);
}
