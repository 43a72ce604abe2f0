#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Watches a run's wait for the disk as a user sees it through a window. The wait begins when the status
// line is drawn saying so (isWaitShown tells); from then on the watch notes the longest time the event
// loop was away (a timer due every 10 ms), and some time into the wait it hands the event loop an action
// from another thread, as the window system hands on a click that the user makes at that moment. The
// action runs whenever the event loop takes it; the watch notes when.
class DiskWaitWatch : public QObject
{
public:
    // statusLine: the widget whose drawing shows the wait. Times are in milliseconds from the watch's start.
    DiskWaitWatch(QObject* statusLine, std::function<bool()> isWaitShown, std::function<void()> action, int delayMsecs);
    ~DiskWaitWatch() override;
    DiskWaitWatch(const DiskWaitWatch&) = delete;
    DiskWaitWatch& operator=(const DiskWaitWatch&) = delete;

    bool waitSeen() const
    {
        return m_waitShown >= 0;
    }
    qint64 waitShownAt() const
    {
        return m_waitShown;
    }
    // When the action was handed on, and when it ran (-1 until then).
    qint64 postedAt() const
    {
        return m_posted;
    }
    qint64 ranAt() const
    {
        return m_ran;
    }
    // How long the event loop took to run the action once it was handed on.
    qint64 answerDelay() const
    {
        return m_ran >= 0 && m_posted >= 0 ? m_ran - m_posted : -1;
    }
    // The longest time the event loop was away since the wait was shown (until stop()).
    qint64 longestStall() const
    {
        return m_longest;
    }
    qint64 now() const
    {
        return m_clock.elapsed();
    }
    void stop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handOn();

    std::function<bool()> m_isWaitShown;
    std::function<void()> m_action;
    int m_delay;
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_lastTick = -1;
    qint64 m_longest = 0;
    std::atomic<qint64> m_waitShown {-1};
    std::atomic<qint64> m_posted {-1};
    qint64 m_ran = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;
    std::thread m_thread;
};
