#pragma once

// What the benchmarks share: the tree they archive, waiting for the registry's queue, and the
// process's own CPU time and peak memory.
#include "Stowen/Model/CBackup.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace BenchSupport {

// The password of the benchmarks' encrypted projects.
inline QString benchPassword()
{
    return QStringLiteral("bench password");
}

// Answers the engine's questions as a user who always goes on.
struct BenchPrompter : IBackupPrompter
{
    PasswordAnswer askPassword(const PasswordRequest&) override
    {
        return PasswordAnswer {true, benchPassword(), false};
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

inline bool writeData(const QString& path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Half predictable, half noisy: gzip has work to do without collapsing the data. A small file
    // makes only the part of the block it writes.
    QByteArray block(qsizetype(std::min<qint64>(1024 * 1024, std::max<qint64>(bytes, 1))), '\0');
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

inline bool makeTree(const QString& root, qint64 largeMB, int smallFiles)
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

inline bool waitIdle(CBackup* project = nullptr, Phases* phases = nullptr)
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


// Writes the file system's dirty data and drops the page cache (as root), so that the next run reads
// from the disk; whether the cache could be dropped.
inline bool dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    return drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
}

inline long peakKB()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU seconds (user and system) this process has spent so far, its tools not counted.
inline double ownSystemSeconds()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

inline double ownCpuSeconds()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}


} // namespace BenchSupport
