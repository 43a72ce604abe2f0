#pragma once

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>

#include <functional>
#include <memory>

class QSocketNotifier;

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
    ReadResult readOnce(QByteArray& into);
    void onReadable();
    void updateEnabled();

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const QByteArray&)> m_onData;
    std::function<void()> m_onEnd;
    bool m_ended = false;
    bool m_paused = false;
    bool m_modalHeld = false;
};
