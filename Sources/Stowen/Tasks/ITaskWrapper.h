#pragma once

#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/LineSplitter.h"
#include "Platform/Process/ProcessTable.h"
#include "Stowen/Tasks/ITaskWrapperController.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QObject;
class QTimer;
class StreamReader;
class WritePipe;

// Runs one job of command-line tools for a controller and hands their output to it as it arrives:
// either a pipeline of up to three tools started as the current user, or one tool started with
// administrator rights (a clone), optionally after the steps that make the cloned volume bootable.
//
// One runner serves one job: made, started once, and released after processFinished. A job ends
// when all its streams have ended (plus one second) and every stage has exited and been reaped; a
// stop or terminate ends the stages that still run. Releasing a runner never leaves a stage running.
// The stages of a build make their files (the archive) for the user alone, whatever the session's
// mask; every other job's stages keep the session's mask.
class ITaskWrapper
{
public:
    // Receives the clone's warnings and command lines (the synchroniser's log router).
    using CloneLogger = std::function<void(const QString& text, int type, int target)>;

    ITaskWrapper(ITaskWrapperController* controller,
                 const QStringList& arguments,
                 int taskToolCode,
                 const QStringList& arguments2,
                 int taskToolCode2,
                 const QStringList& arguments3,
                 int taskToolCode3,
                 int taskToolCodeAll,
                 int mainTaskIndex,
                 int generalTaskCode);
    ~ITaskWrapper();
    ITaskWrapper(const ITaskWrapper&) = delete;
    ITaskWrapper& operator=(const ITaskWrapper&) = delete;

    // Hands a password to stage 1, 2 or 3 on its descriptor 3 (the encryption tool reads it with
    // "-pass fd:3"); call before startProcess. The password never reaches an argument or the
    // environment.
    // False when the password could not be put where the stage reads it; the job must not start then.
    [[nodiscard]] bool setPasswordForStage(int stage, const QByteArray& password);
    // Gives stage 1, 2 or 3 (and no other stage) one more descriptor, childFd above 2.
    void addStageDescriptor(int stage, int childFd, UniqueFd fd);

    void startProcess();
    // Delivers what is waiting (never waiting for more), ends the stages that still run, drops the
    // notifications and sends processFinished.
    void stopProcess();
    // Ends the job at once (a user stop); false only when the tool run as root could not be stopped.
    [[nodiscard]] bool terminateProcess();
    void clearNotifications();
    bool isRunning();
    // The exit status of stage 1, 2 or 3 (for a run as root, stage 1 is the tool); 0 while it runs
    // or for a stage that does not exist; 127 for a stage that could not be started.
    int terminationStatus(int stage);
    // All streams have ended and the job is about to end.
    bool isEndTimerPending() const;
    // The process id that the root side (shell or helper) printed first; 0 before it came.
    uint32_t rootProcessId() const
    {
        return m_rootProcessId;
    }
    bool isTerminatedByUser() const
    {
        return m_terminateByUser;
    }
    bool isTerminatedByClonePreparer() const
    {
        return m_terminateByBootClodePreparing;
    }

    // Starts argv as root, not waiting for it; result (when given) tells whether it started.
    std::unique_ptr<PrivilegedJob> runToolWithArgsArray(const QStringList& argv, bool* result);
    // Stops the rsync of a running clone; false when that could not be asked for.
    bool killChildRSync();
    static ProcessTable::Record getPIDOfChildProcessName(const QByteArray& name, uint32_t parentPid);

    // The tool code of a program path: the archiver 1, the splitter 3, the encryption tool 2 (tested
    // in this order), the volume reader 4, anything else 0. An empty tool path stands for its default.
    static int getTaskToolFromPath(const QString& path,
                                   const QString& tarPath,
                                   const QString& splitPath,
                                   const QString& opensslPath,
                                   const QString& vx2catPath);

    static void setCloneLogger(CloneLogger logger);

    // Whether a run as root has started since the rights were last refused.
    static bool m_authorizationCreated;

private:
    enum Stream
    {
        kStage1Error,
        kStage2Error,
        kStage3Error,
        kLastOutput,
        kRootOutput,
        kRootError,
        kStreamCount
    };

    void startCloning();
    void runBootabilitySteps(const QString& destination);
    ChildProcess* stageProcess(int index) const; // stage index + 1; null when the job has none
    void launchStage(int index, UniqueFd errorRead, std::vector<ChildProcess::FdMapping> fds);
    void attachReader(Stream stream, StreamReader& reader);
    void onData(Stream stream, const QByteArray& data);
    void onEnd(Stream stream);
    bool deliver(Stream stream, const QByteArray& bytes, bool flush);
    bool& endFlag(Stream stream);
    struct HeldPiece
    {
        Stream stream;
        QByteArray data;
        bool end;
    };
    void takeData(Stream stream, const QByteArray& data);
    void takeEnd(Stream stream);
    bool mustHold() const;
    void hold(Stream stream, const QByteArray& data, bool end);
    void releaseHeldLater();
    void releaseHeld();
    void pauseReaders(bool paused);
    void normalEndingPrepare();
    void scheduleEvent();
    void endStages();
    bool allStagesReaped();
    void finishLater();
    void sendProcessFinished();
    void logClone(const QString& text, int target);

    ITaskWrapperController* controller; // not owned
    QStringList arguments;
    QStringList arguments2;
    QStringList arguments3;

    std::unique_ptr<ChildProcess> task;
    std::unique_ptr<ChildProcess> task2;
    std::unique_ptr<ChildProcess> task3;
    ChildProcess* m_lastTask = nullptr;
    bool m_stageLaunchFailed[3] = {false, false, false};
    std::vector<std::pair<int, UniqueFd>> m_extraDescriptors[3];

    int m_taskOutputToolCode = 0;
    int m_taskToolCode;
    int m_taskToolCode2;
    int m_taskToolCode3;
    int m_taskToolCodeAll;
    int m_mainTaskIndex;
    int m_generalTaskCode;

    bool m_taskStoped = true;
    bool m_task2Stoped = true;
    bool m_task3Stoped = true;
    bool m_outputTaskStoped = true;

    std::unique_ptr<WritePipe> m_inputPipe; // stage 1's standard input
    std::unique_ptr<StreamReader> m_errorReaders[3];
    std::unique_ptr<StreamReader> outputPipe;
    LineSplitter m_lines[kStreamCount];

    bool m_stopProcessFlag = false;
    std::unique_ptr<QObject> m_context; // context of timers and queued calls
    QTimer* m_endingTimer = nullptr; // owned by m_context

    std::unique_ptr<PrivilegedJob> m_clonePipe; // the run as root
    std::unique_ptr<StreamReader> m_clonePipeHandle;
    std::unique_ptr<StreamReader> m_cloneErrorHandle; // the root tool's standard error
    bool m_rootErrorStoped = true;
    bool m_rootFirstLineChecked = false;
    bool m_rootAnnounced = false; // the root side printed its process id
    uint32_t m_rootProcessId = 0; // that process id (the protocol's first line, not passed on as output)

    bool m_terminateByUser = false;
    bool m_terminateByBootClodePreparing = false;

    bool m_started = false;
    bool m_finished = false; // processFinished was sent
    bool m_notificationsCleared = false;
    int m_controllerCalls = 0; // calls into the controller under way: our notifications wait meanwhile
    std::vector<HeldPiece> m_heldPieces; // what arrived during such a call, in order
    bool m_readersPaused = false;
    bool m_releasePosted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
