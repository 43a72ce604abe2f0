// What a synchronisation that never deletes pays for looking for names that are a folder on one side and
// not on the other: the comparison of the two trees alone, against a whole run through the application on
// the same trees (already alike, so that the run is as short as it gets and the share of the comparison
// as large). The run must also keep the argument list it had before such names were looked for, since
// these trees hold none. Caches are dropped before every measurement (as root); a second table keeps them.
// Usage: kind_conflicts_bench [number of files (default 100000)]
#include "BenchSupport.h"
#include "testsupport/SynchronFakes.h"
#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "Synchronizer/Tasks/RsyncExclusionRules.h"
#include "Synchronizer/Tasks/RsyncKindConflicts.h"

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

namespace {

constexpr int kRounds = 3;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

bool writeSmallFile(const QString& path, int size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

} // namespace

int main(int argc, char** argv)
{
    TempHome::installProcessHome();
    QCoreApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString tool = ISynchronProcessor::testToolPath();
    if (tool.isEmpty()) {
        std::fprintf(stderr, "no rsync3 in the bundle\n");
        return 1;
    }

    // 100 files a folder, folders two deep, and a copy made by rsync itself: the trees are alike.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kind_conflicts_bench-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("S"));
    const QString destination = dir.filePath(QStringLiteral("D"));
    for (int i = 0; i < files; ++i) {
        const QString folder = source + QStringLiteral("/d%1/e%2").arg((i / 100) % 40).arg(i / 4000);
        if (i % 100 == 0) {
            QDir().mkpath(folder);
        }
        if (!writeSmallFile(folder + QStringLiteral("/f%1.txt").arg(i), 100 + i % 500)) {
            std::fprintf(stderr, "cannot write the tree\n");
            return 1;
        }
    }
    QProcess copy;
    copy.start(tool, {QStringLiteral("-a"), source + QLatin1Char('/'), destination});
    copy.waitForFinished(-1);
    const bool cold = BenchSupport::dropCaches();
    std::printf("trees: %d files in %d folders each side, alike; %d rounds; caches %s before each measurement\n",
                files,
                (files + 99) / 100,
                kRounds,
                cold ? "dropped" : "kept (not root)");

    RecordingSynchronHost host;
    ISynchronContainer list;
    list.setInterfaceController(&host);
    CObjPointer<ISynchron> project = list.createNewSynchron(QStringLiteral("Bench"), ISynchronTypeSynchronize);
    project->setFirstFolder(source);
    project->setSecondFolder(destination);
    project->setOptionConsiderModDate(true); // as a new synchronisation has it
    RsyncCommandLine::Synchronization settings;
    settings.toolPath = tool;
    settings.firstFolder = source;
    settings.secondFolder = destination;
    settings.options = RsyncCommandLine::OptionConsiderModDate;
    settings.exclude = project->excludeBits();
    const QString expectedLine = QStringLiteral("command line: sudo ")
        + ICommon::commandLineFromArgsArray(RsyncCommandLine::synchronizeArguments(settings, 1));
    const RsyncExclusionRules rules(RsyncCommandLine::exclusionPatterns(project->excludeBits(), QString()));

    const QList<bool> caches = cold ? QList<bool> {true, false} : QList<bool> {false};
    for (const bool dropping : caches) {
        double compare = 0;
        double run = 0;
        bool sameArguments = true;
        qsizetype conflicts = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (dropping) {
                BenchSupport::dropCaches();
            }
            QElapsedTimer timer;
            timer.start();
            const RsyncKindConflicts::Result found = RsyncKindConflicts::find(source, destination, rules);
            compare += seconds(timer) / kRounds;
            conflicts += found.conflicts.size() + found.unlisted.size();

            QDeadlineTimer settle(5000);
            while (list.isProcessing() && !settle.hasExpired()) {
                QThread::msleep(20);
                app.processEvents();
            }
            if (dropping) {
                BenchSupport::dropCaches();
            }
            host.lines.clear();
            timer.restart();
            list.addSynchronToProcessingList(project);
            list.synchronizeNext();
            while (project->isInProcess()) {
                app.processEvents(QEventLoop::WaitForMoreEvents);
            }
            run += seconds(timer) / kRounds;
            sameArguments = sameArguments && host.texts().contains(expectedLine);
        }
        std::printf("caches %s: comparison %.3f s, whole run %.3f s (comparison included): %.1f%% of the run; "
                    "names found %lld; argument list as before: %s\n",
                    dropping ? "dropped" : "warm",
                    compare,
                    run,
                    compare / run * 100.0,
                    (long long)conflicts,
                    sameArguments ? "yes" : "NO");
        if (!dropping && !sameArguments) {
            std::printf("%s\n", qPrintable(host.texts().join(QLatin1Char('\n'))));
        }
    }
    list.setInterfaceController(nullptr);
    return 0;
}
