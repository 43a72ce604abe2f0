#pragma once

#include "Platform/Files/FileUtils.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// The one registry of the application. This part holds the engine's settings and knows where everything
// lives: the application-support folders, the preference file "VX2Prefs.plist", the tool paths, the
// temporary folder, and the log file of the current launch.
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
    // A new file in folder, created exclusively with mode 0600 and handed out open with its descriptor
    // (the caller closes it). Invalid for an empty folder or when no file could be made.
    static FileUtils::TempFile tempName(const QString& folder);
    // A new folder in folder, created exclusively with mode 0700; empty when none could be made.
    static QString tempFolderName(const QString& folder);
    static QString lastTempName();
    static bool isHiddenByPath(const QString& path);

    // 0 when path exists; 1 when it does not (or the user skips), 2 when the user aborts. With ask, the
    // prompt is shown until the file appears or the user gives up.
    int checkFileExisting(const QString& path, bool ask);
    void setMissingFilePrompt(MissingFilePrompt prompt);

    // Bytes of an archive; a recorded split archive ("….cntN") counts all its volumes, a missing one as 0.
    static quint64 getSizeOfFiles(const QString& archivePath);

    // Log file of the current launch.
    // Appends the bytes and flushes; opens the file first when none is open. Dropped when it cannot open.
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
    void moveLegacyBackups();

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

    std::FILE* m_pLogFile = nullptr;
    QString m_sLogFilePath;
    bool m_bOpeningLog = false;
    Clock m_logClock;
    MissingFilePrompt m_missingFilePrompt;

    static int m_keepLogFilesCount;
    static bool m_bUseCustomTmpFolder;
    static QString m_sCustomTmpFolder;
    static QString m_sTempFolder;
    static QString m_lastTempName;
};
