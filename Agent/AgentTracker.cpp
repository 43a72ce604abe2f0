#include "Agent/AgentTracker.h"

#include "Agent/AgentBackupContainer.h"
#include "Agent/AgentLaunch.h"
#include "Agent/AgentSynchronContainer.h"
#include "Platform/Lock/LockFile.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace Agent {

namespace {

int intervalFromEnvironment(const char* name, int defaultMsecs)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : defaultMsecs;
}

// The agent's own lock, so that the application can find and stop it and no second agent runs. The
// agent never makes the application-support folder: before that exists there is nothing to lock.
void takeLock(LockFile& lock)
{
    if (!lock.isLocked()) {
        [[maybe_unused]] const bool locked = lock.tryLock(false);
    }
}

} // namespace

AgentTracker::AgentTracker(CBackupContainer& registry, ISynchronContainer& synchrons, LockFile& lock)
    : m_registry(registry)
    , m_synchrons(synchrons)
    , m_lock(lock)
{
    m_timer.setInterval(tickMsecs());
    connect(&m_timer, &QTimer::timeout, this, &AgentTracker::timeEvent);
}

int AgentTracker::tickMsecs()
{
    return intervalFromEnvironment("VX_AGENT_TICK_MSECS", 30000);
}

int AgentTracker::waitMsecs()
{
    return intervalFromEnvironment("VX_AGENT_WAIT_MSECS", 20000);
}

void AgentTracker::applicationDidFinishLaunching()
{
    m_timer.start();
}

void AgentTracker::timeEvent()
{
    takeLock(m_lock);
    if (isStowenLaunched()) {
        terminate();
        return;
    }
    const bool backupDue = m_registry.isHaveToBuildScheduledBackups();
    const bool syncDue = m_synchrons.isHaveToScheduledSynchronize();
    if (!backupDue && !syncDue) {
        return;
    }
    if (!startMainApplication()) {
        return; // tried again at the next tick while the project is due
    }
    terminate();
}

void AgentTracker::terminate()
{
    m_timer.stop();
    QCoreApplication::quit();
}

int AgentTracker::run()
{
    // Taking the lock first and asking for a holder only when that fails: two agents started at the
    // same moment cannot both find the lock free.
    LockFile lock(LockFile::agentLockName());
    takeLock(lock);
    if (!lock.isLocked() && LockFile::holder(LockFile::agentLockName())) {
        return 0; // another agent watches the schedules
    }

    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    registry.loadPreferences();
    ISynchronContainer synchrons;

    int result = 0;
    if (registry.m_bScheduleEnabled && registry.m_bUseAgent && !registry.m_sAppFullPath.isEmpty()) {
        registry.loadRecentBackups();
        if (registry.getBackupCount() > 0 || synchrons.countOfSynchrons() > 0) {
            while (isStowenLaunched()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMsecs()));
                takeLock(lock);
            }
            AgentTracker tracker(registry, synchrons, lock);
            QMetaObject::invokeMethod(
                &tracker,
                [&tracker] {
                    tracker.applicationDidFinishLaunching();
                },
                Qt::QueuedConnection);
            result = QCoreApplication::exec();
        }
    }
    registry.removeAllBackups();
    return result;
}

} // namespace Agent
