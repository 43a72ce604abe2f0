#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogPrompter.h"
#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/ILocationDialog.h"
#include "Platform/Widgets/MountWatcher.h"
#include "testsupport/LoopVolume.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

const std::map<QString, QByteArray> kPhotos = {
    {QStringLiteral("Photos/p1.jpg"), "photo one"},
    {QStringLiteral("Photos/p2.jpg"), "photo two"},
    {QStringLiteral("Photos/p3.jpg"), "photo three"},
    {QStringLiteral("top.txt"), "top"},
};

// Synchronisations with one end on a disk mounted by hand (an ext4 volume in the test's folder), run
// with the real rsync from the Synchronize screen and by the schedule. Unplugged, the disk leaves its
// mount point behind as an empty folder, which is never taken for the disk.
class SynchronizeMissingDiskTest : public SyncScreenTest
{
protected:
    // Unplugging and plugging the disk would reload the screen in the middle of the test's steps. The
    // questions of a run are asked in the application's dialogs, as the main window has them asked.
    void SetUp() override
    {
        m_mountsWereBlocked = MountWatcher::shared()->blockSignals(true);
        m_previousPrompter = IBackupPrompter::setShared(&m_prompter);
        SyncScreenTest::SetUp();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_disk.reset();
        SyncScreenTest::TearDown();
        IBackupPrompter::setShared(m_previousPrompter);
        MountWatcher::shared()->blockSignals(m_mountsWereBlocked);
    }

    // The disk with the photos, the screen, and a first run that copies them into Mirror, deleting on;
    // the reason when a disk cannot be mounted here.
    QString mirrorTheDisk()
    {
        m_disk = std::make_unique<LoopVolume>(QStringLiteral("usb"));
        if (!m_disk->isMounted()) {
            return QStringLiteral("loop volumes cannot be mounted here");
        }
        for (const auto& [name, data] : kPhotos) {
            QDir().mkpath(QFileInfo(disk() + QLatin1Char('/') + name).path());
            EXPECT_TRUE(writeFile(disk() + QLatin1Char('/') + name, data));
        }
        make();
        EXPECT_NO_FATAL_FAILURE(dropOnPanelEnds(disk(), mirror()));
        EXPECT_NO_FATAL_FAILURE(allowDeleting());
        const QString log = runFromButton();
        EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
        EXPECT_EQ(filesOf(mirror()), kPhotos);
        return {};
    }
    QString disk() const
    {
        return m_disk->mountPoint();
    }
    QString mirror() const
    {
        return folder(QStringLiteral("Mirror"));
    }
    // Answers the next wait for a volume with Cancel, as the user does, and counts it.
    void cancelNextVolumeWait()
    {
        whenShown<ILocationDialog>([this](ILocationDialog* wait) {
            m_volumeWaits << wait->findChild<QLabel*>(QStringLiteral("tfLocation"))->text();
            wait->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
        });
    }

    std::unique_ptr<LoopVolume> m_disk;
    QStringList m_volumeWaits;
    DialogPrompter m_prompter {nullptr};
    IBackupPrompter* m_previousPrompter = nullptr;
    bool m_mountsWereBlocked = false;
};

#define VX_MIRROR_THE_DISK_OR_SKIP()                                                                                   \
    do {                                                                                                               \
        if (const QString why = mirrorTheDisk(); !why.isEmpty()) {                                                     \
            GTEST_SKIP() << why.toStdString();                                                                         \
        }                                                                                                              \
    } while (false)

} // namespace

// From the main button, in each direction: with the disk unplugged the run waits for the disk, is
// cancelled and fails, rsync never runs, the mirror keeps its files and nothing lands in the empty mount
// point. Plugged in again, the run works unchanged; mounted at another place, it is found there.
TEST_F(SynchronizeMissingDiskTest, AnUnpluggedDiskIsWaitedForAndNeverTakenForItsEmptyMountPoint)
{
    VX_MIRROR_THE_DISK_OR_SKIP();
    ASSERT_TRUE(m_disk->unplug());
    for (const int direction : {ISynchronSecondToFirst, ISynchronFirstToSecond, ISynchronBothWays}) {
        SCOPED_TRACE(direction);
        pickDirection(direction);
        cancelNextVolumeWait();
        const QString log = runFromButton();
        EXPECT_FALSE(log.contains(QStringLiteral("was successful"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("command line:"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Synchronize failed"))) << log.toStdString();
        EXPECT_EQ(filesOf(mirror()), kPhotos);
        EXPECT_TRUE(QDir(disk()).isEmpty()) << filesOf(disk()).size();
    }
    EXPECT_EQ(m_volumeWaits, QStringList(3, QStringLiteral("usb")));

    pickDirection(ISynchronFirstToSecond);
    ASSERT_TRUE(m_disk->plugIn());
    ASSERT_TRUE(writeFile(disk() + QStringLiteral("/new.txt"), "new"));
    QString log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_EQ(filesOf(mirror()).count(QStringLiteral("new.txt")), 1u);

    ASSERT_TRUE(m_disk->moveMount());
    ASSERT_TRUE(writeFile(disk() + QStringLiteral("/moved.txt"), "moved"));
    log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_EQ(filesOf(mirror()).count(QStringLiteral("moved.txt")), 1u);
    EXPECT_EQ(current()->firstFolder(), disk());
    EXPECT_EQ(m_volumeWaits.size(), 3);
}

// A run the schedule starts passes the same check: it asks nobody, fails naming the disk and leaves the
// mirror as it was; once the disk is back the next due run works.
TEST_F(SynchronizeMissingDiskTest, AScheduledRunFailsNamingTheUnpluggedDisk)
{
    VX_MIRROR_THE_DISK_OR_SKIP();
    ASSERT_TRUE(m_disk->unplug());
    const CObjPointer<ISynchron> p = current();
    p->setScheduled(true);
    p->setScheduleIntervalType(CBSchedDaily);
    const auto runWhenDue = [&] {
        p->setNextProcessDate(QDateTime::currentDateTime().addSecs(-60));
        ILogDrawerController::sharedLogWindowController()->clearView();
        list().scheduleProcess();
        EXPECT_TRUE(waitForRunEnd());
        return ILogDrawerController::sharedLogWindowController()->text();
    };

    QString log = runWhenDue();
    EXPECT_TRUE(log.contains(QStringLiteral("\"usb\"")) && log.contains(disk())) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("was successful"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronize failed"))) << log.toStdString();
    EXPECT_EQ(filesOf(mirror()), kPhotos);

    ASSERT_TRUE(m_disk->plugIn());
    log = runWhenDue();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_EQ(filesOf(mirror()), kPhotos);
}
