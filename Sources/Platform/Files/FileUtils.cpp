/*
 * Wraps the system calls for rewriting, listing, renaming and handing over files. A rewrite takes
 * on the invoking user's rights, fills a temporary file, flushes it, renames it into place and
 * syncs the folder, in that order. invokingUser decides, from the effective user and the
 * environment, whether there is a user to act for, and both handBackToUser and UserFileRights rest
 * on its answer. Several helpers report through errno, which their callers here read at once:
 * moveAside depends on the code renameNoReplace leaves. The flush hold is the one variable shared
 * across calls.
 */
#include "Platform/Files/FileUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

QString errnoText(const QString& what, int err)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a path is not taken
    // for a placeholder.
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)));
}

// 0 when the variable is unset or is not a number; setFlushHold overrides it later.
int g_flushHold = qEnvironmentVariableIntValue("VX_FLUSH_HOLD_MSECS");

} // namespace

namespace FileUtils {

bool syncFolder(const QString& folder, QString* error)
{
    // O_DIRECTORY makes the open fail on anything but a folder.
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid() || ::fsync(fd.get()) != 0) {
        setError(error, errnoText(folder, errno));
        return false;
    }
    return true;
}

void setFlushHold(int msecs)
{
    g_flushHold = msecs;
}

int flushHold()
{
    return g_flushHold;
}

UniqueFd memoryFile(const char* name, const QByteArray& data)
{
    UniqueFd file(::memfd_create(name, MFD_CLOEXEC));
    // Writing leaves the offset at the end, and an inherited descriptor shares that offset, so
    // without the seek the child would read nothing.
    if (!file.isValid() || !writeAll(file.get(), data) || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return UniqueFd();
    }
    return file;
}

std::optional<QStringList> folderEntries(const QString& folder)
{
    const std::optional<QList<QByteArray>> bytes = folderEntryBytes(QFile::encodeName(folder));
    // An empty folder gives an empty list, which is not the same as the nullopt of a folder that
    // could not be opened.
    if (!bytes) {
        return std::nullopt;
    }
    QStringList names;
    names.reserve(bytes->size());
    for (const QByteArray& name : *bytes) {
        names << QFile::decodeName(name);
    }
    return names;
}

std::optional<QList<QByteArray>> folderEntryBytes(const QByteArray& folder)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // Copied, because the next readdir may overwrite the entry.
        names << QByteArray(name);
    }
    ::closedir(dir);
    return names;
}

bool invokingUser(uid_t* uid, gid_t* gid)
{
    if (geteuid() != 0) {
        return false;
    }
    // PKEXEC_UID wins when both are set. The ids are written only when the answer is true.
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) {
            continue;
        }
        char* end = nullptr;
        // strtoul reports overflow only through errno, so an older value must be cleared first.
        errno = 0;
        const unsigned long id = std::strtoul(value, &end, 10);
        // "12x" stops at 'x' and is passed over, as is 0: root is no user to hand files back to.
        if (errno != 0 || *end != '\0' || id == 0) {
            continue;
        }
        *uid = uid_t(id);
        const char* sudoGid = std::getenv("SUDO_GID");
        // SUDO_GID belongs to SUDO_UID alone; otherwise the group comes from the user database. A
        // user without an entry there gets gid_t(-1), which fchown reads as "leave the group" and
        // UserFileRights replaces with the effective group.
        if (std::strcmp(name, "SUDO_UID") == 0 && sudoGid && *sudoGid) {
            *gid = gid_t(std::strtoul(sudoGid, nullptr, 10));
        } else {
            const passwd* entry = getpwuid(*uid);
            *gid = entry ? entry->pw_gid : gid_t(-1);
        }
        return true;
    }
    return false;
}

bool writeAtomically(const QString& path, const QByteArray& data, QString* error, int newFileMode)
{
    // Every file rewritten this way lies in the user's folders.
    const UserFileRights userRights;
    // The temporary file lies beside the final name, and the rename replaces whatever is at that name.
    // A link planted there is replaced, never followed: run with administrator rights, following it
    // would let the owner of the folder have any file of the system replaced and handed to them.
    const QByteArray finalName = QFile::encodeName(path);
    mode_t mode = mode_t(newFileMode) & 07777;
    struct stat old {};
    // lstat, so that a link at the path does not lend the mode of its target; anything but a
    // regular file leaves newFileMode in force.
    if (::lstat(finalName.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    }
    TempFile temp = createTempFile(path + QStringLiteral(".XXXXXX"), 0, nullptr);
    if (!temp.isValid()) {
        // Named after the file it stands for: the temporary's name means nothing to a reader.
        setError(error, errnoText(path, errno));
        return false;
    }
    const QByteArray tempName = QFile::encodeName(temp.path);
    // Takes the error by value, since close and unlink may change errno.
    const auto fail = [&](int err) {
        setError(error, errnoText(path, err));
        if (temp.fd >= 0) {
            ::close(temp.fd);
        }
        ::unlink(tempName.constData());
        return false;
    };
    // The temporary starts at 0600; fchmod ignores the umask and sets the final mode before the
    // file gets its final name.
    if (::fchmod(temp.fd, mode) != 0) {
        return fail(errno);
    }
    if (!writeAll(temp.fd, data)) {
        return fail(errno);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(temp.fd) != 0) {
        return fail(errno);
    }
    const int closed = ::close(temp.fd);
    // Linux releases the descriptor even when close fails, so fail must not close it again: the
    // number may already belong to another file.
    temp.fd = -1;
    if (closed != 0) {
        return fail(errno);
    }
    if (::rename(tempName.constData(), finalName.constData()) != 0) {
        return fail(errno);
    }
    // The result is ignored because the new file is already in place; only the durability of the
    // rename is in question.
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* bytes = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A write of 0 bytes sets no errno, and callers build their message from it.
                errno = EIO;
            }
            return false;
        }
        // After 4 of 10 bytes the next write starts at the fifth with 6 left.
        bytes += written;
        left -= size_t(written);
    }
    return true;
}

TempFile createTempFile(const QString& templatePath, int suffixLength, QString* error)
{
    QByteArray name = QFile::encodeName(templatePath);
    // mkostemps replaces the X's inside name, so name holds the real file name afterwards.
    // "a.XXXXXX.tmp" needs a suffixLength of 4.
    const int fd = ::mkostemps(name.data(), suffixLength, O_CLOEXEC);
    if (fd < 0) {
        // Building the message may change errno, so it is saved and put back for the caller.
        const int reason = errno;
        setError(error, errnoText(templatePath, reason));
        errno = reason;
        return {};
    }
    ::fchmod(fd, 0600);
    handBackToUser(fd);
    return {fd, QFile::decodeName(name)};
}

bool handBackToUser(int fd)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!invokingUser(&uid, &gid)) {
        return true;
    }
    struct stat info = {};
    // Holds for files made under UserFileRights with a known group, which need no change of owner.
    if (::fstat(fd, &info) == 0 && info.st_uid == uid && info.st_gid == gid) {
        return true;
    }
    return ::fchown(fd, uid, gid) == 0;
}

UserFileRights::UserFileRights()
{
    uid_t uid = 0;
    gid_t gid = 0;
    // invokingUser looks at the effective user, which setfsuid does not change, so it still
    // answers true while these rights are in force.
    if (!invokingUser(&uid, &gid)) {
        return;
    }
    // The group first, while the thread still has every right; back in the reverse order. A user
    // without an entry in the user database keeps root's group, but never root's user.
    m_previousGid = gid_t(::setfsgid(gid == gid_t(-1) ? ::getegid() : gid));
    // setfsuid returns the previous id, kept for the destructor. It affects the calling thread
    // only, so the object must end on the thread that made it.
    m_previousUid = uid_t(::setfsuid(uid));
    m_switched = true;
}

UserFileRights::~UserFileRights()
{
    if (m_switched) {
        ::setfsuid(m_previousUid);
        ::setfsgid(m_previousGid);
    }
}

bool isOpenedAt(int fd, const QString& path)
{
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // The kernel names the file by its resolved path, while cleanPath resolves no links, so a link
    // on the way makes the two differ. A length that fills the buffer may be cut short and counts
    // as no match.
    return length > 0 && size_t(length) < sizeof target
        && QByteArray(target, length) == QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two say that the flag is not supported; any other error, EEXIST included, is the real
    // answer.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name. A folder cannot be
    // hard-linked; it is renamed only when the new name is free.
    if (::link(src.constData(), dst.constData()) == 0) {
        // Both names exist until the unlink; if it fails, the answer is false and both remain.
        return ::unlink(src.constData()) == 0;
    }
    if (errno != EPERM) {
        return false;
    }
    if (entryExists(to)) {
        // Gives the same code as renameat2 would, which moveAside needs to go on to its next
        // candidate.
        errno = EEXIST;
        return false;
    }
    return ::rename(src.constData(), dst.constData()) == 0;
}

bool moveAside(const QString& path, QString* newPath)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // The first candidate has no number, the others end in _1 to _99, all with the one stamp taken
    // above.
    for (int n = 0; n < 100; ++n) {
        QString candidate = path + QStringLiteral(".unreadable-") + stamp;
        if (n > 0) {
            candidate += QStringLiteral("_%1").arg(n);
        }
        if (entryExists(candidate)) {
            continue;
        }
        if (renameNoReplace(path, candidate)) {
            *newPath = candidate;
            return true;
        }
        // EEXIST means the name was taken after the check above, so the next number is tried;
        // other errors would meet each candidate alike.
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace FileUtils
