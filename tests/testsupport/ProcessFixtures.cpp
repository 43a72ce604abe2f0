/*
 * Helpers for tests that deal with processes: running a function in a forked child under limits,
 * writing scripts, waiting in the event loop, and changing PATH or the file creation mask for the
 * life of an object.
 */
#include "testsupport/ProcessFixtures.h"

#include "Platform/Process/ProcessTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessFixtures {

namespace {

// The address space this process uses now, from /proc/self/statm (pages).
size_t addressSpaceNow()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The first field is the total size in pages: 1,000 pages of 4,096 bytes give 4,096,000.
    return size_t(statm.readAll().split(' ').value(0).toULongLong()) * size_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

// The result travels as an exit status, so only its low 8 bits arrive: 256 comes back as 0, and -1
// or an exception as 255. A return of -1 means that fork failed or a signal, such as the alarm's,
// ended the child.
int resultInChild(const std::function<int()>& body, unsigned seconds, size_t extraMemoryBytes)
{
    // The child starts with a copy of this address space, so the limit has to include it for the
    // body to get the extra memory.
    const size_t limit = addressSpaceNow() + extraMemoryBytes;
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        const rlimit memory {limit, limit};
        ::setrlimit(RLIMIT_AS, &memory);
        ::alarm(seconds);
        int result = -1;
        try {
            result = body();
        } catch (...) {
            result = -1;
        }
        ::_exit(result & 0xff);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n" + body);
        file.close();
    }
    // Sets mode 0755 outright, whatever the file creation mask took away when the file was made.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther);
}

bool runEventLoopUntil(const std::function<bool()>& done, int limitMsecs)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the waiting loop below to look at the condition again.
    QTimer tick;
    tick.start(50);
    // processEvents() may block until an event comes; the 50 ms tick bounds that, so the time
    // limit is noticed even when nothing else happens.
    while (!done()) {
        if (clock.elapsed() > limitMsecs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QList<uint32_t> childrenOfTest()
{
    QList<uint32_t> pids;
    for (const ProcessTable::Record& record : ProcessTable::children(uint32_t(::getpid()))) {
        pids.append(record.pid);
    }
    return pids;
}

QString bundleResource(const QString& name)
{
    return QStringLiteral(VX_BUNDLE_DIR "/Contents/Resources/") + name;
}

PathPrefix::PathPrefix(const QString& folder)
    : m_old(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(folder) + ':' + m_old);
}

PathPrefix::~PathPrefix()
{
    qputenv("PATH", m_old);
}

FileCreationMask::FileCreationMask(mode_t mask)
    : m_old(::umask(mask))
{
}

FileCreationMask::~FileCreationMask()
{
    ::umask(m_old);
}

mode_t currentFileCreationMask()
{
    // umask() tells the old mask only by setting a new one, so the mask is briefly 0 and then put
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace ProcessFixtures
