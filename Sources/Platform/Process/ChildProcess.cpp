#include "Platform/Process/ChildProcess.h"

#include "Platform/Files/FileNames.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int statusFromWait(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

void sleepMsecs(int msecs)
{
    timespec pause {msecs / 1000, (msecs % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    std::vector<UniqueFd> parking;

    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

ChildProcess::ChildProcess() = default;

void ChildProcess::dropExitNotifier()
{
    // May run inside the notifier's own signal: never delete it there.
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
        QObject::disconnect(m_exitNotifier.get(), nullptr, nullptr, nullptr);
        m_exitNotifier.release()->deleteLater();
    }
}

ChildProcess::~ChildProcess()
{
    dropExitNotifier();
    if (wasStarted() && !m_exited) {
        terminate();
    }
}

bool ChildProcess::start(const QString& program,
                         const QStringList& arguments,
                         const std::vector<FdMapping>& fds,
                         QString* error,
                         bool searchPath)
{
    Q_ASSERT(!wasStarted());
    auto fail = [&](int code) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(code));
        }
        return false;
    };

    SpawnSetup setup;
    // Every signal a program can see, but not the C library's own (between 31 and SIGRTMIN), which
    // posix_spawn would otherwise leave ignored in the child.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal = 1; signal < 32; ++signal) {
        sigaddset(&signals, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&signals, signal);
    }
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (m_ownProcessGroup) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    int highest = 2;
    for (const FdMapping& mapping : fds) {
        highest = std::max(highest, mapping.childFd);
    }
    // Every source is first parked above all targets, so that installing one target can never
    // overwrite the source of another.
    for (const FdMapping& mapping : fds) {
        int parked = ::fcntl(mapping.parentFd, F_DUPFD_CLOEXEC, highest + 1);
        if (parked < 0) {
            return fail(errno);
        }
        setup.parking.emplace_back(parked);
        posix_spawn_file_actions_adddup2(&setup.actions, parked, mapping.childFd);
    }
    for (int standardFd = 0; standardFd <= 2; ++standardFd) {
        bool mapped = std::any_of(fds.begin(), fds.end(), [&](const FdMapping& m) {
            return m.childFd == standardFd;
        });
        if (!mapped) {
            posix_spawn_file_actions_addopen(
                &setup.actions, standardFd, "/dev/null", standardFd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, highest + 1);

    // Arguments go as the bytes they stand for: a file name that is not UTF-8 reaches the child unchanged.
    const QByteArray programPath = FileNames::encodeFileName(program);
    std::vector<QByteArray> encoded;
    encoded.reserve(arguments.size() + 1);
    encoded.push_back(programPath);
    for (const QString& argument : arguments) {
        encoded.push_back(FileNames::encodeFileName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : encoded) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<char*> ownEnvironment;
    if (m_ownEnvironment) {
        for (QByteArray& entry : m_environment) {
            ownEnvironment.push_back(entry.data());
        }
        ownEnvironment.push_back(nullptr);
    }
    char** envp = m_ownEnvironment ? ownEnvironment.data() : environ;
    // posix_spawn has no attribute for the file creation mask: the child takes ours as it is at the
    // moment the child is made, so ours is set just around that moment and put back at once. All of the
    // program's work runs on one thread: nothing makes a file or reads the mask in between.
    const std::optional<mode_t> sessionMask =
        m_fileCreationMask ? std::optional<mode_t>(::umask(*m_fileCreationMask)) : std::nullopt;
    pid_t pid = -1;
    int result = searchPath
        ? ::posix_spawnp(&pid, programPath.constData(), &setup.actions, &setup.attributes, argv.data(), envp)
        : ::posix_spawn(&pid, programPath.constData(), &setup.actions, &setup.attributes, argv.data(), envp);
    if (sessionMask) {
        ::umask(*sessionMask);
    }
    if (result != 0) {
        return fail(result);
    }
    m_pid = pid;
    m_pidFd.reset(openPidFd(pid));
    if (m_pidFd.isValid()) {
        m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidFd.get(), QSocketNotifier::Read);
        QObject::connect(m_exitNotifier.get(), &QSocketNotifier::activated, m_exitNotifier.get(), [this] {
            onPidFdReadable();
        });
    }
    return true;
}

void ChildProcess::setExitHandler(std::function<void(int)> handler)
{
    m_exitHandler = std::move(handler);
}

void ChildProcess::onPidFdReadable()
{
    if (reap(false) && m_exitHandler) {
        // The handler may destroy this object: take it out first.
        auto handler = std::move(m_exitHandler);
        handler(m_exitStatus);
    }
}

bool ChildProcess::reap(bool block)
{
    if (!wasStarted()) {
        return false;
    }
    if (m_exited) {
        return true;
    }
    int waitStatus = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &waitStatus, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        m_exited = true;
        m_exitStatus = statusFromWait(waitStatus);
    } else if (result < 0 && errno == ECHILD) {
        // Someone else reaped it; its status is lost.
        m_exited = true;
        m_exitStatus = -1;
    }
    if (m_exited) {
        dropExitNotifier();
        m_pidFd.reset();
    }
    return m_exited;
}

bool ChildProcess::isRunning()
{
    return wasStarted() && !reap(false);
}

bool ChildProcess::waitForExit(int msecs)
{
    if (!wasStarted()) {
        return false;
    }
    if (msecs < 0) {
        return reap(true);
    }
    int left = msecs;
    while (!reap(false)) {
        if (left <= 0) {
            return false;
        }
        int slice = std::min(left, 20);
        if (m_pidFd.isValid()) {
            pollfd entry {m_pidFd.get(), POLLIN, 0};
            ::poll(&entry, 1, slice);
        } else {
            sleepMsecs(slice);
        }
        left -= slice;
    }
    return true;
}

bool ChildProcess::signalGroup(int signal)
{
    // The group outlives its leader: a tool the leader started is still reached after it has gone.
    if (!m_ownProcessGroup || !wasStarted() || pid() <= 0) {
        return false;
    }
    return ::kill(-pid(), signal) == 0;
}

bool ChildProcess::sendSignal(int signal)
{
    if (!wasStarted() || m_exited) {
        return false;
    }
    // Until it is reaped the process id cannot be reused, so kill() hits our child.
    return ::kill(m_pid, signal) == 0;
}

void ChildProcess::terminate(int graceMsecs)
{
    if (!wasStarted() || reap(false)) {
        return;
    }
    sendSignal(SIGTERM);
    if (!waitForExit(graceMsecs)) {
        if (sendSignal(SIGKILL)) {
            reap(true);
        } else {
            // A child that became another user's (a root helper) cannot be killed by us; it ends
            // its own work and exits, so give it one more grace period.
            waitForExit(graceMsecs);
        }
    }
}
