#pragma once

// The operation under way of a backup or synchronisation project, as the interface shows it.
enum CBackuptorOperation : int {
    CBOperationNone = 0,
    CBOperationBuild = 1,
    CBOperationRestore = 2,
    CBOperationReading = 3, // loading a project, preparing the file list, listing an archive
    CBOperationBurning = 5,
    CBOperationWaiting = 6, // waiting in the processing queue
    CBOperationSynchronizing = 7,
    CBOperationSaving = 8,
    CBOperationRetrievingInfo = 9,
};
