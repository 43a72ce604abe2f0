#pragma once

#include <QDateTime>

// The local time of day for stamping many lines a second. QDateTime::currentDateTime() asks the C
// library for the local time, which looks at the time-zone file each time; a log that stamps every
// line of a 100,000-file listing would look at it hundreds of thousands of times. This clock reads
// the zone's offset from UTC once and asks again only when the second changes, so a new offset (a
// change of zone or of daylight saving time) shows from the next second on.
class LocalClock
{
public:
    LocalClock() = delete;

    static QDateTime now();
};
