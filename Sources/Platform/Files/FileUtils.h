#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// Small file helpers that every rewrite and every temporary file of the system goes through.
namespace FileUtils {

// When the program runs as root on someone's behalf (pkexec or sudo), that user's ids; false otherwise.
bool invokingUser(uid_t* uid, gid_t* gid);

// Writes the whole of data to path through a temporary file in the same folder, flushed, fsynced and
// renamed over the old file; on any failure the old file stays and the temporary file is removed.
// The new file keeps the old file's permissions (0600 for a new file unless given) and is handed
// back to the invoking user when the program runs with administrator rights for that user. A link at
// path is replaced by the new file, never followed.
bool writeAtomically(const QString& path, const QByteArray& data, QString* error = nullptr, int newFileMode = 0600);

// The names in a folder (all but "." and ".."), in the order the file system gives them; nothing when
// it cannot be opened as a folder.
std::optional<QStringList> folderEntries(const QString& folder);
// The same names as the bytes the file system holds, for a folder named by its bytes.
std::optional<QList<QByteArray>> folderEntryBytes(const QByteArray& folder);

// Writes all of data to fd, going on after interruptions and short writes; on failure errno tells why.
bool writeAll(int fd, const QByteArray& data);

// An anonymous file in memory (named in no folder, closed on exec) holding data, positioned at its
// start: what a child process reads from an inherited descriptor, a password for one. Writing it never
// waits for a reader, whatever the length. Invalid when it could not be made.
UniqueFd memoryFile(const char* name, const QByteArray& data);

// A file created exclusively with mode 0600; the descriptor and its path come together, so no one
// can slip another file in between choosing the name and opening it.
struct TempFile
{
    int fd = -1;
    QString path;
    bool isValid() const
    {
        return fd >= 0;
    }
};
// templatePath ends in "XXXXXX" (as for mkstemp); suffixLength characters after it are kept. A failure leaves
// errno as the system set it.
TempFile createTempFile(const QString& templatePath, int suffixLength = 0, QString* error = nullptr);

// When running as root on behalf of a user (PKEXEC_UID or SUDO_UID), gives the open file back to that
// user with fchown; does nothing otherwise (nor for a file that is the user's already). Never chowns by
// path.
bool handBackToUser(int fd);

// While it lives, the calling thread makes and opens files with the invoking user's rights when the
// program runs as root for a user (its file-system user and group are the user's), so that a link
// planted in the user's folders cannot lead root's writes anywhere the user could not write. Does
// nothing otherwise. Child processes started meanwhile still run with full rights.
class UserFileRights
{
public:
    UserFileRights();
    ~UserFileRights();
    UserFileRights(const UserFileRights&) = delete;
    UserFileRights& operator=(const UserFileRights&) = delete;

private:
    bool m_switched = false;
    uid_t m_previousUid = 0;
    gid_t m_previousGid = 0;
};

// Whether the open file fd is the entry at path itself, reached without a link anywhere on the way.
bool isOpenedAt(int fd, const QString& path);

// True when something of that name is there, a dangling link included.
bool entryExists(const QString& path);

// Makes the renames and removals in a folder durable; a failure here undoes nothing that happened. False,
// with the folder and the reason in error, when the folder cannot be opened or the disk refuses the write.
bool syncFolder(const QString& folder, QString* error = nullptr);

// Tests hold every flush of a run's writes (DiskFlush) this long before it begins, as a slow disk would; a
// program that a test starts takes the hold from the variable VX_FLUSH_HOLD_MSECS.
void setFlushHold(int msecs);
int flushHold();

// Renames without ever replacing an entry of the new name (errno is EEXIST when one is there).
bool renameNoReplace(const QString& from, const QString& to);

// Moves an unreadable file out of the way to "<path>.unreadable-<date>[_n]", never over another
// entry; the new name goes to newPath.
bool moveAside(const QString& path, QString* newPath);

} // namespace FileUtils
