/*
 * Formats an image file and loop-mounts it, then lets a test replay what happens to real disks:
 * reformatting, moving, unplugging, failing. Each of these works on the same image path and keeps
 * m_mounted in step, which later calls and the destructor rely on. mountPoint() is worked out anew
 * at each call from the current folder name, so the order of unmounting and renaming matters.
 * Paths go to the system as bytes through PathNames, since a mount folder's name need not be
 * UTF-8.
 */
#include "testsupport/LoopVolume.h"

#include "Stowen/Model/PathNames.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs a tool found in PATH with its output thrown away. The arguments reach it as the bytes they stand
// for, so that a volume can be mounted at a place whose name is not UTF-8.
bool run(const QString& program, const QStringList& args)
{
    // Owns the bytes that argv points into, so it is filled completely first and has to outlive
    // the spawn.
    std::vector<QByteArray> storage {program.toUtf8()};
    for (const QString& arg : args) {
        storage.push_back(PathNames::encodeFileName(arg));
    }
    std::vector<char*> argv;
    for (QByteArray& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is replaced as well: a tool that asks a question reads end of file instead of
    // waiting for an answer.
    for (const int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    const bool started = ::posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A signal may interrupt the wait, which is then taken up again; a tool that never started is
    // not waited for.
    while (started && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// create_directories() returns false for a folder that already exists, so success is judged by the
// error code and by what is at the path afterwards.
bool makeFolder(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(PathNames::encodeFileName(path).toStdString(), error);
    return !error && std::filesystem::is_directory(PathNames::encodeFileName(path).toStdString(), error);
}

} // namespace

LoopVolume::LoopVolume(const QString& label, int sizeMB)
    : m_sizeMB(sizeMB)
{
    if (geteuid() != 0 || !m_dir.isValid() || !QDir(m_dir.path()).mkpath(m_mountName)) {
        return;
    }
    m_mounted = format(label) && mount();
}

// Checks go from the cheapest to the mount itself, and each failure returns at once, so the reason
// names the first obstacle.
LoopVolume::LoopVolume(const QString& label, int sizeMB, const QString& fsType, const QString& mountAt)
    : m_sizeMB(sizeMB)
    , m_fsType(fsType)
    , m_mountAt(mountAt)
{
    if (geteuid() != 0) {
        m_reason = QStringLiteral("mounting needs root");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.") + fsType,
                                       {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
            .isEmpty()) {
        m_reason = QStringLiteral("mkfs.%1 is not installed").arg(fsType);
        return;
    }
    if (!m_dir.isValid() || !makeFolder(mountPoint())) {
        m_reason = QStringLiteral("no folder to mount at");
        return;
    }
    if (!format(label)) {
        m_reason = QStringLiteral("mkfs.%1 failed").arg(fsType);
        return;
    }
    m_mounted = mount();
    if (!m_mounted) {
        m_reason = QStringLiteral("loop mounting of %1 is refused here").arg(fsType);
    }
}

LoopVolume::~LoopVolume()
{
    // The bind is a second mount of the same file system and would keep the loop device in use, so
    // it goes too; MNT_DETACH works even when the place is busy.
    if (!m_bind.isEmpty()) {
        ::umount2(PathNames::encodeFileName(m_bind).constData(), MNT_DETACH);
    }
    unmount();
}

// A folder given by the caller wins; otherwise it is "volume" in the temporary folder, or "moved"
// after moveMount().
QString LoopVolume::mountPoint() const
{
    return m_mountAt.isEmpty() ? m_dir.path() + QLatin1Char('/') + m_mountName : m_mountAt;
}

QString LoopVolume::imagePath() const
{
    return m_dir.path() + QStringLiteral("/image");
}

bool LoopVolume::failDisk()
{
    // ext4's shutdown request; the flag leaves the journal as it is on the disk.
    constexpr unsigned long kShutDown = _IOR('X', 125, uint32_t);
    constexpr uint32_t kWithoutJournalFlush = 2;
    // The request needs an open descriptor on the file system, and its root folder is sure to
    // exist. m_mounted is left alone, so the failed volume is still unmounted later.
    const int fd = ::open(PathNames::encodeFileName(mountPoint()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint32_t flags = kWithoutJournalFlush;
    const bool done = ::ioctl(fd, kShutDown, &flags) == 0;
    ::close(fd);
    return done;
}

bool LoopVolume::format(const QString& label)
{
    const QString image = m_dir.path() + QStringLiteral("/image");
    // truncate would keep the old contents of a file that already has this size; removing it gives
    // reformat() an empty, sparse image.
    QFile::remove(image);
    // mkfs.ext4 and mkfs.btrfs both take -q for quiet, -L for the label, and force with -F and -f.
    return run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("%1M").arg(m_sizeMB), image})
        && run(QStringLiteral("mkfs.") + m_fsType,
               {QStringLiteral("-q"),
                m_fsType == QLatin1String("ext4") ? QStringLiteral("-F") : QStringLiteral("-f"),
                QStringLiteral("-L"),
                label,
                image});
}

bool LoopVolume::mount()
{
    return run(QStringLiteral("mount"),
               {QStringLiteral("-o"), QStringLiteral("loop"), m_dir.path() + QStringLiteral("/image"), mountPoint()});
}

void LoopVolume::unmount()
{
    if (m_mounted) {
        // A detached loop device is freed by the kernel once the last mount goes.
        run(QStringLiteral("umount"), {mountPoint()});
        m_mounted = false;
    }
}

bool LoopVolume::reformat(const QString& label)
{
    unmount();
    m_mounted = format(label) && mount();
    return m_mounted;
}

bool LoopVolume::moveMount()
{
    // Has to come before the name changes: unmount() asks mountPoint(), which would otherwise
    // already name the new folder.
    unmount();
    m_mountName = QStringLiteral("moved");
    m_mounted = QDir(m_dir.path()).mkpath(m_mountName) && mount();
    return m_mounted;
}

bool LoopVolume::unplug()
{
    if (!m_mounted) {
        return false;
    }
    unmount();
    // unmount() clears m_mounted whatever umount answered, so the mountpoint tool is asked: it
    // ends with 0 while something is still mounted there.
    return !run(QStringLiteral("mountpoint"), {QStringLiteral("-q"), mountPoint()});
}

bool LoopVolume::plugIn()
{
    // A mounted volume is not mounted a second time. The image is not formatted again, so contents
    // and UUID stay the same.
    m_mounted = m_mounted || mount();
    return m_mounted;
}

QString LoopVolume::bindElsewhere()
{
    const QString target = m_dir.path() + QStringLiteral("/bound");
    if (!m_mounted || !QDir().mkpath(target)
        || ::mount(PathNames::encodeFileName(mountPoint()).constData(),
                   PathNames::encodeFileName(target).constData(),
                   nullptr,
                   MS_BIND,
                   nullptr)
            != 0) {
        return QString();
    }
    // Set only after the bind succeeded, so the destructor detaches no mount that was never made.
    m_bind = target;
    return target;
}
