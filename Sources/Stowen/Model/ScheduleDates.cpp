#include "Stowen/Model/ScheduleDates.h"

namespace {

// The day that the calendar makes of year, month and day when they overflow: month 13 is January of
// the next year, day 31 of a 30-day month is the 1st of the next one.
QDate normalisedDate(int year, int month, qint64 day)
{
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    return QDate(year, month, 1).addDays(day - 1);
}

// The day at the given local time. A time that the clocks skip (the hour lost when summer time starts)
// is reckoned with the offset in force before the change, so it lands just past the gap (02:30 becomes
// 03:30) instead of giving no date at all.
QDateTime atTime(const QDate& day, const QTime& time)
{
    if (!day.isValid()) {
        return QDateTime();
    }
    const QDateTime local(day, time);
    if (local.isValid()) {
        return local;
    }
    const qint64 wallAsUtc = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    const QDateTime dayBefore = QDateTime::fromMSecsSinceEpoch(wallAsUtc - 86400 * 1000LL);
    if (!dayBefore.isValid()) {
        return QDateTime();
    }
    return QDateTime::fromMSecsSinceEpoch(wallAsUtc - dayBefore.offsetFromUtc() * 1000LL);
}

} // namespace

QDateTime nextProcessDate(int32_t type,
                          unsigned int monthDay,
                          unsigned int weekDay,
                          unsigned int hour,
                          unsigned int minute,
                          const QDateTime& now)
{
    if (hour > 23 || minute > 59 || !now.isValid()) {
        return QDateTime();
    }
    const QDateTime localNow = now.toLocalTime();
    const QDate today = localNow.date();
    const QTime time(int(hour), int(minute), 0);
    const QDateTime candidate = atTime(today, time);

    switch (type) {
    case CBSchedDaily:
        return candidate < localNow ? atTime(today.addDays(1), time) : candidate;
    case CBSchedWeekly: {
        // Week days counted 1 Sunday to 7 Saturday.
        const qint64 todayNumber = today.dayOfWeek() % 7 + 1;
        const qint64 target = qint64(weekDay) + 1;
        if (todayNumber == target) {
            return candidate < localNow ? atTime(today.addDays(7), time) : candidate;
        }
        const qint64 days = todayNumber < target ? target - todayNumber : target - todayNumber + 7;
        return atTime(today.addDays(days), time);
    }
    case CBSchedMonthly: {
        if (uint64_t(today.day()) == monthDay && candidate >= localNow) {
            return candidate;
        }
        if (uint64_t(today.day()) < monthDay) {
            return atTime(normalisedDate(today.year(), today.month(), qint64(monthDay)), time);
        }
        return atTime(normalisedDate(today.year(), today.month() + 1, qint64(monthDay)), time);
    }
    default:
        return QDateTime();
    }
}

QDateTime
nextProcessDate(int32_t type, unsigned int monthDay, unsigned int weekDay, unsigned int hour, unsigned int minute)
{
    return nextProcessDate(type, monthDay, weekDay, hour, minute, QDateTime::currentDateTime());
}

bool isScheduleDue(const QDateTime& now,
                   bool scheduled,
                   QDateTime& nextProcess,
                   int32_t type,
                   unsigned int monthDay,
                   unsigned int weekDay,
                   unsigned int hour,
                   unsigned int minute,
                   bool* nextProcessComputed)
{
    if (nextProcessComputed) {
        *nextProcessComputed = false;
    }
    if (!scheduled || !now.isValid()) {
        return false;
    }
    if (!nextProcess.isValid()) {
        nextProcess = nextProcessDate(type, monthDay, weekDay, hour, minute, now);
        if (nextProcessComputed) {
            *nextProcessComputed = true;
        }
    }
    return nextProcess.isValid() && now > nextProcess;
}
