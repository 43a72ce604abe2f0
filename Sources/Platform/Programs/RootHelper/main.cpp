// vx2_roothelper TOOL [ARGUMENT...]
//
// Runs one tool with administrator rights on behalf of the application, which starts this helper
// through pkexec or sudo. Only the system's rsync, the bundle's rsync3 and the bootability tools
// (mkdir and the bundle's stand-ins) may be run; the tool is started directly, never through a shell.
// The bootability folders (mkdir's one line) the helper makes itself, step by step below the
// destination's own descriptor, so that no link put on the destination leads it anywhere else.
// A tool runs only when it and every folder above it (before and after resolving links) belong to root
// and nobody else can write them (a sticky folder such as /tmp is allowed). rsync runs only with the
// system's own options, "--" and two existing absolute local folders, at most one exclusion file and,
// when it deletes, rules that keep it from deleting in places below the destination:
// "-e", "--rsync-path", remote operands, relative folders and any other filter rule are refused.
//
// Protocol:
// - standard output: first a line with this helper's process id, then the tool's standard output;
//   the tool's standard error is this helper's own;
// - standard input: control lines; "stop" (or the end of the input, when the application has gone)
//   ends the tool: SIGTERM, then SIGKILL after a grace period. Other lines are ignored;
// - exit status: the tool's own (128 plus the signal number when a signal ended it); 126 when the tool
//   is not permitted, 127 when it could not be started.
//
// Before anything else the helper notes the invoking user (pkexec's or sudo's variable) and replaces its
// environment with the fixed one of tools run as root (RootEnvironment): nothing of the caller's
// environment reaches the tool.
#include "Platform/Privileged/RootEnvironment.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Privileged/FoldersBeneath.h"
#include "Platform/Privileged/RootHelperLines.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    const std::vector<std::string> permitted = {"/usr/bin/rsync",
                                                RootHelperLines::kMakeFolderTool,
                                                folder + "/rsync3",
                                                folder + "/vsdbutil",
                                                folder + "/bless"};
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

// An absolute path in one spelling: no empty or "." components, no trailing "/"; ".." and relative
// paths are refused (empty result). "/" stays "/".
std::string normalised(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return {};
    }
    std::string result;
    size_t at = 0;
    while (at < path.size()) {
        const size_t next = path.find('/', at);
        const std::string part = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? path.size() : next + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return {};
        }
        result += "/" + part;
    }
    return result.empty() ? std::string("/") : result;
}

bool isFolder(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The user the application runs for (pkexec or sudo), read once before the environment is replaced.
bool g_invokingUserKnown = false;
uid_t g_invokingUser = 0;

void readInvokingUser()
{
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) {
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(value, &end, 10);
        if (errno == 0 && *end == '\0') {
            g_invokingUser = uid_t(id);
            g_invokingUserKnown = true;
            return;
        }
    }
}

// The user the application runs for; nothing when the helper was started by root.
bool invokingUser(uid_t* uid)
{
    if (g_invokingUserKnown) {
        *uid = g_invokingUser;
    }
    return g_invokingUserKnown;
}

// "\040" and the other octal escapes of /proc/self/mountinfo.
std::string decodeMountField(const std::string& field)
{
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3') {
            result += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            result += field[i];
        }
    }
    return result;
}

// One line of /proc/self/mountinfo: the file system (major:minor), where it is mounted and from what.
struct MountLine
{
    std::string device; // "MAJOR:MINOR": every btrfs subvolume of a volume shows the volume's
    std::string mountPoint;
    std::string source;
};

std::vector<MountLine> readMountTable()
{
    std::vector<MountLine> table;
    FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (!file) {
        return table;
    }
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, file) > 0) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::vector<std::string> fields;
        for (char* save = nullptr, *field = ::strtok_r(line, " \n", &save); field;
             field = ::strtok_r(nullptr, " \n", &save)) {
            fields.emplace_back(field);
        }
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        if (fields.size() < 5 || dash + 2 >= fields.size()) {
            continue;
        }
        table.push_back({fields[2], decodeMountField(fields[4]), decodeMountField(fields[dash + 2])});
    }
    std::free(line);
    std::fclose(file);
    return table;
}

bool holds(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/") {
        return !path.empty() && path[0] == '/';
    }
    return path.compare(0, mountPoint.size(), mountPoint) == 0
        && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The file system that holds an existing path, links resolved: that of the longest mount point that is
// the path or a folder above it (the uppermost of mounts stacked at one place). Empty when none.
std::string fileSystemOf(const std::vector<MountLine>& table, const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return {};
    }
    const MountLine* best = nullptr;
    for (const MountLine& mount : table) {
        if (holds(mount.mountPoint, resolved) && (!best || mount.mountPoint.size() >= best->mountPoint.size())) {
            best = &mount;
        }
    }
    return best ? best->device : std::string();
}

// Whether path is where a volume on a block device is mounted.
bool isVolumeMountPoint(const std::vector<MountLine>& table, const std::string& path)
{
    for (const MountLine& mount : table) {
        if (mount.mountPoint == path && mount.source.compare(0, 5, "/dev/") == 0) {
            return true;
        }
    }
    return false;
}

// A clone destination: the mount point of a mounted volume on a block device, named without any link
// on the way, whose file system holds neither the system's folders nor the invoking user's home nor the
// source. The file system is the mount table's: a btrfs subvolume (which stat gives a device of its own)
// and every other mount of a volume are that volume.
bool isCloneDestination(const std::string& destination, const std::string& source, std::string* why)
{
    char resolved[PATH_MAX];
    struct stat target = {};
    if (destination.empty() || !::realpath(destination.c_str(), resolved) || destination != resolved
        || ::stat(destination.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        *why = "not an existing folder named without links: " + destination;
        return false;
    }
    const std::vector<MountLine> table = readMountTable();
    const std::string volume = fileSystemOf(table, destination);
    if (!isVolumeMountPoint(table, destination) || volume.empty()) {
        *why = "not the mount point of a volume: " + destination;
        return false;
    }
    std::vector<std::string> refused(std::begin(RootHelperLines::kSystemFolders),
                                     std::end(RootHelperLines::kSystemFolders));
    uid_t uid = 0;
    if (invokingUser(&uid)) {
        if (const passwd* user = ::getpwuid(uid); user && user->pw_dir) {
            refused.emplace_back(user->pw_dir);
        }
    }
    if (!source.empty()) {
        refused.push_back(source);
    }
    for (const std::string& folder : refused) {
        if (fileSystemOf(table, folder) == volume) {
            *why = "the volume of the destination " + destination + " holds " + folder;
            return false;
        }
    }
    return true;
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

// Opens the exclusion file once, without following links: a regular file of the invoking user or root
// that nobody else may write. rsync is given this open file, so a swap after the check changes nothing.
int openExclusionFile(const std::string& path, std::string* why)
{
    int fd = -1;
    if (!path.empty() && path[0] == '/') {
        open_how how = {};
        how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        fd = int(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
        if (fd < 0 && errno == ENOSYS) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        }
    }
    struct stat info = {};
    uid_t user = 0;
    const bool userKnown = invokingUser(&user);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !(info.st_uid == 0 || (userKnown && info.st_uid == user)) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        if (fd >= 0) {
            ::close(fd);
        }
        *why = "the exclusion file is not a regular file of the user that only its owner may change: " + path;
        return -1;
    }
    return fd;
}

// A protection of a place below the destination: "--filter=P /NAME/***". rsync reads the rest of the
// argument after "P " as one pattern, so such a rule can only keep things from being deleted.
bool isProtection(const std::string& argument)
{
    const std::string prefix = RootHelperLines::kProtectPrefix;
    const std::string suffix = RootHelperLines::kProtectSuffix;
    return argument.size() > prefix.size() + suffix.size() && argument.compare(0, prefix.size(), prefix) == 0
        && argument.compare(argument.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The clone line exactly as the application builds it:
//   rsync <options in order, with or without the delete pair> [--bwlimit=N] [--from0 --exclude-from=FILE]
//         [--filter=P /NAME/*** ..., only with the delete pair] -- SOURCE/ DESTINATION
// On success, line holds what is run: the operands in their one spelling and the exclusion file as the
// descriptor the helper opened.
bool acceptCloneLine(int argc, char** argv, std::vector<std::string>* line, std::string* why)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    size_t at = 1;
    // The delete pair's place in the full list, after the tool.
    size_t deletePlace = 1;
    while (std::strcmp(RootHelperLines::kCloneOptions[deletePlace - 1], RootHelperLines::kDeleteBefore) != 0) {
        ++deletePlace;
    }
    const bool deleting = arguments.size() > deletePlace && arguments[deletePlace] == RootHelperLines::kDeleteBefore;
    for (const char* option : RootHelperLines::kCloneOptions) {
        const bool deleteOption = std::strcmp(option, RootHelperLines::kDeleteBefore) == 0
            || std::strcmp(option, RootHelperLines::kDeleteExcluded) == 0;
        if (deleteOption && !deleting) {
            continue;
        }
        if (at >= arguments.size() || arguments[at] != option) {
            *why = "not the clone's options in their order";
            return false;
        }
        ++at;
    }
    const std::string bwlimit = RootHelperLines::kBandwidthLimit;
    if (at < arguments.size() && arguments[at].compare(0, bwlimit.size(), bwlimit) == 0) {
        if (!isAllDigits(arguments[at].substr(bwlimit.size()))) {
            *why = "option not permitted: " + arguments[at];
            return false;
        }
        ++at;
    }
    const std::string excludeFrom = RootHelperLines::kExcludeFrom;
    if (at < arguments.size() && arguments[at] == RootHelperLines::kFromZero) {
        if (at + 1 >= arguments.size() || arguments[at + 1].compare(0, excludeFrom.size(), excludeFrom) != 0) {
            *why = "\"--from0\" without an exclusion file";
            return false;
        }
        const int fd = openExclusionFile(arguments[at + 1].substr(excludeFrom.size()), why);
        if (fd < 0) {
            return false;
        }
        arguments[at + 1] = excludeFrom + "/dev/fd/" + std::to_string(fd); // left open across exec
        at += 2;
    }
    while (deleting && at < arguments.size() && isProtection(arguments[at])) {
        ++at;
    }
    if (at + 3 != arguments.size() || arguments[at] != "--") {
        *why = "expected \"--\" and two folders after the options";
        return false;
    }
    const std::string& sourceOperand = arguments[at + 1];
    const std::string source = normalised(sourceOperand);
    if (source.empty() || sourceOperand.back() != '/' || !isFolder(source)) {
        *why = "not an existing absolute local folder: " + sourceOperand;
        return false;
    }
    const std::string destination = normalised(arguments[at + 2]);
    if (!isCloneDestination(destination, source, why)) {
        return false;
    }
    arguments[at + 1] = source == "/" ? source : source + "/";
    arguments[at + 2] = destination;
    *line = std::move(arguments);
    return true;
}

// The bootability step's folder: mkdir -p -m MODE -- DESTINATION/System/Library/CoreServices, below a
// clone destination. *destination receives the destination.
bool acceptMakeFolderLine(int argc, char** argv, std::string* destination, std::string* why)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = RootHelperLines::kMakeFolderMode;
    if (arguments.size() != 6 || arguments[1] != "-p" || arguments[2] != "-m" || arguments[3] != mode
        || arguments[4] != "--") {
        *why = "not the bootability folder's line";
        return false;
    }
    const std::string folder = normalised(arguments[5]);
    const std::string tail = std::string("/") + RootHelperLines::kBootFolder;
    if (folder.size() <= tail.size() || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0) {
        *why = "not the bootability folder: " + arguments[5];
        return false;
    }
    *destination = folder.substr(0, folder.size() - tail.size());
    if (destination->empty()) {
        *destination = "/";
    }
    return isCloneDestination(*destination, {}, why);
}

// Makes the bootability folders as mkdir's line asks, without mkdir: the destination was checked by its
// path, but an ordinary user who may write on it can swap a folder for a link at any moment. Each step
// is made and opened below the one before, from the destination's own descriptor, on the file system
// that was checked.
int makeBootFolders(const std::string& destination)
{
    std::string why;
    const mode_t mode = mode_t(std::strtoul(RootHelperLines::kMakeFolderMode, nullptr, 8));
    if (!FoldersBeneath::make(destination, RootHelperLines::kBootFolder, mode, &why)) {
        writeAll(1, "vx2_roothelper: " + why + "\n");
        return 1;
    }
    return 0;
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
    readInvokingUser();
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
    // rsync runs only with the application's own lines, mkdir's one line is done here; the stand-ins
    // only read.
    std::vector<std::string> line(argv + 1, argv + argc);
    std::string why;
    if (tool == RootHelperLines::kMakeFolderTool) {
        std::string destination;
        if (!acceptMakeFolderLine(argc, argv, &destination, &why)) {
            writeAll(1, "vx2_roothelper: refused: " + why + "\n");
            return 126;
        }
        return makeBootFolders(destination);
    }
    if (isRsync(tool) && !acceptCloneLine(argc, argv, &line, &why)) {
        writeAll(1, "vx2_roothelper: refused: " + why + "\n");
        return 126;
    }
    std::vector<char*> toolArgv;
    for (std::string& argument : line) {
        toolArgv.push_back(argument.data());
    }
    toolArgv.push_back(nullptr);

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
        ::execv(tool.c_str(), toolArgv.data());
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
