#include "SyncScreens/SyncScreenTest.h"

#include "Platform/Files/FileUtils.h"
#include "testsupport/DiskWaitWatch.h"

#include <QDateTime>
#include <QLabel>

namespace {

class SynchronizeDiskWait : public SyncScreenTest
{
protected:
    void TearDown() override
    {
        FileUtils::setFlushHold(0);
        SyncScreenTest::TearDown();
    }
};

} // namespace

// A synchronisation waits for the disk to take what rsync wrote, held as a slow USB disk holds it: a click
// on the main button meanwhile is Stop, answered at once; the run ends "Terminated by user", keeps its
// last date, and no other run starts after it.
TEST_F(SynchronizeDiskWait, StopWhileASynchronisationWaitsForTheDiskEndsItAsStopped)
{
    make();
    const QString first = folder(QStringLiteral("first"));
    const QString second = folder(QStringLiteral("second"));
    ASSERT_TRUE(writeFile(first + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(first, second));
    runFromButton();
    ASSERT_TRUE(current()->lastSyncDate().isValid());
    const QDateTime lastDate = current()->lastSyncDate();
    ASSERT_TRUE(writeFile(first + QStringLiteral("/b.txt"), "beta"));

    FileUtils::setFlushHold(2500);
    ILogDrawerController::sharedLogWindowController()->clearView();
    IVXProcessIndicatorView* button = screen()->viewProcessIndicator;
    bool actedWhileWaiting = false;
    DiskWaitWatch watch(
        screen()->tfStatus,
        [this] {
            return screen()->tfStatus->text().contains(QLatin1String("to the disk"));
        },
        [&] {
            actedWhileWaiting = current()->isInProcess();
            clickMainButton(button);
        },
        300);
    clickMainButton(button);
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return watch.ranAt() >= 0 && !list().isProcessing() && !current()->isInProcess();
    }));
    // A while later no other run has started.
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        500);
    ASSERT_TRUE(waitForRunEnd());
    const QString log = ILogDrawerController::sharedLogWindowController()->text();

    ASSERT_TRUE(watch.waitSeen()) << log.toStdString();
    EXPECT_TRUE(actedWhileWaiting) << "the click came " << watch.answerDelay()
                                   << " ms after it was made, when the run had ended\n"
                                   << log.toStdString();
    EXPECT_LT(watch.answerDelay(), 1000);
    EXPECT_EQ(log.count(QStringLiteral("Terminated by user")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Synchronize started")), 1) << log.toStdString();
    EXPECT_EQ(current()->lastSyncDate(), lastDate);
}
