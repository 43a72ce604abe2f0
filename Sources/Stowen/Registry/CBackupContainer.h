#pragma once

#include "Platform/Files/FileUtils.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Model/ScheduleDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class CBackup;
class IBackupHost;

// The one registry of the application: it owns every backup project in the order the project list shows
// them, runs builds and restores one project after another, and keeps the list of projects whose archive
// folders are being burned. It also holds the engine's settings and knows where everything lives: the
// application-support folders, the preference file "VX2Prefs.plist", the tool paths, the temporary folder,
// and the log file of the current launch.
//
// Project names are unique without regard to case and always valid file names, since they name the
// project files and the archive folder. A project that is queued, running or burning stays in the
// registry until it is stopped.
class CBackupContainer
{
public:
    // What the user answered when a file that a step needs is missing.
    enum class MissingFileAnswer
    {
        Retry,
        Abort,
        Skip,
    };
    // Shows the alert for a missing file (message, information text) and returns the answer; the interface
    // installs it. Without one, a missing file is skipped.
    using MissingFilePrompt = std::function<MissingFileAnswer(const QString& message, const QString& information)>;
    using Clock = std::function<QDateTime()>;

    CBackupContainer();
    ~CBackupContainer();
    CBackupContainer(const CBackupContainer&) = delete;
    CBackupContainer& operator=(const CBackupContainer&) = delete;

    static CBackupContainer m_globalBackupContainer;

    // ---- Projects

    int getBackupCount() const;
    // Empty out of range.
    CObjPointer<CBackup> getBackupAt(int index) const;
    // The entry holding this very project; -1 when absent.
    int getIndexBackup(const CObjPointer<CBackup>& project) const;
    // The first project of that name without regard to case.
    CObjPointer<CBackup> findBackup(const QString& name) const;
    CObjPointer<CBackup> findFirstSelected();

    bool makeSingleSelection(const CObjPointer<CBackup>& project);
    bool makeSingleSelection(int index);

    // Appends a new project; empty when the name is not a valid project name or is taken (ignoring case).
    CObjPointer<CBackup> addNewBackup(const QString& name);
    // Appends the unsaved "New Backup Project" entry, which stays the last entry: never saved, never due.
    CObjPointer<CBackup> addNewBackupSlot();
    // The index of the new-project entry (the last one once it was appended); -1 without one.
    int newBackupIndex() const;
    bool isNewBackupSlot(const CBackup* project) const;
    // A new project named name, or name followed by 1, 2, ... while that is taken, inserted before the
    // entry that holds before. Empty when before is not in the registry or the name is not valid.
    CObjPointer<CBackup> insertNewBackup(const QString& name, const CObjPointer<CBackup>& before);
    // NO when the name is not valid or another project bears it (ignoring case), and NO when the
    // project's files cannot be moved to the name: that is said in the log and the status line, error
    // gets why, and the project keeps its name. An empty pointer: YES.
    bool renameBackup(const CObjPointer<CBackup>& project, const QString& name, QString* error = nullptr);
    // The project files stay. NO (and nothing removed) while the project is busy.
    bool removeBackup(const CObjPointer<CBackup>& project);
    bool removeBackupAt(int index);
    // Process exit: every project goes, busy or not.
    void removeAllBackups();
    // Deletes the project files and keychain item and removes the project; NO while it is busy.
    bool closeBackup(const CObjPointer<CBackup>& project);
    // Closes every selected project that is not busy; answers how many were left because busy.
    int closeSelectedBackups();
    // Queued, running or burning.
    bool isBackupBusy(const CBackup* project) const;
    // Waiting in the build and restore queue for its turn.
    bool isBackupQueued(const CBackup* project) const;

    void revertSelectedBackups();
    void saveSelectedBackups();
    void saveAllBackups();
    void loadRecentBackups();
    void sortBackups();

    void setSizeLimit4Selected(unsigned long long sizeLimitKB);
    void setExcludeInvisible4Selected(bool on);
    void setExcludeFinderData4Selected(bool on);
    void setExcludeApplications4Selected(bool on);
    void setExcludeAliases4Selected(bool on);
    void setExcludeByPattern4Selected(bool on);
    void setExcludePattern4Selected(const QString& pattern);
    void setScheduleIntervalType4Selected(CBSchedIntervalType type);
    void setScheduleTimeHH4Selected(short hour);
    void setScheduleTimeMM4Selected(short minute);
    void setScheduleWeekDay4Selected(short weekDay);
    void setScheduleMonthDay4Selected(short monthDay);
    void applyFilters4Selected();

    // The extension is "bif" or "bifx" without regard to case.
    static bool matchFileAsBIF(const QString& path);
    // The project name of a project file; null for a path that is not one.
    static QString getBackupNameFromPath(const QString& path);
    // A name that can name the project's files in the Backups folder; the registry takes no other.
    static bool isUsableProjectName(const QString& name);

    // ---- Build and restore queue

    enum Mode
    {
        ModeIdle = 0,
        ModeBuilding = 1,
        ModeRestoring = 2,
    };

    bool isRunning() const;
    void buildSelectedBackups(IBackupHost* controller);
    // Queues the due projects (never the new-project entry); answers how many.
    int buildScheduledBackups(IBackupHost* controller);
    int buildScheduledBackups(IBackupHost* controller, const QDateTime& now);
    // files empty: the items of each project's tree.
    void restoreSelectedBackups(IBackupHost* controller,
                                const QString& folder,
                                const QStringList& files,
                                bool selectedArchiveOnly);
    void processNext();
    bool removeFromProcessing(const CObjPointer<CBackup>& project);
    bool removeFromProcessing(const CBackup* project);
    void stopTar();
    void setRestoreToFolder(const QString& folder);
    void setRestoreFiles(const QStringList& files);
    // The mode of the work under way (the last request's while nothing has started yet).
    int getMode() const;
    int getProcessingCount() const;
    // What a waiting project was queued for: ModeBuilding or ModeRestoring; ModeIdle when not queued.
    int getQueuedMode(const CBackup* project) const;
    IBackupHost* getMainWndCtrl() const;
    // A host that goes away is forgotten, so that no later request reaches it.
    void forgetMainWndCtrl(const IBackupHost* host);

    // Burn list. The archive folders to put on a disc (filling the list with the selected projects when
    // it is empty); the outside burner gets each folder's resolved path.
    QStringList addArchivesToDRFolder();
    void addArchivesToZandor(const std::function<void(const QByteArray& path)>& addBackupFile);
    // Deletes the temporary build folder that this launch made for each disc project of the list, then
    // empties the list.
    // Empties the burn list; the build folders of its disc projects go too unless deleteFolders is false.
    void clearBurnBackups(bool deleteFolders = true);
    int getBurnBackupsCount() const;

    // Folders.
    static QString getAppSupportPath();
    static QString getPreferencesPath();
    static QString getBackupsPath();
    static QString getOstrelBackupsPath(); // the earlier product's project files
    // "LogFilesFolder" when it names an existing folder, else "Logs" in the application-support folder.
    static QString getLogsPath();
    // Creates the folders when missing; in the run that creates "Backups", moves the earlier product's
    // project files into it.
    void checkCreateAppSupportPath();

    // Preferences.
    bool loadPreferences();
    bool savePreferences();
    bool arePreferencesLoaded() const;

    void updateAppVersion();
    void setAppVersion(const QString& version);
    QString getAppVersion() const;
    void updateAppFullPath();
    void setAppFullPath(const QString& path);
    QString getAppFullPath() const;

    // Tool paths; an unset path means the default.
    void setTarTool(const QString& path);
    void setSplitTool(const QString& path);
    void setOpensslTool(const QString& path);
    QString getTarTool() const; // "/usr/bin/gnutar" when unset
    QString getSplitTool() const; // "/usr/bin/split" when unset
    QString getOpensslTool() const; // "/usr/bin/openssl" when unset
    // The tool code of a program path (archiver 1, splitter 3, encryption tool 2, the bundle's
    // vx2_cat 4, else 0), for the stages of a tool run.
    int getTaskToolFromPath(const QString& path) const;

    bool isScheduleEnabled() const;
    void setScheduleEnabled(bool on);
    bool isUseAgent() const;
    void setUseAgent(bool on);
    bool isCollectLogs() const;
    void setCollectLogs(bool on);
    int getLogDetailsLevel() const;
    void setLogDetailsLevel(int level);
    bool isViewFilesAsAdmin() const;
    void setViewFilesAsAdmin(bool on);
    bool isAdminInfoSaveToKeychain() const;
    void setAdminInfoSaveToKeychain(bool on);
    void clearAdminInfoSaveToKeychain();
    bool isHideCloneWarning() const;
    void setHideCloneWarning(bool on);
    int getCaptureExcludePatternRule() const;
    void setCaptureExcludePatternRule(int rule);
    bool isCombineExcludePattern() const;
    void setCombineExcludePattern(bool on);
    bool isResolveBundlesAsDir() const;
    void setResolveBundlesAsDir(bool on);
    static int getKeepLogFilesCount();
    static void setKeepLogFilesCount(int count);

    // Temporary folder and names.
    static QString getTmpFolderPath(); // the custom folder when in use and not empty, else "/tmp"
    static bool useCustomTmpFolder();
    static void setUseCustomTmpFolder(bool on);
    static void setCustomTmpFolderPath(const QString& path); // null changes nothing; a missing path stores "/tmp"
    static QString customTmpFolderPath();
    // Whether the temporary folder in use can take new files, before a run makes any. A folder that is
    // only missing, in a parent folder that is there, is made again, and note says so; otherwise
    // problem names the folder and why it cannot be used (missing, not a folder, not writable, full).
    static bool prepareTmpFolder(QString* problem, QString* note = nullptr);
    // Why a file could not be written into the temporary folder: the system's reason (an errno value)
    // when there is one, else what the folder's check finds now.
    static QString tmpFolderWriteProblem(int error);
    // A new file in folder, created exclusively with mode 0600 and handed out open with its descriptor
    // (the caller closes it). Invalid for an empty folder or when no file could be made; error then
    // says why.
    static FileUtils::TempFile tempName(const QString& folder, QString* error = nullptr);
    // A new folder in folder, created exclusively with mode 0700; empty when none could be made (error
    // then says why).
    static QString tempFolderName(const QString& folder, QString* error = nullptr);
    static QString lastTempName();
    static bool isHiddenByPath(const QString& path);

    // 0 when path exists; 1 when it does not (or the user skips), 2 when the user aborts. With ask, the
    // prompt is shown until the file appears or the user gives up.
    int checkFileExisting(const QString& path, bool ask);
    void setMissingFilePrompt(MissingFilePrompt prompt);

    // Gives a file, or every volume of a recorded split archive, back to the user for whom the program
    // runs with administrator rights; nothing otherwise.
    static void setNormalOwnerToFiles(const QString& path);
    // The volume reader tool inside the bundle; null when it is missing.
    static QString getCatTool();

    // Bytes of an archive; a recorded split archive ("….cntN") counts all its volumes, a missing one as 0.
    static quint64 getSizeOfFiles(const QString& archivePath);

    // Log file of the current launch.
    // Appends the bytes and flushes; opens the file first when none is open. Dropped when it cannot open
    // or take them; the log window then says so once, with the reason, until a line reaches the file.
    void traceToLog(const char* text);
    void traceToLog(const QByteArray& text);
    // Opens a new log file while "CollectLogs" is on (reading the preferences first when that has not
    // happened yet). An existing file is never opened or replaced.
    void openLog();
    void closeLog();
    bool isLogOpen() const;
    QString logFilePath() const;
    void setLogClock(Clock clock); // for tests

    static QStringList m_aHiddenSystemPaths;

private:
    class RegistryLink;

    void sayLogProblem();

    // One project waiting in the queue with the work it was queued for. A request never changes the
    // work of projects queued before it: a restore asked while builds wait restores only its own
    // projects, with its own folder and items.
    struct QueuedWork
    {
        CObjPointer<CBackup> project;
        int mode = ModeBuilding;
        QString restoreToFolder;
        QStringList restoreFiles;
        bool restoreSelectedArchiveOnly = false;
    };

    void moveLegacyBackups();
    bool isNameTaken(const QString& name, const CBackup* except) const;
    void eraseEntry(int index);
    template<class Apply>
    void forSelected(Apply apply);

    bool m_bRestoreSelectedArchiveOnly = false;
    CObjPointer<CBackup> m_pFirstSelected;
    std::vector<CObjPointer<CBackup>> m_aBackups;
    bool m_bHasNewSlot = false;
    int m_nMode = ModeIdle;
    std::vector<QueuedWork> m_aProcessing;
    std::vector<CObjPointer<CBackup>> m_aBurnBackups;
    IBackupHost* m_pMainWndCtrl = nullptr; // not owned
    QString m_sRestoreToFolder;
    QStringList m_aRestoreFiles;
    std::unique_ptr<RegistryLink> m_pRegistryLink;

    bool m_bScheduleEnabled = true;
    bool m_bUseAgent = false;
    int m_nLogDetailsLevel = 1;
    bool m_bCollectLogs = true;
    bool m_bResolveBundlesAsDir = true;
    int m_nCaptureExcludePatternRule = 0;
    bool m_bCombineExcludePattern = true;
    bool m_bViewFilesAsAdmin = false;
    bool m_bAdminInfoSaveToKeychain = false;
    bool m_bHideCloneWarning = false;
    bool m_bPreferencesLoaded = false;

    QString m_sTarTool;
    QString m_sSplitTool;
    QString m_sOpensslTool;
    QString m_sAppFullPath;
    QString m_sAppVersion;

    int m_logFd = -1; // the log file, opened for appending
    QString m_sLogFilePath;
    bool m_bOpeningLog = false;
    QString m_sLogProblem; // why the last line did not reach the log file; empty when none was due there
    bool m_bLogProblemSaid = false;
    Clock m_logClock;
    MissingFilePrompt m_missingFilePrompt;

    static int m_keepLogFilesCount;
    static bool m_bUseCustomTmpFolder;
    static QString m_sCustomTmpFolder;
    static QString m_sTempFolder;
    static QString m_lastTempName;
};
