/*
 * Lists folders from disk one level at a time and, while the analysis flag is set, gives each
 * newly listed item a sync type by comparing it with the item at the same path in the other tree.
 * The work happens in children(): the first call reads the folder, finds its counterpart from the
 * other root and compares modification times name by name. The result is kept for the item's life,
 * so changing the flag does not touch folders already listed. Both flags are plain globals shared
 * by all trees, so the trees have to be used from one thread.
 */
#include "Synchronizer/Interface/FileSystemItem.h"

#include "Platform/Files/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace {

bool g_needFullAnalyze = false;
// Set while the other tree is walked for a counterpart: what is listed there is not compared back.
bool g_lookingUp = false;

// The entries of a folder that the trees show (hidden ones left out); nothing when it cannot be listed.
std::optional<QStringList> folderEntries(const QString& folder)
{
    // A folder that cannot be listed stays nullopt and does not become an empty list; children()
    // needs the difference to tell a file from an empty folder.
    std::optional<QStringList> names = FileUtils::folderEntries(folder);
    if (names) {
        names->removeIf([](const QString& name) {
            return name.startsWith(QLatin1Char('.'));
        });
    }
    return names;
}

// The modification time (links followed); nothing when it cannot be read.
std::optional<std::pair<int64_t, long>> modificationTime(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Seconds and nanoseconds are both kept, so two files changed within the same second can still
    // differ.
    return std::make_pair(int64_t(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
}

} // namespace

bool FileSystemItem::needFullAnalyze()
{
    return g_needFullAnalyze;
}

void FileSystemItem::setNeedFullAnalyze(bool on)
{
    g_needFullAnalyze = on;
}

FileSystemItem::FileSystemItem(const QString& path, FileSystemItem* parent)
    : m_parent(parent)
{
    QString trimmed = path;
    // fileName() of a path that ends in "/" is empty, so "/data/docs/" is cut to "/data/docs" to
    // give "docs". A lone "/" is kept.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    m_name = QFileInfo(trimmed).fileName();
    if (parent) {
        // Below the root "/data", the folder "docs" gets the root path "docs" and its file "a.txt"
        // gets "docs/a.txt". Both trees build these the same way, which is what makes counterparts
        // findable.
        m_rootPath = parent->m_rootPath.isEmpty() ? m_name : parent->m_rootPath + QLatin1Char('/') + m_name;
        m_syncRootItem = parent->m_syncRootItem;
    } else {
        m_srcFolder = trimmed;
    }
}

// Only a root stores a path; the others build theirs by walking up through their parents.
QString FileSystemItem::fullPath() const
{
    if (!m_parent) {
        return m_srcFolder;
    }
    const QString parentPath = m_parent->fullPath();
    // A root of "/" already ends in a slash; without the test its children would become "//name".
    return parentPath.endsWith(QLatin1Char('/')) ? parentPath + m_name : parentPath + QLatin1Char('/') + m_name;
}

QString FileSystemItem::relativePath() const
{
    return m_parent ? m_name : m_srcFolder;
}

// Searches the parent's list for this very pointer, so the cost grows with the size of the folder.
// It reads m_children directly and so never starts a listing.
int FileSystemItem::indexInParent() const
{
    if (!m_parent || !m_parent->m_children) {
        return 0;
    }
    const auto& siblings = *m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this) {
            return int(i);
        }
    }
    return 0;
}

const std::vector<std::unique_ptr<FileSystemItem>>* FileSystemItem::children()
{
    if (!m_listed) {
        // Set before the attempt, so that a file or an unreadable folder is not tried again on
        // each call.
        m_listed = true;
        const QString path = fullPath();
        // A file (or anything else that is not a folder) cannot be opened as one and has no list.
        if (const std::optional<QStringList> names = folderEntries(path)) {
            // Created even when there are no names: an empty list means an empty folder, no list
            // means not a folder.
            m_children.emplace();
            // The counterpart of each new child is the child of the same name of this folder's
            // counterpart: that folder is looked up once, its children found by name.
            const bool comparing = g_needFullAnalyze && !g_lookingUp && !names->isEmpty();
            QHash<QString, FileSystemItem*> counterparts;
            if (comparing) {
                // Looking up the counterpart may list folders of the other tree. Without this flag
                // those would look themselves up in this tree, where the current folder is marked
                // as listed but has no children yet. Items first listed during the lookup stay
                // NotCompared.
                g_lookingUp = true;
                // When the counterpart folder does not exist the map stays empty, and every child
                // here becomes Missing.
                if (FileSystemItem* other = fileSystemItemForRootItem(m_syncRootItem, m_rootPath)) {
                    if (const auto* otherChildren = other->children()) {
                        counterparts.reserve(qsizetype(otherChildren->size()));
                        for (const auto& otherChild : *otherChildren) {
                            // The first of a name wins, as a search by name finds it.
                            if (!counterparts.contains(otherChild->m_name)) {
                                counterparts.insert(otherChild->m_name, otherChild.get());
                            }
                        }
                    }
                }
                g_lookingUp = false;
            }
            for (const QString& name : *names) {
                auto child = std::make_unique<FileSystemItem>(
                    path.endsWith(QLatin1Char('/')) ? path + name : path + QLatin1Char('/') + name, this);
                if (comparing && child->m_syncType == NotCompared) {
                    // The results of compare() are not SyncType values and are translated here: 0
                    // to Missing (5), 2 to Same (1), 1 to Different (4).
                    switch (child->compare(counterparts.value(child->m_name))) {
                    case 0:
                        child->m_syncType = Missing;
                        break;
                    case 2:
                        child->m_syncType = Same;
                        break;
                    default:
                        child->m_syncType = Different;
                        break;
                    }
                }
                m_children->push_back(std::move(child));
            }
        }
    }
    return m_children ? &*m_children : nullptr;
}

int FileSystemItem::numberOfChildren()
{
    const auto* list = children();
    return list ? int(list->size()) : -1;
}

FileSystemItem* FileSystemItem::childAtIndex(int index)
{
    const auto* list = children();
    if (!list || index < 0 || index >= int(list->size())) {
        return nullptr;
    }
    return (*list)[size_t(index)].get();
}

FileSystemItem* FileSystemItem::childForPath(const QString& name)
{
    const auto* list = children();
    if (!list) {
        return nullptr;
    }
    for (const auto& child : *list) {
        if (child->m_name == name) {
            return child.get();
        }
    }
    return nullptr;
}

FileSystemItem* FileSystemItem::fileSystemItemForRootItem(FileSystemItem* root, const QString& rootPath)
{
    FileSystemItem* item = root;
    // An empty path has no components and gives the root itself. "docs/a.txt" goes from the root
    // to "docs" and then to "a.txt", listing each folder on the way if it was not listed before.
    const QStringList components = rootPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (!item) {
            return nullptr;
        }
        item = item->childForPath(component);
    }
    return item;
}

int FileSystemItem::compare(FileSystemItem* other) const
{
    if (!other || other->m_rootPath != m_rootPath) {
        return 0;
    }
    const auto mine = modificationTime(fullPath());
    const auto theirs = modificationTime(other->fullPath());
    // A time that cannot be read on either side counts as different. A folder is judged by its own
    // modification time, not by those of its contents.
    return mine && theirs && *mine == *theirs ? 2 : 1;
}
