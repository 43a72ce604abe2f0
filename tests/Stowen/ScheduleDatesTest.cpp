/*
 * Checks how the next run of a daily, weekly or monthly schedule is computed and when a schedule
 * counts as due. The fixture switches the process to Berlin time for each test, because the
 * expected values are local times around the clock changes of 2024; without zone data the tests
 * are skipped. A table covers the date arithmetic, and separate tests cover the length of days and
 * the use of the current time. The last test passes one next date through a chain of calls, so the
 * order of its steps matters.
 */
#include "Stowen/Model/ScheduleDates.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Pins the local time zone to one with daylight-saving changes and restores the previous one.
class ScheduleDatesTest : public ::testing::Test
{
protected:
    // The skip returns before anything is saved, and m_pinned stays false. TearDown still runs
    // after a skip and then leaves TZ alone.
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"))) {
            GTEST_SKIP() << "no time zone data (package tzdata)";
        }
        // Kept apart from the value, because an empty TZ and an unset one mean different zones to
        // the C library.
        m_hadTZ = qEnvironmentVariableIsSet("TZ");
        m_oldTZ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take up the changed variable; TearDown needs the same call after
        // restoring it.
        tzset();
        m_pinned = true;
    }
    void TearDown() override
    {
        if (!m_pinned) {
            return;
        }
        if (m_hadTZ) {
            qputenv("TZ", m_oldTZ);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

    // The text is read in the zone in force at the call, so this has to run after SetUp has set
    // TZ. Text that does not match the format gives an invalid date.
    static QDateTime local(const char* text)
    {
        return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

private:
    bool m_pinned = false;
    bool m_hadTZ = false;
    QByteArray m_oldTZ;
};

struct Row
{
    const char* name;
    const char* now; // local time
    // The table uses 1 for daily, 2 for weekly and 3 for monthly; other values expect no date.
    int32_t type;
    unsigned int monthDay;
    // Counts from 0 for Sunday to 6 for Saturday. Daily and monthly rows carry a filler here, as
    // daily and weekly rows do in monthDay.
    unsigned int weekDay;
    unsigned int hour;
    unsigned int minute;
    const char* expected; // local time; nullptr for no date
};

TEST_F(ScheduleDatesTest, NextProcessDate)
{
    // A run time equal to now still counts as the next one; a second later it moves on by a
    // period. A day the month lacks runs over into the following month: day 31 of April is 1 May,
    // day 30 of February 2023 with its 28 days is 2 March, and in 2024 with 29 days it is 1 March.
    // An hour, minute or type out of range gives no date.
    const Row rows[] = {
        {"daily, a second before", "2024-06-12 18:29:59", 1, 1, 5, 18, 30, "2024-06-12 18:30:00"},
        {"daily, exactly now", "2024-06-12 18:30:00", 1, 1, 5, 18, 30, "2024-06-12 18:30:00"},
        {"daily, a second after", "2024-06-12 18:30:01", 1, 1, 5, 18, 30, "2024-06-13 18:30:00"},
        {"daily, over the year end", "2024-12-31 20:00:00", 1, 1, 5, 18, 30, "2025-01-01 18:30:00"},
        {"daily, over the month end", "2024-02-29 20:00:00", 1, 1, 5, 0, 0, "2024-03-01 00:00:00"},
        {"daily, into summer time", "2024-03-30 11:00:00", 1, 1, 5, 10, 0, "2024-03-31 10:00:00"},
        {"daily, into winter time", "2024-10-26 11:00:00", 1, 1, 5, 10, 0, "2024-10-27 10:00:00"},
        {"daily, after the summer-time change", "2024-03-31 11:00:00", 1, 1, 5, 10, 0, "2024-04-01 10:00:00"},
        // 02:30 does not exist on the day summer time starts: the run moves just past the gap.
        {"daily 02:30, next day skips 02:30", "2024-03-30 12:00:00", 1, 1, 5, 2, 30, "2024-03-31 03:30:00"},
        {"daily 02:30, the day itself", "2024-03-31 01:00:00", 1, 1, 5, 2, 30, "2024-03-31 03:30:00"},
        {"daily 02:30, past the gap", "2024-03-31 04:00:00", 1, 1, 5, 2, 30, "2024-04-01 02:30:00"},
        {"weekly Sunday 02:30, the skipped hour", "2024-03-29 12:00:00", 2, 1, 0, 2, 30, "2024-03-31 03:30:00"},
        {"monthly 31 at 02:30, the skipped hour", "2024-03-05 12:00:00", 3, 31, 5, 2, 30, "2024-03-31 03:30:00"},
        {"weekly Friday, asked Wednesday", "2024-06-12 12:00:00", 2, 1, 5, 9, 0, "2024-06-14 09:00:00"},
        {"weekly Friday, asked Friday after", "2024-06-14 10:00:00", 2, 1, 5, 9, 0, "2024-06-21 09:00:00"},
        {"weekly Friday, asked Friday before", "2024-06-14 08:00:00", 2, 1, 5, 9, 0, "2024-06-14 09:00:00"},
        {"weekly Friday, asked Saturday", "2024-06-15 08:00:00", 2, 1, 5, 9, 0, "2024-06-21 09:00:00"},
        {"weekly Sunday, asked Saturday", "2024-06-15 08:00:00", 2, 1, 0, 9, 0, "2024-06-16 09:00:00"},
        {"weekly Saturday, asked Sunday", "2024-06-16 08:00:00", 2, 1, 6, 9, 0, "2024-06-22 09:00:00"},
        {"weekly, into summer time", "2024-03-27 12:00:00", 2, 1, 1, 10, 0, "2024-04-01 10:00:00"},
        {"weekly, into winter time", "2024-10-25 12:00:00", 2, 1, 5, 10, 0, "2024-11-01 10:00:00"},
        {"monthly 20, asked on the 5th", "2024-06-05 12:00:00", 3, 20, 5, 18, 30, "2024-06-20 18:30:00"},
        {"monthly 20, asked on the 25th", "2024-06-25 12:00:00", 3, 20, 5, 18, 30, "2024-07-20 18:30:00"},
        {"monthly 20, on the day before the time", "2024-06-20 18:00:00", 3, 20, 5, 18, 30, "2024-06-20 18:30:00"},
        {"monthly 20, on the day after the time", "2024-06-20 19:00:00", 3, 20, 5, 18, 30, "2024-07-20 18:30:00"},
        {"monthly 10, asked 15 December", "2024-12-15 12:00:00", 3, 10, 5, 18, 30, "2025-01-10 18:30:00"},
        {"monthly 31, asked 5 April", "2024-04-05 12:00:00", 3, 31, 5, 18, 30, "2024-05-01 18:30:00"},
        {"monthly 30, February of a common year", "2023-02-05 12:00:00", 3, 30, 5, 8, 0, "2023-03-02 08:00:00"},
        {"monthly 30, February of a leap year", "2024-02-05 12:00:00", 3, 30, 5, 8, 0, "2024-03-01 08:00:00"},
        {"monthly 31, passed on 31 January", "2024-01-31 19:00:00", 3, 31, 5, 18, 30, "2024-03-02 18:30:00"},
        {"monthly 31, the summer-time day", "2024-03-05 12:00:00", 3, 31, 5, 10, 0, "2024-03-31 10:00:00"},
        {"monthly 27, the winter-time day", "2024-10-05 12:00:00", 3, 27, 5, 10, 0, "2024-10-27 10:00:00"},
        {"hour 24", "2024-06-12 12:00:00", 1, 1, 5, 24, 0, nullptr},
        {"minute 60", "2024-06-12 12:00:00", 1, 1, 5, 10, 60, nullptr},
        {"type 0", "2024-06-12 12:00:00", 0, 1, 5, 10, 0, nullptr},
        {"type 4", "2024-06-12 12:00:00", 4, 1, 5, 10, 0, nullptr},
        {"type -1", "2024-06-12 12:00:00", -1, 1, 5, 10, 0, nullptr},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure, since the checks below are the same lines for each
        // row.
        SCOPED_TRACE(row.name);
        const QDateTime now = local(row.now);
        // A mistyped moment stops the test here instead of passing an invalid date to the
        // function.
        ASSERT_TRUE(now.isValid());
        const QDateTime next = nextProcessDate(row.type, row.monthDay, row.weekDay, row.hour, row.minute, now);
        // Rows without an expected date end here, because the comparisons below would read a null
        // pointer.
        if (!row.expected) {
            EXPECT_TRUE(next.isNull()) << next.toString(Qt::ISODate).toStdString();
            continue;
        }
        // The text gives a readable failure and checks the wall clock; the next line compares the
        // moments themselves.
        EXPECT_EQ(next.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), row.expected);
        EXPECT_EQ(next, local(row.expected));
    }
}

// Adding a fixed 24 hours would fail here: from 10:00 on 30 March it would reach 11:00 the next
// day, and from 10:00 on 26 October it would reach 09:00.
TEST_F(ScheduleDatesTest, DaysAcrossSavingTimeChangesAreCalendarDays)
{
    // 10:00 in Berlin is 09:00 UTC in winter and 08:00 UTC in summer.
    const QDateTime spring = nextProcessDate(CBSchedDaily, 1, 0, 10, 0, local("2024-03-30 11:00:00"));
    EXPECT_EQ(spring.toUTC().time(), QTime(8, 0));
    // 10:00 on 30 March is 09:00 UTC and 10:00 on 31 March is 08:00 UTC, which leaves 23 hours
    // between them.
    EXPECT_EQ(spring.toSecsSinceEpoch() - local("2024-03-30 10:00:00").toSecsSinceEpoch(), 23 * 3600);
    const QDateTime autumn = nextProcessDate(CBSchedDaily, 1, 0, 10, 0, local("2024-10-26 11:00:00"));
    EXPECT_EQ(autumn.toUTC().time(), QTime(9, 0));
    // Here the step is from 08:00 UTC to 09:00 UTC on the next day, so 25 hours.
    EXPECT_EQ(autumn.toSecsSinceEpoch() - local("2024-10-26 10:00:00").toSecsSinceEpoch(), 25 * 3600);
}

TEST_F(ScheduleDatesTest, WithoutAMomentItStartsFromTheClock)
{
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime next = nextProcessDate(CBSchedDaily, 1, 0, 0, 0);
    ASSERT_TRUE(next.isValid());
    // The second of slack allows for a run exactly at midnight: if the clock reads 00:00:00.400, a
    // result of 00:00:00 would be slightly before it.
    EXPECT_GT(next, before.addSecs(-1));
    // The next midnight is at most about a day away; two days leave room for a clock change or a
    // date change during the test.
    EXPECT_LE(next, before.addDays(2));
    EXPECT_EQ(next.toLocalTime().time(), QTime(0, 0));
}

TEST_F(ScheduleDatesTest, IsScheduleDue)
{
    const QDateTime now = local("2024-06-12 12:00:00");
    // Starts as true so that the first check proves the call itself wrote false.
    bool computed = true;

    QDateTime next;
    // With the second argument false nothing is due and next stays null; the call after it shows
    // the same for an invalid current moment.
    EXPECT_FALSE(isScheduleDue(now, false, next, CBSchedDaily, 1, 5, 10, 0, &computed));
    EXPECT_FALSE(computed);
    EXPECT_TRUE(next.isNull());
    EXPECT_FALSE(isScheduleDue(QDateTime(), true, next, CBSchedDaily, 1, 5, 10, 0, &computed));
    EXPECT_FALSE(computed);

    // Without a next date one is computed and handed back for storing.
    EXPECT_FALSE(isScheduleDue(now, true, next, CBSchedDaily, 1, 5, 10, 0, &computed));
    EXPECT_TRUE(computed);
    // At 12:00 on 12 June the 10:00 run of that day has passed, so the date is the 13th. The call
    // that computes it returns false.
    EXPECT_EQ(next, local("2024-06-13 10:00:00"));

    // At the very second of the date the schedule is not yet due; one second later it is. This
    // differs from nextProcessDate, which accepts a time equal to now.
    EXPECT_FALSE(isScheduleDue(local("2024-06-13 10:00:00"), true, next, CBSchedDaily, 1, 5, 10, 0, &computed));
    EXPECT_FALSE(computed);
    EXPECT_TRUE(isScheduleDue(local("2024-06-13 10:00:01"), true, next, CBSchedDaily, 1, 5, 10, 0, &computed));
    EXPECT_EQ(next, local("2024-06-13 10:00:00")); // a known date is never recomputed here

    QDateTime none;
    EXPECT_FALSE(isScheduleDue(now, true, none, 0, 1, 5, 10, 0, &computed));
    // Type 0 has no next date, yet computed is true: it tells that a computation took place, not
    // that it gave a date. A caller has to check the date for null as well.
    EXPECT_TRUE(computed);
    EXPECT_TRUE(none.isNull());
}

} // namespace
