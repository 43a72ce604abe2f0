/*
 * Turns one stored project dictionary into an object that can say whether its schedule is due.
 * loadFromDict overwrites only the fields whose keys are present with the right type, so the
 * defaults stand for the rest. isTimeToSynchronizeDate then hands the loaded schedule to
 * isScheduleDue, which makes the decision.
 */
#include "Agent/AgentSynchron.h"

#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Files/CPrefsFile.h"
#include "Stowen/Model/ScheduleDates.h"

#include <QCoreApplication>

#include <algorithm>

namespace Agent {

namespace {

// A nested dictionary can arrive as a PListDict or as a plain variant map. Any other value gives
// an empty dictionary, in which every lookup misses; callers that must tell the two cases apart
// ask isDict first.
PListDict asDict(const QVariant& value)
{
    if (value.metaType().id() == qMetaTypeId<PListDict>()) {
        return value.value<PListDict>();
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        return PListDict::fromVariantMap(value.toMap());
    }
    return PListDict();
}

bool isDict(const QVariant& value)
{
    return value.metaType().id() == qMetaTypeId<PListDict>() || value.metaType().id() == QMetaType::QVariantMap;
}

} // namespace

// The translated default name stays in place when the dictionary has no string "Name".
ISynchron::ISynchron()
    : m_sName(QCoreApplication::translate("ISynchron", "New synchronize project"))
{
}

// Reading goes on without a name, so a false result can still leave the other fields changed; only
// a value that is no dictionary leaves the object untouched.
bool ISynchron::loadFromDict(const QVariant& value)
{
    if (!isDict(value)) {
        return false;
    }
    const PListDict dict = asDict(value);
    const QVariant name = dict.value(QStringLiteral("Name"));
    const bool named = CPrefsFile::isString(name);
    if (named) {
        m_sName = name.toString();
    }
    const QVariant last = dict.value(QStringLiteral("LastDate"));
    if (last.metaType().id() == QMetaType::QDateTime) {
        m_lastSyncDate = last.toDateTime();
    }
    const QVariant next = dict.value(QStringLiteral("NextDate"));
    if (next.metaType().id() == QMetaType::QDateTime) {
        m_nextProcessDate = next.toDateTime();
    }

    if (isDict(dict.value(QStringLiteral("Filters")))) {
        const PListDict filters = asDict(dict.value(QStringLiteral("Filters")));
        // The order of the keys fixes the bits of m_nFilters: key number n controls the value 1 <<
        // n. Starting from 0, "ExcludeInvisible" and "ExcludeAliases" both set to 1 give 1 + 8 =
        // 9. Reordering the names would change what a bit stands for.
        const char* const keys[] = {
            "ExcludeInvisible", "ExcludeFinderData", "ExcludeApplications", "ExcludeAliases", "ExcludeByPattern"};
        for (int bit = 0; bit < 5; ++bit) {
            const QVariant flag = filters.value(QString::fromLatin1(keys[bit]));
            if (CPrefsFile::isNumber(flag)) {
                // Only exactly 1 sets the bit; any other number, even 2, clears it, and a value
                // that is no number leaves it alone.
                if (flag.toLongLong() == 1) {
                    m_nFilters |= 1u << bit;
                } else {
                    m_nFilters &= ~(1u << bit);
                }
            }
        }
        const QVariant pattern = filters.value(QStringLiteral("ExcludePattern"));
        if (CPrefsFile::isString(pattern)) {
            m_sExcludePattern = pattern.toString();
        }
    }

    if (isDict(dict.value(QStringLiteral("Schedule")))) {
        const PListDict schedule = asDict(dict.value(QStringLiteral("Schedule")));
        // The target's type is deduced, so one reader serves both the 32-bit interval type and the
        // 16-bit fields.
        auto number = [&schedule](const char* key, auto* target) {
            const QVariant v = schedule.value(QString::fromLatin1(key));
            if (CPrefsFile::isNumber(v)) {
                *target = static_cast<std::remove_pointer_t<decltype(target)>>(v.toLongLong());
            }
        };
        const QVariant use = schedule.value(QStringLiteral("UseScheduled"));
        if (CPrefsFile::isNumber(use)) {
            m_bScheduled = use.toLongLong() != 0;
        }
        number("ScheduleIntervalType", &m_ScheduleIntervalType);
        number("TimeHH", &m_nScheduleTimeHH);
        number("TimeMM", &m_nScheduleTimeMM);
        number("WeekDay", &m_nScheduleWeekDay);
        number("MonthDay", &m_nScheduleMonthDay);
    }

    const QVariant paths = dict.value(QStringLiteral("ExcludePathList"));
    if (paths.metaType().id() == QMetaType::QVariantList) {
        // The old paths are dropped only once a list has been found, so a dictionary without one
        // keeps them. Entries that are not strings are skipped.
        m_excludePathList.clear();
        for (const QVariant& path : paths.toList()) {
            if (CPrefsFile::isString(path)) {
                m_excludePathList.append(path.toString());
            }
        }
    }
    return named;
}

bool ISynchron::isTimeToSynchronizeDate(const QDateTime& date, int, int, int, int)
{
    // Negative stored numbers are raised to 0 before the cast, since -1 would become 4294967295 as
    // a 32-bit unsigned value. The explicit <int> is needed because the fields are int16_t and the
    // 0 is an int.
    return isScheduleDue(date,
                         m_bScheduled,
                         m_nextProcessDate,
                         m_ScheduleIntervalType,
                         unsigned(std::max<int>(m_nScheduleMonthDay, 0)),
                         unsigned(std::max<int>(m_nScheduleWeekDay, 0)),
                         unsigned(std::max<int>(m_nScheduleTimeHH, 0)),
                         unsigned(std::max<int>(m_nScheduleTimeMM, 0)));
}

} // namespace Agent
