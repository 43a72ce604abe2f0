#include "Dialogs/ILocationDialog.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CObjPointer.h"

#include "DialogTestSupport.h"
#include "testsupport/ScratchMount.h"
#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small ext2 image that the test mounts and unmounts; a loop device is a real volume to the
// location layer, where a tmpfs is not.
class LoopVolume
{
public:
    LoopVolume()
    {
        m_image = m_dir.filePath(QStringLiteral("disk.img"));
        m_mountPoint = m_dir.filePath(QStringLiteral("Backup Disk"));
        QDir().mkpath(m_mountPoint);
        QFile file(m_image);
        m_ready = file.open(QIODevice::WriteOnly) && file.resize(4 << 20);
        file.close();
        m_ready =
            m_ready
            && run(
                QStringLiteral("mkfs.ext2"),
                {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("VXWAIT"), m_image});
    }
    ~LoopVolume()
    {
        unmount();
    }
    bool mount()
    {
        m_mounted = m_ready
            && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint});
        return m_mounted;
    }
    void unmount()
    {
        if (m_mounted) {
            run(QStringLiteral("umount"), {m_mountPoint});
            m_mounted = false;
        }
    }
    QString mountPoint() const
    {
        return m_mountPoint;
    }

private:
    QTemporaryDir m_dir;
    QString m_image;
    QString m_mountPoint;
    bool m_ready = false;
    bool m_mounted = false;
};

// A location whose volume is not mounted: mounts elsewhere (other tests run beside this one) never
// make it active.
CObjPointer<IBLocation> absentLocation()
{
    const CObjPointer<IBLocation> location = IBLocation::create();
    location->setURLStr(QStringLiteral("smb://vx-absent-server/share"));
    location->setMountPoint(QString());
    location->setActive(false);
    return location;
}

QString timerText(ILocationDialog* dialog)
{
    return dialog->findChild<QLabel*>(QStringLiteral("tfTimer"))->text();
}

} // namespace

// The countdown shows 30 first, pads single digits with a blank, and ends the wait with -1 on the tick
// after the one that showed 0. The ticks are driven by hand here.
TEST(ILocationDialogTest, CountsDownFrom30AndTimesOut)
{
    ILocationDialog* dialog = ILocationDialog::sharedLocationDialog();
    dialog->setTickInterval(24 * 3600 * 1000);
    const CObjPointer<IBLocation> location = absentLocation();
    location->setDisplayName(QStringLiteral("Backup Disk"));
    location->setDeviceType(6);
    QStringList texts;
    QString shownName;
    QString imageName;
    bool visibleAtZero = false;
    whenShown<ILocationDialog>([&](ILocationDialog* d) {
        shownName = d->findChild<QLabel*>(QStringLiteral("tfLocation"))->text();
        imageName = d->findChild<QLabel*>(QStringLiteral("ivDeviceIcon"))->property("imageName").toString();
        texts.append(timerText(d));
        for (int tick = 0; tick < 30; ++tick) {
            d->timerEvent();
            texts.append(timerText(d));
        }
        visibleAtZero = d->isVisible();
        d->timerEvent();
    });
    EXPECT_EQ(dialog->executeLocation(location.get(), nullptr), ILocationDialog::TimedOut);
    ASSERT_EQ(texts.size(), 31);
    EXPECT_EQ(texts.first(), QStringLiteral("Remaining: 30 s"));
    EXPECT_EQ(texts.at(21), QStringLiteral("Remaining:  9 s"));
    EXPECT_EQ(texts.last(), QStringLiteral("Remaining:  0 s"));
    EXPECT_TRUE(visibleAtZero);
    EXPECT_EQ(shownName, QStringLiteral("Backup Disk"));
    EXPECT_EQ(imageName, QStringLiteral("NETMntLocation"));
    EXPECT_FALSE(dialog->isVisible());
}

TEST(ILocationDialogTest, RealTimerTicks)
{
    ILocationDialog* dialog = ILocationDialog::sharedLocationDialog();
    dialog->setTickInterval(2);
    const CObjPointer<IBLocation> location = absentLocation();
    EXPECT_EQ(dialog->executeLocation(location.get(), nullptr), ILocationDialog::TimedOut);
    EXPECT_EQ(dialog->restTime(), -1);
}

TEST(ILocationDialogTest, ButtonsAnswerOneAndZero)
{
    ILocationDialog* dialog = ILocationDialog::sharedLocationDialog();
    dialog->setTickInterval(24 * 3600 * 1000);
    const CObjPointer<IBLocation> location = absentLocation();
    whenShown<ILocationDialog>([](ILocationDialog* d) {
        d->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
    });
    EXPECT_EQ(dialog->executeLocation(location.get(), nullptr), ILocationDialog::Available);
    whenShown<ILocationDialog>([](ILocationDialog* d) {
        d->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
    });
    EXPECT_EQ(dialog->executeLocation(location.get(), nullptr), ILocationDialog::Cancelled);
}

// An unrelated mount (a tmpfs) does not end the wait; mounting the awaited volume does, with 1.
TEST(ILocationDialogTest, EndsWhenTheAwaitedVolumeIsMounted)
{
    LoopVolume volume;
    if (!volume.mount()) {
        GTEST_SKIP() << "mounting a loop device is not permitted here";
    }
    const CObjPointer<IBLocation> location = IBLocation::create();
    ASSERT_TRUE(location->fillFromFullPath(volume.mountPoint()));
    volume.unmount();
    ASSERT_FALSE(location->isActive());

    ILocationDialog* dialog = ILocationDialog::sharedLocationDialog();
    dialog->setTickInterval(24 * 3600 * 1000);
    bool stillWaitingAfterTmpfs = false;
    bool mounted = false;
    std::unique_ptr<ScratchMount> unrelated;
    whenShown<ILocationDialog>([&](ILocationDialog* d) {
        // The test must end even when no mount is noticed.
        QTimer::singleShot(10000, d, &ILocationDialog::clickCancel);
        QSignalSpy changes(MountWatcher::shared(), &MountWatcher::mountsChanged);
        unrelated = std::make_unique<ScratchMount>();
        if (unrelated->isMounted()) {
            changes.wait(3000);
        }
        stillWaitingAfterTmpfs = d->isVisible();
        mounted = volume.mount();
    });
    const int result = dialog->executeLocation(location.get(), nullptr);
    ASSERT_TRUE(mounted);
    EXPECT_TRUE(stillWaitingAfterTmpfs);
    EXPECT_EQ(result, ILocationDialog::Available);
    EXPECT_GT(dialog->restTime(), 0);
}

TEST(MountWatcherTest, ReportsMountAndUnmount)
{
    MountWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy mounted(&watcher, &MountWatcher::volumeMounted);
    QSignalSpy unmounted(&watcher, &MountWatcher::volumeUnmounted);
    // Other tests mount and unmount their own scratch folders at the same time: wait for ours.
    const auto reported = [](QSignalSpy& spy, const QString& path) {
        const auto has = [&spy, &path]() {
            for (const QList<QVariant>& arguments : spy) {
                if (arguments.first().toString() == path) {
                    return true;
                }
            }
            return false;
        };
        QElapsedTimer clock;
        clock.start();
        while (!has() && clock.elapsed() < 5000) {
            spy.wait(500);
        }
        return has();
    };
    QString mountPoint;
    {
        ScratchMount scratch;
        if (!scratch.isMounted()) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        }
        mountPoint = scratch.path();
        EXPECT_TRUE(reported(mounted, mountPoint));
        EXPECT_TRUE(watcher.mountPoints().contains(mountPoint));
    }
    EXPECT_TRUE(reported(unmounted, mountPoint));
}

// A share that comes or goes inside a GVfs folder changes no line of the mount table; the watcher lists
// the folder and reports the share like a mount (here a fixture table names a plain folder as the GVfs
// folder, so the share folders are made by hand).
TEST(MountWatcherTest, ReportsGvfsSharesThatComeAndGo)
{
    VolumeFixture fixture;
    const QString gvfs = fixture.makeFolder(QStringLiteral("run/user/0/gvfs"));
    fixture.addMount(gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
    const QString share = gvfs + QStringLiteral("/smb-share:server=nas,share=docs");
    const QString other = gvfs + QStringLiteral("/not a share");
    MountWatcher watcher(fixture.roots().proc);
    QSignalSpy mounted(&watcher, &MountWatcher::volumeMounted);
    QSignalSpy unmounted(&watcher, &MountWatcher::volumeUnmounted);
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(mounted.wait(3000));
    EXPECT_EQ(mounted.takeFirst().first().toString(), share);
    EXPECT_TRUE(watcher.mountPoints().contains(share));
    EXPECT_FALSE(watcher.mountPoints().contains(other));
    ASSERT_TRUE(QDir(share).removeRecursively());
    ASSERT_TRUE(unmounted.wait(3000));
    EXPECT_EQ(unmounted.takeFirst().first().toString(), share);
    EXPECT_TRUE(mounted.isEmpty());
}
