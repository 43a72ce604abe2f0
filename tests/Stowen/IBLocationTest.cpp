/*
 * Checks how an IBLocation describes a place on a volume: its device type, paths, menu titles,
 * equality, copying, validity, and its dealings with mounted volumes. Plain TEST cases set values
 * on a location by hand and read back what it derives from them. The TEST_F cases first install a
 * CVolumeMounter built on a fixture mount table and a fake network mounter as the shared one, so
 * mounts are simulated by adding table rows. Several tests loop over a table of rows and build a
 * fresh location for each one, so no state carries over between rows.
 */
#include "Stowen/Locations/IBLocation.h"

#include "Platform/Volumes/FakeNetworkMounter.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Points every location at a fixture mount table and a fake mounter for the test's duration.
class IBLocationTest : public ::testing::Test
{
protected:
    // Builds m_mounter from m_fx and m_fake, so both must already be constructed when its
    // initializer runs; the member declaration order below guarantees that.
    IBLocationTest()
        : m_fake(std::make_shared<FakeNetworkMounter>())
        , m_mounter(m_fx.roots(), m_fake)
    {
        // The root row gives paths outside the fixture volume a volume to belong to, so a path
        // like /tmp resolves to the startup volume while anything under m_volume resolves to the
        // second row.
        m_fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
        m_volume = m_fx.makeFolder(QStringLiteral("volume"));
        m_fx.addMount(m_volume, QStringLiteral("ext4"), QStringLiteral("/dev/fixture-volume"));
        // Installed last, once the table is filled. The setter returns the mounter that was in
        // place, which the destructor needs to put back.
        m_previous = CVolumeMounter::setSharedVolumeMounter(&m_mounter);
    }
    ~IBLocationTest() override
    {
        // Runs before the members are destroyed, so the shared pointer no longer refers to
        // m_mounter when that object goes away. If the earlier mounter was the global
        // g_volumeMounter, nullptr is passed in place of its address.
        CVolumeMounter::setSharedVolumeMounter(m_previous == &g_volumeMounter ? nullptr : m_previous);
    }

    // Members are initialized in declaration order: m_fx and m_fake have to stay above m_mounter,
    // whose constructor uses both.
    VolumeFixture m_fx;
    // Kept here as well as handed to m_mounter, so a test can set the onMount and onUnmount
    // callbacks and read the recorded mounted and unmounted lists.
    std::shared_ptr<FakeNetworkMounter> m_fake;
    CVolumeMounter m_mounter;
    CVolumeMounter* m_previous = nullptr;
    QString m_volume;
};

// Builds a writable volume record in which just the fields that influence the device type vary;
// name and sizes are the same for every row.
VMVolumeInfoRec record(const QString& mountPoint, const QString& url, bool directAccess, bool local)
{
    VMVolumeInfoRec rec;
    rec.displayName = QStringLiteral("Vol");
    rec.mountPoint = mountPoint;
    rec.url = url;
    rec.directAccess = directAccess;
    rec.local = local;
    rec.writable = true;
    // Negative on purpose, so that setVolumeInfo has to turn it into 0 instead of letting it wrap
    // to a huge unsigned size.
    rec.freeMB = -5;
    rec.totalMB = 100;
    return rec;
}

} // namespace

TEST(IBLocation, StartsAsTheStartupVolumeRoot)
{
    const CObjPointer<IBLocation> l = IBLocation::create();
    EXPECT_FALSE(l->isEmpty());
    EXPECT_EQ(l->getDisplayName(), QString());
    EXPECT_EQ(l->getMountPoint(), QStringLiteral("/"));
    EXPECT_TRUE(l->isWritable());
    EXPECT_EQ(l->getDeviceType(), CBDeviceTypeStartupVolume);
    // The URL is null on a new location, yet isEmpty() above is false: a missing URL alone does
    // not make a fresh location empty.
    EXPECT_TRUE(l->getURLStr().isNull());
    EXPECT_TRUE(l->getPathFromMountPoint().isNull());
    EXPECT_TRUE(l->isHFSp());
    EXPECT_TRUE(l->isActive()); // no URL: the stored flag

    // From here on emptiness follows the URL passed to setURLStr: a null or empty one makes the
    // location empty, and a later non-empty one makes it usable again.
    l->setURLStr(QString());
    EXPECT_TRUE(l->isEmpty());
    l->setURLStr(QStringLiteral("smb://fileserver/Docs"));
    EXPECT_FALSE(l->isEmpty());
    l->setURLStr(QStringLiteral(""));
    EXPECT_TRUE(l->isEmpty());
    // The getter is unsigned, so a negative size must be clamped to 0; unclamped, -1 would read
    // back as an enormous amount of free space.
    l->setFreeMB(-1);
    EXPECT_EQ(l->getFreeMB(), 0u);
    l->setFreeMB(4096);
    EXPECT_EQ(l->getFreeMB(), 4096u);
}

// The type comes from the record: mount point "/" gives 0, another local volume gives 1, and a
// volume that is not local gives 6. The local flag outweighs the URL scheme, so an nfs URL served
// by this same host still gives 1.
TEST(IBLocation, VolumeRecordSetsTheDeviceType)
{
    const struct
    {
        const char* name;
        VMVolumeInfoRec rec;
        // In the first four rows before differs from after, so the record must really change the
        // type. The last row starts and ends at 5 to show that a record without a URL leaves the
        // type alone and makes the location empty.
        int before, after;
        bool empty;
    } rows[] = {
        {"startup", record(QStringLiteral("/"), QStringLiteral("file:///"), true, true), 6, 0, false},
        {"local", record(QStringLiteral("/mnt/disk"), QStringLiteral("file:///mnt/disk/"), true, true), 0, 1, false},
        {"server on this host",
         record(QStringLiteral("/mnt/nfs"), QStringLiteral("nfs://me/x"), false, true),
         6,
         1,
         false},
        {"server", record(QStringLiteral("/mnt/nfs"), QStringLiteral("nfs://nas/x"), false, false), 0, 6, false},
        {"no url", record(QStringLiteral("/mnt/disk"), QString(), true, true), 5, 5, true},
    };
    for (const auto& row : rows) {
        const CObjPointer<IBLocation> l = IBLocation::create();
        l->setDeviceType(row.before);
        l->setVolumeInfo(row.rec);
        EXPECT_EQ(l->getDeviceType(), row.after) << row.name;
        EXPECT_EQ(l->isEmpty(), row.empty) << row.name;
        EXPECT_EQ(l->getFreeMB(), 0u) << row.name; // a negative size stores 0
        EXPECT_EQ(l->getFullMB(), 100u) << row.name;
        EXPECT_EQ(l->getMountPoint(), row.rec.mountPoint) << row.name;
    }
}

// Compares the two path getters. getUnverifiedFullPath() only joins what is stored, while
// getFullPath() also requires an existing folder and, for a network volume, an active one. An
// inactive local volume still yields its path.
TEST_F(IBLocationTest, FullPaths)
{
    QDir().mkpath(m_volume + QStringLiteral("/Backups"));
    // A plain file at the requested path, used by the "a file" row: it exists, but it is not a
    // folder, so the verified path stays empty.
    QFile file(m_volume + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct
    {
        const char* name;
        int type;
        bool active;
        QString mountPoint, path, url;
        QString full, unverified;
    } rows[] = {
        // The startup volume is always "/" plus the path, whatever mount point it had.
        {"startup",
         0,
         false,
         QStringLiteral("/elsewhere"),
         QStringLiteral("tmp"),
         {},
         QStringLiteral("/tmp"),
         QStringLiteral("/elsewhere/tmp")},
        {"startup root", 0, false, QString(), QString(), {}, QStringLiteral("/"), QString()},
        {"local inactive",
         1,
         false,
         m_volume,
         QStringLiteral("/Backups"),
         {},
         m_volume + QStringLiteral("/Backups"),
         m_volume + QStringLiteral("/Backups")},
        {"network inactive",
         6,
         false,
         m_volume,
         QStringLiteral("/Backups"),
         {},
         QString(),
         m_volume + QStringLiteral("/Backups")},
        {"network active",
         6,
         true,
         m_volume,
         QStringLiteral("/Backups"),
         {},
         m_volume + QStringLiteral("/Backups"),
         m_volume + QStringLiteral("/Backups")},
        {"missing folder",
         1,
         true,
         m_volume,
         QStringLiteral("/Gone"),
         {},
         QString(),
         m_volume + QStringLiteral("/Gone")},
        {"a file", 1, true, m_volume, QStringLiteral("/file"), {}, QString(), m_volume + QStringLiteral("/file")},
        {"unmounted server",
         6,
         true,
         QString(),
         QStringLiteral("Backups"),
         QStringLiteral("nfs://nas/export/vx"),
         QString(),
         QStringLiteral("/export/vx/Backups")},
        {"unmounted server, no path",
         6,
         true,
         QString(),
         QString(),
         QStringLiteral("nfs://nas/export/vx"),
         QString(),
         QStringLiteral("/export/vx")},
        {"path only", 6, true, QString(), QStringLiteral("/some/where"), {}, QString(), QStringLiteral("/some/where")},
        {"nothing", 6, true, QString(), QString(), {}, QString(), QString()},
    };
    for (const auto& row : rows) {
        const CObjPointer<IBLocation> l = IBLocation::create();
        l->setDeviceType(row.type);
        l->setActive(row.active);
        l->setMountPoint(row.mountPoint);
        l->setPathFromMountPoint(row.path);
        // Rows without a URL become empty locations through this call, yet several still expect a
        // path, so neither getter may depend on isEmpty().
        l->setURLStr(row.url);
        EXPECT_EQ(l->getUnverifiedFullPath(), row.unverified) << row.name;
        EXPECT_EQ(l->getFullPath(), row.full) << row.name;
    }
}

// fillFromFullPath() splits a path at the mount point that contains it and takes the display name
// from the mount point's last folder. The same object is filled three times, so each call must
// also replace what the previous one stored.
TEST_F(IBLocationTest, FillsFromAFullPath)
{
    QDir().mkpath(m_volume + QStringLiteral("/Projects/2024"));
    const CObjPointer<IBLocation> l = IBLocation::create();
    ASSERT_TRUE(l->fillFromFullPath(m_volume + QStringLiteral("/Projects/2024")));
    EXPECT_FALSE(l->isEmpty());
    EXPECT_EQ(l->getMountPoint(), m_volume);
    // The remainder keeps its leading slash on an ordinary volume, but on the startup volume below
    // the slash belongs to the mount point "/", so /tmp leaves just "tmp".
    EXPECT_EQ(l->getPathFromMountPoint(), QStringLiteral("/Projects/2024"));
    EXPECT_EQ(l->getDisplayName(), QStringLiteral("volume"));
    EXPECT_EQ(l->getDeviceType(), CBDeviceTypeLocalVolume);
    EXPECT_EQ(l->getFullPath(), m_volume + QStringLiteral("/Projects/2024"));

    ASSERT_TRUE(l->fillFromFullPath(QStringLiteral("/tmp")));
    EXPECT_EQ(l->getDeviceType(), CBDeviceTypeStartupVolume);
    EXPECT_EQ(l->getPathFromMountPoint(), QStringLiteral("tmp"));

    // A failed fill does not keep the earlier /tmp values usable: the location ends up empty.
    EXPECT_FALSE(l->fillFromFullPath(m_volume + QStringLiteral("/missing")));
    EXPECT_TRUE(l->isEmpty());
}

// The write test has to work even when its own reserved file name is already taken, without
// overwriting or deleting that file and without leaving a second one.
TEST_F(IBLocationTest, WriteTestKeepsAFileOfTheReservedName)
{
    const QString reserved = m_volume + QLatin1Char('/') + IBLocation::writeTestFileName();
    QFile file(reserved);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's own file");
    file.close();

    const CObjPointer<IBLocation> l = IBLocation::create();
    ASSERT_TRUE(l->fillFromFullPath(m_volume));
    EXPECT_TRUE(l->writeTest());
    EXPECT_TRUE(l->canWrite());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's own file"));
    // QDir::Hidden is included so that a leftover file with a leading dot would also show up in
    // the listing.
    EXPECT_EQ(QDir(m_volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {IBLocation::writeTestFileName()}); // nothing left behind

    // The folder still accepts files, so the failure below comes from the stored writable flag
    // alone.
    l->setWritable(false);
    EXPECT_FALSE(l->writeTest());
}

// The two write checks differ only in the path from the mount point: a folder on the startup
// volume is accepted where the root itself is not.
TEST_F(IBLocationTest, ValidityOfTheStartupVolume)
{
    const CObjPointer<IBLocation> l = IBLocation::create();
    EXPECT_FALSE(l->isValidForWriteSize(1000)); // the bare root is refused
    l->setPathFromMountPoint(QStringLiteral("tmp"));
    EXPECT_TRUE(l->isValidForWriteSize(1000));
    EXPECT_TRUE(l->isValidForRead());
}

// Each title adds a size in parentheses only when the volume is writable, active and not an
// outside burner, and only when that size is above zero.
TEST(IBLocation, MenuTitles)
{
    const struct
    {
        const char* name;
        int type;
        bool writable, active;
        // Both in MB. With 512 free of 2048, the used space is 1536 MB, shown as 1.50 GB since
        // 1024 MB make one GB; 512 stays below that limit and is shown in MB.
        uint32_t freeMB, totalMB;
        const char *free, *used, *full;
    } rows[] = {
        {"sizes", 1, true, true, 512, 2048, "Disk (Free: 512.00 MB)", "Disk (Used: 1.50 GB)", "Disk (2.00 GB)"},
        {"outside burner", 5, true, true, 512, 2048, "Disk", "Disk", "Disk"},
        {"read-only", 1, false, true, 512, 2048, "Disk", "Disk", "Disk"},
        {"inactive", 6, true, false, 512, 2048, "Disk", "Disk", "Disk"},
        {"full disk", 1, true, true, 0, 2048, "Disk", "Disk (Used: 2.00 GB)", "Disk (2.00 GB)"},
        {"no total", 1, true, true, 1, 0, "Disk (Free: 1.00 MB)", "Disk", "Disk"},
    };
    for (const auto& row : rows) {
        const CObjPointer<IBLocation> l = IBLocation::create();
        l->setDisplayName(QStringLiteral("Disk"));
        l->setDeviceType(row.type);
        l->setWritable(row.writable);
        l->setActive(row.active);
        l->setFreeMB(row.freeMB);
        l->setFullMB(row.totalMB);
        EXPECT_EQ(l->getMenuTitleFreeSpace(), QString::fromUtf8(row.free)) << row.name;
        // Used space is total minus free. In the "no total" row that would be 0 - 1, which must
        // give the bare name and not a wrapped unsigned number.
        EXPECT_EQ(l->getMenuTitleUsedSpace(), QString::fromUtf8(row.used)) << row.name;
        EXPECT_EQ(l->getMenuTitleFullSpace(), QString::fromUtf8(row.full)) << row.name;
    }
}

// Network and typeless locations are compared by exact, case-sensitive name. Others need the same
// UUID and the same name when both have a UUID; if either lacks one, the mount point alone
// decides, even if the names differ.
TEST(IBLocation, Equality)
{
    // Returns an owning pointer, so the locations stored in the rows stay alive until the loop has
    // compared them.
    auto make = [](int type, const char* name, const char* mountPoint, const char* uuid) {
        CObjPointer<IBLocation> l = IBLocation::create();
        l->setDeviceType(type);
        l->setDisplayName(QString::fromUtf8(name));
        l->setMountPoint(QString::fromUtf8(mountPoint));
        l->setVolumeUUID(QString::fromUtf8(uuid));
        return l;
    };
    const struct
    {
        const char* name;
        CObjPointer<IBLocation> a, b;
        bool equal;
    } rows[] = {
        {"same uuid and name", make(1, "A", "/m1", "U1"), make(1, "A", "/m2", "U1"), true},
        {"same uuid, other name", make(1, "A", "/m1", "U1"), make(1, "B", "/m1", "U1"), false},
        {"other uuid", make(0, "A", "/", "U1"), make(0, "A", "/", "U2"), false},
        {"no uuid: mount point", make(1, "A", "/m1", ""), make(1, "B", "/m1", "U2"), true},
        {"no uuid: other mount point", make(1, "A", "/m1", ""), make(1, "A", "/m2", ""), false},
        {"network: name", make(6, "Share", "/m1", "U1"), make(6, "Share", "/m2", "U2"), true},
        {"none: name", make(-1, "X", "/m1", ""), make(-1, "Y", "/m1", ""), false},
        {"names are exact", make(6, "Share", "", ""), make(6, "share", "", ""), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a->isEqualToLocation(row.b.get()), row.equal) << row.name;
    }
}

// Covers three ways of passing state on or dropping it: a full copy, a partial fill that spares
// the target's own settings, and a clear that keeps some fields.
TEST_F(IBLocationTest, CopiesAndClears)
{
    const CObjPointer<IBLocation> source = IBLocation::create();
    ASSERT_TRUE(source->fillFromFullPath(m_volume));
    source->setPathFromMountPoint(QStringLiteral("/sub"));
    source->setAutomount(true);
    source->setVolumeUUID(QStringLiteral("1234-ABCD"));
    source->setImage(QVariant(QStringLiteral("icon")));

    const CObjPointer<IBLocation> copy = IBLocation::createCopy(source.get());
    EXPECT_EQ(copy->getMountPoint(), m_volume);
    EXPECT_EQ(copy->getPathFromMountPoint(), QStringLiteral("/sub"));
    // Compared with the source and not with a literal, because fillFromFullPath() produced this
    // URL itself.
    EXPECT_EQ(copy->getURLStr(), source->getURLStr());
    EXPECT_TRUE(copy->isAutomount());
    EXPECT_EQ(copy->getVolumeUUID(), QStringLiteral("1234-ABCD"));
    EXPECT_EQ(copy->getImage(), QVariant(QStringLiteral("icon")));
    EXPECT_EQ(copy->getDeviceType(), CBDeviceTypeLocalVolume);

    const CObjPointer<IBLocation> filled = IBLocation::create();
    filled->setPathFromMountPoint(QStringLiteral("/own"));
    // With both flags false, the path, the automount setting and the UUID stay as the target had
    // them, while the mount point is still taken from the source.
    filled->fillFromLocation(source.get(), false, false);
    EXPECT_EQ(filled->getPathFromMountPoint(), QStringLiteral("/own"));
    EXPECT_FALSE(filled->isAutomount());
    EXPECT_TRUE(filled->getVolumeUUID().isNull());
    EXPECT_EQ(filled->getMountPoint(), m_volume);

    // A distinctive value set just before clear(), so the check further down can tell a kept size
    // from a reset one.
    copy->setFullMB(10);
    copy->clear();
    EXPECT_TRUE(copy->isEmpty());
    EXPECT_TRUE(copy->getMountPoint().isNull());
    EXPECT_TRUE(copy->getURLStr().isNull());
    EXPECT_FALSE(copy->isWritable());
    EXPECT_FALSE(copy->isAutomount());
    // Clearing returns the type to the startup volume, not to CBDeviceTypeNone, even though the
    // location now counts as empty.
    EXPECT_EQ(copy->getDeviceType(), CBDeviceTypeStartupVolume);
    EXPECT_EQ(copy->getFullMB(), 10u); // kept
    EXPECT_EQ(copy->getVolumeUUID(), QStringLiteral("1234-ABCD")); // kept
}

// Follows one server location through three states: not mounted with automount off, mounted by the
// location itself for a write check, and already mounted when the location looks for it.
TEST_F(IBLocationTest, NetworkLocationsMountOnDemandAndUnmountWhatTheyMounted)
{
    const QString target = m_fx.makeFolder(QStringLiteral("nas"));
    QDir().mkpath(target + QStringLiteral("/vx"));
    m_fake->onMount = [&](const QString& url) {
        m_fx.addMount(target, QStringLiteral("nfs4"), QStringLiteral("nas.example:/export"));
        return true;
    };
    // Reports success but does not remove the table row, which is what lets the second half of the
    // test find the volume still mounted.
    m_fake->onUnmount = [](const QString&) {
        return true;
    };

    const CObjPointer<IBLocation> l = IBLocation::create();
    l->setURLStr(QStringLiteral("nfs://nas.example/export"));
    l->setMountPoint(QString());
    l->setPathFromMountPoint(QStringLiteral("/vx"));
    l->setDeviceType(CBDeviceTypeNetworkVolume);
    l->setActive(false);

    EXPECT_FALSE(l->prepare()); // not mounted, automount off
    EXPECT_TRUE(m_fake->mounted.isEmpty());
    EXPECT_FALSE(l->canRead());
    // With no matching row in the table there is nothing to correct to, so the mount point must
    // stay null.
    l->correctMountPoint();
    EXPECT_TRUE(l->getMountPoint().isNull());

    l->setAutomount(true);
    // A single call mounts the share, checks the folder /vx below it and unmounts again; the two
    // recorded lists that follow prove that each step happened exactly once.
    EXPECT_TRUE(l->canWrite());
    EXPECT_EQ(m_fake->mounted, QStringList {QStringLiteral("nfs://nas.example/export")});
    EXPECT_EQ(m_fake->unmounted, QStringList {target}); // it mounted the volume, so it unmounts it
    EXPECT_EQ(l->getDeviceType(), CBDeviceTypeNetworkVolume);
    // Unmounted again, the old mount point no longer counts as the place to write to.
    EXPECT_TRUE(l->getFullPath().isNull());

    // Now the volume stays mounted (the fake's unmount leaves the table alone): a location that finds
    // it mounted by someone else leaves it mounted.
    m_fake->unmounted.clear();
    // Starts from inactive again, so the active flag and mount point seen afterwards must come
    // from canRead() finding the volume in the table.
    l->setActive(false);
    EXPECT_TRUE(l->canRead());
    EXPECT_TRUE(m_fake->unmounted.isEmpty());
    EXPECT_TRUE(l->isActive());
    EXPECT_EQ(l->getMountPoint(), target);

    const CObjPointer<IBLocation> none = IBLocation::create();
    // A fresh location has the mount point "/" but no URL. Correcting it empties it and sets the
    // type to CBDeviceTypeNone, unlike clear(), which leaves the startup type.
    none->correctMountPoint();
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(none->getDeviceType(), CBDeviceTypeNone);
}

TEST_F(IBLocationTest, MountPointListLeavesOutOnlyTheNetworkFolders)
{
    m_fx.addMount(QStringLiteral("/home"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-home"));
    m_fx.addMount(QStringLiteral("/net"), QStringLiteral("nfs"), QStringLiteral("auto:/net"));
    m_fx.addMount(QStringLiteral("/Network"), QStringLiteral("cifs"), QStringLiteral("//x/y"));
    // Given the same ordinary ext4 type as /home, so its file system type cannot be what keeps it
    // off the list.
    m_fx.addMount(QStringLiteral("/dev"), QStringLiteral("ext4"), QStringLiteral("/dev/odd"));
    m_fx.addMount(QStringLiteral("/run"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
    // The order is checked too: the remaining mount points come back in the order they were added
    // to the table.
    EXPECT_EQ(IBLocation::mountPointList(), (QStringList {QStringLiteral("/"), m_volume, QStringLiteral("/home")}));
}

// An ordinary volume does not count as having system folders; the answer changes once every name
// from systemFolderList() exists as a folder on it.
TEST_F(IBLocationTest, SystemFolders)
{
    const CObjPointer<IBLocation> l = IBLocation::create();
    ASSERT_TRUE(l->fillFromFullPath(m_volume));
    l->setURLStr(QString()); // judged by its mount point alone
    // Without a URL, isActive() reports the stored flag, so it is set by hand here.
    l->setActive(true);
    EXPECT_FALSE(l->hasSytemFolders());
    for (const QString& name : IBLocation::systemFolderList()) {
        QDir().mkpath(m_volume + QLatin1Char('/') + name);
    }
    EXPECT_TRUE(l->hasSytemFolders());
}

// A location whose volume has left its mount point (a disk unplugged, its folder left behind on the
// volume below) is missing, whatever that folder holds; "/" and a disc's build folder never are. A
// server volume mounted at another place is followed by its URL where the folder below it exists, a disk
// without a UUID is not.
TEST_F(IBLocationTest, AVolumeThatLeftItsMountPointIsMissingAndAServerVolumeIsFollowed)
{
    // One FUSE mount holds all shares as subfolders, so a share has no table row of its own. It
    // counts as present if its folder exists below this mount, and as missing if it does not.
    const QString gvfs = m_fx.makeFolder(QStringLiteral("gvfs"));
    m_fx.addMount(gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
    const QString share = m_fx.makeFolder(QStringLiteral("gvfs/smb-share:server=fileserver,share=docs"));
    // Never added to the mount table: it plays the folder that remains after a volume has gone.
    // The Photos folder inside makes sure that existing content is not mistaken for the volume.
    const QString left = m_fx.makeFolder(QStringLiteral("usb"));
    QDir().mkpath(left + QStringLiteral("/Photos"));
    const struct
    {
        QString mountPoint;
        int deviceType;
        bool missing;
    } rows[] = {
        {m_volume, CBDeviceTypeLocalVolume, false},
        {QStringLiteral("/"), CBDeviceTypeStartupVolume, false},
        {share, CBDeviceTypeNetworkVolume, false},
        {left, CBDeviceTypeLocalVolume, true},
        {gvfs + QStringLiteral("/smb-share:server=fileserver,share=gone"), CBDeviceTypeNetworkVolume, true},
        {left, CBDeviceTypeDiscRecording, false},
        {left, CBDeviceTypeOutsideBurner, false},
        {QString(), CBDeviceTypeNetworkVolume, false},
    };
    for (const auto& row : rows) {
        const CObjPointer<IBLocation> l = IBLocation::create();
        // The URL is left unset, so the result rests on the mount point and device type alone. A
        // null mount point is not reported as missing.
        l->setMountPoint(row.mountPoint);
        l->setDeviceType(row.deviceType);
        EXPECT_EQ(l->isVolumeMissing(), row.missing) << row.mountPoint.toStdString() << " " << row.deviceType;
    }

    // A disk is found by its UUID alone: its file URL names the place it left.
    const CObjPointer<IBLocation> disk = IBLocation::create();
    disk->setURLStr(QUrl::fromLocalFile(left + QLatin1Char('/')).toString());
    disk->setDeviceType(CBDeviceTypeLocalVolume);
    disk->setMountPoint(left);
    // The URL still leads to an existing folder, but that must not count as finding the disk, so
    // the call fails and the mount point stays unchanged.
    EXPECT_FALSE(disk->followVolume());
    EXPECT_EQ(disk->getMountPoint(), left);

    // A share that was mounted by fstab at a folder of its own is now mounted elsewhere.
    const QString nas = m_fx.makeFolder(QStringLiteral("nas"));
    const CObjPointer<IBLocation> server = IBLocation::create();
    server->setURLStr(QStringLiteral("nfs://nas.example/export"));
    server->setDeviceType(CBDeviceTypeNetworkVolume);
    server->setMountPoint(left);
    server->setPathFromMountPoint(QStringLiteral("/Photos"));
    // The server is not mounted anywhere yet, so there is no place to follow it to.
    EXPECT_FALSE(server->followVolume());
    m_fx.addMount(nas, QStringLiteral("nfs4"), QStringLiteral("nas.example:/export"));
    // Only to the folder below the new place.
    EXPECT_FALSE(server->followVolume());
    EXPECT_EQ(server->getMountPoint(), left);
    ASSERT_TRUE(QDir().mkpath(nas + QStringLiteral("/Photos")));
    // With the folder in place the mount point moves from left to nas, while the path below it
    // stays /Photos.
    EXPECT_TRUE(server->followVolume());
    EXPECT_EQ(server->getMountPoint(), nas);
    EXPECT_EQ(server->getUnverifiedFullPath(), nas + QStringLiteral("/Photos"));
    EXPECT_FALSE(server->isVolumeMissing());
    // True is returned only when the mount point actually changes; the location is already at the
    // right place, so a second call reports false.
    EXPECT_FALSE(server->followVolume());
}
