// vx2_roothelper TOOL [ARGUMENT...]
//
// Runs one tool with administrator rights on behalf of the application, which starts this helper
// through pkexec or sudo. Only the system's rsync, the bundle's rsync3 and the bootability tools
// (mkdir and the bundle's stand-ins) may be run; the tool is started directly, never through a shell.
//
// Protocol:
// - standard output: first a line with this helper's process id, then the tool's standard output and
//   standard error, merged, as the tool writes them;
// - standard input: control lines; "stop" (or the end of the input, when the application has gone)
//   ends the tool: SIGTERM, then SIGKILL after a grace period. Other lines are ignored;
// - exit status: the tool's own (128 plus the signal number when a signal ended it); 126 when the tool
//   is not permitted, 127 when it could not be started.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kGraceMsecs = 2000;
volatile sig_atomic_t g_stopRequested = 0;

void onStopSignal(int)
{
    g_stopRequested = 1;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        done += size_t(count);
    }
}

std::string ownFolder()
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer, size_t(length));
    return path.substr(0, path.rfind('/'));
}

bool isPermitted(const std::string& tool)
{
    const std::string folder = ownFolder();
    const std::vector<std::string> permitted = {
        "/usr/bin/rsync", "/bin/mkdir", "/usr/bin/mkdir", folder + "/rsync3", folder + "/vsdbutil", folder + "/bless"};
    for (const std::string& path : permitted) {
        if (!folder.empty() && tool == path) {
            return true;
        }
    }
    return false;
}

int statusFromWait(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return 1;
}

bool reap(pid_t child, bool block, int& status)
{
    int waitStatus = 0;
    pid_t result;
    do {
        result = ::waitpid(child, &waitStatus, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == child) {
        status = statusFromWait(waitStatus);
        return true;
    }
    if (result < 0) {
        status = 1;
        return true;
    }
    return false;
}

int stopChild(pid_t child)
{
    int status = 0;
    if (reap(child, false, status)) {
        return status;
    }
    ::kill(child, SIGTERM);
    for (int waited = 0; waited < kGraceMsecs; waited += 20) {
        if (reap(child, false, status)) {
            return status;
        }
        ::usleep(20 * 1000);
    }
    ::kill(child, SIGKILL);
    reap(child, true, status);
    return status;
}

void resetSignals()
{
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    ::closefrom(3);
    resetSignals();

    writeAll(1, std::to_string(::getpid()) + "\n");
    if (argc < 2) {
        writeAll(1, "vx2_roothelper: no tool given\n");
        return 126;
    }
    const std::string tool = argv[1];
    if (!isPermitted(tool)) {
        writeAll(1, "vx2_roothelper: not permitted to run " + tool + "\n");
        return 126;
    }

    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0) {
        writeAll(1, std::string("vx2_roothelper: ") + std::strerror(errno) + "\n");
        return 127;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        writeAll(1, std::string("vx2_roothelper: ") + std::strerror(errno) + "\n");
        return 127;
    }
    if (child == 0) {
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
        }
        ::dup2(1, 2);
        ::execv(tool.c_str(), argv + 1);
        int code = errno;
        writeAll(execError[1], std::string(reinterpret_cast<const char*>(&code), sizeof code));
        ::_exit(127);
    }
    ::close(execError[1]);
    int code = 0;
    ssize_t got;
    do {
        got = ::read(execError[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(execError[0]);
    if (got == sizeof code) {
        int ignored = 0;
        reap(child, true, ignored);
        writeAll(1, "vx2_roothelper: cannot run " + tool + ": " + std::strerror(code) + "\n");
        return 127;
    }

    struct sigaction stop = {};
    stop.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string control;
    for (;;) {
        int status = 0;
        if (reap(child, false, status)) {
            return status;
        }
        if (g_stopRequested) {
            return stopChild(child);
        }
        pollfd entry {0, POLLIN, 0};
        int ready = ::poll(&entry, 1, 100);
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // The application has gone or closed the channel: end the tool.
            return stopChild(child);
        }
        control.append(buffer, size_t(count));
        size_t lineEnd;
        while ((lineEnd = control.find('\n')) != std::string::npos) {
            const std::string line = control.substr(0, lineEnd);
            control.erase(0, lineEnd + 1);
            if (line == "stop") {
                return stopChild(child);
            }
        }
        if (control.size() > 4096) {
            control.clear();
        }
    }
}
