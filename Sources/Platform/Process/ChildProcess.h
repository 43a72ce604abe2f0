#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;

// One child process started directly (no shell) with exactly the descriptors meant for it.
//
// The child starts with default handling for every signal and an empty signal mask, and with no
// descriptor but those named in its mappings (0, 1 and 2 read from and write to /dev/null when not
// mapped). Its exit is learnt on the event loop of the thread that started it, and it is reaped
// there; a child that still runs when its ChildProcess goes is terminated and reaped.
class ChildProcess
{
public:
    // Our descriptor parentFd becomes the child's descriptor childFd.
    struct FdMapping
    {
        int childFd;
        int parentFd;
    };

    static constexpr int kDefaultGraceMsecs = 2000;

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // program is a path; it is not looked up in PATH unless searchPath is set.
    [[nodiscard]] bool start(const QString& program,
                             const QStringList& arguments,
                             const std::vector<FdMapping>& fds,
                             QString* error = nullptr,
                             bool searchPath = false);

    pid_t pid() const
    {
        return m_pid;
    }
    bool wasStarted() const
    {
        return m_pid > 0;
    }
    // Reaps the child when it has exited; true while it runs.
    bool isRunning();
    bool hasExited() const
    {
        return m_exited;
    }
    // The exit code, or 128 plus the signal number for a child ended by a signal; -1 while it runs.
    int exitStatus() const
    {
        return m_exitStatus;
    }

    // Called once on the event loop when the child has exited and has been reaped.
    void setExitHandler(std::function<void(int exitStatus)> handler);

    // Waits at most msecs (negative: without limit) for the child to exit and reaps it.
    bool waitForExit(int msecs);
    bool sendSignal(int signal);
    // Started before start(): the child leads a process group of its own, which everything it starts
    // joins, so that signalGroup() reaches all of them, also one forked a moment ago.
    void setOwnProcessGroup(bool own)
    {
        m_ownProcessGroup = own;
    }
    // Set before start(): the child's whole environment, NAME=value entries, in place of this
    // process's own.
    void setEnvironment(std::vector<QByteArray> entries)
    {
        m_environment = std::move(entries);
        m_ownEnvironment = true;
    }
    // Set before start(): the child's file creation mask (umask), in place of this process's own, so
    // that what the child makes has no more rights than the mask leaves, whatever the session's mask.
    void setFileCreationMask(mode_t mask)
    {
        m_fileCreationMask = mask;
    }
    // Signals the child's whole process group (when it has one); true when a process was reached.
    bool signalGroup(int signal);
    // Ends the child: SIGTERM, then SIGKILL when it has not exited within the grace period; reaps it.
    void terminate(int graceMsecs = kDefaultGraceMsecs);

private:
    bool m_ownProcessGroup = false;
    bool m_ownEnvironment = false;
    std::vector<QByteArray> m_environment;
    std::optional<mode_t> m_fileCreationMask;
    bool reap(bool block);
    void dropExitNotifier();
    void onPidFdReadable();

    pid_t m_pid = -1;
    UniqueFd m_pidFd;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    std::function<void(int)> m_exitHandler;
    bool m_exited = false;
    int m_exitStatus = -1;
};
