#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/RsyncTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <utime.h>

namespace fs = std::filesystem;

namespace {

constexpr time_t kLater = 2000000000; // 2033: newer than anything the test makes now

// Synchronisations made on the Synchronize screen, where a name is a folder on one side and a file on
// the other, run with the real rsync from the main button.
class SynchronizeKindConflictTest : public SyncScreenTest
{
protected:
    // Other tests on the machine mount and unmount volumes meanwhile; each change reloads the screen,
    // whose status line then says "Ready" in place of the run's verdict that these tests read there.
    void SetUp() override
    {
        m_mountsWereBlocked = MountWatcher::shared()->blockSignals(true);
        SyncScreenTest::SetUp();
        make();
    }
    void TearDown() override
    {
        SyncScreenTest::TearDown();
        MountWatcher::shared()->blockSignals(m_mountsWereBlocked);
        // Names that are not UTF-8 cannot be removed through a QString: the tree goes byte by byte.
        std::error_code error;
        fs::remove_all(m_dir.path().toStdString(), error);
    }

    // The new-project row takes the two folders dropped on the top panel's ends, and the direction from
    // the main button's menu when it is not the default one.
    void dropFolders(const QString& first, const QString& second, int direction = 0)
    {
        ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(first, second));
        if (direction != 0) {
            pickDirection(direction);
        }
        ASSERT_EQ(current()->direction(), direction);
    }
    static QString leftAlone(const QString& name, const QString& kinds)
    {
        return QStringLiteral("\"%1\" is %2: left as it is").arg(name, kinds);
    }
    // A test folder as a path of bytes, for names that a QString cannot carry.
    fs::path bytePath(const QString& path) const
    {
        return fs::path(QFile::encodeName(path).toStdString());
    }
    static void makeLater(const fs::path& path)
    {
        const utimbuf times = {kLater, kLater};
        ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
    }

    bool m_mountsWereBlocked = false;
};

} // namespace

// A new synchronisation keeps its defaults ("Never delete anything", "Copy only files that are newer"):
// the user's newer file where the source has a folder, and the folder where the source has a file
// deeper down, are left as they are and named; the rest is copied and the run warns.
TEST_F(SynchronizeKindConflictTest, OneWayWithItsDefaultsKeepsTheNewerFileWhereTheSourceHasAFolder)
{
    const QString s = folder(QStringLiteral("S"));
    const QString d = folder(QStringLiteral("D"));
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/notes")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/notes/draft.txt"), "an old draft"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/report.txt"), "report"));
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/sub/inner.txt"), "a file in the source"));
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/.cache")));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/notes"), "the user's work"));
    setFileTime(d + QStringLiteral("/notes"), kLater);
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/sub/inner.txt")));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/sub/inner.txt/kept.txt"), "kept"));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/.cache"), "invisible files are left out"));

    dropFolders(s, d);
    EXPECT_FALSE(current()->isOptionDelete());
    EXPECT_TRUE(current()->isOptionConsiderModDate());
    current()->setExcludeInvisible(true); // a name that the run leaves out
    const QString log = runFromButton();

    EXPECT_EQ(readFile(d + QStringLiteral("/notes")), QByteArray("the user's work"));
    EXPECT_EQ(readFile(d + QStringLiteral("/sub/inner.txt/kept.txt")), QByteArray("kept"));
    EXPECT_EQ(readFile(d + QStringLiteral("/report.txt")), QByteArray("report"));
    EXPECT_EQ(readFile(d + QStringLiteral("/.cache")), QByteArray("invisible files are left out"));
    EXPECT_TRUE(
        log.contains(leftAlone(QStringLiteral("notes"), QStringLiteral("a folder in %1 and a file in %2").arg(s, d))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        leftAlone(QStringLiteral("sub/inner.txt"), QStringLiteral("a file in %1 and a folder in %2").arg(s, d))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("\".cache\""))) << "an excluded name is no conflict";
    EXPECT_TRUE(log.contains(QStringLiteral("No file is deleted in this run"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text(), QStringLiteral("Synchronization was successful with some warnings."));

    // With "Never delete anything" cleared in the settings the run mirrors: the folder replaces the file,
    // as it always did, and nothing is named.
    ASSERT_NO_FATAL_FAILURE(allowDeleting());
    const QString mirrorLog = runFromButton();
    EXPECT_TRUE(QFileInfo(d + QStringLiteral("/notes")).isDir());
    EXPECT_EQ(readFile(d + QStringLiteral("/notes/draft.txt")), QByteArray("an old draft"));
    EXPECT_TRUE(QFileInfo(d + QStringLiteral("/sub/inner.txt")).isFile());
    EXPECT_FALSE(mirrorLog.contains(QStringLiteral("left as it is"))) << mirrorLog.toStdString();
    EXPECT_TRUE(mirrorLog.contains(QStringLiteral("Synchronization was successful."))) << mirrorLog.toStdString();
}

// Both ways: each side holds a newer file where the other holds a folder. Neither pass replaces
// anything of the other side's kind; both newer files stay, both folders stay.
TEST_F(SynchronizeKindConflictTest, BothWaysKeepsTheNewerFileOnEachSide)
{
    const QString a = folder(QStringLiteral("A"));
    const QString b = folder(QStringLiteral("B"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/X"), "newer X in A"));
    setFileTime(a + QStringLiteral("/X"), kLater);
    ASSERT_TRUE(QDir().mkpath(b + QStringLiteral("/X")));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/X/in-b.txt"), "B's folder X"));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/Y"), "newer Y in B"));
    setFileTime(b + QStringLiteral("/Y"), kLater);
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/Y")));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/Y/in-a.txt"), "A's folder Y"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/only-a.txt"), "from A"));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/only-b.txt"), "from B"));

    dropFolders(a, b, ISynchronBothWays);
    const QString log = runFromButton();

    EXPECT_EQ(readFile(a + QStringLiteral("/X")), QByteArray("newer X in A"));
    EXPECT_EQ(readFile(b + QStringLiteral("/Y")), QByteArray("newer Y in B"));
    EXPECT_EQ(readFile(b + QStringLiteral("/X/in-b.txt")), QByteArray("B's folder X"));
    EXPECT_EQ(readFile(a + QStringLiteral("/Y/in-a.txt")), QByteArray("A's folder Y"));
    EXPECT_FALSE(QFileInfo::exists(a + QStringLiteral("/X/in-b.txt")));
    EXPECT_FALSE(QFileInfo::exists(b + QStringLiteral("/Y/in-a.txt")));
    EXPECT_EQ(readFile(a + QStringLiteral("/only-b.txt")), QByteArray("from B"));
    EXPECT_EQ(readFile(b + QStringLiteral("/only-a.txt")), QByteArray("from A"));
    const QString x = leftAlone(QStringLiteral("X"), QStringLiteral("a file in %1 and a folder in %2").arg(a, b));
    const QString y = leftAlone(QStringLiteral("Y"), QStringLiteral("a folder in %1 and a file in %2").arg(a, b));
    EXPECT_EQ(log.count(x), 1) << log.toStdString();
    EXPECT_EQ(log.count(y), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.toStdString();
}

// Names that are not UTF-8, and a name with a line feed, each a folder in the source and a newer file in
// the destination: each leaves out itself alone. The source's ordinary names that differ from them only
// in those bytes (nAx and n\xfex beside n\xffx, latZ beside lat\xe9) are copied; the conflicts stay as
// they were on both sides; the log names each conflict on one line of its own, the undecodable bytes and
// the line feed escaped.
TEST_F(SynchronizeKindConflictTest, NamesThatAreNotUtf8LeaveOutThemselvesAlone)
{
    const QString s = folder(QStringLiteral("S"));
    const QString d = folder(QStringLiteral("D"));
    const fs::path src = bytePath(s);
    const fs::path dst = bytePath(d);
    for (const std::string conflict : {"n\xffx", "lat\xe9", "l\nf"}) {
        RsyncTestSupport::writeFile(src / conflict / "inside.txt", "the source's folder\n");
        RsyncTestSupport::writeFile(dst / conflict, "the destination's newer file\n");
        makeLater(dst / conflict);
    }
    for (const std::string ordinary : {"nAx", "n\xfex", "latZ", "lXf", "l?f"}) {
        RsyncTestSupport::writeFile(src / ordinary, "ordinary " + ordinary + "\n");
    }
    const auto sourceBefore = RsyncTestSupport::snapshot(src);

    dropFolders(s, d);
    const QString log = runFromButton();

    const auto inD = RsyncTestSupport::snapshot(dst);
    for (const std::string ordinary : {"nAx", "n\xfex", "latZ", "lXf", "l?f"}) {
        EXPECT_EQ(inD.count(ordinary) ? inD.at(ordinary).content : "(missing)", "ordinary " + ordinary + "\n")
            << ordinary;
    }
    for (const std::string conflict : {"n\xffx", "lat\xe9", "l\nf"}) {
        ASSERT_TRUE(inD.count(conflict)) << conflict;
        EXPECT_EQ(inD.at(conflict).type, 'f') << conflict;
        EXPECT_EQ(inD.at(conflict).content, "the destination's newer file\n") << conflict;
        EXPECT_FALSE(inD.count(conflict + "/inside.txt")) << conflict;
    }
    EXPECT_EQ(inD.size(), 8u);
    std::string diff;
    EXPECT_TRUE(RsyncTestSupport::sameEntries(RsyncTestSupport::snapshot(src), sourceBefore, &diff)) << diff;

    const QString kinds = QStringLiteral("a folder in %1 and a file in %2").arg(s, d);
    for (const QString& shown : {QStringLiteral("n\\377x"), QStringLiteral("lat\\351"), QStringLiteral("l\\nf")}) {
        EXPECT_TRUE(log.contains(leftAlone(shown, kinds))) << shown.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("\nf\" is a folder"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.toStdString();
}

// 2,000 names 14 folders deep, each a folder in the source and a newer file in the destination, beside
// 2,000 ordinary files: together their paths run far past what one command line may hold. The run
// copies every ordinary file, leaves every conflict as it was, names each and ends with a warning.
TEST_F(SynchronizeKindConflictTest, ThousandsOfLongConflictsLeaveTheOrdinaryFilesToBeCopied)
{
    const QString s = folder(QStringLiteral("S"));
    const QString d = folder(QStringLiteral("D"));
    constexpr int kCount = 2000;
    fs::path deep;
    for (int level = 1; level <= 13; ++level) {
        deep /= std::string(90, char('a' + level)) + std::to_string(level);
    }
    const fs::path src = bytePath(s) / deep;
    const fs::path dst = bytePath(d) / deep;
    fs::create_directories(src);
    fs::create_directories(dst);
    const auto name = [](const char* kind, int i) {
        return std::string(kind) + std::to_string(i) + std::string(90, 'n');
    };
    for (int i = 0; i < kCount; ++i) {
        fs::create_directory(src / name("conflict", i));
        RsyncTestSupport::writeFile(src / name("conflict", i) / "inside.txt", "folder");
        RsyncTestSupport::writeFile(dst / name("conflict", i), "newer file");
        makeLater(dst / name("conflict", i));
        RsyncTestSupport::writeFile(src / name("ordinary", i), std::to_string(i));
    }
    ASSERT_GT((dst / name("conflict", kCount - 1)).native().size(), 1300u);

    dropFolders(s, d);
    const QString log = runFromButton(180000);

    const auto inD = RsyncTestSupport::snapshot(dst);
    int copied = 0;
    int kept = 0;
    for (int i = 0; i < kCount; ++i) {
        const auto ordinary = inD.find(name("ordinary", i));
        copied += ordinary != inD.end() && ordinary->second.content == std::to_string(i);
        const auto conflict = inD.find(name("conflict", i));
        kept += conflict != inD.end() && conflict->second.type == 'f' && conflict->second.content == "newer file";
    }
    EXPECT_EQ(copied, kCount);
    EXPECT_EQ(kept, kCount);
    EXPECT_EQ(inD.size(), size_t(2 * kCount));
    EXPECT_EQ(log.count(QStringLiteral(": left as it is")), kCount);
    EXPECT_FALSE(log.contains(QStringLiteral("Argument list too long"))) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.right(2000).toStdString();
}
