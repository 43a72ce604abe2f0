#pragma once

#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/CBackupItemsContainer.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Model/CRefCounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/IBackupProject.h"
#include "Stowen/Model/NestedDisks.h"
#include "Stowen/Model/NeverArchived.h"
#include "Stowen/Model/ScheduleDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

class CUDArch;
class IBackup;
class IBackupHost;
class IBackupPeer;

// The header file beside an item-tree file: its last extension replaced by "bih".
QString VXProjectHeaderFileName(const QString& path);

enum CBMethodType : int32_t
{
    CBMethodFull = 0,
    CBMethodIncremental = 1,
    CBMethodVersioned = 2,
};

enum CBCryptMethod : int32_t
{
    CBCryptNone = 0,
    CBCryptBlowfish = 1,
    CBCryptTripleDES = 2,
    CBCryptAES128 = 3,
    CBCryptAES256 = 4,
};

struct CBCryptMethodInfo
{
    CBCryptMethod method;
    const char* extension; // nullptr for none
    const char* cipher; // the openssl cipher name; nullptr for none
};
extern const CBCryptMethodInfo cryptMethodTable[5];

// Filter bits of CBackup::m_nFilters.
enum CBFilter : uint32_t
{
    CBFilterInvisible = 1,
    CBFilterFinderData = 2,
    CBFilterApplications = 4,
    CBFilterAliases = 8,
    CBFilterByPattern = 16,
};

// The label colour of a project in the list.
struct CBColor
{
    float red = 0.87f;
    float green = 0.87f;
    float blue = 0.87f;
    float alpha = 1.0f;
    bool operator==(const CBColor&) const = default;
};

// One backup project: what to save (its item tree), where (its location), how (method, compression,
// split size, encryption, filters), when (its schedule), and the archives it has made. Owned by the
// registry through CObjPointer<CBackup>; stored as an item-tree file (.bif) and a header file (.bih).
class CBackup : public CRefCounter, public CBackupItemsContainer, public IBackupProject
{
public:
    explicit CBackup(const QString& name);
    ~CBackup() override;

    // --- Properties ---------------------------------------------------------------------------------
    void setName(const QString& name);
    QString getName() const
    {
        return m_sName;
    }
    void setSelectedArchive(const QString& name);
    void setExcludePattern(const QString& pattern);
    void setLastBuiltDate(const QDateTime& date);
    void setColor(const std::optional<CBColor>& color);
    std::optional<CBColor> getColor() const
    {
        return m_pColor;
    }
    void setNextProcessDate(const QDateTime& date);
    void setUUID(const QString& uuid);
    QString getUUID() const
    {
        return m_sUUID;
    }
    void setDestPath(const QString& path);
    void setExcludeInvisible(bool on);
    void setExcludeFinderData(bool on);
    void setExcludeApplications(bool on);
    void setExcludeAliases(bool on);
    void setExcludeByPattern(bool on);
    void setBackupMethod(CBMethodType method);
    void setSelection(bool selected);
    void setPasswordMD5(const unsigned char* digest) override;
    void setPasswordInKeychain(bool inKeychain) override;
    void clearLastBackupDate() override;

    bool isLocationDeviceCDRWType() const;
    bool isLocationDeviceCDRW_ZANDOR_Type() const;
    int getLocationDeviceType() const;
    QString getDestPath(bool unused = false) const;
    IBLocation* getLocation() const
    {
        return m_pLocation.get();
    }

    // Names compared without regard to case; never equal when either has no name.
    bool operator==(const CBackup& other) const;
    bool operator!=(const CBackup& other) const;

    // A version 1 UUID in upper case; null when the library fails.
    static QString generateUUID();
    // The MD5 digest of the password's UTF-8 bytes.
    static std::array<unsigned char, 16> passwordDigest(const QString& password);

    void sendTextInfo(const QString& text, int type, unsigned char target) const;
    IBackupPeer* peer() const
    {
        return m_pBackupPeer.get();
    }
    // The task runner of the peer; nullptr when the peer has none.
    IBackup* getBackupPeer() const;

    void refreshFromDisk(CBackup* project, bool recurse, bool onlyIncluded, bool resetInBackup) override;
    void refreshProcessStep();
    // What the item tree leaves out of every build, as read at the start of the last refresh.
    const NeverArchived& neverArchived() const
    {
        return m_neverArchived;
    }
    // Reads it again, and which disks mounted inside the items are missing: each refresh starts with
    // this, since the destination, the preferences and the mounts change.
    void readNeverArchived();
    // The disks mounted inside the items, and which of them were missing at the last reading.
    const NestedDisks& nestedDisks() const
    {
        return m_nestedDisks;
    }
    NestedDisks& nestedDisks()
    {
        return m_nestedDisks;
    }

    // Removes the project files and the project's keychain item.
    void close();
    // Gives the project another name and moves its project files in the Backups folder to it at once:
    // the item-tree file and the header file (with the name inside rewritten), replacing no file that is
    // not the project's own and leaving none under the old name. The keychain item of a kept password
    // takes the new name. On failure (why in error) the project keeps its name and files. The registry's
    // renameBackup checks the name first.
    [[nodiscard]] bool rename(const QString& name, QString* error = nullptr);
    void addTmpFile(const QString& path);
    void deleteTmpFiles();

    static QString mainAppId();
    static QString mainPrefId();

    // --- Archive names and archive list -------------------------------------------------------------
    QString getNewArchiveName() const;
    QString getNewArchiveName(const QDateTime& when) const;
    // The archive folder: the destination joined with the project name; created when asked (never
    // the location's mount point nor anything above it). Null for a project name that cannot name a
    // folder.
    QString getAbsolutePathName(bool unused, bool create) const;
    QString getAbsoluteNewArchiveName(bool create) const;
    // An archive of the list as the archive folder at the current destination holds it: the folder
    // joined with the recorded name when that file (for a split archive, its first volume) is there.
    // This is where an archive is looked for when the place its record names does not hold it, as
    // after the disk came back at another path and the project was opened from its archive folder
    // there. Null when the folder does not hold it, and for archives on discs.
    QString getArchiveInArchiveFolder(const CBArchivePath& record) const;

    int getArchCount() const;
    int getNextArchiveIndex() const;
    CBArchivePath getArchivePath(int index) const;
    QString getArchiveName(int index) const;
    void addArchName(const QString& name);
    int addArchPath(const CBArchivePath& record);
    // Appends a parsable "full", "incr" or "vers" name; a full one then supersedes the previous full
    // archive (removal of old full archives belongs to the end of a build).
    void addArchNameWithPattern(const QString& name);
    void removeArchNameByIndex(int index);
    void removeAllArchNames();
    void setSelectedArchiveIndex(int index);
    // The newest archive becomes the selected one (none when the list is empty).
    void selectNewestArchive();
    // The archive named by the stored selection when it is listed, else the newest one.
    void selectStoredArchive();
    int findIndexOfFirstSomeTypeArch();
    int getArchIndexByDate(const QDateTime& date) const;
    // Records the archives found in the archive folder. Never deletes anything: a split archive's
    // volumes become one record with its volume count.
    void fillArchivesArrayFromTargetFolder();
    // Removes the entries directly in folder whose names begin with prefix; refuses an empty prefix
    // and a prefix with "/" or "..". False when one could not be removed, the first reason in problem.
    static bool deleteFilesWithPrefix(const QString& folder, const QString& prefix, QString* problem = nullptr);

    // --- Project files ------------------------------------------------------------------------------
    QString makeBifFileName(const QString& unused = QString()) const;
    [[nodiscard]] bool saveTo(const QString& path, bool forceHeader);
    // Steps of a save after which tests stop it as a kill would: nothing of the save runs after them.
    enum class SaveStep
    {
        FilesStaged,
        HeaderReplaced,
        BothReplaced,
    };
    static std::function<bool(SaveStep)> m_saveInterruption;
    [[nodiscard]] bool save();
    [[nodiscard]] bool saveProperties();
    [[nodiscard]] bool load(const QString& path, bool takeDestination);
    [[nodiscard]] bool loadTopContentLevel(const QString& path, bool takeDestination);
    [[nodiscard]] bool reload();
    void delSameAltFormatBif();
    void serialize(CUDArch& archive, bool topLevelOnly) override;
    // Why the last save or load failed; empty after a success.
    QString errorString() const
    {
        return m_sError;
    }

    // The exclusion pattern cut into its tokens (leading white space dropped, empty tokens skipped).
    const std::vector<QByteArray>& excludePatternTokens() const;
    void deleteKeychain();
    // The keychain item of the project's kept password takes the project's current name.
    void renameKeychainItem();

    // --- Schedule -----------------------------------------------------------------------------------
    // Due when the schedule is on and now is later than the next run date (computed and stored first
    // when there is none). The four numbers are not used.
    bool isTimeToBackup(const QDateTime& now, int dayOfMonth, int weekDay, int hour, int minute);

    // --- Building, finishing, restoring ---------------------------------------------------------------
    // One archive run of the project; whether a job was started shows in m_nTarRunning.
    int build(bool unused = true);
    // Not built on this platform: there are no resource forks to keep apart. Always false.
    bool buildRsrcForkArchive(IBackupHost* controller, const QString& archivePath);
    void setFilesFrom(const QString& path);
    void setExcludeFrom(const QString& path);
    void setRsrcForkFolder(const QString& path);
    void setRefreshProcessText(const QString& format);
    // Adds a file or folder of the disk to the top level. The archive stores a top-level item by its
    // name alone: a path whose name another top-level item bears (even one removed from the list, whose
    // archives still hold it) is refused, said in the log, and the result is empty.
    CObjPointer<CBackupItem> addItemFromDisk(const QString& path);
    // Top-level items in the list (not removed) whose name an earlier one bears, each with the first
    // item of that name: a build could not tell them apart.
    std::vector<std::pair<CObjPointer<CBackupItem>, CObjPointer<CBackupItem>>> topLevelNamesakes() const;

    // The end of every job of the project (its runner's report, or a wind-up by the registry).
    void stopTar(bool last,
                 bool stopFirst,
                 const QString& path,
                 int operation,
                 unsigned char flags,
                 bool failed) override;
    bool postBuildProcessing(IBackupHost* controller, const QString& path, unsigned char flags, bool failed);
    // Records a finished archive; its index, or 0xFFFF for a null path.
    uint16_t addArchNameWithCompletedBackup(const QString& path);
    // Drops the previous full archive from the list and its history; its files are only noted, and go
    // once project files that no longer name them are safely written (deleteSupersededArchives). An
    // archive that alone holds the files of a disk this build found not mounted stays; one kept so at an
    // earlier build goes once none of its disks is missing.
    void deleteOldFullArchives();
    void deleteSupersededArchives();
    // The archive that a build job's path names: a split build's path is the splitter's volume prefix,
    // and the archive is named by the count of its volumes; volumes past the last name an archive can
    // count are listed apart.
    struct BuiltArchive
    {
        QString archive;
        bool exists = false;
        int volumes = 0;
        QStringList unnamedVolumes;
    };
    BuiltArchive builtArchive(const QString& path) const;
    // An archive as the log names it: a split one without its last extension, followed by ".*".
    QString shownArchiveName(const QString& archive) const;

    // Restores from the selected archive, or from the chain of archives that ends there.
    int restoreBegining(const QString& folder, const QStringList& files, bool selectedOnly);
    // Before a restore to the original places: makes the folders the list changes into (or that hold the
    // top-level items) when they are gone; refuses a list that names an item before any folder.
    bool prepareOriginalPlaces(const QStringList& files, QString* problem);
    // Why a restore of files (every item that the archives first to last hold, when empty) to the
    // original places must not start: an item whose volume is not mounted would be written into the
    // empty place of its mount point. Empty when nothing stands in the way.
    QString restoreOntoMissingVolume(const QStringList& files, int first, int last) const;
    // Prepares and queues one restore job; the number of listed entries, or -1.
    int restore(int index,
                const QString& folder,
                const QStringList& files,
                unsigned char processAttr,
                unsigned int chainIndex,
                bool start);
    // The report of one restore job; last is set for the last job of the restore, whose line is the
    // restore's verdict.
    bool postRestoreProcessing(IBackupHost* controller, const QString& path, unsigned char flags, bool last = true);

    // IBackupProject
    QString projectName() const override;
    QString projectUUID() const override;
    bool hasTopLevelItems() const override;
    bool isCompressed() const override;
    int backupMethod() const override;
    quint64 fileCount() const override;
    bool isDiscDestination() const override;
    const unsigned char* passwordMD5() const override;
    bool isPasswordInKeychain() const override;
    void startNewArchiveChain() override;
    bool removeFromProcessing() override;
    void lowerTarRunning() override;
    void noteUnarchivedName(const QByteArray& name) override;
    QString archiveFolder() const override;
    QString archiveInArchiveFolder(const CBArchivePath& record) const override;
    // The tools leave what they wrote in the page cache, which the kernel writes back minutes later: a
    // build's archive is recorded, the previous full archive deleted and the run called a success only
    // once the disk holds every file of the archive and their folder; a restore job's verdict speaks of
    // files on the disk once the file systems it wrote to are written out.
    std::optional<DiskFlush::Request>
    flushBeforeVerdict(const QString& path, int operation, unsigned char flags, bool failed) override;
    void flushFailed(const QString& path, int operation, const QString& problem) override;

    // --- Members ------------------------------------------------------------------------------------
    // Each superseded full archive waiting for a successful save: its files go then, where they lie in
    // the project's archive folder; one that lies elsewhere is only named with its folder.
    struct SupersededArchive
    {
        QString folder;
        QString prefix; // of its files' names
        QString shown; // as the log names it
        bool keptForDisk = false; // kept at an earlier build while a disk was not mounted
        bool outside = false; // its record names another folder than the project's archive folder
    };
    std::vector<SupersededArchive> m_aSupersededArchives;
    // Something the running build meant to remove stays: its verdict speaks of warnings.
    bool m_bRunRemovalTrouble = false;
    // The files of the running build's archive as the wait for the disk found them (device and inode):
    // a stopped or failed build removes only these, never a file that has taken one of their names since.
    struct WrittenFile
    {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<WrittenFile> m_aRunArchiveFiles;
    QDateTime m_dtNextProcess;
    int32_t m_nDataVersion = 16;
    QString m_sName;
    QString m_sDestPath;
    int32_t m_nLoadLevel = 0;
    CObjPointer<IBLocation> m_pLocation;
    std::array<unsigned char, 16> m_aPasswordMD5 {};
    CBMethodType m_nMethod = CBMethodVersioned;
    bool m_bCompressed = true;
    uint64_t m_nSizeLimitKB = 0;
    CBCryptMethod m_nCryptMethod = CBCryptNone;
    // Names beginning with "." hold the user's mail, keys and settings here: a new project takes them.
    uint32_t m_nFilters = CBFilterFinderData;
    QString m_sExcludePattern;
    bool m_bScheduled = false;
    int32_t m_nIntervalType = CBSchedWeekly;
    int16_t m_nTimeHH = 18;
    int16_t m_nTimeMM = 30;
    int16_t m_nWeekDay = 5;
    int16_t m_nMonthDay = 1;
    QDateTime m_dtLastBuilt;
    std::vector<CBArchivePath> m_aArchives;
    QString m_sSelectedArchive;
    int32_t m_nSelectedArchiveIndex = -1;
    bool m_bSelected = false;
    bool m_bTreeModified = true;
    bool m_bModified = true;
    QString m_sFilesFrom;
    QString m_sExcludeFrom;
    QString m_sRsrcForkFolder;
    QStringList m_aTmpFiles;
    bool m_bPasswordInKeychain = false;
    QString m_sUUID;
    uint64_t m_nFileCount = 0;
    uint32_t m_nRefreshStep = 0;
    QString m_sRefreshText;
    int32_t m_nFirstRestoreArchive = 0;
    bool m_bUseHistory = false;
    bool m_bTopLevelOnlyLoaded = false;
    std::optional<CBColor> m_pColor = CBColor();

    // Archive tool jobs running in the whole process.
    static int32_t m_nTarRunning;
    // Whether a restore from the item tree names whole top-level items with exclusions where it can
    // (the archiver's fast form) rather than every item; tests compare the two.
    static bool m_bRestoreWholeItems;
    // Archive tool jobs of this project; the registry keeps a busy project.
    int32_t m_nRunningJobs = 0;
    // The temporary build folder that this launch made for the run of a disc destination; the only
    // folder the burn list may delete.
    QString m_sRunBuildFolder;
    // When the run began, less a margin (UTC): the last-backup date of the items it archives, so that a
    // file changed while the tools run is taken again by the next incremental build.
    QDateTime m_dtRunStart;
    // File systems stamp modification and change times from a coarse clock, some only to the second or
    // two: the margin keeps a change made while the tools run from ever being dated before the items'
    // last-backup date. A file changed within it before a build is taken again by the next one.
    static constexpr qint64 kRunStartMarginMs = 2000;
    // The running incremental build takes every item afresh after the dates were cleared: its archive
    // begins a restore chain.
    bool m_bRunStartsChain = false;
    // Names of the running build's list that the archiver skipped (it could not open or find them).
    QList<QByteArray> m_aUnarchivedNames;
    // The places of disks inside the items that the running build found not mounted (NestedDisks).
    QStringList m_aRunMissingDisks;
    // What went wrong with the archives of the running restore, one phrase each ("archive "x" was
    // skipped"), and whether one of its jobs has ended.
    QStringList m_aRestoreTrouble;
    bool m_bRestoreJobEnded = false;
    // Where the running restore writes: the file systems that hold them are flushed before a job's verdict.
    QStringList m_aRestorePlaces;
    // The places of disks that are not mounted, which a restore to the original places leaves out, and
    // whether it had anything to write there (it names them, and ends with warnings).
    QStringList m_aRestoreMissingDisks;
    bool m_bRestoreNamedMissingDisk = false;
    // The rows the user chose for the running restore, by the folder the list changes into and the name
    // (with the path shown for them), and those of them that an archive of the restore is asked for and
    // holds. A chosen row that no archive gives is named in the log, and the restore ends with warnings.
    std::vector<std::pair<QString, QString>> m_aRestoreChosen;
    QSet<QString> m_aRestoreChosenHeld;
    static QString restoreChosenKey(const QString& place, const QString& name);
    void reportChosenNotRestored();
    bool restoreMissesChosenRow() const;

    // The questions of a build's start, also asked by the settings sheet: a name for the project (the
    // input sheet, then numbered tries while the name is taken), and a destination folder.
    bool renameNewProjectByUser();
    bool chooseDestPathByUser();

private:
    // Selects the archive without marking the project modified.
    void selectArchiveKeepingModified(int index);
    void raiseTarRunning();
    int endRunWithoutJob();
    // Whether the temporary folder can take the run's files (see CBackupContainer::prepareTmpFolder).
    // When it cannot, failure and then the reason are logged, to the window and the status line.
    bool tmpFolderReady(const QString& failure);
    void setScheduleAfterStart();
    bool prepareDestination(bool newSlot);
    // The item that a chosen name of a restore list stands for (a path below the folder that holds a
    // top-level item), given the folder the list last changed into when it restores to the original
    // places (null otherwise); of top-level items of one name, those in namesakesLeftOut count only by
    // their folder. nullptr when the tree has none, or more than one.
    CBackupItem*
    findRestoreItem(const QString& name, const QString& folder, const QSet<const CBackupItem*>& namesakesLeftOut) const;
    // Top-level items of one name share their member names in an archive: a restore asks the archive
    // at index for one of them only, the one its history places there, or, when it places none there,
    // the one still on the list. The others are left out; pairs that the history places in that
    // archive together (built before one of them was removed) are clashes, which no restore reads.
    struct RestoreNamesakes
    {
        QSet<const CBackupItem*> leftOut;
        std::vector<std::pair<const CBackupItem*, const CBackupItem*>> clashes;
    };
    RestoreNamesakes restoreNamesakes(uint16_t index) const;
    // Why a restore of files (every item when empty) from the archives first to last cannot start without
    // mixing items of one name; empty when it can.
    QString restoreNamesakeClash(int first, int last, const QStringList& files) const;
    QString uniqueNewArchivePath();
    void unmarkUnreadableItems();
    // Notes the files of an archive that the newest one replaces, for deleteSupersededArchives; record
    // is the archive's record, folder the project's archive folder.
    void noteSupersededArchive(const QString& folder, const CBArchivePath& record, bool keptForDisk);
    // Whether an archive's record names the project's archive folder (or no folder at all: it is known by
    // its name only); where it names another, that folder goes to elsewhere. An archive whose files lie in
    // the archive folder is removed from there whatever its record names.
    bool liesInArchiveFolder(const CBArchivePath& record, const QString& folder, QString* elsewhere) const;
    // Removes the files of the running build's archive (and volumes past the names), which failed or was
    // stopped; names what stays, and why, the archive as shown.
    void removeRunArchive(const QString& shown, const QStringList& files);
    // The archives (file names) before the newest that alone hold the files of a disk the running build
    // found not mounted: for each disk, the newest archive with anything at or below its place.
    QStringList archivesOfMissingDisks() const;
    // Keeps the previous full archive when it is one of holders; archives kept at earlier builds that
    // are not go, as the previous full archive does.
    void replaceKeptArchives(const QString& folder, const QStringList& holders, const QString& previous);
    // Before a restore to the original places of files (every item when empty) from the archives first
    // to last: the places of disks that are not mounted are left out, and named where the restore would
    // write into them.
    void leaveMissingDisksOut(const QStringList& files, int first, int last);
    bool isOnRestoreMissingDisk(const QString& place) const;

    struct Bare
    {
    };
    // A project without peer or identifier, for loading into before the result is taken over.
    CBackup(const QString& name, Bare);

    bool loadFile(const QString& path, bool takeDestination, bool topLevelOnly);
    void takeOverLoaded(CBackup& loaded);
    void copyPropertiesTo(CBackup& other) const;
    void writeProperties(CUDArch& archive);
    void readProperties(CUDArch& archive);
    void readChainStarts(CUDArch& archive);
    // The record of the disks inside the items, past every field of the header's block 1 (and past the
    // starts of restore chains, which precede it): a mark, its content's length and the content. A record
    // that does not read as one is left for the end of the block to skip.
    void writeNestedDisksRecord(CUDArch& archive) const;
    void readNestedDisksRecord(CUDArch& archive);
    void markModifiedIf(bool changed);
    void setFilterBit(uint32_t bit, bool on);
    void logLine(const QString& text, int type, unsigned char target) const;

    std::unique_ptr<IBackupPeer> m_pBackupPeer;
    QString m_sError;
    mutable QString m_sTokensPattern;
    mutable std::vector<QByteArray> m_aPatternTokens;
    mutable bool m_bTokensValid = false;
    NeverArchived m_neverArchived;
    NestedDisks m_nestedDisks;
};
