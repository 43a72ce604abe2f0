#include "Road/RoadSupport.h"
#include "testsupport/LoopVolume.h"

// Backups of a disk mounted by hand (an ext4 volume in the test's folder), built and restored with the
// real tar. Unplugged, the disk leaves its mount point behind as an empty folder, which is never taken
// for the disk.
class MissingDiskTest : public RoadTest
{
protected:
    void TearDown() override
    {
        RoadTest::TearDown();
        m_disk.reset();
    }
    // The disk with the photos; the reason when it cannot be mounted here.
    QString plugDisk()
    {
        m_disk = std::make_unique<LoopVolume>(QStringLiteral("usb"));
        if (!m_disk->isMounted()) {
            return QStringLiteral("loop volumes cannot be mounted here");
        }
        writeFile(disk() + "/Photos/p1.jpg", "photo one");
        writeFile(disk() + "/Photos/p2.jpg", "photo two");
        writeFile(disk() + "/Photos/p3.jpg", "photo three");
        writeFile(disk() + "/top.txt", "top");
        return {};
    }
    QString disk() const
    {
        return m_disk->mountPoint();
    }
    std::string log() const
    {
        return rec.fileLines.join('\n').toStdString();
    }

    std::unique_ptr<LoopVolume> m_disk;
};

// A full project of the disk's mount point, built once and read back after a restart: with the disk
// unplugged the next build finds the item missing, builds nothing and deletes nothing, and a restore to
// the original places is refused naming the disk, while one into a chosen folder gives the photos.
// Plugged in again, the disk is built as before and its previous archive replaced.
TEST_F(MissingDiskTest, AnUnpluggedDiskIsNotFoundAndItsBackupStays)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    const Snapshot photos = snapshot(disk());
    CObjPointer<CBackup> built = makeProject(QStringLiteral("Usb"), disk());
    built->m_nMethod = CBMethodFull;
    built->m_bCompressed = true;
    ASSERT_TRUE(buildNow(built));
    ASSERT_EQ(built->getArchCount(), 1) << log();
    const QStringList first = archiveFiles(built);
    ASSERT_EQ(first.size(), 1);

    registry().saveAllBackups();
    registry().removeAllBackups();
    registry().loadRecentBackups();
    const CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Usb"));
    ASSERT_FALSE(p.isNull());

    ASSERT_TRUE(m_disk->unplug());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("Warning: Project item \"volume\" was not found!"))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("The volume \"usb\" that held \"%1\" is not mounted").arg(disk()))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("Files for backup are not found"))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_EQ(p->getArchCount(), 1);
    EXPECT_EQ(archiveFiles(p), first);

    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 0, QString()));
    EXPECT_TRUE(rec.logged(QStringLiteral("Nothing is restored to the original places: the volume \"usb\" that held "
                                          "\"%1\" is not mounted")
                               .arg(disk())))
        << log();
    EXPECT_TRUE(QDir(disk()).isEmpty());
    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_EQ(described(snapshot(out() + "/volume")), described(photos)) << log();

    ASSERT_TRUE(m_disk->plugIn());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("was not found"))) << log();
    ASSERT_EQ(archiveFiles(p).size(), 1) << archiveFiles(p).join(' ').toStdString() << log();
    EXPECT_NE(archiveFiles(p), first);
    const std::optional<QStringList> members = archiveMembers(QDir(archiveFolder(p)).filePath(archiveFiles(p).at(0)));
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->contains(QStringLiteral("volume/Photos/p3.jpg"))) << members->join('\n').toStdString();
}

// An item below the disk's mount point and one on the system volume: with the disk unplugged only the
// first is missing. A restore to the original places of an archive that holds it is refused; one of an
// archive without it restores the other item and makes nothing in the empty mount point.
TEST_F(MissingDiskTest, OnlyTheItemsOfTheUnpluggedDiskAreMissing)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    makeTree();
    const Snapshot tree = snapshot(src());
    const QString summer = disk() + "/Albums/Summer";
    writeFile(summer + "/s1.jpg", "summer one");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Two"));
    p->m_nMethod = CBMethodVersioned;
    p->addItemFromDisk(summer);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();

    ASSERT_TRUE(m_disk->unplug());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("Warning: Project item \"Summer\" was not found!"))) << log();
    ASSERT_EQ(p->getArchCount(), 2) << log();

    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 0, QString()));
    EXPECT_TRUE(rec.logged(QStringLiteral("the volume \"usb\" that held \"%1\" is not mounted").arg(summer))) << log();
    EXPECT_TRUE(QDir(disk()).isEmpty());

    QDir(src()).removeRecursively();
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 1, QString()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_EQ(described(snapshot(src())), described(tree)) << log();
    EXPECT_TRUE(QDir(disk()).isEmpty());
}
