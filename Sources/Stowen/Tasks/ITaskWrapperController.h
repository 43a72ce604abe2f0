#pragma once

#include <QString>

class WritePipe;

// The tool of one pipeline stage, sent with every piece of its output.
enum taskToolCode : int
{
    kTaskToolOther = 0,
    kTaskToolArchiver = 1, // tar
    kTaskToolEncryption = 2, // openssl
    kTaskToolSplitter = 3, // split
    kTaskToolVolumeReader = 4, // vx2_cat
    kTaskToolRsync = 5,
    kTaskToolAll = 6 // passed as the all-tools code; it has no effect
};

// The kind of job an ITaskWrapper runs.
enum generalTaskCode : int
{
    kGeneralTaskOtherBackup = 0, // archive listing and the like: pipeline as the user
    kGeneralTaskBuild = 1,
    kGeneralTaskRestore = 2,
    kGeneralTaskSynchronize = 3,
    kGeneralTaskClone = 4, // the first argument vector, as root
    kGeneralTaskBootableClone = 5 // as a clone, after the bootability steps
};

// The receiver of a tool run's output and of its start and end. Everything arrives on the main
// thread's event loop.
class ITaskWrapperController
{
public:
    virtual ~ITaskWrapperController() = default;

    // The job has ended; sent exactly once per started job. Exit statuses are final by then.
    virtual void processFinished() = 0;
    // A pipeline is about to start (not sent for a run with administrator rights).
    virtual void processStarted() = 0;
    // Output of one stage: whole lines (cut per stage and stream, decoded leniently as UTF-8), or the
    // unfinished rest of a stream once it has ended. stdError tells a standard-error stream from the
    // last stage's standard output (and from the output of a run with administrator rights).
    // inputPipe is stage 1's standard input, through which the controller may answer the volume
    // reader; null for a run with administrator rights.
    virtual void
    appendOutput(const QString& text, int tool, bool stdError, WritePipe* inputPipe, int generalTaskCode) = 0;
};
