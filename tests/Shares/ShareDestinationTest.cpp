#include "Shell/ShellSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/ILocationDialog.h"
#include "NewInterface/IBContentViewController.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Locations/IBLocation.h"
#include "testsupport/SmbShare.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

namespace {

// Answers the waiting dialog of a build whenever it shows: notes it, and presses Cancel at once, so
// that a build that waits for its destination ends instead of counting down.
class WaitDialogAnswer
{
public:
    WaitDialogAnswer()
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ILocationDialog* dialog = ILocationDialog::sharedLocationDialog();
            if (dialog->isVisible()) {
                ++shown;
                dialog->clickCancel();
            }
        });
        m_timer.start();
    }
    int shown = 0;

private:
    QTimer m_timer;
};

} // namespace

// The application's window with a project whose destination is a folder on a real SMB share, served by
// a private smbd and mounted through a private GVfs session.
class ShareDestinationTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        VX_START_SMB_SHARE(share);
        registry().setTarTool(QStringLiteral("/usr/bin/tar"));
        launchWithScreen(viewController, coordinator);
        ASSERT_TRUE(waitForStartupTick());
    }
    void TearDown() override
    {
        if (IBSettingsViewController* sheet = IBSettingsViewController::sharedSettingsController();
            sheet->isVisible()) {
            sheet->clickCancel();
        }
        if (IBContentViewController* restore = coordinator.restoreDetailsViewController();
            restore && restore->_restoreDetailsDialog) {
            restore->_restoreDetailsDialog->hide();
        }
        ShellTest::TearDown();
        g_appClosing = 0;
        // The registry keeps the window controller of its last run; with nothing queued, an empty run
        // lets it forget the one this test destroyed.
        registry().buildSelectedBackups(nullptr);
    }

    // A saved project of one small folder whose destination is "Backups" on the share, chosen while the
    // share was mounted (as in the panel), selected alone. The share stays mounted.
    CObjPointer<CBackup> addShareProject(const QString& name, bool automount)
    {
        CObjPointer<CBackup> none;
        QString output;
        if (!share.isMounted() && !share.mount(&output)) {
            ADD_FAILURE() << output.toStdString();
            return none;
        }
        const QString source = dir.filePath(name + QStringLiteral("-src"));
        writeFile(source + QStringLiteral("/data.bin"), noise(5000, 5));
        writeFile(source + QStringLiteral("/note.txt"), QByteArray("a note\n"));
        const QString destination = share.mountedPath() + QStringLiteral("/Backups");
        if (!QDir().mkpath(destination)) {
            ADD_FAILURE() << "cannot make " << destination.toStdString();
            return none;
        }
        CObjPointer<CBackup> p = registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
        p->m_nFilters = 0;
        EXPECT_TRUE(p->m_pLocation->fillFromFullPath(destination));
        EXPECT_EQ(p->m_pLocation->getDeviceType(), CBDeviceTypeNetworkVolume);
        EXPECT_EQ(p->m_pLocation->getURLStr(), share.url());
        p->m_pLocation->setAutomount(automount);
        p->addItemFromDisk(source);
        EXPECT_TRUE(p->save());
        registry().makeSingleSelection(p);
        coordinator.reloadList();
        return p;
    }
    // The window's Backup command; true when the run ended.
    bool buildFromWindow()
    {
        controller->commands()->trigger(QStringLiteral("buildBackup:"));
        return spinUntil([] {
            return !registry().isRunning();
        });
    }
    QString log() const
    {
        return logText();
    }
    int linesContaining(const QString& part) const
    {
        return int(logText().count(part));
    }

    SmbShare share;
    IBViewController viewController;
    ICoordinator coordinator;
    // Any alert nobody expects answers at once instead of waiting.
    ScriptedAlerts unexpectedAlerts;
};

// The share is unmounted and the project does not mount it: the build waits for its destination. The
// user mounts the share during the countdown (as a file manager does, with gio): the dialog sees it at
// once, closes, and the build goes on and succeeds.
TEST_F(ShareDestinationTest, ShareMountedDuringTheWaitEndsItAndTheBuildSucceeds)
{
    const CObjPointer<CBackup> p = addShareProject(QStringLiteral("Waiting"), false);
    ASSERT_FALSE(p.isNull());
    QString output;
    ASSERT_TRUE(share.unmount(&output)) << output.toStdString();

    bool shown = false;
    qint64 closedAfterMount = -1; // ms from the share's folder showing to the dialog's end
    QElapsedTimer sinceMounted;
    whenShown<ILocationDialog>([&](ILocationDialog* dialog) {
        shown = true;
        QObject::connect(
            dialog,
            &QDialog::finished,
            dialog,
            [&] {
                // The share may have shown since the last look.
                closedAfterMount = sinceMounted.isValid() ? sinceMounted.elapsed() : share.isMounted() ? 0 : -2;
            },
            Qt::SingleShotConnection);
        share.startMount();
        // Notes when the share's folder shows; a dialog that has not seen it 5 s later is cancelled,
        // so that the test ends long before the countdown.
        auto* watch = new QTimer(dialog);
        watch->setInterval(20);
        QObject::connect(watch, &QTimer::timeout, dialog, [&, dialog, watch] {
            if (!sinceMounted.isValid() && share.isMounted()) {
                sinceMounted.start();
            }
            if (!dialog->isVisible() || closedAfterMount != -1) {
                watch->deleteLater();
            } else if (sinceMounted.isValid() && sinceMounted.elapsed() > 5000) {
                dialog->clickCancel();
            }
        });
        watch->start();
    });
    ASSERT_TRUE(buildFromWindow());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(share.waitForMount(10000, &output)) << output.toStdString();
    EXPECT_GE(closedAfterMount, 0) << "the dialog ended before the share showed, or not at all";
    EXPECT_LT(closedAfterMount, 1500) << "the dialog saw the share only after " << closedAfterMount << " ms";
    EXPECT_EQ(linesContaining(QStringLiteral("Terminated")), 0) << log().toStdString();
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();
    // The archive is on the server.
    const QString folder = p->getAbsolutePathName(false, false);
    ASSERT_TRUE(folder.startsWith(share.mountedPath() + QLatin1Char('/'))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(share.servedFolder() + folder.mid(share.mountedPath().size()) + QLatin1Char('/')
                                  + p->getArchiveName(0)));
}

// "Mount automatically before a backup" ticked in the settings sheet and confirmed is in the project
// file: the project read back fresh has it.
TEST_F(ShareDestinationTest, MountAutomaticallyIsKeptInTheProjectFile)
{
    const CObjPointer<CBackup> p = addShareProject(QStringLiteral("Kept"), false);
    ASSERT_FALSE(p.isNull());
    IBSettingsViewController* sheet = IBSettingsViewController::sharedSettingsController();
    controller->commands()->trigger(QStringLiteral("showProperties:"));
    ASSERT_TRUE(sheet->isVisible());
    auto* automount = sheet->findChild<QCheckBox*>(QStringLiteral("checkAutomount"));
    ASSERT_NE(automount, nullptr);
    ASSERT_TRUE(automount->isVisibleTo(sheet) && automount->isEnabled());
    EXPECT_FALSE(automount->isChecked());
    automount->setChecked(true);
    sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    ASSERT_FALSE(sheet->isVisible());
    EXPECT_TRUE(p->getLocation()->isAutomount());

    CObjPointer<CBackup> fresh(new CBackup(p->getName()));
    ASSERT_TRUE(fresh->load(p->makeBifFileName(), false)) << fresh->errorString().toStdString();
    EXPECT_TRUE(fresh->getLocation()->isAutomount());
    EXPECT_EQ(fresh->getLocation()->getURLStr(), share.url());
}

// With "Mount automatically" on and the share unmounted, each build mounts the share by itself (a guest
// share, as a person mounts it without a password) and succeeds, three times in a row. A share that
// cannot be mounted (its server stopped) leads to the waiting dialog, and the log says why in gio's
// own words.
TEST_F(ShareDestinationTest, EachBuildMountsTheShareItselfAndAFailedMountSaysWhy)
{
    const CObjPointer<CBackup> p = addShareProject(QStringLiteral("Auto"), true);
    ASSERT_FALSE(p.isNull());
    WaitDialogAnswer waits;
    QString output;
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(share.unmount(&output)) << output.toStdString();
        writeFile(dir.filePath(QStringLiteral("Auto-src/run.txt")), QByteArray::number(run), false);
        ASSERT_TRUE(buildFromWindow());
        EXPECT_EQ(waits.shown, 0) << "run " << run << "\n" << log().toStdString();
        EXPECT_TRUE(share.isMounted()) << "run " << run;
        ASSERT_EQ(p->getArchCount(), run) << "run " << run << "\n" << log().toStdString();
    }
    EXPECT_EQ(linesContaining(QStringLiteral("Terminated")), 0) << log().toStdString();

    ASSERT_TRUE(share.unmount(&output)) << output.toStdString();
    share.stopServer();
    ASSERT_TRUE(buildFromWindow());
    EXPECT_EQ(waits.shown, 1);
    EXPECT_EQ(p->getArchCount(), 3);
    const QString text = log();
    EXPECT_EQ(linesContaining(QStringLiteral("Terminated")), 1) << text.toStdString();
    // gio's own words for a server that does not answer, next to the share's address.
    EXPECT_EQ(linesContaining(QStringLiteral("Connection refused")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(share.url())) << text.toStdString();

    // The settings sheet's Mount button says the same.
    IBSettingsViewController* sheet = IBSettingsViewController::sharedSettingsController();
    controller->commands()->trigger(QStringLiteral("showProperties:"));
    ASSERT_TRUE(sheet->isVisible());
    auto* mount = sheet->findChild<QPushButton*>(QStringLiteral("btnMount"));
    ASSERT_NE(mount, nullptr);
    ASSERT_TRUE(mount->isVisibleTo(sheet) && mount->isEnabled());
    mount->click();
    EXPECT_EQ(linesContaining(QStringLiteral("Connection refused")), 2) << log().toStdString();
}

// With the server stopped and the share unmounted, the restore sheet cannot reach the project's
// archives: each is marked "(N/A)".
TEST_F(ShareDestinationTest, RestoreSheetMarksArchivesOfAShareThatCannotBeMounted)
{
    const CObjPointer<CBackup> p = addShareProject(QStringLiteral("Away"), true);
    ASSERT_FALSE(p.isNull());
    ASSERT_TRUE(buildFromWindow());
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();
    QString output;
    ASSERT_TRUE(share.unmount(&output)) << output.toStdString();
    share.stopServer();

    IBContentViewController* restore = coordinator.restoreDetailsViewController();
    restore->showRestoreDetailsScheetForBackup(p, coordinator.contentView());
    ASSERT_TRUE(restore->_restoreDetailsDialog->isVisible());
    QComboBox* archives = restore->backupArchives.data();
    ASSERT_EQ(archives->count(), 1);
    EXPECT_TRUE(archives->itemText(0).startsWith(QStringLiteral("(N/A) "))) << archives->itemText(0).toStdString();
    EXPECT_EQ(archives->itemData(0).toInt(), 0);
}
