#pragma once

#include "Stowen/Tasks/CBAnalitics.h"
#include "Stowen/Tasks/CBToolLine.h"
#include "Stowen/Tasks/CBackupTaskDesc.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Stowen/Log/ILogSender.h"
#include "Stowen/Tasks/ITaskWrapperController.h"
#include "Stowen/Log/TextInfoType.h"

#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <optional>

class DiskFlush;
class IBackupProject;
class ITaskWrapper;
class WritePipe;

// The task runner of one backup project, and the project's face towards the interface.
//
// As task runner it keeps the project's queue of archive jobs, starts them one at a time through an
// ITaskWrapper, reads the tools' output (progress, counts, warnings, fatal errors), answers the volume
// reader tool's requests during a restore, and hands each finished job back to the project.
// As status peer it keeps what the interface shows of the project (operation, progress, main button
// state, selection, last status line), reports every change to the main window controller, forwards
// the project's log lines to the log router, and asks the user for passwords and missing archives.
class IBackup : public ITaskWrapperController, public ILogSender
{
public:
    enum ButtonState
    {
        ButtonNoItems = 0,
        ButtonReady = 1,
        ButtonBusy = 2,
    };
    enum StateChange
    {
        ChangeBusy = 1,
        ChangeBusySelected = 2,
        ChangeSelected = 3,
        ChangeProgress = 4,
        ChangeContent = 5,
        ChangeArchiveList = 6,
        ChangeLoaded = 7,
    };
    enum ArchiveAnswer
    {
        ArchiveFound = 0,
        ArchiveSkipped = 1,
        ArchiveCancelled = 2,
    };
    using Digest = std::array<unsigned char, 16>;

    explicit IBackup(IBackupProject* backup);
    ~IBackup() override;
    IBackup(const IBackup&) = delete;
    IBackup& operator=(const IBackup&) = delete;

    // --- Queue of archive jobs.
    void startTar(const QStringList& args1,
                  const QStringList& args2,
                  const QStringList& args3,
                  int mainTaskIndex,
                  TaskOperation operation,
                  unsigned char processAttr,
                  int index,
                  int restoreArchNameparamIndex,
                  const CBArchivePath& restoreArchiveParams,
                  const QString& password = QString());
    void prepareForTar(const QStringList& args1,
                       const QStringList& args2,
                       const QStringList& args3,
                       int mainTaskIndex,
                       TaskOperation operation,
                       unsigned char processAttr,
                       int index,
                       int restoreArchNameparamIndex,
                       const CBArchivePath& restoreArchiveParams,
                       const QString& password = QString());
    // Starts the front job when none runs.
    void run();
    int cmdVectorSize() const;
    bool isRunning() const;
    // The tools of the front job have ended, and the disk is taking what they wrote.
    bool isWaitingForDisk() const;
    // The user's stop.
    void stopTar();
    void setWarnErrorsBeforeStartUtils(unsigned char flags)
    {
        m_warnErrorsBeforeStartUtils = flags;
    }
    // The names that jobs queued from now on do not expect in their archive (see CBackupTaskDesc).
    void setNamesNotExpected(const QSet<QByteArray>& names)
    {
        m_namesNotExpected = names;
    }
    // The folders that restore jobs queued from now on extract into (see CBackupTaskDesc).
    void setFolderPlaces(const std::vector<RestoreFolderPlaces::Place>& places)
    {
        m_folderPlaces = places;
    }
    // Where restore jobs queued from now on put their top-level names (see CBackupTaskDesc).
    void setRestoreBases(const QHash<QString, QString>& bases)
    {
        m_restoreBases = bases;
    }
    // The archive a restore job reads where its record places it, or nothing (the user is asked by the
    // search that runs before a restore starts, see findRestoreSources).
    std::optional<QString> getRestoreArchiveName(const CBArchivePath& archive, bool existingVerivy);
    std::optional<QString> getRestoreArchiveNameForCD(const CBArchivePath& archive, bool existingVerivy);
    const std::deque<CBackupTaskDesc>& queue() const
    {
        return cmdVector;
    }

    // --- The process runner's reports.
    void processFinished() override;
    void processStarted() override;
    void appendOutput(const QString& text, int toolCode, bool stdError, WritePipe* inputPipe, int generalTaskCode) override;

    // --- Output interpretation and the run summary.
    // Handles a fatal line; true when the line was one.
    bool fatalErrors(const CBToolLine& line);
    // Notes on the front job what an archiver line says of the archiver's exit status; true for a name
    // that the job did not expect in its archive.
    bool noteArchiverLine(const CBToolLine& line);
    // Handles a warning line; true when the line was one.
    bool warnings(const CBToolLine& line);
    void setFullSize(double units);
    void clearAnalitics();
    void setBeginningDateToNow();
    void setEndingDateToNow();
    void setWarnCount(quint32 count);
    void setResultSize(quint64 size);
    void printAnalitics();
    const CBAnalitics& analitics() const
    {
        return m_analitics;
    }
    double processedUnits() const
    {
        return m_processedUnits;
    }

    // --- Status.
    IBackupProject* getBackup() const
    {
        return pBackup;
    }
    void setInProcess(bool inProcess, CBackuptorOperation operation);
    bool isInProcess() const
    {
        return m_inProcess;
    }
    CBackuptorOperation currentOperation() const
    {
        return m_currentOperation;
    }
    int mainButtonState();
    void setIndicatorPosition(double percent);
    double indicatorPosition() const
    {
        return m_indicatorPosition;
    }
    void setSelected(bool selected);
    bool isSelected() const
    {
        return m_selected;
    }
    void registerExternalChange(int code);
    int lastStateChange() const
    {
        return m_lastStateChange;
    }
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender);
    QString lastStatusString() const;
    void setLastStatusString(const QString& text);

    // ILogSender
    QString logSenderName() const override;
    bool isLogSenderSelected() const override;

    // --- Passwords and missing archives.
    std::optional<QString> getBackupPasswordByUser();
    std::optional<QString> getRestorePasswordByUser();
    // The password of one archive of a restore that the project's password does not open; note tells
    // the user why it is asked for. It is never kept, and the project's keychain setting stays.
    std::optional<QString> getArchivePasswordByUser(const QString& archiveName, const QString& note);
    void setCurrentPassword(const std::optional<QString>& password)
    {
        m_currentPassword = password;
    }
    const std::optional<QString>& getCurrentPassword() const
    {
        return m_currentPassword;
    }
    static void stringToMd5(const QString& text, unsigned char* sum);
    // Whether the MD5 of the password's UTF-8 bytes is the 16-byte digest.
    static bool matchesDigest(const QString& password, const unsigned char* digest);
    // 0 when the path names an existing file or the user chose one (the path is replaced), 1 when the
    // user skipped the archive, 2 when the user cancelled.
    int getArchiveNameByUser(QString* path);
    // The project's archive folder at its current destination when it exists; empty otherwise.
    QString existingArchiveFolder() const;

    // --- Volume requests of the volume reader tool.
    // Answers one request on the tool's standard input.
    void fileNameInput(WritePipe* inputPipe);
    // The next volume's path, "-" when there is none left, nothing when none was found or chosen.
    std::optional<QString> getNextSplitedArcFileName();

private:
    // The end of the front job as its tools left it, kept while the disk takes what the job wrote.
    struct JobEnd
    {
        bool hasJob = false;
        QString path;
        TaskOperation operation = TaskOperationNone;
        unsigned char flags = 0;
        bool failed = false;
    };
    // Before its verdict the disk must hold what the job wrote: the wait runs in a process of its own
    // while the event loop goes on, and the job stays the front one meanwhile, so that a stop ends it (and
    // its restore chain) as during its run. False when the job's end waits for nothing.
    bool waitForDisk(const JobEnd& end);
    void diskFlushEnded(bool flushed, const QString& problem);
    // Hands the front job's end to the project, then starts the next job.
    void endJob(const JobEnd& end);
    void queueJob(CBackupTaskDesc&& job);
    void reportChange(int code);
    int computeButtonState() const;
    void addFrontFlags(unsigned char flags);
    void stopRunner();
    void buildLine(const CBToolLine& line);
    void restoreLine(const CBToolLine& line);
    // At the end of a restore job: a member listed with an access control list that landed where no list
    // can be held gets no group permissions (its mode shows the list's mask, not its group entry), and is
    // named. Answers the flags to add to the job.
    unsigned char shutGroupsOutWhereListsAreLost(const CBackupTaskDesc& job);
    void noteProgress();
    void log(const QString& text, TextInfoType type, unsigned char target);
    // The project's name, identifier and keychain setting, as every password question names them.
    IBackupPrompter::PasswordRequest projectPasswordRequest() const;
    // changeChosen, when given, tells whether a build's short dialog was answered by choosing to change
    // the password.
    std::optional<QString>
    askPassword(bool full, bool withDigest, bool canChange, bool incremental, bool* changeChosen = nullptr);
    // The full dialog: a new password typed twice, whose digest the project then keeps.
    std::optional<QString> askNewPassword();
    void storeDigestOf(const QString& password);
    void dropRestChain();
    QString frontJobArchivePath() const;
    // Before the first job of a restore starts: the archive of every queued restore job and each volume
    // of a split one are looked for, and the user is asked for a missing one, and the password of each
    // encrypted archive is checked (checkRestorePassword), so that a restore that cannot have all of
    // them extracts nothing. A skipped archive marks its job, which then runs nothing; a cancelled
    // question leaves only that job queued, failed.
    void findRestoreSources();
    bool findVolumes(CBackupTaskDesc& job);
    // What the password checks of one restore have learnt: the passwords typed for its archives, tried
    // on its later archives before asking again, and whether the restore's own password opened one.
    struct RestorePasswords
    {
        QStringList typed;
        bool givenOpened = false;
    };
    // After the archive of the restore job at index was found: when it is encrypted, its password must
    // open it. Otherwise the passwords typed for earlier archives of this restore are tried, and then,
    // when the job's password is the project's (kept or matching the digest) or opened an earlier
    // archive of this restore, the user is asked for this archive's own. false when the restore was
    // ended: the job's password opened nothing and the user was not asked, the answer did not open the
    // archive either, or the user cancelled; the log says which, and nothing was extracted.
    bool checkRestorePassword(std::size_t index, RestorePasswords& passwords);
    // The path of volume number of a split archive recorded as recorded: where the archive is, else in
    // the folder where the job's last volume was found, else as the user chooses it (asked again until
    // the choice names an existing file). Nothing when the user cancelled.
    std::optional<QString> findVolume(CBackupTaskDesc& job, const QString& recorded, int number);
    void cancelRestore(std::size_t index, unsigned char flag);
    // Replaces the symbolic links that stand where the restore job's archive holds folders, and logs
    // each; false (the job marked failed) when one cannot be replaced.
    bool replaceLinksBeforeRestore(CBackupTaskDesc& job);

    IBackupProject* pBackup; // not owned: the project owns its runner
    std::unique_ptr<ITaskWrapper> tarTask;
    std::unique_ptr<DiskFlush> m_diskFlush; // while the front job's end waits for the disk
    JobEnd m_flushedJob;
    std::deque<CBackupTaskDesc> cmdVector;
    unsigned char m_warnErrorsBeforeStartUtils = 0;
    QSet<QByteArray> m_namesNotExpected;
    std::vector<RestoreFolderPlaces::Place> m_folderPlaces;
    QHash<QString, QString> m_restoreBases;
    int m_splitedArcIndex = 0;
    int m_splitedArcCount = 0;
    std::optional<QString> m_currentPassword;

    double m_processedUnits = 0;
    double m_fullNumberOfUnits = 0;
    CBAnalitics m_analitics;
    bool m_stopRequested = false; // the running job was told to stop
    // The member that the running restore job's archiver began last, as the file system spells it, and
    // whether the archiver found the archive's data cut short.
    QString m_lastMember;
    bool m_cutShort = false;

    bool m_selected = false;
    bool m_inProcess = false;
    double m_indicatorPosition = 0;
    QString m_lastStatus;
    int m_buttonState = ButtonNoItems;
    int m_lastStateChange = 0;
    CBackuptorOperation m_currentOperation = CBOperationNone;
};
