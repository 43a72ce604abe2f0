// Refresh from disk, save and load of a project of N items (N from the first argument, 10000 by
// default), beside `find` over the same tree. Prints the times and the peak memory; it asserts
// nothing.
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// This is the highest value since the process started and it never falls, so a later step's line
// can show a peak that an earlier step reached.
long peakRssKB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident memory at this moment, which can fall again, unlike the peak. Returns 0 when the file
// cannot be opened or has too few fields.
long currentRssKB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The second field counts resident pages: with pages of 4,096 bytes, 2,560 of them give 10,240
    // KB.
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Scales the time to a million items so that runs of different sizes compare: 250 ms for 10,000
// items is 25 s. Without items it prints 0 instead of dividing by zero.
void report(const char* what, qint64 ms, long items)
{
    std::printf("%-8s %8lld ms  %7.3f s per million items  peak RSS %ld KB\n",
                what,
                static_cast<long long>(ms),
                items > 0 ? double(ms) / 1000.0 * 1e6 / double(items) : 0.0,
                peakRssKB());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    constexpr long perFolder = 1000;
    for (long i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/folder %1").arg(i / perFolder);
        // The first file of each thousand creates the folder that the other 999 rely on.
        if (i % perFolder == 0) {
            QDir().mkpath(folder);
        }
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/file-%1.dat").arg(i));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The division rounds up, as a part-filled folder counts too: 2,500 files lie in 3 folders.
    std::printf("items on disk: %ld (plus %ld folders)\n", count, (count + perFolder - 1) / perFolder);

    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    // Size and modification time make find look up each file's metadata, not just its name. The
    // doubled backslash leaves the line feed escape for find itself to interpret.
    find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
    find.waitForFinished(-1);
    report("find", timer.elapsed(), count);

    // Read before the project exists, so that the difference after the refresh is the growth the
    // tree caused: 5,000 KB over 10,000 items is 512 bytes each.
    const long baseline = currentRssKB();
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Bench")));
    project->insertNewItem(root, {});
    timer.restart();
    project->refreshFromDisk(project.get(), true, false, false);
    report("refresh", timer.elapsed(), count);
    const long withTree = currentRssKB();
    std::printf("memory of the tree: %.0f bytes per item\n", double(withTree - baseline) * 1024.0 / double(count));

    const QString bif = dir.path() + QStringLiteral("/Bench.bif");
    timer.restart();
    const bool saved = project->saveTo(bif, false);
    report(saved ? "save" : "save!", timer.elapsed(), count);
    std::printf("file size: %lld bytes\n", static_cast<long long>(QFileInfo(bif).size()));

    // Gives up the first project before the second is loaded, so that both trees need not be held
    // at once.
    project = nullptr;
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Bench")));
    timer.restart();
    const bool ok = loaded->load(bif, false);
    report(ok ? "load" : "load!", timer.elapsed(), count);
    // A failed save or load shows in the exit status as well as in the exclamation mark of its
    // label.
    return saved && ok ? 0 : 1;
}
