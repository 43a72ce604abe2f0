#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include "Stowen/Locations/IBLocation.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/PartMounts.h"
#include "testsupport/SynchronFakes.h"

#include "RsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

// Synchronisations whose folders lie on one part of a btrfs volume (a subvolume mounted by itself, a
// folder bound elsewhere) or hold a mount of a part of their own volume; real rsync on loop volumes.

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

QString q(const fs::path& path)
{
    return QString::fromStdString(path.native());
}

std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "(missing)";
    }
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A btrfs volume mounted at a folder of the test's own, with the mounts of its parts made on it.
struct PartedVolume
{
    explicit PartedVolume(const fs::path& top)
        : volume(QStringLiteral("PARTS"), 128, QStringLiteral("btrfs"), q(top))
        , device(volume.isMounted() ? PartMounts::deviceAt(q(top)) : QString())
    {
    }
    LoopVolume volume;
    QString device;
    PartMounts mounts; // unmounted before the volume
};

class VolumePartsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_list = std::make_unique<ISynchronContainer>();
        m_list->setInterfaceController(&m_host);
        auto processor = std::make_unique<ISynchronProcessor>();
        processor->setToolPath(rsyncPath());
        m_list->setRunner(std::move(processor));
    }
    void TearDown() override
    {
        m_list->setInterfaceController(nullptr);
        m_list.reset();
    }

    CObjPointer<ISynchron> project(const QString& name, const fs::path& first, const fs::path& second, int direction)
    {
        CObjPointer<ISynchron> p = m_list->createNewSynchron(name, ISynchronTypeSynchronize);
        p->setExcludeInvisible(false);
        p->setOptionConsiderModDate(false);
        EXPECT_TRUE(p->setFirstFolder(q(first)));
        EXPECT_TRUE(p->setSecondFolder(q(second)));
        p->setDirection(direction);
        p->setOptionDelete(true);
        return p;
    }
    // Saves the list and reads it again with a new list, as when the application starts again.
    void restartList()
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ISynchronContainer::projectsFilePath()).path()));
        ASSERT_TRUE(m_list->save());
        TearDown();
        SetUp();
    }
    CObjPointer<ISynchron> projectNamed(const QString& name) const
    {
        return synchronNamed(*m_list, name);
    }
    void run(const CObjPointer<ISynchron>& p)
    {
        runSynchronToEnd(*m_list, m_host, p, {}, 30000);
    }
    std::string log() const
    {
        return m_host.texts().join(u'\n').toStdString();
    }
    bool logged(const QString& text) const
    {
        return !m_host.texts().filter(text).isEmpty();
    }
    // The final result line of the last run.
    QString resultLine() const
    {
        return m_host.resultLine();
    }
    // The end of a project on the given folder's side.
    static QString folderOf(const CObjPointer<ISynchron>& p, bool first)
    {
        return first ? p->firstFolder() : p->secondFolder();
    }

    TempTree m_dir;
    RecordingSynchronHost m_host;
    std::unique_ptr<ISynchronContainer> m_list;
};

} // namespace

// One btrfs volume seen three ways: its top level at Top (holding Docs and Music, folders nobody chose),
// its subvolume "@m" at M, and Top/shared bound at B. "docs" mirrors F3 into M/Docs, "bind" mirrors B/Music
// into F2, both deleting, with either end first in the list. With M and B unmounted (the top level still
// mounted, as after a failed mount at start-up) and the list read again, neither run starts: each names
// the volume that is not mounted at its place, Top/Docs and F2 keep their files, and the list still names
// the chosen folders. Mounted again, both run as before.
TEST_F(VolumePartsTest, AnEndOnAPartOfAVolumeIsMissingWhileThatPartIsNotMounted)
{
    QFile::remove(ISynchronContainer::projectsFilePath());
    const auto forget = qScopeGuard([] {
        QFile::remove(ISynchronContainer::projectsFilePath());
    });
    for (const int direction : {ISynchronFirstToSecond, ISynchronSecondToFirst}) {
        SCOPED_TRACE(direction);
        const fs::path base = m_dir.path() / ("d" + std::to_string(direction));
        const fs::path top = base / "Top";
        const fs::path m = base / "M";
        const fs::path b = base / "B";
        const fs::path f2 = base / "F2";
        const fs::path f3 = base / "F3";
        PartedVolume parts(top);
        if (!parts.volume.isMounted()) {
            GTEST_SKIP() << parts.volume.skipReason().toStdString();
        }
        writeFile(top / "Docs" / "keep-me.txt", "keep\n");
        writeFile(top / "Music" / "other.mp3", "other\n");
        writeFile(top / "shared" / "Music" / "shared.mp3", "shared\n");
        ASSERT_TRUE(PartMounts::createSubvolume(q(top / "@m")));
        fs::create_directories(top / "@m" / "Docs");
        writeFile(f3 / "a.txt", "a\n");
        fs::create_directories(f2);
        fs::create_directories(m);
        fs::create_directories(b);
        const auto mountParts = [&] {
            return parts.mounts.mountSubvolume(parts.device, QStringLiteral("@m"), q(m))
                && parts.mounts.bind(q(top / "shared"), q(b));
        };
        if (!mountParts()) {
            GTEST_SKIP() << "btrfs subvolumes or bind mounts cannot be mounted here";
        }
        // The end on a part of the volume is the destination of "docs" and the source of "bind".
        const bool forward = direction == ISynchronFirstToSecond;
        const QString docsName = QStringLiteral("docs %1").arg(direction);
        const QString bindName = QStringLiteral("bind %1").arg(direction);
        CObjPointer<ISynchron> docs =
            forward ? project(docsName, f3, m / "Docs", direction) : project(docsName, m / "Docs", f3, direction);
        CObjPointer<ISynchron> bind =
            forward ? project(bindName, b / "Music", f2, direction) : project(bindName, f2, b / "Music", direction);
        run(docs);
        EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
        run(bind);
        EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
        ASSERT_EQ(fileText(m / "Docs" / "a.txt"), "a\n");
        ASSERT_EQ(fileText(f2 / "shared.mp3"), "shared\n");

        ASSERT_TRUE(parts.mounts.unmount(q(m)));
        ASSERT_TRUE(parts.mounts.unmount(q(b)));
        ASSERT_NO_FATAL_FAILURE(restartList());
        // The end's side in the list: the second of "docs" and the first of "bind" going forward.
        const auto checkEnds = [&] {
            docs = projectNamed(docsName);
            bind = projectNamed(bindName);
            ASSERT_TRUE(docs && bind);
            EXPECT_EQ(folderOf(docs, !forward).toStdString(), (m / "Docs").native());
            EXPECT_EQ(folderOf(bind, forward).toStdString(), (b / "Music").native());
        };
        ASSERT_NO_FATAL_FAILURE(checkEnds());
        run(docs);
        EXPECT_EQ(resultLine().toStdString(), "Synchronize failed") << log();
        EXPECT_TRUE(logged(QStringLiteral("is not mounted at \"%1\".").arg(q(m)))) << log();
        EXPECT_EQ(fileText(top / "Docs" / "keep-me.txt"), "keep\n") << log();
        EXPECT_FALSE(fs::exists(top / "Docs" / "a.txt"));
        run(bind);
        EXPECT_EQ(resultLine().toStdString(), "Synchronize failed") << log();
        EXPECT_TRUE(logged(QStringLiteral("is not mounted at \"%1\".").arg(q(b)))) << log();
        EXPECT_EQ(fileText(f2 / "shared.mp3"), "shared\n") << log();
        EXPECT_FALSE(fs::exists(f2 / "other.mp3"));
        ASSERT_NO_FATAL_FAILURE(restartList());
        ASSERT_NO_FATAL_FAILURE(checkEnds());

        ASSERT_TRUE(mountParts());
        writeFile(f3 / "b.txt", "b\n");
        writeFile(top / "shared" / "Music" / "new.mp3", "new\n");
        run(docs);
        EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
        EXPECT_EQ(fileText(m / "Docs" / "b.txt"), "b\n");
        run(bind);
        EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
        EXPECT_EQ(fileText(f2 / "new.mp3"), "new\n");
        EXPECT_EQ(fileText(top / "Docs" / "keep-me.txt"), "keep\n");
    }
}

// An end on a subvolume follows it to another mount point that shows the same subvolume, once the folder
// below it is there; never to the volume's top level, which shows another part of it. The list keeps the
// part of an end on a subvolume, and nothing more for an end on a whole volume.
TEST_F(VolumePartsTest, AnEndFollowsItsPartOfTheVolumeToAnotherMountPoint)
{
    const fs::path top = m_dir.path() / "Top";
    const fs::path m = m_dir.path() / "M";
    const fs::path elsewhere = m_dir.path() / "Elsewhere";
    PartedVolume parts(top);
    if (!parts.volume.isMounted()) {
        GTEST_SKIP() << parts.volume.skipReason().toStdString();
    }
    ASSERT_TRUE(PartMounts::createSubvolume(q(top / "@m")));
    fs::create_directories(top / "@m" / "Docs" / "Work");
    fs::create_directories(top / "Docs" / "Work"); // the same path on the top level
    fs::create_directories(m);
    fs::create_directories(elsewhere);
    fs::create_directories(m_dir.path() / "Mirror");
    if (!parts.mounts.mountSubvolume(parts.device, QStringLiteral("@m"), q(m))) {
        GTEST_SKIP() << "btrfs subvolumes cannot be mounted here";
    }
    CObjPointer<ISynchron> p = ISynchron::create();
    ASSERT_TRUE(p->setFirstFolder(q(m / "Docs" / "Work")));
    ASSERT_TRUE(p->setSecondFolder(q(m_dir.path() / "Mirror")));
    ASSERT_TRUE(p->isReady());
    // The list keeps the part for the end on it; the end on a whole volume keeps the form it had.
    PListDict dict;
    p->saveToDict(dict);
    EXPECT_EQ(
        dict.value(QStringLiteral("FirstLocation")).value<PListDict>().value(QStringLiteral("MountRoot")).toString(),
        QStringLiteral("/@m"));
    EXPECT_FALSE(dict.value(QStringLiteral("SecondLocation")).value<PListDict>().contains(QStringLiteral("MountRoot")));

    ASSERT_TRUE(parts.mounts.unmount(q(m)));
    EXPECT_FALSE(p->followMovedVolumes());
    EXPECT_EQ(p->firstFolder().toStdString(), (m / "Docs" / "Work").native());
    QString reason;
    EXPECT_FALSE(p->isReady(&reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("is not mounted at \"%1\"").arg(q(m)))) << reason.toStdString();

    // The subvolume shown elsewhere, by a bind mount of its folder on the top level, without the end's folder.
    fs::remove(top / "@m" / "Docs" / "Work");
    ASSERT_TRUE(parts.mounts.bind(q(top / "@m"), q(elsewhere)));
    EXPECT_FALSE(p->followMovedVolumes());
    EXPECT_EQ(p->firstFolder().toStdString(), (m / "Docs" / "Work").native());
    fs::create_directories(elsewhere / "Docs" / "Work");
    EXPECT_TRUE(p->followMovedVolumes());
    EXPECT_EQ(p->firstFolder().toStdString(), (elsewhere / "Docs" / "Work").native());
    EXPECT_TRUE(p->isReady());
}

// A mount inside the source that shows the very folder at its place (a subvolume of the source's own btrfs
// volume mounted at its own place, a folder bound onto itself) is copied as the folder it is: nothing is
// remembered for it, a place remembered for it by an earlier version is forgotten, and once the mount is
// gone the next run copies what changed there. Another part of the volume mounted there is remembered as
// a disk: once it is gone, its place is left as it is on both sides.
TEST_F(VolumePartsTest, AMountThatShowsTheFolderAtItsPlaceIsCopiedAsThatFolder)
{
    enum Kind
    {
        Subvolume,
        BoundOntoItself,
        OtherSubvolume,
    };
    for (const Kind kind : {Subvolume, BoundOntoItself, OtherSubvolume}) {
        SCOPED_TRACE(int(kind));
        const fs::path base = m_dir.path() / ("k" + std::to_string(int(kind)));
        const fs::path top = base / "Top";
        const fs::path home = top / "Home";
        const fs::path vm = home / "vm";
        const fs::path mirror = base / "Mirror";
        PartedVolume parts(top);
        if (!parts.volume.isMounted()) {
            GTEST_SKIP() << parts.volume.skipReason().toStdString();
        }
        writeFile(home / "notes.txt", "notes\n");
        fs::create_directories(mirror);
        bool mounted = false;
        if (kind == Subvolume) {
            mounted = PartMounts::createSubvolume(q(vm))
                && parts.mounts.mountSubvolume(parts.device, QStringLiteral("Home/vm"), q(vm));
        } else if (kind == BoundOntoItself) {
            fs::create_directories(vm);
            mounted = parts.mounts.bind(q(vm), q(vm));
        } else {
            fs::create_directories(vm);
            mounted = PartMounts::createSubvolume(q(top / "@other"))
                && parts.mounts.mountSubvolume(parts.device, QStringLiteral("@other"), q(vm));
        }
        if (!mounted) {
            GTEST_SKIP() << "btrfs subvolumes or bind mounts cannot be mounted here";
        }
        writeFile(vm / "disk.img", "image one\n");
        CObjPointer<ISynchron> p =
            project(QStringLiteral("vm %1").arg(int(kind)), home, mirror, ISynchronFirstToSecond);
        // As a run of an earlier version remembered the place.
        p->setDisksBelowEnd(true, {QByteArray("vm")});
        run(p);
        EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
        EXPECT_EQ(fileText(mirror / "vm" / "disk.img"), "image one\n") << log();
        const bool own = kind != OtherSubvolume;
        EXPECT_EQ(p->disksBelowEnd(true), own ? QList<QByteArray>() : QList<QByteArray> {"vm"});

        ASSERT_TRUE(parts.mounts.unmount(q(vm)));
        if (own) {
            writeFile(vm / "disk.img", "image two\n");
            writeFile(vm / "new.txt", "new\n");
        }
        run(p);
        if (own) {
            EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful.") << log();
            EXPECT_EQ(fileText(mirror / "vm" / "disk.img"), "image two\n") << log();
            EXPECT_EQ(fileText(mirror / "vm" / "new.txt"), "new\n") << log();
            EXPECT_FALSE(logged(QStringLiteral("is not mounted"))) << log();
        } else {
            EXPECT_EQ(resultLine().toStdString(), "Synchronization was successful with some warnings.") << log();
            EXPECT_EQ(fileText(mirror / "vm" / "disk.img"), "image one\n") << log();
            EXPECT_TRUE(logged(QStringLiteral("is left as it is on both sides"))) << log();
        }
    }
}
