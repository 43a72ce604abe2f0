// Throughput of vx2_cat joining three volumes into /dev/null, against cat of the same files.
// Usage: vx2_cat_bench [megabytes per volume (default 64; 1024 for the full measure)] [rounds (default 3)]
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/UniqueFd.h"
#include "Platform/Process/WritePipe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Repeats one computed 1 MiB block until the size is reached; false means that opening or writing
// failed.
bool makeVolume(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1024 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Keeps bits 13 to 20 of the product, so neighbouring bytes differ: i = 1 gives 187.
        block[i] = char((i * 2654435761u) >> 13);
    }
    for (qint64 written = 0; written < bytes; written += block.size()) {
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0) {
            return false;
        }
    }
    return true;
}

// Runs one program with standard output to /dev/null; returns the seconds it took, or -1.
double timed(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Pipe stdinPipe;
    if (!Pipe::create(stdinPipe)) {
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    ChildProcess process;
    // Maps the child's descriptors 0, 1 and 2 to ours. Error text is discarded too, so only the
    // exit status tells of a failure.
    if (!process.start(program, arguments, {{0, stdinPipe.readEnd.get()}, {1, devNull.get()}, {2, devNull.get()}})) {
        return -1;
    }
    // With our copy of the read end closed, writing to a child that has already ended fails
    // instead of blocking.
    stdinPipe.readEnd.reset();
    {
        // The inner block ends the writer before the wait; a write end still open here would keep
        // a program that reads to the end of its input waiting forever.
        WritePipe writer(std::move(stdinPipe.writeEnd));
        (void)writer.write(input);
    }
    process.waitForExit(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // A failed run must not pass as a fast one, hence -1 for any other status.
    return process.exitStatus() == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 64;
    // At least one round, so that the best times below are measured ones and not their starting
    // values.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString vx2cat = QStringLiteral(VX_BUNDLE_DIR "/Contents/Resources/vx2_cat");

    QTemporaryDir dir;
    QStringList volumes;
    QByteArray answers;
    for (const char* suffix : {"aaa", "aab", "aac"}) {
        const QString path = dir.filePath(QStringLiteral("archive.tar.") + QLatin1String(suffix));
        if (!makeVolume(path, megabytes * 1024 * 1024)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        volumes.append(path);
        // vx2_cat gets the volume paths through standard input, one per line in joining order,
        // while cat takes them as arguments.
        answers += QFile::encodeName(path) + '\n';
    }
    answers += "-\n";

    timed(QStringLiteral("/bin/cat"), volumes, {}); // warms the page cache
    double bestCat = 1e30;
    double bestVx2 = 1e30;
    for (int round = 0; round < rounds; ++round) {
        // Both programs run in every round, so a change in the machine's load touches both.
        const double cat = timed(QStringLiteral("/bin/cat"), volumes, {});
        const double vx2 = timed(vx2cat, {}, answers);
        if (cat < 0 || vx2 < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        bestCat = std::min(bestCat, cat);
        bestVx2 = std::min(bestVx2, vx2);
    }
    const double total = 3.0 * double(megabytes);
    std::printf("3 volumes of %lld MB, best of %d rounds\n", static_cast<long long>(megabytes), rounds);
    std::printf("cat:     %8.1f MB/s\n", total / bestCat);
    std::printf("vx2_cat: %8.1f MB/s\n", total / bestVx2);
    // Times are inverse to throughput, so cat's time goes on top: 0.045 s against 0.050 s gives
    // 0.90.
    std::printf("ratio:   %8.2f (target at least 0.90)\n", bestCat / bestVx2);
    return 0;
}
