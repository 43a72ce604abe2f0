#pragma once

#include "Stowen/Model/CObjPointer.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

class CBackup;
class CBackupItem;
class CUDArch;

// What the file system says of one item, read by the folder that lists it, relative to the folder's
// open descriptor (no walk of the whole path per item).
struct CBItemDiskState
{
    const CBackupItem* item = nullptr;
    bool exists = false;
    mode_t linkMode = 0; // the item itself (a link as a link)
    mode_t mode = 0; // what a link points at (0 when nothing); the item itself otherwise
    off_t size = 0; // of the item itself
    struct timespec modified {}; // of the item itself
    // Status change of the item itself; zero where the file system keeps none.
    timespec changed = {};
    // The identity of the item itself.
    dev_t device = 0;
    ino_t inode = 0;
    // Why the item could not be read (an errno value); 0 when it was read or is simply not there.
    int error = 0;

    // Reads the item at path, relative to folderFd (AT_FDCWD for a whole path).
    static CBItemDiskState read(int folderFd, const char* path);
    // Reads what the symbolic link at path leads to, as if it stood there itself: nothing exists when the
    // link leads nowhere. Only the link mode tells the link.
    static CBItemDiskState readTarget(int folderFd, const char* path);

private:
    // Takes the kind, size, dates and identity of what info describes.
    void take(const struct stat& info);
};

// The ordered children of a project or of a folder item, with the operations that walk the tree.
//
// Children are ordered by name without regard to case, with an exact tie-break (so "README" and
// "Readme" are two items in a fixed order), ascending or descending as CBackupItem::m_nSortOrder says;
// any other value keeps the order in which children came, new ones in front. A container notes the
// order it is sorted in and sorts itself again on its next use after the order changed, so look-ups
// never miss an item.
class CBackupItemsContainer
{
public:
    CBackupItemsContainer();
    // Empties the subtree first, which breaks the child-parent cycles.
    virtual ~CBackupItemsContainer();

    CBackupItemsContainer(const CBackupItemsContainer&) = delete;
    CBackupItemsContainer& operator=(const CBackupItemsContainer&) = delete;

    // Refreshes every child (top-level items marked removed excepted), always resetting the in-archive
    // mark whatever resetInBackup says.
    virtual void refreshFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup);
    // Filters the children, only when recursive.
    virtual void applyFilters(CBackup* project, bool setUser, bool recursive);
    virtual void resetLocationInBackup();
    // Empty for a project; an item answers its parent.
    virtual CObjPointer<CBackupItem> getParent() const;
    virtual void clearLastBackupDate();
    // Whether an incremental build takes every item it lists afresh: none has a last-backup date (they
    // were cleared, or never set), so none is left out as unchanged.
    bool takesEveryItemAfresh() const;
    // Writes or reads a block of type 2 with the children (reading throws CUDArchError on a damaged or
    // hostile file).
    virtual void serialize(CUDArch& archive, bool topLevelOnly);

    int getItemCount() const;
    // Empty out of range.
    CObjPointer<CBackupItem> getItemAt(int index) const;
    // The children in the current order.
    const std::vector<CObjPointer<CBackupItem>>& items() const;

    // The child for path (made when needed); top-level items keep their absolute path, others only
    // the last component.
    CObjPointer<CBackupItem> insertNewItem(const QString& path, CObjPointer<CBackupItem> parent);
    // The child stored under exactly this path (or last component, below the top level); empty when
    // none.
    CObjPointer<CBackupItem> findItem(const QString& path) const;
    // The children other than the one stored under path whose name (last component) is exactly that
    // of path, in order: at the top level, items of one name in different folders.
    std::vector<CObjPointer<CBackupItem>> findNamesakes(const QString& path) const;
    void removeItem(CObjPointer<CBackupItem> item);
    void removeAllItems();

    void clearIncludedToStreamFlag();
    void setLastBackupDateToItems(const QDateTime& date);
    void addHistoryDataForBackupArchive(uint16_t index);
    void removeHistoryDataForBackupArchive(uint16_t index);
    // Takes an archive out of the history of an archive list it is removed from: later archives come one
    // index down, each keeping the state it had. laterRecorded: an archive after it has its history
    // already (the one the running build adds has none yet).
    void removeArchiveFromHistory(uint16_t index, bool laterRecorded);
    void setLegacyHistory(CBackup* project);
    uint64_t computeTotalFileCount() const;

    // The archiver's list of a build: "-C" lines for the folders of the top-level items, then one line
    // per included item, folders before their contents. Answers the number of item lines.
    uint32_t collectIncludedFilesToStream(FILE* stream, bool incremental, double& totalSize);
    // The list of items to extract from the archive archiveIndex; an item that skip answers true for is
    // left out with everything below it. An item that entered answers true for is not named itself, only
    // what lies below it: a folder that is reached through a link which has to stay.
    uint32_t collectItemsForRestoreToStream(FILE* stream,
                                            bool recursive,
                                            bool withDirectories,
                                            uint16_t archiveIndex,
                                            bool onlyInArchive,
                                            const std::function<bool(const CBackupItem&)>& skip = {},
                                            QSet<QByteArray>* notInArchive = nullptr,
                                            const std::function<bool(const CBackupItem&)>& entered = {});

    // The same restore in the archiver's fast form: the top-level items that the list above starts from
    // are named whole (the archiver takes everything below them at its own speed, where a list of
    // every name costs it time that grows with the square of the list), and each item below them that
    // the list above leaves out goes into the exclusions, one name a line, with everything below it.
    // An exclusion that its file cannot hold (control characters, or blanks at either end, which the
    // archiver drops) goes into oddExclusions instead. A top-level item that entered answers true for is
    // not named: the items right below it are, each whole. Answers the number of items the list above would
    // name, or nothing when this form cannot stand for it (two top-level items of one name).
    std::optional<uint32_t> collectWholeItemsForRestore(QByteArray& list,
                                                        QByteArray& exclusions,
                                                        QList<QByteArray>& oddExclusions,
                                                        bool withDirectories,
                                                        uint16_t archiveIndex,
                                                        bool onlyInArchive,
                                                        const std::function<bool(const CBackupItem&)>& skip,
                                                        QSet<QByteArray>* notInArchive,
                                                        const std::function<bool(const CBackupItem&)>& entered = {});

    // The exclusions of an item named whole in a restore: each item below folder that leftOut answers
    // true for goes into exclusions (one name a line, everything below it with it), or into
    // oddExclusions when the file cannot hold its name. Answers how many items below folder are kept.
    static uint32_t collectRestoreExclusions(const CBackupItemsContainer& folder,
                                             const std::function<bool(const CBackupItem&)>& leftOut,
                                             QByteArray& exclusions,
                                             QList<QByteArray>& oddExclusions);

    // Whether an incremental build leaves the item out: it has a last-backup date and neither its
    // modification date nor its change time is later.
    static bool needExcludeFromIncrementalBackup(const CObjPointer<CBackupItem>& item);

    // Warnings of the last build list (a top-level item not found, an entry that could not be read);
    // meaningful on the project.
    uint32_t m_nWarnCount = 0;
    bool m_bHasWarnings = false;
    // The archiver's name transformations that the last build list needs: they store the entries of
    // top-level links, which the list names through the links or by their targets, under the links' own
    // names. Empty when the list holds no such link; meaningful on the project.
    QStringList m_aListTransforms;
    // The name the archiver reads in the last build list for each top-level link to a file, with the name
    // its entry is stored under.
    QList<QPair<QByteArray, QByteArray>> m_aFollowedFileNames;

protected:
    // This container as an item; nullptr for a project.
    virtual CBackupItem* containerItem();

    // Refreshes the children that live in folderPath (empty for the top level). states, when given, holds
    // what was already read of the children, in their order.
    void refreshChildren(CBackup* project,
                         const QString& folderPath,
                         bool recurse,
                         bool onlyIncluded,
                         const std::vector<CBItemDiskState>* states = nullptr);
    // Reads the state of each child (in order) relative to folderFd, the open folder they live in.
    std::vector<CBItemDiskState> readChildStates(int folderFd) const;
    // Merges new children (no two exactly equal, none equal to a present child) into the order.
    void addNewChildren(std::vector<CObjPointer<CBackupItem>>&& fresh);
    void ensureOrder() const;
    // Index of the child stored exactly under storedPath; -1 when none.
    int indexOfStored(const QString& storedPath) const;

    // Exchanges the whole tree with another container of the top level.
    void swapChildren(CBackupItemsContainer& other);

    // Reads the children of a block of type 2 whose count has been read.
    void readChildren(CUDArch& archive, uint32_t count, bool topLevelOnly);

private:
    struct BuildPass;

    // gone: the children lie below a folder that is no longer one, and are recorded as not on disk.
    void addHistoryData(uint16_t index, bool gone);
    uint32_t collectBuildList(FILE* stream, bool incremental, double& totalSize, CBackup* project, BuildPass& pass);
    // Lists a top-level link to a file as that file: the list names the file by its own folder and name,
    // and a name transformation stores it under the link's name. Answers the lines written, or nothing
    // when the archiver cannot be told so.
    std::optional<uint32_t> listFollowedFile(FILE* stream, CBackupItem& item, QString& lastFolder);
    // The items right below folder that leftOut does not answer true for, each named whole with its
    // exclusions, as collectWholeItemsForRestore names a top-level item; those the archive does not hold
    // go into notInArchive. Answers how many items below folder are kept.
    static uint32_t collectWholeChildrenForRestore(const CBackupItemsContainer& folder,
                                                   const std::function<bool(const CBackupItem&)>& leftOut,
                                                   uint16_t archiveIndex,
                                                   QByteArray& list,
                                                   QByteArray& exclusions,
                                                   QList<QByteArray>& oddExclusions,
                                                   QSet<QByteArray>* notInArchive);

    mutable std::vector<CObjPointer<CBackupItem>> m_aItems;
    // The sort order the children are in: 1, -1, or 0 for the order of arrival.
    mutable int8_t m_nOrderedBy = 1;
};
