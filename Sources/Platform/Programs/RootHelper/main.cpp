// vx2_roothelper TOOL [ARGUMENT...]
//
// Runs one tool with administrator rights on behalf of the application, which starts this helper
// through pkexec or sudo. Only the system's rsync, the bundle's rsync3 and the bootability tools
// (mkdir and the bundle's stand-ins) may be run; the tool is started directly, never through a shell.
// A tool runs only when it and every folder above it (before and after resolving links) belong to root
// and nobody else can write them (a sticky folder such as /tmp is allowed). rsync runs only with the
// system's own options, "--" and two existing absolute local folders, and at most one exclusion file:
// "-e", "--rsync-path", remote operands and relative folders are refused.
//
// Protocol:
// - standard output: first a line with this helper's process id, then the tool's standard output;
//   the tool's standard error is this helper's own;
// - standard input: control lines; "stop" (or the end of the input, when the application has gone)
//   ends the tool: SIGTERM, then SIGKILL after a grace period. Other lines are ignored;
// - exit status: the tool's own (128 plus the signal number when a signal ended it); 126 when the tool
//   is not permitted, 127 when it could not be started.
//
// Before anything else the helper replaces its environment with the fixed one of tools run as root
// (RootEnvironment): nothing of the caller's environment reaches the tool.
#include "Platform/Privileged/RootEnvironment.h"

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
#include <sys/stat.h>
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

bool isRsync(const std::string& tool)
{
    return tool == "/usr/bin/rsync" || tool == ownFolder() + "/rsync3";
}

// The path and every folder above it belong to root and only root may change them.
bool isRootOwnedChain(const std::string& path, bool lastMayBeLink)
{
    std::string current = path;
    bool first = true;
    for (;;) {
        struct stat info = {};
        if (::lstat(current.c_str(), &info) != 0 || info.st_uid != 0) {
            return false;
        }
        const bool link = S_ISLNK(info.st_mode);
        if (link && !(first && lastMayBeLink)) {
            return false;
        }
        if (!link && (info.st_mode & (S_IWGRP | S_IWOTH)) && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX))) {
            return false;
        }
        if (current == "/") {
            return true;
        }
        const size_t slash = current.rfind('/');
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
        first = false;
    }
}

bool isTrustedTool(const std::string& tool)
{
    if (tool.empty() || tool[0] != '/' || !isRootOwnedChain(tool, true)) {
        return false;
    }
    char resolved[PATH_MAX];
    if (!::realpath(tool.c_str(), resolved)) {
        return false;
    }
    struct stat info = {};
    return ::stat(resolved, &info) == 0 && S_ISREG(info.st_mode) && isRootOwnedChain(resolved, false);
}

bool isExistingFolder(const std::string& path)
{
    struct stat info = {};
    return path.size() > 1 && path[0] == '/' && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isAllDigits(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The options the system gives rsync, "--", then the source and the destination.
bool isPermittedRsyncLine(int argc, char** argv, std::string* why)
{
    static const char* const options[] = {"-X",
                                          "-t",
                                          "-x",
                                          "-S",
                                          "-v",
                                          "-pgo",
                                          "-r",
                                          "-u",
                                          "-l",
                                          "-H",
                                          "-tlH",
                                          "-A",
                                          "--no-inc-recursive",
                                          "--progress",
                                          "--stats",
                                          "--delete-before",
                                          "--safe-links",
                                          "--delete-excluded",
                                          "--devices",
                                          "--specials",
                                          "--numeric-ids",
                                          "--from0"};
    const std::string excludeFrom = "--exclude-from=";
    const std::string bwlimit = "--bwlimit=";
    bool excludeFileSeen = false;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            break;
        }
        bool known = false;
        for (const char* option : options) {
            known = known || argument == option;
        }
        if (known) {
            continue;
        }
        if (argument.compare(0, excludeFrom.size(), excludeFrom) == 0 && !excludeFileSeen) {
            const std::string file = argument.substr(excludeFrom.size());
            struct stat info = {};
            if (file.empty() || file[0] != '/' || ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                *why = "the exclusion file is not an existing absolute regular file";
                return false;
            }
            excludeFileSeen = true;
            continue;
        }
        if (argument.compare(0, bwlimit.size(), bwlimit) == 0 && isAllDigits(argument.substr(bwlimit.size()))) {
            continue;
        }
        *why = "option not permitted: " + argument;
        return false;
    }
    if (i >= argc || argc - i != 3) {
        *why = "expected \"--\" and two folders";
        return false;
    }
    for (int k = i + 1; k < argc; ++k) {
        if (!isExistingFolder(argv[k])) {
            *why = std::string("not an existing absolute local folder: ") + argv[k];
            return false;
        }
    }
    return true;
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

void resetEnvironment()
{
    ::clearenv();
    for (const std::string& entry : RootEnvironment::entries()) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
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
    resetEnvironment();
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
    if (!isTrustedTool(tool)) {
        writeAll(1, "vx2_roothelper: " + tool + " or a folder above it may be changed by others than root\n");
        return 126;
    }
    std::string why;
    if (isRsync(tool) && !isPermittedRsyncLine(argc, argv, &why)) {
        writeAll(1, "vx2_roothelper: refused: " + why + "\n");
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
