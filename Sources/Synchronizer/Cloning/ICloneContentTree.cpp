/*
 * Shows the source volume of a clone as a tree of tickable rows and turns each tick into changes
 * of the project's exclude list. Folders are read from disk when their children are counted, and
 * child then hands out the rows just made. The exclude list is the lasting record; a row's
 * attributes are derived from it at each reading and kept in step by setObjectValue, which changes
 * the list, then the rows below, then those above. Rows belong to their parent's array or to the
 * top-level array, so reading a folder again destroys the rows it held before.
 */
#include "Synchronizer/Cloning/ICloneContentTree.h"

#include "Platform/Files/FileUtils.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"

#include <QDateTime>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The root "/" already ends in a slash; adding another would give "//etc", which equals no entry
// "/etc" in the hidden or exclude lists.
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The names in a folder as the file system holds them, each decoded without loss, so that a name that is
// not UTF-8 still names its own file.
QStringList entryNames(const QString& folder)
{
    // A folder that cannot be read gives an empty list, just like an empty folder.
    QStringList names;
    for (const QByteArray& name :
         FileUtils::folderEntryBytes(PathNames::encodeFileName(folder)).value_or(QList<QByteArray>())) {
        names << PathNames::decodeFileName(name);
    }
    return names;
}

// Follows symbolic links, so the size and date of a link are those of its target.
bool statPath(const QString& path, struct stat* info)
{
    return ::stat(PathNames::encodeFileName(path).constData(), info) == 0;
}

} // namespace

// The package test gets a default that says no, so it can be called without a check. The icon and
// change callbacks have no default here and are tested before use.
ICloneContentTree::ICloneContentTree()
    : m_isPackage([](const QString&) {
        return false;
    })
{
}

// Only stores the project. The rows stay as they are until the next reading, and
// needReloadFolderContent notices the change.
void ICloneContentTree::setProject(ISynchron* project)
{
    m_project = CObjPointer<ISynchron>(project);
}

void ICloneContentTree::changed(ICloneFileSystemItem* item)
{
    if (m_itemChanged && item) {
        m_itemChanged(item);
    }
}

// An empty answer means there is nothing to show: no project, no source, or a source that is not
// active.
QString ICloneContentTree::sourceRoot() const
{
    if (!m_project) {
        return {};
    }
    const CObjPointer<IBLocation> first = m_project->firstLocation();
    if (!first || !first->isActive()) {
        return {};
    }
    return first->getFullPath();
}

// Asking also records the new state, so a change is reported once and the next call answers false.
// Only another project or another mount point of the source counts; an edited exclude list does
// not.
bool ICloneContentTree::needReloadFolderContent()
{
    const CObjPointer<IBLocation> first = m_project ? m_project->firstLocation() : CObjPointer<IBLocation>();
    const QString mountPoint = first ? first->getMountPoint() : QString();
    if (m_currentCLONSynchron.get() == m_project.get() && m_currentFirstLocationMountPoint == mountPoint) {
        return false;
    }
    // The remembered paths belong to the previous source.
    m_expandedFoldersList.clear();
    m_currentCLONSynchron = m_project;
    m_currentFirstLocationMountPoint = mountPoint;
    return true;
}

// Rebuilds the rows of one folder, or of the top level when item is null. Pointers to the previous
// rows of that folder, and to everything below them, are invalid afterwards.
void ICloneContentTree::fillcurrentFolderContent(ICloneFileSystemItem* item)
{
    Items* list = nullptr;
    if (item) {
        if (!(item->attr() & ICloneFileSystemItem::AttrFolder)) {
            return;
        }
        // Emptied before the folder is checked, so that one that has since vanished shows no stale
        // rows.
        if (item->childrenArray()) {
            item->childrenArray()->clear();
        }
    } else {
        m_currentFolderContent.clear();
        list = &m_currentFolderContent;
    }
    const QString root = sourceRoot();
    const bool startupVolume = ISynchronContainer::isStartupVolume(root);
    // Hidden entries are written relative to the volume's top. For the root "/mnt/src" the prefix
    // is 8, and "/mnt/src/tmp" becomes "/tmp". On the startup volume paths are taken whole;
    // cutting the root "/" would lose the leading slash.
    const qsizetype prefix = startupVolume ? 0 : root.size();
    const QString folder = item ? item->path() : root;
    struct stat folderInfo = {};
    // An empty root also covers a missing project, so m_project can be used below without a check.
    if (root.isEmpty() || folder.isEmpty() || !statPath(folder, &folderInfo) || !S_ISDIR(folderInfo.st_mode)) {
        return;
    }
    if (item) {
        if (!item->childrenArray()) {
            item->setChildrenArray(std::make_unique<Items>());
        }
        list = item->childrenArray();
    }
    // Only the topmost excluded folder is in the exclude list, so its children must take their
    // unticked state from the row above.
    const bool parentIncluded = !item || (item->attr() & ICloneFileSystemItem::AttrIncluded);
    // The clone stays on the source's file system: a folder that another volume is mounted on is shown
    // as a leaf, so that nothing of that volume is ever offered.
    struct stat rootInfo = {};
    // If the root cannot be examined there is no device to compare with, and every real folder
    // stays openable.
    const bool rootKnown = statPath(root, &rootInfo);
    for (const QString& name : entryNames(folder)) {
        const QString full = joined(folder, name);
        const QString relative = full.mid(prefix);
        if (isPathInHiddensList(relative, startupVolume)) {
            continue;
        }
        struct stat info = {};
        const bool readable = statPath(full, &info);
        struct stat own = {};
        // lstat does not follow links, so a link to a folder is a leaf and the tree cannot run in
        // circles through it.
        const bool isDir = ::lstat(PathNames::encodeFileName(full).constData(), &own) == 0 && S_ISDIR(own.st_mode);
        uint32_t attr = 0;
        if (isDir && (!rootKnown || own.st_dev == rootInfo.st_dev)) {
            attr = ICloneFileSystemItem::AttrFolder;
            // "/dev" is never asked: the question would open its devices.
            if (full != QLatin1String("/dev") && !full.startsWith(QLatin1String("/dev/")) && m_isPackage(full)) {
                attr |= ICloneFileSystemItem::AttrPackage;
            }
        }
        const double size = readable ? double(info.st_size) : 0;
        const double date = readable ? double(info.st_mtim.tv_sec) : 0;
        // The mark for exclusions below is set only on included rows; an excluded row needs no
        // mixed state.
        if (parentIncluded && !m_project->isPathInExcludePathList(full)) {
            attr |= ICloneFileSystemItem::AttrIncluded;
            if (m_project->isPathChildInExcludePathList(full)) {
                attr |= ICloneFileSystemItem::AttrExcludedBelow;
            }
        }
        list->push_back(std::make_unique<ICloneFileSystemItem>(
            full, attr, size, date, m_icon ? m_icon(full, attr & ICloneFileSystemItem::AttrFolder) : QVariant(), item));
    }
}

// Reads the folder anew on every call, so it has to come before child for the same folder, and
// rows fetched earlier must not be kept across it.
int ICloneContentTree::numberOfChildrenOfItem(ICloneFileSystemItem* item)
{
    fillcurrentFolderContent(item);
    if (!item) {
        return int(m_currentFolderContent.size());
    }
    return item->childrenArray() ? int(item->childrenArray()->size()) : 0;
}

// A package is a folder shown as one piece, so it is ticked or unticked whole.
bool ICloneContentTree::isItemExpandable(const ICloneFileSystemItem* item) const
{
    return item && (item->attr() & ICloneFileSystemItem::AttrFolder) && !(item->attr() & ICloneFileSystemItem::AttrPackage);
}

// Reads nothing from disk: it returns what the last count produced, or null for an index out of
// range. The tree keeps ownership.
ICloneFileSystemItem* ICloneContentTree::child(int index, ICloneFileSystemItem* item)
{
    Items* list = item ? item->childrenArray() : &m_currentFolderContent;
    if (!list || index < 0 || size_t(index) >= list->size()) {
        return nullptr;
    }
    return (*list)[size_t(index)].get();
}

// For display only. The replacement loses the original byte, so the result must not be used to
// find a file or an exclude entry.
QString ICloneContentTree::displayName(const QString& path)
{
    QString shown = path;
    for (QChar& c : shown) {
        // A byte of a name that is not UTF-8, kept as a lone low surrogate.
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            c = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

// 0 is unticked, 1 ticked and -1 mixed. The mark for exclusions below counts only on an included
// row, so a leftover mark on an excluded one does no harm.
int ICloneContentTree::checkState(const ICloneFileSystemItem* item)
{
    if (!item || !(item->attr() & ICloneFileSystemItem::AttrIncluded)) {
        return 0;
    }
    return (item->attr() & ICloneFileSystemItem::AttrExcludedBelow) ? -1 : 1;
}

QVariant ICloneContentTree::objectValue(const QString& column, const ICloneFileSystemItem* item) const
{
    if (column == QLatin1String("FoldersAndFiles")) {
        return item ? displayName(PathNames::lastComponent(item->path())) : QStringLiteral("Unknown");
    }
    if (column == QLatin1String("Included")) {
        return checkState(item);
    }
    if (column == QLatin1String("Kind")) {
        if (!item) {
            return QString();
        }
        if (item->attr() & ICloneFileSystemItem::AttrPackage) {
            return QStringLiteral("Bundle");
        }
        if (item->attr() & ICloneFileSystemItem::AttrFolder) {
            return QStringLiteral("--");
        }
        // Everything that is not an openable folder shows its size here, in the column otherwise
        // used for the kind.
        return ICommon::spaceToString(item->size());
    }
    if (column == QLatin1String("DateModified")) {
        if (!item) {
            return QString();
        }
        // Shown in UTC, not local time. An item that could not be examined has date 0 and shows as
        // 1970-01-01 00:00:00.
        return QDateTime::fromSecsSinceEpoch(qint64(item->modifyDate()), Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QStringLiteral("Ok");
}

bool ICloneContentTree::shouldEditTableColumn(const QString& column) const
{
    return column == QLatin1String("Included");
}

// Zero unticks the item; any other value, the mixed -1 included, ticks it with everything below.
// Both ways keep the exclude list short: an excluded folder stands for its whole content.
void ICloneContentTree::setObjectValue(const QVariant& value, const QString& column, ICloneFileSystemItem* item)
{
    if (column != QLatin1String("Included") || !item || !m_project) {
        return;
    }
    const uint32_t both = ICloneFileSystemItem::AttrIncluded | ICloneFileSystemItem::AttrExcludedBelow;
    if (value.toInt() == 0) {
        item->setAttr(item->attr() & ~both);
        // The item's own flag had to be cleared first, since the test looks at it too. With "/a/x"
        // already excluded, unticking the only other row "/a/y" leaves just "/a" in the list. This
        // folds one level only: the folder above the parent is not tested in turn.
        if (isAllUncheckedBrothersOfItem(item)) {
            // Cannot be null: the test above answers false for a top-level item.
            ICloneFileSystemItem* parent = item->parent();
            parent->setAttr(parent->attr() & ~both);
            m_project->addPathToExcludePathList(parent->path());
            refreshChildrenOfItem(parent, false);
            // The folders above now hold something left out.
            refreshParentsOfItem(parent);
            changed(parent);
            return;
        }
        m_project->addPathToExcludePathList(item->path());
        if (item->attr() & ICloneFileSystemItem::AttrFolder) {
            refreshChildrenOfItem(item, false);
        }
    } else {
        item->setAttr((item->attr() | ICloneFileSystemItem::AttrIncluded) & ~ICloneFileSystemItem::AttrExcludedBelow);
        m_project->removePathFromExcludePathList(item->path());
        if (item->attr() & ICloneFileSystemItem::AttrFolder) {
            refreshChildrenOfItem(item, true);
        }
        // An excluded folder above is replaced by what it holds besides the item, at every level down to
        // the item: the folders in between show mixed, their other rows stay unticked and left out.
        for (ICloneFileSystemItem* level = item; level; level = level->parent()) {
            // Must run before refreshParentsOfItem, which ticks the folders above and would end
            // this loop too early. Say "/a" is excluded and holds b and c, and b holds x and y.
            // Ticking x adds "/a/b/y", then "/a/c"; the refresh afterwards removes "/a", and both
            // folders show mixed.
            insertIntoExcludePathListUncheckedBrothersOfItem(level);
            // Below an included parent the unticked rows are already in the list, so nothing
            // further up needs splitting.
            if (!level->parent() || (level->parent()->attr() & ICloneFileSystemItem::AttrIncluded)) {
                break;
            }
        }
    }
    refreshParentsOfItem(item);
    changed(item);
}

// Gives every row below the item the item's own state and drops their entries from the list. The
// item's own entry is left to the caller, and a project must be set.
void ICloneContentTree::refreshChildrenOfItem(ICloneFileSystemItem* item, bool setIn)
{
    if (!item) {
        return;
    }
    // The item now decides for everything below it, also below folders never opened, whose entries
    // would otherwise stay in the list unseen.
    const QString below = item->path() + QLatin1Char('/');
    for (const QString& entry : m_project->excludePathListArray()) {
        // The slash at the end of the prefix keeps neighbours apart: "/a/b/" does not match
        // "/a/bc".
        if (entry.startsWith(below)) {
            m_project->removePathFromExcludePathList(entry);
        }
    }
    // A folder not opened yet has no rows to update; when it is read, they get their state from
    // this item and the list.
    if (!item->childrenArray()) {
        return;
    }
    for (const std::unique_ptr<ICloneFileSystemItem>& child : *item->childrenArray()) {
        uint32_t attr = child->attr() & ~ICloneFileSystemItem::AttrExcludedBelow;
        attr = setIn ? (attr | ICloneFileSystemItem::AttrIncluded) : (attr & ~ICloneFileSystemItem::AttrIncluded);
        child->setAttr(attr);
        m_project->removePathFromExcludePathList(child->path());
        changed(child.get());
        refreshChildrenOfItem(child.get(), setIn);
    }
}

// Brings the folders above in line with the item. Their mixed state is read from the exclude list,
// so the list must be up to date before this is called.
void ICloneContentTree::refreshParentsOfItem(ICloneFileSystemItem* item)
{
    if (!item) {
        return;
    }
    const bool checked = item->attr() & ICloneFileSystemItem::AttrIncluded;
    for (ICloneFileSystemItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
        uint32_t attr = ancestor->attr() | ICloneFileSystemItem::AttrExcludedBelow;
        if (checked) {
            attr |= ICloneFileSystemItem::AttrIncluded;
            // A ticked item cannot lie in an excluded folder, so the folder's own entry goes.
            // Working upwards matters: this entry must be gone before the next folder up is asked
            // whether anything below it is excluded.
            m_project->removePathFromExcludePathList(ancestor->path());
        }
        if (attr & ICloneFileSystemItem::AttrIncluded) {
            if (m_project->isPathChildInExcludePathList(ancestor->path())) {
                attr |= ICloneFileSystemItem::AttrExcludedBelow;
            } else {
                // Nothing below is left out any more, so the folder changes from mixed to fully
                // ticked.
                attr &= ~ICloneFileSystemItem::AttrExcludedBelow;
            }
        }
        ancestor->setAttr(attr);
        changed(ancestor);
    }
}

// Writes down one by one the unticked rows beside the item, which until now may have been covered
// only by an excluded folder above. Without a parent the top-level rows are the siblings.
void ICloneContentTree::insertIntoExcludePathListUncheckedBrothersOfItem(ICloneFileSystemItem* item)
{
    ICloneFileSystemItem* parent = item ? item->parent() : nullptr;
    Items* siblings = parent ? parent->childrenArray() : &m_currentFolderContent;
    if (!siblings) {
        return;
    }
    for (const std::unique_ptr<ICloneFileSystemItem>& sibling : *siblings) {
        // The item itself is skipped because on the higher levels it is a folder that is still
        // unticked; listing it would exclude again what is being ticked inside it.
        if (sibling.get() != item && !(sibling->attr() & ICloneFileSystemItem::AttrIncluded)) {
            m_project->addPathToExcludePathList(sibling->path());
        }
    }
}

// False for top-level items, so unticking all of them never excludes the root itself. The item
// counts as one of the rows, so its flag must be cleared beforehand.
bool ICloneContentTree::isAllUncheckedBrothersOfItem(ICloneFileSystemItem* item)
{
    ICloneFileSystemItem* parent = item ? item->parent() : nullptr;
    if (!parent || !parent->childrenArray()) {
        return false;
    }
    for (const std::unique_ptr<ICloneFileSystemItem>& sibling : *parent->childrenArray()) {
        if (sibling->attr() & ICloneFileSystemItem::AttrIncluded) {
            return false;
        }
    }
    return true;
}

// Looks up the startup flag by itself; the reading of a folder passes it in, to ask only once for
// all names.
bool ICloneContentTree::isPathInHiddensList(const QString& relativePath) const
{
    return isPathInHiddensList(relativePath, ISynchronContainer::isStartupVolume(sourceRoot()));
}

bool ICloneContentTree::isPathInHiddensList(const QString& relativePath, bool startupVolume) const
{
    const auto hides = [&relativePath](const QString& entry) {
        if (entry.endsWith(QLatin1Char('*'))) {
            return relativePath.startsWith(entry.left(entry.size() - 2));
        }
        return relativePath == entry;
    };
    // The second list applies only when the source is the startup volume; the first applies to any
    // source.
    return std::any_of(m_hiddens.cbegin(), m_hiddens.cend(), hides)
        || (startupVolume && std::any_of(m_startupHiddens.cbegin(), m_startupHiddens.cend(), hides));
}

bool ICloneContentTree::isPathInExpandedFoldersList(const QString& path) const
{
    return m_expandedFoldersList.contains(path);
}

void ICloneContentTree::addPathToexpandedFoldersList(const QString& path)
{
    if (!m_expandedFoldersList.contains(path)) {
        m_expandedFoldersList << path;
    }
}

void ICloneContentTree::removePathFromExpandedFoldersList(const QString& path)
{
    m_expandedFoldersList.removeAll(path);
}

// Noted in two places: the flag is lost when the row is rebuilt, while the path stays in the list
// until the source changes or the folder is collapsed.
void ICloneContentTree::itemDidExpand(ICloneFileSystemItem* item)
{
    if (item) {
        item->setAttr(item->attr() | ICloneFileSystemItem::AttrExpanded);
        addPathToexpandedFoldersList(item->path());
    }
}

// Only this folder is forgotten. Folders expanded below it stay in the list.
void ICloneContentTree::itemWillCollapse(ICloneFileSystemItem* item)
{
    if (item) {
        item->setAttr(item->attr() & ~ICloneFileSystemItem::AttrExpanded);
        removePathFromExpandedFoldersList(item->path());
    }
}
