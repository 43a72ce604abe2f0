// A synchronisation through the application (project list, processor, task runner, output interpreter)
// against the same rsync command run bare, on the same data in one run, for two trees: many small files
// and a few large files. Then the output interpreter alone on the output of the bare run, for its own
// processor time. The fixed costs of a run through the application are named in the report: the task
// runner ends a job one second after its last stream ended (kept as designed), which weighs on short
// runs only.
// Usage: rsync_bench [number of small files (default 20000)] [megabytes in 4 large files (default 512)]
#include "BenchSupport.h"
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

namespace {

// Takes the place of the interface in a run without windows: change notices are dropped, and of
// the text messages only a count and the newest one are kept, which measure() prints as the
// outcome of a round. Both questions are answered at once, so a timed run does not stop for an
// answer.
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

// Generates one block of at most 1 MiB from the seed and writes it repeatedly, so a large file
// costs no more computing than a block. Returns false when the file cannot be opened or a write
// reports an error; zero bytes give an empty file.
bool writeFile(const QString& path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(int(qMin<qint64>(bytes, 1024 * 1024)), '\0');
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; the added 1 keeps seed
    // 0 from starting at zero.
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < block.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        block[i] = char(x >> 24);
    }
    for (qint64 written = 0; written < bytes; written += block.size()) {
        // The last write is cut to what remains: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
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

// Counts the calling thread only, so waiting and other threads stay out; both readings of a
// difference must come from the same thread.
double threadCpu()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One source tree with its results. The figures must start at zero, as measure() adds a share of
// each round to them; they are means only once all rounds are done.
struct Scenario
{
    const char* name;
    QString source;
    QByteArray bareOutput; // of the last bare round
    QByteArray bareError;
    double bare = 0; // mean wall seconds
    double application = 0;
    double applicationUser = 0; // mean processor seconds of this process
    double applicationSystem = 0;
};

constexpr int kRounds = 3;
// The task runner closes a job one second after its last stream ended (ITaskWrapper).
constexpr double kRunnerCloseSeconds = 1.0;

// Each round copies the tree twice, first bare and then through the application, each time into a
// new folder, so that no run finds files already in place. The host must be the list's interface
// controller, or its last message says nothing about the round.
void measure(Scenario& scenario, QCoreApplication& app, ISynchronContainer& list, QuietHost& host, const QString& work)
{
    RsyncCommandLine::Synchronization settings;
    settings.toolPath = ISynchronProcessor::testToolPath();
    settings.firstFolder = scenario.source;
    for (int round = 0; round < kRounds; ++round) {
        // Bare: the same argument vector, output read through a pipe.
        const QString bareDest = work + QStringLiteral("/%1-bare%2").arg(QLatin1String(scenario.name)).arg(round);
        QDir().mkpath(bareDest);
        settings.secondFolder = bareDest;
        const QStringList argv = RsyncCommandLine::synchronizeArguments(settings, 1);
        // Done before the clock starts, and again before the application's run, so that neither
        // run gains from source data the other left in memory.
        BenchSupport::dropCaches();
        QElapsedTimer timer;
        timer.start();
        QProcess bare;
        bare.start(argv.first(), argv.mid(1));
        // Waits without a time limit. QProcess collects the output meanwhile, so rsync cannot
        // block on a full pipe.
        bare.waitForFinished(-1);
        const double bareSeconds = seconds(timer);
        scenario.bareOutput = bare.readAllStandardOutput();
        scenario.bareError = bare.readAllStandardError();
        // Dividing each round by the number of rounds makes the sum the mean: 3, 4 and 5 seconds
        // add up to 4.
        scenario.bare += bareSeconds / kRounds;

        // Through the application.
        const QString appDest = work + QStringLiteral("/%1-app%2").arg(QLatin1String(scenario.name)).arg(round);
        QDir().mkpath(appDest);
        CObjPointer<ISynchron> project =
            list.createNewSynchron(QStringLiteral("Bench %1 %2").arg(QLatin1String(scenario.name)).arg(round), 0);
        project->setOptionConsiderModDate(false);
        project->setExcludeInvisible(false);
        project->setFirstFolder(scenario.source);
        project->setSecondFolder(appDest);
        // Work the list is still doing after the project was set up should not fall into the
        // measured time. Events are handled so that it can finish; after five seconds the run
        // starts regardless.
        QDeadlineTimer settle(5000);
        while (list.isProcessing() && !settle.hasExpired()) {
            QThread::msleep(20);
            app.processEvents();
        }
        BenchSupport::dropCaches();
        const double cpuBefore = BenchSupport::ownCpuSeconds();
        const double systemBefore = BenchSupport::ownSystemSeconds();
        timer.restart();
        list.addSynchronToProcessingList(project);
        list.synchronizeNext();
        // Sleeps until an event arrives instead of polling, which would add to the processor time
        // measured here. The project must count as in process when synchronizeNext() returns, or
        // the loop is skipped and the time is meaningless.
        while (project->isInProcess()) {
            app.processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double appSeconds = seconds(timer);
        const double cpuAfter = BenchSupport::ownCpuSeconds();
        const double systemAfter = BenchSupport::ownSystemSeconds();
        scenario.application += appSeconds / kRounds;
        // User time is the total less the system part: a total going from 0.50 to 0.90 and system
        // from 0.10 to 0.20 give 0.70 - 0.40 = 0.30 s.
        scenario.applicationUser += ((cpuAfter - systemAfter) - (cpuBefore - systemBefore)) / kRounds;
        scenario.applicationSystem += (systemAfter - systemBefore) / kRounds;
        std::printf("%s round %d: bare %.2f s (exit %d), application %.2f s (%s)\n",
                    scenario.name,
                    round + 1,
                    bareSeconds,
                    bare.exitCode(),
                    appSeconds,
                    qPrintable(host.last));
    }
}

// The interpreter alone on a bare run's output: processor seconds per pass.
double interpreterSeconds(const Scenario& scenario, long* loggedPerPass)
{
    // Raised by the reader's callback over all repeats, and divided by their number at the end.
    long logged = 0;
    RsyncOutputReader reader(
        [&](const QString&, int, int, bool) {
            ++logged;
        },
        [](double) {});
    // Decoded before the first clock reading, so the result leaves the decoding out.
    const QString output = LineSplitter::decode(scenario.bareOutput);
    const QString error = LineSplitter::decode(scenario.bareError);
    const int repeats = 5;
    const double before = threadCpu();
    for (int i = 0; i < repeats; ++i) {
        reader.startPass(true);
        // Pieces of about 64 KiB, as a pipe delivers them.
        for (qsizetype at = 0; at < output.size(); at += 65536) {
            // The size counts decoded characters, not bytes: 150000 of them arrive as 65536, 65536
            // and 18928. A piece may end in the middle of a line.
            reader.append(output.mid(at, 65536), RsyncLine::Stream::Output);
        }
        reader.append(error, RsyncLine::Stream::Error);
        reader.finishPass();
    }
    *loggedPerPass = logged / repeats;
    return (threadCpu() - before) / repeats;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before any object that might look up the home folder is created.
    TempHome::installProcessHome();
    QCoreApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    const int smallFiles = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int largeMB = argc > 2 ? std::atoi(argv[2]) : 512;
    if (ISynchronProcessor::testToolPath().isEmpty()) {
        std::fprintf(stderr, "no rsync3 in the bundle\n");
        return 1;
    }

    // Removes the trees and all destinations when main returns; declared before the list, it
    // outlives it.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/rsync_bench-XXXXXX"));
    Scenario small {"small", dir.filePath(QStringLiteral("small")), {}, {}};
    for (int i = 0; i < smallFiles; ++i) {
        // 50 and 7 share no factor, so the first 350 numbers give 350 different folders and then
        // the pattern repeats: file 357 joins file 7 in d7/e0. That is why folders are made only
        // while i is below 350.
        const QString folder = small.source + QStringLiteral("/d%1/e%2").arg(i % 50).arg(i % 7);
        if (i < 350) {
            QDir().mkpath(folder);
        }
        // Sizes run from 200 to 3199 bytes, and the number as seed varies the content.
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), 200 + (i % 3000), quint32(i));
    }
    Scenario large {"large", dir.filePath(QStringLiteral("large")), {}, {}};
    QDir().mkpath(large.source);
    for (int i = 0; i < 4; ++i) {
        // Widened before multiplying, since 2048 MB would overflow an int. Dividing last keeps odd
        // sizes exact: 10 MB gives four files of 2.5 MiB.
        writeFile(
            large.source + QStringLiteral("/large%1.bin").arg(i), qint64(largeMB) * 1024 * 1024 / 4, quint32(i + 7));
    }
    std::printf("trees: \"small\" %d small files in 350 folders; \"large\" %d MB in 4 files; %d rounds each, caches "
                "dropped before every run\n",
                smallFiles,
                largeMB,
                kRounds);

    QuietHost host;
    ISynchronContainer list;
    list.setInterfaceController(&host);
    for (Scenario* scenario : {&small, &large}) {
        measure(*scenario, app, list, host, dir.path());
    }

    std::printf("\nfixed cost of a run through the application: the task runner's close %.1f s after the last "
                "stream ended (kept as designed)\n",
                kRunnerCloseSeconds);
    for (const Scenario* scenario : {&small, &large}) {
        long logged = 0;
        const double interpreter = interpreterSeconds(*scenario, &logged);
        // With bare 2.00 s and application 3.10 s the report shows +55.0%, and without the fixed
        // second 2.10 s and +5.0%.
        const double work = scenario->application - kRunnerCloseSeconds;
        std::printf("%s: bare %.2f s, application %.2f s (%+.1f%%); without the fixed close %.2f s (%+.1f%%)\n",
                    scenario->name,
                    scenario->bare,
                    scenario->application,
                    (scenario->application - scenario->bare) / scenario->bare * 100.0,
                    work,
                    (work - scenario->bare) / scenario->bare * 100.0);
        std::printf("%s: application process CPU per run %.3f s user, %.3f s system (runner, interpreter, log "
                    "routing); interpreter alone %.3f s for %lld bytes of output, %ld lines logged\n",
                    scenario->name,
                    scenario->applicationUser,
                    scenario->applicationSystem,
                    interpreter,
                    (long long)scenario->bareOutput.size(),
                    logged);
    }
    // Detaches the host before both are destroyed, so the list no longer refers to it while it is
    // torn down.
    list.setInterfaceController(nullptr);
    return 0;
}
