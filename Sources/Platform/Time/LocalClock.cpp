/*
 * Builds the current time from the system clock, caching the last second seen and its UTC offset
 * per thread, so threads share nothing and need no lock.
 */
#include "Platform/Time/LocalClock.h"

#include <ctime>

namespace {

// The start value matches no present second, so a thread's first call looks the offset up.
thread_local qint64 t_checkedSecond = -1;
thread_local int t_offsetSeconds = 0;

} // namespace

QDateTime LocalClock::now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const qint64 second = qint64(ts.tv_sec);
    if (second != t_checkedSecond) {
        t_checkedSecond = second;
        t_offsetSeconds = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).offsetFromUtc();
    }
    const qint64 msecs = second * 1000 + ts.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, t_offsetSeconds);
}
