#include "Stowen/Tasks/ITaskWrapper.h"

#include "Platform/Files/FileNames.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Privileged/FoldersBeneath.h"
#include "Platform/Privileged/RootHelperLines.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/ModalHold.h"
#include "Platform/Process/StreamReader.h"
#include "Platform/Process/UniqueFd.h"
#include "Platform/Process/WritePipe.h"
#include "Stowen/Registry/ICommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kEndDelayMsecs = 1000; // a job ends one second after its last stream
constexpr int kReapPollMsecs = 50; // then waits this often for stages that still run
// The tools print a line at a time (the archiver one per member): after a read that found less than a
// full buffer a reader waits this long, so that one wake-up takes many lines.
constexpr int kReadRestMsecs = 4;

ITaskWrapper::CloneLogger& cloneLogger()
{
    static ITaskWrapper::CloneLogger logger;
    return logger;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("ITaskWrapper", text);
}

// The bootability stand-ins live beside the root helper, in the bundle's resources.
QString resourceTool(const char* name)
{
    return QFileInfo(PrivilegedRunner::shared().helperPath()).absolutePath() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

bool ITaskWrapper::m_authorizationCreated = false;

ITaskWrapper::ITaskWrapper(ITaskWrapperController* controller,
                           const QStringList& arguments,
                           int taskToolCode,
                           const QStringList& arguments2,
                           int taskToolCode2,
                           const QStringList& arguments3,
                           int taskToolCode3,
                           int taskToolCodeAll,
                           int mainTaskIndex,
                           int generalTaskCode)
    : controller(controller)
    , arguments(arguments)
    , arguments2(arguments2)
    , arguments3(arguments2.isEmpty() ? QStringList() : arguments3)
    , m_taskToolCode(taskToolCode)
    , m_taskToolCode2(taskToolCode2)
    , m_taskToolCode3(taskToolCode3)
    , m_taskToolCodeAll(taskToolCodeAll)
    , m_mainTaskIndex(mainTaskIndex)
    , m_generalTaskCode(generalTaskCode)
    , m_context(std::make_unique<QObject>())
{
    m_endingTimer = new QTimer(m_context.get());
    m_endingTimer->setSingleShot(true);
    QObject::connect(m_endingTimer, &QTimer::timeout, m_context.get(), [this] {
        scheduleEvent();
    });
}

ITaskWrapper::~ITaskWrapper()
{
    if (m_started && !m_finished && !m_notificationsCleared) {
        stopProcess();
    }
    m_alive.reset();
    endStages();
    for (auto& reader : m_errorReaders) {
        reader.reset();
    }
    outputPipe.reset();
    m_clonePipeHandle.reset();
    m_cloneErrorHandle.reset();
    m_clonePipe.reset();
    // We may be released from inside one of our own timer's signals.
    m_endingTimer->stop();
    QObject::disconnect(m_endingTimer, nullptr, nullptr, nullptr);
    m_context.release()->deleteLater();
}

void ITaskWrapper::setCloneLogger(CloneLogger logger)
{
    cloneLogger() = std::move(logger);
}

bool ITaskWrapper::setPasswordForStage(int stage, const QByteArray& password)
{
    if (stage < 1 || stage > 3) {
        return false;
    }
    // The password goes into an anonymous memory file whose descriptor only the stage inherits (a
    // pipe would hold the main thread for ever once the password passed the pipe's capacity, as the
    // tool does not run yet). The tool reads it from descriptor 3 from the start.
    UniqueFd file = FileUtils::memoryFile("password", password);
    if (!file.isValid()) {
        return false;
    }
    addStageDescriptor(stage, 3, std::move(file));
    return true;
}

void ITaskWrapper::addStageDescriptor(int stage, int childFd, UniqueFd fd)
{
    if (stage >= 1 && stage <= 3 && childFd > 2 && fd.isValid()) {
        m_extraDescriptors[stage - 1].emplace_back(childFd, std::move(fd));
    }
}

int ITaskWrapper::getTaskToolFromPath(const QString& path,
                                      const QString& tarPath,
                                      const QString& splitPath,
                                      const QString& opensslPath,
                                      const QString& vx2catPath)
{
    auto orDefault = [](const QString& value, const char* fallback) {
        return value.isEmpty() ? QString::fromLatin1(fallback) : value;
    };
    if (path == orDefault(tarPath, "/usr/bin/tar")) {
        return kTaskToolArchiver;
    }
    if (path == orDefault(splitPath, "/usr/bin/split")) {
        return kTaskToolSplitter;
    }
    if (path == orDefault(opensslPath, "/usr/bin/openssl")) {
        return kTaskToolEncryption;
    }
    if (!vx2catPath.isEmpty() && path == vx2catPath) {
        return kTaskToolVolumeReader;
    }
    return kTaskToolOther;
}

void ITaskWrapper::startProcess()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_clonePipeHandle.reset();
    m_cloneErrorHandle.reset();
    m_rootErrorStoped = true;
    m_clonePipe.reset();
    m_terminateByUser = false;
    m_taskStoped = m_task2Stoped = m_task3Stoped = m_outputTaskStoped = true;

    if (m_generalTaskCode == kGeneralTaskClone || m_generalTaskCode == kGeneralTaskBootableClone) {
        startCloning();
        return;
    }

    if (arguments.isEmpty()) {
        // Nothing to run: the job ends as an empty one.
        m_stopProcessFlag = true;
        finishLater();
        return;
    }
    const int stages = arguments3.isEmpty() ? (arguments2.isEmpty() ? 1 : 2) : 3;
    task = std::make_unique<ChildProcess>();
    if (stages >= 2) {
        task2 = std::make_unique<ChildProcess>();
    }
    if (stages == 3) {
        task3 = std::make_unique<ChildProcess>();
    }
    m_lastTask = stages == 3 ? task3.get() : (stages == 2 ? task2.get() : task.get());

    std::weak_ptr<bool> alive = m_alive;
    if (controller) {
        controller->processStarted();
        if (alive.expired() || m_finished) {
            return;
        }
    }

    Pipe input;
    Pipe errors[3];
    Pipe links[2];
    Pipe output;
    bool piped = Pipe::create(input) && Pipe::create(output);
    for (int i = 0; i < stages; ++i) {
        piped = piped && Pipe::create(errors[i]);
    }
    for (int i = 0; i + 1 < stages; ++i) {
        piped = piped && Pipe::create(links[i]);
    }
    if (!piped) {
        const QString message = QStringLiteral("%1\n").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_stageLaunchFailed[0] = true;
        deliver(kStage1Error, message.toUtf8(), true);
        if (!alive.expired() && !m_finished) {
            m_stopProcessFlag = true;
            finishLater();
        }
        return;
    }
    m_inputPipe = std::make_unique<WritePipe>(std::move(input.writeEnd));

    for (int i = 0; i < stages; ++i) {
        const int stdinFd = i == 0 ? input.readEnd.get() : links[i - 1].readEnd.get();
        const int stdoutFd = i == stages - 1 ? output.writeEnd.get() : links[i].writeEnd.get();
        std::vector<ChildProcess::FdMapping> fds = {{0, stdinFd}, {1, stdoutFd}, {2, errors[i].writeEnd.get()}};
        launchStage(i, std::move(errors[i].readEnd), fds);
        if (alive.expired() || m_finished) {
            return;
        }
        // The child has its copies; ours would keep the pipes from ever ending.
        errors[i].writeEnd.reset();
        if (i == 0) {
            input.readEnd.reset();
        } else {
            links[i - 1].readEnd.reset();
        }
        if (i < stages - 1) {
            links[i].writeEnd.reset();
        }
    }
    output.writeEnd.reset();

    outputPipe = std::make_unique<StreamReader>(std::move(output.readEnd));
    attachReader(kLastOutput, *outputPipe);
    m_outputTaskStoped = false;
    m_stopProcessFlag = false;
}

void ITaskWrapper::launchStage(int index, UniqueFd errorRead, std::vector<ChildProcess::FdMapping> fds)
{
    ChildProcess* process = stageProcess(index);
    const QStringList& argv = index == 0 ? arguments : (index == 1 ? arguments2 : arguments3);
    const int toolCode = index == 0 ? m_taskToolCode : (index == 1 ? m_taskToolCode2 : m_taskToolCode3);
    const Stream stream = Stream(kStage1Error + index);
    for (const auto& extra : m_extraDescriptors[index]) {
        fds.push_back({extra.first, extra.second.get()});
    }

    m_errorReaders[index] = std::make_unique<StreamReader>(std::move(errorRead));
    attachReader(stream, *m_errorReaders[index]);
    m_taskOutputToolCode = toolCode;
    if (m_generalTaskCode == kGeneralTaskBuild) {
        // A build's tools write the archive, its volumes or its encrypted form, which hold the user's
        // private files: they are the user's alone from the moment they are made, whatever the
        // session's mask. (A restore keeps the session's mask: its archiver gives each file the mode
        // the archive stores.)
        process->setFileCreationMask(077);
    }
    QString error;
    if (process->start(argv.first(), argv.mid(1), fds, &error)) {
        endFlag(stream) = false;
        m_extraDescriptors[index].clear();
        return;
    }
    // The stage could not be started: say so on its own error stream. Its neighbours see their
    // pipes end and finish by themselves.
    m_extraDescriptors[index].clear();
    m_stageLaunchFailed[index] = true;
    m_errorReaders[index]->stop();
    deliver(stream, QStringLiteral("%1: %2\n").arg(argv.first(), error).toUtf8(), true);
}

ChildProcess* ITaskWrapper::stageProcess(int index) const
{
    return index == 0 ? task.get() : (index == 1 ? task2.get() : task3.get());
}

void ITaskWrapper::attachReader(Stream stream, StreamReader& reader)
{
    std::weak_ptr<bool> alive = m_alive;
    reader.setHandlers(
        [this, stream, alive](const QByteArray& data) {
            if (!alive.expired()) {
                onData(stream, data);
            }
        },
        [this, stream, alive] {
            if (!alive.expired()) {
                onEnd(stream);
            }
        });
    reader.setRestAfterShortRead(kReadRestMsecs);
    reader.start();
}

bool& ITaskWrapper::endFlag(Stream stream)
{
    switch (stream) {
    case kStage2Error:
        return m_task2Stoped;
    case kStage3Error:
        return m_task3Stoped;
    case kLastOutput:
        return m_outputTaskStoped;
    case kRootError:
        return m_rootErrorStoped;
    case kStage1Error:
    case kRootOutput:
    default:
        return m_taskStoped;
    }
}

bool ITaskWrapper::deliver(Stream stream, const QByteArray& bytes, bool flush)
{
    QByteArray text;
    for (const QByteArray& line : m_lines[stream].append(bytes)) {
        if (stream == kRootOutput && !m_rootFirstLineChecked) {
            // The root side prints its process id first; without that line it never ran.
            m_rootFirstLineChecked = true;
            bool isNumber = false;
            const uint32_t pid = line.trimmed().toUInt(&isNumber);
            m_rootAnnounced = isNumber;
            if (isNumber) {
                m_rootProcessId = pid;
                continue; // the root side's process id is the protocol's, not a line of the tool
            }
        }
        text += line;
    }
    if (flush) {
        text += m_lines[stream].takeRest();
    }
    if (text.isEmpty() || !controller || m_notificationsCleared || m_finished) {
        return !m_finished;
    }
    int tool = m_taskToolCode;
    bool stdError = true;
    WritePipe* input = m_inputPipe.get();
    switch (stream) {
    case kStage1Error:
        break;
    case kStage2Error:
        tool = m_taskToolCode2;
        break;
    case kStage3Error:
        tool = m_taskToolCode3;
        break;
    case kLastOutput:
        tool = m_taskOutputToolCode;
        stdError = false;
        break;
    case kRootError:
        input = nullptr;
        break;
    case kRootOutput:
    default:
        stdError = false;
        input = nullptr;
        break;
    }
    std::weak_ptr<bool> alive = m_alive;
    ++m_controllerCalls;
    controller->appendOutput(LineSplitter::decode(text), tool, stdError, input, m_generalTaskCode);
    if (alive.expired()) {
        return false;
    }
    if (--m_controllerCalls == 0 && !m_heldPieces.empty()) {
        releaseHeldLater();
    }
    return !m_finished;
}

void ITaskWrapper::pauseReaders(bool paused)
{
    m_readersPaused = paused;
    for (StreamReader* reader : {m_errorReaders[0].get(),
                                 m_errorReaders[1].get(),
                                 m_errorReaders[2].get(),
                                 outputPipe.get(),
                                 m_clonePipeHandle.get(),
                                 m_cloneErrorHandle.get()}) {
        if (reader) {
            reader->setPaused(paused);
        }
    }
}

bool ITaskWrapper::mustHold() const
{
    // The controller may ask the user something from inside appendOutput (a volume of a split
    // archive) and run a dialog's own event loop meanwhile. Output that arrives in that loop waits,
    // with every reader paused, until the call returns, so that the controller is never entered
    // again from inside its own call. Nothing is paused for a call that returns without a loop.
    return m_controllerCalls > 0 || !m_heldPieces.empty();
}

void ITaskWrapper::hold(Stream stream, const QByteArray& data, bool end)
{
    m_heldPieces.push_back({stream, data, end});
    if (!m_readersPaused) {
        pauseReaders(true);
    }
}

void ITaskWrapper::releaseHeldLater()
{
    if (m_releasePosted) {
        return;
    }
    m_releasePosted = true;
    QTimer::singleShot(0, m_context.get(), [this] {
        m_releasePosted = false;
        releaseHeld();
    });
}

void ITaskWrapper::releaseHeld()
{
    std::weak_ptr<bool> alive = m_alive;
    while (!m_heldPieces.empty() && m_controllerCalls == 0) {
        const HeldPiece piece = m_heldPieces.front();
        m_heldPieces.erase(m_heldPieces.begin());
        if (piece.end) {
            takeEnd(piece.stream);
        } else {
            takeData(piece.stream, piece.data);
        }
        if (alive.expired() || m_finished) {
            return;
        }
    }
    if (m_heldPieces.empty() && m_readersPaused && !m_notificationsCleared) {
        pauseReaders(false);
    }
}

void ITaskWrapper::onData(Stream stream, const QByteArray& data)
{
    if (m_finished) {
        return;
    }
    if (mustHold()) {
        hold(stream, data, false);
        return;
    }
    takeData(stream, data);
}

void ITaskWrapper::takeData(Stream stream, const QByteArray& data)
{
    if (!m_finished) {
        deliver(stream, data, false);
    }
}

void ITaskWrapper::onEnd(Stream stream)
{
    if (m_finished) {
        return;
    }
    if (mustHold()) {
        hold(stream, QByteArray(), true);
        return;
    }
    takeEnd(stream);
}

void ITaskWrapper::takeEnd(Stream stream)
{
    if (m_finished || !deliver(stream, QByteArray(), true)) {
        return;
    }
    if (stream == kRootOutput && !m_rootAnnounced) {
        m_terminateByUser = true;
    }
    endFlag(stream) = true;
    normalEndingPrepare();
}

void ITaskWrapper::normalEndingPrepare()
{
    if (m_taskStoped && m_task2Stoped && m_task3Stoped && m_outputTaskStoped && m_rootErrorStoped && !m_stopProcessFlag
        && !m_endingTimer->isActive() && !m_finished) {
        m_endingTimer->start(kEndDelayMsecs);
    }
}

void ITaskWrapper::scheduleEvent()
{
    if (m_finished) {
        return;
    }
    // All streams have ended; the job ends once every stage has exited and been reaped too, and
    // once the controller has returned from the call it is in, and not while a modal dialog holds the
    // tools' output.
    if (mustHold() || ModalHold::isHeld() || !allStagesReaped()) {
        m_endingTimer->start(kReapPollMsecs);
        return;
    }
    stopProcess();
}

bool ITaskWrapper::allStagesReaped()
{
    for (ChildProcess* process : {task.get(), task2.get(), task3.get()}) {
        if (process && process->isRunning()) {
            return false;
        }
    }
    return !(m_clonePipe && m_clonePipe->process().isRunning());
}

void ITaskWrapper::endStages()
{
    // Stage 1's input ends first: the volume reader then ends by itself.
    m_inputPipe.reset();
    std::vector<ChildProcess*> running;
    for (ChildProcess* process : {task.get(), task2.get(), task3.get()}) {
        if (process && process->isRunning()) {
            process->sendSignal(SIGTERM);
            running.push_back(process);
        }
    }
    for (ChildProcess* process : running) {
        process->terminate();
    }
    if (m_clonePipe) {
        m_clonePipe->end();
    }
}

void ITaskWrapper::stopProcess()
{
    if (!m_started || m_finished) {
        return;
    }
    m_stopProcessFlag = true;
    m_endingTimer->stop();

    // Deliver what is already waiting, never waiting for more: a stop while the volume reader waits
    // for its next name returns at once.
    struct Drain
    {
        Stream stream;
        StreamReader* reader;
    };
    // Output held back during a nested loop of the controller comes first, in the order it came.
    std::vector<HeldPiece> held = std::exchange(m_heldPieces, {});
    for (const HeldPiece& piece : held) {
        if (!piece.end && !deliver(piece.stream, piece.data, false)) {
            return;
        }
    }
    const Drain drains[] = {{kStage1Error, m_errorReaders[0].get()},
                            {kStage2Error, m_errorReaders[1].get()},
                            {kStage3Error, m_errorReaders[2].get()},
                            {kLastOutput, outputPipe.get()},
                            {kRootOutput, m_clonePipeHandle.get()},
                            {kRootError, m_cloneErrorHandle.get()}};
    for (const Drain& drain : drains) {
        if (!drain.reader) {
            continue;
        }
        const QByteArray data = drain.reader->hasEnded() ? QByteArray() : drain.reader->drain();
        if (!deliver(drain.stream, data, true)) {
            return; // released, or ended by the controller meanwhile
        }
    }
    endStages();
    clearNotifications();
    sendProcessFinished();
}

bool ITaskWrapper::terminateProcess()
{
    if (!m_started || m_finished) {
        return true;
    }
    if (m_clonePipe && m_clonePipe->process().isRunning() && !killChildRSync()) {
        return false;
    }
    m_stopProcessFlag = true;
    m_endingTimer->stop();
    endStages();
    clearNotifications();
    sendProcessFinished();
    return true;
}

void ITaskWrapper::clearNotifications()
{
    m_notificationsCleared = true;
    for (auto& reader : m_errorReaders) {
        if (reader) {
            reader->stop();
        }
    }
    if (outputPipe) {
        outputPipe->stop();
    }
    m_clonePipeHandle.reset();
    m_cloneErrorHandle.reset();
}

void ITaskWrapper::sendProcessFinished()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    // The controller may release this runner here: nothing is touched afterwards.
    if (controller) {
        controller->processFinished();
    }
}

void ITaskWrapper::finishLater()
{
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, m_context.get(), [this, alive] {
        if (!alive.expired()) {
            sendProcessFinished();
        }
    });
}

bool ITaskWrapper::isEndTimerPending() const
{
    return m_endingTimer->isActive();
}

bool ITaskWrapper::isRunning()
{
    return (task && task->isRunning()) || (m_clonePipe && m_clonePipe->process().isRunning());
}

int ITaskWrapper::terminationStatus(int stage)
{
    if (stage < 1 || stage > 3) {
        return 0;
    }
    if (stage == 1 && m_clonePipe) {
        return m_clonePipe->process().isRunning() ? 0 : m_clonePipe->exitStatus();
    }
    if (m_stageLaunchFailed[stage - 1]) {
        return 127;
    }
    ChildProcess* process = stageProcess(stage - 1);
    if (!process || !process->wasStarted() || process->isRunning()) {
        return 0;
    }
    return process->exitStatus();
}

std::unique_ptr<PrivilegedJob> ITaskWrapper::runToolWithArgsArray(const QStringList& argv, bool* result)
{
    if (result) {
        *result = false;
    }
    if (argv.isEmpty()) {
        return nullptr;
    }
    // The tool's two streams stay apart, so that its messages are told from its file lines.
    std::unique_ptr<PrivilegedJob> job = PrivilegedRunner::shared().start(argv, nullptr, true);
    if (!job) {
        m_authorizationCreated = false;
        return nullptr;
    }
    m_authorizationCreated = true;
    if (result) {
        *result = true;
    }
    return job;
}

bool ITaskWrapper::killChildRSync()
{
    if (!m_clonePipe || !m_clonePipe->process().isRunning()) {
        return true;
    }
    return m_clonePipe->stopTool();
}

ProcessTable::Record ITaskWrapper::getPIDOfChildProcessName(const QByteArray& name, uint32_t parentPid)
{
    return ProcessTable::findChild(name, parentPid);
}

void ITaskWrapper::logClone(const QString& text, int target)
{
    if (cloneLogger()) {
        cloneLogger()(text, 1, target);
    }
}

void ITaskWrapper::runBootabilitySteps(const QString& destination)
{
    PrivilegedRunner& runner = PrivilegedRunner::shared();
    auto logCommand = [this](const QStringList& argv) {
        logClone(tr("command line: sudo %1").arg(ICommon::commandLineFromArgsArray(argv)), 0x14);
    };

    const QStringList vsdbutil = {resourceTool("vsdbutil"), QStringLiteral("-a"), destination};
    PrivilegedRunner::RunResult result = runner.run(vsdbutil);
    if (!result.authorized) {
        m_terminateByUser = true;
        return;
    }
    if (!result.started || result.exitStatus != 0) {
        logClone(tr("Warning: Utility vsdbutil couldn't start. Clone will not be bootable."), 2);
        m_terminateByBootClodePreparing = true;
    }
    logCommand(vsdbutil);

    const QString coreServices = QDir(destination).filePath(QLatin1String(RootHelperLines::kBootFolder));
    // The folders are made as root: a link planted on the destination must never lead there.
    bool plainFolders = true;
    QString step = destination;
    for (const char* name : {"System", "Library", "CoreServices"}) {
        step = QDir(step).filePath(QLatin1String(name));
        struct stat info = {};
        if (::lstat(QFile::encodeName(step).constData(), &info) != 0) {
            break; // made fresh from here on
        }
        if (!S_ISDIR(info.st_mode)) {
            plainFolders = false;
            break;
        }
    }
    if (plainFolders) {
        // The line the root helper accepts: its own mkdir's, a fixed mode, below the destination. The
        // helper makes the folders itself, each step below the one before, so that a link raced onto
        // the destination leads nowhere; a process that is root already does the same here.
        const QStringList mkdir = {QLatin1String(RootHelperLines::kMakeFolderTool),
                                   QStringLiteral("-p"),
                                   QStringLiteral("-m"),
                                   QLatin1String(RootHelperLines::kMakeFolderMode),
                                   QStringLiteral("--"),
                                   coreServices};
        if (runner.runsDirectly()) {
            logCommand(mkdir);
            std::string why;
            if (!FoldersBeneath::make(FileNames::encodeFileName(destination).toStdString(),
                                      RootHelperLines::kBootFolder,
                                      mode_t(QByteArray(RootHelperLines::kMakeFolderMode).toUInt(nullptr, 8)),
                                      &why)) {
                logClone(QString::fromLocal8Bit(why.c_str()), 0x14);
            }
        } else {
            result = runner.run(mkdir);
            if (result.started) {
                logCommand(mkdir);
            }
        }
    }
    if (!plainFolders || !QFileInfo(coreServices).isDir()) {
        logClone(tr("Warning: Folder \"%1\" could not be created. Clone will not be bootable.").arg(coreServices), 2);
        m_terminateByBootClodePreparing = true;
    }

    const QStringList bless = {resourceTool("bless"), QStringLiteral("--folder"), coreServices};
    result = runner.run(bless);
    if (result.started) {
        logCommand(bless);
    }
    if (!result.started || result.exitStatus != 0) {
        logClone(tr("Warning: Utility bless couldn't start. Clone will not be bootable."), 2);
        m_terminateByBootClodePreparing = true;
    }
}

void ITaskWrapper::startCloning()
{
    m_terminateByBootClodePreparing = false;
    m_stopProcessFlag = false;

    if (m_generalTaskCode == kGeneralTaskBootableClone && !arguments.isEmpty() && QFileInfo(arguments.last()).isDir()) {
        runBootabilitySteps(arguments.last());
        if (m_terminateByUser) {
            m_taskStoped = true;
            m_stopProcessFlag = true;
            finishLater();
            return;
        }
    }

    m_clonePipe = runToolWithArgsArray(arguments, nullptr);
    if (!m_clonePipe) {
        m_taskStoped = true;
        m_terminateByUser = true;
        m_stopProcessFlag = true;
        finishLater();
        return;
    }
    m_clonePipeHandle = std::make_unique<StreamReader>(m_clonePipe->takeOutput());
    attachReader(kRootOutput, *m_clonePipeHandle);
    m_taskStoped = false;
    if (UniqueFd errorOutput = m_clonePipe->takeErrorOutput(); errorOutput.isValid()) {
        m_cloneErrorHandle = std::make_unique<StreamReader>(std::move(errorOutput));
        attachReader(kRootError, *m_cloneErrorHandle);
        m_rootErrorStoped = false;
    }
    m_taskOutputToolCode = m_taskToolCode;
}
