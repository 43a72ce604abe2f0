#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// How an rsync run ended, from its exit statuses first and from what its output said second. A
// non-zero exit is never reported as success, whatever the lines said.
class RsyncVerdict
{
public:
    enum Kind
    {
        Synchronization,
        Clone,
    };

    // Exit statuses of rsync that mean something of their own.
    static constexpr int ExitPartial = 23; // some files or attributes were not transferred
    static constexpr int ExitVanished = 24; // some source files vanished
    static constexpr int ExitStopped = 20; // rsync received a signal

    // Weighs a pass's exit status into the status and problem bits its output gave. 0 keeps them;
    // 24 is a warning with vanished files; 23 a warning with files not transferred (when no line said
    // which); any other status an error that nothing said afterwards can soften: the result is true
    // for those.
    static bool applyExitStatus(int exitStatus, int* status, uint32_t* problems);

    // The problem summary of a finished run, one log line each; may change the status (files that
    // could not be transferred alone are a warning, an end that disappeared an error).
    static QStringList
    problemSummary(uint32_t problems, int* status, bool sourceUnavailable, bool destinationUnavailable);

    struct Report
    {
        QStringList details; // the summary lines and "See full log for details.": log window only
        QString finalLine; // the result line: status line, log window, with date and time; may be empty
        int status = 0; // as it stands after the summary
    };
    // The result texts of a finished run; exitFailed from applyExitStatus keeps the run failed.
    static Report report(
        Kind kind, bool exitFailed, int status, uint32_t problems, bool sourceUnavailable, bool destinationUnavailable);
};
