// Building and restoring one tree through the engine (registry, queue, project, task runner, the real
// log router and log file), against the same tool command lines run from a shell on the same data in
// one run: the same archiver arguments (with its -vv listing, written to a file), the same compressor,
// cipher and splitter, and for the restore the same decompressor; both sides then wait until the disk
// holds what they wrote, as a run does before its verdict. Reports the ratios, where the engine's time goes
// (the list, the tools, writing out to the disk, the rest), its own CPU time (the tools not counted), its
// peak memory and its read and write system calls per file.
// Usage: road_bench [megabytes of large files (default 32; 1000 for the full measure)]
//                   [number of small files (default 2000; 100000 for the full measure)]
#include "BenchSupport.h"

#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Log/ILogView.h"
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

using namespace BenchSupport;

namespace {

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

// Read and write system calls this process's own threads have made so far. The process's total would
// also count every tool it has reaped, so the threads are read one by one.
quint64 ownReadWriteCalls()
{
    quint64 calls = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile io(tasks.filePath(task + QStringLiteral("/io")));
        if (!io.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("syscr:") || line.startsWith("syscw:")) {
                calls += line.mid(6).trimmed().toULongLong();
            }
        }
    }
    return calls;
}

// When a run began writing what it made out to the disk (its status text says so) and when it gave its
// verdict, in seconds on one clock.
struct FlushClock : ILogView
{
    QElapsedTimer clock;
    double flushStart = -1;
    double verdict = -1;

    FlushClock()
    {
        clock.start();
    }
    void setStatusText(const QString& text) override
    {
        if (text.contains(QLatin1String("to the disk"))) {
            flushStart = clock.nsecsElapsed() / 1e9;
        }
    }
    void appendLog(const QString& text) override
    {
        if (text.contains(QLatin1String("has succeeded")) || text.contains(QLatin1String("has failed"))) {
            verdict = clock.nsecsElapsed() / 1e9;
        }
    }
    double flushSeconds() const
    {
        return flushStart >= 0 && verdict >= flushStart ? verdict - flushStart : -1;
    }
};

long contextSwitches()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

QString quoted(const QString& word)
{
    QString text = word;
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// One stage of a shell pipeline from the engine's own argument vector; the password is read from a
// file here instead of the descriptor the engine hands it on.
QString stage(QStringList argv)
{
    const qsizetype pass = argv.indexOf(QStringLiteral("-pass"));
    if (pass >= 0 && pass + 1 < argv.size()) {
        argv[pass + 1] = QStringLiteral("file:pw");
    }
    QStringList words;
    for (const QString& word : argv) {
        words << quoted(word);
    }
    return words.join(QLatin1Char(' '));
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
    pw.write(benchPassword().toUtf8());
    pw.close();

    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    registry.setTarTool(QStringLiteral("/usr/bin/tar"));
    BenchPrompter prompter;
    IBackupPrompter::setShared(&prompter);
    // The real router and log file, as in the application; no window, a clock for the flush.
    FlushClock flushClock;
    CLogRouter router(&flushClock);
    CLogRouter::setMainRouter(&router);

    // Reads the tree, file data included, so that every run finds it in the cache (an archive written
    // to /dev/null itself would make tar skip the contents).
    shell(QStringLiteral("tar -cf - src | cat > /dev/null"), dir.path());
    // The tree itself is written out now, so that each flush below waits for its own run's writes only.
    ::sync();

    // The shell side runs the archiver's own argument vector on a list of the same names.
    const CArchiveToolArgs::Tools tools = CArchiveToolArgs::tools();
    const QString split = CArchiveToolArgs::splitSizeArgument(volumeKB, 0);
    shell(QStringLiteral("find src > list"), dir.path());
    const CArchiveToolArgs::Vectors buildArgs = CArchiveToolArgs::build(
        tools, true, QStringLiteral("aes-256-cbc"), split, QStringLiteral("shell/bench.tgz.aes256"), QStringLiteral("list"));
    const double shellBuild = shell(QStringLiteral("%1 2> build-listing | %2 2>/dev/null | %3")
                                        .arg(stage(buildArgs.args1), stage(buildArgs.args2), stage(buildArgs.args3)),
                                    dir.path());
    const QString pigz = tools.compressor;
    // fsync of each volume and of their folder, as the engine does before it records an archive.
    const double shellBuildFlush = shell(QStringLiteral("sync shell/bench.tgz.aes256.* shell"), dir.path());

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
    double sys = ownSystemSeconds();
    quint64 calls = ownReadWriteCalls();
    long switches = contextSwitches();
    Phases buildPhases;
    flushClock.flushStart = -1;
    // The list is prepared inside this call, before the tools start.
    registry.buildSelectedBackups(nullptr);
    const double prepared = clock.nsecsElapsed() / 1e9;
    const bool built = waitIdle(project.get(), &buildPhases) && project->getArchCount() == 1;
    const double engineBuild = clock.nsecsElapsed() / 1e9;
    const double buildCpu = ownCpuSeconds() - cpu;
    const double buildSys = ownSystemSeconds() - sys;
    const quint64 buildCalls = ownReadWriteCalls() - calls;
    const long buildSwitches = contextSwitches() - switches;
    const double engineBuildFlush = flushClock.flushSeconds();

    // The same archiver, decompressor and cipher; the volumes joined by cat where the engine uses its
    // volume reader. Everything the tools print is written to a file, as the engine reads all of it.
    shell(QStringLiteral("printf '%s\\n' shell/bench.tgz.aes256.* > volumes"), dir.path());
    CArchiveToolArgs::Vectors restoreArgs = CArchiveToolArgs::restore(
        tools, true, QStringLiteral("aes-256-cbc"), true, false, QStringLiteral("names"), {}, {});
    shell(QStringLiteral("echo src > names"), dir.path());
    const double shellRestore =
        shell(QStringLiteral("cat $(cat volumes) | %1 2>/dev/null | %2 -C out-shell > restore-listing 2>&1")
                  .arg(stage(restoreArgs.args2), stage(restoreArgs.args3)),
              dir.path());
    // syncfs of the target's file system, as the engine does before a restore's verdict.
    const double shellRestoreFlush = shell(QStringLiteral("sync -f out-shell"), dir.path());
    project->setSelectedArchiveIndex(0);
    clock.restart();
    cpu = ownCpuSeconds();
    sys = ownSystemSeconds();
    calls = ownReadWriteCalls();
    switches = contextSwitches();
    Phases restorePhases;
    flushClock.flushStart = -1;
    registry.restoreSelectedBackups(nullptr, dir.filePath("out-engine"), {}, false);
    const double restorePrepared = clock.nsecsElapsed() / 1e9;
    const bool restored = waitIdle(project.get(), &restorePhases) && QFileInfo(dir.filePath("out-engine/src/large")).isDir();
    const double engineRestore = clock.nsecsElapsed() / 1e9;
    const double restoreCpu = ownCpuSeconds() - cpu;
    const double restoreSys = ownSystemSeconds() - sys;
    const quint64 restoreCalls = ownReadWriteCalls() - calls;
    const long restoreSwitches = contextSwitches() - switches;
    const double engineRestoreFlush = flushClock.flushSeconds();

    if (!built || !restored || shellBuild < 0 || shellRestore < 0 || shellBuildFlush < 0 || shellRestoreFlush < 0) {
        std::fprintf(stderr, "a run failed (built %d, restored %d)\n", built, restored);
        return 1;
    }
    const int files = smallFiles + int(std::max<qint64>(1, largeMB / 64));
    const double perHundredThousand = 100000.0 / std::max(1, files);
    std::printf("tree: %lld MB in large files, %d small files; compressor: %s; cipher aes-256-cbc; volumes of %s\n",
                static_cast<long long>(largeMB),
                smallFiles,
                pigz.isEmpty() ? "gzip" : qPrintable(pigz),
                qPrintable(split));
    std::printf("build:   engine %.2f s, the same tar -vv | openssl | split from a shell %.2f s and sync of its"
                " volumes %.2f s, ratio %.3f\n",
                engineBuild,
                shellBuild,
                shellBuildFlush,
                engineBuild / (shellBuild + shellBuildFlush));
    std::printf("         preparing the list %.2f s, tools from %.2f s to %.2f s after it;"
                " writing the archive out to the disk %.2f s\n",
                prepared,
                buildPhases.toolsStart,
                buildPhases.toolsEnd,
                engineBuildFlush);
    std::printf("restore: engine %.2f s, the same cat | openssl -d | tar -xvv (same decompressor) %.2f s and sync -f"
                " %.2f s, ratio %.3f\n",
                engineRestore,
                shellRestore,
                shellRestoreFlush,
                engineRestore / (shellRestore + shellRestoreFlush));
    std::printf("         preparing the list %.2f s, tools from %.2f s to %.2f s after it;"
                " writing the files out to the disk %.2f s\n",
                restorePrepared,
                restorePhases.toolsStart,
                restorePhases.toolsEnd,
                engineRestoreFlush);
    std::printf("engine's own CPU: build %.2f s, restore %.2f s (per 100,000 files: %.2f s, %.2f s)\n",
                buildCpu,
                restoreCpu,
                buildCpu * perHundredThousand,
                restoreCpu * perHundredThousand);
    std::printf("         of which in the kernel: build %.2f s, restore %.2f s\n", buildSys, restoreSys);
    std::printf("         (the engine's times include its one-second wait after the tools' last output)\n");
    std::printf("engine's read and write system calls per file: build %.2f, restore %.2f;"
                " context switches per file: build %.2f, restore %.2f\n",
                double(buildCalls) / files,
                double(restoreCalls) / files,
                double(buildSwitches) / files,
                double(restoreSwitches) / files);
    std::printf("engine peak memory: %.1f MB; log file: %s\n",
                peakKB() / 1024.0,
                qPrintable(registry.logFilePath()));
    registry.removeAllBackups();
    CLogRouter::setMainRouter(nullptr);
    IBackupPrompter::setShared(nullptr);
    return 0;
}
