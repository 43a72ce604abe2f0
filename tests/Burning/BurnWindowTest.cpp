#include "Burning/BurningSupport.h"
#include "Shell/ShellSupport.h"
#include "Road/RoadSupport.h"

#include "NewInterface/ICoordinator.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/IBLocation.h"
#include "testsupport/ScratchMount.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>

namespace {

class BurnWindowTest : public ShellTest
{
protected:
    void TearDown() override
    {
        ShellTest::TearDown();
        DiscRecorder::removeImageBurners();
    }
    IBViewController viewController;
    ICoordinator coordinator;
};

}

// The whole path of a user: the burner chosen in the settings sheet's destination pop-up, "Backup Now"
// on the window, the setup panel offering that burner and "Burn"; the disc holds the project's archive
// folder with the archive and the project file, and the archive restores with plain tar.
TEST_F(BurnWindowTest, BackupNowBurnsTheArchiveToTheChosenBurner)
{
    ScratchMount medium(QStringLiteral("size=8m"));
    if (!medium.isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    const QString image = medium.path() + QStringLiteral("/disc.iso");
    const QString device = QStringLiteral("stdio:") + image;
    DiscRecorder::addImageBurner(DiscBurner {device, QString(), QString()});

    launchWithScreen(viewController, coordinator);
    ASSERT_TRUE(waitForStartupTick());
    ASSERT_EQ(IBackupBurner::shared(), controller->burning());

    const QString source = dir.filePath(QStringLiteral("Letters"));
    writeFile(source + QStringLiteral("/to mum.txt"), "Dear mum\n");
    writeFile(source + QStringLiteral("/data.bin"), noise(300000, 5));
    CObjPointer<CBackup> p =
        registry().insertNewBackup(QStringLiteral("Disc Road"), registry().getBackupAt(registry().newBackupIndex()));
    p->m_nFilters = 0;
    p->m_pLocation->fillFromFullPath(dir.filePath(QStringLiteral("folder")));
    p->addItemFromDisk(source);
    registry().makeSingleSelection(p);
    coordinator.reloadList();

    // The burner, chosen in the settings sheet's destination pop-up.
    controller->commands()->trigger(QStringLiteral("showProperties:"));
    IBSettingsViewController* sheet = IBSettingsViewController::sharedSettingsController();
    ASSERT_TRUE(sheet->isVisible());
    auto* popup = sheet->findChild<QComboBox*>(QStringLiteral("backupDevice"));
    int burner = -1;
    for (int i = 0; i < popup->count(); ++i) {
        const QVariant tag = popup->itemData(i);
        IBLocation* entry = tag.isValid() ? sheet->findBLDeviceByIndex(tag.toInt()) : nullptr;
        if (entry && entry->getDeviceType() == CBDeviceTypeDiscRecording
            && IBSettingsViewController::burnerForLocation(entry)->device == device) {
            burner = i;
        }
    }
    ASSERT_GE(burner, 0);
    popup->setCurrentIndex(burner);
    Q_EMIT popup->activated(burner);
    sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    ASSERT_EQ(p->getLocationDeviceType(), CBDeviceTypeDiscRecording);

    bool progressShown = false;
    QString offered;
    answerSetupPanel(true, QString(), [&offered](BurnSetupPanel* panel) {
        offered = panel->findChild<QComboBox*>(QStringLiteral("deviceMenu"))->currentData().toString();
    });
    whenShown<QDialog>(
        [&](QDialog* panel) {
            progressShown = panel->findChild<QProgressBar*>(QStringLiteral("burnProgress")) != nullptr;
        },
        QStringLiteral("burnProgressPanel"));
    coordinator.clickOnBB();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));

    EXPECT_TRUE(progressShown);
    EXPECT_EQ(offered, device);
    ASSERT_EQ(p->getArchCount(), 1);
    const QString out = dir.filePath(QStringLiteral("disc"));
    ASSERT_TRUE(readBackImage(image, out));
    const QMap<QString, QByteArray> disc = filesBelow(out);
    QStringList names = disc.keys();
    EXPECT_TRUE(names.contains(QStringLiteral("Disc Road/Disc Road.bif"))) << names.join(',').toStdString();
    const QStringList archives = names.filter(QRegularExpression(QStringLiteral("^Disc Road/[^/]*\\.t(ar|gz)$")));
    ASSERT_EQ(archives.size(), 1) << names.join(',').toStdString();

    const QString restored = dir.filePath(QStringLiteral("restored"));
    QDir().mkpath(restored);
    EXPECT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xf"), out + QLatin1Char('/') + archives.at(0), QStringLiteral("-C"), restored}), 0);
    const QMap<QString, QByteArray> back = filesBelow(restored);
    bool found = false;
    for (auto it = back.begin(); it != back.end(); ++it) {
        found = found || (it.key().endsWith(QStringLiteral("Letters/to mum.txt")) && it.value() == "Dear mum\n");
    }
    EXPECT_TRUE(found);
    // The build folder went once the disc was written.
    EXPECT_EQ(registry().getBurnBackupsCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(p->getDestPath()));
    EXPECT_TRUE(logText().contains(QStringLiteral("Burning succeeded")));
}
