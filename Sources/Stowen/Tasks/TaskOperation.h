#pragma once

// What a queued archive job of a backup project does.
enum TaskOperation : int {
    TaskOperationNone = 0,
    TaskOperationBuild = 1,
    TaskOperationList = 2,
    TaskOperationRestore = 3,
    TaskOperationBuildRsrcFork = 4, // queued ahead of all other jobs
    TaskOperationRestoreRsrcFork = 5, // queued ahead of all other jobs
};
