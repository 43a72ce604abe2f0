/*
 * Brings quit commands, termination signals and the session manager's request together in
 * terminate(), which asks the delegate and, on Now, leaves the event loops. The signal handler
 * only writes a byte to a pipe; a notifier on the read end picks it up on the event loop. Three
 * flags sort out overlapping requests: one is set while the delegate is being asked, one notes a
 * signal that came in meanwhile, and one stays set from the agreed termination until reset().
 */
#include "Platform/Widgets/ApplicationLife.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int s_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. errno is
// restored so that the interrupted code does not see an error from here.
void onTerminationSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (s_signalPipe[1] >= 0) {
        [[maybe_unused]] ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

ApplicationLife& ApplicationLife::shared()
{
    static ApplicationLife* life = new ApplicationLife(); // lives as long as the process
    return *life;
}

ApplicationLife::ApplicationLife() = default;

ApplicationLife::~ApplicationLife() = default;

void ApplicationLife::setDelegate(ApplicationDelegate* delegate)
{
    m_delegate = delegate;
}

void ApplicationLife::finishLaunching()
{
    QTimer::singleShot(0, this, [this] {
        if (m_delegate) {
            m_delegate->applicationDidFinishLaunching();
        }
    });
}

bool ApplicationLife::installSignalHandlers()
{
    if (m_signalNotifier) {
        return true;
    }
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the read loop in
    // onSignalPipe ends once the pipe is empty.
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_signalNotifier = std::make_unique<QSocketNotifier>(s_signalPipe[0], QSocketNotifier::Read);
    connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, [this] {
        onSignalPipe();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

void ApplicationLife::onSignalPipe()
{
    unsigned char byte = 0;
    bool got = false;
    // Signals that piled up become one request, and the last byte stays: SIGINT (2) followed by
    // SIGTERM (15) leaves 15.
    while (::read(s_signalPipe[0], &byte, 1) == 1) {
        m_lastSignal = byte;
        got = true;
    }
    if (!got || m_terminated) {
        return;
    }
    if (m_asking) {
        // A question is on screen: it closes, and the signal wins once that call has returned.
        m_pendingSignal = true;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
        return;
    }
    terminate(ApplicationDelegate::QuitReason::Signal);
}

void ApplicationLife::watchSessionManager()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        onCommitData(manager);
    });
}

void ApplicationLife::onCommitData(QSessionManager& manager)
{
    if (m_terminated) {
        return;
    }
    // Without permission to interact no question may be shown, so the quit goes through with the
    // reason that asks none.
    if (!manager.allowsInteraction()) {
        terminate(ApplicationDelegate::QuitReason::Signal);
        return;
    }
    if (!terminate(ApplicationDelegate::QuitReason::SessionEnd)) {
        manager.cancel();
    }
    // Gives the interaction permission back, so that other programs in the session can ask their
    // own questions.
    manager.release();
}

void ApplicationLife::reset()
{
    m_terminated = false;
    m_asking = false;
    m_pendingSignal = false;
    m_lastSignal = 0;
}

bool ApplicationLife::terminate(ApplicationDelegate::QuitReason reason, int exitCode)
{
    if (m_terminated) {
        return true;
    }
    if (m_asking) {
        return false; // asked already; the running question answers
    }
    ApplicationDelegate::TerminateReply reply = ApplicationDelegate::TerminateReply::Now;
    if (m_delegate) {
        m_asking = true;
        reply = m_delegate->applicationShouldTerminate(reason);
        m_asking = false;
    }
    if (reply != ApplicationDelegate::TerminateReply::Now) {
        // The delegate refused, but a signal came in during the question: ask again with reason
        // Signal. Clearing the flag first keeps a second refusal from looping.
        if (m_pendingSignal) {
            m_pendingSignal = false;
            return terminate(ApplicationDelegate::QuitReason::Signal, exitCode);
        }
        return false;
    }
    m_terminated = true;
    Q_EMIT willTerminate();
    // Outside any event loop there is nothing to leave (and leaving would end the next loop at once).
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(exitCode);
    }
    return true;
}
