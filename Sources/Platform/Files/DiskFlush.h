#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/types.h>

class QObject;
class QSocketNotifier;

// Waits until the disk holds what a run wrote, and tells on the event loop.
//
// fsync and syncfs take as long as the disk needs (tens of seconds for a large archive on a slow USB
// disk) and cannot be interrupted. They run in a process of their own, forked from this one, so that the
// event loop goes on meanwhile; the result comes back through a socket. That process needs nothing of
// this one: a DiskFlush that goes before its result (the run was stopped, the program quits) leaves it
// to end on its own, and the program never waits for the disk.
class DiskFlush
{
public:
    struct Request
    {
        // Written out one by one (fsync), then each of their folders once, so that the entries naming
        // them are on the disk too. A file that cannot be opened fails the flush.
        QStringList files;
        // Everything the file systems holding these folders keep in memory (syncfs, once per file
        // system). A place that is not there, or a link that leads nowhere or round in a loop, is passed
        // over: nothing was written through it. One that can be written but not read gets sync().
        QStringList fileSystems;
        // The files are new, and nothing names them before the result is taken: when nobody takes it (the
        // run was stopped, or the program ended meanwhile, killed even), the flushing process removes
        // those that are still the very files it found.
        bool removeUnclaimedFiles = false;
    };
    // flushed is false when the disk refused a write or a file could not be opened; problem then names
    // the path and the system's reason.
    using Handler = std::function<void(bool flushed, const QString& problem)>;

    // Starts at once. The handler is called once, on this thread's event loop, unless the DiskFlush goes
    // first; it may destroy the DiskFlush. Where no process can be made, the flush runs here, and its
    // result still comes through the event loop.
    DiskFlush(const Request& request, Handler handler);
    ~DiskFlush();
    DiskFlush(const DiskFlush&) = delete;
    DiskFlush& operator=(const DiskFlush&) = delete;

private:
    void readResult();
    void finish(bool flushed, const QString& problem);
    // The failed place and the system's reason, from the index the flush gives.
    QString problemOf(int failedAt, int error) const;

    Handler m_handler;
    QStringList m_places; // what a failure's index names: the files, their folders, the file systems
    pid_t m_pid = -1;
    UniqueFd m_socket;
    QByteArray m_received;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QObject> m_context; // queued calls to this object go with it
};
