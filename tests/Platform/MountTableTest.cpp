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

// A mount shows its own place when it shows, from the file system it is mounted on, exactly the folder
// that stands there: a subvolume mounted at its own place, a folder bound onto itself, also on a system
// whose "/" is a subvolume. Another subvolume, a folder bound elsewhere, the same path of another disk or
// the top level of the volume over one of its folders are other parts.
TEST(MountTable, AMountShowsItsOwnPlaceOnlyWhereItShowsTheFolderThere)
{
    const MountTable table =
        MountTable::parse("1 0 0:30 /@ / rw - btrfs /dev/sda2 rw,subvol=/@\n"
                          "2 1 0:30 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                          "3 2 0:30 /@home/u/vm /home/u/vm rw - btrfs /dev/sda2 rw,subvol=/@home/u/vm\n"
                          "4 2 0:30 /@home/u/Bound /home/u/Bound rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                          "5 2 0:30 /@other /home/u/Other rw - btrfs /dev/sda2 rw,subvol=/@other\n"
                          "6 2 0:30 /@home/u/Music /home/u/Shared rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                          "7 2 8:17 /u/Disk /home/u/Disk rw - ext4 /dev/sdb1 rw\n"
                          "8 2 0:30 / /home/u/Top rw - btrfs /dev/sda2 rw,subvol=/\n"
                          "9 8 0:30 /Data /home/u/Top/Data rw - btrfs /dev/sda2 rw,subvol=/\n"
                          "10 9 0:30 /Data /home/u/Top/Data rw - btrfs /dev/sda2 rw,subvol=/\n"
                          "11 1 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
                          "12 11 8:33 /x /mnt/x rw - ext4 /dev/sdc1 rw\n"
                          "13 99 8:33 /y /mnt/y rw - ext4 /dev/sdc1 rw\n");
    const struct
    {
        const char* mountPoint;
        bool ownPlace;
    } rows[] = {
        {"/", false}, // no parent in the table
        {"/home", false}, // another subvolume over a folder of "@"
        {"/home/u/vm", true},
        {"/home/u/Bound", true},
        {"/home/u/Other", false},
        {"/home/u/Shared", false},
        {"/home/u/Disk", false},
        {"/home/u/Top", false},
        {"/home/u/Top/Data", true}, // stacked: the uppermost shows what the one below shows
        {"/mnt/x", true},
        {"/mnt/y", false}, // its parent is not in the table
    };
    for (const auto& row : rows) {
        const std::optional<MountEntry> entry = table.entryAt(QString::fromUtf8(row.mountPoint));
        ASSERT_TRUE(entry) << row.mountPoint;
        EXPECT_EQ(table.showsOwnPlace(*entry), row.ownPlace) << row.mountPoint;
    }
}
