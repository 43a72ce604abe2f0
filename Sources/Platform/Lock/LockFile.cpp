#include "Platform/Lock/LockFile.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(const QString& what, int err)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)));
}

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

QByteArray readAll(int fd)
{
    QByteArray data;
    char buffer[64];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || data.size() > 256) {
            break;
        }
        data.append(buffer, n);
        offset += n;
    }
    return data;
}

// The pid as the holder wrote it: decimal digits and a line feed.
pid_t parsePid(const QByteArray& data)
{
    const QByteArray text = data.trimmed();
    bool ok = false;
    const qlonglong pid = text.toLongLong(&ok);
    return ok && pid > 0 && pid < (1LL << 31) ? pid_t(pid) : 0;
}

// "State:" and the real user id from /proc/<pid>/status; false for a process that is gone or a zombie.
bool readStatus(pid_t pid, uid_t* uid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool alive = false;
    bool haveUid = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:")) {
            const QByteArray state = line.mid(6).trimmed();
            alive = !state.startsWith('Z') && !state.startsWith('X');
        } else if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool ok = false;
            const qulonglong id = ids.value(0).toULongLong(&ok);
            if (ok) {
                *uid = uid_t(id);
                haveUid = true;
            }
        }
    }
    return alive && haveUid;
}

QString executableOf(pid_t pid)
{
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        return QString();
    }
    QByteArray target(buffer, n);
    const QByteArray deleted(" (deleted)");
    if (target.endsWith(deleted)) {
        target.chop(deleted.size());
    }
    return QFile::decodeName(target);
}

} // namespace

QString LockFile::applicationLockName()
{
    return QStringLiteral("Varnex 2");
}

QString LockFile::agentLockName()
{
    return QStringLiteral("VarnexAgent");
}

LockFile::LockFile(const QString& name)
    : m_name(name)
{
}

LockFile::~LockFile()
{
    unlock();
}

QString LockFile::folder()
{
    return Paths::applicationSupport() + QStringLiteral("/Locks");
}

QString LockFile::filePath(const QString& name)
{
    return folder() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

bool LockFile::tryLock(bool createSupportFolder, QString* error)
{
    if (m_fd >= 0) {
        return true;
    }
    // The folders and the file are the user's: a program running as root for the user makes them with
    // the user's rights, so a link planted among them cannot lead anywhere the user could not write.
    const FileUtils::UserFileRights userRights;
    const QString support = Paths::applicationSupport();
    if (createSupportFolder && !QDir().mkpath(support)) {
        setError(error, QStringLiteral("Can't create the folder %1").arg(support));
        return false;
    }
    if (!QFileInfo(support).isDir()) {
        setError(error, QStringLiteral("The folder %1 does not exist").arg(support));
        return false;
    }
    const QByteArray lockFolder = QFile::encodeName(folder());
    if (::mkdir(lockFolder.constData(), 0700) == 0) {
        const int dirFd = ::open(lockFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            FileUtils::handBackToUser(dirFd);
            ::close(dirFd);
        }
    } else if (errno != EEXIST) {
        setError(error, errnoText(folder(), errno));
        return false;
    }

    // A link at the lock's name is not followed: the lock is always a plain file of this folder.
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, errnoText(path(), errno));
        return false;
    }
    // A hard link to some other file at the lock's name is never truncated.
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        setError(error, QStringLiteral("%1 is not a plain lock file").arg(path()));
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        setError(error,
                 errno == EWOULDBLOCK ? QStringLiteral("%1 is held by another process").arg(path())
                                      : errnoText(path(), errno));
        ::close(fd);
        return false;
    }
    FileUtils::handBackToUser(fd);
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        setError(error, errnoText(path(), errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool LockFile::isLocked() const
{
    return m_fd >= 0;
}

void LockFile::unlock()
{
    if (m_fd < 0) {
        return;
    }
    // The file stays: removing it could let a second holder lock a fresh file while a reader still
    // looks at the old one. An empty file names nobody.
    [[maybe_unused]] const int truncated = ::ftruncate(m_fd, 0);
    ::close(m_fd);
    m_fd = -1;
}

std::optional<LockFile::Holder> LockFile::holder(const QString& name)
{
    const int fd = ::open(QFile::encodeName(filePath(name)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<Holder> result;
    // A holder writes its pid just after taking the lock; a reader that comes in between waits a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            break; // free
        }
        if (errno != EWOULDBLOCK) {
            break;
        }
        const pid_t pid = parsePid(readAll(fd));
        Holder holder;
        if (pid > 0 && readStatus(pid, &holder.uid)) {
            holder.pid = pid;
            holder.executable = executableOf(pid);
            result = holder;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return result;
}

QString LockFile::bundleOfExecutable(const QString& executable)
{
    if (!QDir::isAbsolutePath(executable)) {
        return QString();
    }
    const QString macos = QFileInfo(executable).path();
    const QString contents = QFileInfo(macos).path();
    if (QFileInfo(macos).fileName() != QLatin1String("MacOS")
        || QFileInfo(contents).fileName() != QLatin1String("Contents")) {
        return QString();
    }
    return QFileInfo(contents).path();
}

QString LockFile::holderBundleIdentifier(const Holder& holder)
{
    const QString bundlePath = bundleOfExecutable(holder.executable);
    if (bundlePath.isEmpty()) {
        return QString();
    }
    return Bundle(bundlePath).identifier();
}
