#include "Road/RoadSupport.h"
#include "testsupport/ScratchMount.h"

#include "Stowen/Locations/IBLocation.h"

#include <sys/mount.h>

// A destination folder on a file system that the volume list leaves out (here a tmpfs; ZFS datasets and
// FUSE mounts are alike) serves every build while it is mounted, also after a restart, and the last
// archive restores; the volume lists that the user sees still leave the tmpfs out.
TEST_F(RoadTest, ADestinationOnAnUnlistedFileSystemServesEveryBuildAndARestart)
{
    ScratchMount tmpfs(QStringLiteral("size=16m"));
    if (!tmpfs.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    const QString folder = tmpfs.path() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    makeTree();

    // Chosen as the new project's folder before its first build, as in the panel.
    CObjPointer<CBackup> slot = registry().addNewBackupSlot();
    slot->m_nFilters = 0;
    slot->m_nMethod = CBMethodIncremental;
    slot->addItemFromDisk(src());
    prompts.texts.push_back(QStringLiteral("Tmp"));
    prompts.folders.push_back(folder);
    ASSERT_TRUE(buildNow(slot));
    ASSERT_EQ(slot->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

    writeFile(src() + "/a.txt", "alpha changed\n", false);
    ASSERT_TRUE(buildNow(slot));
    EXPECT_EQ(prompts.locationWaits, 0);
    EXPECT_FALSE(rec.logged(QStringLiteral("Terminated"))) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(slot->getArchCount(), 2);

    // A restart: the project file is read back into a fresh project with a fresh location.
    registry().saveAllBackups();
    registry().removeAllBackups();
    registry().loadRecentBackups();
    CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Tmp"));
    ASSERT_FALSE(p.isNull());
    ASSERT_NE(p.get(), slot.get());
    writeFile(src() + "/later.txt", "added later\n", false);
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(prompts.locationWaits, 0);
    EXPECT_FALSE(rec.logged(QStringLiteral("Terminated"))) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 3);
    EXPECT_TRUE(archiveFolder(p).startsWith(folder + QLatin1Char('/'))) << archiveFolder(p).toStdString();
    EXPECT_EQ(archiveFiles(p).size(), 3);

    ASSERT_TRUE(restoreNow(p, 2, out()));
    EXPECT_EQ(prompts.locationWaits, 0);
    EXPECT_EQ(snapshot(out() + "/src"), snapshot(src())) << rec.fileLines.join('\n').toStdString();

    // The pop-ups of volumes (clone disks, locations) still list no tmpfs.
    EXPECT_FALSE(IBLocation::mountPointList().contains(tmpfs.path()));

    // Once the file system is really gone, the build waits for it (and is declined here).
    ASSERT_EQ(::umount2(QFile::encodeName(tmpfs.path()).constData(), MNT_DETACH), 0);
    writeFile(src() + "/gone.txt", "after the unmount\n", false);
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(prompts.locationWaits, 1);
    EXPECT_TRUE(rec.logged(QStringLiteral("Terminated")));
    EXPECT_EQ(p->getArchCount(), 3);
}
