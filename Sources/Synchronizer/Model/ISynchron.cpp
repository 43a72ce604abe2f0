/*
 * Holds one project, a synchronisation or a clone: its two ends, direction, options, filters,
 * schedule and exclusions, and its passage to and from the dictionary of the project list. Edits
 * reach the shared container through noteChanged, and state changes through reportStatus;
 * m_loading silences both while loadFromDict runs. checkEnds decides whether the project may run,
 * with strict rules that keep one tree from being copied into itself. The type decides how an end
 * is bound: a clone's end to a recorded volume identity, a synchronisation's end to a folder.
 * setCurPropScheme has to be called before loading, since it selects the form that is read.
 */
#include "Synchronizer/Model/ISynchron.h"

#include "Platform/Files/FileNames.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Volumes/MountTable.h"
#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Files/CPrefsFile.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Model/ScheduleDates.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One value for the whole process. Above 0, loadFromDict reads the type and the location
// dictionaries; otherwise it reads two plain folder paths and takes the project for a
// synchronisation.
int s_curPropScheme = 0;

QString tr(const char* text)
{
    return QCoreApplication::translate("ISynchron", text);
}

// Written in place of an empty text in a location's dictionary and read back as missing, so a text
// that is just "-" does not survive saving.
const QString kNone = QStringLiteral("-");

bool isNumber(const QVariant& value)
{
    return CPrefsFile::isNumber(value);
}

bool isString(const QVariant& value)
{
    return CPrefsFile::isString(value);
}

// Accepts only a variant that holds exactly a PListDict; a variant with another map type counts as
// missing.
bool isDict(const QVariant& value)
{
    return value.metaType().id() == qMetaTypeId<PListDict>();
}

// An invalid date is refused too, so that loading leaves the field as it was.
bool isDate(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QDateTime && value.toDateTime().isValid();
}

// A boolean key of the file: true exactly when the number's value is 1.
bool numberIsTrue(const QVariant& value)
{
    return value.toLongLong() == 1 || (value.metaType().id() == QMetaType::Double && value.toDouble() == 1.0);
}

uint32_t bigEndian32(const char* p)
{
    // Read as unsigned bytes: where char is signed, a byte such as 0x80 would be extended to
    // 0xFFFFFF80 and spoil the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void appendBigEndian32(QByteArray& out, uint32_t v)
{
    out.append(char(v >> 24));
    out.append(char(v >> 16));
    out.append(char(v >> 8));
    out.append(char(v));
}

// The size test keeps "/" itself from becoming empty: "/a//" turns into "/a", "/" stays "/".
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// Where a resolved absolute path lies: the file system the mount table names for it and the path
// inside that file system. A folder mounted a second time (a bind mount) has the same place under
// both of its paths.
struct FileSystemPlace
{
    unsigned major = 0;
    unsigned minor = 0;
    QString path; // inside the file system
};

// Example: with a mount entry whose root is "/@home" and whose mount point is "/home", the path
// "/home/u/docs" leaves "/u/docs" and gives the place "/@home/u/docs". An entry without an
// absolute root gives no place, so the caller cannot compare by it.
std::optional<FileSystemPlace> fileSystemPlace(const MountTable& table, const QString& resolved)
{
    const std::optional<MountEntry> entry = table.entryContaining(resolved);
    if (!entry || entry->root.isEmpty() || !entry->root.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const QString rest = entry->mountPoint == QLatin1String("/") ? resolved : resolved.mid(entry->mountPoint.size());
    return FileSystemPlace {entry->major, entry->minor, QDir::cleanPath(entry->root + QLatin1Char('/') + rest)};
}

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder outer is path itself or one of its parent folders, told by device and inode, so
// that a second path to the same folder is seen through. False when outer does not exist.
bool hasAncestorIdenticalTo(const QString& path, const QString& outer)
{
    struct stat outerInfo = {};
    // stat follows links, so the folder itself is compared and not a link to it.
    if (::stat(PathNames::encodeFileName(outer).constData(), &outerInfo) != 0) {
        return false;
    }
    QString current = path;
    for (;;) {
        struct stat info = {};
        // A part of the path that cannot be read is passed over, and the walk goes on with its
        // parent.
        if (::stat(PathNames::encodeFileName(current).constData(), &info) == 0 && sameIdentity(info, outerInfo)) {
            return true;
        }
        if (current == QLatin1String("/")) {
            return false;
        }
        // Climbs "/a/b/c", "/a/b", "/a", "/". A slash at position 0, or none at all, leads to "/",
        // where the loop ends; this bounds the walk for a relative path as well.
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
}

void setReason(QString* reason, const QString& text)
{
    if (reason) {
        *reason = text;
    }
}

} // namespace

int curPropScheme()
{
    return s_curPropScheme;
}

void setCurPropScheme(int scheme)
{
    s_curPropScheme = scheme;
}

// The fields set here and in the class's initialisers do not go through noteChanged: a new project
// is not reported before someone edits it.
ISynchron::ISynchron()
    : m_name(tr("New synchronize project"))
{
}

// The exclusions file belongs to the project and goes with it, should removeExcludesTmpFile not
// have run or not have managed to delete it.
ISynchron::~ISynchron()
{
    if (!m_excludesTmpFileName.isEmpty()) {
        removeFile(m_excludesTmpFileName);
    }
}

CObjPointer<ISynchron> ISynchron::create()
{
    return CObjPointer<ISynchron>(new ISynchron);
}

// Puts the project back to the starting values; its name and type stay. The ends go through their
// setters, which also drop the recorded identity and the disks of an end that was set. The other
// fields are written directly and reported by the one noteChanged at the end.
void ISynchron::setToDefault()
{
    m_color = CBColor();
    setFirstLocation(nullptr);
    setSecondLocation(nullptr);
    m_direction = ISynchronFirstToSecond;
    m_options = 0;
    // Names beginning with "." hold the user's mail, keys and settings here: they are synchronised.
    m_exclude = ISynchronExcludeFinderData | ISynchronExcludeAliases;
    m_nsExcludePattern = QString();
    m_bScheduled = false;
    m_ScheduleIntervalType = CBSchedWeekly;
    m_nScheduleTimeHH = 18;
    m_nScheduleTimeMM = 30;
    m_nScheduleWeekDay = 5;
    m_nScheduleMonthDay = 1;
    m_lastSyncDate = QDateTime();
    m_nextProcessDate = QDateTime();
    setExcludesTmpFileName(QString());
    noteChanged();
}

// ---- Fields

QString ISynchron::name() const
{
    return m_name;
}

void ISynchron::setName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        noteChanged();
    }
}

CObjPointer<IBLocation> ISynchron::firstLocation() const
{
    return m_firstLocation;
}

void ISynchron::setFirstLocation(const CObjPointer<IBLocation>& location)
{
    setEndLocation(m_firstLocation, m_firstVolumeIdentity, m_firstDisks, location);
}

CObjPointer<IBLocation> ISynchron::secondLocation() const
{
    return m_secondLocation;
}

void ISynchron::setSecondLocation(const CObjPointer<IBLocation>& location)
{
    setEndLocation(m_secondLocation, m_secondVolumeIdentity, m_secondDisks, location);
}

// Shared by both ends; the caller passes the fields of one end together, and they must belong to
// the same end. Objects are compared, not paths: giving the same object again changes nothing and
// marks nothing as edited, but the status is still reported.
void ISynchron::setEndLocation(CObjPointer<IBLocation>& end,
                               ISynchronVolumeIdentity& identity,
                               QList<QByteArray>& disks,
                               const CObjPointer<IBLocation>& location)
{
    if (end.get() != location.get()) {
        // Taken before the assignment, since afterwards the old path can no longer be asked for.
        const QString before = end ? end->getUnverifiedFullPath() : QString();
        end = location;
        // While loading, the identity and the disks come from the dictionary; working them out
        // here would replace the stored volume with whatever is mounted there now.
        if (!m_loading) {
            // The disks found below one folder say nothing of another.
            if (!end || end->getUnverifiedFullPath() != before) {
                disks.clear();
            }
            // A clone's end is bound to the volume it was chosen on; a synchronisation's end is a folder.
            identity = (m_syncType == ISynchronTypeClone && end) ? volumeIdentityAt(end->getMountPoint())
                                                                 : ISynchronVolumeIdentity();
            if (end && m_syncType == ISynchronTypeClone) {
                end->setVolumeUUID(identity.uuid);
            } else if (end) {
                recordEndVolume(end.get());
            }
        }
        noteChanged();
    }
    m_lastStateChange = ISynchronChangeEnd;
    reportStatus(ISynchronChangeEnd);
}

CObjPointer<IBLocation> ISynchron::firstNoActiveLocation() const
{
    return m_firstNoActiveLocation;
}

void ISynchron::setFirstNoActiveLocation(const CObjPointer<IBLocation>& location)
{
    m_firstNoActiveLocation = location;
}

CObjPointer<IBLocation> ISynchron::secondNoActiveLocation() const
{
    return m_secondNoActiveLocation;
}

void ISynchron::setSecondNoActiveLocation(const CObjPointer<IBLocation>& location)
{
    m_secondNoActiveLocation = location;
}

int ISynchron::synchronType() const
{
    return m_syncType;
}

// Changes only the type. Identities already recorded for the ends are neither made nor dropped
// here; that happens when an end is set, or through recordVolumeIdentities.
void ISynchron::setSynchronType(int type)
{
    if (type != m_syncType) {
        m_syncType = type;
        noteChanged();
    }
}

int ISynchron::direction() const
{
    return m_direction;
}

void ISynchron::setDirection(int direction)
{
    // A delete bit kept through a two-way setting was not in effect; leaving two ways does not revive it.
    if (m_direction == ISynchronBothWays && direction != ISynchronBothWays) {
        m_options &= ~uint32_t(ISynchronOptionDelete);
    }
    m_direction = direction;
    // Two ways excludes deleting and forces the comparison by modification date. The date option
    // stays on when the direction is later changed back to one way.
    if (direction == ISynchronBothWays) {
        m_options &= ~uint32_t(ISynchronOptionDelete);
        m_options |= ISynchronOptionConsiderModDate;
    }
    noteChanged();
}

uint32_t ISynchron::options() const
{
    return m_options;
}

// The direction is tested as well, because setOptionDelete and loadFromDict can leave the bit set
// in a two-way project. Code that reads options() sees the raw bit and has to allow for that.
bool ISynchron::isOptionDelete() const
{
    return m_direction != ISynchronBothWays && (m_options & ISynchronOptionDelete) != 0;
}

void ISynchron::setOptionDelete(bool on)
{
    setBit(m_options, ISynchronOptionDelete, on);
}

bool ISynchron::isOptionConsiderModDate() const
{
    return (m_options & ISynchronOptionConsiderModDate) != 0;
}

void ISynchron::setOptionConsiderModDate(bool on)
{
    setBit(m_options, ISynchronOptionConsiderModDate, on);
}

QDateTime ISynchron::lastSyncDate() const
{
    return m_lastSyncDate;
}

void ISynchron::setLastSyncDate(const QDateTime& date)
{
    // A null date and an invalid one can compare equal, so the null test catches a change between
    // them.
    if (date != m_lastSyncDate || date.isNull() != m_lastSyncDate.isNull()) {
        m_lastSyncDate = date;
        noteChanged();
    }
}

uint32_t ISynchron::excludeBits() const
{
    return m_exclude;
}

bool ISynchron::isExcludeInvisible() const
{
    return (m_exclude & ISynchronExcludeInvisible) != 0;
}

void ISynchron::setExcludeInvisible(bool on)
{
    setBit(m_exclude, ISynchronExcludeInvisible, on);
}

bool ISynchron::isExcludeFinderData() const
{
    return (m_exclude & ISynchronExcludeFinderData) != 0;
}

void ISynchron::setExcludeFinderData(bool on)
{
    setBit(m_exclude, ISynchronExcludeFinderData, on);
}

bool ISynchron::isExcludeApplications() const
{
    return (m_exclude & ISynchronExcludeApplications) != 0;
}

void ISynchron::setExcludeApplications(bool on)
{
    setBit(m_exclude, ISynchronExcludeApplications, on);
}

bool ISynchron::isExcludeAliases() const
{
    return (m_exclude & ISynchronExcludeAliases) != 0;
}

void ISynchron::setExcludeAliases(bool on)
{
    setBit(m_exclude, ISynchronExcludeAliases, on);
}

bool ISynchron::isExcludeByPattern() const
{
    return (m_exclude & ISynchronExcludeByPattern) != 0;
}

void ISynchron::setExcludeByPattern(bool on)
{
    setBit(m_exclude, ISynchronExcludeByPattern, on);
}

QString ISynchron::getExcludePattern() const
{
    return m_nsExcludePattern;
}

void ISynchron::setExcludePattern(const QString& pattern)
{
    // QString treats null and empty as equal, but saveToDict writes an empty pattern and leaves
    // out a null one, so a change between them has to count as an edit.
    if (pattern != m_nsExcludePattern || pattern.isNull() != m_nsExcludePattern.isNull()) {
        m_nsExcludePattern = pattern;
        noteChanged();
    }
}

bool ISynchron::isScheduled() const
{
    return m_bScheduled;
}

void ISynchron::setScheduled(bool on)
{
    m_bScheduled = on;
    noteChanged();
}

int ISynchron::getScheduleIntervalType() const
{
    return m_ScheduleIntervalType;
}

void ISynchron::setScheduleIntervalType(int type)
{
    m_ScheduleIntervalType = type;
    noteChanged();
}

int16_t ISynchron::getScheduleTimeHH() const
{
    return m_nScheduleTimeHH;
}

void ISynchron::setScheduleTimeHH(int16_t hour)
{
    m_nScheduleTimeHH = hour;
    noteChanged();
}

int16_t ISynchron::getScheduleTimeMM() const
{
    return m_nScheduleTimeMM;
}

void ISynchron::setScheduleTimeMM(int16_t minute)
{
    m_nScheduleTimeMM = minute;
    noteChanged();
}

int16_t ISynchron::getScheduleWeekDay() const
{
    return m_nScheduleWeekDay;
}

void ISynchron::setScheduleWeekDay(int16_t weekDay)
{
    m_nScheduleWeekDay = weekDay;
    noteChanged();
}

int16_t ISynchron::getScheduleMonthDay() const
{
    return m_nScheduleMonthDay;
}

void ISynchron::setScheduleMonthDay(int16_t monthDay)
{
    m_nScheduleMonthDay = monthDay;
    noteChanged();
}

std::optional<CBColor> ISynchron::getColor() const
{
    return m_color;
}

void ISynchron::setColor(const std::optional<CBColor>& color)
{
    if (color != m_color) {
        m_color = color;
        noteChanged();
    }
}

QDateTime ISynchron::getNextProcessDate() const
{
    return m_nextProcessDate;
}

void ISynchron::setNextProcessDate(const QDateTime& date)
{
    if (date != m_nextProcessDate || date.isNull() != m_nextProcessDate.isNull()) {
        m_nextProcessDate = date;
        noteChanged();
    }
}

QString ISynchron::lastStatusString() const
{
    // Callers get an empty string and not a null one before the first message.
    return m_lastStatus.isNull() ? QStringLiteral("") : m_lastStatus;
}

void ISynchron::setLastStatusString(const QString& text)
{
    m_lastStatus = text;
}

int ISynchron::currentOperation() const
{
    return m_currentOperation;
}

bool ISynchron::isInProcess() const
{
    return m_inProcess;
}

double ISynchron::indicatorPosition() const
{
    return m_indicatorPosition;
}

int ISynchron::lastStateChange() const
{
    return m_lastStateChange;
}

QStringList ISynchron::excludePathListArray() const
{
    return m_excludePathList;
}

QString ISynchron::excludesTmpFileName() const
{
    return m_excludesTmpFileName;
}

ISynchronVolumeIdentity ISynchron::firstVolumeIdentity() const
{
    return m_firstVolumeIdentity;
}

ISynchronVolumeIdentity ISynchron::secondVolumeIdentity() const
{
    return m_secondVolumeIdentity;
}

// The comparison keeps an unchanged identity from marking the project as edited.
void ISynchron::setFirstVolumeIdentity(const ISynchronVolumeIdentity& identity)
{
    if (!(identity == m_firstVolumeIdentity)) {
        m_firstVolumeIdentity = identity;
        noteChanged();
    }
}

void ISynchron::setSecondVolumeIdentity(const ISynchronVolumeIdentity& identity)
{
    if (!(identity == m_secondVolumeIdentity)) {
        m_secondVolumeIdentity = identity;
        noteChanged();
    }
}

// Reads the identities of both ends afresh from the volumes mounted there now. A missing end gets
// an empty identity. Through the setters, the container hears of it only when something differs.
void ISynchron::recordVolumeIdentities()
{
    setFirstVolumeIdentity(m_firstLocation ? volumeIdentityAt(m_firstLocation->getMountPoint())
                                           : ISynchronVolumeIdentity());
    setSecondVolumeIdentity(m_secondLocation ? volumeIdentityAt(m_secondLocation->getMountPoint())
                                             : ISynchronVolumeIdentity());
}

// The names are raw file name bytes, relative to the end's folder, so that names which are not
// UTF-8 keep their exact spelling.
QList<QByteArray> ISynchron::disksBelowEnd(bool firstEnd) const
{
    return firstEnd ? m_firstDisks : m_secondDisks;
}

void ISynchron::setDisksBelowEnd(bool firstEnd, const QList<QByteArray>& names)
{
    QList<QByteArray>& disks = firstEnd ? m_firstDisks : m_secondDisks;
    if (disks != names) {
        disks = names;
        noteChanged();
    }
}

ISynchronVolumeIdentity ISynchron::volumeIdentityAt(const QString& mountPoint)
{
    // Stays empty when there is no mount point or when no facts can be had about the volume.
    ISynchronVolumeIdentity identity;
    if (mountPoint.isEmpty()) {
        return identity;
    }
    if (const std::optional<VolumeFacts> facts = CVolumeMounter::sharedVolumeMounter()->volumeFacts(mountPoint)) {
        identity.uuid = facts->uuid;
        identity.label = facts->label;
        identity.sizeBytes = facts->totalBytes;
    }
    return identity;
}

// Gives a synchronisation's end the UUID of its volume only when it lies on a disk of its own. An
// end on the root file system or on a network volume has its UUID cleared, and is then saved with
// "-" in that place.
void ISynchron::recordEndVolume(IBLocation* end)
{
    const QString mountPoint = end->getMountPoint();
    const bool ownDisk =
        !mountPoint.isEmpty() && mountPoint != QLatin1String("/") && end->getDeviceType() != CBDeviceTypeNetworkVolume;
    end->setVolumeUUID(ownDisk ? volumeIdentityAt(mountPoint).uuid : QString());
}

// ---- Folders and readiness

QString ISynchron::firstFolder() const
{
    return m_firstLocation ? m_firstLocation->getUnverifiedFullPath() : QString();
}

QString ISynchron::secondFolder() const
{
    return m_secondLocation ? m_secondLocation->getUnverifiedFullPath() : QString();
}

// Checks the path first, then fills the end from it. A refused path leaves the end, its identity
// and its disks as they were and returns false with the reason; an accepted one is followed by the
// same binding to a volume as in setEndLocation.
bool ISynchron::setEndFolder(CObjPointer<IBLocation>& end,
                             ISynchronVolumeIdentity& identity,
                             QList<QByteArray>& disks,
                             const QString& path,
                             QString* reason)
{
    // Has to be read before the fill: an existing end is filled in place, so afterwards the object
    // already answers with the new path.
    const QString before = end ? end->getUnverifiedFullPath() : QString();
    const bool isDir = !path.isEmpty() && QFileInfo(path).isDir();
    QString refusal;
    CObjPointer<IBLocation> filled;
    if (path.contains(QChar::ReplacementCharacter) && !isDir) {
        // The name came from bytes that are not UTF-8: what would be stored is another name.
        refusal = tr("The name of the folder \"%1\" is not valid UTF-8; it cannot be stored.").arg(path);
    } else if (!isDir) {
        refusal = tr("The folder \"%1\" does not exist.").arg(path);
    } else {
        // The end is filled in place; a failed fill marks it empty and nothing else, which is undone.
        filled = end ? end : IBLocation::create();
        const bool wasEmpty = filled->isEmpty();
        if (!filled->fillFromFullPath(path)) {
            filled->setEmpty(wasEmpty);
            refusal = tr("The folder \"%1\" is on no volume that can be used.").arg(path);
        }
    }
    // The three refusals leave by this one way: the text goes to the caller, if it asked for it,
    // and also to the status line and the log.
    if (!refusal.isEmpty()) {
        setReason(reason, refusal);
        sendTextInfo(refusal, TextInfoError, TextTargetStatusLine | TextTargetLogWindow, this);
        return false;
    }
    end = filled;
    // Choosing the same folder again keeps the disks found below it.
    if (end->getUnverifiedFullPath() != before) {
        disks.clear();
    }
    if (m_syncType == ISynchronTypeClone) {
        identity = volumeIdentityAt(end->getMountPoint());
        end->setVolumeUUID(identity.uuid);
    } else {
        recordEndVolume(end.get());
    }
    noteChanged();
    m_lastStateChange = ISynchronChangeEnd;
    reportStatus(ISynchronChangeEnd);
    return true;
}

bool ISynchron::setFirstFolder(const QString& path, QString* reason)
{
    return setEndFolder(m_firstLocation, m_firstVolumeIdentity, m_firstDisks, path, reason);
}

bool ISynchron::setSecondFolder(const QString& path, QString* reason)
{
    return setEndFolder(m_secondLocation, m_secondVolumeIdentity, m_secondDisks, path, reason);
}

bool ISynchron::isFirstFolderEnabled() const
{
    // A missing end gives an empty path, so the first test also guards the use of the end's
    // pointer in the last one.
    const QString folder = firstFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() && !m_firstLocation->isVolumeMissing();
}

bool ISynchron::isSecondFolderEnabled() const
{
    const QString folder = secondFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() && !m_secondLocation->isVolumeMissing();
}

bool ISynchron::followMovedVolumes()
{
    bool moved = false;
    // Both ends are asked, even after the first has moved, and the container is told once for the
    // two.
    for (IBLocation* end : {m_firstLocation.get(), m_secondLocation.get()}) {
        if (end && end->followVolume()) {
            moved = true;
        }
    }
    if (moved) {
        noteChanged();
        m_lastStateChange = ISynchronChangeEnd;
        reportStatus(ISynchronChangeEnd);
    }
    return moved;
}

// An empty answer means there is nothing to complain of: either there is no end or its volume is
// not missing. checkEnds relies on this.
QString ISynchron::missingVolumeText(IBLocation* end)
{
    if (!end || !end->isVolumeMissing()) {
        return {};
    }
    return tr("The volume \"%1\" of the folder \"%2\" is not mounted at \"%3\".")
        .arg(end->getDisplayName(), end->getUnverifiedFullPath(), end->getMountPoint());
}

QString ISynchron::resolvedPath(const QString& path)
{
    return FileNames::resolvedPath(path);
}

// Tells whether two folders share a tree, with the cheapest test first: by path, then by device
// and inode along the parents, then by mount table. When in doubt about the paths themselves the
// answer is true, which makes checkEnds refuse the pair.
bool ISynchron::arePathsEqualOrNested(const QString& a, const QString& b)
{
    const QString ra = resolvedPath(a);
    const QString rb = resolvedPath(b);
    if (ra.isEmpty() || rb.isEmpty()) {
        return true; // nothing to tell them apart by: never treat them as separate
    }
    if (PathNames::isWithin(ra, rb) || PathNames::isWithin(rb, ra)) {
        return true;
    }
    // Paths are not enough: a folder may be mounted a second time elsewhere (a bind mount), so that
    // the same folder, or one inside the other, has paths that share nothing. Compare by identity:
    // each end against the other end and its parent folders, and both ends by their place in their
    // file system as the mount table gives it.
    if (hasAncestorIdenticalTo(rb, ra) || hasAncestorIdenticalTo(ra, rb)) {
        return true;
    }
    // The mount table catches what the walk up the parents cannot. Suppose "/data" is a whole file
    // system and its folder "docs/sub" is also mounted at "/mnt/x". No parent of "/mnt/x" is
    // "/data/docs", yet their places are "/docs/sub" and "/docs" on the same device, so one lies
    // in the other.
    const MountTable table = MountTable::read();
    const std::optional<FileSystemPlace> pa = fileSystemPlace(table, ra);
    const std::optional<FileSystemPlace> pb = fileSystemPlace(table, rb);
    return pa && pb && pa->major == pb->major && pa->minor == pb->minor
        && (PathNames::isWithin(pa->path, pb->path) || PathNames::isWithin(pb->path, pa->path));
}

// Three questions in order: is a volume chosen, is it mounted, and is it still the one that was
// chosen. The last matters because another disk may turn up at the same mount point, and a clone
// would then write to or read from the wrong one.
bool ISynchron::checkCloneEnd(IBLocation* end,
                              const ISynchronVolumeIdentity& identity,
                              const QString& which,
                              QString* reason) const
{
    if (!end || end->isEmpty()) {
        setReason(reason, tr("The %1 volume is not chosen.").arg(which));
        return false;
    }
    if (!end->isActive() || end->getMountPoint().isEmpty()) {
        setReason(reason, tr("The %1 volume \"%2\" is not mounted.").arg(which, end->getDisplayName()));
        return false;
    }
    if (identity.isEmpty()) {
        return true; // chosen before identities were recorded
    }
    const ISynchronVolumeIdentity now = volumeIdentityAt(end->getMountPoint());
    // Compare what can be read now: the UUID when both are known, else the label; the size always.
    bool differs = false;
    // The label is consulted only when a UUID is lacking on either side, so renaming a volume with
    // a known UUID does no harm. Without a UUID, a label present on one side only counts as a
    // difference.
    if (!identity.uuid.isEmpty() && !now.uuid.isEmpty()) {
        differs = identity.uuid.compare(now.uuid, Qt::CaseInsensitive) != 0;
    } else if (!identity.label.isEmpty() || !now.label.isEmpty()) {
        differs = identity.label != now.label;
    }
    // A size of 0 means unknown and is not compared. Otherwise it can refuse a volume even when
    // the UUID matches: 500 GB recorded and 1 TB found now is a difference.
    if (identity.sizeBytes != 0 && now.sizeBytes != 0 && identity.sizeBytes != now.sizeBytes) {
        differs = true;
    }
    if (differs) {
        setReason(reason,
                  tr("The volume mounted at \"%1\" is not the %2 volume that was chosen for this project.")
                      .arg(end->getMountPoint(), which));
        return false;
    }
    return true;
}

// The common check behind isReady and isReadyForInterface. A clone is judged by its volumes and
// ignores forInterface; a synchronisation skips the tests for existing folders when asked for the
// interface, but the test for nested folders is made in both cases.
bool ISynchron::checkEnds(bool forInterface, QString* reason) const
{
    if (m_syncType == ISynchronTypeClone) {
        if (!checkCloneEnd(m_firstLocation.get(), m_firstVolumeIdentity, tr("source"), reason)
            || !checkCloneEnd(m_secondLocation.get(), m_secondVolumeIdentity, tr("destination"), reason)) {
            return false;
        }
        // Clones compare mount points and not the ends' folders, since the volume is the unit that
        // is copied. checkCloneEnd has already made sure that both ends exist and have one.
        const QString source = resolvedPath(m_firstLocation->getMountPoint());
        const QString destination = resolvedPath(m_secondLocation->getMountPoint());
        // A clone stays on its source's file system, so a destination mounted below the source is
        // fine; the same volume (also through a link, a second mount or another of its subvolumes)
        // never is.
        if (source.isEmpty() || source == destination
            || CVolumeMounter::sharedVolumeMounter()->isSameFileSystem(source, destination)) {
            setReason(reason, tr("The source and the destination are the same volume."));
            return false;
        }
        return true;
    }
    const QString first = firstFolder();
    const QString second = secondFolder();
    // Past this test both end pointers are set, because firstFolder and secondFolder give an empty
    // path for a missing end. The lambda below uses them without a test of its own.
    if (first.isEmpty() || second.isEmpty()) {
        setReason(reason, tr("Both folders must be chosen."));
        return false;
    }
    if (!forInterface) {
        const auto available = [reason](IBLocation* end, const QString& folder) {
            // A network end with automount may be absent at this point: doAutomount can still
            // mount it, so neither its volume nor its folder is looked for.
            if (end->getDeviceType() == CBDeviceTypeNetworkVolume && end->isAutomount()) {
                return true;
            }
            // The empty place of a volume that is not mounted is not the end's folder.
            if (const QString missing = missingVolumeText(end); !missing.isEmpty()) {
                setReason(reason, missing);
                return false;
            }
            if (!QFileInfo(folder).isDir()) {
                setReason(reason, tr("The folder \"%1\" does not exist.").arg(folder));
                return false;
            }
            return true;
        };
        if (!available(m_firstLocation.get(), first) || !available(m_secondLocation.get(), second)) {
            return false;
        }
    }
    // Synchronising a folder with itself or with a folder inside it would copy or delete into the
    // very tree being read.
    if (arePathsEqualOrNested(first, second)) {
        setReason(reason,
                  tr("The folders \"%1\" and \"%2\" are the same or one lies inside the other.").arg(first, second));
        return false;
    }
    return true;
}

bool ISynchron::isReadyForInterface(QString* reason) const
{
    return checkEnds(true, reason);
}

bool ISynchron::isReady(QString* reason) const
{
    return checkEnds(false, reason);
}

// ---- Status

int ISynchron::mainButtonState()
{
    // The states are 0 not ready, 1 ready and 2 running. State 2 is set and left only by
    // setInProcess, so asking during a run does not repeat the checks on the ends.
    if (m_buttonState != 2) {
        m_buttonState = isReadyForInterface() ? 1 : 0;
    }
    return m_buttonState;
}

// The operation is stored on each call, so a running project can move to another operation without
// a report. The rest happens only when the busy state flips.
void ISynchron::setInProcess(bool inProcess, int operation)
{
    const bool changed = inProcess != m_inProcess;
    m_inProcess = inProcess;
    m_currentOperation = operation;
    if (!changed) {
        return;
    }
    // The position is reset directly and not through setIndicatorPosition, so the end of a run is
    // told as one busy change with no progress report before it. The button state must be settled
    // before reportStatus, since the container may read it from there.
    if (!inProcess) {
        m_indicatorPosition = 0;
        m_buttonState = isReady() ? 1 : 0;
    } else {
        m_buttonState = 2;
    }
    m_lastStateChange = ISynchronChangeBusy;
    reportStatus(ISynchronChangeBusy);
    // The current project reports twice: once as any project does and once more with the kind
    // meant for the one on screen.
    if (isCurrent()) {
        m_lastStateChange = ISynchronChangeBusyCurrent;
        reportStatus(ISynchronChangeBusyCurrent);
    }
}

void ISynchron::setSelected(bool selected)
{
    const bool changed = selected != m_selected;
    m_selected = selected;
    // isCurrent looks at the flag just stored, so only becoming selected is reported; losing the
    // selection passes in silence.
    if (changed && isCurrent()) {
        m_lastStateChange = ISynchronChangeSelected;
        reportStatus(ISynchronChangeSelected);
    }
}

bool ISynchron::isSelected() const
{
    // Asks the container which project is chosen for the function on screen, whereas isCurrent
    // goes by the flag that setSelected stored. Without a container the answer is false.
    ISynchronContainer* list = synchronContainer();
    return list && list->currentSynchronByType(ISynchronContainer::currentSyncType()).get() == this;
}

bool ISynchron::isCurrent() const
{
    return m_selected && ISynchronContainer::currentSyncType() == m_syncType;
}

void ISynchron::setIndicatorPosition(double percent)
{
    const bool changed = percent != m_indicatorPosition;
    m_indicatorPosition = percent;
    // The position is kept for every project but reported only for the selected one, and only when
    // the value differs.
    if (changed && isSelected()) {
        m_lastStateChange = ISynchronChangeProgress;
        reportStatus(ISynchronChangeProgress);
    }
}

void ISynchron::sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender)
{
    // The targets are bits of one byte. A message for the status line is also remembered here, so
    // that lastStatusString can give it back later; one meant for the log alone leaves the
    // remembered text as it is.
    if (target & TextTargetStatusLine) {
        m_lastStatus = text;
    }
    if (ISynchronContainer* list = synchronContainer()) {
        list->sendTextInfo(text, type, target, sender);
    }
}

ISynchronContainer* ISynchron::synchronContainer() const
{
    return ISynchronContainer::sharedSynchronContainer();
}

QString ISynchron::logSenderName() const
{
    return m_name;
}

bool ISynchron::isLogSenderSelected() const
{
    return isSelected();
}

void ISynchron::reportStatus(int change)
{
    // The container gets only the project, not the kind of change. The kind travels in
    // m_lastStateChange, which callers must set before they call this.
    Q_UNUSED(change);
    if (m_loading) {
        return;
    }
    if (ISynchronContainer* list = synchronContainer()) {
        list->eventChangedProjectStatus(this);
    }
}

// Tells the container that stored content was edited. It does nothing while loading, where the
// values come from the stored list itself.
void ISynchron::noteChanged()
{
    if (m_loading) {
        return;
    }
    if (ISynchronContainer* list = synchronContainer()) {
        list->synchronChanged(this);
    }
}

void ISynchron::setBit(uint32_t& bits, uint32_t bit, bool on)
{
    // The container is told only when a bit really flips, so setting a switch to the value it has
    // does not count as an edit.
    const uint32_t old = bits;
    bits = on ? (bits | bit) : (bits & ~bit);
    if (bits != old) {
        noteChanged();
    }
}

// ---- Schedule

bool ISynchron::isTimeToSynchronize(const QDateTime& date, int monthDay, int weekDay, int hh, int mm)
{
    // The calendar parts are not needed: the comparison rests on date and on the stored next date.
    Q_UNUSED(monthDay);
    Q_UNUSED(weekDay);
    Q_UNUSED(hh);
    Q_UNUSED(mm);
    if (!m_bScheduled || !date.isValid()) {
        return false;
    }
    // Worked out once and stored, after which later calls compare with the same moment. Nothing
    // here moves it forward, so the answer stays true after that moment until a new next date is
    // set.
    if (!m_nextProcessDate.isValid()) {
        setNextProcessDate(nextProcessDate(m_ScheduleIntervalType,
                                           unsigned(m_nScheduleMonthDay),
                                           unsigned(m_nScheduleWeekDay),
                                           unsigned(m_nScheduleTimeHH),
                                           unsigned(m_nScheduleTimeMM),
                                           date));
    }
    return m_nextProcessDate.isValid() && date > m_nextProcessDate;
}

// ---- Clone exclusions

void ISynchron::addPathToExcludePathList(const QString& path)
{
    // Keeping duplicates out means that removeOne in removePathFromExcludePathList takes a path
    // away completely.
    if (path.isNull() || m_excludePathList.contains(path)) {
        return;
    }
    m_excludePathList.append(path);
    noteChanged();
}

void ISynchron::removePathFromExcludePathList(const QString& path)
{
    if (m_excludePathList.removeOne(path)) {
        noteChanged();
    }
}

bool ISynchron::isPathInExcludePathList(const QString& path) const
{
    return !path.isNull() && m_excludePathList.contains(path);
}

bool ISynchron::isPathChildInExcludePathList(const QString& path) const
{
    if (path.isNull()) {
        return false;
    }
    // The slash limits the match to whole names: for "/a", the entry "/a/b" counts and "/ab/c"
    // does not. The path itself is no child of its own.
    const QString prefix = path + QLatin1Char('/');
    for (const QString& entry : m_excludePathList) {
        if (entry.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

namespace {

// Every entry the tree makes is an absolute path, so no entry of the old form begins with this.
const QLatin1String kFileUrlScheme("file://");

// A path stored by its bytes, whatever they are.
QString storedAsBytes(const QByteArray& bytes)
{
    return kFileUrlScheme + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

} // namespace

QString ISynchron::storedExcludePath(const QString& path)
{
    // The test is a round trip: when the name's bytes, read as UTF-8, give the same text, the text
    // can be stored as it is. Otherwise it would come back as another name, so the bytes are
    // stored.
    const QByteArray bytes = PathNames::encodeFileName(path);
    if (QString::fromUtf8(bytes) == path) {
        return path;
    }
    return storedAsBytes(bytes);
}

QString ISynchron::excludePathFromStored(const QString& stored)
{
    // Undoes storedExcludePath. Only text with the scheme in front is decoded, so a plain path
    // that contains a "%" is left alone.
    if (!stored.startsWith(kFileUrlScheme)) {
        return stored;
    }
    return PathNames::decodeFileName(QByteArray::fromPercentEncoding(stored.mid(kFileUrlScheme.size()).toLatin1()));
}

QStringList
ISynchron::excludePatterns(const QString& source, const QStringList& excludePaths, const QStringList& defaultExcludes)
{
    // Turns absolute paths into patterns relative to the source. With the source "/home/u/", the
    // entry "/home/u/docs" becomes "/docs"; rsync ties a pattern with a leading slash to the top
    // of the transfer, so a "docs" deeper down is still copied. The default patterns are passed on
    // as they are, only empty ones being dropped.
    const QString root = withoutTrailingSlashes(source);
    QStringList patterns;
    for (const QString& entry : excludePaths) {
        const QString path = withoutTrailingSlashes(QDir::cleanPath(entry));
        if (root.isEmpty() || !path.startsWith(QLatin1Char('/')) || !PathNames::isWithin(root, path) || path == root) {
            continue; // outside the source (a sibling with a longer name is outside too)
        }
        // A path without wildcard characters is matched literally by rsync (a backslash in it is an
        // ordinary character); one with them is matched as a pattern, so they are escaped.
        patterns << RsyncCommandLine::escapedPattern(root == QLatin1String("/") ? path : path.mid(root.size()));
    }
    for (const QString& pattern : defaultExcludes) {
        if (!pattern.isEmpty()) {
            patterns << pattern;
        }
    }
    return patterns;
}

QByteArray ISynchron::excludeFileContents(const QString& source,
                                          const QStringList& excludePaths,
                                          const QStringList& defaultExcludes,
                                          const QList<QByteArray>& morePatterns)
{
    QList<QByteArray> patterns;
    // Patterns become bytes only here, after the text work. The ones in morePatterns are bytes
    // already and are added unchanged, so names that are not UTF-8 reach rsync exactly.
    for (const QString& pattern : excludePatterns(source, excludePaths, defaultExcludes)) {
        patterns << PathNames::encodeFileName(pattern);
    }
    return RsyncCommandLine::exclusionFileContents(patterns + morePatterns);
}

QStringList ISynchron::cloneDefaultExcludes() const
{
    ISynchronContainer* list = synchronContainer();
    // The default exclusions apply only when the source is the volume the system runs from; a
    // clone of another volume gets none.
    return list && ISynchronContainer::isStartupVolume(firstFolder()) ? list->defaultExcludesList() : QStringList();
}

QStringList ISynchron::cloneExcludePatterns() const
{
    return excludePatterns(firstFolder(), m_excludePathList, cloneDefaultExcludes());
}

// Writes the exclusions for a clone run and remembers the file's name. With nothing to exclude it
// returns true, writes no file and sets nothingToExclude, so the caller has to look at that flag
// before it uses the name. A false return means that no new file was recorded; a name from an
// earlier call then still stands.
bool ISynchron::saveExcludesIntoTmpFile(bool* nothingToExclude,
                                        QString* problem,
                                        QString* note,
                                        const QList<QByteArray>& morePatterns)
{
    ISynchronContainer* list = synchronContainer();
    // Fetched once, so that the test for nothing to exclude and the file's contents go by the same
    // list.
    const QStringList defaults = cloneDefaultExcludes();
    if (nothingToExclude) {
        *nothingToExclude = false;
    }
    if (m_excludePathList.isEmpty() && defaults.isEmpty() && morePatterns.isEmpty()) {
        if (nothingToExclude) {
            *nothingToExclude = true;
        }
        setExcludesTmpFileName(QString());
        return true;
    }
    if (!list) {
        return false;
    }
    const QString path =
        list->writeTempFile(excludeFileContents(firstFolder(), m_excludePathList, defaults, morePatterns), problem, note);
    // A null path is how writeTempFile's failure is seen here; the texts for the caller have been
    // passed straight to it.
    if (path.isNull()) {
        return false;
    }
    setExcludesTmpFileName(path);
    return true;
}

void ISynchron::setExcludesTmpFileName(const QString& path)
{
    // Replacing the name deletes the file it stood for, so at most one such file belongs to a
    // project. Setting the same name again must not delete the file in use, hence the comparison.
    if (!m_excludesTmpFileName.isEmpty() && m_excludesTmpFileName != path) {
        removeFile(m_excludesTmpFileName);
    }
    m_excludesTmpFileName = path;
}

void ISynchron::removeExcludesTmpFile()
{
    // The name is forgotten only after the file is gone; if the deletion fails, the destructor can
    // try again.
    if (!m_excludesTmpFileName.isEmpty() && removeFile(m_excludesTmpFileName)) {
        m_excludesTmpFileName = QString();
    }
}

bool ISynchron::removeFile(const QString& path)
{
    if (path.isEmpty()) {
        return true;
    }
    const QByteArray name = QFile::encodeName(path);
    // A file that does not exist counts as removed: the wanted state is reached. errno is read
    // only when unlink has failed.
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

// ---- Network ends

void ISynchron::doAutomount()
{
    // Acts only on a network end that is marked for automount and not active yet. A failure is
    // written to the log and does not stop the other end from being tried; whether the project can
    // run is left to the later checks.
    const auto mountEnd = [this](IBLocation* end, const char* error) {
        if (!end || end->getDeviceType() != CBDeviceTypeNetworkVolume || !end->isAutomount() || end->isActive()) {
            return;
        }
        VMVolumeInfoRec rec;
        rec.url = end->getURLStr();
        if (CVolumeMounter::sharedVolumeMounter()->mountVolume(rec)) {
            end->setVolumeInfo(rec);
            end->setActive(true);
        } else {
            sendTextInfo(tr(error), TextInfoError, TextTargetLogWindow, this);
        }
    };
    mountEnd(m_firstLocation.get(), "Left Target automount error");
    mountEnd(m_secondLocation.get(), "Right Target automount error");
}

// ---- Dictionary form

QByteArray ISynchron::colorToData(const CBColor& color)
{
    // Sixteen bytes: red, green, blue and alpha as 32-bit floats with the high byte first, the
    // same on every machine. A red of 1.0 is written as 3F 80 00 00.
    QByteArray out;
    appendBigEndian32(out, std::bit_cast<uint32_t>(color.red));
    appendBigEndian32(out, std::bit_cast<uint32_t>(color.green));
    appendBigEndian32(out, std::bit_cast<uint32_t>(color.blue));
    appendBigEndian32(out, std::bit_cast<uint32_t>(color.alpha));
    return out;
}

std::optional<CBColor> ISynchron::colorFromData(const QByteArray& data)
{
    if (data.size() != 16) {
        return std::nullopt; // another platform's archived colour: treated as missing
    }
    CBColor color;
    float* parts[4] = {&color.red, &color.green, &color.blue, &color.alpha};
    for (int i = 0; i < 4; ++i) {
        // Checked part by part, so that a damaged value such as a NaN or 2.0 rejects the whole
        // colour and loadFromDict keeps the one it had.
        const float v = std::bit_cast<float>(bigEndian32(data.constData() + 4 * i));
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) {
            return std::nullopt;
        }
        *parts[i] = v;
    }
    return color;
}

// A missing end still gives a full dictionary, with "-" for its texts, so both location keys are
// present in the list. The label and the size are added only when known; the UUID comes from the
// location and not from the identity.
PListDict ISynchron::dictFromLocation(IBLocation* location, const ISynchronVolumeIdentity& identity)
{
    const auto text = [](const QString& value) {
        return value.isEmpty() ? kNone : value;
    };
    PListDict dict;
    dict.insert(QStringLiteral("URL"), location ? text(location->getURLStr()) : kNone);
    dict.insert(QStringLiteral("PathFromMountPoint"), location ? text(location->getPathFromMountPoint()) : kNone);
    dict.insert(QStringLiteral("DisplayName"), location ? text(location->getDisplayName()) : kNone);
    dict.insert(QStringLiteral("VolumeUUID"), location ? text(location->getVolumeUUID()) : kNone);
    dict.insert(QStringLiteral("MountPoint"), location ? text(location->getMountPoint()) : kNone);
    dict.insert(QStringLiteral("Automount"), location ? location->isAutomount() : false);
    dict.insert(QStringLiteral("DeviceType"), location ? location->getDeviceType() : 0);
    if (!identity.label.isEmpty()) {
        dict.insert(QStringLiteral("VolumeLabel"), identity.label);
    }
    if (identity.sizeBytes != 0) {
        dict.insert(QStringLiteral("VolumeSize"), qint64(identity.sizeBytes));
    }
    return dict;
}

CObjPointer<IBLocation> ISynchron::locationFromDict(const PListDict& dict, ISynchronVolumeIdentity* identity) const
{
    CObjPointer<IBLocation> location = IBLocation::create();
    // Cleared first, so that a dictionary without a mount point leaves the end with none.
    location->setMountPoint(QString());
    const auto text = [&dict](const char* key) -> QString {
        const QVariant value = dict.value(QLatin1String(key));
        // A null string stands for missing, not text, or "-"; in those cases the setters below are
        // not called and the location keeps what it started with.
        return isString(value) && value.toString() != kNone ? value.toString() : QString();
    };
    const QVariant url = dict.value(QStringLiteral("URL"));
    if (isString(url) && url.toString() != kNone) {
        location->setURLStr(url.toString());
    }
    if (const QString v = text("PathFromMountPoint"); !v.isNull()) {
        location->setPathFromMountPoint(v);
    }
    if (const QString v = text("DisplayName"); !v.isNull()) {
        location->setDisplayName(v);
    }
    if (const QString v = text("VolumeUUID"); !v.isNull()) {
        location->setVolumeUUID(v);
    }
    if (const QString v = text("MountPoint"); !v.isNull()) {
        location->setMountPoint(v);
    }
    const QVariant device = dict.value(QStringLiteral("DeviceType"));
    // A number outside -1 to 6 is ignored and the device type of a new location stays.
    if (isNumber(device) && device.toLongLong() >= -1 && device.toLongLong() <= 6) {
        location->setDeviceType(int(device.toLongLong()));
    }
    const QVariant automount = dict.value(QStringLiteral("Automount"));
    location->setAutomount(isNumber(automount) && automount.toLongLong() != 0);
    // The UUID is stored once, with the location, and copied from there; only the label and the
    // size have keys of their own.
    if (identity) {
        *identity = ISynchronVolumeIdentity();
        identity->uuid = location->getVolumeUUID();
        identity->label = text("VolumeLabel");
        const QVariant size = dict.value(QStringLiteral("VolumeSize"));
        if (isNumber(size) && size.toLongLong() > 0) {
            identity->sizeBytes = uint64_t(size.toLongLong());
        }
    }
    // Depends on m_syncType, so loadFromDict must have read the type before it calls this.
    if (m_syncType == ISynchronTypeClone) {
        // The volume may be mounted elsewhere than when the list was saved.
        location->correctMountPoint();
    } else if (const QString root = text("MountRoot"); !root.isEmpty()) {
        location->setMountRoot(root);
    } else {
        // A list without it holds an end on a whole volume, or comes from a version that kept no part:
        // the part its mount point shows now, while its volume is mounted there, tells.
        location->readMountRoot();
    }
    return location;
}

// Writes the project in the form that loadFromDict reads when the scheme is above 0. Values that
// are unset, such as the dates, the colour and the pattern, are left out and not written as a
// placeholder, because loading leaves a field alone when its key is missing.
void ISynchron::saveToDict(PListDict& dict) const
{
    dict.insert(QStringLiteral("Name"), m_name);
    if (m_lastSyncDate.isValid()) {
        dict.insert(QStringLiteral("LastDate"), m_lastSyncDate);
    }
    if (m_nextProcessDate.isValid()) {
        dict.insert(QStringLiteral("NextDate"), m_nextProcessDate);
    }
    const bool clone = m_syncType == ISynchronTypeClone;
    // A synchronisation end on a part of its volume (a btrfs subvolume, a folder bound elsewhere) keeps
    // which part, so that it never follows the volume to another part of it; an end on a whole volume
    // keeps the form it always had.
    const auto endDict = [clone](IBLocation* end, const ISynchronVolumeIdentity& identity) {
        // A synchronisation's end passes an empty identity, so no label or size is written for it.
        PListDict location = dictFromLocation(end, clone ? identity : ISynchronVolumeIdentity());
        const QString root = end ? end->getMountRoot() : QString();
        if (!clone && !root.isEmpty() && root != QLatin1String("/")) {
            location.insert(QStringLiteral("MountRoot"), root);
        }
        return location;
    };
    dict.insert(QStringLiteral("FirstLocation"),
                QVariant::fromValue(endDict(m_firstLocation.get(), m_firstVolumeIdentity)));
    dict.insert(QStringLiteral("SecondLocation"),
                QVariant::fromValue(endDict(m_secondLocation.get(), m_secondVolumeIdentity)));
    dict.insert(QStringLiteral("Direction"), m_direction);
    // Stored as 64 bits: an unsigned 32-bit value with its top bit set would turn negative in an
    // int.
    dict.insert(QStringLiteral("Options"), qint64(m_options));
    if (m_color) {
        dict.insert(QStringLiteral("Color"), colorToData(*m_color));
    }
    PListDict filters;
    filters.insert(QStringLiteral("ExcludeInvisible"), isExcludeInvisible());
    filters.insert(QStringLiteral("ExcludeFinderData"), isExcludeFinderData());
    filters.insert(QStringLiteral("ExcludeApplications"), isExcludeApplications());
    filters.insert(QStringLiteral("ExcludeAliases"), isExcludeAliases());
    filters.insert(QStringLiteral("ExcludeByPattern"), isExcludeByPattern());
    if (!m_nsExcludePattern.isNull()) {
        filters.insert(QStringLiteral("ExcludePattern"), m_nsExcludePattern);
    }
    dict.insert(QStringLiteral("Filters"), QVariant::fromValue(filters));
    PListDict schedule;
    schedule.insert(QStringLiteral("UseScheduled"), m_bScheduled);
    schedule.insert(QStringLiteral("ScheduleIntervalType"), m_ScheduleIntervalType);
    schedule.insert(QStringLiteral("TimeHH"), int(m_nScheduleTimeHH));
    schedule.insert(QStringLiteral("TimeMM"), int(m_nScheduleTimeMM));
    schedule.insert(QStringLiteral("WeekDay"), int(m_nScheduleWeekDay));
    schedule.insert(QStringLiteral("MonthDay"), int(m_nScheduleMonthDay));
    dict.insert(QStringLiteral("Schedule"), QVariant::fromValue(schedule));
    dict.insert(QStringLiteral("SynchronizeType"), m_syncType);
    if (!m_excludePathList.isEmpty()) {
        QVariantList paths;
        for (const QString& path : m_excludePathList) {
            paths.append(storedExcludePath(path));
        }
        dict.insert(QStringLiteral("ExcludePathList"), paths);
    }
    // Written only where a disk was found, so that a list without any keeps the form it always had. A name
    // whose bytes spell U+FFFD goes in the form that keeps bytes, as a name that is not UTF-8 does: a plain
    // U+FFFD is what earlier versions wrote in place of bytes they could not read.
    const auto saveDisks = [&dict](const char* key, const QList<QByteArray>& names) {
        if (names.isEmpty()) {
            return;
        }
        QVariantList stored;
        for (const QByteArray& name : names) {
            const QString text = PathNames::decodeFileName(name);
            stored.append(text.contains(QChar::ReplacementCharacter) ? storedAsBytes(name) : storedExcludePath(text));
        }
        dict.insert(QLatin1String(key), stored);
    };
    if (m_syncType == ISynchronTypeSynchronize) {
        saveDisks("FirstEndDisks", m_firstDisks);
        saveDisks("SecondEndDisks", m_secondDisks);
    }
}

// Reads whatever is present and well formed, and keeps the old value for the rest. The return
// value tells only whether the name was a string; the other fields are loaded either way.
bool ISynchron::loadFromDict(const PListDict& dict)
{
    // Set before the first setter runs, so that loading is not taken for an edit and the ends keep
    // the identities stored with them.
    m_loading = true;
    const QVariant name = dict.value(QStringLiteral("Name"));
    const bool named = isString(name);
    if (named) {
        setName(name.toString());
    }
    if (const QVariant v = dict.value(QStringLiteral("LastDate")); isDate(v)) {
        m_lastSyncDate = v.toDateTime();
    }
    if (const QVariant v = dict.value(QStringLiteral("NextDate")); isDate(v)) {
        m_nextProcessDate = v.toDateTime();
    }
    // The type is settled before the ends and the disk lists, because both are read differently
    // for a clone and for a synchronisation.
    const int scheme = curPropScheme();
    if (scheme > 0) {
        const QVariant type = dict.value(QStringLiteral("SynchronizeType"));
        if (isNumber(type) && (type.toLongLong() == 0 || type.toLongLong() == 1)) {
            m_syncType = int(type.toLongLong());
        }
    } else {
        m_syncType = ISynchronTypeSynchronize;
    }
    if (scheme > 0) {
        if (const QVariant v = dict.value(QStringLiteral("FirstLocation")); isDict(v)) {
            // The identity is filled while the argument is worked out. setFirstLocation then
            // leaves it alone because m_loading is set.
            setFirstLocation(locationFromDict(v.value<PListDict>(), &m_firstVolumeIdentity));
        }
        if (const QVariant v = dict.value(QStringLiteral("SecondLocation")); isDict(v)) {
            setSecondLocation(locationFromDict(v.value<PListDict>(), &m_secondVolumeIdentity));
        }
        // locationFromDict copies the end's UUID into the identity for either type. A
        // synchronisation does not use identities, so they are emptied again.
        if (m_syncType != ISynchronTypeClone) {
            m_firstVolumeIdentity = ISynchronVolumeIdentity();
            m_secondVolumeIdentity = ISynchronVolumeIdentity();
        }
    } else {
        const auto folderEnd = [&dict](const char* key) -> CObjPointer<IBLocation> {
            const QVariant v = dict.value(QLatin1String(key));
            if (!isString(v)) {
                return nullptr;
            }
            CObjPointer<IBLocation> location = IBLocation::create();
            // A folder that cannot be filled in leaves the end unset, but the rest of the project
            // is still loaded.
            return location->fillFromFullPath(v.toString()) ? location : nullptr;
        };
        if (CObjPointer<IBLocation> end = folderEnd("FirstFolder")) {
            setFirstLocation(end);
        }
        if (CObjPointer<IBLocation> end = folderEnd("SecondFolder")) {
            setSecondLocation(end);
        }
    }
    if (const QVariant v = dict.value(QStringLiteral("Direction")); isNumber(v)) {
        const qlonglong d = v.toLongLong();
        // Only the three known directions are taken; another number leaves the direction as it
        // was.
        if (d >= 0 && d <= 2) {
            m_direction = int(d);
        }
    }
    if (const QVariant v = dict.value(QStringLiteral("Options")); isNumber(v)) {
        m_options = uint32_t(v.toLongLong());
    }
    if (const QVariant v = dict.value(QStringLiteral("Color")); v.metaType().id() == QMetaType::QByteArray) {
        if (const std::optional<CBColor> color = colorFromData(v.toByteArray())) {
            m_color = color;
        }
    }
    if (const QVariant v = dict.value(QStringLiteral("Filters")); isDict(v)) {
        const PListDict filters = v.value<PListDict>();
        const auto bit = [&](const char* key, uint32_t flag) {
            const QVariant b = filters.value(QLatin1String(key));
            // A filter that is missing keeps its present value, so a list that lacks a key does
            // not switch that filter off.
            if (isNumber(b)) {
                setBit(m_exclude, flag, numberIsTrue(b));
            }
        };
        bit("ExcludeInvisible", ISynchronExcludeInvisible);
        bit("ExcludeFinderData", ISynchronExcludeFinderData);
        bit("ExcludeApplications", ISynchronExcludeApplications);
        bit("ExcludeAliases", ISynchronExcludeAliases);
        bit("ExcludeByPattern", ISynchronExcludeByPattern);
        if (const QVariant p = filters.value(QStringLiteral("ExcludePattern")); isString(p)) {
            m_nsExcludePattern = p.toString();
        }
    }
    if (const QVariant v = dict.value(QStringLiteral("Schedule")); isDict(v)) {
        const PListDict schedule = v.value<PListDict>();
        const auto number = [&schedule](const char* key) -> std::optional<qlonglong> {
            const QVariant n = schedule.value(QLatin1String(key));
            return isNumber(n) ? std::optional<qlonglong>(n.toLongLong()) : std::nullopt;
        };
        if (const QVariant n = schedule.value(QStringLiteral("UseScheduled")); isNumber(n)) {
            m_bScheduled = n.toLongLong() != 0;
        }
        if (const auto n = number("ScheduleIntervalType")) {
            m_ScheduleIntervalType = int(*n);
        }
        if (const auto n = number("TimeHH")) {
            m_nScheduleTimeHH = int16_t(*n);
        }
        if (const auto n = number("TimeMM")) {
            m_nScheduleTimeMM = int16_t(*n);
        }
        if (const auto n = number("WeekDay")) {
            m_nScheduleWeekDay = int16_t(*n);
        }
        if (const auto n = number("MonthDay")) {
            m_nScheduleMonthDay = int16_t(*n);
        }
    }
    if (const QVariant v = dict.value(QStringLiteral("ExcludePathList"));
        v.metaType().id() == QMetaType::QVariantList) {
        // The stored list replaces the present one. Entries that are not text are skipped one by
        // one, not the whole list.
        m_excludePathList.clear();
        for (const QVariant& entry : v.toList()) {
            if (isString(entry)) {
                m_excludePathList.append(excludePathFromStored(entry.toString()));
            }
        }
    }
    const auto loadDisks = [&dict](const char* key, QList<QByteArray>& names) {
        const QVariant v = dict.value(QLatin1String(key));
        // A missing list leaves the names as they are; a present one replaces them.
        if (v.metaType().id() != QMetaType::QVariantList) {
            return;
        }
        names.clear();
        for (const QVariant& entry : v.toList()) {
            if (isString(entry)) {
                // A name below the end's folder: a name that leads out of it, or to it, is no such place.
                // A plain U+FFFD stands for bytes that an earlier version could not read: the place it
                // named cannot be found again, and is forgotten.
                const QString stored = entry.toString();
                if (stored.contains(QChar::ReplacementCharacter)) {
                    continue;
                }
                const QString name = excludePathFromStored(stored);
                // The whole name is judged by its parts: "a/b" passes only if both "a" and "b" do.
                // An empty name splits into one empty part, so it is tested as well.
                const QStringList parts = name.split(QLatin1Char('/'));
                if (std::all_of(parts.begin(), parts.end(), PathNames::isSafeComponent)) {
                    names.append(PathNames::encodeFileName(name));
                }
            }
        }
    };
    if (m_syncType == ISynchronTypeSynchronize) {
        loadDisks("FirstEndDisks", m_firstDisks);
        loadDisks("SecondEndDisks", m_secondDisks);
    }
    // The only way out of the function runs through here. An early return added above would leave
    // the project silent, and later edits would never reach the container.
    m_loading = false;
    return named;
}
