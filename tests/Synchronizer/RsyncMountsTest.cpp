#include "Synchronizer/Tasks/RsyncMounts.h"

#include "Stowen/Model/PathNames.h"

#include <gtest/gtest.h>

namespace {

// A machine with a btrfs system volume (subvolumes "@" at / and "@home" at /home), a second disk
// holding the backups, and what a desktop mounts besides. None of these folders exists here, so each
// path is taken as it stands.
const QByteArray kTable = "1 0 0:30 /@ / rw - btrfs /dev/sda2 rw,subvol=/@\n"
                          "2 1 0:5 / /proc rw - proc proc rw\n"
                          "3 1 0:30 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                          "4 1 0:25 / /run rw - tmpfs tmpfs rw\n"
                          "5 4 0:50 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                          "6 3 8:17 / /home/u/Photos rw - ext4 /dev/sdb1 rw\n"
                          "7 6 0:40 / /home/u/Photos/cache rw - tmpfs tmpfs rw\n"
                          "8 3 0:41 / /home/u/Scratch rw - tmpfs tmpfs rw\n"
                          "9 1 8:33 / /media/u/Backup rw - ext4 /dev/sdc1 rw\n"
                          "10 3 8:33 /Mirror /home/u/Backup\\040view rw - ext4 /dev/sdc1 rw\n"
                          "11 9 0:42 / /media/u/Backup/Mirror/usb rw - vfat /dev/sdd1 rw\n"
                          "12 3 0:43 / /home/u/remote rw - fuse.sshfs host: rw\n";

struct Row
{
    const char* path;
    RsyncMounts::Reason reason;
    bool named;
};

QList<QString> describe(const RsyncMounts::Plan& plan)
{
    QList<QString> out;
    for (const RsyncMounts::LeftOut& mount : plan.leftOut) {
        out << QStringLiteral("%1 %2 %3").arg(mount.path).arg(int(mount.reason)).arg(mount.named);
    }
    return out;
}

QList<QString> rows(std::initializer_list<Row> list)
{
    QList<QString> out;
    for (const Row& row : list) {
        out << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(row.path)).arg(int(row.reason)).arg(row.named);
    }
    return out;
}

// A synchronisation of a home folder copies the disk and the network folder mounted in it; it keeps out
// and names the memory file systems and the mount that shows the destination again, and what lies inside
// a folder it keeps out is not weighed again.
TEST(RsyncMounts, ASynchronisationCopiesVolumesAndNamesWhatItKeepsOut)
{
    const MountTable table = MountTable::parse(kTable);
    const RsyncMounts::Plan plan =
        RsyncMounts::forSynchronization(table, QStringLiteral("/home/u"), QStringLiteral("/media/u/Backup/Mirror"));
    EXPECT_EQ(describe(plan),
              rows({{"/home/u/Photos/cache", RsyncMounts::NotAVolume, true},
                    {"/home/u/Scratch", RsyncMounts::NotAVolume, true},
                    {"/home/u/Backup view", RsyncMounts::HoldsDestination, true}}));
    EXPECT_EQ(plan.patterns, (QList<QByteArray> {"/Photos/cache/*", "/Scratch/*", "/Backup view/*"}));
}

// From the system's root, the kernel's interfaces are kept out quietly; the other subvolume of the
// system volume is copied. The folder of the desktop's network shares is named.
TEST(RsyncMounts, FromTheRootTheKernelsInterfacesStayOutQuietlyAndTheSharesAreNamed)
{
    const MountTable table = MountTable::parse(kTable);
    const RsyncMounts::Plan plan =
        RsyncMounts::forSynchronization(table, QStringLiteral("/"), QStringLiteral("/media/u/Backup/Mirror"));
    const QList<QString> described = describe(plan);
    EXPECT_TRUE(described.contains(QStringLiteral("/proc %1 0").arg(int(RsyncMounts::KernelInterface))));
    EXPECT_TRUE(described.contains(QStringLiteral("/run %1 1").arg(int(RsyncMounts::NotAVolume))));
    // The destination's own volume is reached through /media/u/Backup: kept out whole.
    EXPECT_TRUE(described.contains(QStringLiteral("/media/u/Backup %1 1").arg(int(RsyncMounts::HoldsDestination))));
    for (const QString& line : described) {
        EXPECT_FALSE(line.startsWith(QLatin1String("/home "))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QLatin1String("/run/user"))) << line.toStdString(); // inside /run
    }
    EXPECT_EQ(describe(RsyncMounts::forSynchronization(
                  table, QStringLiteral("/run/user/1000"), QStringLiteral("/media/u/Backup/Mirror"))),
              rows({{"/run/user/1000/gvfs", RsyncMounts::NetworkShares, true}}));
}

// A clone copies the subvolumes of its own file system and names every other volume it leaves out; what
// is no volume, and its own destination, stay out without a word. The disk mounted inside the destination
// is left as it is, and named.
TEST(RsyncMounts, ACloneKeepsToItsVolumeAndNamesTheOthers)
{
    const MountTable table = MountTable::parse(kTable);
    const RsyncMounts::Plan plan = RsyncMounts::forClone(table, QStringLiteral("/"), QStringLiteral("/media/u/Backup"));
    QList<QString> named;
    for (const RsyncMounts::LeftOut& mount : plan.leftOut) {
        EXPECT_NE(mount.path, QStringLiteral("/home"));
        if (mount.named) {
            named << mount.path;
            EXPECT_EQ(mount.reason,
                      mount.path.startsWith(QLatin1String("/media/u/Backup/")) ? RsyncMounts::VolumeInDestination
                                                                               : RsyncMounts::OtherVolume);
        }
    }
    // A part of the destination's disk bound into the source is another volume too.
    EXPECT_EQ(named,
              (QList<QString> {QStringLiteral("/home/u/Photos"),
                               QStringLiteral("/home/u/Backup view"),
                               QStringLiteral("/home/u/remote"),
                               QStringLiteral("/media/u/Backup/Mirror/usb")}));
    EXPECT_EQ(plan.leftOut.size(), 8) << describe(plan).join(u'\n').toStdString();
}

// A clone onto a btrfs disk that has other things mounted inside it: its own subvolumes are its own;
// every other file system below it is left as it is and named, the outermost only (one mounted over
// another's folder hides it); a part of the source's disk bound in there too.
const QByteArray kCloneTable = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "2 1 0:40 / /media/u/Clone rw - btrfs /dev/sdb1 rw,subvol=/\n"
                               "3 2 0:40 /@work /media/u/Clone/work rw - btrfs /dev/sdb1 rw,subvol=/@work\n"
                               "4 3 8:33 / /media/u/Clone/work/usb rw - vfat /dev/sdc1 rw\n"
                               "5 2 8:49 / /media/u/Clone/data rw - ext4 /dev/sdd1 rw\n"
                               "6 5 0:45 / /media/u/Clone/data/cache rw - tmpfs tmpfs rw\n"
                               "7 2 0:46 / /media/u/Clone/[ram]* rw - tmpfs tmpfs rw\n"
                               "8 2 0:5 / /media/u/Clone/proc rw - proc proc rw\n"
                               "9 1 8:65 / /media/u/Source rw - ext4 /dev/sde1 rw\n"
                               "10 9 8:81 / /media/u/Source/inner rw - ext4 /dev/sdf1 rw\n"
                               "11 2 8:65 /photos /media/u/Clone/photos rw - ext4 /dev/sde1 rw\n"
                               "12 2 8:97 / /media/u/Clone/late/deep rw - ext4 /dev/sdg1 rw\n"
                               "13 2 8:113 / /media/u/Clone/late rw - ext4 /dev/sdh1 rw\n";

TEST(RsyncMounts, ACloneLeavesWhatIsMountedInsideItsDestinationAsItIs)
{
    const MountTable table = MountTable::parse(kCloneTable);
    const RsyncMounts::Plan plan =
        RsyncMounts::forClone(table, QStringLiteral("/media/u/Source"), QStringLiteral("/media/u/Clone"));
    EXPECT_EQ(describe(plan),
              rows({{"/media/u/Source/inner", RsyncMounts::OtherVolume, true},
                    {"/media/u/Clone/[ram]*", RsyncMounts::FileSystemInDestination, true},
                    {"/media/u/Clone/data", RsyncMounts::VolumeInDestination, true},
                    {"/media/u/Clone/late", RsyncMounts::VolumeInDestination, true},
                    {"/media/u/Clone/photos", RsyncMounts::VolumeInDestination, true},
                    {"/media/u/Clone/proc", RsyncMounts::FileSystemInDestination, true},
                    {"/media/u/Clone/work/usb", RsyncMounts::VolumeInDestination, true}}));
    EXPECT_EQ(plan.inDestination, (QList<QByteArray> {"[ram]*", "data", "late", "photos", "proc", "work/usb"}));
    // Each place goes out of the copy whole, the source's folder of that name with it.
    EXPECT_EQ(plan.patterns,
              (QList<QByteArray> {"/inner/*", "/\\[ram]\\*", "/data", "/late", "/photos", "/proc", "/work/usb"}));
    EXPECT_TRUE(plan.notMounted.isEmpty());

    // A destination below its volume's mount point: that volume's mounts are its own all the same.
    EXPECT_EQ(RsyncMounts::forClone(table, QStringLiteral("/media/u/Source"), QStringLiteral("/media/u/Clone/work"))
                  .inDestination,
              QList<QByteArray> {"usb"});
    // Nothing mounted inside: nothing added.
    EXPECT_TRUE(RsyncMounts::forClone(table, QStringLiteral("/media/u/Clone"), QStringLiteral("/media/u/Source/inner"))
                    .inDestination.isEmpty());
}

// A deleting pass protects what is mounted below its destination, the outermost mounts only.
TEST(RsyncMounts, TheMountsBelowADestination)
{
    const MountTable table = MountTable::parse(kTable);
    EXPECT_EQ(RsyncMounts::mountsBelow(table, QStringLiteral("/home/u")),
              (QList<QByteArray> {"Photos", "Scratch", "Backup view", "remote"}));
    EXPECT_EQ(RsyncMounts::mountsBelow(table, QStringLiteral("/media/u/Backup/Mirror")), (QList<QByteArray> {"usb"}));
    EXPECT_TRUE(RsyncMounts::mountsBelow(table, QStringLiteral("/media/u/Backup/Mirror/usb")).isEmpty());
}

} // namespace

// The places where a disk is to be mounted (found at an earlier run, or named by fstab) and where nothing
// is mounted now are kept out of a synchronisation whole, below either folder, each named, the outermost
// only. A place where something is mounted now is as any mount; one outside both folders, or inside a
// folder kept out already, is not weighed.
TEST(RsyncMounts, ThePlacesOfDisksThatAreNotMountedAreKeptOut)
{
    const MountTable table = MountTable::parse(kTable);
    const RsyncMounts::Plan plan = RsyncMounts::forSynchronization(table,
                                                                   QStringLiteral("/home/u"),
                                                                   QStringLiteral("/media/u/Backup/Mirror"),
                                                                   {QStringLiteral("/home/u/Music/Raw"),
                                                                    QStringLiteral("/home/u/Music"),
                                                                    QStringLiteral("/home/u/Photos"),
                                                                    QStringLiteral("/home/u/Scratch/disk"),
                                                                    QStringLiteral("/home/u/Films [HD]/"),
                                                                    QStringLiteral("/media/u/Backup/Mirror/nas"),
                                                                    QStringLiteral("/home/u"),
                                                                    QStringLiteral("/srv/photos")});
    QList<QString> notMounted;
    for (const RsyncMounts::LeftOut& mount : plan.leftOut) {
        if (mount.reason == RsyncMounts::DiskNotMounted) {
            EXPECT_TRUE(mount.named);
            notMounted << mount.path;
        }
    }
    EXPECT_EQ(notMounted,
              (QList<QString> {QStringLiteral("/home/u/Films [HD]"),
                               QStringLiteral("/home/u/Music"),
                               QStringLiteral("/media/u/Backup/Mirror/nas")}));
    EXPECT_EQ(plan.notMounted, (QList<QByteArray> {"Films [HD]", "Music", "nas"}));
    // The folder goes with its contents: nothing of the other side lands in it.
    EXPECT_EQ(plan.patterns.mid(plan.patterns.size() - 3), (QList<QByteArray> {"/Films \\[HD]", "/Music", "/nas"}));
}

// What a synchronisation remembers of its folder: the disks and network volumes below it, nested ones
// too, by their names below it.
TEST(RsyncMounts, TheDisksBelowAFolderAndTheirPlaces)
{
    const MountTable table = MountTable::parse(kTable);
    EXPECT_EQ(RsyncMounts::disksBelow(table, QStringLiteral("/home/u")),
              (QList<QByteArray> {"Photos", "Backup view", "remote"}));
    EXPECT_EQ(RsyncMounts::disksBelow(table, QStringLiteral("/media/u")),
              (QList<QByteArray> {"Backup", "Backup/Mirror/usb"}));
    EXPECT_EQ(RsyncMounts::placesBelow(QStringLiteral("/home/u"), {"Photos", "a b/c"}),
              (QStringList {QStringLiteral("/home/u/Photos"), QStringLiteral("/home/u/a b/c")}));
    EXPECT_EQ(RsyncMounts::placesBelow(QStringLiteral("/"), {"home"}), QStringList {QStringLiteral("/home")});
}

// Places whose names are not UTF-8 go from the mount table, the list and fstab into the rules by their
// bytes, for a synchronisation and for a clone alike: each rule keeps out exactly the place it is said to.
TEST(RsyncMounts, PlacesWhoseNamesAreNotUtf8KeepTheirBytes)
{
    const MountTable table = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                               "2 1 8:17 / /home/u/M\377dia rw - ext4 /dev/sdb1 rw\n"
                                               "3 1 0:41 / /home/u/T\376mp rw - tmpfs tmpfs rw\n"
                                               "4 1 8:33 / /home/u/Old\\040D\351sk rw - ext4 /dev/sdc1 rw\n");
    const QString home = QStringLiteral("/home/u");
    const QList<QByteArray> disks = RsyncMounts::disksBelow(table, home);
    EXPECT_EQ(disks, (QList<QByteArray> {"M\377dia", "Old D\351sk"}));
    EXPECT_EQ(RsyncMounts::mountsBelow(table, home), (QList<QByteArray> {"M\377dia", "T\376mp", "Old D\351sk"}));
    const QStringList places = RsyncMounts::placesBelow(home, disks);
    ASSERT_EQ(places.size(), 2);
    EXPECT_EQ(PathNames::encodeFileName(places[0]), QByteArray("/home/u/M\377dia"));

    const RsyncMounts::Plan sync = RsyncMounts::forSynchronization(
        table, home, QStringLiteral("/media/u/Backup"), places + RsyncMounts::placesBelow(home, {"Gone\377"}));
    ASSERT_EQ(sync.leftOut.size(), 2);
    EXPECT_EQ(PathNames::encodeFileName(sync.leftOut[0].path), QByteArray("/home/u/T\376mp"));
    EXPECT_EQ(sync.leftOut[0].name, QByteArray("T\376mp"));
    EXPECT_EQ(sync.leftOut[1].reason, RsyncMounts::DiskNotMounted);
    EXPECT_EQ(sync.patterns, (QList<QByteArray> {"/T\376mp/*", "/Gone\377"}));
    EXPECT_EQ(sync.notMounted, QList<QByteArray> {"Gone\377"});

    const RsyncMounts::Plan clone =
        RsyncMounts::forClone(table, QStringLiteral("/"), QStringLiteral("/media/u/Backup"));
    EXPECT_EQ(clone.patterns, (QList<QByteArray> {"/home/u/M\377dia/*", "/home/u/T\376mp/*", "/home/u/Old D\351sk/*"}));
}
