#include "Platform/Volumes/MountTable.h"

#include "Platform/Files/FileNames.h"
#include "testsupport/VolumeFixture.h"

#include <gtest/gtest.h>

namespace {

MountTable fixtureTable()
{
    return MountTable::parse(VolumeFixture::sampleMountInfo());
}

} // namespace

TEST(MountTable, ParsesFieldsAndDecodesEscapes)
{
    const MountTable table = fixtureTable();
    ASSERT_EQ(table.entries().size(), 16); // the line that is not a mount is skipped

    const auto disk = table.entryAt(QStringLiteral("/media/bob/My Disk"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->mountId, 30);
    EXPECT_EQ(disk->parentId, 27);
    EXPECT_EQ(disk->major, 8u);
    EXPECT_EQ(disk->minor, 17u);
    EXPECT_EQ(disk->fsType, QStringLiteral("vfat")); // found after two optional fields
    EXPECT_EQ(disk->source, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(disk->superOptions, QStringLiteral("rw,uid=1000"));

    EXPECT_TRUE(table.entryAt(QStringLiteral("/media/bob/My Disk/tab\tand\\back")));
    EXPECT_EQ(table.entryAt(QStringLiteral("/mnt/share"))->source, QStringLiteral("//fileserver/Team Docs"));
    EXPECT_EQ(MountTable::decodeField("a\\040b\\012c\\134\\0"), QStringLiteral("a b\nc\\\\0"));
}

// A place whose name is not UTF-8 keeps its bytes, whether the kernel writes them as they are (it escapes
// only blanks, tabs, line feeds and backslashes) or in octal: the table names exactly that place.
TEST(MountTable, NamesThatAreNotUtf8KeepTheirBytes)
{
    const MountTable table = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                               "2 1 8:17 /old\\040d\\351sk /home/u/M\377dia rw - ext4 /dev/sdb1 rw\n");
    ASSERT_EQ(table.entries().size(), 2);
    const MountEntry& disk = table.entries().at(1);
    const auto shown = [](const QString& name) {
        return FileNames::printableName(FileNames::encodeFileName(name)).toStdString();
    };
    EXPECT_EQ(shown(disk.mountPoint), "/home/u/M\\377dia");
    EXPECT_EQ(shown(disk.root), "/old d\\351sk");
    EXPECT_EQ(table.entryContaining(FileNames::decodeFileName("/home/u/M\377dia/p1.jpg"))->mountId, 2);
    EXPECT_EQ(table.entryContaining(FileNames::decodeFileName("/home/u/M\357\277\275dia"))->mountId, 1);
    EXPECT_EQ(shown(MountTable::decodeField("M\\377dia")), "M\\377dia");
}

TEST(MountTable, KeepsOnlyRealVolumes)
{
    QStringList real;
    const MountTable table = fixtureTable();
    for (const MountEntry& e : table.entries()) {
        if (e.isRealVolume()) {
            real.append(e.mountPoint);
        }
    }
    EXPECT_EQ(real,
              (QStringList {QStringLiteral("/"),
                            QStringLiteral("/home"),
                            QStringLiteral("/media/bob/My Disk"),
                            QStringLiteral("/mnt/share"),
                            QStringLiteral("/mnt/nfs"),
                            QStringLiteral("/media/bob/My Disk/tab\tand\\back"),
                            QStringLiteral("/mnt/srv"),
                            QStringLiteral("/mnt/stacked"),
                            QStringLiteral("/mnt/stacked")}));
}

TEST(MountTable, TheRootIsAlwaysAVolume)
{
    // A container's root is an overlay; other overlays stay out.
    const MountTable table = MountTable::parse("1 0 0:50 / / rw - overlay overlay rw,lowerdir=/a\n"
                                               "2 1 0:51 / /var/lib/x/merged rw - overlay overlay rw\n");
    ASSERT_EQ(table.entries().size(), 2);
    EXPECT_TRUE(table.entries().at(0).isRealVolume());
    EXPECT_FALSE(table.entries().at(1).isRealVolume());
}

TEST(MountTable, Flags)
{
    const MountTable table = fixtureTable();
    EXPECT_TRUE(table.entryAt(QStringLiteral("/mnt/srv"))->isReadOnlyMount()); // read-only bind mount
    EXPECT_TRUE(
        table.entryAt(QStringLiteral("/media/bob/My Disk/tab\tand\\back"))->isReadOnlyMount()); // ro file system
    EXPECT_FALSE(table.entryAt(QStringLiteral("/home"))->isReadOnlyMount());
    EXPECT_TRUE(table.entryAt(QStringLiteral("/mnt/share"))->isNetwork());
    EXPECT_TRUE(table.entryAt(QStringLiteral("/mnt/nfs"))->isNetwork());
    EXPECT_FALSE(table.entryAt(QStringLiteral("/home"))->isNetwork());
    EXPECT_TRUE(table.entryAt(QStringLiteral("/run/user/1000/gvfs"))->isGvfs());
}

TEST(MountTable, FindsTheMountHoldingAPathByLongestPrefix)
{
    const MountTable table = fixtureTable();
    const struct
    {
        const char* path;
        const char* mountPoint;
    } rows[] = {
        {"/", "/"},
        {"/etc/passwd", "/"},
        {"/home", "/home"},
        {"/home/bob/Documents", "/home"},
        {"/homework", "/"}, // a prefix only counts at a folder boundary
        {"/media/bob/My Disk/Photos", "/media/bob/My Disk"},
        {"/media/bob/My Diskette", "/"},
        {"/media/bob/My Disk/tab\tand\\back/x", "/media/bob/My Disk/tab\tand\\back"},
        {"/mnt/share/Reports/2024", "/mnt/share"},
    };
    for (const auto& row : rows) {
        const auto entry = table.entryContaining(QString::fromUtf8(row.path));
        ASSERT_TRUE(entry) << row.path;
        EXPECT_EQ(entry->mountPoint, QString::fromUtf8(row.mountPoint)) << row.path;
    }
    // Stacked mounts: the one mounted last is the one in use.
    EXPECT_EQ(table.entryContaining(QStringLiteral("/mnt/stacked/a"))->fsType, QStringLiteral("xfs"));
    EXPECT_EQ(table.entryAt(QStringLiteral("/mnt/stacked"))->fsType, QStringLiteral("xfs"));
    EXPECT_FALSE(table.entryContaining(QStringLiteral("relative/path")));
    EXPECT_FALSE(MountTable().entryContaining(QStringLiteral("/x")));
}

TEST(MountTable, ReadsFromTheGivenProcRoot)
{
    QString error;
    const MountTable missing = MountTable::read(VolumeRoots {QStringLiteral("/nonexistent-proc"), {}}, &error);
    EXPECT_TRUE(missing.entries().isEmpty());
    EXPECT_FALSE(error.isEmpty());

    const MountTable real = MountTable::read();
    EXPECT_TRUE(real.entryContaining(QStringLiteral("/")));
}
