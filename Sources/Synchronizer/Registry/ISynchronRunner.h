#pragma once

#include "Stowen/Model/CObjPointer.h"

class ISynchron;

// The runner that the project list hands each project to, one at a time: it runs rsync for the project
// and ends the run on its own. When the run has ended (success, failure or stop) it marks the project
// idle and then calls ISynchronContainer::synchronRunEnded(project), which saves the list; the next
// queued project starts at the next schedule tick once isRunning() answers false.
class ISynchronRunner
{
public:
    virtual ~ISynchronRunner() = default;

    // Whether the next run may ask the user (a missing folder or volume). A run started by the schedule
    // may not: nobody may be there to answer, so it fails with its reason instead.
    virtual void setInteractive(bool interactive)
    {
    }
    // Starts a run of project (asynchronously). The project is already marked busy by the list.
    virtual void process(const CObjPointer<ISynchron>& project) = 0;
    // A run is open (or ended so recently that the next one must wait).
    virtual bool isRunning() const = 0;
    // The project of the open run; null when none.
    virtual ISynchron* runningSynchron() const = 0;
    // Stops the open run; true when nothing runs any more or the stop was started.
    virtual bool terminateProcess() = 0;
};
