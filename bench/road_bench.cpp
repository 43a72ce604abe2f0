// Building and restoring one tree through the engine (registry, queue, project, task runner), against
// the same tar | openssl | split pipeline run from a shell, on the same data in one run; with pigz
// installed, also against the single-core gzip pipeline. Reports where the engine's time goes (the list,
// the tools, the rest), its own CPU time (the tools not counted) and its peak memory.
// Usage: road_bench [megabytes of large files (default 32; 1000 for the full measure)]
//                   [number of small files (default 2000; 100000 for the full measure)]
#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Tasks/CArchiveToolArgs.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupPrompter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <sys/resource.h>

namespace {

const QString kPassword = QStringLiteral("bench password");

struct BenchPrompter : IBackupPrompter
{
    PasswordAnswer askPassword(const PasswordRequest&) override
    {
        return PasswordAnswer {true, kPassword, false};
    }
    OpenAnswer askForArchive(const OpenRequest&) override
    {
        return {};
    }
    OpenAnswer askForVolume(const OpenRequest&) override
    {
        return {};
    }
    bool confirm(const ConfirmRequest&) override
    {
        return true;
    }
};

bool writeData(const QString& path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Half predictable, half noisy: gzip has work to do without collapsing the data.
    QByteArray block(1024 * 1024, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < block.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        block[i] = (i & 1) ? char(x >> 24) : char('a' + i % 17);
    }
    for (qint64 written = 0; written < bytes; written += block.size()) {
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0) {
            return false;
        }
    }
    return true;
}

bool makeTree(const QString& root, qint64 largeMB, int smallFiles)
{
    QDir().mkpath(root + "/large");
    const int largeCount = std::max<qint64>(1, largeMB / 64);
    for (int i = 0; i < largeCount; ++i) {
        const qint64 size = largeMB * 1024 * 1024 / largeCount;
        if (!writeData(QStringLiteral("%1/large/file%2.bin").arg(root).arg(i), size, quint32(i))) {
            return false;
        }
    }
    for (int i = 0; i < smallFiles; ++i) {
        const QString folder = QStringLiteral("%1/small/d%2").arg(root).arg(i / 500);
        if (i % 500 == 0) {
            QDir().mkpath(folder);
        }
        if (!writeData(QStringLiteral("%1/f%2.txt").arg(folder).arg(i), 200 + (i * 37) % 3000, quint32(i))) {
            return false;
        }
    }
    return true;
}

// When the tools of the last run started and ended, in seconds from the start of the wait.
struct Phases
{
    double toolsStart = -1;
    double toolsEnd = -1;
};

bool waitIdle(CBackup* project = nullptr, Phases* phases = nullptr)
{
    QDeadlineTimer deadline(24 * 3600 * 1000);
    QElapsedTimer clock;
    clock.start();
    // Sleeps until an event comes; the timer wakes the loop to look at the queue again.
    QTimer tick;
    tick.start(phases ? 5 : 50);
    while (CBackupContainer::m_globalBackupContainer.isRunning() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (phases && project && project->getBackupPeer()) {
            const bool running = project->getBackupPeer()->isRunning();
            if (running && phases->toolsStart < 0) {
                phases->toolsStart = clock.nsecsElapsed() / 1e9;
            } else if (!running && phases->toolsStart >= 0 && phases->toolsEnd < 0) {
                phases->toolsEnd = clock.nsecsElapsed() / 1e9;
            }
        }
    }
    return !CBackupContainer::m_globalBackupContainer.isRunning();
}

double shell(const QString& script, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    QProcess sh;
    sh.setWorkingDirectory(folder);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    sh.waitForFinished(-1);
    if (sh.exitCode() != 0) {
        std::fprintf(stderr, "shell pipeline failed: %s\n", sh.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

long peakKB()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU seconds (user and system) this process has spent so far, its tools not counted.
double ownCpuSeconds()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    TempHome::installProcessHome();
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    QCoreApplication app(argc, argv);
    const qint64 largeMB = argc > 1 ? std::atoll(argv[1]) : 32;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 2000;
    const quint64 volumeKB = 512 * 1024;

    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    if (!dir.isValid() || !makeTree(src, largeMB, smallFiles)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    QDir().mkpath(dir.filePath("dest"));
    QDir().mkpath(dir.filePath("shell"));
    QDir().mkpath(dir.filePath("out-engine"));
    QDir().mkpath(dir.filePath("out-shell"));
    QFile pw(dir.filePath("pw"));
    pw.open(QIODevice::WriteOnly);
    pw.write(kPassword.toUtf8());
    pw.close();

    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    registry.setTarTool(QStringLiteral("/usr/bin/tar"));
    BenchPrompter prompter;
    IBackupPrompter::setShared(&prompter);
    CLogRouter router(nullptr, {}, [](const QByteArray&) {});
    CLogRouter::setMainRouter(&router);

    // Reads the tree once so that every run finds it in the cache.
    shell(QStringLiteral("tar -cf - src > /dev/null"), dir.path());

    const QString split = QStringLiteral("%1k").arg(volumeKB - 4);
    const QString pigz = CArchiveToolArgs::parallelCompressor();
    const auto shellBuildWith = [&](const QString& compression, const QString& name) {
        return shell(QStringLiteral("tar -cvvf - %1 --ignore-failed-read src 2>/dev/null"
                                    " | openssl aes-256-cbc -salt -md md5 -pass file:pw 2>/dev/null"
                                    " | split -b %2 -a 3 - shell/%3.tgz.aes256.")
                         .arg(compression, split, name),
                     dir.path());
    };
    const double shellGzipBuild = shellBuildWith(QStringLiteral("-z"), QStringLiteral("gzip"));
    const double shellPigzBuild =
        pigz.isEmpty() ? -1 : shellBuildWith(QStringLiteral("--use-compress-program=%1").arg(pigz), QStringLiteral("pigz"));

    CObjPointer<CBackup> project = registry.addNewBackup(QStringLiteral("Bench"));
    project->m_nFilters = 0;
    project->m_nMethod = CBMethodFull;
    project->m_nCryptMethod = CBCryptAES256;
    project->m_nSizeLimitKB = volumeKB;
    project->m_pLocation->fillFromFullPath(dir.filePath("dest"));
    project->addItemFromDisk(src);
    registry.makeSingleSelection(project);

    QElapsedTimer clock;
    clock.start();
    double cpu = ownCpuSeconds();
    Phases buildPhases;
    // The list is prepared inside this call, before the tools start.
    registry.buildSelectedBackups(nullptr);
    const double prepared = clock.nsecsElapsed() / 1e9;
    const bool built = waitIdle(project.get(), &buildPhases) && project->getArchCount() == 1;
    const double engineBuild = clock.nsecsElapsed() / 1e9;
    const double buildCpu = ownCpuSeconds() - cpu;

    const double shellRestore = shell(
        QStringLiteral("cat shell/gzip.tgz.aes256.* | openssl aes-256-cbc -d -md md5 -pass file:pw 2>/dev/null"
                       " | tar -xzvvf - -C out-shell >/dev/null 2>&1"),
        dir.path());
    project->setSelectedArchiveIndex(0);
    clock.restart();
    cpu = ownCpuSeconds();
    Phases restorePhases;
    registry.restoreSelectedBackups(nullptr, dir.filePath("out-engine"), {}, false);
    const double restorePrepared = clock.nsecsElapsed() / 1e9;
    const bool restored = waitIdle(project.get(), &restorePhases) && QFileInfo(dir.filePath("out-engine/src/large")).isDir();
    const double engineRestore = clock.nsecsElapsed() / 1e9;
    const double restoreCpu = ownCpuSeconds() - cpu;

    if (!built || !restored || shellGzipBuild < 0 || shellRestore < 0) {
        std::fprintf(stderr, "a run failed (built %d, restored %d)\n", built, restored);
        return 1;
    }
    const double shellBuild = pigz.isEmpty() ? shellGzipBuild : shellPigzBuild;
    const double perHundredThousand = 100000.0 / std::max(1, smallFiles + int(largeMB / 64) + 1);
    std::printf("tree: %lld MB in large files, %d small files; compressor: %s\n",
                static_cast<long long>(largeMB),
                smallFiles,
                pigz.isEmpty() ? "gzip" : qPrintable(pigz));
    std::printf("build:   engine %.2f s, same pipeline from a shell %.2f s, ratio %.3f\n",
                engineBuild,
                shellBuild,
                engineBuild / shellBuild);
    if (!pigz.isEmpty()) {
        std::printf("         single-core gzip pipeline %.2f s; engine is %.2fx faster\n",
                    shellGzipBuild,
                    shellGzipBuild / engineBuild);
    }
    std::printf("         preparing the list %.2f s, tools from %.2f s to %.2f s after it\n",
                prepared,
                buildPhases.toolsStart,
                buildPhases.toolsEnd);
    std::printf("restore: engine %.2f s, cat | openssl | tar -xz %.2f s, ratio %.3f\n",
                engineRestore,
                shellRestore,
                engineRestore / shellRestore);
    std::printf("         preparing the list %.2f s, tools from %.2f s to %.2f s after it\n",
                restorePrepared,
                restorePhases.toolsStart,
                restorePhases.toolsEnd);
    std::printf("engine's own CPU: build %.2f s, restore %.2f s (per 100,000 files: %.2f s, %.2f s)\n",
                buildCpu,
                restoreCpu,
                buildCpu * perHundredThousand,
                restoreCpu * perHundredThousand);
    std::printf("engine peak memory: %.1f MB\n", peakKB() / 1024.0);
    registry.removeAllBackups();
    CLogRouter::setMainRouter(nullptr);
    IBackupPrompter::setShared(nullptr);
    return 0;
}
