#pragma once

#include <QDateTime>

#include <cstdint>

// How often a scheduled project runs.
enum CBSchedIntervalType : int32_t
{
    CBSchedDaily = 1,
    CBSchedWeekly = 2,
    CBSchedMonthly = 3,
};

// The next moment at which a schedule falls due, seen from now (local time): daily, weekly on weekDay
// (0 Sunday to 6 Saturday) or monthly on monthDay, at hour:minute. A moment exactly at now is still
// due; one just before it moves on by a day, a week or to the next month. Days are calendar days, so
// the run keeps its local time of day across daylight-saving changes. A day of the month past the
// month's end rolls over into the next month (31 in April is 1 May). Null for an hour above 23, a
// minute above 59 or an interval type other than daily, weekly or monthly.
QDateTime nextProcessDate(int32_t type,
                          unsigned int monthDay,
                          unsigned int weekDay,
                          unsigned int hour,
                          unsigned int minute,
                          const QDateTime& now);
QDateTime
nextProcessDate(int32_t type, unsigned int monthDay, unsigned int weekDay, unsigned int hour, unsigned int minute);

// The date logic of a project's "is it time to run" check. Never due when the schedule is off or now
// is null. When nextProcess is null it is first computed from the schedule (seen from now) and
// assigned, and *nextProcessComputed is set so that the project stores it (which marks the project
// modified). Then due exactly when now is later than nextProcess; an equal moment is not yet due.
bool isScheduleDue(const QDateTime& now,
                   bool scheduled,
                   QDateTime& nextProcess,
                   int32_t type,
                   unsigned int monthDay,
                   unsigned int weekDay,
                   unsigned int hour,
                   unsigned int minute,
                   bool* nextProcessComputed = nullptr);
