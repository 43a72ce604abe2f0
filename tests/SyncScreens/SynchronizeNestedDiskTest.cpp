#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Platform/Widgets/MountWatcher.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/PathNames.h"
#include "testsupport/FstabScope.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

const std::map<QString, QByteArray> kPhotos = {
    {QStringLiteral("p1.jpg"), "photo one"},
    {QStringLiteral("p2.jpg"), "photo two"},
    {QStringLiteral("p3.jpg"), "photo three"},
};

// A synchronisation of Home into Mirror, run with the real rsync from the Synchronize screen, where a
// disk is mounted by hand at Home/Photos, a folder of the user's. Unplugged, the disk leaves Home/Photos
// behind as an empty folder, which is never taken for the disk's contents.
class SynchronizeNestedDiskTest : public SyncScreenTest
{
protected:
    // Unplugging and plugging the disk would reload the screen in the middle of the test's steps.
    void SetUp() override
    {
        m_mountsWereBlocked = MountWatcher::shared()->blockSignals(true);
        SyncScreenTest::SetUp();
        m_home = folder(QStringLiteral("Home"));
        m_mirror = folder(QStringLiteral("Mirror"));
        ASSERT_TRUE(QDir().mkpath(m_home + QStringLiteral("/docs")));
        ASSERT_TRUE(writeFile(m_home + QStringLiteral("/docs/cv.txt"), "curriculum"));
    }
    void TearDown() override
    {
        m_controller.reset();
        m_disk.reset();
        SyncScreenTest::TearDown();
        MountWatcher::shared()->blockSignals(m_mountsWereBlocked);
    }

    // The disk with the photos at Home/Photos, the screen, and a first one-way run, deleting on, that
    // copies them into Mirror; the reason when a disk cannot be mounted here.
    QString mirrorHome()
    {
        m_disk = std::make_unique<LoopVolume>(QStringLiteral("usb"), 8, QStringLiteral("ext4"), photos());
        if (!m_disk->isMounted()) {
            return m_disk->skipReason();
        }
        for (const auto& [name, data] : kPhotos) {
            EXPECT_TRUE(writeFile(photos() + QLatin1Char('/') + name, data));
        }
        make();
        EXPECT_NO_FATAL_FAILURE(dropOnPanelEnds(m_home, m_mirror));
        pickDirection(ISynchronFirstToSecond);
        EXPECT_NO_FATAL_FAILURE(allowDeleting());
        const QString log = runFromButton();
        EXPECT_EQ(status(), "Synchronization was successful.") << log.toStdString();
        EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos);
        return {};
    }
    QString photos() const
    {
        return m_home + QLatin1Char('/') + m_place;
    }
    QString mirrorPhotos() const
    {
        return m_mirror + QLatin1Char('/') + m_place;
    }
    std::string status() const
    {
        return screen()->tfStatus->text().toStdString();
    }
    // The log names the disk's place as a disk that is not mounted, its folder left as it is.
    bool warnsOfThePhotosDisk(const QString& log) const
    {
        const QString shown = PathNames::printableName(PathNames::encodeFileName(m_place));
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1Char('/') + shown) && line.contains(QStringLiteral("not mounted"))
                && line.contains(QStringLiteral("left as it is"))) {
                return true;
            }
        }
        return false;
    }

    QString m_home;
    QString m_mirror;
    QString m_place = QStringLiteral("Photos"); // where the disk is mounted in Home, a name of any bytes
    std::unique_ptr<LoopVolume> m_disk;
    bool m_mountsWereBlocked = false;
};

#define VX_MIRROR_HOME_OR_SKIP()                                                                                       \
    do {                                                                                                               \
        if (const QString why = mirrorHome(); !why.isEmpty()) {                                                        \
            GTEST_SKIP() << why.toStdString();                                                                         \
        }                                                                                                              \
    } while (false)

} // namespace

// With the disk unplugged, a one-way run that deletes leaves the mirror's copy of the disk as it is,
// names the disk and ends with warnings, also after the application was started again. Plugged in
// again, the disk is copied as before and the run is a plain success.
TEST_F(SynchronizeNestedDiskTest, AnUnpluggedDiskInsideTheSourceKeepsItsCopyInTheMirror)
{
    VX_MIRROR_HOME_OR_SKIP();
    ASSERT_TRUE(m_disk->unplug());
    ASSERT_TRUE(QDir(photos()).isEmpty());
    ASSERT_TRUE(writeFile(m_home + QStringLiteral("/docs/new.txt"), "new"));

    QString log = runFromButton();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
    EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful with some warnings.") << log.toStdString();
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/docs/new.txt")).toStdString(), "new");

    // What the run found is kept in the project list: a list read again protects the copy as well.
    m_controller.reset();
    make();
    ASSERT_EQ(current()->firstFolder(), m_home);
    log = runFromButton();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
    EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful with some warnings.") << log.toStdString();

    ASSERT_TRUE(m_disk->plugIn());
    ASSERT_TRUE(writeFile(photos() + QStringLiteral("/p4.jpg"), "photo four"));
    ASSERT_TRUE(QFile::remove(photos() + QStringLiteral("/p1.jpg")));
    log = runFromButton();
    std::map<QString, QByteArray> now = kPhotos;
    now.erase(QStringLiteral("p1.jpg"));
    now[QStringLiteral("p4.jpg")] = "photo four";
    EXPECT_EQ(filesOf(mirrorPhotos()), now) << log.toStdString();
    EXPECT_FALSE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful.") << log.toStdString();
}

// A two-way run with the disk unplugged copies nothing into the empty folder where the disk was mounted,
// and nothing of it out.
TEST_F(SynchronizeNestedDiskTest, ATwoWayRunWritesNothingIntoTheEmptyMountPoint)
{
    VX_MIRROR_HOME_OR_SKIP();
    ASSERT_TRUE(m_disk->unplug());
    ASSERT_TRUE(writeFile(m_mirror + QStringLiteral("/docs/from-mirror.txt"), "back"));
    pickDirection(ISynchronBothWays);

    const QString log = runFromButton();
    EXPECT_TRUE(QDir(photos()).isEmpty()) << filesOf(photos()).size() << log.toStdString();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos);
    EXPECT_EQ(readFile(m_home + QStringLiteral("/docs/from-mirror.txt")).toStdString(), "back");
    EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful with some warnings.") << log.toStdString();
}

// The disk stays remembered while either side holds its folder, even when the empty mount point itself is
// gone (as a desktop's mounter removes the folders it made); once neither side holds anything by that
// name, it is forgotten and the next run is a plain success.
TEST_F(SynchronizeNestedDiskTest, AnUnpluggedDiskIsRememberedWhileEitherSideHoldsItsFolder)
{
    VX_MIRROR_HOME_OR_SKIP();
    ASSERT_TRUE(m_disk->unplug());
    ASSERT_TRUE(QDir(m_home).rmdir(QStringLiteral("Photos")));

    QString log = runFromButton();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
    EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
    log = runFromButton();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
    EXPECT_EQ(current()->disksBelowEnd(true), QList<QByteArray> {"Photos"});

    // The user retires the disk: its old copy is moved out of the mirror by hand.
    ASSERT_TRUE(QDir().rename(mirrorPhotos(), folder(QStringLiteral("Archive")) + QStringLiteral("/Photos")));
    log = runFromButton();
    EXPECT_TRUE(current()->disksBelowEnd(true).isEmpty());
    log = runFromButton();
    EXPECT_FALSE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful.") << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mirrorPhotos()));
}

// A disk mounted at a place whose name is not UTF-8 (as names copied from old disks are), beside a memory
// file system and a second mount of the folder that holds the mirror at such places: with the disk
// unplugged, the mirror's copy of it stays as it is and the place is named; the memory file system's file
// and the mirror seen again are never copied; the list remembers the place by its bytes after a restart.
TEST_F(SynchronizeNestedDiskTest, PlacesWhoseNamesAreNotUtf8AreLeftOutByTheirBytes)
{
    m_place = PathNames::decodeFileName("M\377dia");
    VX_MIRROR_HOME_OR_SKIP();
    EXPECT_EQ(current()->disksBelowEnd(true), QList<QByteArray> {"M\377dia"});
    const QString scratch = m_home + QLatin1Char('/') + PathNames::decodeFileName("T\376mp");
    const QString view = m_home + QLatin1Char('/') + PathNames::decodeFileName("B\344nd");
    for (const QString& folder : {scratch, view}) {
        ASSERT_TRUE(std::filesystem::create_directory(PathNames::encodeFileName(folder).toStdString()));
    }
    ScratchMount memory(QStringLiteral("size=64k"), QStringLiteral("tmpfs"), scratch);
    BindMount seenAgain(m_dir.path(), view);
    if (!memory.isMounted() || !seenAgain.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs or a bind mount is refused here";
    }
    ASSERT_TRUE(writeFile(scratch + QStringLiteral("/t.txt"), "scratch"));
    ASSERT_TRUE(m_disk->unplug());
    const auto checkMirror = [&](const QString& log) {
        EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
        EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
        EXPECT_EQ(status(), "Synchronization was successful with some warnings.") << log.toStdString();
        const QString mirrorScratch = m_mirror + QLatin1Char('/') + PathNames::decodeFileName("T\376mp");
        const QString mirrorView = m_mirror + QLatin1Char('/') + PathNames::decodeFileName("B\344nd");
        EXPECT_TRUE(filesOf(mirrorScratch).empty()) << log.toStdString();
        EXPECT_TRUE(filesOf(mirrorView).empty()) << filesOf(mirrorView).size() << log.toStdString();
    };

    checkMirror(runFromButton());
    // Started again, the screen reads the list file: the place is known by its bytes.
    m_controller.reset();
    make();
    EXPECT_TRUE(current()->disksBelowEnd(true).contains("M\377dia"));
    checkMirror(runFromButton());
}

// A place where the system's configuration mounts a disk counts as well, though no run has seen the disk
// there: a new project that deletes leaves the copy of the disk alone while the disk is not mounted.
TEST_F(SynchronizeNestedDiskTest, APlaceThatFstabMountsIsKeptOutWhileNothingIsMountedThere)
{
    ASSERT_TRUE(QDir().mkpath(photos()));
    ASSERT_TRUE(QDir().mkpath(mirrorPhotos()));
    for (const auto& [name, data] : kPhotos) {
        ASSERT_TRUE(writeFile(mirrorPhotos() + QLatin1Char('/') + name, data));
    }
    const QString fstab = folder(QStringLiteral("etc")) + QStringLiteral("/fstab");
    ASSERT_TRUE(writeFile(fstab, "LABEL=usb " + QFile::encodeName(photos()) + " ext4 noauto,nofail 0 2\n"));
    const FstabScope configured(fstab);

    make();
    ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(m_home, m_mirror));
    pickDirection(ISynchronFirstToSecond);
    ASSERT_NO_FATAL_FAILURE(allowDeleting());
    const QString log = runFromButton();
    EXPECT_EQ(filesOf(mirrorPhotos()), kPhotos) << log.toStdString();
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/docs/cv.txt")).toStdString(), "curriculum");
    EXPECT_TRUE(warnsOfThePhotosDisk(log)) << log.toStdString();
    EXPECT_EQ(status(), "Synchronization was successful with some warnings.") << log.toStdString();
}
