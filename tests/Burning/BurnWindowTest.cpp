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
        CBackupContainer::setUseCustomTmpFolder(false);
    }
    IBViewController viewController;
    ICoordinator coordinator;
};

// The real recorder, except that the burns it is told of (counted from 1) fail as a drive's write error
// ends a burn.
class FailingBurns : public XorrisoDiscRecorder
{
public:
    QList<int> failing;
    int burns = 0;

    bool startBurn(const DiscBurnRequest& request, QString* error) override
    {
        if (failing.contains(++burns)) {
            if (error) {
                *error = QStringLiteral("write error");
            }
            return false;
        }
        return XorrisoDiscRecorder::startBurn(request, error);
    }
};

// How a burn that has written disc 1 stops at disc 2.
enum class DiscTwo
{
    TooLarge, // one archive larger than a disc: the too-large alert
    Fails, // the burn fails and the user does not try again
    Cancelled, // the setup panel is cancelled and the user does not try again
    FailsRetriedCancelled, // the burn fails, "Yes", the next setup panel is cancelled, "No"
};

struct StopRow
{
    const char* name;
    DiscTwo discTwo;
    QStringList alerts;
};

void PrintTo(const StopRow& row, std::ostream* out)
{
    *out << row.name;
}

class BurnStoppedAtDiscTwo : public BurnWindowTest, public ::testing::WithParamInterface<StopRow>
{
protected:
    FailingBurns recorder;
};

QString lastCapture(const QString& text, const QString& pattern)
{
    QString found;
    QRegularExpressionMatchIterator it =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext()) {
        found = it.next().captured(1);
    }
    return found;
}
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

// A burn through the window that wrote disc 1 and then stopped keeps the archives and the build folder
// where the log says; disc 1 holds what the log says; nothing is recorded as burnt; and the kept folder's
// archive restores with plain tar.
TEST_P(BurnStoppedAtDiscTwo, KeepsTheArchivesWhereTheLogSays)
{
    const StopRow& row = GetParam();
    ScratchMount medium(QStringLiteral("size=1m"));
    if (!medium.isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    const QString device = QStringLiteral("stdio:") + medium.path() + QStringLiteral("/disc.iso");
    DiscRecorder::addImageBurner(DiscBurner {device, QString(), QString()});

    launchWithScreen(viewController, coordinator);
    ASSERT_TRUE(waitForStartupTick());
    controller->burning()->setRecorder(&recorder);
    // The run's build folder lies in the test's own folder.
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    CBackupContainer::setCustomTmpFolderPath(temporary);
    CBackupContainer::setUseCustomTmpFolder(true);

    const QString source = dir.filePath(QStringLiteral("Photos"));
    const QByteArray photo = noise(1500000, 21);
    writeFile(source + QStringLiteral("/photo.raw"), photo);
    writeFile(source + QStringLiteral("/note.txt"), "kept\n");
    CObjPointer<CBackup> p =
        registry().insertNewBackup(QStringLiteral("Disc Stop"), registry().getBackupAt(registry().newBackupIndex()));
    p->m_nFilters = 0;
    p->m_pLocation->fillFromFullPath(dir.path());
    p->m_pLocation->setDeviceType(CBDeviceTypeDiscRecording);
    p->addItemFromDisk(source);
    // One archive larger than the 1 MB disc, or volumes that need two discs.
    p->m_nSizeLimitKB = row.discTwo == DiscTwo::TooLarge ? 0 : 300;
    registry().makeSingleSelection(p);
    coordinator.reloadList();

    const QString discs = dir.filePath(QStringLiteral("discs"));
    ScriptedAlerts alerts;
    answerSetupPanel(true, device, [&](BurnSetupPanel*) {
        // Disc 2 is answered once disc 1 is out of the burner.
        const auto takeOutDiscOne = [device, discs](BurnSetupPanel*) {
            takeOutDisc(device, discs, 1);
        };
        switch (row.discTwo) {
        case DiscTwo::TooLarge:
            answerSetupPanel(true, device, takeOutDiscOne);
            break;
        case DiscTwo::Fails:
            recorder.failing = {2};
            alerts.answers = {1};
            answerSetupPanel(true, device, takeOutDiscOne);
            break;
        case DiscTwo::Cancelled:
            alerts.answers = {1};
            answerSetupPanel(false, QString(), takeOutDiscOne);
            break;
        case DiscTwo::FailsRetriedCancelled:
            recorder.failing = {2};
            alerts.answers = {0, 1};
            answerSetupPanel(true, device, [takeOutDiscOne](BurnSetupPanel* panel) {
                takeOutDiscOne(panel);
                answerSetupPanel(false);
            });
            break;
        }
    });
    coordinator.clickOnBB();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));

    QStringList asked;
    for (const AlertRequest& alert : std::as_const(alerts.asked)) {
        asked << alert.messageText;
    }
    EXPECT_EQ(asked, row.alerts);
    EXPECT_EQ(recorder.burns, row.discTwo == DiscTwo::TooLarge || row.discTwo == DiscTwo::Cancelled ? 1 : 2);

    // The log names the folders that are kept: the project's archive folder inside the run's build folder.
    const QString log = logText();
    const QString folder =
        lastCapture(log, QStringLiteral("Burning stopped after 1 disc\\(s\\); the archives are kept in (.+)\\.$"));
    const QString build = QFileInfo(folder).path();
    ASSERT_TRUE(build.startsWith(temporary + QLatin1Char('/'))) << log.toStdString();
    EXPECT_EQ(folder, build + QStringLiteral("/Disc Stop"));
    EXPECT_EQ(lastCapture(log, QStringLiteral("The archives of \"Disc Stop\" are kept in (.+)\\.$")), build);
    const QMap<QString, QByteArray> kept = filesBelow(build);
    EXPECT_TRUE(kept.contains(QStringLiteral("Disc Stop/Disc Stop.bif"))) << kept.keys().join(',').toStdString();

    // Disc 1 holds what the log says, byte for byte as the kept folder holds it.
    QStringList said = lastCapture(log, QStringLiteral("Disc 1 holds: (.+)$")).split(QStringLiteral(", "));
    ASSERT_TRUE(readBackImage(discs + QStringLiteral("/1.iso"), dir.filePath(QStringLiteral("read"))));
    const QMap<QString, QByteArray> discOne = filesBelow(dir.filePath(QStringLiteral("read")));
    said.sort();
    EXPECT_EQ(discOne.keys(), said);
    for (auto it = discOne.begin(); it != discOne.end(); ++it) {
        EXPECT_EQ(it.value(), kept.value(it.key())) << it.key().toStdString();
    }

    // The kept archive, its volumes joined in order, restores with plain tar.
    const QStringList archive =
        kept.keys().filter(QRegularExpression(QStringLiteral("^Disc Stop/[^/]*\\.tgz(\\.[a-z]{3})?$")));
    ASSERT_FALSE(archive.isEmpty()) << kept.keys().join(',').toStdString();
    QByteArray joined;
    for (const QString& part : archive) {
        joined += kept.value(part);
    }
    writeFile(dir.filePath(QStringLiteral("joined.tgz")), joined);
    const QString restored = dir.filePath(QStringLiteral("restored"));
    QDir().mkpath(restored);
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral("tar"),
                  {QStringLiteral("-xzf"), dir.filePath(QStringLiteral("joined.tgz")), QStringLiteral("-C"), restored}),
              0);
    QMap<QString, QByteArray> back;
    const QMap<QString, QByteArray> below = filesBelow(restored);
    for (auto it = below.begin(); it != below.end(); ++it) {
        back.insert(QFileInfo(it.key()).fileName(), it.value());
    }
    EXPECT_EQ(back.value(QStringLiteral("photo.raw")), photo);
    EXPECT_EQ(back.value(QStringLiteral("note.txt")), QByteArray("kept\n"));

    // Nothing is recorded as burnt, and the run is reported as failed.
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("has failed")));
    EXPECT_FALSE(log.contains(QStringLiteral("has succeeded")));
    EXPECT_EQ(registry().getBurnBackupsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Window,
    BurnStoppedAtDiscTwo,
    ::testing::Values(
        StopRow {
            "TooLargeArchive",
            DiscTwo::TooLarge,
            {QStringLiteral("There is a too large archive. The archive size is bigger then available disc space.")}},
        StopRow {"FailedBurnNotRetried", DiscTwo::Fails, {QStringLiteral("The burn to the last media failed!")}},
        StopRow {
            "CancelledSetupNotRetried", DiscTwo::Cancelled, {QStringLiteral("The burn to the last media failed!")}},
        StopRow {"FailedBurnRetriedThenCancelled",
                 DiscTwo::FailsRetriedCancelled,
                 {QStringLiteral("The burn to the last media failed!"),
                  QStringLiteral("The burn to the last media failed!")}}),
    [](const ::testing::TestParamInfo<StopRow>& info) {
        return std::string(info.param.name);
    });
