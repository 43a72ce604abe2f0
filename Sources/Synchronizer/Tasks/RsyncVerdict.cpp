/*
 * Turns the exit status and the problem bits of an rsync run into its final status and the texts
 * shown to the user. applyExitStatus comes first and folds the exit status into the caller's
 * status and problem bits; its result goes into report as exitFailed. report then either returns a
 * plain success line or has problemSummary explain the bits, which may also change the status, and
 * picks the final line from what results. Nothing is stored between the calls.
 */
#include "Synchronizer/Tasks/RsyncVerdict.h"

#include "Synchronizer/Tasks/RsyncLine.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    // Qt looks translations up by this context and the exact source text; a change to either loses
    // the translation.
    return QCoreApplication::translate("ISynchronProcessor", text);
}

// What a pass left out, or could not keep, and named: the application's own choices, and the links that
// --safe-links kept back.
constexpr uint32_t kLeftOutProblems = RsyncLine::ProblemKindConflict | RsyncLine::ProblemCaseConflict
    | RsyncLine::ProblemUnsafeLink | RsyncLine::ProblemMountLeftOut | RsyncLine::ProblemAccessListNotKept
    | RsyncLine::ProblemDiskNotMounted | RsyncLine::ProblemMountInDestination;

// Bits that already explain an exit status of 23. Names left out are not among them, so a run with
// only a skipped link still gets ProblemNotTransferred.
constexpr uint32_t kFailureProblems = RsyncLine::ProblemMakeFolder | RsyncLine::ProblemTemporaryFile
    | RsyncLine::ProblemNoSpace | RsyncLine::ProblemProtocol | RsyncLine::ProblemFileIO | RsyncLine::ProblemDeviceIO
    | RsyncLine::ProblemNotTransferred;

} // namespace

// Only adds bits and never clears one. Both pointers must be valid whenever the exit status is not
// 0.
bool RsyncVerdict::applyExitStatus(int exitStatus, int* status, uint32_t* problems)
{
    if (exitStatus == 0) {
        return false;
    }
    if (exitStatus == ExitVanished) {
        *status |= RsyncLine::StatusWarning;
        *problems |= RsyncLine::ProblemVanished;
        return false;
    }
    if (exitStatus == ExitPartial) {
        *status |= RsyncLine::StatusWarning;
        if (!(*problems & kFailureProblems)) {
            *problems |= RsyncLine::ProblemNotTransferred;
        }
        return false;
    }
    *status |= RsyncLine::StatusError | RsyncLine::StatusWarning;
    // ExitStopped ends here too, as does any status without a case above.
    return true;
}

// Lines on what was left out or not deleted add up; after them at most one line tells the outcome,
// the first that applies.
QStringList
RsyncVerdict::problemSummary(uint32_t problems, int* status, bool sourceUnavailable, bool destinationUnavailable)
{
    QStringList lines;
    if (problems & RsyncLine::ProblemDeletionSkipped) {
        lines << tr("Nothing was deleted on Destination because of input/output errors.");
    }
    if (problems & RsyncLine::ProblemKindConflict) {
        lines << tr("Some names are a folder on one side and not on the other: they were left as they are.");
    }
    if (problems & RsyncLine::ProblemCaseConflict) {
        lines << tr("Some names differ only in case, and the destination does not tell them apart: not all of "
                    "them were copied.");
    }
    if (problems & RsyncLine::ProblemMountLeftOut) {
        lines << tr("Some folders of other file systems inside the source were not copied.");
    }
    if (problems & RsyncLine::ProblemMountInDestination) {
        lines << tr("Some file systems mounted inside the destination were left as they are.");
    }
    if (problems & RsyncLine::ProblemDiskNotMounted) {
        lines << tr("Some disks that are mounted inside the folders are not mounted now: their folders were left as "
                    "they are on both sides.");
    }
    if (problems & RsyncLine::ProblemUnsafeLink) {
        lines << tr("Some symbolic links were not copied: they are absolute or lead out of the folder.");
    }
    if (problems & RsyncLine::ProblemAccessListNotKept) {
        lines << tr("The destination cannot hold access control lists: the copies named give their group no more "
                    "than the lists did.");
    }
    // With the error bit set, vanished files do not explain the result, so the search for a cause
    // goes on below.
    if (!(*status & RsyncLine::StatusError) && (problems & RsyncLine::ProblemVanished)) {
        lines << tr("Some files vanished before they could be transferred.");
        return lines;
    }
    if (problems & RsyncLine::ProblemNoSpace) {
        lines << tr("Not enough space on Destination.");
        return lines;
    }
    // Lack of space has returned by now, and a protocol problem has no line of its own here.
    constexpr uint32_t kTransferProblems = RsyncLine::ProblemMakeFolder | RsyncLine::ProblemTemporaryFile
        | RsyncLine::ProblemFileIO | RsyncLine::ProblemDeviceIO | RsyncLine::ProblemNotTransferred;
    if (!(problems & kTransferProblems)) {
        return lines;
    }
    // An end that is gone explains the failed transfers better than the general line does. The
    // source is tested first, so it alone is named when both are gone.
    if (sourceUnavailable) {
        *status |= RsyncLine::StatusError;
        lines << tr("Source is unavailable.");
        return lines;
    }
    if (destinationUnavailable) {
        *status |= RsyncLine::StatusError;
        lines << tr("Destination is unavailable. Input/Output error.");
        return lines;
    }
    // Bits that have had their own line must not hide that files not transferred are the only
    // trouble left. The assignment replaces the whole status, so an error bit set earlier goes as
    // well: ProblemNotTransferred with ProblemUnsafeLink becomes a warning, while ProblemFileIO
    // beside it leaves the status as it was.
    const uint32_t transferBits = problems & ~(RsyncLine::ProblemDeletionSkipped | kLeftOutProblems);
    if (transferBits == RsyncLine::ProblemNotTransferred
        || transferBits == (RsyncLine::ProblemNotTransferred | RsyncLine::ProblemVanished)) {
        *status = RsyncLine::StatusWarning;
    }
    lines << tr("Some files could not be transferred.");
    return lines;
}

RsyncVerdict::Report RsyncVerdict::report(
    Kind kind, bool exitFailed, int status, uint32_t problems, bool sourceUnavailable, bool destinationUnavailable)
{
    Report result;
    result.status = status;
    const bool clone = kind == Clone;
    // A clone's own warnings (a failed bootability step) leave it a success; names left out are told.
    const bool cloneWarningOnly = clone && status == RsyncLine::StatusWarning && !(problems & kLeftOutProblems);
    // A synchronisation gets here only with no status bit at all. details stays empty, and the
    // status is returned unchanged.
    if (!exitFailed && (status == 0 || cloneWarningOnly)) {
        result.finalLine = clone ? tr("Cloning was successful.") : tr("Synchronization was successful.");
        return result;
    }
    result.details = problemSummary(problems, &result.status, sourceUnavailable, destinationUnavailable);
    // Must follow problemSummary, which may have reduced the status to a warning; a failed exit
    // puts the error back.
    if (exitFailed) {
        result.status |= RsyncLine::StatusError;
    }
    result.details << tr("See full log for details.");
    // The error is tested first because both bits can be set together. With neither set, finalLine
    // stays empty.
    if (result.status & RsyncLine::StatusError) {
        result.finalLine = clone ? tr("Cloning failed.") : tr("Synchronize failed");
    } else if (result.status & RsyncLine::StatusWarning) {
        result.finalLine = clone ? tr("Cloning was successful with some warnings.")
                                 : tr("Synchronization was successful with some warnings.");
    }
    return result;
}
