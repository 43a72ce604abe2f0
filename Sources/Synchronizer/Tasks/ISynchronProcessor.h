#pragma once

#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Tasks/ITaskWrapper.h"
#include "Stowen/Tasks/ITaskWrapperController.h"
#include "Synchronizer/Registry/ISynchronRunner.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "Synchronizer/Tasks/RsyncMounts.h"
#include "Synchronizer/Tasks/RsyncOutputReader.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DiskFlush;
class IBLocation;
class ISynchron;

// Runs one project of the synchronisation list at a time with rsync: makes sure both folders are
// there, builds the argument list, starts rsync through ITaskWrapper, reads its output as it arrives,
// runs the second pass of a two-way synchronisation and reports the result in the log and in the
// project's status. The project list owns the one processor and hands it each project to run.
class ISynchronProcessor : public ISynchronRunner, public ITaskWrapperController
{
public:
    using TickClock = RsyncOutputReader::TickClock;

    ISynchronProcessor();
    ~ISynchronProcessor() override;
    ISynchronProcessor(const ISynchronProcessor&) = delete;
    ISynchronProcessor& operator=(const ISynchronProcessor&) = delete;

    // ISynchronRunner
    void process(const CObjPointer<ISynchron>& project) override;
    // A run is open, or its last pass ended less than 11 ticks ago.
    bool isRunning() const override;
    ISynchron* runningSynchron() const override;
    // The user's stop; false only when the rsync running with administrator rights could not be stopped.
    bool terminateProcess() override;

    // The project of the current or last run.
    ISynchron* synchron() const;

    void startTask();
    // The argument vector of the current pass, the tool path first; empty without a pass.
    QStringList prepareTaskArgs() const;
    void prepareTaskOptionsSYNC(QStringList& arguments) const;
    void prepareTaskExcludesSYNC(QStringList& arguments) const;
    void prepareTaskFoldersSYNC(QStringList& arguments) const;
    void prepareTaskOptionsCLONE(QStringList& arguments) const;
    void prepareTaskExcludesCLONE(QStringList& arguments) const;
    void prepareTaskFoldersCLONE(QStringList& arguments) const;
    void printErrorAccumulatorToLog();
    // The first (second) folder does not exist as a folder.
    bool isSourceUnavailable() const;
    bool isDestinationUnavailable() const;

    // ITaskWrapperController
    void processStarted() override;
    void processFinished() override;
    void appendOutput(const QString& text, int tool, bool stdError, WritePipe* inputPipe, int generalTaskCode) override;

    // The full path of "rsync3" in the bundle's resources when it is executable; null otherwise.
    static QString testToolPath();
    QString toolPath() const
    {
        return m_toolPath;
    }
    // Tests run another rsync, or none.
    void setToolPath(const QString& path)
    {
        m_toolPath = path;
    }

    // Whether the user can be asked for a missing volume or folder. A run that nobody watches (one the
    // schedule started while the application is hidden) fails with a clear reason instead of asking.
    void setInteractive(bool interactive) override
    {
        m_interactive = interactive;
    }
    bool isInteractive() const
    {
        return m_interactive;
    }

    // The time of the screen updates and of the pause after a pass; ticks of 1/60 second.
    void setTickClock(TickClock clock);

    // Extra options for every pass, placed before the folders (the benchmark and tests slow rsync down
    // with "--bwlimit").
    void setExtraOptions(const QStringList& options)
    {
        m_extraOptions = options;
    }

    // The statistics block of the last pass that printed one.
    const RsyncStatistics& lastStatistics() const
    {
        return m_lastStatistics;
    }
    int pass() const
    {
        return m_pass;
    }
    int processStatus() const
    {
        return m_processStatus;
    }
    uint32_t processErrorAccumulator() const
    {
        return m_processErrorAccumulator;
    }

private:
    bool prepareFolders(ISynchron* project);
    // Before every clone: the ends found again by their volumes and checked, the exclusion file written.
    // A reason that belongs on the status line (the temporary folder's) goes to statusReason.
    bool prepareClone(ISynchron* project, QString* statusReason);
    // The file systems mounted inside a clone's destination that are not its own, by their names below
    // it: the source's folders of those names are named as not cloned, and a deleting clone protects the
    // places. False, with the reason logged, when rsync cannot be given all the protections.
    bool protectMountsInDestination(ISynchron* project, const QList<QByteArray>& names);
    bool askForVolume(ISynchron* project, IBLocation* end);
    bool chooseOtherFolder(ISynchron* project, bool firstEnd, const QString& prompt);
    // Ends a run that failed before rsync ran; a reason given comes after the failure line, so that the
    // status line keeps it.
    void failRun(bool stoppedByUser, const QString& reason = QString());
    // What each end's file system keeps, learnt once before the first pass of a synchronisation: from
    // the mount table, and for an end that the run writes into and that may keep less than a POSIX file
    // system, from a probe of its folder.
    void learnEnds();
    // The disks mounted below each folder as a synchronisation starts, remembered in the project when the
    // run ends (rememberDisks), so that a later run tells a disk that is not mounted from the empty folder
    // it leaves.
    void learnDisks();
    void rememberDisks();
    // Where a disk is to be mounted below the run's folders: where one was at the project's last run, and
    // where the system's configuration mounts one.
    QStringList diskPlaces() const;
    // A run that may not delete must not let rsync replace a folder by a file or a file by a folder
    // either: the names that are a folder on one side and not on the other, at any depth and not
    // excluded, are logged and make the run end with a warning. Onto a destination that compares names
    // without case (deleting or not), the source's names that differ only in case are treated the same
    // way: each group is logged, and only the one the destination holds by that very name is copied, or
    // none, with what the destination holds of that name left as it is. The result holds one anchored
    // pattern (in bytes) for each name to leave out of the pass from source to destination. Nothing, with
    // the reason logged, when a pattern is longer than rsync reads from an exclusion file.
    std::optional<QList<QByteArray>> leaveConflictsOut(const QString& source,
                                                       const QString& destination,
                                                       const QStringList& excluded,
                                                       bool namesWithoutCase,
                                                       bool deletes);
    // Logs the file systems mounted below a pass's source that it keeps out, each once in a run; those it
    // names make the run end with a warning.
    void reportMountsLeftOut(const QList<RsyncMounts::LeftOut>& leftOut, const QString& destination);
    // After a pass onto an end that keeps modes but no access control lists: the copies of files with an
    // extended list get their group's permissions from it, and are named.
    void narrowCopiesWithoutLists();
    // Writes the current pass's patterns of what it leaves out into a private temporary file for rsync to read;
    // false, with the failure logged, when none could be written (the temporary folder's reason in
    // *problem).
    bool writePassExclusionFile(QString* problem);
    void removePassExclusionFile();
    bool deletesInThisRun() const;
    // After the last pass, once the disk holds what the run wrote (or refused it): the verdict.
    void giveVerdict(bool flushed);
    // The user's stop, after rsync has ended.
    void endStoppedRun();
    void endRun();
    void log(const QString& text, int type, int target, bool withSender = true);
    bool isCloneRun() const;
    uint32_t ticks() const;

    std::unique_ptr<ITaskWrapper> syncTask;
    std::unique_ptr<DiskFlush> m_diskFlush; // while the run's end waits for the disk
    int m_processStatus = 0;
    uint32_t m_processErrorAccumulator = 0;
    QString m_toolPath;
    CObjPointer<ISynchron> m_synchron; // held while its run is open, so that it outlives its run
    int m_pass = 0;
    double m_processedLineCount = 0;
    double m_lineCount = 0;
    uint32_t m_processStoppedTickCount = 0;
    bool m_processFinishedByUser = false;

    bool m_runOpen = false;
    bool m_interactive = true;
    bool m_exitFailed = false; // a pass ended with an exit status that means failure
    QList<int> m_exitStatuses; // of the passes of this run
    RsyncStatistics m_lastStatistics;
    QStringList m_extraOptions;
    QString m_cloneExcludeFile; // the exclusion file of the running clone, or none
    QList<QByteArray> m_cloneProtected; // the file systems mounted inside the running clone's destination
    QList<QByteArray> m_passLeftOut; // patterns of the names the current synchronisation pass leaves out
    QStringList m_passExclusions; // every exclusion of the current pass, as rsync's patterns
    QList<QByteArray> m_passProtected; // the mounts below the destination of a deleting pass, and the
                                       // places of disks that are not mounted
    QString m_passExclusionFile; // the file that hands them to rsync, or none
    QSet<QByteArray> m_reportedKindConflicts; // names, case groups and mounts kept out, already logged in this run
    bool m_disksLearnt = false; // the next two hold what this run found
    QList<QByteArray> m_firstDisks; // the disks mounted below each folder as the run started
    QList<QByteArray> m_secondDisks;
    RsyncEnd m_firstEnd; // what the file systems of the run's folders keep
    RsyncEnd m_secondEnd;
    TickClock m_clock;
    RsyncOutputReader m_reader;
};
