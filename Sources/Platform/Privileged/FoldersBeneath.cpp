#include "Platform/Privileged/FoldersBeneath.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Opens a folder below a folder (or a path, with at AT_FDCWD) without following any link; with
// sameMount, never into another mount (a bind mount or a FUSE file system put at that place). Where the
// kernel lacks openat2, openat with O_NOFOLLOW stands in for the last name, and the caller compares
// devices.
int openFolder(int at, const char* name, bool sameMount, bool* checked)
{
    open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (sameMount ? RESOLVE_NO_XDEV : 0);
    int fd = int(::syscall(SYS_openat2, at, name, &how, sizeof how));
    *checked = fd >= 0;
    if (fd < 0 && errno == ENOSYS) {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

std::vector<std::string> names(const std::string& relative)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= relative.size()) {
        const size_t slash = relative.find('/', at);
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        parts.push_back(relative.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

} // namespace

bool FoldersBeneath::make(int top, const std::string& relative, mode_t mode, std::string* why)
{
    const std::vector<std::string> parts = names(relative);
    for (const std::string& name : parts) {
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
            *why = "not a relative path of plain names: " + relative;
            return false;
        }
    }
    struct stat topInfo = {};
    if (::fstat(top, &topInfo) != 0 || !S_ISDIR(topInfo.st_mode)) {
        *why = "the top is not a folder";
        return false;
    }
    int current = top;
    std::string done;
    bool ok = true;
    for (const std::string& name : parts) {
        done += (done.empty() ? "" : "/") + name;
        const bool made = ::mkdirat(current, name.c_str(), mode) == 0;
        if (!made && errno != EEXIST) {
            *why = "cannot make " + done + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        bool checked = false;
        const int next = openFolder(current, name.c_str(), true, &checked);
        struct stat info = {};
        if (next < 0 || ::fstat(next, &info) != 0 || !S_ISDIR(info.st_mode)
            || (!checked && info.st_dev != topInfo.st_dev)) {
            *why = "not a plain folder of the destination's file system: " + done;
            if (next >= 0) {
                ::close(next);
            }
            ok = false;
            break;
        }
        // Only a folder of our own making gets the mode: one that the user put there in between is theirs.
        if (made && info.st_uid == ::geteuid()) {
            ::fchmod(next, mode);
        }
        if (current != top) {
            ::close(current);
        }
        current = next;
    }
    if (current != top) {
        ::close(current);
    }
    return ok;
}

bool FoldersBeneath::make(const std::string& topPath, const std::string& relative, mode_t mode, std::string* why)
{
    bool checked = false;
    const int top = topPath.empty() || topPath[0] != '/' ? -1 : openFolder(AT_FDCWD, topPath.c_str(), false, &checked);
    if (top < 0) {
        *why = "not a folder reached without links: " + topPath;
        return false;
    }
    const bool ok = make(top, relative, mode, why);
    ::close(top);
    return ok;
}
