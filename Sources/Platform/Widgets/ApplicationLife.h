#pragma once

#include <QObject>

#include <memory>

class QSessionManager;
class QSocketNotifier;

// What the application's delegate is asked during the application's life.
class ApplicationDelegate
{
public:
    enum class QuitReason
    {
        Command, // the Quit command, the tray's Quit, closing the main window
        SessionEnd, // the session manager ends the session
        Signal, // SIGTERM, SIGINT or SIGHUP: no question is asked, but everything is still saved
    };
    enum class TerminateReply
    {
        Cancel = 0,
        Now = 1,
    };

    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching()
    {
    }
    virtual TerminateReply applicationShouldTerminate(QuitReason reason) = 0;
};

// The application's life: it tells the delegate when launching has finished (on the first turn of the
// event loop) and routes every way of quitting through one should-terminate entry. Termination signals
// arrive through a self-pipe, so that the delegate is asked on the event loop, never in a handler.
class ApplicationLife : public QObject
{
    Q_OBJECT

public:
    static ApplicationLife& shared();

    void setDelegate(ApplicationDelegate* delegate); // not owned
    ApplicationDelegate* delegate() const
    {
        return m_delegate;
    }

    // Posts applicationDidFinishLaunching to the first turn of the event loop.
    void finishLaunching();
    // SIGTERM, SIGINT and SIGHUP ask to terminate with QuitReason::Signal.
    bool installSignalHandlers();
    // Answers the session manager's request to commit data before the session ends.
    void watchSessionManager();

    // Asks the delegate; when it answers Now, every event loop is left with exitCode. Answers whether
    // the application is terminating.
    bool terminate(ApplicationDelegate::QuitReason reason = ApplicationDelegate::QuitReason::Command, int exitCode = 0);
    bool isTerminating() const
    {
        return m_terminated;
    }
    // The signal that asked to terminate, 0 for none (tests, logs).
    int lastSignal() const
    {
        return m_lastSignal;
    }
    // Forgets a finished termination, so that a test can run another application life.
    void reset();

Q_SIGNALS:
    void willTerminate();

private:
    ApplicationLife();
    ~ApplicationLife() override;
    void onSignalPipe();
    void onCommitData(QSessionManager& manager);

    ApplicationDelegate* m_delegate = nullptr;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    bool m_asking = false;
    bool m_pendingSignal = false;
    bool m_terminated = false;
    int m_lastSignal = 0;
};
