#pragma once

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/UniqueFd.h"
#include "Platform/Process/WritePipe.h"

#include <memory>

// One program running with administrator rights, started by PrivilegedRunner. Its output comes on one
// pipe whose first line is the process id of the root process that runs the tool (the shell, or the
// root helper); its standard error comes on that pipe too, or on a pipe of its own when asked for.
class PrivilegedJob
{
public:
    enum class Kind
    {
        Shell, // we are root: /bin/sh runs the tool
        Helper // pkexec or sudo runs our root helper, which runs the tool
    };

    PrivilegedJob(Kind kind, std::unique_ptr<ChildProcess> process, UniqueFd output, UniqueFd control);
    ~PrivilegedJob();
    PrivilegedJob(const PrivilegedJob&) = delete;
    PrivilegedJob& operator=(const PrivilegedJob&) = delete;

    Kind kind() const
    {
        return m_kind;
    }
    // Our own child (the shell, pkexec or sudo).
    ChildProcess& process()
    {
        return *m_process;
    }
    // The read end of the output pipe; the caller takes it to read it.
    UniqueFd takeOutput()
    {
        return std::move(m_output);
    }

    // The read end of the standard-error pipe; invalid when the streams are merged.
    UniqueFd takeErrorOutput()
    {
        return std::move(m_errorOutput);
    }
    void setErrorOutput(UniqueFd errorOutput)
    {
        m_errorOutput = std::move(errorOutput);
    }

    // Asks for the tool to end, and only the tool of this job. False when the request could not be
    // made (the root side cannot be reached).
    bool stopTool();
    // Ends the tool and waits (bounded) until our child has exited and is reaped.
    void end(int graceMsecs = ChildProcess::kDefaultGraceMsecs);

    bool hasExited() const
    {
        return m_process->hasExited();
    }
    int exitStatus() const
    {
        return m_process->exitStatus();
    }

private:
    Kind m_kind;
    std::unique_ptr<ChildProcess> m_process;
    UniqueFd m_output;
    UniqueFd m_errorOutput;
    std::unique_ptr<WritePipe> m_control;
};
