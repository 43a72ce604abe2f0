#include "Stowen/Model/CBackupItemsContainer.h"

#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Files/CUDArch.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The name of a stored path as the sibling order sees it: the last component ("/" for the root).
QStringView sortNameOf(const QString& storedPath)
{
    QStringView p(storedPath);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (p == QLatin1String("/")) {
        return p;
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// Without regard to case first, then exactly.
int compareNames(QStringView nameA, QStringView nameB)
{
    const int c = nameA.compare(nameB, Qt::CaseInsensitive);
    return c != 0 ? c : nameA.compare(nameB, Qt::CaseSensitive);
}

// By name; top-level items of one name in different folders are told apart by their whole path. 0 only
// for the same identity.
int compareKey(QStringView nameA, const QString& storedA, QStringView nameB, const QString& storedB)
{
    const int c = compareNames(nameA, nameB);
    return c != 0 ? c : QStringView(storedA).compare(QStringView(storedB), Qt::CaseSensitive);
}

int compareItems(const CBackupItem& a, const CBackupItem& b)
{
    const QString& sa = a.getStoredPath();
    const QString& sb = b.getStoredPath();
    return compareKey(sortNameOf(sa), sa, sortNameOf(sb), sb);
}

struct ItemLess
{
    int sign;
    bool operator()(const CBackupItem* a, const CBackupItem* b) const
    {
        return sign * compareItems(*a, *b) < 0;
    }
    bool operator()(const CObjPointer<CBackupItem>& a, const CObjPointer<CBackupItem>& b) const
    {
        return sign * compareItems(*a, *b) < 0;
    }
};

using ItemVector = std::vector<CObjPointer<CBackupItem>>;

std::vector<CBackupItem*> rawPointers(const ItemVector& items)
{
    std::vector<CBackupItem*> raw;
    raw.reserve(items.size());
    for (const CObjPointer<CBackupItem>& item : items) {
        raw.push_back(item.get());
    }
    return raw;
}

// Counted pointers are sorted as plain pointers (the vector keeps them alive meanwhile) and put
// back in one go: cheaper than shuffling counts, and no object ever drops to a count of 0.
void replaceWith(ItemVector& items, const std::vector<CBackupItem*>& order)
{
    ItemVector sorted;
    sorted.reserve(order.size());
    for (CBackupItem* item : order) {
        sorted.emplace_back(item);
    }
    items.swap(sorted);
}

void sortItems(ItemVector& items, ItemLess less)
{
    // Children read from a project file come in order already: one pass instead of a sort.
    if (std::is_sorted(items.begin(), items.end(), less)) {
        return;
    }
    std::vector<CBackupItem*> raw = rawPointers(items);
    std::stable_sort(raw.begin(), raw.end(), less);
    replaceWith(items, raw);
}

// The stored form of a path, as CBackupItem::setPath makes it.
QString storedFormOf(const QString& path, bool hasParent)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (hasParent) {
        p = PathNames::lastComponent(p);
    }
    return p;
}

bool writeLine(FILE* stream, const QByteArray& line)
{
    QByteArray withEnd = line;
    withEnd.append('\n');
    return std::fwrite(withEnd.constData(), 1, size_t(withEnd.size()), stream) == size_t(withEnd.size());
}

bool descends(const CBackupItem& item)
{
    return item.holdsEntries();
}

// The name transformation that stores the entry of each top-level link to a folder, which the build list
// names through the link ("Documents/."), under the link's name. No other line of a list ends in "/.";
// link targets inside the archive are left as they are.
const QString kFolderLinkTransform = QStringLiteral("s,/\\.$,,S");

// A basic regular expression that matches exactly these bytes.
QByteArray literalPattern(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        if (std::strchr("\\.[]*^$", c) && c != 0) {
            out.append('\\');
        }
        out.append(c);
    }
    return out;
}

// A replacement of the archiver's name transformation that gives exactly these bytes: it reads a
// backslash as an escape and "&" as the whole match.
QByteArray literalReplacement(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        if (c == '\\' || c == '&') {
            out.append('\\');
        }
        out.append(c);
    }
    return out;
}

// The archiver's transformation of names that match pattern into replacement (never applied to link
// targets), as one argument; nothing when no delimiter is free or the bytes cannot pass as an argument.
std::optional<QString> transformExpression(const QByteArray& pattern, const QByteArray& replacement)
{
    for (const char delimiter : QByteArrayLiteral(",|#%@!;:~=+")) {
        if (pattern.contains(delimiter) || replacement.contains(delimiter)) {
            continue;
        }
        const QByteArray bytes = 's' + QByteArray(1, delimiter) + pattern + delimiter + replacement + delimiter + 'S';
        const QString expression = QString::fromUtf8(bytes);
        if (QFile::encodeName(expression) != bytes) {
            return std::nullopt;
        }
        return expression;
    }
    return std::nullopt;
}

} // namespace

CBackupItemsContainer::CBackupItemsContainer() = default;

CBackupItemsContainer::~CBackupItemsContainer()
{
    removeAllItems();
}

CBackupItem* CBackupItemsContainer::containerItem()
{
    return nullptr;
}

int32_t CBackupItem::comparisonSign()
{
    return m_nSortOrder == -1 ? -1 : 1;
}

void CBackupItemsContainer::ensureOrder() const
{
    const int want = (CBackupItem::m_nSortOrder == 1 || CBackupItem::m_nSortOrder == -1) ? CBackupItem::m_nSortOrder : 0;
    if (want == 0) {
        m_nOrderedBy = 0;
        return;
    }
    if (m_nOrderedBy != want) {
        sortItems(m_aItems, ItemLess {want});
        m_nOrderedBy = int8_t(want);
    }
}

int CBackupItemsContainer::indexOfStored(const QString& storedPath) const
{
    ensureOrder();
    if (m_nOrderedBy == 0) {
        for (size_t i = 0; i < m_aItems.size(); ++i) {
            if (m_aItems[i]->getStoredPath() == storedPath) {
                return int(i);
            }
        }
        return -1;
    }
    const int sign = m_nOrderedBy;
    const QStringView name = sortNameOf(storedPath);
    const auto it = std::partition_point(m_aItems.begin(), m_aItems.end(), [&](const CObjPointer<CBackupItem>& child) {
        const QString& stored = child->getStoredPath();
        return sign * compareKey(sortNameOf(stored), stored, name, storedPath) < 0;
    });
    if (it != m_aItems.end() && (*it)->getStoredPath() == storedPath) {
        return int(it - m_aItems.begin());
    }
    return -1;
}

int CBackupItemsContainer::getItemCount() const
{
    return int(m_aItems.size());
}

CObjPointer<CBackupItem> CBackupItemsContainer::getItemAt(int index) const
{
    ensureOrder();
    if (index < 0 || size_t(index) >= m_aItems.size()) {
        return {};
    }
    return m_aItems[size_t(index)];
}

const std::vector<CObjPointer<CBackupItem>>& CBackupItemsContainer::items() const
{
    ensureOrder();
    return m_aItems;
}

CObjPointer<CBackupItem> CBackupItemsContainer::insertNewItem(const QString& path, CObjPointer<CBackupItem> parent)
{
    const QString stored = storedFormOf(path, !parent.isNull());
    const int found = indexOfStored(stored);
    if (found >= 0) {
        return m_aItems[size_t(found)];
    }
    CObjPointer<CBackupItem> item(new CBackupItem(path, parent));
    if (m_nOrderedBy == 0) {
        m_aItems.insert(m_aItems.begin(), item);
    } else {
        const auto at = std::upper_bound(m_aItems.begin(), m_aItems.end(), item, ItemLess {m_nOrderedBy});
        m_aItems.insert(at, item);
    }
    return item;
}

CObjPointer<CBackupItem> CBackupItemsContainer::findItem(const QString& path) const
{
    // Children below the top level store only their name; top-level ones their whole path.
    const bool below = const_cast<CBackupItemsContainer*>(this)->containerItem() != nullptr;
    const int found = indexOfStored(storedFormOf(path, below));
    return found >= 0 ? m_aItems[size_t(found)] : CObjPointer<CBackupItem>();
}

std::vector<CObjPointer<CBackupItem>> CBackupItemsContainer::findNamesakes(const QString& path) const
{
    const bool below = const_cast<CBackupItemsContainer*>(this)->containerItem() != nullptr;
    const QString stored = storedFormOf(path, below);
    const QStringView name = sortNameOf(stored);
    ensureOrder();
    auto it = m_aItems.cbegin();
    if (m_nOrderedBy != 0) {
        // Children of one exact name lie together in the order.
        const int sign = m_nOrderedBy;
        it = std::partition_point(m_aItems.cbegin(), m_aItems.cend(), [&](const CObjPointer<CBackupItem>& child) {
            const QString& childStored = child->getStoredPath();
            return sign * compareNames(sortNameOf(childStored), name) < 0;
        });
    }
    std::vector<CObjPointer<CBackupItem>> found;
    for (; it != m_aItems.cend(); ++it) {
        const QString& childStored = (*it)->getStoredPath();
        if (sortNameOf(childStored) != name) {
            if (m_nOrderedBy != 0) {
                break;
            }
        } else if (childStored != stored) {
            found.push_back(*it);
        }
    }
    return found;
}

void CBackupItemsContainer::addNewChildren(std::vector<CObjPointer<CBackupItem>>&& fresh)
{
    if (fresh.empty()) {
        return;
    }
    ensureOrder();
    if (m_nOrderedBy == 0) {
        // Each new child goes to the front.
        for (const CObjPointer<CBackupItem>& item : fresh) {
            if (indexOfStored(item->getStoredPath()) < 0) {
                m_aItems.insert(m_aItems.begin(), item);
            }
        }
        return;
    }
    const ItemLess less {m_nOrderedBy};
    sortItems(fresh, less);
    // Names that differ only in bytes that are not UTF-8 can decode alike: one item stands for them.
    std::vector<CBackupItem*> added;
    added.reserve(fresh.size());
    for (const CObjPointer<CBackupItem>& item : fresh) {
        if (added.empty() || compareItems(*added.back(), *item) != 0) {
            added.push_back(item.get());
        }
    }
    const std::vector<CBackupItem*> present = rawPointers(m_aItems);
    std::vector<CBackupItem*> merged;
    merged.reserve(present.size() + added.size());
    std::merge(present.begin(), present.end(), added.begin(), added.end(), std::back_inserter(merged), less);
    replaceWith(m_aItems, merged);
}

void CBackupItemsContainer::removeItem(CObjPointer<CBackupItem> item)
{
    if (item.isNull()) {
        return;
    }
    const int found = indexOfStored(item->getStoredPath());
    if (found < 0) {
        return;
    }
    CObjPointer<CBackupItem> child = m_aItems[size_t(found)];
    // Below the top level only the name is stored: an item of the same name in another folder is not
    // this child.
    if (child.get() != item.get() && child->getAbsolutePath() != item->getAbsolutePath()) {
        return;
    }
    child->removeAllItems();
    m_aItems.erase(m_aItems.begin() + found);
}

void CBackupItemsContainer::swapChildren(CBackupItemsContainer& other)
{
    m_aItems.swap(other.m_aItems);
    std::swap(m_nOrderedBy, other.m_nOrderedBy);
}

void CBackupItemsContainer::removeAllItems()
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        child->removeAllItems();
    }
    m_aItems.clear();
}

CObjPointer<CBackupItem> CBackupItemsContainer::getParent() const
{
    return {};
}

void CBackupItemsContainer::refreshFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool)
{
    CBackupItem* self = containerItem();
    refreshChildren(project, self ? self->getAbsolutePath() : QString(), recurse, onlyIncluded);
}

void CBackupItemsContainer::refreshChildren(CBackup* project,
                                            const QString& folderPath,
                                            bool recurse,
                                            bool onlyIncluded,
                                            const std::vector<CBItemDiskState>* states)
{
    ensureOrder();
    const bool topLevel = containerItem() == nullptr;
    for (size_t i = 0; i < m_aItems.size(); ++i) {
        CBackupItem& child = *m_aItems[i];
        if (topLevel && child.m_bRemoved) {
            continue;
        }
        const QString& stored = child.getStoredPath();
        if (stored.isNull()) {
            continue;
        }
        const CBItemDiskState* state =
            states && i < states->size() && (*states)[i].item == &child ? &(*states)[i] : nullptr;
        if (topLevel) {
            child.refreshTopLevel(project, recurse, onlyIncluded, true);
            continue;
        }
        child.refreshAt(project, PathNames::appendingComponent(folderPath, stored), recurse, onlyIncluded, true, state);
    }
}

void CBItemDiskState::take(const struct stat& info)
{
    linkMode = info.st_mode;
    mode = info.st_mode;
    size = info.st_size;
    modified = info.st_mtim;
    changed = info.st_ctim;
    device = info.st_dev;
    inode = info.st_ino;
}

CBItemDiskState CBItemDiskState::read(int folderFd, const char* path)
{
    CBItemDiskState state;
    struct stat linkInfo;
    state.exists = ::fstatat(folderFd, path, &linkInfo, AT_SYMLINK_NOFOLLOW) == 0;
    if (!state.exists) {
        // A name that is not there (or no longer below a folder) is gone; anything else, a path past the
        // system's limit among them, is an entry that could not be read.
        state.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return state;
    }
    state.take(linkInfo);
    if (S_ISLNK(linkInfo.st_mode)) {
        struct stat info;
        state.mode = ::fstatat(folderFd, path, &info, 0) == 0 ? info.st_mode : 0;
    }
    return state;
}

CBItemDiskState CBItemDiskState::readTarget(int folderFd, const char* path)
{
    CBItemDiskState state;
    struct stat info;
    state.exists = ::fstatat(folderFd, path, &info, 0) == 0;
    if (!state.exists) {
        state.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return state;
    }
    state.take(info);
    state.linkMode = S_IFLNK;
    return state;
}

std::vector<CBItemDiskState> CBackupItemsContainer::readChildStates(int folderFd) const
{
    ensureOrder();
    std::vector<CBItemDiskState> states;
    states.reserve(m_aItems.size());
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        const QString& stored = child->getStoredPath();
        // Only a plain name is read here; anything else is read by its whole path, as before.
        if (stored.isEmpty() || stored.contains(QLatin1Char('/')) || stored == QLatin1String(".")
            || stored == QLatin1String("..")) {
            states.emplace_back();
            continue;
        }
        states.push_back(CBItemDiskState::read(folderFd, PathNames::encodeFileName(stored).constData()));
        states.back().item = child.get();
    }
    return states;
}

void CBackupItemsContainer::applyFilters(CBackup* project, bool setUser, bool recursive)
{
    if (!recursive) {
        return;
    }
    for (const CObjPointer<CBackupItem>& child : items()) {
        child->applyFilters(project, setUser, recursive);
    }
}

void CBackupItemsContainer::resetLocationInBackup()
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        child->resetLocationInBackup();
    }
}

void CBackupItemsContainer::clearLastBackupDate()
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        child->m_dtLastBackup = QDateTime();
        if (descends(*child)) {
            child->CBackupItemsContainer::clearLastBackupDate();
        }
    }
}

bool CBackupItemsContainer::takesEveryItemAfresh() const
{
    // The items the build's list considers (collectBuildList); a date read back from a project file as
    // the reference date stands for none.
    for (const CObjPointer<CBackupItem>& child : items()) {
        if (!child->existsOnDisk() || !child->isIncluded() || child->m_bRemoved) {
            continue;
        }
        const QDateTime& last = child->m_dtLastBackup;
        if ((last.isValid() && last.toMSecsSinceEpoch() != 0) || needExcludeFromIncrementalBackup(child)) {
            return false;
        }
        if (descends(*child) && !child->takesEveryItemAfresh()) {
            return false;
        }
    }
    return true;
}

void CBackupItemsContainer::clearIncludedToStreamFlag()
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        child->m_bIncludedToStream = false;
        if (descends(*child)) {
            child->clearIncludedToStreamFlag();
        }
    }
}

void CBackupItemsContainer::setLastBackupDateToItems(const QDateTime& date)
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        if (child->m_bInListForBackup) {
            child->m_dtLastBackup = date;
            child->m_backupRecord.reset();
            child->m_bInListForBackup = false;
        }
        if (child->isFolder()) {
            child->setLastBackupDateToItems(date);
        }
    }
}

void CBackupItemsContainer::addHistoryDataForBackupArchive(uint16_t index)
{
    addHistoryData(index, false);
}

void CBackupItemsContainer::addHistoryData(uint16_t index, bool gone)
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        uint16_t state = 0;
        if (!gone) {
            state = uint16_t((child->existsOnDisk() ? CBIHistoryState::OnDisk : 0)
                             | (child->m_bIncludedToStream ? CBIHistoryState::InArchive : 0));
            if (child->m_nFlags & CBackupItem::FlagChangedKind) {
                state |= CBIHistoryState::NewForm;
            }
        }
        child->m_nFlags &= ~CBackupItem::FlagChangedKind;
        // A new form is recorded even where the low two bits stay the same.
        if (child->m_aHistory.empty() || (child->m_aHistory.back().state & 3) != state) {
            child->m_aHistory.push_back({index, state});
        }
        child->m_bIncludedToStream = false;
        // What still lies below a folder that became a file or a link is no part of this build.
        if (descends(*child)) {
            child->addHistoryData(index, gone);
        } else if (!child->m_aItems.empty()) {
            child->addHistoryData(index, true);
        }
    }
}

void CBackupItemsContainer::removeHistoryDataForBackupArchive(uint16_t index)
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        child->removeHistoryStateForIndex(index);
        if (!child->m_aItems.empty()) {
            child->removeHistoryDataForBackupArchive(index);
        }
    }
}

void CBackupItemsContainer::removeArchiveFromHistory(uint16_t index, bool laterRecorded)
{
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        std::vector<CBIHistoryState>& history = child->m_aHistory;
        const auto at = std::find_if(history.begin(), history.end(), [index](const CBIHistoryState& entry) {
            return entry.archiveIndex == index;
        });
        if (at != history.end()) {
            // The entry holds the state of the archives after it too, up to the next entry: it stays for
            // them unless the next archive has an entry of its own.
            const auto next = at + 1;
            const bool nextHasOwn = next != history.end() && next->archiveIndex == index + 1;
            if (!laterRecorded || nextHasOwn) {
                history.erase(at);
            } else {
                at->archiveIndex = uint16_t(index + 1);
            }
        }
        for (CBIHistoryState& entry : history) {
            if (entry.archiveIndex > index) {
                entry.archiveIndex = uint16_t(entry.archiveIndex - 1);
            }
        }
        if (!child->m_aItems.empty()) {
            child->removeArchiveFromHistory(index, laterRecorded);
        }
    }
}

void CBackupItemsContainer::setLegacyHistory(CBackup* project)
{
    const int archives = project ? project->getArchCount() : 0;
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        if (child->m_aHistory.empty()) {
            const QDateTime& date = child->m_dtLastBackup;
            if (!date.isValid()) {
                child->m_aHistory.push_back({0, CBIHistoryState::OnDisk});
            } else if (date.toMSecsSinceEpoch() == 0 && archives > 0) {
                child->m_aHistory.push_back({0, CBIHistoryState::OnDisk});
            } else {
                const int index = project ? project->getArchIndexByDate(date) : -2;
                if (index >= 0) {
                    child->m_aHistory.push_back({uint16_t(index), CBIHistoryState::OnDisk | CBIHistoryState::InArchive});
                    if (index + 1 < archives) {
                        child->m_aHistory.push_back({uint16_t(index + 1), CBIHistoryState::OnDisk});
                    }
                } else if (index == -1) {
                    child->m_aHistory.push_back({0, CBIHistoryState::OnDisk});
                }
            }
        }
        if (descends(*child)) {
            child->setLegacyHistory(project);
        }
    }
}

uint64_t CBackupItemsContainer::computeTotalFileCount() const
{
    uint64_t count = 0;
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        if (child->m_bRemoved || child->m_bOnMissingDisk) {
            continue;
        }
        if (descends(*child)) {
            count += child->computeTotalFileCount();
        } else if (child->isIncluded() && child->existsOnDisk()) {
            ++count;
        }
    }
    return count;
}

bool CBackupItemsContainer::needExcludeFromIncrementalBackup(const CObjPointer<CBackupItem>& item)
{
    if (item.isNull() || item->getAbsolutePath().isEmpty()) {
        return true;
    }
    if (!item->m_dtLastBackup.isValid()) {
        return false;
    }
    // The modification date alone is the user's to set: a move keeps it, and so do a copy or a restore
    // that keep dates; a change of mode or owner leaves it as it was. Each of these sets the change
    // time, which nobody can set back. A file system that keeps no change time is judged by the date.
    // A snapshot's rollback brings back older dates and change times alike: a size or a date other than
    // the one the item had at its last backup is a change in either direction.
    if (item->differsFromBackupRecord()) {
        return false;
    }
    const QDateTime& changed = item->m_dtStatusChanged;
    return !(item->m_dtLastBackup < item->m_dtModified) && !(changed.isValid() && item->m_dtLastBackup < changed);
}

// What one pass of a build list keeps from item to item.
struct CBackupItemsContainer::BuildPass
{
    // Beyond this many, entries that could not be read are counted in one line rather than named each.
    static constexpr uint32_t kUnreadNamed = 20;

    // The folder of the last "-C" line.
    QString lastFolder;
    // Entries named as not read, and those past the number named one by one.
    uint32_t unreadNamed = 0;
    uint32_t unreadMore = 0;

    // An entry that the build cannot read goes into no archive: it is named, and the build ends with
    // warnings.
    void warnUnread(CBackup* project, const QString& text)
    {
        if (!project) {
            return;
        }
        if (unreadNamed < kUnreadNamed) {
            ++unreadNamed;
            project->sendTextInfo(text, 2, 2);
        } else {
            ++unreadMore;
        }
        project->m_nWarnCount++;
        project->m_bHasWarnings = true;
    }
};

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shownPath(const CBackupItem& item)
{
    return PathNames::printableName(PathNames::encodeFileName(item.getAbsolutePath()));
}

} // namespace

uint32_t CBackupItemsContainer::collectIncludedFilesToStream(FILE* stream, bool incremental, double& totalSize)
{
    // The pass lives for one walk over the top level.
    BuildPass pass;
    CBackup* project = dynamic_cast<CBackup*>(this);
    m_aListTransforms.clear();
    m_aFollowedFileNames.clear();
    const uint32_t count = collectBuildList(stream, incremental, totalSize, project, pass);
    if (project && pass.unreadMore > 0) {
        project->sendTextInfo(QCoreApplication::translate(
                                  "CBackup", "Warning: %1 more entries could not be read and are not in the archive.")
                                  .arg(pass.unreadMore),
                              2,
                              2);
    }
    for (const CObjPointer<CBackupItem>& child : m_aItems) {
        if (child->isFollowedLink() && child->isFolder() && child->m_bIncludedToStream) {
            m_aListTransforms.prepend(kFolderLinkTransform);
            break;
        }
    }
    std::fflush(stream);
    return count;
}

std::optional<uint32_t> CBackupItemsContainer::listFollowedFile(FILE* stream, CBackupItem& item, QString& lastFolder)
{
    char* resolved = ::realpath(PathNames::encodeFileName(item.getAbsolutePath()).constData(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    const QByteArray target(resolved);
    std::free(resolved);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray base = target.mid(slash + 1);
    if (slash < 0 || base.isEmpty()) {
        return std::nullopt;
    }
    // Each such file is named with one "./" more than the one before it. No other line of a list holds
    // "/./", so the transformation of each matches its own entry alone.
    QByteArray prefix;
    for (qsizetype i = 0; i < m_aFollowedFileNames.size() + 2; ++i) {
        prefix.append("./");
    }
    const QByteArray listed = prefix + base;
    const QByteArray stored = CBackupItem::tarListedName(item.getPath());
    const std::optional<QString> transform =
        transformExpression('^' + literalPattern(listed) + '$', literalReplacement(stored));
    if (!transform) {
        return std::nullopt;
    }
    const QString folder = PathNames::decodeFileName(slash == 0 ? QByteArray("/") : target.left(slash));
    if (lastFolder.isNull() || lastFolder != folder) {
        writeLine(stream, CBackupItem::makeChangeDirLine(folder));
        lastFolder = folder;
    }
    const uint32_t lines = item.writeOwnLine(
        stream,
        prefix + CBackupItem::makeTarWildcardSafePath(PathNames::decodeFileName(base), WildcardSafeModeBackup),
        0);
    if (lines > 0) {
        m_aListTransforms.append(*transform);
        m_aFollowedFileNames.append({listed, stored});
    }
    return lines;
}

uint32_t CBackupItemsContainer::collectBuildList(
    FILE* stream, bool incremental, double& totalSize, CBackup* project, BuildPass& pass)
{
    uint32_t count = 0;
    // Below a folder that could not be listed its known entries cannot be read either; the folder is
    // named for them.
    const CBackupItem* self = containerItem();
    const bool listed = !self || self->m_nListError == 0;
    for (const CObjPointer<CBackupItem>& childPointer : items()) {
        CBackupItem& child = *childPointer;
        const bool topLevel = child.isTopLevel();
        if (topLevel && child.isIncluded() && !child.existsOnDisk()) {
            if (project) {
                project->sendTextInfo(QCoreApplication::translate("CBackup", "Warning: Project item \"%1\" was not found!")
                                          .arg(PathNames::lastComponent(child.getAbsolutePath())),
                                      2,
                                      2);
                if (const QString missing = child.missingVolumeText(); !missing.isEmpty()) {
                    project->sendTextInfo(missing, 2, 2);
                }
                // A link whose target is gone (a disk that is not mounted) is named with where it leads.
                const QByteArray path = PathNames::encodeFileName(child.getAbsolutePath());
                char target[4096];
                const ssize_t length = ::readlink(path.constData(), target, sizeof target);
                if (length > 0) {
                    project->sendTextInfo(
                        QCoreApplication::translate("CBackup",
                                                    "\"%1\" is a symbolic link to \"%2\", which was not found: what it "
                                                    "leads to is not in the archive.")
                            .arg(child.getAbsolutePath(), PathNames::decodeFileName(QByteArray(target, int(length)))),
                        2,
                        2);
                }
                project->m_nWarnCount++;
                project->m_bHasWarnings = true;
            }
        }
        child.m_bInListForBackup = false;
        if (child.m_bOnMissingDisk) {
            if (project && child.isIncluded()) {
                project->sendTextInfo(
                    QCoreApplication::translate("CBackup",
                                                "Warning: The disk of \"%1\" is not mounted: its files are not in "
                                                "this archive, and they are not taken for deleted.")
                        .arg(shownPath(child)),
                    2,
                    2);
                project->m_nWarnCount++;
                project->m_bHasWarnings = true;
                project->m_aRunMissingDisks.append(child.getAbsolutePath());
            }
            continue;
        }
        if (!child.existsOnDisk() || !child.isIncluded()) {
            if (!topLevel && listed && child.m_nStatError != 0 && child.isIncluded()) {
                pass.warnUnread(project,
                                QCoreApplication::translate(
                                    "CBackup", "Warning: \"%1\" could not be read (%2) and is not in the archive.")
                                    .arg(shownPath(child), errorText(child.m_nStatError)));
            }
            continue;
        }
        if (child.m_bRemoved) {
            continue;
        }
        const bool inList = !(incremental && needExcludeFromIncrementalBackup(childPointer));
        std::optional<uint32_t> asFile;
        if (inList && topLevel && child.isFollowedLink() && !child.isFolder()) {
            asFile = listFollowedFile(stream, child, pass.lastFolder);
            if (!asFile && project) {
                project->sendTextInfo(QCoreApplication::translate("CBackup",
                                                                  "Warning: \"%1\" is a symbolic link: the archive "
                                                                  "holds only the link, not the file it leads to.")
                                          .arg(child.getAbsolutePath()),
                                      2,
                                      2);
                project->m_nWarnCount++;
                project->m_bHasWarnings = true;
            }
        }
        if (topLevel && !asFile) {
            const QString folder = PathNames::deletingLastComponent(child.getStoredPath());
            if (pass.lastFolder.isNull() || pass.lastFolder != folder) {
                writeLine(stream, CBackupItem::makeChangeDirLine(folder));
                pass.lastFolder = folder;
            }
        }
        if (inList) {
            const uint32_t lines = asFile ? *asFile : child.includeItemToStream(stream, 0);
            count += lines;
            if (lines > 0 && !child.isFolder()) {
                totalSize += double(child.m_nSize);
            }
        }
        if (descends(child)) {
            if (child.m_nListError != 0) {
                pass.warnUnread(project,
                                QCoreApplication::translate("CBackup",
                                                            "Warning: The contents of folder \"%1\" could not be read "
                                                            "(%2) and are not in the archive.")
                                    .arg(shownPath(child), errorText(child.m_nListError)));
            }
            count += child.collectBuildList(stream, incremental, totalSize, project, pass);
        }
    }
    return count;
}

uint32_t CBackupItemsContainer::collectItemsForRestoreToStream(FILE* stream,
                                                               bool recursive,
                                                               bool withDirectories,
                                                               uint16_t archiveIndex,
                                                               bool onlyInArchive,
                                                               const std::function<bool(const CBackupItem&)>& skip,
                                                               QSet<QByteArray>* notInArchive,
                                                               const std::function<bool(const CBackupItem&)>& entered)
{
    uint32_t count = 0;
    for (const CObjPointer<CBackupItem>& childPointer : items()) {
        CBackupItem& child = *childPointer;
        if ((onlyInArchive && !child.isInsertedInArchive(archiveIndex)) || (skip && skip(child))) {
            continue;
        }
        if (child.isTopLevel() && withDirectories) {
            const QString folder = PathNames::deletingLastComponent(child.getStoredPath());
            if (!folder.isEmpty()) {
                writeLine(stream, CBackupItem::makeChangeDirLine(folder));
            }
        }
        if (!(entered && entered(child))) {
            const QByteArray line = CBackupItem::makePathStringForTar(child.getPath(), WildcardSafeModeRestore);
            if (writeLine(stream, line) && line.size() + 1 >= 2) {
                ++count;
            }
            if (notInArchive && !child.isInsertedInArchive(archiveIndex)) {
                notInArchive->insert(CBackupItem::tarListedName(child.getPath()));
            }
        }
        if (recursive) {
            count += child.collectItemsForRestoreToStream(
                stream, true, withDirectories, archiveIndex, onlyInArchive, skip, notInArchive, entered);
        }
    }
    std::fflush(stream);
    return count;
}

namespace {

// Whether the archiver's exclusion file can hold the name as one line, byte for byte.
bool fitsExclusionLine(const QByteArray& name)
{
    if (name.isEmpty() || name.front() == ' ' || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<uint32_t> CBackupItemsContainer::collectWholeItemsForRestore(
    QByteArray& list,
    QByteArray& exclusions,
    QList<QByteArray>& oddExclusions,
    bool withDirectories,
    uint16_t archiveIndex,
    bool onlyInArchive,
    const std::function<bool(const CBackupItem&)>& skip,
    QSet<QByteArray>* notInArchive,
    const std::function<bool(const CBackupItem&)>& entered)
{
    const auto leftOut = [&](const CBackupItem& item) {
        return (onlyInArchive && !item.isInsertedInArchive(archiveIndex)) || (skip && skip(item));
    };
    uint32_t count = 0;

    QSet<QByteArray> topNames;
    for (const CObjPointer<CBackupItem>& childPointer : items()) {
        const CBackupItem& child = *childPointer;
        if (leftOut(child)) {
            continue;
        }
        const QString path = child.getPath();
        const QByteArray name = CBackupItem::tarListedName(path);
        // Exclusions hold member names whatever folder a member came from: two top-level items of one
        // name would share them.
        if (path.isEmpty() || path.contains(QLatin1Char('/')) || path == QLatin1String(".")
            || path == QLatin1String("..") || topNames.contains(name)) {
            return std::nullopt;
        }
        topNames.insert(name);
        if (withDirectories) {
            const QString folder = PathNames::deletingLastComponent(child.getStoredPath());
            if (!folder.isEmpty()) {
                list.append(CBackupItem::makeChangeDirLine(folder));
                list.append('\n');
            }
        }
        if (entered && entered(child)) {
            count += collectWholeChildrenForRestore(
                child, leftOut, archiveIndex, list, exclusions, oddExclusions, notInArchive);
            continue;
        }
        list.append(CBackupItem::makePathStringForTar(path, WildcardSafeModeRestore));
        list.append('\n');
        ++count;
        if (notInArchive && !child.isInsertedInArchive(archiveIndex)) {
            notInArchive->insert(name);
        }
        count += collectRestoreExclusions(child, leftOut, exclusions, oddExclusions);
    }
    return count;
}

uint32_t CBackupItemsContainer::collectWholeChildrenForRestore(const CBackupItemsContainer& folder,
                                                               const std::function<bool(const CBackupItem&)>& leftOut,
                                                               uint16_t archiveIndex,
                                                               QByteArray& list,
                                                               QByteArray& exclusions,
                                                               QList<QByteArray>& oddExclusions,
                                                               QSet<QByteArray>* notInArchive)
{
    uint32_t count = 0;
    for (const CObjPointer<CBackupItem>& childPointer : folder.items()) {
        const CBackupItem& child = *childPointer;
        if (leftOut(child)) {
            continue;
        }
        list.append(CBackupItem::makePathStringForTar(child.getPath(), WildcardSafeModeRestore));
        list.append('\n');
        ++count;
        if (notInArchive && !child.isInsertedInArchive(archiveIndex)) {
            notInArchive->insert(CBackupItem::tarListedName(child.getPath()));
        }
        count += collectRestoreExclusions(child, leftOut, exclusions, oddExclusions);
    }
    return count;
}

uint32_t CBackupItemsContainer::collectRestoreExclusions(const CBackupItemsContainer& folder,
                                                         const std::function<bool(const CBackupItem&)>& leftOut,
                                                         QByteArray& exclusions,
                                                         QList<QByteArray>& oddExclusions)
{
    uint32_t count = 0;
    for (const CObjPointer<CBackupItem>& childPointer : folder.items()) {
        const CBackupItem& child = *childPointer;
        if (leftOut(child)) {
            const QByteArray name = CBackupItem::tarListedName(child.getPath());
            if (fitsExclusionLine(name)) {
                exclusions.append(name);
                exclusions.append('\n');
            } else {
                oddExclusions.append(name);
            }
            continue;
        }
        ++count;
        count += collectRestoreExclusions(child, leftOut, exclusions, oddExclusions);
    }
    return count;
}

void CBackupItemsContainer::serialize(CUDArch& archive, bool topLevelOnly)
{
    if (archive.isWriting()) {
        archive.BeginBlock(2);
        const std::vector<CObjPointer<CBackupItem>>& children = items();
        archive << uint32_t(children.size());
        for (const CObjPointer<CBackupItem>& child : children) {
            archive << child->getStoredPath();
            child->serialize(archive, false);
        }
        archive.EndBlock();
        return;
    }
    if (!archive.BeginBlock(2)) {
        throw CUDArchError("the list of items is missing");
    }
    uint32_t count = 0;
    archive >> count;
    // Every entry takes at least its name's count: a count that cannot fit is a damaged file.
    archive.CheckEndBlockBeforeRead(int64_t(count) * 4);
    readChildren(archive, count, topLevelOnly);
    archive.EndBlock();
}

void CBackupItemsContainer::readChildren(CUDArch& archive, uint32_t count, bool topLevelOnly)
{
    CBackupItem* self = containerItem();
    const bool topLevel = self == nullptr;
    std::vector<CObjPointer<CBackupItem>> fresh;
    fresh.reserve(count);
    CObjPointer<CBackupItem> item;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            QString path;
            archive >> path;
            if (path.isNull()) {
                continue;
            }
            if (topLevel ? !PathNames::isSafeAbsolutePath(path) : !PathNames::isSafeComponent(path)) {
                throw CUDArchError("an item has an impossible name: " + path.toStdString());
            }
            item = CObjPointer<CBackupItem>(new CBackupItem(path, CObjPointer<CBackupItem>(self)));
            // The item's own blocks are read in any case, so a dropped item leaves the rest aligned.
            item->serialize(archive, topLevelOnly);
            const uint32_t flags = item->m_nFlags;
            if (!(item->getName().startsWith(QLatin1String("._")) && (flags & CBackupItem::FlagInArchiveListing)
                  && !(flags & CBackupItem::FlagExists))) {
                fresh.push_back(item);
            } else {
                item->removeAllItems();
            }
            item = nullptr;
        }
    } catch (...) {
        // Items read so far hold their children, which hold them: an abandoned read must not leave
        // these cycles behind.
        if (!item.isNull()) {
            item->removeAllItems();
        }
        for (const CObjPointer<CBackupItem>& done : fresh) {
            done->removeAllItems();
        }
        throw;
    }

    // A name met twice keeps its first item; later ones are dropped.
    const int sign = CBackupItem::comparisonSign();
    sortItems(fresh, ItemLess {sign});
    std::vector<CObjPointer<CBackupItem>> kept;
    kept.reserve(fresh.size());
    for (CObjPointer<CBackupItem>& item : fresh) {
        const bool duplicate = (!kept.empty() && compareItems(*kept.back(), *item) == 0)
            || (!m_aItems.empty() && indexOfStored(item->getStoredPath()) >= 0);
        if (duplicate) {
            item->removeAllItems();
            continue;
        }
        kept.push_back(std::move(item));
    }
    addNewChildren(std::move(kept));
}
