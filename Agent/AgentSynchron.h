#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

namespace Agent {

// The agent's reading of one synchronisation or cloning project: its name, dates, exclusions and
// schedule. The two ends, the direction, the options, the colour and the type are not read.
class ISynchron
{
public:
    ISynchron();

    // true when the dictionary has a string "Name".
    bool loadFromDict(const QVariant& dict);

    QString name() const
    {
        return m_sName;
    }
    bool isScheduled() const
    {
        return m_bScheduled;
    }
    QDateTime getNextProcessDate() const
    {
        return m_nextProcessDate;
    }
    // Due when scheduled and date is later than the next run date (computed and kept first when there
    // is none). The four numbers are not used.
    bool isTimeToSynchronizeDate(const QDateTime& date, int monthDay, int weekDay, int hh, int mm);

private:
    QString m_sName;
    QDateTime m_lastSyncDate;
    QDateTime m_nextProcessDate;
    uint32_t m_nFilters = 0;
    QString m_sExcludePattern;
    bool m_bScheduled = false;
    int32_t m_ScheduleIntervalType = 2;
    int16_t m_nScheduleTimeHH = 18;
    int16_t m_nScheduleTimeMM = 30;
    int16_t m_nScheduleWeekDay = 5;
    int16_t m_nScheduleMonthDay = 1;
    QStringList m_excludePathList;
};

} // namespace Agent
