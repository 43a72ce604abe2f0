#include "Shell/ShellSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBViewController.h"
#include "testsupport/ScratchMount.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// How the folder chosen for temporary files is spoiled after it was chosen in Preferences.
struct Spoil
{
    const char* name;
    const char* reason; // what the log and the status line say of it; empty when the run goes on
};

const Spoil kSpoils[] = {
    // The folder and the folder that held it removed: nothing is made in their stead.
    {"missing", "is missing"},
    {"file", "is not a folder"},
    {"readOnly", "cannot be written to: Read-only file system."},
    {"full", "cannot be written to: No space left on device."},
    // Only the folder removed: it is made again, and the runs go on.
    {"remade", ""},
};

class TemporaryFolder : public ShellTest, public ::testing::WithParamInterface<Spoil>
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(launchReadyToRun(viewController, coordinator));
    }
    void TearDown() override
    {
        CBackupContainer::setUseCustomTmpFolder(false);
        ShellTest::TearDown();
    }

    // Preferences, "Use this folder for temporary files" with folder, OK.
    void chooseTemporaryFolder(const QString& folder)
    {
        whenShown<QDialog>(
            [folder](QDialog* preferences) {
                auto* use = preferences->findChild<QCheckBox*>(QStringLiteral("_useCustomTmpFolder"));
                if (!use->isChecked()) {
                    use->click();
                }
                preferences->findChild<QLineEdit*>(QStringLiteral("_customTmpFolder"))->setText(folder);
                preferences->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
            },
            QStringLiteral("dlgWindow"));
        controller->commands()->trigger(QStringLiteral("showPreferences:"));
    }
    bool command(const char* name)
    {
        const bool done = controller->commands()->trigger(QString::fromLatin1(name));
        return done && spinUntil([] {
            return !registry().isRunning();
        });
    }
    // What the command logged.
    QString logOf(const char* name)
    {
        const qsizetype from = logText().size();
        EXPECT_TRUE(command(name));
        return logText().mid(from);
    }
    QString source() const
    {
        return dir.filePath(QStringLiteral("Files"));
    }

    ScriptedAlerts alerts;
    IBViewController viewController;
    ICoordinator coordinator;
};

} // namespace

// A folder for temporary files that is missing, is no folder or cannot be written to stops a build and
// a restore before they make anything, and the log and the status line name the folder and the reason;
// a folder that is only missing (its parent is there) is made again and the runs go on.
TEST_P(TemporaryFolder, RunsNameTheFolderAndTheReason)
{
    const Spoil spoil = GetParam();
    const QString holder = dir.filePath(QStringLiteral("Scratch"));
    QString folder = holder + QStringLiteral("/Temporaries");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString name = QLatin1String(spoil.name);
    std::unique_ptr<ScratchMount> scratch;
    if (name == QLatin1String("readOnly") || name == QLatin1String("full")) {
        scratch = std::make_unique<ScratchMount>(QStringLiteral("size=64k"));
        if (!scratch->isMounted()) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        }
        folder = scratch->path();
    }
    chooseTemporaryFolder(folder);
    ASSERT_TRUE(CBackupContainer::useCustomTmpFolder());
    ASSERT_EQ(CBackupContainer::getTmpFolderPath(), folder);

    writeFile(source() + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(source() + QStringLiteral("/sub/b.bin"), noise(5000, 9));
    QDir().mkpath(dir.filePath(QStringLiteral("dest")));
    CObjPointer<CBackup> p = registry().insertNewBackup(QStringLiteral("Scratch"),
                                                        registry().getBackupAt(registry().newBackupIndex()));
    p->m_nFilters = 0;
    p->m_nMethod = CBMethodVersioned;
    p->m_pLocation->fillFromFullPath(dir.filePath(QStringLiteral("dest")));
    p->addItemFromDisk(source());
    registry().makeSingleSelection(p);
    coordinator.reloadList();
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    const Snapshot built = snapshot(source());
    writeFile(source() + QStringLiteral("/a.txt"), "changed since\n");
    const Snapshot changed = snapshot(source());

    if (name == QLatin1String("missing")) {
        ASSERT_TRUE(QDir(holder).removeRecursively());
    } else if (name == QLatin1String("file")) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        writeFile(folder, "a file now\n");
    } else if (name == QLatin1String("readOnly")) {
        ASSERT_TRUE(scratch->remount(QStringLiteral("ro")));
    } else if (name == QLatin1String("full")) {
        ASSERT_FALSE(scratch->fillUp().isEmpty());
    } else {
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    const QString reason = QLatin1String(spoil.reason);
    const QString named = QStringLiteral("The folder for temporary files \"%1\" %2").arg(folder, reason);
    // A build.
    QString log = logOf("buildBackup:");
    if (reason.isEmpty()) {
        EXPECT_EQ(p->getArchCount(), 2) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" was missing and has been made again").arg(folder)))
            << log.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir());
    } else {
        EXPECT_EQ(p->getArchCount(), 1);
        EXPECT_TRUE(log.contains(named)) << log.toStdString();
        EXPECT_TRUE(p->getBackupPeer()->lastStatusString().contains(named))
            << p->getBackupPeer()->lastStatusString().toStdString();
    }

    // A restore of the first archive to the original places.
    p->setSelectedArchiveIndex(0);
    log = logOf("restoreFromBackupToOriginal:");
    if (reason.isEmpty()) {
        EXPECT_EQ(snapshot(source()), built) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("has succeeded"))) << log.toStdString();
    } else {
        EXPECT_EQ(snapshot(source()), changed) << log.toStdString();
        EXPECT_TRUE(log.contains(named)) << log.toStdString();
        EXPECT_TRUE(p->getBackupPeer()->lastStatusString().contains(named))
            << p->getBackupPeer()->lastStatusString().toStdString();
    }
    if (name == QLatin1String("readOnly")) {
        ASSERT_TRUE(scratch->remount(QStringLiteral("rw")));
    }
}

INSTANTIATE_TEST_SUITE_P(Spoiled, TemporaryFolder, ::testing::ValuesIn(kSpoils), [](const auto& info) {
    return std::string(info.param.name);
});
