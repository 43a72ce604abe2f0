// A build and a whole restore of one tree with the real main window and log window open (offscreen),
// against the same runs with no window, in one process. Reports the wall times, their ratio and the
// longest stall of the event loop in each (how long a 5 ms timer had to wait beyond its interval). Then,
// with the windows open, a build onto a volume whose writes the block-I/O throttle holds to the speed of a
// slow USB disk: how long the build waits for the disk at its end, and the longest stall meanwhile (needs
// root, loop devices and the cgroup v1 block-I/O controller; left out otherwise).
// Usage: window_bench [megabytes of large files (default 32)] [number of small files (default 2000;
//                     100000 for the full measure)] [MB/s of the slow disk (default 8; 0 leaves it out)]
#include "BenchSupport.h"

#include "testsupport/LoopVolume.h"
#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupPrompter.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace BenchSupport;

namespace {

// Watches the event loop: a timer due every 5 ms records how late it came; given during, only while
// during() holds (and for how long it held).
class StallWatch
{
public:
    explicit StallWatch(std::function<bool()> during = nullptr)
        : m_during(std::move(during))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const bool counted = !m_during || m_during();
            // A stall that ends in the span counts whole: the span may have begun while the loop was away.
            if (counted || m_wasCounted) {
                m_longest = std::max(m_longest, now - m_last - kIntervalMsecs);
            }
            if (counted && m_spanStart < 0) {
                m_spanStart = m_last;
            }
            if (!counted && m_wasCounted) {
                m_span += now - m_spanStart;
                m_spanStart = -1;
            }
            m_wasCounted = counted;
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_span = 0;
        m_spanStart = -1;
        m_wasCounted = false;
        m_clock.start();
        m_last = 0;
        m_timer.start(kIntervalMsecs);
    }
    qint64 stop()
    {
        m_timer.stop();
        if (m_spanStart >= 0) {
            m_span += m_clock.elapsed() - m_spanStart;
            m_spanStart = -1;
        }
        return m_longest;
    }
    // How long during() held, in milliseconds.
    qint64 span() const
    {
        return m_span;
    }

private:
    static constexpr int kIntervalMsecs = 5;
    std::function<bool()> m_during;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_span = 0;
    qint64 m_spanStart = -1;
    bool m_wasCounted = false;
};

// Sets the write limit of the cgroup v1 block-I/O controller for a device (0 lifts it).
bool throttleWrites(dev_t device, qint64 bytesPerSecond)
{
    const int fd = ::open("/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const QByteArray rule = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device)) + ' '
        + QByteArray::number(bytesPerSecond) + '\n';
    const bool written = ::write(fd, rule.constData(), size_t(rule.size())) == rule.size();
    ::close(fd);
    return written;
}

struct SlowDiskRun
{
    double build = -1;
    double wait = -1;
    qint64 waitStall = -1;
    QString skipped;
};

// A build of src onto a volume of its own whose writes are held to megabytesPerSecond (the windows open).
SlowDiskRun buildOntoSlowDisk(const QString& src, int sizeMB, int megabytesPerSecond)
{
    SlowDiskRun run;
    LoopVolume volume(QStringLiteral("Slow"), sizeMB);
    struct stat info = {};
    if (!volume.isMounted() || ::stat(QFile::encodeName(volume.mountPoint()).constData(), &info) != 0) {
        run.skipped = QStringLiteral("no loop volume here (it needs root and loop devices)");
        return run;
    }
    if (!throttleWrites(info.st_dev, qint64(megabytesPerSecond) * 1000 * 1000)) {
        run.skipped = QStringLiteral("no cgroup v1 block-I/O throttle here");
        return run;
    }
    const auto lift = qScopeGuard([&info] {
        throttleWrites(info.st_dev, 0);
    });
    // What the tree and the earlier runs wrote is on its disks now: the build waits for its own writes.
    ::sync();

    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> project = registry.addNewBackup(QStringLiteral("Slow"));
    project->m_nFilters = 0;
    project->m_nMethod = CBMethodFull;
    project->m_nCryptMethod = CBCryptAES256;
    project->m_pLocation->fillFromFullPath(volume.mountPoint());
    project->addItemFromDisk(src);
    registry.makeSingleSelection(project);
    IBackup* runner = project->getBackupPeer();
    StallWatch watch([runner] {
        return runner->isWaitingForDisk();
    });
    QElapsedTimer clock;
    watch.start();
    clock.start();
    registry.buildSelectedBackups(nullptr);
    if (!waitIdle() || project->getArchCount() != 1) {
        run.skipped = QStringLiteral("the build failed");
        return run;
    }
    run.build = clock.nsecsElapsed() / 1e9;
    run.waitStall = watch.stop();
    run.wait = watch.span() / 1e3;
    registry.removeAllBackups();
    return run;
}

struct Run
{
    double build = -1;
    double restore = -1;
    qint64 buildStall = 0;
    qint64 restoreStall = 0;
};

Run buildAndRestore(const QString& name, const QString& src, const QString& dest, const QString& out)
{
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> project = registry.addNewBackup(name);
    project->m_nFilters = 0;
    project->m_nMethod = CBMethodFull;
    project->m_nCryptMethod = CBCryptAES256;
    project->m_pLocation->fillFromFullPath(dest);
    project->addItemFromDisk(src);
    registry.makeSingleSelection(project);

    Run run;
    StallWatch watch;
    QElapsedTimer clock;
    watch.start();
    clock.start();
    registry.buildSelectedBackups(nullptr);
    if (!waitIdle() || project->getArchCount() != 1) {
        return run;
    }
    run.build = clock.nsecsElapsed() / 1e9;
    run.buildStall = watch.stop();

    project->setSelectedArchiveIndex(0);
    watch.start();
    clock.restart();
    registry.restoreSelectedBackups(nullptr, out, {}, false);
    if (!waitIdle()) {
        return run;
    }
    run.restore = clock.nsecsElapsed() / 1e9;
    run.restoreStall = watch.stop();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    TempHome::installProcessHome();
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const qint64 largeMB = argc > 1 ? std::atoll(argv[1]) : 32;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int slowDiskMBs = argc > 3 ? std::atoi(argv[3]) : 8;

    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    if (!dir.isValid() || !makeTree(src, largeMB, smallFiles)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    for (const char* folder : {"dest-plain", "dest-window", "out-plain", "out-window"}) {
        QDir().mkpath(dir.filePath(folder));
    }
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    registry.setTarTool(QStringLiteral("/usr/bin/tar"));
    BenchPrompter prompter;
    IBackupPrompter::setShared(&prompter);

    // Without a window: the real router and log file, no view.
    Run plain;
    {
        CLogRouter router(nullptr);
        CLogRouter::setMainRouter(&router);
        plain = buildAndRestore(QStringLiteral("Plain"), src, dir.filePath("dest-plain"), dir.filePath("out-plain"));
        registry.removeAllBackups();
        CLogRouter::setMainRouter(nullptr);
    }

    // With the main window and the log window open.
    Run window;
    SlowDiskRun slow;
    {
        MainWndController controller({QStringLiteral("Varnex 2")});
        controller.awakeFromNib();
        controller.showLog();
        window = buildAndRestore(QStringLiteral("Window"), src, dir.filePath("dest-window"), dir.filePath("out-window"));
        registry.removeAllBackups();
        if (slowDiskMBs > 0) {
            // Room for the archive (random data does not shrink) and the file system's own.
            slow = buildOntoSlowDisk(src, int(2 * largeMB + 128), slowDiskMBs);
        }
    }
    IBackupPrompter::setShared(nullptr);

    if (plain.build < 0 || plain.restore < 0 || window.build < 0 || window.restore < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("tree: %lld MB in large files, %d small files; gzip, aes-256-cbc\n",
                static_cast<long long>(largeMB),
                smallFiles);
    std::printf("build:   no window %.2f s, windows open %.2f s, ratio %.3f; longest stall %lld ms (no window %lld ms)\n",
                plain.build,
                window.build,
                window.build / plain.build,
                static_cast<long long>(window.buildStall),
                static_cast<long long>(plain.buildStall));
    std::printf("restore: no window %.2f s, windows open %.2f s, ratio %.3f; longest stall %lld ms (no window %lld ms)\n",
                plain.restore,
                window.restore,
                window.restore / plain.restore,
                static_cast<long long>(window.restoreStall),
                static_cast<long long>(plain.restoreStall));
    if (slowDiskMBs <= 0) {
        std::printf("slow disk: left out\n");
    } else if (slow.build < 0) {
        std::printf("slow disk: left out (%s)\n", qPrintable(slow.skipped));
    } else {
        std::printf(
            "slow disk: a build onto a volume held to %d MB/s, windows open, %.2f s, of which %.2f s waiting for"
            " the disk; longest stall during the wait %lld ms\n",
            slowDiskMBs,
            slow.build,
            slow.wait,
            static_cast<long long>(slow.waitStall));
    }
    std::printf("peak memory: %.1f MB\n", peakKB() / 1024.0);
    return 0;
}
