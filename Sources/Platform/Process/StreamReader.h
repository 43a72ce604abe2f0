#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// Reads the read end of a pipe on the event loop of the thread that made it: each time data is
// waiting, one read is handed to the data handler; the end of the stream (or a read error) is
// reported once to the end handler and the stream is not read again. While a modal loop holds tool
// output (ModalHold), nothing is read; reading goes on, in order, once the hold ends.
class StreamReader
{
public:
    static constexpr int kReadSize = 64 * 1024;

    explicit StreamReader(UniqueFd fd);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void setHandlers(std::function<void(const QByteArray&)> onData, std::function<void()> onEnd);
    // Starts watching the descriptor.
    void start();
    // Stops watching; the descriptor stays open until the reader goes.
    void stop();
    // Holds the notifications while paused; waiting data is reported again once resumed.
    void setPaused(bool paused);
    // After a read that did not fill the buffer the reader rests for msecs before it looks again, so
    // that a tool writing one short line after another is read many lines at a time instead of one
    // wake-up and one read a line. A read that fills the buffer is followed at once. 0 (the default)
    // never rests. The stream's end is seen at most msecs late.
    void setRestAfterShortRead(int msecs);

    // Takes what is already waiting, one read after another, without ever waiting for more.
    // Stops at the first read that finds nothing; at the end of the stream it marks the reader ended
    // (the end handler is not called).
    QByteArray drain();

    bool hasEnded() const
    {
        return m_ended;
    }
    int fd() const
    {
        return m_fd.get();
    }

private:
    enum class ReadResult
    {
        Data,
        Nothing,
        End
    };
    ReadResult readOnce(QByteArray& into, qsizetype* count = nullptr);
    void onReadable();
    void updateEnabled();
    void rest();

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const QByteArray&)> m_onData;
    std::function<void()> m_onEnd;
    std::unique_ptr<QTimer> m_restTimer;
    int m_restMsecs = 0;
    bool m_ended = false;
    bool m_paused = false;
    bool m_modalHeld = false;
    bool m_resting = false;
};
