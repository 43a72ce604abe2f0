/*
 * Turns a readable descriptor into callbacks: the notifier calls onReadable(), which makes one
 * read and passes the bytes or the end to a handler. Pausing, the modal hold and the rest after a
 * short read each keep a flag of their own, and updateEnabled() combines them, so lifting one does
 * not override another. Handlers should be set before start(), because data read without a handler
 * is dropped.
 */
#include "Platform/Process/StreamReader.h"

#include "Platform/Process/ModalHold.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

StreamReader::StreamReader(UniqueFd fd)
    : m_fd(std::move(fd))
{
    int flags = ::fcntl(m_fd.get(), F_GETFL);
    // Without O_NONBLOCK, drain() would block on an empty pipe instead of getting
    // ReadResult::Nothing.
    if (flags >= 0) {
        ::fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

StreamReader::~StreamReader()
{
    stop();
}

void StreamReader::setHandlers(std::function<void(const QByteArray&)> onData, std::function<void()> onEnd)
{
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
}

void StreamReader::start()
{
    if (m_ended || m_notifier) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        onReadable();
    });
}

void StreamReader::stop()
{
    if (m_restTimer) {
        m_restTimer->stop();
    }
    m_resting = false;
    // The reader may go from inside its own notifier's signal: never delete the notifier there.
    if (m_notifier) {
        if (m_modalHeld) {
            // The waiting callback captures this, so it is withdrawn before the reader can go.
            ModalHold::forget(m_notifier.get());
            m_modalHeld = false;
        }
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier.get(), nullptr, nullptr, nullptr);
        // Releasing leaves m_notifier null, so a later start() can make a new one while the old
        // awaits deletion.
        m_notifier.release()->deleteLater();
    }
}

void StreamReader::setPaused(bool paused)
{
    m_paused = paused;
    updateEnabled();
}

void StreamReader::setRestAfterShortRead(int msecs)
{
    m_restMsecs = std::max(0, msecs);
}

void StreamReader::updateEnabled()
{
    if (m_notifier) {
        m_notifier->setEnabled(!m_paused && !m_modalHeld && !m_resting);
    }
}

StreamReader::ReadResult StreamReader::readOnce(QByteArray& into, qsizetype* got)
{
    char buffer[kReadSize];
    for (;;) {
        ssize_t count = ::read(m_fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, count);
            if (got) {
                *got = count;
            }
            return ReadResult::Data;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadResult::Nothing;
        }
        // A count of 0 means no writer is left; other errors end the stream too.
        return ReadResult::End;
    }
}

void StreamReader::onReadable()
{
    if (m_ended) {
        return;
    }
    if (ModalHold::isHeld()) {
        // The flag keeps a second callback from being registered during one hold.
        if (!m_modalHeld) {
            m_modalHeld = true;
            updateEnabled();
            ModalHold::whenReleased(m_notifier.get(), [this] {
                m_modalHeld = false;
                updateEnabled();
            });
        }
        return;
    }
    QByteArray data;
    qsizetype count = 0;
    switch (readOnce(data, &count)) {
    case ReadResult::Data:
        // The rest is set up before the handler runs, since no member may be touched after it.
        // With a 65536-byte buffer, a read of 100 bytes starts the rest and one of 65536 does not.
        if (m_restMsecs > 0 && count < kReadSize && m_notifier) {
            rest();
        }
        // The handler may destroy this reader: call a copy and touch nothing afterwards.
        if (m_onData) {
            auto handler = m_onData;
            handler(data);
        }
        break;
    case ReadResult::Nothing:
        break;
    case ReadResult::End:
        m_ended = true;
        // The reader's state is final before the end handler runs, so that handler may destroy it.
        stop();
        if (m_onEnd) {
            auto handler = m_onEnd;
            handler();
        }
        break;
    }
}

void StreamReader::rest()
{
    if (!m_restTimer) {
        m_restTimer = std::make_unique<QTimer>();
        m_restTimer->setSingleShot(true);
        m_restTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_restTimer.get(), &QTimer::timeout, m_restTimer.get(), [this] {
            m_resting = false;
            updateEnabled();
        });
    }
    m_resting = true;
    updateEnabled();
    m_restTimer->start(m_restMsecs);
}

QByteArray StreamReader::drain()
{
    QByteArray data;
    while (!m_ended) {
        // This reads directly, whatever the pause, hold and rest flags say.
        ReadResult result = readOnce(data);
        if (result == ReadResult::Nothing) {
            break;
        }
        if (result == ReadResult::End) {
            m_ended = true;
        }
    }
    return data;
}
