#include "Platform/Privileged/PrivilegedJob.h"

#include "Platform/Process/ProcessTable.h"

#include <signal.h>

PrivilegedJob::PrivilegedJob(Kind kind, std::unique_ptr<ChildProcess> process, UniqueFd output, UniqueFd control)
    : m_kind(kind)
    , m_process(std::move(process))
    , m_output(std::move(output))
{
    if (control.isValid()) {
        m_control = std::make_unique<WritePipe>(std::move(control));
    }
}

PrivilegedJob::~PrivilegedJob()
{
    end();
}

bool PrivilegedJob::stopTool()
{
    if (m_process->hasExited() || !m_process->isRunning()) {
        return true;
    }
    if (m_kind == Kind::Helper) {
        // The helper runs as root and cannot be signalled by us: it ends its own child when told.
        if (!m_control || !m_control->isOpen()) {
            return false;
        }
        bool sent = m_control->write("stop\n");
        m_control->close();
        return sent;
    }
    // We are root: end the tool that the shell runs (its children), or the shell itself when it
    // has become the tool.
    const QList<ProcessTable::Record> children = ProcessTable::children(uint32_t(m_process->pid()));
    bool ok = true;
    for (const ProcessTable::Record& child : children) {
        if (::kill(pid_t(child.pid), SIGTERM) != 0) {
            ok = false;
        }
    }
    if (children.isEmpty()) {
        // No tool seen yet: the shell may be starting it this very moment. The whole group is told, so
        // a tool forked just now ends too instead of running on without anyone to wait for it.
        ok = m_process->signalGroup(SIGTERM) || m_process->sendSignal(SIGTERM);
    }
    return ok;
}

void PrivilegedJob::end(int graceMsecs)
{
    if (!m_process->wasStarted() || !m_process->isRunning()) {
        m_control.reset();
        return;
    }
    stopTool();
    m_control.reset();
    if (m_process->waitForExit(graceMsecs)) {
        return;
    }
    if (m_kind == Kind::Shell) {
        for (const ProcessTable::Record& child : ProcessTable::children(uint32_t(m_process->pid()))) {
            ::kill(pid_t(child.pid), SIGKILL);
        }
        m_process->signalGroup(SIGKILL);
    }
    m_process->terminate(graceMsecs);
}
