/*
 * Tests how volumes are described, found by URL, mounted, unmounted and split from paths. The
 * first part works on a made-up mount table over temporary folders and on a network mounter that
 * records requests, so nothing is really mounted. A lookup takes a record holding a URL: success
 * fills in the rest, failure leaves it as it was. The last part uses the global mounter on an ext4
 * image and a tmpfs that are really mounted, and skips where the system refuses.
 */
#include "Stowen/Locations/CVolumeMounter.h"

#include "Platform/Volumes/FakeNetworkMounter.h"
#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Locations/IBLocation.h"
#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {

// The table holds a root, an ext4 volume, an NFS mount and a gvfs mount. The share has no entry of
// its own; it counts as a volume through its place below the gvfs mount and its name.
class CVolumeMounterTest : public ::testing::Test
{
protected:
    // The test keeps its own hold on the fake network mounter, so it can set answers and read the
    // requests while the mounter uses the same object.
    CVolumeMounterTest()
        : m_fake(std::make_shared<FakeNetworkMounter>())
        , m_mounter(m_fx.roots(), m_fake)
    {
        m_fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
        m_volume = m_fx.makeFolder(QStringLiteral("volume"));
        m_fx.addMount(m_volume, QStringLiteral("ext4"), QStringLiteral("/dev/fixture-volume"));
        m_nfs = m_fx.makeFolder(QStringLiteral("nas"));
        m_fx.addMount(m_nfs, QStringLiteral("nfs4"), QStringLiteral("nas.local:/export/Backups"));
        m_gvfs = m_fx.makeFolder(QStringLiteral("gvfs"));
        m_fx.addMount(m_gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
        m_share = m_fx.makeFolder(QStringLiteral("gvfs/smb-share:server=fileserver,share=Docs,user=bob"));
    }

    // The order matters: m_mounter is built from m_fx and m_fake, so they must be declared, and
    // thus constructed, before it.
    VolumeFixture m_fx;
    std::shared_ptr<FakeNetworkMounter> m_fake;
    CVolumeMounter m_mounter;
    QString m_volume, m_nfs, m_gvfs, m_share;
};

} // namespace

TEST_F(CVolumeMounterTest, VolumeInfoOnlyAtAMountPoint)
{
    VMVolumeInfoRec rec;
    ASSERT_TRUE(m_mounter.getVolumeInfo(m_volume, rec));
    EXPECT_EQ(rec.mountPoint, m_volume);
    EXPECT_EQ(rec.displayName, QStringLiteral("volume"));
    EXPECT_TRUE(rec.writable);
    EXPECT_TRUE(rec.directAccess);
    EXPECT_TRUE(rec.local);
    EXPECT_TRUE(rec.unmountable);
    EXPECT_GT(rec.totalMB, 0);
    EXPECT_TRUE(rec.url.startsWith(QStringLiteral("file:///")));

    QDir().mkpath(m_volume + QStringLiteral("/inside"));
    VMVolumeInfoRec inside;
    // Lying on a volume is not enough: the path has to be the mount point itself. An empty path is
    // refused as well.
    EXPECT_FALSE(m_mounter.getVolumeInfo(m_volume + QStringLiteral("/inside"), inside));
    EXPECT_FALSE(m_mounter.getVolumeInfo(QString(), inside));

    VMVolumeInfoRec share;
    ASSERT_TRUE(m_mounter.getVolumeInfo(m_share, share));
    EXPECT_EQ(share.url, QStringLiteral("smb://bob@fileserver/Docs"));
    EXPECT_FALSE(share.directAccess);
    EXPECT_FALSE(share.local);
}

// The mount options win over the folder's mode. With the mode wide open, a false can come only
// from the "ro" in the options.
TEST_F(CVolumeMounterTest, ReadOnlyMountIsNeverWritable)
{
    const QString ro = m_fx.makeFolder(QStringLiteral("readonly"));
    QFile::setPermissions(ro, QFile::Permissions(0x7777)); // every write bit set
    m_fx.addMount(ro, QStringLiteral("ext4"), QStringLiteral("/dev/fixture-ro"), QStringLiteral("ro,relatime"));
    VMVolumeInfoRec rec;
    ASSERT_TRUE(m_mounter.getVolumeInfo(ro, rec));
    EXPECT_FALSE(rec.writable);
}

TEST(CVolumeMounter, UrlMatching)
{
    // Scheme and host ignore case, and a slash at the end makes no difference. A user name counts,
    // both its case and its absence. Two empty URLs do not match, so a record without a URL does
    // not find a volume by accident.
    const struct
    {
        const char* a;
        const char* b;
        bool match;
    } rows[] = {
        {"nfs://nas.local/export/Backups", "NFS://NAS.LOCAL/export/Backups", true},
        {"nfs://nas.local/export/Backups", "nfs://nas.local/export/backups", false}, // paths keep their case
        {"nfs://nas.local/export/Backups/", "nfs://nas.local/export/Backups", true},
        {"smb://fileserver/Docs", "smb://FILESERVER/docs", true}, // SMB shares ignore case
        {"smb://bob@fileserver/Docs", "smb://fileserver/Docs", false},
        {"smb://bob@fileserver/Docs", "smb://Bob@fileserver/Docs", false},
        {"smb://bob@fileserver/Docs", "smb://bob@fileserver/Docs", true},
        {"smb://fileserver/Docs", "afp://fileserver/Docs", false},
        {"sftp://host/", "sftp://host", true},
        {"file:///mnt/x/", "file:///mnt/x", true},
        {"", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CVolumeMounter::urlsMatch(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.match)
            << row.a << " ~ " << row.b;
    }
}

TEST_F(CVolumeMounterTest, FindsMountedVolumesByUrl)
{
    VMVolumeInfoRec rec;
    rec.url = QStringLiteral("nfs://NAS.local/export/Backups");
    ASSERT_TRUE(m_mounter.isVolumeMounted(rec));
    EXPECT_EQ(rec.mountPoint, m_nfs);
    // The record takes over the mounted volume's own spelling of the URL, with the host in lower
    // case.
    EXPECT_EQ(rec.url, QStringLiteral("nfs://nas.local/export/Backups"));

    VMVolumeInfoRec share;
    // Host and share both differ in case from the mounted volume, and for SMB neither matters.
    share.url = QStringLiteral("smb://bob@FileServer/docs");
    ASSERT_TRUE(m_mounter.isVolumeMounted(share));
    EXPECT_EQ(share.mountPoint, m_share);

    VMVolumeInfoRec other;
    // The same share mounted for another user does not count, and the record keeps what the caller
    // put in.
    other.url = QStringLiteral("smb://alice@fileserver/Docs");
    other.displayName = QStringLiteral("unchanged");
    EXPECT_FALSE(m_mounter.isVolumeMounted(other));
    EXPECT_EQ(other.displayName, QStringLiteral("unchanged"));
}

// A folder that the user chose on a file system that the volume list leaves out (a memory file system,
// a ZFS dataset, a FUSE mount) is found again by its URL while it is mounted, and only then.
TEST_F(CVolumeMounterTest, FindsUnlistedFileSystemsByTheirFileUrl)
{
    const struct
    {
        const char *folder, *type, *source;
    } rows[] = {
        {"tmp", "tmpfs", "tmpfs"},
        {"tank-home", "zfs", "tank/home"},
        {"pool", "fuse.mergerfs", "disk1:disk2"},
    };
    for (const auto& row : rows) {
        const QString point = m_fx.makeFolder(QString::fromUtf8(row.folder));
        m_fx.addMount(point, QString::fromUtf8(row.type), QString::fromUtf8(row.source));
        EXPECT_FALSE(m_mounter.volumeMountPoints().contains(point)) << row.type;

        VMVolumeInfoRec chosen;
        ASSERT_TRUE(m_mounter.getVolumeInfo(point, chosen)) << row.type;
        // A fresh record with nothing but the URL, so that the mount point checked below cannot be
        // left over from the first lookup.
        VMVolumeInfoRec rec;
        rec.url = chosen.url;
        ASSERT_TRUE(m_mounter.isVolumeMounted(rec)) << row.type;
        EXPECT_EQ(rec.mountPoint, point);
        EXPECT_TRUE(rec.local && rec.directAccess) << row.type;
    }

    // Not (or no longer) a mount point: not found, so a build waits for it.
    const QString gone = m_fx.makeFolder(QStringLiteral("unmounted"));
    // Three kinds of miss: a folder that exists but is not in the mount table, a path that was not
    // created, and a path below a mounted volume.
    for (const QString& url : {QUrl::fromLocalFile(gone + QLatin1Char('/')).toString(),
                               QUrl::fromLocalFile(m_fx.path(QStringLiteral("missing/"))).toString(),
                               QUrl::fromLocalFile(m_volume + QStringLiteral("/inside/")).toString()}) {
        VMVolumeInfoRec rec;
        rec.url = url;
        rec.displayName = QStringLiteral("kept");
        EXPECT_FALSE(m_mounter.isVolumeMounted(rec)) << qPrintable(url);
        EXPECT_EQ(rec.displayName, QStringLiteral("kept"));
    }
}

TEST_F(CVolumeMounterTest, MountsOnlyWhatIsNotMounted)
{
    VMVolumeInfoRec mounted;
    mounted.url = QStringLiteral("nfs://nas.local/export/Backups");
    EXPECT_TRUE(m_mounter.mountVolume(mounted));
    EXPECT_EQ(mounted.mountPoint, m_nfs);
    // The network mounter was not asked, because the lookup had already found the volume.
    EXPECT_TRUE(m_fake->mounted.isEmpty());

    // Made first to learn the full path at which the volume will show up.
    const QString target = m_fx.makeFolder(QStringLiteral("gvfs/sftp:host=backup.example,user=ann"));
    QDir(target).removeRecursively(); // appears only once mounted
    // Plays the part of the system: the folder appears at the moment of mounting, and mountVolume
    // then finds it by its URL.
    m_fake->onMount = [&](const QString&) {
        return QDir().mkpath(target);
    };
    VMVolumeInfoRec rec;
    rec.url = QStringLiteral("sftp://ann@backup.example/");
    ASSERT_TRUE(m_mounter.mountVolume(rec)) << qPrintable(m_mounter.errorString());
    EXPECT_EQ(m_fake->mounted, QStringList {QStringLiteral("sftp://ann@backup.example/")});
    EXPECT_EQ(rec.mountPoint, target);
    // With no share in the URL to name it, the volume goes by its host.
    EXPECT_EQ(rec.displayName, QStringLiteral("backup.example"));
}

TEST_F(CVolumeMounterTest, RefusedMountsLeaveTheRecord)
{
    m_fake->onMount = [](const QString&) {
        return false;
    };
    // The first three are turned down before the network mounter is asked: an unsupported scheme,
    // a local file URL, and an address with a line break followed by what looks like an option.
    // The fourth is well formed and is refused by the mounter's own answer.
    for (const char* url : {"http://fileserver/Docs", "file:///etc", "smb://fileserver/x\n-o", "smb://elsewhere/x"}) {
        VMVolumeInfoRec rec;
        rec.url = QString::fromUtf8(url);
        rec.displayName = QStringLiteral("kept");
        EXPECT_FALSE(m_mounter.mountVolume(rec)) << url;
        EXPECT_EQ(rec.displayName, QStringLiteral("kept"));
        EXPECT_FALSE(m_mounter.errorString().isEmpty()) << url;
    }
    // Only the well-formed address of a supported kind reached the mounter.
    EXPECT_EQ(m_fake->mounted, QStringList {QStringLiteral("smb://elsewhere/x")});

    // A mount that reports success but whose volume never shows up (within the wait for it) is a failure.
    m_fake->onMount = [](const QString&) {
        return true;
    };
    // The ghost never appears, so the call runs through the whole wait, and a longer one would
    // only slow the test.
    m_mounter.setAnswerWait(200);
    VMVolumeInfoRec ghost;
    ghost.url = QStringLiteral("smb://ghost/x");
    EXPECT_FALSE(m_mounter.mountVolume(ghost));
}

TEST_F(CVolumeMounterTest, UnmountsOnlyVolumes)
{
    // Would agree if asked, so the refusals below come from the volume mounter's own checks.
    m_fake->onUnmount = [](const QString&) {
        return true;
    };
    // A folder inside a share is not the share, and the root is never given up; neither request is
    // passed on.
    EXPECT_FALSE(m_mounter.unmountVolume(m_share + QStringLiteral("/sub")));
    EXPECT_FALSE(m_mounter.unmountVolume(QStringLiteral("/")));
    EXPECT_TRUE(m_fake->unmounted.isEmpty());
    EXPECT_TRUE(m_mounter.unmountVolume(m_share));
    EXPECT_EQ(m_fake->unmounted, QStringList {m_share});
}

// Mount point and rest join to a full path by plain concatenation. The rest therefore starts with
// a slash, except under "/", where /tmp splits into "/" and "tmp".
TEST_F(CVolumeMounterTest, SeparatesLocalPaths)
{
    QDir().mkpath(m_volume + QStringLiteral("/Projects/2024"));
    QDir().mkpath(m_share + QStringLiteral("/Reports"));
    // A link from another volume into this one, and a link within it.
    const QString outside = m_fx.path(QStringLiteral("outside"));
    // This link lies on the root file system but leads into the volume, so its path is resolved
    // before the split. The second link stays within the volume, so its spelling is kept in the
    // rest.
    ASSERT_TRUE(QFile::link(m_volume + QStringLiteral("/Projects"), outside));
    ASSERT_TRUE(QFile::link(m_volume + QStringLiteral("/Projects"), m_volume + QStringLiteral("/Alias")));
    const struct
    {
        QString path, mountPoint, rest;
    } rows[] = {
        {QStringLiteral("/"), QStringLiteral("/"), QString()},
        {QStringLiteral("/tmp"), QStringLiteral("/"), QStringLiteral("tmp")},
        {m_volume, m_volume, QString()},
        {m_volume + QStringLiteral("//Projects/2024/"), m_volume, QStringLiteral("/Projects/2024")},
        {m_volume + QStringLiteral("/Projects/../Projects"), m_volume, QStringLiteral("/Projects")},
        {m_share + QStringLiteral("/Reports"), m_share, QStringLiteral("/Reports")},
        // Split where the path really is, so that the volume's facts fit the rest.
        {outside + QStringLiteral("/2024"), m_volume, QStringLiteral("/Projects/2024")},
        {m_volume + QStringLiteral("/Alias/2024"), m_volume, QStringLiteral("/Alias/2024")},
    };
    for (const auto& row : rows) {
        VMSeparatedPath sep;
        ASSERT_TRUE(m_mounter.separateLocalPath(row.path, sep)) << qPrintable(row.path);
        EXPECT_EQ(sep.mountPoint, row.mountPoint) << qPrintable(row.path);
        EXPECT_EQ(sep.rest, row.rest) << qPrintable(row.path);
    }
    VMSeparatedPath sep;
    // None of these is placed on a volume: an empty path, a relative one, and one that does not
    // exist.
    EXPECT_FALSE(m_mounter.separateLocalPath(QString(), sep));
    EXPECT_FALSE(m_mounter.separateLocalPath(QStringLiteral("relative/path"), sep));
    EXPECT_FALSE(m_mounter.separateLocalPath(m_volume + QStringLiteral("/missing"), sep));

    // The real table always has "/".
    VMSeparatedPath root;
    ASSERT_TRUE(g_volumeMounter.separateLocalPath(QStringLiteral("/"), root));
    EXPECT_EQ(root.mountPoint, QStringLiteral("/"));
    EXPECT_EQ(root.rest, QString());
}

TEST(CVolumeMounter, CurrentHostIsTheSystemsName)
{
    QProcess hostname;
    hostname.start(QStringLiteral("hostname"), {});
    ASSERT_TRUE(hostname.waitForFinished());
    // Compared with the output of the hostname program, whose line end trimmed() drops.
    EXPECT_EQ(CVolumeMounter::currentHost(), QString::fromUtf8(hostname.readAllStandardOutput()).trimmed());
    EXPECT_EQ(CVolumeMounter::sharedVolumeMounter(), &g_volumeMounter);
}

// Real mounts: CI runs as root; where mounting is refused the tests skip.
namespace {

// Runs a program to its end and returns true only for exit code 0. A program that is missing,
// crashes or takes longer than 60 seconds gives false. Arguments are handed over as they are, with
// no shell in between, and out is written only on success.
bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return false;
    }
    if (out) {
        *out = p.readAllStandardOutput().trimmed();
    }
    return true;
}

class RealVolumeTest : public ::testing::Test
{
protected:
    // Runs before the fixture is destroyed, and after a failed or skipped test too. The mounts
    // must be gone before m_dir deletes its tree, or the deletion would run into mounted file
    // systems.
    void TearDown() override
    {
        // The last mount goes first, so that a mount inside another does not keep the outer one
        // busy.
        for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it) {
            run(QStringLiteral("umount"), {QStringLiteral("--"), *it});
        }
    }
    // Mounts and remembers the mount point for tear-down; false when the system refuses.
    bool mount(const QStringList& args, const QString& mountPoint)
    {
        // The "--" ends the options, so the mount point cannot be read as one.
        if (!run(QStringLiteral("mount"), args + QStringList {QStringLiteral("--"), mountPoint})) {
            return false;
        }
        // Noted only after success, so that tear-down does not try to unmount a plain folder.
        m_mounts.append(mountPoint);
        return true;
    }
    // A 32 MB ext4 image with half its blocks reserved for root, loop-mounted.
    bool mountExt4(QString* mountPoint)
    {
        const QString image = m_dir.filePath(QStringLiteral("disk.img"));
        *mountPoint = m_dir.filePath(QStringLiteral("mnt"));
        QDir().mkpath(*mountPoint);
        QFile file(image);
        // 32 << 20 bytes are 32 MB; resize sets the length without writing any data.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20)) {
            return false;
        }
        file.close();
        // Here -F allows formatting a plain file instead of a device, -m 50 reserves half of the
        // blocks, and -L sets the label that the test looks for.
        if (!run(QStringLiteral("mkfs.ext4"),
                 {QStringLiteral("-q"),
                  QStringLiteral("-F"),
                  QStringLiteral("-m"),
                  QStringLiteral("50"),
                  QStringLiteral("-L"),
                  QStringLiteral("VXTESTVOL"),
                  image})) {
            return false;
        }
        return mount({QStringLiteral("-o"), QStringLiteral("loop"), image}, *mountPoint);
    }

    QTemporaryDir m_dir;
    QStringList m_mounts;
};

} // namespace

TEST_F(RealVolumeTest, LoopMountedExt4)
{
    QString mp;
    if (!mountExt4(&mp)) {
        GTEST_SKIP() << "mounting a loop device is not permitted here";
    }
    VMVolumeInfoRec rec;
    ASSERT_TRUE(g_volumeMounter.getVolumeInfo(mp, rec));
    // The file system's label wins over the folder's name, mnt.
    EXPECT_EQ(rec.displayName, QStringLiteral("VXTESTVOL"));
    EXPECT_TRUE(rec.writable);
    EXPECT_FALSE(rec.removable);
    EXPECT_TRUE(rec.directAccess);
    EXPECT_TRUE(rec.local);
    // The total includes the reserved half, so it stays above 16, and the size of the image caps
    // it at 32.
    EXPECT_GT(rec.totalMB, 16);
    EXPECT_LE(rec.totalMB, 32);
    // Free space is what an ordinary user may write: the reserved half does not count.
    struct statvfs sv;
    ASSERT_EQ(::statvfs(QFile::encodeName(mp).constData(), &sv), 0);
    // f_bfree counts the reserved blocks too. The product is formed in 64 bits and then shifted by
    // 20 to give MB.
    const int64_t allFreeMB = int64_t(uint64_t(sv.f_bfree) * sv.f_frsize >> 20);
    // If freeMB took in the reserved blocks, both sides would start from the same number, and 28 *
    // 3 / 2 = 42 is not below 28. Without them, say at 12, it is 18 against 28.
    EXPECT_LT(int64_t(rec.freeMB) * 3 / 2, allFreeMB);
    EXPECT_TRUE(g_volumeMounter.volumeMountPoints().contains(mp));

    const auto facts = Volumes().factsAt(mp);
    ASSERT_TRUE(facts);
    QByteArray uuid;
    // With -p, blkid reads the device itself and not its cache, which gives an independent value
    // to compare with.
    ASSERT_TRUE(run(QStringLiteral("blkid"),
                    {QStringLiteral("-p"),
                     QStringLiteral("-s"),
                     QStringLiteral("UUID"),
                     QStringLiteral("-o"),
                     QStringLiteral("value"),
                     facts->device},
                    &uuid));
    EXPECT_FALSE(uuid.isEmpty());
    EXPECT_EQ(facts->uuid, QString::fromUtf8(uuid));
    EXPECT_EQ(facts->label, QStringLiteral("VXTESTVOL"));

    // A location on it.
    QDir().mkpath(mp + QStringLiteral("/Backups"));
    const CObjPointer<IBLocation> location = IBLocation::create();
    // The location splits the path at the same place as separateLocalPath: the mount point, then
    // "/Backups".
    ASSERT_TRUE(location->fillFromFullPath(mp + QStringLiteral("/Backups")));
    EXPECT_EQ(location->getDeviceType(), CBDeviceTypeLocalVolume);
    EXPECT_EQ(location->getMountPoint(), mp);
    EXPECT_EQ(location->getPathFromMountPoint(), QStringLiteral("/Backups"));
    EXPECT_TRUE(location->canWrite());

    // Remounted read-only: no longer writable, whatever the folder's mode says.
    QFile::setPermissions(mp + QStringLiteral("/Backups"), QFile::Permissions(0x7777));
    // Changes the options of the live mount. The mount point stays the same, so the list for
    // tear-down needs no new entry.
    ASSERT_TRUE(
        run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), QStringLiteral("--"), mp}));
    ASSERT_TRUE(g_volumeMounter.getVolumeInfo(mp, rec));
    EXPECT_FALSE(rec.writable);
    // Filled again, so that the checks below judge the state after the remount.
    ASSERT_TRUE(location->fillFromFullPath(mp + QStringLiteral("/Backups")));
    EXPECT_FALSE(location->isWritable());
    EXPECT_FALSE(location->canWrite());
    location->setWritable(true); // even when told otherwise, the write test meets the read-only mount
    EXPECT_FALSE(location->writeTest());
}

TEST_F(RealVolumeTest, SmallTmpfs)
{
    const QString mp = m_dir.filePath(QStringLiteral("tmpfs"));
    QDir().mkpath(mp);
    if (!mount({QStringLiteral("-t"),
                QStringLiteral("tmpfs"),
                QStringLiteral("-o"),
                QStringLiteral("size=2m"),
                QStringLiteral("vxtest")},
               mp)) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    VMVolumeInfoRec rec;
    ASSERT_TRUE(g_volumeMounter.getVolumeInfo(mp, rec)); // facts are read for any mount point...
    // Measured before any folder is made in it, while the whole 2 MB is still free.
    EXPECT_EQ(rec.totalMB, 2);
    EXPECT_EQ(rec.freeMB, 2);
    EXPECT_TRUE(rec.writable);
    // The name does not come from the mount's source, which is vxtest.
    EXPECT_EQ(rec.displayName, QStringLiteral("tmpfs"));
    EXPECT_FALSE(g_volumeMounter.volumeMountPoints().contains(mp)); // ...but a memory file system is not listed

    VMSeparatedPath sep;
    QDir().mkpath(mp + QStringLiteral("/a/b"));
    // Splitting finds this mount point too, although the volume list leaves it out.
    ASSERT_TRUE(g_volumeMounter.separateLocalPath(mp + QStringLiteral("/a/b"), sep));
    EXPECT_EQ(sep.mountPoint, mp);
    EXPECT_EQ(sep.rest, QStringLiteral("/a/b"));
}
