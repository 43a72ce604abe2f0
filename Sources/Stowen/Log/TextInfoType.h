#pragma once

// What a log line is; it decides where the log router may send it.
enum TextInfoType
{
    TextInfoSeparator = 0,
    TextInfoInformation = 1,
    TextInfoWarning = 2,
    TextInfoError = 3,
    TextInfoStatusOnly = 5, // the status line only, never the log file
};

// Target bits of a log line (one byte).
enum TextInfoTarget : unsigned char
{
    TextTargetStatusLine = 0x01, // only when the sender is no project or its project is selected
    TextTargetLogWindow = 0x02,
    TextTargetUnused = 0x04, // has no effect
    TextTargetWindowDateTime = 0x08, // date and time at the start of the log window line
    TextTargetShortFileLine = 0x10, // tab-indented log file line with the time only
};
