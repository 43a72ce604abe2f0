#include "Platform/Files/DiskFlush.h"

#include "Platform/Files/FileNames.h"
#include "Platform/Files/FileUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything the flushing process reads, made before it is forked: after fork() only calls that take no
// lock are safe there (nothing that allocates, nothing of Qt), so every name is encoded and every list
// sized here.
struct Plan
{
    std::vector<QByteArray> files;
    std::vector<QByteArray> folders; // of the files, each once
    std::vector<QByteArray> fileSystems;
    // Each file held open from the start (-1 when it could not be opened, with the reason), so that no
    // other file can take its place under the same inode number.
    std::vector<int> opened;
    std::vector<int> openErrors;
    std::vector<dev_t> flushedDevices; // room for one file system a place
    bool removeUnclaimed = false;
    int holdMsecs = 0;
};

// What the flushing process sends back.
struct Outcome
{
    int32_t failedAt; // into the files, their folders and the places, in that order; -1 when all were written out
    int32_t error;
};

void pause(int msecs)
{
    timespec left {msecs / 1000, (msecs % 1000) * 1000000L};
    while (msecs > 0 && ::nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// 0 when the folder was written out, else the reason.
int syncFolder(const char* path)
{
    const int fd = ::open(path, kFolderFlags);
    if (fd < 0) {
        return errno;
    }
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// System calls only: the forked process runs this.
Outcome runPlan(Plan& plan)
{
    // A split archive may have more volumes than a process may open files by default.
    rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        plan.opened[i] = ::open(plan.files[i].constData(), kFileFlags);
        plan.openErrors[i] = plan.opened[i] < 0 ? errno : 0;
    }
    pause(plan.holdMsecs);
    int32_t index = 0;
    for (std::size_t i = 0; i < plan.files.size(); ++i, ++index) {
        if (plan.opened[i] < 0) {
            return {index, plan.openErrors[i]};
        }
        if (::fsync(plan.opened[i]) != 0) {
            return {index, errno};
        }
    }
    for (const QByteArray& folder : plan.folders) {
        if (const int error = syncFolder(folder.constData())) {
            return {index, error};
        }
        ++index;
    }
    std::size_t devices = 0;
    for (const QByteArray& place : plan.fileSystems) {
        // Only folders are opened: opening a device or a pipe can act on it.
        const int fd = ::open(place.constData(), kFolderFlags);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            struct stat info = {};
            if (::fstat(fd, &info) != 0) {
                error = errno;
            } else if (std::find(plan.flushedDevices.begin(), plan.flushedDevices.begin() + devices, info.st_dev)
                       == plan.flushedDevices.begin() + devices) {
                plan.flushedDevices[devices++] = info.st_dev;
                if (::syncfs(fd) != 0) {
                    error = errno;
                }
            }
            ::close(fd);
        } else if (error == EACCES) {
            // A place that can be written but not read (a folder of mode 0300) still gets written out, with
            // everything else: sync() waits as syncfs does, but tells of no failure.
            ::sync();
            error = 0;
        } else if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
            error = 0;
        }
        if (error != 0) {
            return {index, error};
        }
        ++index;
    }
    return {-1, 0};
}

void closeFiles(Plan& plan)
{
    for (int& fd : plan.opened) {
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
        }
    }
}

// Nobody took the result: the run's files go, where they are still the very files the flush held open.
void removeUnclaimed(const Plan& plan)
{
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        struct stat held = {};
        struct stat now = {};
        if (plan.opened[i] >= 0 && ::fstat(plan.opened[i], &held) == 0 && ::lstat(plan.files[i].constData(), &now) == 0
            && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            ::unlink(plan.files[i].constData());
        }
    }
    for (const QByteArray& folder : plan.folders) {
        (void)syncFolder(folder.constData());
    }
}

void closeFrom(unsigned first, unsigned last)
{
    if (first > last) {
        return;
    }
    if (::close_range(first, last, 0) != 0) {
        for (unsigned fd = first; fd <= std::min(last, 65535u); ++fd) {
            ::close(int(fd));
        }
    }
}

[[noreturn]] void flushInChild(Plan& plan, int socket)
{
    // Nothing of the program stays open here (its window, its locks, its pipes end with it), and no mount
    // is held busy by the working folder.
    if (socket > 0) {
        closeFrom(0, unsigned(socket) - 1);
    }
    closeFrom(unsigned(socket) + 1, ~0U);
    (void)::chdir("/");
    // The program's own handlers (its quit on a signal) have no business here.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const Outcome outcome = runPlan(plan);
    if (::send(socket, &outcome, sizeof outcome, MSG_NOSIGNAL) != ssize_t(sizeof outcome) && plan.removeUnclaimed) {
        removeUnclaimed(plan);
    }
    ::_exit(0);
}

// The flushing process is reaped once it has ended, on the event loop; a program that ends first leaves
// that to the system.
void reapWhenEnded(pid_t pid)
{
    if (::waitpid(pid, nullptr, WNOHANG) != 0) {
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        auto* timer = new QTimer(application);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, pid] {
            if (::waitpid(pid, nullptr, WNOHANG) != 0) {
                timer->deleteLater();
            }
        });
        timer->start(500);
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, fd] {
        notifier->setEnabled(false);
        ::waitpid(pid, nullptr, WNOHANG);
        ::close(fd);
        notifier->deleteLater();
    });
}

} // namespace

DiskFlush::DiskFlush(const Request& request, Handler handler)
    : m_handler(std::move(handler))
    , m_context(std::make_unique<QObject>())
{
    Plan plan;
    QStringList folders;
    for (const QString& file : request.files) {
        plan.files.push_back(FileNames::encodeFileName(file));
        m_places << file;
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    for (const QString& folder : std::as_const(folders)) {
        plan.folders.push_back(FileNames::encodeFileName(folder));
        m_places << folder;
    }
    for (const QString& place : request.fileSystems) {
        plan.fileSystems.push_back(FileNames::encodeFileName(place));
        m_places << place;
    }
    plan.opened.resize(plan.files.size(), -1);
    plan.openErrors.resize(plan.files.size(), 0);
    plan.flushedDevices.resize(plan.fileSystems.size());
    plan.removeUnclaimed = request.removeUnclaimedFiles;
    plan.holdMsecs = FileUtils::flushHold();

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            flushInChild(plan, pair[1]);
        }
        ::close(pair[1]);
        if (pid > 0) {
            m_pid = pid;
            m_socket.reset(pair[0]);
            m_notifier = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
                readResult();
            });
            return;
        }
        ::close(pair[0]);
    }
    const Outcome outcome = runPlan(plan);
    closeFiles(plan);
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, outcome] {
            finish(outcome.failedAt < 0, problemOf(outcome.failedAt, outcome.error));
        },
        Qt::QueuedConnection);
}

DiskFlush::~DiskFlush()
{
    // The flushing process finds nobody to take its result.
    m_notifier.reset();
    m_socket.reset();
    if (m_pid > 0) {
        reapWhenEnded(m_pid);
    }
}

QString DiskFlush::problemOf(int failedAt, int error) const
{
    if (failedAt < 0) {
        return QString();
    }
    return QStringLiteral("%1: %2").arg(m_places.value(failedAt), QString::fromLocal8Bit(std::strerror(error)));
}

void DiskFlush::readResult()
{
    char bytes[sizeof(Outcome)];
    const ssize_t got = ::recv(m_socket.get(), bytes, sizeof(Outcome) - std::size_t(m_received.size()), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (got > 0) {
        m_received.append(bytes, got);
        if (std::size_t(m_received.size()) < sizeof(Outcome)) {
            return;
        }
        Outcome outcome;
        std::memcpy(&outcome, m_received.constData(), sizeof outcome);
        finish(outcome.failedAt < 0, problemOf(outcome.failedAt, outcome.error));
        return;
    }
    finish(false,
           QCoreApplication::translate("DiskFlush",
                                       "the process that waited for the disk ended without telling whether the "
                                       "disk holds everything"));
}

void DiskFlush::finish(bool flushed, const QString& problem)
{
    // Called from the notifier's own signal, or from a call queued to the context: they go later.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier.get(), nullptr, nullptr, nullptr);
        m_notifier.release()->deleteLater();
    }
    m_context.release()->deleteLater();
    m_socket.reset();
    if (m_pid > 0) {
        reapWhenEnded(std::exchange(m_pid, -1));
    }
    // Last: the handler may destroy this object.
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    if (handler) {
        handler(flushed, problem);
    }
}
