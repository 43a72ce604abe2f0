// A synchronisation of one tree through the application (project list, processor, task runner, output
// interpreter) against the same rsync command run bare, on the same data in one run; then the output
// interpreter alone on the output of the bare run, for its own processor time.
// Usage: rsync_bench [number of small files (default 30000)] [megabytes of large files (default 256)]
#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Process/LineSplitter.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Registry/ISynchronHost.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "Synchronizer/Tasks/RsyncOutputReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

namespace {

struct QuietHost : ISynchronHost
{
    void eventProjectChanged() override
    {
    }
    void eventProjectPropertyChanged() override
    {
    }
    void eventProjectListChanged() override
    {
    }
    void eventChangedProjectStatus(ISynchron*) override
    {
    }
    void sendTextInfo(const QString& text, TextInfoType, unsigned char, const ILogSender*) override
    {
        ++lines;
        last = text;
    }
    QString setNewNameForSynhron(ISynchron*, const QString& proposal) override
    {
        return proposal;
    }
    bool confirmCloneStart(ISynchron*) override
    {
        return true;
    }
    long lines = 0;
    QString last;
};

bool writeFile(const QString& path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(int(qMin<qint64>(bytes, 1024 * 1024)), '\0');
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < block.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        block[i] = char(x >> 24);
    }
    for (qint64 written = 0; written < bytes; written += block.size()) {
        if (file.write(block.constData(), qMin<qint64>(block.size(), bytes - written)) < 0) {
            return false;
        }
    }
    return true;
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// User and system processor time of this process so far.
std::pair<double, double> selfCpu()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

double threadCpu()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (drop.open(QIODevice::WriteOnly)) {
        drop.write("3\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    TempHome::installProcessHome();
    QCoreApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    const int smallFiles = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int largeMB = argc > 2 ? std::atoi(argv[2]) : 256;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/rsync_bench-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("source"));
    for (int i = 0; i < smallFiles; ++i) {
        const QString folder = source + QStringLiteral("/d%1/e%2").arg(i % 50).arg(i % 7);
        if (i < 350) {
            QDir().mkpath(folder);
        }
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), 200 + (i % 3000), quint32(i));
    }
    for (int i = 0; i < 4; ++i) {
        writeFile(source + QStringLiteral("/large%1.bin").arg(i), qint64(largeMB) * 1024 * 1024 / 4, quint32(i + 7));
    }
    std::printf("tree: %d small files, %d MB in 4 large files\n", smallFiles, largeMB);

    RsyncCommandLine::Synchronization settings;
    settings.toolPath = ISynchronProcessor::testToolPath();
    settings.firstFolder = source;
    if (settings.toolPath.isEmpty()) {
        std::fprintf(stderr, "no rsync3 in the bundle\n");
        return 1;
    }

    QuietHost host;
    ISynchronContainer list;
    list.setInterfaceController(&host);

    double bareTotal = 0;
    double appTotal = 0;
    double appUserTotal = 0;
    double appSystemTotal = 0;
    QByteArray bareOutput;
    QByteArray bareError;
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        // Bare: the same argument vector, output read by the shell's way of reading it (a pipe).
        const QString bareDest = dir.filePath(QStringLiteral("bare%1").arg(round));
        QDir().mkpath(bareDest);
        settings.secondFolder = bareDest;
        const QStringList argv = RsyncCommandLine::synchronizeArguments(settings, 1);
        dropCaches();
        QElapsedTimer timer;
        timer.start();
        QProcess bare;
        bare.start(argv.first(), argv.mid(1));
        bare.waitForFinished(-1);
        const double bareSeconds = seconds(timer);
        bareOutput = bare.readAllStandardOutput();
        bareError = bare.readAllStandardError();
        bareTotal += bareSeconds;

        // Through the application.
        const QString appDest = dir.filePath(QStringLiteral("app%1").arg(round));
        QDir().mkpath(appDest);
        CObjPointer<ISynchron> project = list.createNewSynchron(QStringLiteral("Bench %1").arg(round), 0);
        project->setOptionConsiderModDate(false);
        project->setExcludeInvisible(false);
        project->setFirstFolder(source);
        project->setSecondFolder(appDest);
        QDeadlineTimer settle(5000);
        while (list.isProcessing() && !settle.hasExpired()) {
            QThread::msleep(20);
            app.processEvents();
        }
        dropCaches();
        const auto cpuBefore = selfCpu();
        timer.restart();
        list.addSynchronToProcessingList(project);
        list.synchronizeNext();
        while (project->isInProcess()) {
            app.processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double appSeconds = seconds(timer);
        const auto cpuAfter = selfCpu();
        const double appUser = cpuAfter.first - cpuBefore.first;
        const double appSystem = cpuAfter.second - cpuBefore.second;
        appTotal += appSeconds;
        appUserTotal += appUser;
        appSystemTotal += appSystem;
        std::printf("round %d: bare %.2f s (exit %d), application %.2f s (%s), application process CPU %.2f s user "
                    "%.2f s system\n",
                    round + 1,
                    bareSeconds,
                    bare.exitCode(),
                    appSeconds,
                    qPrintable(host.last),
                    appUser,
                    appSystem);
    }
    // The task runner closes a job one second after its last stream ended; that pause is fixed.
    const double appWork = appTotal / rounds - 1.0;
    std::printf("mean: bare %.2f s, application %.2f s (%+.1f%%); without the runner's fixed one-second close "
                "%.2f s (%+.1f%%)\n",
                bareTotal / rounds,
                appTotal / rounds,
                (appTotal - bareTotal) / bareTotal * 100.0,
                appWork,
                (appWork - bareTotal / rounds) / (bareTotal / rounds) * 100.0);
    std::printf("application process CPU per run (runner, interpreter, log routing): %.3f s user, %.3f s system\n",
                appUserTotal / rounds,
                appSystemTotal / rounds);

    // The interpreter alone, on the bare run's output.
    long logged = 0;
    RsyncOutputReader reader(
        [&](const QString&, int, int, bool) {
            ++logged;
        },
        [](double) {});
    const QString output = LineSplitter::decode(bareOutput);
    const QString error = LineSplitter::decode(bareError);
    const int repeats = 5;
    const double before = threadCpu();
    for (int i = 0; i < repeats; ++i) {
        reader.startPass(true);
        // Pieces of about 64 KiB, as a pipe delivers them.
        for (qsizetype at = 0; at < output.size(); at += 65536) {
            reader.append(output.mid(at, 65536), RsyncLine::Stream::Output);
        }
        reader.append(error, RsyncLine::Stream::Error);
        reader.finishPass();
    }
    const double interpreterCpu = (threadCpu() - before) / repeats;
    std::printf("interpreter: %.3f s CPU for %lld bytes of output (%ld lines logged per pass), %.2f%% of the bare "
                "run's wall time\n",
                interpreterCpu,
                (long long)bareOutput.size(),
                logged / repeats,
                interpreterCpu / (bareTotal / rounds) * 100.0);
    list.setInterfaceController(nullptr);
    return 0;
}
