/*
 * Checks what is derived about mounted volumes: network addresses, display names, file system
 * formats and device facts. The first two tests pass mount sources and folder names as plain text
 * to functions that need no mounts. The others fill a VolumeFixture with folders and mount
 * entries, and where needed udev records or block devices. They construct Volumes from its roots
 * after the mounts are registered, so the table is complete whenever it is read.
 */
#include "Platform/Volumes/VolumeFacts.h"

#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

TEST(Volumes, NetworkUrlsFromMountSources)
{
    // An empty url means that no address can be formed. A Windows share may be written with
    // slashes or backslashes, but two of them must lead; an NFS source needs a colon between host
    // and path. In [fe80::1]:/export the colons inside the brackets belong to the host, so the
    // split comes after the closing bracket.
    const struct
    {
        const char* type;
        const char* source;
        const char* url;
    } rows[] = {
        {"cifs", "//fileserver/Team Docs", "smb://fileserver/Team%20Docs"},
        {"smb3", "//fileserver/share/sub", "smb://fileserver/share/sub"},
        {"cifs", "\\\\fileserver\\share", "smb://fileserver/share"},
        {"nfs4", "nas.local:/export/backups", "nfs://nas.local/export/backups"},
        {"nfs", "[fe80::1]:/export", "nfs://[fe80::1]/export"},
        {"fuse.sshfs", "bob@host:/data", "sftp://bob@host/data"},
        {"nfs", "no-colon", ""},
        {"cifs", "fileserver/share", ""},
        {"ceph", "10.0.0.1:/", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Volumes::networkUrl(QString::fromUtf8(row.type), QString::fromUtf8(row.source)),
                  QString::fromUtf8(row.url))
            << row.type << " " << row.source;
    }
}

TEST(Volumes, GvfsShareFolderNames)
{
    // The part before the first colon picks the address scheme, the rest is a comma separated list
    // of key=value pairs. In the third row domain=WORK and user=ann are joined as WORK;ann in
    // front of the host, although other pairs stand between them. The encoded slashes in the dav
    // prefix become path separators again.
    const struct
    {
        const char* folder;
        const char* url;
        const char* name;
    } rows[] = {
        {"smb-share:server=fileserver,share=docs,user=bob", "smb://bob@fileserver/docs", "docs on fileserver"},
        {"smb-share:server=fileserver,share=team%20docs", "smb://fileserver/team%20docs", "team docs on fileserver"},
        {"smb-share:domain=WORK,server=fs,share=x,user=ann", "smb://WORK;ann@fs/x", "x on fs"},
        {"sftp:host=example.org,user=ann", "sftp://ann@example.org/", "example.org"},
        {"sftp:host=example.org,port=2222", "sftp://example.org:2222/", "example.org"},
        {"dav:host=cloud.example,prefix=%2Fremote.php%2Fwebdav,ssl=true",
         "davs://cloud.example/remote.php/webdav",
         "cloud.example/remote.php/webdav"},
        {"afp-volume:host=mac,volume=Data", "afp://mac/Data", "Data on mac"},
        {"smb-server:server=fileserver", "", nullptr}, // a server's list of shares is no volume
        {"smb-share:server=fileserver", "", nullptr},
        {"not a share", "", nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Volumes::gvfsShareUrl(QString::fromUtf8(row.folder)), QString::fromUtf8(row.url)) << row.folder;
        // A null name marks a folder whose display name is left unchecked.
        if (row.name) {
            EXPECT_EQ(Volumes::gvfsShareDisplayName(QString::fromUtf8(row.folder)), QString::fromUtf8(row.name))
                << row.folder;
        }
    }
}

TEST(Volumes, ListsRealVolumesAndGvfsSharesFromTheFixture)
{
    VolumeFixture fx;
    fx.addSampleMounts();
    const QString gvfs = fx.makeFolder(QStringLiteral("gvfs"));
    fx.addMount(gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
    fx.makeFolder(QStringLiteral("gvfs/smb-share:server=fileserver,share=docs,user=bob"));
    fx.makeFolder(QStringLiteral("gvfs/smb-server:server=fileserver"));

    const Volumes volumes(fx.roots());
    // The gvfs mount point itself is missing from the expected list; the share folder inside it
    // takes its place, and the folder for the server's list of shares is left out.
    EXPECT_EQ(volumes.volumeMountPoints(),
              (QStringList {QStringLiteral("/"),
                            QStringLiteral("/home"),
                            QStringLiteral("/media/bob/My Disk"),
                            QStringLiteral("/mnt/share"),
                            QStringLiteral("/mnt/nfs"),
                            QStringLiteral("/media/bob/My Disk/tab\tand\\back"),
                            QStringLiteral("/mnt/srv"),
                            QStringLiteral("/mnt/stacked"),
                            gvfs + QStringLiteral("/smb-share:server=fileserver,share=docs,user=bob")}));

    const QString share = gvfs + QStringLiteral("/smb-share:server=fileserver,share=docs,user=bob");
    // A path deep inside a share belongs to the share folder, not to the gvfs mount above it, even
    // though only the latter was added as a mount.
    EXPECT_EQ(volumes.mountPointContaining(share + QStringLiteral("/Projects/2024")), share);
    EXPECT_EQ(volumes.mountPointContaining(share), share);

    const auto facts = volumes.factsAt(share);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->network);
    EXPECT_TRUE(facts->gvfsShare);
    EXPECT_EQ(facts->url, QStringLiteral("smb://bob@fileserver/docs"));
    EXPECT_EQ(facts->displayName, QStringLiteral("docs on fileserver"));
    EXPECT_FALSE(volumes.factsAt(gvfs)); // the folder of all shares is no volume itself
    EXPECT_FALSE(volumes.factsAt(gvfs + QStringLiteral("/smb-server:server=fileserver")));
}

// The format of the file system that holds a path, as a synchronisation must know it: the mount table's
// type, and for a FUSE block device the file system on the device as udev recorded it.
TEST(Volumes, FormatsOfTheFileSystemsThatHoldAPath)
{
    using Format = MountEntry::Format;
    VolumeFixture fx;
    // A plain folder with no mount of its own, so the entry that covers it is the ext4 one at /.
    const QString root = fx.makeFolder(QStringLiteral("root"));
    fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
    const QString gvfs = fx.makeFolder(QStringLiteral("gvfs"));
    fx.addMount(gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
    const QString inShare = fx.makeFolder(QStringLiteral("gvfs/smb-share:server=localhost,share=pub/Sync"));
    ASSERT_TRUE(QFile::link(inShare, root + QStringLiteral("/to share")));
    // device is the major:minor pair that ties a mount to its udev record added below. For the
    // fuseblk rows that record decides: 8:65 says ntfs and 8:81 says exfat. 8:97 says ext4 and
    // 8:113 has no record, and both stay at Fuse. The fusefat row has no record either and is
    // recognised without one.
    const struct
    {
        const char* folder;
        const char* type;
        const char* source;
        const char* device;
        Format format;
    } mounts[] = {
        {"nfs", "nfs4", "server:/export", "0:50", Format::Posix},
        {"sshfs", "fuse.sshfs", "bob@host:/data", "0:51", Format::Posix},
        {"fat", "vfat", "/dev/fixture-sdb1", "8:17", Format::Fat},
        {"fusefat", "fuse.fusefat", "fusefat", "0:52", Format::Fat},
        {"exfat", "exfat", "/dev/fixture-sdc1", "8:33", Format::ExFat},
        {"ntfs3", "ntfs3", "/dev/fixture-sdd1", "8:49", Format::Ntfs},
        // ntfs-3g and exfat-fuse both show "fuseblk": the device tells which.
        {"ntfs-3g", "fuseblk", "/dev/fixture-sde1", "8:65", Format::Ntfs},
        {"exfat-fuse", "fuseblk", "/dev/fixture-sdf1", "8:81", Format::ExFat},
        // Another file system behind "fuseblk", or one that nothing tells: only a probe can say.
        {"fuse2fs", "fuseblk", "/dev/fixture-sdg1", "8:97", Format::Fuse},
        {"unknown", "fuseblk", "/dev/fixture-sdh1", "8:113", Format::Fuse},
        {"bindfs", "fuse.bindfs", "/home/u/x", "0:53", Format::Fuse},
    };
    // Other lines surround the wanted one, so the lookup has to pick out ID_FS_TYPE by name. The
    // same record answers the question for ID_FS_UUID further down with 1234.
    fx.addUdevRecord(QStringLiteral("8:65"), "S:disk/by-uuid/1234\nE:ID_FS_TYPE=ntfs\nE:ID_FS_UUID=1234\n");
    fx.addUdevRecord(QStringLiteral("8:81"), "E:ID_FS_TYPE=exfat\n");
    fx.addUdevRecord(QStringLiteral("8:97"), "E:ID_FS_TYPE=ext4\n");
    for (const auto& mount : mounts) {
        fx.addMount(fx.makeFolder(QString::fromUtf8(mount.folder)),
                    QString::fromUtf8(mount.type),
                    QString::fromUtf8(mount.source),
                    QStringLiteral("rw,relatime"),
                    QString::fromUtf8(mount.device));
    }

    const Volumes volumes(fx.roots());
    for (const auto& mount : mounts) {
        // Asks about a folder inside each mount rather than the mount point, so the enclosing
        // mount has to be found first.
        EXPECT_EQ(volumes.formatOf(fx.makeFolder(QString::fromUtf8(mount.folder) + QStringLiteral("/inside"))),
                  mount.format)
            << mount.folder;
    }
    EXPECT_EQ(volumes.udevProperty(8, 65, "ID_FS_UUID"), QStringLiteral("1234"));
    EXPECT_EQ(volumes.formatOf(root), Format::Posix);
    EXPECT_EQ(volumes.formatOf(inShare), Format::Gvfs);
    EXPECT_EQ(volumes.formatOf(gvfs), Format::Gvfs);
    // A link from a local folder leads onto the share.
    EXPECT_EQ(volumes.formatOf(root + QStringLiteral("/to share")), Format::Gvfs);
    // A folder that is not there yet is judged by the place it would be made in.
    EXPECT_EQ(volumes.formatOf(inShare + QStringLiteral("/not yet")), Format::Gvfs);
    EXPECT_EQ(volumes.formatOf(QStringLiteral("relative/path")), Format::Posix);
}

TEST(Volumes, FactsOfAFixtureVolume)
{
    VolumeFixture fx;
    // The last argument is the removable flag expected back from factsAt. The number, 8:17 or
    // 8:33, links the device to the mount added with the same number below.
    fx.addBlockDevice(QStringLiteral("8:17"), QStringLiteral("sdb"), QStringLiteral("sdb1"), true);
    fx.addBlockDevice(QStringLiteral("8:33"), QStringLiteral("sdc"), QStringLiteral("sdc1"), false);
    const QString stick = fx.makeFolder(QStringLiteral("media/My Stick"));
    const QString disk = fx.makeFolder(QStringLiteral("disk"));
    fx.addMount(stick,
                QStringLiteral("vfat"),
                QStringLiteral("/dev/fixture-sdb1"),
                QStringLiteral("ro,nosuid"),
                QStringLiteral("8:17"));
    fx.addMount(disk,
                QStringLiteral("ext4"),
                QStringLiteral("/dev/fixture-sdc1"),
                QStringLiteral("rw"),
                QStringLiteral("8:33"));
    const Volumes volumes(fx.roots());

    const auto stickFacts = volumes.factsAt(stick);
    ASSERT_TRUE(stickFacts);
    EXPECT_TRUE(stickFacts->removable);
    EXPECT_TRUE(stickFacts->readOnly);
    EXPECT_FALSE(stickFacts->network);
    EXPECT_EQ(stickFacts->displayName, QStringLiteral("My Stick"));
    // The trailing slash of the folder is part of the expected address, and the space in My Stick
    // is written as %20.
    EXPECT_EQ(stickFacts->url, QUrl::fromLocalFile(stick + QLatin1Char('/')).toString(QUrl::FullyEncoded));
    // Exact sizes depend on the machine, so only their relation is checked.
    EXPECT_GT(stickFacts->totalBytes, 0u);
    EXPECT_LE(stickFacts->freeBytes, stickFacts->totalBytes);

    const auto diskFacts = volumes.factsAt(disk);
    ASSERT_TRUE(diskFacts);
    EXPECT_FALSE(diskFacts->removable);
    EXPECT_FALSE(diskFacts->readOnly);

    // factsAt is expected to answer for a volume's own folder and not for a path inside it, unlike
    // mountPointContaining, which climbs up to the volume.
    EXPECT_FALSE(volumes.factsAt(stick + QStringLiteral("/inside")));
    EXPECT_FALSE(volumes.factsAt(QString()));
    EXPECT_FALSE(volumes.isRemovableDevice(9, 9)); // no such device
}
