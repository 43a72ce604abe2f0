/*
 * Switches the process's time zone through TZ and checks that the clock's stamps carry the new
 * offset once the next second has begun.
 */
#include "Platform/Time/LocalClock.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

void setZone(const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}

// Sleeps into the next second, when the clock asks for the zone's offset again.
void nextSecond()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // At 300 ms into a second this sleeps 720 ms and wakes about 20 ms into the next one.
    QThread::msleep(1000 - now % 1000 + 20);
}

} // namespace

TEST(LocalClockTest, StampsInTheZoneOfTheMomentAndFollowsAChangeFromTheNextSecond)
{
    // Null when TZ was not set, which the end of the test tells apart from an empty value.
    const QByteArray saved = qgetenv("TZ");
    setZone("Asia/Kathmandu");
    nextSecond();
    QDateTime stamp = LocalClock::now();
    EXPECT_EQ(stamp.offsetFromUtc(), 5 * 3600 + 45 * 60);
    EXPECT_LT(std::abs(stamp.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 1000);
    EXPECT_EQ(stamp.toString(QStringLiteral("HH:mm")),
              QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")));

    setZone("America/St_Johns");
    nextSecond();
    stamp = LocalClock::now();
    // Compared with Qt's answer because this zone's offset changes with daylight saving.
    EXPECT_EQ(stamp.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    EXPECT_LT(stamp.offsetFromUtc(), 0);

    if (saved.isNull()) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", saved.constData(), 1);
    }
    ::tzset();
}
