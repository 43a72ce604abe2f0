// A build and a whole restore of one tree with the real main window and log window open (offscreen),
// against the same runs with no window, in one process. Reports the wall times, their ratio and the
// longest stall of the event loop in each (how long a 5 ms timer had to wait beyond its interval).
// Usage: window_bench [megabytes of large files (default 32)] [number of small files (default 2000;
//                     100000 for the full measure)]
#include "BenchSupport.h"

#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Tasks/IBackupPrompter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace BenchSupport;

namespace {

// Watches the event loop: a timer due every 5 ms records how late it came.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_clock.restart();
            m_longest = std::max(m_longest, gap - kIntervalMsecs);
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start(kIntervalMsecs);
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    static constexpr int kIntervalMsecs = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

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
    {
        MainWndController controller({QStringLiteral("Varnex 2")});
        controller.awakeFromNib();
        controller.showLog();
        window = buildAndRestore(QStringLiteral("Window"), src, dir.filePath("dest-window"), dir.filePath("out-window"));
        registry.removeAllBackups();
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
    std::printf("peak memory: %.1f MB\n", peakKB() / 1024.0);
    return 0;
}
