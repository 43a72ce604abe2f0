#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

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
    whenShown<ISynchronPropertiesController>([](ISynchronPropertiesController* sheet) {
        QCheckBox* never = sheet->findChild<QCheckBox*>(QStringLiteral("optionDelete"));
        EXPECT_TRUE(never->isChecked());
        never->click();
        sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    screen()->btnProperties->click();
    ASSERT_TRUE(current()->isOptionDelete());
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
