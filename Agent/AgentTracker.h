#pragma once

#include <QObject>
#include <QTimer>

class LockFile;

namespace Agent {

class CBackupContainer;
class ISynchronContainer;

// The agent's life: it checks at start whether anything scheduled can be read, waits while the main
// application runs, then looks every 30 seconds whether a project is due; when one is, it starts the
// main application hidden and ends. It ends too when it finds the main application running.
class AgentTracker : public QObject
{
    Q_OBJECT

public:
    AgentTracker(CBackupContainer& registry, ISynchronContainer& synchrons, LockFile& lock);

    // The whole run of the agent in a process with a QCoreApplication; the process's exit code.
    static int run();

    void applicationDidFinishLaunching();
    void timeEvent();

    // The tick and the wait at start (30 and 20 seconds; VX_AGENT_TICK_MSECS and VX_AGENT_WAIT_MSECS
    // shorten them for tests).
    static int tickMsecs();
    static int waitMsecs();

private:
    void terminate();

    CBackupContainer& m_registry;
    ISynchronContainer& m_synchrons;
    LockFile& m_lock;
    QTimer m_timer;
};

} // namespace Agent
