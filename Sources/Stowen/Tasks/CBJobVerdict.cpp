/*
 * Folds the stage ends into one verdict: a failing stage decides at once, even after an earlier
 * warning, and an empty list counts as success.
 */
#include "Stowen/Tasks/CBJobVerdict.h"

#include "Stowen/Tasks/ITaskWrapperController.h"

CBJobVerdict::Result CBJobVerdict::judge(const std::vector<StageEnd>& stages)
{
    Result result = Success;
    for (const StageEnd& stage : stages) {
        if (stage.crashed) {
            return Failed;
        }
        if (stage.exitStatus == 0) {
            continue;
        }
        if (stage.toolCode == kTaskToolArchiver && stage.exitStatus == 1) {
            result = Warnings;
            continue;
        }
        return Failed;
    }
    return result;
}
