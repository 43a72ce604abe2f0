#include "Stowen/Model/CBackupItem.h"

#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Files/CUDArch.h"
#include "Stowen/Model/IBackupItemPeer.h"
#include "Stowen/Registry/IBackupRegistry.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

int32_t CBackupItem::m_nSortOrder = 1;

namespace {

// Kept in UTC: a local date asks the time zone database on every conversion, which a refresh of a
// large tree would pay once per item. Dates compare by their moment, so nothing else changes.
QDateTime dateOf(const struct timespec& ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

void setFlag(uint32_t& flags, uint32_t flag, bool on)
{
    if (on) {
        flags |= flag;
    } else {
        flags &= ~flag;
    }
}

// A string of the project file's form (a count of UTF-16 units, then the units) that leaves at least
// `after` bytes of the block behind it; false, with the position somewhere inside the block, when what
// stands there cannot be one.
bool readStringLeaving(CUDArch& archive, int64_t after, QString& string)
{
    if (archive.bytesLeftInBlock() < 4 + after) {
        return false;
    }
    uint32_t count = 0;
    archive >> count;
    if (int64_t(count) * 2 + after > archive.bytesLeftInBlock()) {
        return false;
    }
    QString text(qsizetype(count), Qt::Uninitialized);
    archive.Read2ByteArray(reinterpret_cast<uint16_t*>(text.data()), count);
    string = count == 0 ? QString() : std::move(text);
    return true;
}

// What follows the removed mark of an item's block: this writer puts there the volume that a top-level
// item lay on, its mount point and its name, as two strings that end the block. A newer writer may put
// fields of its own there, before such a record or in its place: what is not one whole record with an
// absolute mount point, ending where the block ends, is no volume, and the block's end skips it.
std::optional<std::pair<QString, QString>> readVolumeRecord(CUDArch& archive)
{
    QString mountPoint;
    QString name;
    if (!readStringLeaving(archive, 4, mountPoint) || !readStringLeaving(archive, 0, name)
        || !archive.isAtEndOfBlock() || !PathNames::isSafeAbsolutePath(mountPoint)) {
        return std::nullopt;
    }
    return std::make_pair(mountPoint, name);
}

// The escapes the archiver's unquoting turns back into a line break, a carriage return and a tab.
bool appendControlEscape(QByteArray& out, char c)
{
    switch (c) {
    case '\n':
        out.append("\\n");
        return true;
    case '\r':
        out.append("\\r");
        return true;
    case '\t':
        out.append("\\t");
        return true;
    default:
        return false;
    }
}

} // namespace

CBackupItem::CBackupItem(const QString& path, CObjPointer<CBackupItem> parent)
    : m_pParent(parent)
{
    setPath(path);
    m_pItemPeer = IBackupItemPeer::make(this);
}

CBackupItem::~CBackupItem()
{
    removeAllItems();
    m_pParent = nullptr;
    m_pItemPeer.reset();
}

CBackupItem* CBackupItem::containerItem()
{
    return this;
}

void CBackupItem::setPath(const QString& path)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (!m_pParent.isNull()) {
        p = PathNames::lastComponent(p);
    }
    if (p != m_sPath || p.isNull() != m_sPath.isNull()) {
        m_sPath = p;
    }
}

QString CBackupItem::getName() const
{
    if (m_sPath.isNull()) {
        return QStringLiteral("");
    }
    return m_pParent.isNull() ? PathNames::lastComponent(m_sPath) : m_sPath;
}

QString CBackupItem::getTarComparablePath() const
{
    return getName();
}

QString CBackupItem::getPath() const
{
    if (m_pParent.isNull()) {
        return getName();
    }
    return PathNames::appendingComponent(m_pParent->getPath(), m_sPath);
}

QString CBackupItem::getAbsolutePath() const
{
    if (m_pParent.isNull()) {
        return m_sPath;
    }
    return PathNames::appendingComponent(m_pParent->getAbsolutePath(), m_sPath);
}

CObjPointer<CBackupItem> CBackupItem::getRootItem()
{
    CBackupItem* item = this;
    while (!item->m_pParent.isNull()) {
        item = item->m_pParent.get();
    }
    return CObjPointer<CBackupItem>(item);
}

CObjPointer<CBackupItem> CBackupItem::getParent() const
{
    return m_pParent;
}

void CBackupItem::setModificationDate(const QDateTime& date)
{
    if (date != m_dtModified || date.isValid() != m_dtModified.isValid()) {
        m_dtModified = date;
    }
}

bool CBackupItem::differsFromBackupRecord() const
{
    return m_backupRecord && (m_backupRecord->size != m_nSize || m_backupRecord->modified != m_dtModified);
}

void CBackupItem::setLastBackupDate(const QDateTime& date)
{
    if (date != m_dtLastBackup || date.isValid() != m_dtLastBackup.isValid()) {
        m_dtLastBackup = date;
    }
}

bool CBackupItem::operator==(const CBackupItem& other) const
{
    if (m_sPath.isNull() || other.m_sPath.isNull()) {
        return false;
    }
    return getName() == other.getName() && getAbsolutePath() == other.getAbsolutePath();
}

bool CBackupItem::operator<(const CBackupItem& other) const
{
    if (m_sPath.isNull() || other.m_sPath.isNull()) {
        return false;
    }
    return getName().compare(other.getName(), Qt::CaseInsensitive) < 0;
}

bool CBackupItem::operator>(const CBackupItem& other) const
{
    if (m_sPath.isNull() || other.m_sPath.isNull()) {
        return false;
    }
    return getName().compare(other.getName(), Qt::CaseInsensitive) > 0;
}

bool CBackupItem::isIncluded() const
{
    return !m_bNeverArchived && (m_nFlags & (FlagIncludedByDefault | FlagIncludedByUser))
        && !(m_nFlags & FlagExcludedByUser);
}

bool CBackupItem::isExcludedMountFolder() const
{
    // Other volumes are mounted below these folders of the root; archiving them would archive the
    // destination itself.
    if (m_pParent.isNull() || !m_pParent->isTopLevel() || m_pParent->m_sPath != QLatin1String("/")) {
        return false;
    }
    return m_sPath == QLatin1String("media") || m_sPath == QLatin1String("mnt");
}

void CBackupItem::setIncludeByUser(bool include)
{
    if (include && isExcludedMountFolder()) {
        include = false;
    }
    if (include) {
        m_nFlags &= ~FlagExcludedByUser;
        if (!(m_nFlags & FlagIncludedByDefault)) {
            m_nFlags |= FlagIncludedByUser;
        }
    } else {
        m_nFlags &= ~FlagIncludedByUser;
        if (m_nFlags & FlagIncludedByDefault) {
            m_nFlags |= FlagExcludedByUser;
        }
    }
}

bool CBackupItem::isParentIncluded() const
{
    if (m_pParent.isNull()) {
        return true;
    }
    const uint32_t flags = m_pParent->m_nFlags;
    if (!(flags & (FlagIncludedByDefault | FlagIncludedByUser)) || (flags & FlagExcludedByUser)) {
        return false;
    }
    return m_pParent->isParentIncluded();
}

uint16_t CBackupItem::historyStateAt(uint16_t index) const
{
    for (auto it = m_aHistory.rbegin(); it != m_aHistory.rend(); ++it) {
        if (it->archiveIndex <= index) {
            return it->state;
        }
    }
    return 0;
}

bool CBackupItem::isInsertedInArchive(uint16_t index) const
{
    return historyStateAt(index) & CBIHistoryState::InArchive;
}

bool CBackupItem::existedAtArchive(uint16_t index) const
{
    return historyStateAt(index) & CBIHistoryState::OnDisk;
}

uint16_t CBackupItem::formStartAt(uint16_t index) const
{
    uint16_t start = 0;
    for (const CBackupItem* item = this; item; item = item->m_pParent.get()) {
        for (const CBIHistoryState& entry : item->m_aHistory) {
            if ((entry.state & CBIHistoryState::NewForm) && entry.archiveIndex <= index) {
                start = std::max(start, entry.archiveIndex);
            }
        }
    }
    return start;
}

bool CBackupItem::isInsertedInChain(uint16_t lo, uint16_t hi) const
{
    const uint16_t from = std::max(lo, formStartAt(hi));
    return from <= hi && isInsertedInArchives(from, hi);
}

bool CBackupItem::isInsertedInArchives(uint16_t a, uint16_t b) const
{
    const uint16_t low = std::min(a, b);
    const uint16_t high = std::max(a, b);
    for (uint32_t i = low; i <= high; ++i) {
        if (isInsertedInArchive(uint16_t(i))) {
            return true;
        }
    }
    return false;
}

bool CBackupItem::isSubtreeInArchives(uint16_t a, uint16_t b) const
{
    if (isInsertedInArchives(a, b)) {
        return true;
    }
    return std::any_of(items().begin(), items().end(), [a, b](const CObjPointer<CBackupItem>& child) {
        return child->isSubtreeInArchives(a, b);
    });
}

bool CBackupItem::getLastHistoryState(CBIHistoryState& state) const
{
    if (m_aHistory.empty()) {
        return false;
    }
    state = m_aHistory.back();
    return true;
}

void CBackupItem::removeHistoryStateForIndex(uint16_t index)
{
    for (auto it = m_aHistory.begin(); it != m_aHistory.end(); ++it) {
        if (it->archiveIndex == index) {
            m_aHistory.erase(it);
            return;
        }
    }
}

void CBackupItem::openHistoryAtIndex(uint16_t, bool)
{
}

void CBackupItem::closeHistoryAtIndex(uint16_t, bool)
{
}

void CBackupItem::resetLocationInBackup()
{
    m_nFlags &= ~FlagInArchiveListing;
    CBackupItemsContainer::resetLocationInBackup();
}

void CBackupItem::applyFilters(CBackup* project, bool setUser, bool recursive)
{
    if (!project) {
        return;
    }
    m_nFlags |= FlagIncludedByDefault;
    const uint32_t filters = project->m_nFilters;
    bool filtered = ((filters & CBFilterInvisible) && (m_nFlags & FlagInvisible))
        || ((filters & CBFilterFinderData) && (m_nFlags & FlagFinderData))
        || ((filters & CBFilterApplications) && (m_nFlags & FlagApplication))
        || ((filters & CBFilterAliases) && (m_nFlags & FlagSymLink) && !isFollowedLink());
    if (!filtered && (filters & CBFilterByPattern)) {
        const std::vector<QByteArray>& tokens = project->excludePatternTokens();
        if (!tokens.empty()) {
            const QByteArray name = PathNames::encodeFileName(getName());
            for (const QByteArray& token : tokens) {
                if (fnmatch(token.constData(), name.constData(), FNM_PATHNAME | FNM_CASEFOLD) == 0) {
                    filtered = true;
                    break;
                }
            }
        }
    }
    if (filtered) {
        m_nFlags &= ~FlagIncludedByDefault;
        if (setUser) {
            setIncludeByUser(false);
        }
    }
    CBackupItemsContainer::applyFilters(project, setUser, recursive);
}

void CBackupItem::refreshFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup)
{
    if (m_sPath.isNull()) {
        return;
    }
    if (project) {
        project->readNeverArchived();
    }
    if (isTopLevel()) {
        refreshTopLevel(project, recurse, onlyIncluded, resetInBackup);
        return;
    }
    refreshAt(project, getAbsolutePath(), recurse, onlyIncluded, resetInBackup);
}

void CBackupItem::refreshTopLevel(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup)
{
    if (isOnMissingVolume()) {
        markNotOnDisk(project);
        return;
    }
    refreshAt(project, m_sPath, recurse, onlyIncluded, resetInBackup);
    rememberVolume(project);
}

bool CBackupItem::isOnMissingVolume() const
{
    return isTopLevel() && !m_sVolumeMountPoint.isEmpty()
        && !CVolumeMounter::sharedVolumeMounter()->isMountPoint(m_sVolumeMountPoint);
}

QString CBackupItem::missingVolumeText() const
{
    if (!isOnMissingVolume()) {
        return {};
    }
    return QCoreApplication::translate("CBackup", "The volume \"%1\" that held \"%2\" is not mounted at \"%3\".")
        .arg(m_sVolumeName, m_sPath, m_sVolumeMountPoint);
}

void CBackupItem::rememberVolume(CBackup* project)
{
    if (!existsOnDisk()) {
        return;
    }
    // The volume of what the build takes: for a link in the item's place, what it leads to.
    QString place = m_sPath;
    if (char* real = ::realpath(PathNames::encodeFileName(m_sPath).constData(), nullptr)) {
        place = PathNames::decodeFileName(QByteArray(real));
        std::free(real);
    }
    const CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    QString mountPoint = mounter->mountPointContaining(place);
    if (mountPoint == QLatin1String("/")) {
        mountPoint.clear();
    }
    if (mountPoint == m_sVolumeMountPoint) {
        return;
    }
    m_sVolumeMountPoint = mountPoint;
    const std::optional<VolumeFacts> facts = mounter->volumeFacts(mountPoint);
    m_sVolumeName = facts ? facts->displayName : PathNames::lastComponent(mountPoint);
    if (project) {
        project->m_bTreeModified = true;
    }
}

void CBackupItem::markNotOnDisk(CBackup* project)
{
    bool changed = false;
    const std::function<void(CBackupItem&)> mark = [&](CBackupItem& item) {
        changed = changed || item.existsOnDisk();
        item.m_nFlags &= ~FlagExists;
        for (const CObjPointer<CBackupItem>& child : item.items()) {
            mark(*child);
        }
    };
    mark(*this);
    if (changed && project) {
        project->m_bTreeModified = true;
    }
}

void CBackupItem::dropChildrenOfPackage(CBackup* project)
{
    if (!items().empty()) {
        removeAllItems();
        if (project) {
            project->m_bTreeModified = true;
        }
    }
}

void CBackupItem::startNewForm()
{
    m_nFlags |= FlagChangedKind;
    const bool folder = holdsEntries();
    const std::function<void(CBackupItem&)> forget = [&](CBackupItem& item) {
        item.m_dtLastBackup = QDateTime();
        for (const CObjPointer<CBackupItem>& child : item.items()) {
            if (!folder) {
                child->m_nFlags &= ~FlagExists;
            }
            forget(*child);
        }
    };
    forget(*this);
}

void CBackupItem::refreshAt(CBackup* project,
                            const QString& absolutePath,
                            bool recurse,
                            bool onlyIncluded,
                            bool resetInBackup,
                            const CBItemDiskState* state)
{
    if (m_sPath.isNull()) {
        return;
    }
    if (project) {
        project->refreshProcessStep();
    }
    // The empty folder that a disk which is not mounted leaves behind is not the disk: what the tree
    // knows of the disk's files stays as it was, so that no build takes them for deleted.
    m_bOnMissingDisk = project && !isTopLevel() && project->nestedDisks().isMissing(absolutePath);
    if (m_bOnMissingDisk) {
        return;
    }
    const uint32_t oldFlags = m_nFlags;
    bool treeModified = false;

    // A symbolic link exists as itself, whatever it points at (a link whose target is gone is archived
    // as a link all the same); only the folder mark looks through it. A top-level link is archived as what
    // it leads to: that is what has to exist, with its own size and dates.
    const QByteArray encodedPath = PathNames::encodeFileName(absolutePath);
    CBItemDiskState disk = state ? *state : CBItemDiskState::read(AT_FDCWD, encodedPath.constData());
    if (isTopLevel() && disk.exists && S_ISLNK(disk.linkMode)) {
        disk = CBItemDiskState::readTarget(AT_FDCWD, encodedPath.constData());
    }
    const bool exists = disk.exists;
    m_nStatError = disk.error;
    m_nListError = 0;

    if (exists) {
        const bool folder = S_ISDIR(disk.mode);
        setFlag(m_nFlags, FlagFolder, folder);
        if (folder) {
            setFlag(m_nFlags, FlagPackage, isPathBundle(absolutePath));
        }
    }
    setFlag(m_nFlags, FlagExists, exists);
    if (resetInBackup) {
        m_nFlags &= ~FlagInArchiveListing;
    }

    if (exists) {
        const uint64_t size = uint64_t(disk.size);
        const QDateTime modified = dateOf(disk.modified);
        const bool refreshesDate = !(m_dtModified.isValid() && (m_nFlags & FlagInArchiveListing));
        const bool dateDiffers = refreshesDate && (!m_dtModified.isValid() || modified != m_dtModified);
        if (!m_backupRecord && m_dtLastBackup.isValid() && (size != m_nSize || dateDiffers)) {
            m_backupRecord = BackupRecord {m_nSize, m_dtModified};
        }
        if (size != m_nSize) {
            m_nSize = size;
            treeModified = true;
        }
        if (dateDiffers) {
            setModificationDate(modified);
            treeModified = true;
        }
        if (m_backupRecord && !differsFromBackupRecord()) {
            m_backupRecord.reset();
        }
        const bool hasChangeTime = disk.changed.tv_sec != 0 || disk.changed.tv_nsec != 0;
        m_dtStatusChanged = hasChangeTime ? dateOf(disk.changed) : QDateTime();
        // This platform keeps no creator and type codes: they stay as they are.
        setFlag(m_nFlags, FlagSymLink, S_ISLNK(disk.linkMode));

        // A name whose entry changed kind since it was last seen (a folder replaced by a file, a file by
        // a folder or a link) is a new entry; an item never seen on disk had no kind yet. A top-level link
        // is of the kind of what it leads to.
        const bool topLevel = isTopLevel();
        const auto kindOf = [topLevel](uint32_t flags) {
            return ((flags & FlagSymLink) && !topLevel) ? 2 : (flags & FlagFolder) ? 1 : 0;
        };
        const auto onDisk = [](const CBIHistoryState& entry) {
            return (entry.state & CBIHistoryState::OnDisk) != 0;
        };
        const bool seenBefore = (oldFlags & FlagExists) || std::any_of(m_aHistory.begin(), m_aHistory.end(), onDisk);
        if (seenBefore && kindOf(oldFlags) != kindOf(m_nFlags)) {
            startNewForm();
        }
    }

    const QString name = getName();
    setFlag(m_nFlags,
            FlagInvisible,
            name.startsWith(QLatin1Char('.')) || IBackupRegistry::current().isHiddenByPath(absolutePath));
    setFlag(m_nFlags, FlagFinderData, name.compare(QLatin1String(".DS_Store"), Qt::CaseInsensitive) == 0);
    setFlag(m_nFlags,
            FlagApplication,
            PathNames::extension(name).compare(QLatin1String("app"), Qt::CaseInsensitive) == 0
                || m_nType == 0x4150504C /* 'APPL' */);

    applyFilters(project, false, false);
    if (isExcludedMountFolder()) {
        setIncludeByUser(false);
    }
    m_bNeverArchived = (!m_pParent.isNull() && m_pParent->m_bNeverArchived)
        || (exists && project && project->neverArchived().holds(disk, isTopLevel()));
    if (m_nFlags != oldFlags) {
        treeModified = true;
    }
    if (treeModified && project) {
        project->m_bTreeModified = true;
    }

    if ((m_nFlags & FlagPackage) && !IBackupRegistry::current().resolveBundlesAsDir()) {
        dropChildrenOfPackage(project);
        return;
    }
    if (recurse) {
        if (onlyIncluded && !isIncluded()) {
            return;
        }
        addSubItemsAt(project, absolutePath, true, onlyIncluded, resetInBackup);
    }
}

void CBackupItem::addSubItmesFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup)
{
    if (m_sPath.isNull()) {
        return;
    }
    if (project) {
        project->readNeverArchived();
    }
    addSubItemsAt(project, getAbsolutePath(), recurse, onlyIncluded, resetInBackup);
}

void CBackupItem::addSubItemsAt(CBackup* project,
                                const QString& absolutePath,
                                bool recurse,
                                bool onlyIncluded,
                                bool)
{
    if (!holdsEntries() || m_sPath.isNull()) {
        return;
    }
    if ((m_nFlags & FlagPackage) && !IBackupRegistry::current().resolveBundlesAsDir()) {
        dropChildrenOfPackage(project);
        return;
    }
    const size_t before = items().size();
    std::vector<CBItemDiskState> states;
    m_nListError = 0;
    // A folder past the system's path limit (or one that refuses to be read) cannot be listed by its
    // path: its entries are not found, and the error says so to the build.
    DIR* dir = ::opendir(PathNames::encodeFileName(absolutePath).constData());
    if (!dir && errno != ENOENT && errno != ENOTDIR) {
        m_nListError = errno;
    }
    if (dir) {
        std::vector<CObjPointer<CBackupItem>> fresh;
        const CObjPointer<CBackupItem> self(this);
        for (;;) {
            errno = 0;
            const struct dirent* entry = ::readdir(dir);
            if (!entry) {
                m_nListError = errno;
                break;
            }
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) {
                continue;
            }
            const QString name = PathNames::decodeFileName(QByteArray(raw));
            if (indexOfStored(name) >= 0) {
                continue;
            }
            fresh.push_back(CObjPointer<CBackupItem>(new CBackupItem(name, self)));
        }
        addNewChildren(std::move(fresh));
        // The children are read relative to the open folder; it is closed before going down into them.
        states = readChildStates(::dirfd(dir));
        ::closedir(dir);
    }
    if (items().size() != before && project) {
        project->m_bTreeModified = true;
    }
    refreshChildren(project, absolutePath, recurse, onlyIncluded, states.empty() ? nullptr : &states);
}

uint32_t CBackupItem::includeItemToStream(FILE* stream, uint32_t count)
{
    if (!m_pParent.isNull() && !m_pParent->m_bIncludedToStream) {
        count = m_pParent->includeItemToStream(stream, count);
    }
    if (m_bIncludedToStream) {
        return count;
    }
    // The entry of a top-level link to a folder is named through the link ("Documents/."), which the
    // archiver reads as the folder itself; the build's name transformation stores it under the link's
    // own name.
    const bool throughLink = isFollowedLink() && isFolder();
    return writeOwnLine(
        stream,
        makePathStringForTar(throughLink ? getPath() + QStringLiteral("/.") : getPath(), WildcardSafeModeBackup),
        count);
}

uint32_t CBackupItem::writeOwnLine(FILE* stream, QByteArray line, uint32_t count)
{
    line.append('\n');
    const size_t written = std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    if (written < 2 || written != size_t(line.size())) {
        return count;
    }
    m_bIncludedToStream = true;
    m_bInListForBackup = true;
    return count + 1;
}

QByteArray CBackupItem::makeTarWildcardSafePath(const QString& path, WildcardSafeMode)
{
    // The archiver unquotes every name of a list file: these four bytes must reach it escaped in both
    // lists. (The archiver is run with --no-wildcards on extraction, so no glob character needs more.)
    const QByteArray bytes = PathNames::encodeFileName(path);
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (!appendControlEscape(out, c)) {
            out.append(c);
        }
    }
    return out;
}

QByteArray CBackupItem::makePathStringForTar(const QString& path, WildcardSafeMode mode)
{
    QByteArray out = makeTarWildcardSafePath(path, mode);
    const bool leadingBlank = !path.isEmpty() && (path.at(0) == QLatin1Char(' ') || path.at(0) == QLatin1Char('\t'));
    if (out.startsWith('-') || leadingBlank) {
        out.prepend("./");
    }
    return out;
}

QByteArray CBackupItem::tarListedName(const QString& path)
{
    QByteArray out = PathNames::encodeFileName(path);
    const bool leadingBlank = !path.isEmpty() && (path.at(0) == QLatin1Char(' ') || path.at(0) == QLatin1Char('\t'));
    if (out.startsWith('-') || leadingBlank) {
        out.prepend("./");
    }
    return out;
}

QByteArray CBackupItem::makeChangeDirLine(const QString& folder)
{
    // tar unquotes the line first and then splits it like a shell word: a backslash needs four, the
    // characters a shell treats in double quotes one.
    const QByteArray bytes = PathNames::encodeFileName(folder);
    QByteArray out("-C \"");
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            out.append("\\\\\\\\");
            break;
        case '"':
        case '$':
        case '`':
            out.append('\\');
            out.append(c);
            break;
        default:
            if (!appendControlEscape(out, c)) {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}

void CBackupItem::serialize(CUDArch& archive, bool topLevelOnly)
{
    if (archive.isWriting()) {
        archive.BeginBlock(3);
        archive << (m_backupRecord ? m_backupRecord->modified : m_dtModified);
        archive << (m_backupRecord ? m_backupRecord->size : m_nSize);
        archive << m_nFlags;
        if (!(m_nFlags & FlagFolder)) {
            archive << m_nCreator;
            archive << m_nType;
        }
        archive << m_dtLastBackup;
        archive << uint32_t(m_aHistory.size());
        for (const CBIHistoryState& entry : m_aHistory) {
            // The one place of the format with least significant bytes first.
            const unsigned char bytes[4] = {uchar(entry.archiveIndex & 0xff),
                                            uchar(entry.archiveIndex >> 8),
                                            uchar(entry.state & 0xff),
                                            uchar(entry.state >> 8)};
            archive.Write(bytes, 4);
        }
        archive << m_bRemoved;
        // The volume of a top-level item follows the fields every reader knows, where an older reader
        // skips it with the rest of the block; an item on the system volume writes nothing more.
        if (isTopLevel() && !m_sVolumeMountPoint.isEmpty()) {
            archive << m_sVolumeMountPoint;
            archive << m_sVolumeName;
        }
        archive.EndBlock();
        if (m_nFlags & FlagFolder) {
            CBackupItemsContainer::serialize(archive, false);
        }
        return;
    }

    if (!archive.BeginBlock(3)) {
        throw CUDArchError("an item block is missing");
    }
    const int32_t version = archive.m_nDataVersion;
    // Kept in UTC like the dates that a refresh reads from the disk; only instants are compared.
    QDateTime modified;
    readArchiveDate(archive, modified, Qt::UTC);
    setModificationDate(modified);
    archive >> m_nSize;
    archive >> m_nFlags;
    if (version >= 2 && !(m_nFlags & FlagFolder)) {
        archive >> m_nCreator;
        archive >> m_nType;
    }
    if (version >= 12) {
        readArchiveDate(archive, m_dtLastBackup, Qt::UTC);
    }
    if (version >= 15) {
        uint32_t count = 0;
        archive >> count;
        archive.CheckEndBlockBeforeRead(int64_t(count) * 4);
        m_aHistory.clear();
        m_aHistory.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            unsigned char bytes[4];
            archive.Read(bytes, 4);
            m_aHistory.push_back({uint16_t(bytes[0] | (bytes[1] << 8)), uint16_t(bytes[2] | (bytes[3] << 8))});
        }
    }
    if (version >= 16) {
        archive >> m_bRemoved;
    }
    if (version >= 16 && !archive.isAtEndOfBlock()) {
        const auto volume = readVolumeRecord(archive);
        if (volume && isTopLevel()) {
            m_sVolumeMountPoint = volume->first;
            m_sVolumeName = volume->second;
        }
    }
    archive.EndBlock();
    if (m_nFlags & FlagFolder) {
        if (topLevelOnly) {
            if (!archive.BeginBlock(2)) {
                throw CUDArchError("the list of a folder's items is missing");
            }
            archive.JumpToEndBlock();
            archive.EndBlock();
        } else {
            CBackupItemsContainer::serialize(archive, false);
        }
    }
}
