#include "Road/RoadSupport.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/PartMounts.h"

#include <memory>

namespace {

struct OwnPlaceCase
{
    const char* name;
    // How Home/vm is made and what is mounted there: the subvolume Home/vm mounted at its own place, the
    // folder bound onto itself, or another subvolume of the volume (a part that is not the folder there).
    enum Kind
    {
        Subvolume,
        BoundOntoItself,
        OtherSubvolume,
    } kind;
};

void PrintTo(const OwnPlaceCase& row, std::ostream* out)
{
    *out << row.name;
}

// Incremental backups of Home, a folder of a btrfs volume (in the test's folder), with something mounted
// at Home/vm; built with the real tar.
class OwnPlaceMountTest : public RoadTest, public ::testing::WithParamInterface<OwnPlaceCase>
{
protected:
    void TearDown() override
    {
        RoadTest::TearDown();
        m_mounts.reset();
        m_volume.reset();
    }
    QString top() const
    {
        return dir.filePath(QStringLiteral("Top"));
    }
    QString home() const
    {
        return top() + QStringLiteral("/Home");
    }
    QString vm() const
    {
        return home() + QStringLiteral("/vm");
    }
    // The volume with Home and its notes, and vm mounted as the row says; the reason when it cannot be.
    QString mountVm()
    {
        m_volume = std::make_unique<LoopVolume>(QStringLiteral("OWNPLACE"), 128, QStringLiteral("btrfs"), top());
        if (!m_volume->isMounted()) {
            return m_volume->skipReason();
        }
        m_mounts = std::make_unique<PartMounts>();
        writeFile(home() + QStringLiteral("/notes.txt"), "notes");
        const QString device = PartMounts::deviceAt(top());
        bool mounted = false;
        switch (GetParam().kind) {
        case OwnPlaceCase::Subvolume:
            mounted =
                PartMounts::createSubvolume(vm()) && m_mounts->mountSubvolume(device, QStringLiteral("Home/vm"), vm());
            break;
        case OwnPlaceCase::BoundOntoItself:
            mounted = QDir().mkpath(vm()) && m_mounts->bind(vm(), vm());
            break;
        case OwnPlaceCase::OtherSubvolume:
            mounted = QDir().mkpath(vm()) && PartMounts::createSubvolume(top() + QStringLiteral("/@other"))
                && m_mounts->mountSubvolume(device, QStringLiteral("@other"), vm());
            break;
        }
        if (!mounted) {
            return QStringLiteral("btrfs subvolumes or bind mounts cannot be made here");
        }
        writeFile(vm() + QStringLiteral("/disk.img"), "image one");
        setOldTime(vm());
        setOldTime(home());
        letChangesAge();
        return {};
    }
    std::string log() const
    {
        return rec.fileLines.join('\n').toStdString();
    }
    bool namesTheDisk() const
    {
        return rec.logged(QStringLiteral("The disk of \"%1\" is not mounted").arg(vm()));
    }
    QStringList members(const CObjPointer<CBackup>& p, int index) const
    {
        return archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(index))).value_or(QStringList());
    }

    std::unique_ptr<LoopVolume> m_volume;
    std::unique_ptr<PartMounts> m_mounts;
};

} // namespace

// What a mount at Home/vm shows is archived with Home at build 1. A subvolume mounted at its own place, or
// a folder bound onto itself, is no other disk: nothing is remembered for it (a place an earlier version
// remembered for it is forgotten), and once the mount is gone build 2 archives what changed in vm and ends
// as any build does. Another part of the volume mounted there is a disk of its own: build 2 names it as
// not mounted and archives nothing of the folder it left behind.
TEST_P(OwnPlaceMountTest, AMountThatShowsTheFolderAtItsPlaceIsNoOtherDisk)
{
    if (const QString why = mountVm(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    const bool own = GetParam().kind != OwnPlaceCase::OtherSubvolume;
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = CBMethodIncremental;
    // As a build of an earlier version remembered the place.
    p->nestedDisks().setPlaces({vm()});
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();
    EXPECT_TRUE(members(p, 0).contains(QStringLiteral("Home/vm/disk.img"))) << log();
    EXPECT_EQ(p->nestedDisks().places(), own ? QStringList() : QStringList {vm()});

    ASSERT_TRUE(m_mounts->unmount(vm()));
    writeFile(vm() + QStringLiteral("/disk.img"), "image two", false);
    writeFile(vm() + QStringLiteral("/new.txt"), "new", false);
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(namesTheDisk(), !own) << log();
    if (!own) {
        // Nothing changed but the disk's going: the empty folder it left behind is no change.
        EXPECT_EQ(p->getArchCount(), 1) << log();
        EXPECT_EQ(p->nestedDisks().places(), QStringList {vm()});
        return;
    }
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    ASSERT_EQ(p->getArchCount(), 2) << log();
    const QStringList second = members(p, 1);
    EXPECT_TRUE(second.contains(QStringLiteral("Home/vm/disk.img"))) << second.join('\n').toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("Home/vm/new.txt"))) << second.join('\n').toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("Home/notes.txt"))) << second.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Mounts,
                         OwnPlaceMountTest,
                         ::testing::Values(OwnPlaceCase {"Subvolume", OwnPlaceCase::Subvolume},
                                           OwnPlaceCase {"BoundOntoItself", OwnPlaceCase::BoundOntoItself},
                                           OwnPlaceCase {"OtherSubvolume", OwnPlaceCase::OtherSubvolume}),
                         [](const ::testing::TestParamInfo<OwnPlaceCase>& info) {
                             return std::string(info.param.name);
                         });
