#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Platform/Widgets/MountWatcher.h"
#include "testsupport/AccessListFacts.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <list>
#include <memory>

#include <sys/stat.h>

namespace {

using AccessListFacts::aclOf;
using AccessListFacts::modeOf;
using AccessListFacts::outputOf;
using AccessListFacts::setAcl;

// Synchronisations on the Synchronize screen, run with the real rsync from the main button, of a folder
// whose tree holds more than plain files and folders of one file system: other volumes mounted inside
// it, files with access control lists, links that point out of it.
class SynchronizeWholeTreeTest : public SyncScreenTest
{
protected:
    // Mounting reloads the screen, whose status line then says "Ready" in place of the verdict.
    void SetUp() override
    {
        m_mountsWereBlocked = MountWatcher::shared()->blockSignals(true);
        SyncScreenTest::SetUp();
        make();
        m_home = folder(QStringLiteral("Home"));
        m_mirror = folder(QStringLiteral("Mirror"));
        ASSERT_TRUE(QDir().mkpath(m_home + QStringLiteral("/docs")));
        ASSERT_TRUE(writeFile(m_home + QStringLiteral("/docs/cv.txt"), "curriculum"));
    }
    void TearDown() override
    {
        m_controller.reset();
        m_mounts.clear(); // unmounted before the temporary folders go, the innermost first
        SyncScreenTest::TearDown();
        MountWatcher::shared()->blockSignals(m_mountsWereBlocked);
    }
    // A volume of the type, mounted at the folder; the reason when it cannot be had here.
    QString mountVolume(const QString& fsType, const QString& at, int sizeMB = 16)
    {
        auto volume = std::make_unique<LoopVolume>(QStringLiteral("TREE"), sizeMB, fsType, at);
        if (!volume->isMounted()) {
            return volume->skipReason();
        }
        m_mounts.push_front(std::move(volume));
        return {};
    }
    QString runOneWay(const QString& source, const QString& destination)
    {
        dropOnPanelEnds(source, destination);
        pickDirection(ISynchronFirstToSecond);
        return runFromButton();
    }

    QString m_home;
    QString m_mirror;
    std::list<std::unique_ptr<LoopVolume>> m_mounts;
    bool m_mountsWereBlocked = false;
};

} // namespace

// A second disk mounted inside the chosen folder is the user's folder like any other: its files reach
// the copy, and the run is a plain success.
TEST_F(SynchronizeWholeTreeTest, ADiskMountedInsideTheFolderIsCopied)
{
    if (const QString why = mountVolume(QStringLiteral("ext4"), m_home + QStringLiteral("/Photos")); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    ASSERT_TRUE(writeFile(m_home + QStringLiteral("/Photos/beach.jpg"), "sand"));

    const QString log = runOneWay(m_home, m_mirror);
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/Photos/beach.jpg")).toStdString(), "sand") << log.toStdString();
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/docs/cv.txt")).toStdString(), "curriculum");
    EXPECT_EQ(screen()->tfStatus->text().toStdString(), std::string("Synchronization was successful."))
        << log.toStdString();
}

// A btrfs subvolume inside the chosen folder (the usual layout of several distributions) is copied too.
TEST_F(SynchronizeWholeTreeTest, ABtrfsSubvolumeInsideTheFolderIsCopied)
{
    if (const QString why = mountVolume(QStringLiteral("btrfs"), m_home, 128); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    bool made = false;
    outputOf(
        QStringLiteral("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"), m_home + "/Projects"}, &made);
    ASSERT_TRUE(made);
    ASSERT_TRUE(writeFile(m_home + QStringLiteral("/Projects/plan.txt"), "the plan"));

    const QString log = runOneWay(m_home, m_mirror);
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/Projects/plan.txt")).toStdString(), "the plan") << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text().toStdString(), std::string("Synchronization was successful."))
        << log.toStdString();
}

// What is kept out is named, and the run says it has warnings: a memory file system inside the folder.
// A disk mounted inside the destination is never deleted into, even by a run that deletes: the old copy
// of the kept-out folder stays as well.
TEST_F(SynchronizeWholeTreeTest, AMountKeptOutIsNamedAndAMountInsideTheDestinationIsNotDeletedInto)
{
    const QString scratch = m_home + QStringLiteral("/Scratch");
    ASSERT_TRUE(QDir().mkpath(scratch));
    ScratchMount tmpfs(QStringLiteral("size=1m"));
    if (!tmpfs.isMounted()) {
        GTEST_SKIP() << "mounting is refused here";
    }
    BindMount bound(tmpfs.path(), scratch);
    ASSERT_TRUE(bound.isMounted());
    ASSERT_TRUE(writeFile(scratch + QStringLiteral("/draft.txt"), "draft"));
    ASSERT_TRUE(QDir().mkpath(m_mirror + QStringLiteral("/Scratch")));
    ASSERT_TRUE(writeFile(m_mirror + QStringLiteral("/Scratch/older.txt"), "older"));
    if (const QString why = mountVolume(QStringLiteral("ext4"), m_mirror + QStringLiteral("/Disk")); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    ASSERT_TRUE(writeFile(m_mirror + QStringLiteral("/Disk/precious.txt"), "precious"));

    dropOnPanelEnds(m_home, m_mirror);
    pickDirection(ISynchronFirstToSecond);
    ASSERT_NO_FATAL_FAILURE(allowDeleting());
    const QString log = runFromButton();
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/Disk/precious.txt")).toStdString(), "precious") << log.toStdString();
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/Scratch/older.txt")).toStdString(), "older") << log.toStdString();
    EXPECT_FALSE(QFile::exists(m_mirror + QStringLiteral("/Scratch/draft.txt")));
    EXPECT_EQ(readFile(m_mirror + QStringLiteral("/docs/cv.txt")).toStdString(), "curriculum");
    EXPECT_TRUE(log.contains(scratch)) << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text().toStdString(),
              std::string("Synchronization was successful with some warnings."))
        << log.toStdString();
}

// A file whose access control list shuts its group out keeps that list in the copy, and so does a
// folder's default list.
TEST_F(SynchronizeWholeTreeTest, AccessControlListsAreKept)
{
    const QString salaries = m_home + QStringLiteral("/salaries.ods");
    ASSERT_TRUE(writeFile(salaries, "figures"));
    ASSERT_EQ(::chmod(QFile::encodeName(salaries).constData(), 0640), 0);
    ASSERT_TRUE(setAcl(QStringLiteral("u:nobody:rw,g::---"), salaries));
    ASSERT_EQ(modeOf(salaries), 0660u); // the group bits show the mask
    ASSERT_TRUE(setAcl(QStringLiteral("u:nobody:rx"), m_home + QStringLiteral("/docs"), true));

    const QString log = runOneWay(m_home, m_mirror);
    EXPECT_EQ(aclOf(m_mirror + QStringLiteral("/salaries.ods")).toStdString(), aclOf(salaries).toStdString())
        << log.toStdString();
    EXPECT_EQ(aclOf(m_mirror + QStringLiteral("/docs")).toStdString(),
              aclOf(m_home + QStringLiteral("/docs")).toStdString());
    EXPECT_EQ(screen()->tfStatus->text().toStdString(), std::string("Synchronization was successful."))
        << log.toStdString();
}

// Onto a file system that keeps modes but holds no access control lists, the copy's group bits are the
// list's group entry, not its mask; the file is named, and the run has warnings.
TEST_F(SynchronizeWholeTreeTest, OntoAnEndWithoutAccessControlListsTheGroupIsShutOutStill)
{
    ScratchMount ramfs(QStringLiteral("mode=0755"), QStringLiteral("ramfs"));
    if (!ramfs.isMounted()) {
        GTEST_SKIP() << "mounting is refused here";
    }
    const QString salaries = m_home + QStringLiteral("/salaries.ods");
    ASSERT_TRUE(writeFile(salaries, "figures"));
    ASSERT_TRUE(setAcl(QStringLiteral("u::rw,u:nobody:rw,g::---,o::---"), salaries));
    ASSERT_TRUE(writeFile(m_home + QStringLiteral("/shared.txt"), "for the group"));
    ASSERT_EQ(::chmod(QFile::encodeName(m_home + QStringLiteral("/shared.txt")).constData(), 0664), 0);

    const QString log = runOneWay(m_home, ramfs.path());
    EXPECT_EQ(readFile(ramfs.path() + QStringLiteral("/salaries.ods")).toStdString(), "figures") << log.toStdString();
    EXPECT_EQ(modeOf(ramfs.path() + QStringLiteral("/salaries.ods")), 0600u) << log.toStdString();
    EXPECT_EQ(modeOf(ramfs.path() + QStringLiteral("/shared.txt")), 0664u);
    EXPECT_TRUE(log.contains(QStringLiteral("access control list of \"salaries.ods\""))) << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text().toStdString(),
              std::string("Synchronization was successful with some warnings."))
        << log.toStdString();
}

// A symbolic link with an absolute target, even one inside the tree, is left out by rsync's guard of the
// receiving side: the link is named and the run has warnings. A relative link inside the tree is copied.
TEST_F(SynchronizeWholeTreeTest, ALinkLeftOutAsUnsafeIsNamed)
{
    ASSERT_TRUE(QFile::link(m_home + QStringLiteral("/docs/cv.txt"), m_home + QStringLiteral("/docs/abs")));
    ASSERT_TRUE(QFile::link(QStringLiteral("cv.txt"), m_home + QStringLiteral("/docs/rel")));

    const QString log = runOneWay(m_home, m_mirror);
    EXPECT_EQ(QFile::symLinkTarget(m_mirror + QStringLiteral("/docs/rel")).toStdString(),
              (m_mirror + QStringLiteral("/docs/cv.txt")).toStdString());
    EXPECT_FALSE(QFileInfo::exists(m_mirror + QStringLiteral("/docs/abs")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"docs/abs\""))) << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text().toStdString(),
              std::string("Synchronization was successful with some warnings."))
        << log.toStdString();
}
