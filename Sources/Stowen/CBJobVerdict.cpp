/*
 * Reduces the ends of a job's stages to one verdict: a crash or serious exit status fails at once,
 * while an archiver's status 1 only warns.
 */
#include "Stowen/CBJobVerdict.h"

namespace {
constexpr int archiverToolCode = 1;
}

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
        if (stage.toolCode == archiverToolCode && stage.exitStatus == 1) {
            // The loop goes on, since a later stage may still fail the job.
            result = Warnings;
            continue;
        }
        return Failed;
    }
    return result;
}
