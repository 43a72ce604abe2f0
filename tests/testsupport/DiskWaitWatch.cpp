#include "testsupport/DiskWaitWatch.h"

#include <QEvent>
#include <QMetaObject>

#include <chrono>

DiskWaitWatch::DiskWaitWatch(QObject* statusLine,
                             std::function<bool()> isWaitShown,
                             std::function<void()> action,
                             int delayMsecs)
    : m_isWaitShown(std::move(isWaitShown))
    , m_action(std::move(action))
    , m_delay(delayMsecs)
{
    m_clock.start();
    statusLine->installEventFilter(this);
    m_tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tick, &QTimer::timeout, this, [this] {
        const qint64 at = m_clock.elapsed();
        if (m_waitShown >= 0 && m_lastTick >= 0) {
            m_longest = std::max(m_longest, at - m_lastTick);
        }
        m_lastTick = at;
    });
    m_tick.start(10);
    m_thread = std::thread([this] {
        handOn();
    });
}

DiskWaitWatch::~DiskWaitWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DiskWaitWatch::stop()
{
    m_tick.stop();
}

bool DiskWaitWatch::eventFilter(QObject* watched, QEvent* event)
{
    // The status line is drawn with the text that tells of the wait; on the main thread, maybe just
    // before the event loop stops for the disk.
    if (event->type() == QEvent::Paint && m_waitShown < 0 && m_isWaitShown()) {
        // The stall is counted from here: the tick before may be a while ago.
        m_lastTick = m_clock.elapsed();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waitShown = m_lastTick;
        }
        m_wake.notify_all();
    }
    return QObject::eventFilter(watched, event);
}

void DiskWaitWatch::handOn()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] {
        return m_ending || m_waitShown >= 0;
    });
    if (m_ending) {
        return;
    }
    if (m_wake.wait_for(lock, std::chrono::milliseconds(m_delay), [this] {
            return m_ending;
        })) {
        return;
    }
    m_posted = m_clock.elapsed();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_ran = m_clock.elapsed();
            m_action();
        },
        Qt::QueuedConnection);
}
