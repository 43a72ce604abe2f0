/*
 * Writes a buffer to a descriptor until all of it is gone or a write fails, with SIGPIPE blocked
 * in the calling thread meanwhile. After close(), write() and writeLine() answer false.
 */
#include "Platform/Process/WritePipe.h"

#include <QFile>

#include <cerrno>

#include <signal.h>
#include <time.h>
#include <unistd.h>

WritePipe::WritePipe(UniqueFd fd)
    : m_fd(std::move(fd))
{
}

bool WritePipe::write(const QByteArray& data)
{
    if (!m_fd.isValid()) {
        return false;
    }
    // Hold SIGPIPE for this thread while writing; a pending one caused by our write is taken back.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    bool ok = true;
    qsizetype done = 0;
    while (done < data.size()) {
        // A write may take only part: of 10 bytes with 4 taken, the next call starts at byte 4
        // with 6 left.
        ssize_t count = ::write(m_fd.get(), data.constData() + done, size_t(data.size() - done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The signal must be consumed before the old mask returns, or it would be delivered
            // then; one pending from earlier is left alone.
            if (errno == EPIPE && !wasPending) {
                timespec zero {0, 0};
                sigtimedwait(&pipeSignal, nullptr, &zero);
            }
            ok = false;
            break;
        }
        done += count;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

bool WritePipe::writeLine(const QString& line)
{
    return write(line.toUtf8() + '\n');
}

void WritePipe::close()
{
    m_fd.reset();
}
