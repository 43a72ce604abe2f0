#pragma once

#include "Stowen/Model/CBIHistoryState.h"
#include "Stowen/Model/CBackupItemsContainer.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Model/CRefCounter.h"
#include "Stowen/Model/WildcardSafeMode.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

class CBackup;
class CUDArch;
class IBackupItemPeer;

// One file or folder of a project's tree: what the disk showed at the last refresh, whether it is to
// be saved, and in which archives it went.
class CBackupItem : public CRefCounter, public CBackupItemsContainer
{
public:
    enum Flag : uint32_t
    {
        FlagFolder = 0x1,
        FlagInvisible = 0x2,
        FlagSymLink = 0x4,
        // The name stands for another kind of entry (file, folder, link) than at the last archive
        // that recorded the item: the next archive's history says so (CBIHistoryState::NewForm).
        FlagChangedKind = 0x10,
        FlagApplication = 0x40,
        FlagFinderData = 0x80,
        FlagPackage = 0x100,
        FlagTemplate = 0x400,
        FlagIncludedByDefault = 0x800,
        FlagIncludedByUser = 0x1000,
        FlagExcludedByUser = 0x2000,
        FlagInArchiveListing = 0x4000,
        FlagExists = 0x8000,
    };

    CBackupItem(const QString& path, CObjPointer<CBackupItem> parent);
    ~CBackupItem() override;

    void refreshFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup) override;
    void applyFilters(CBackup* project, bool setUser, bool recursive) override;
    void resetLocationInBackup() override;
    CObjPointer<CBackupItem> getParent() const override;
    void serialize(CUDArch& archive, bool topLevelOnly) override;

    // Lists the folder's entries into the tree and refreshes them.
    void addSubItmesFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup);

    void setPath(const QString& path);
    QString getStoredPath() const
    {
        return m_sPath;
    }
    QString getName() const;
    QString getTarComparablePath() const;
    // Relative to the folder that holds the top-level item.
    QString getPath() const;
    QString getAbsolutePath() const;
    CObjPointer<CBackupItem> getRootItem();
    // The interface companion made for this item; nullptr without one.
    IBackupItemPeer* getItemPeer() const
    {
        return m_pItemPeer.get();
    }
    bool isTopLevel() const
    {
        return m_pParent.isNull();
    }

    void setModificationDate(const QDateTime& date);
    void setLastBackupDate(const QDateTime& date);

    // Identity: the same name and, for top-level items, the same absolute path, both exactly.
    bool operator==(const CBackupItem& other) const;
    // Names compared without regard to case; false when either has no name.
    bool operator<(const CBackupItem& other) const;
    bool operator>(const CBackupItem& other) const;

    bool isFolder() const
    {
        return m_nFlags & FlagFolder;
    }
    bool isSymLink() const
    {
        return m_nFlags & FlagSymLink;
    }
    // A top-level item that is a symbolic link stands for what it leads to: the user chose that file or
    // folder by the link's name. Links below the top level are archived as links.
    bool isFollowedLink() const
    {
        return isSymLink() && isTopLevel();
    }
    // Whether the entries of the item's folder belong to the tree: a folder, or a top-level link to one.
    bool holdsEntries() const
    {
        return isFolder() && (!isSymLink() || isTopLevel());
    }
    bool existsOnDisk() const
    {
        return m_nFlags & FlagExists;
    }
    bool isIncluded() const;
    void setIncludeByUser(bool include);
    // A top-level item whose volume has left the mount point it had when the item was last found (a
    // disk mounted by hand or by fstab that is not mounted now): whatever lies at its path now (the
    // disk's empty mount point) is not the item, which is not on disk.
    bool isOnMissingVolume() const;
    // What to tell of such an item: the volume and where it is not mounted; empty while it is in place.
    QString missingVolumeText() const;
    bool isParentIncluded() const;

    bool isInsertedInArchive(uint16_t index) const;
    bool isInsertedInArchives(uint16_t a, uint16_t b) const;
    // Whether the item or anything below it went into one of the archives a to b.
    bool isSubtreeInArchives(uint16_t a, uint16_t b) const;
    // Whether the item was on disk when archive index was built (false without history up to there).
    bool existedAtArchive(uint16_t index) const;
    // The archive from which on the item, and each folder above it, has had the form it had at archive
    // index: earlier archives hold another kind of entry under its name (or under a folder's name above
    // it). 0 when the form never changed.
    uint16_t formStartAt(uint16_t index) const;
    // Whether a chain of archives from lo to hi gives the item in its form at hi: one of the archives
    // from its form's start on holds it.
    bool isInsertedInChain(uint16_t lo, uint16_t hi) const;
    bool getLastHistoryState(CBIHistoryState& state) const;
    void removeHistoryStateForIndex(uint16_t index);
    void openHistoryAtIndex(uint16_t index, bool flag);
    void closeHistoryAtIndex(uint16_t index, bool flag);

    // Writes the item's list line (its folders first, once per pass); answers count plus the lines
    // written.
    uint32_t includeItemToStream(FILE* stream, uint32_t count);

    // Escapes a name for a list file of the archiver: backslash, line feed, carriage return and tab
    // become backslash sequences, which the archiver turns back.
    static QByteArray makeTarWildcardSafePath(const QString& path, WildcardSafeMode mode);
    // The escaped name with "./" in front when it would otherwise read as an option or lose its
    // leading blanks.
    static QByteArray makePathStringForTar(const QString& path, WildcardSafeMode mode);
    // The "-C" line of a list file for a folder: the archiver reads it as an option with a quoted
    // argument, so the folder is escaped twice over.
    static QByteArray makeChangeDirLine(const QString& folder);
    // The name the archiver reads from the list line of makePathStringForTar: the path's bytes, with
    // "./" in front where the line has it.
    static QByteArray tarListedName(const QString& path);

    // 1 ascending, -1 descending, anything else: no order, new children in front.
    static int32_t m_nSortOrder;
    static int32_t comparisonSign();

    uint32_t m_nFlags = FlagIncludedByDefault;
    uint64_t m_nSize = 0;
    QDateTime m_dtModified;
    QDateTime m_dtLastBackup;
    uint32_t m_nCreator = 0;
    uint32_t m_nType = 0;
    std::vector<CBIHistoryState> m_aHistory;
    // The change time found on disk (invalid where the file system keeps none); read by each refresh
    // and never stored.
    QDateTime m_dtStatusChanged;
    // The size and modification date the item had when a build last took it, kept from the first refresh
    // that found others on disk until a build takes the item again. A file restored from a snapshot comes
    // back with older dates than its last backup: only its difference from this record tells that it
    // changed. The project file stores these in place of the ones found since, so the difference outlives
    // a save before the next build.
    struct BackupRecord
    {
        uint64_t size = 0;
        QDateTime modified;
    };
    std::optional<BackupRecord> m_backupRecord;
    // Whether the size or the modification date on disk differs from what the item had at its last backup.
    bool differsFromBackupRecord() const;
    // Why the last refresh could not read the item's own entry (m_nStatError) or, for a folder, list its
    // entries (m_nListError): an errno value, 0 when all was read. Never stored; a build names such items,
    // since what lies behind them is in no archive.
    int m_nStatError = 0;
    int m_nListError = 0;
    bool m_bIncludedToStream = false;
    bool m_bInListForBackup = false;
    bool m_bRemoved = false;
    // The item, or a folder above it, is what no build takes (NeverArchived): it is never included,
    // whatever the filters and the user's choices say. Set by each refresh and never stored.
    bool m_bNeverArchived = false;
    // The item stands at the place of a disk that is not mounted now (NestedDisks): the last refresh left
    // it and everything below it as they were, and a build takes nothing there. Never stored.
    bool m_bOnMissingDisk = false;
    // The volume that held a top-level item when it was last found on disk: its mount point and its name
    // as the user sees it. Empty for an item on the system volume ("/"), which never leaves.
    QString m_sVolumeMountPoint;
    QString m_sVolumeName;

protected:
    CBackupItem* containerItem() override;

private:
    friend class CBackupItemsContainer;

    // state, when given, is what the parent folder already read of this item.
    void refreshAt(CBackup* project,
                   const QString& absolutePath,
                   bool recurse,
                   bool onlyIncluded,
                   bool resetInBackup,
                   const CBItemDiskState* state = nullptr);
    void addSubItemsAt(CBackup* project,
                       const QString& absolutePath,
                       bool recurse,
                       bool onlyIncluded,
                       bool resetInBackup);
    // Writes line as the item's own line of a build list and marks the item as listed; answers count
    // plus the line written.
    uint32_t writeOwnLine(FILE* stream, QByteArray line, uint32_t count);
    // A top-level item's refresh: one on a missing volume is not on disk, nor is anything below it; one
    // that is found remembers the volume that holds it.
    void refreshTopLevel(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup);
    void rememberVolume(CBackup* project);
    void markNotOnDisk(CBackup* project);
    void dropChildrenOfPackage(CBackup* project);
    // The name now stands for another kind of entry: this item and everything below it count as new to
    // the next build, and what lay below a folder that is no longer one is no longer on disk.
    void startNewForm();
    bool isExcludedMountFolder() const;
    // The history state at archive index: that of the last entry not above it; 0 without one.
    uint16_t historyStateAt(uint16_t index) const;

    QString m_sPath;
    CObjPointer<CBackupItem> m_pParent;
    std::unique_ptr<IBackupItemPeer> m_pItemPeer;
};
