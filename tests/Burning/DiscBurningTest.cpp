#include "Burning/BurningSupport.h"

#include "Platform/DiscRecording/FakeDiscRecorder.h"
#include "Stowen/Interface/BurnProgressPanel.h"
#include "Stowen/Interface/DiscFolder.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "testsupport/ScratchMount.h"

#include <QDate>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QWidget>

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

void writeBytes(const QString& path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray data(int(size), fill);
    for (int i = 0; i < data.size(); i += 97) {
        data[i] = char('a' + (i / 97) % 26);
    }
    file.write(data);
}

// The burning of a main window, with its log and the registry's disc projects.
class DiscBurningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registry().removeAllBackups();
        MainWndControllerBurning::Host host;
        host.window = [this] {
            return &window;
        };
        host.log = [this](const QString& text) {
            log.append(text);
        };
        host.burnsCleared = [this] {
            ++cleared;
        };
        burning = std::make_unique<MainWndControllerBurning>(std::move(host));
        window.resize(800, 500);
        window.show();
    }
    void TearDown() override
    {
        registry().clearBurnBackups();
        registry().removeAllBackups();
        DiscRecorder::removeImageBurners();
    }

    // A selected disc project whose build folder holds its archive folder with these files.
    CObjPointer<CBackup> discProject(const QString& name, const QMap<QString, qint64>& files)
    {
        CObjPointer<CBackup> p = registry().addNewBackup(name);
        p->m_pLocation->setDeviceType(CBDeviceTypeDiscRecording);
        const QString build = dir.filePath(QStringLiteral("build-") + name);
        p->setDestPath(build);
        p->m_sRunBuildFolder = build;
        p->m_bSelected = true;
        for (auto it = files.begin(); it != files.end(); ++it) {
            writeBytes(build + QLatin1Char('/') + name + QLatin1Char('/') + it.key(), it.value());
        }
        return p;
    }
    // An image burner on a small file system of its own: the file system's size is the disc's.
    std::unique_ptr<ScratchMount> imageBurner(const QString& size)
    {
        auto mount = std::make_unique<ScratchMount>(QStringLiteral("size=") + size);
        if (mount->isMounted()) {
            device = QStringLiteral("stdio:") + mount->path() + QStringLiteral("/disc.iso");
            DiscRecorder::addImageBurner(DiscBurner {device, QString(), QString()});
        }
        return mount;
    }
    // Takes the written disc out of the burner (the image moves to discs/N.iso) and answers the panel.
    void burnOnFreshDisc()
    {
        answerSetupPanel(true, device, [this](BurnSetupPanel*) {
            takeOutDisc();
        });
    }
    void takeOutDisc()
    {
        if (::takeOutDisc(device, dir.filePath(QStringLiteral("discs")), discs + 1)) {
            ++discs;
        }
    }
    // The fake recorder with one drive holding a blank CD-R of this many blocks; the burning uses it.
    // Answers the blank medium (a test puts it in again for the next disc).
    DiscMediaFacts useFakeDrive(qint64 blocks, const QString& vendor = QStringLiteral("V"), const QString& product = QStringLiteral("P"))
    {
        DiscMediaFacts blank;
        blank.mediaType = QStringLiteral("CD-R");
        blank.state = DiscMediaFacts::State::Blank;
        blank.freeBytes = blocks * DiscMediaFacts::kBlockSize;
        fake.addBurner(DiscBurner {QStringLiteral("/dev/sr0"), vendor, product}, blank);
        burning->setRecorder(&fake);
        return blank;
    }
    QMap<QString, QByteArray> discContent(int n)
    {
        const QString out = dir.filePath(QStringLiteral("read/%1").arg(n));
        EXPECT_TRUE(readBackImage(dir.filePath(QStringLiteral("discs/%1.iso").arg(n)), out));
        return filesBelow(out);
    }

    QTemporaryDir dir;
    QWidget window;
    ScriptedAlerts alerts;
    QStringList log;
    int cleared = 0;
    int discs = 0;
    QString device;
    std::unique_ptr<MainWndControllerBurning> burning;
    FakeDiscRecorder fake;
};

std::shared_ptr<DiscFolder> folderOf(const QString& path)
{
    auto folder = DiscFolder::realFolder(path);
    folder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);
    folder->makeVirtual();
    return folder;
}

}

// Packing by file size: strictly below the limit, the project file first, what does not fit waits.
TEST_F(DiscBurningTest, PackingKeepsTheLimitAndPutsTheProjectFileFirst)
{
    const QString folder = dir.filePath(QStringLiteral("P"));
    writeBytes(folder + QStringLiteral("/a_full.tgz"), 400);
    writeBytes(folder + QStringLiteral("/b_incr.tgz"), 300);
    writeBytes(folder + QStringLiteral("/z.bif"), 100);
    writeBytes(folder + QStringLiteral("/sub/c.tgz"), 50);

    const struct
    {
        const char* name;
        quint64 limit;
        QStringList first; // what the first disc receives
        quint64 total;
    } rows[] = {
        {"everything, one byte to spare", 851, {"P/z.bif", "P/a_full.tgz", "P/b_incr.tgz", "P/sub/c.tgz"}, 850},
        {"exactly the limit: the last file waits", 850, {"P/z.bif", "P/a_full.tgz", "P/b_incr.tgz"}, 800},
        {"the project file alone", 500, {"P/z.bif"}, 100},
        {"nothing fits: the file too large for any disc is counted", 99, {}, 100},
    };
    for (const auto& row : rows) {
        auto root = DiscFolder::virtualFolder(QStringLiteral("Backup Disc"));
        root->addChild(folderOf(folder));
        auto disc = DiscFolder::virtualFolder(QStringLiteral("disc"));
        quint64 total = 0;
        const int moved = MainWndControllerBurning::moveCDFolderContent(root, disc, &total, row.limit);
        EXPECT_EQ(disc->filePaths(), row.first) << row.name;
        EXPECT_EQ(moved, row.first.size()) << row.name;
        EXPECT_EQ(total, row.total) << row.name;
        // Nothing is lost: what the disc did not take is still in the root, in its order.
        EXPECT_EQ(root->fileCount() + disc->fileCount(), 4) << row.name;
        // A disc given back packs again the same way.
        MainWndControllerBurning::returnCDFolderContent(disc, root);
        EXPECT_EQ(root->fileCount(), 4) << row.name;
        auto again = DiscFolder::virtualFolder(QStringLiteral("disc"));
        quint64 secondTotal = 0;
        MainWndControllerBurning::moveCDFolderContent(root, again, &secondTotal, row.limit);
        EXPECT_EQ(again->filePaths(), row.first) << row.name;
    }
}

// The media check: what each medium allows, from recorded reports.
TEST_F(DiscBurningTest, MediaCheckFromRecordedReports)
{
    const auto report = [](const char* current, const char* status, int sessions) {
        return DiscMediaFacts::parse(QStringLiteral("Media current: %1\nMedia status : %2\n"
                                                    "Media summary: %3 sessions, 100 data blocks, 200k data, 600m free\n"
                                                    "Media space  : 300000s\n")
                                         .arg(QString::fromLatin1(current), QString::fromLatin1(status))
                                         .arg(sessions));
    };
    const struct
    {
        const char* name;
        DiscMediaFacts media;
        bool suitable;
        bool eraseEnabled, eraseChecked, sessionEnabled, sessionChecked;
    } rows[] = {
        {"blank CD-R", report("CD-R", "is blank", 0), true, false, false, true, true},
        {"CD-R with a session", report("CD-R", "is written , is appendable", 1), true, false, false, true, true},
        {"closed CD-R", report("CD-R", "is written , is closed", 1), false, false, false, true, true},
        {"CD-RW with a session", report("CD-RW", "is written , is appendable", 1), true, true, false, true, true},
        {"closed CD-RW: erase offered", report("CD-RW", "is written , is closed", 2), false, true, false, true, true},
        {"blank DVD-R", report("DVD-R sequential recording", "is blank", 0), true, false, false, false, false},
        {"DVD-R with a session", report("DVD-R sequential recording", "is written , is appendable", 1), false, false,
         false, false, false},
        {"DVD+R with a session", report("DVD+R", "is written , is appendable", 1), false, false, false, false, false},
        {"DVD+RW with a session", report("DVD+RW", "is written , is appendable", 1), true, false, true, false, false},
        {"blank DVD-RW", report("DVD-RW restricted overwrite", "is blank", 0), true, false, false, false, false},
        {"BD-R", report("BD-R sequential recording", "is blank", 0), false, false, false, false, false},
    };
    FakeDiscRecorder recorder;
    burning->setRecorder(&recorder);
    for (const auto& row : rows) {
        BurnSetupPanel panel(&recorder);
        QCheckBox* session = panel.setBurnSessionButton();
        QString prompt;
        EXPECT_EQ(burning->setupPanel(&panel, row.media, &prompt), row.suitable) << row.name;
        EXPECT_EQ(panel.eraseButton()->isEnabled(), row.eraseEnabled) << row.name;
        EXPECT_EQ(panel.eraseButton()->isChecked(), row.eraseChecked) << row.name;
        EXPECT_EQ(session->isEnabled(), row.sessionEnabled) << row.name;
        EXPECT_EQ(session->isChecked(), row.sessionChecked) << row.name;
        EXPECT_EQ(prompt.isEmpty(), row.suitable) << row.name;
    }
}

// One disc: the archives and the project file, under "Backup Disc" and the date, read back byte for
// byte; the archive read back restores with plain tar.
TEST_F(DiscBurningTest, OneDiscHoldsTheArchivesAndTheProjectFile)
{
    auto mount = imageBurner(QStringLiteral("4m"));
    if (!mount->isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    CObjPointer<CBackup> p = discProject(QStringLiteral("Docs"), {{QStringLiteral("Docs.bif"), 300}});
    // A real archive made by tar.
    const QString source = dir.filePath(QStringLiteral("src"));
    writeBytes(source + QStringLiteral("/letter.txt"), 5000, 'l');
    const QString archive = dir.filePath(QStringLiteral("build-Docs/Docs/full_Docs.tar"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, QStringLiteral("-C"), dir.path(), QStringLiteral("src")}), 0);
    const QMap<QString, QByteArray> built = filesBelow(dir.filePath(QStringLiteral("build-Docs")));

    answerSetupPanel(true, device);
    EXPECT_TRUE(burning->burnDisc());
    takeOutDisc();

    EXPECT_EQ(discContent(1), built);
    const auto facts = XorrisoDiscRecorder().mediaFacts(QStringLiteral("stdio:") + dir.filePath(QStringLiteral("discs/1.iso")));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->volumeName, MainWndControllerBurning::discFolderName(QDate::currentDate()));
    EXPECT_TRUE(facts->volumeName.contains(QRegularExpression(QStringLiteral("^Backup Disc \\d{4}\\.\\d{2}\\.\\d{2}$"))));
    const QString restored = dir.filePath(QStringLiteral("restored"));
    QDir().mkpath(restored);
    EXPECT_EQ(QProcess::execute(QStringLiteral("tar"),
                                {QStringLiteral("-xf"), dir.filePath(QStringLiteral("read/1/Docs/full_Docs.tar")), QStringLiteral("-C"), restored}),
              0);
    EXPECT_EQ(filesBelow(restored),
              (QMap<QString, QByteArray> {{QStringLiteral("src/letter.txt"), filesBelow(source).value(QStringLiteral("letter.txt"))}}));

    // Everything is burnt: the build folder is gone, the burn list is empty, the window hears of it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("build-Docs"))));
    EXPECT_EQ(registry().getBurnBackupsCount(), 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Burning...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Burning succeeded")));
    EXPECT_TRUE(alerts.asked.isEmpty());
}

// Two discs on a small medium: xorriso's own estimate decides what fits; the project file is on the
// first disc; every file is on exactly one disc.
TEST_F(DiscBurningTest, ArchivesThatNeedTwoDiscs)
{
    auto mount = imageBurner(QStringLiteral("1m"));
    if (!mount->isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    discProject(QStringLiteral("Big"),
                {{QStringLiteral("Big.bif"), 2000},
                 {QStringLiteral("full_Big.tgz.cnt1"), 420 * 1024},
                 {QStringLiteral("full_Big.tgz.cnt2"), 420 * 1024},
                 {QStringLiteral("full_Big.tgz.cnt3"), 300 * 1024}});
    const QMap<QString, QByteArray> built = filesBelow(dir.filePath(QStringLiteral("build-Big")));
    for (int i = 0; i < 3; ++i) {
        burnOnFreshDisc();
    }
    EXPECT_TRUE(burning->burnDisc());
    takeOutDisc();
    ASSERT_GE(discs, 2);
    QMap<QString, QByteArray> together;
    for (int n = 1; n <= discs; ++n) {
        const QMap<QString, QByteArray> disc = discContent(n);
        EXPECT_FALSE(disc.isEmpty()) << n;
        EXPECT_EQ(disc.contains(QStringLiteral("Big/Big.bif")), n == 1) << n;
        for (auto it = disc.begin(); it != disc.end(); ++it) {
            EXPECT_FALSE(together.contains(it.key())) << it.key().toStdString();
            together.insert(it.key(), it.value());
        }
    }
    EXPECT_EQ(together, built);
    EXPECT_EQ(burning->writtenDiscs().size(), discs);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("build-Big"))));
}

// An archive larger than the disc: the first disc receives the project file alone, at the next the
// alert names the limit and the burn answers NO.
TEST_F(DiscBurningTest, AnArchiveLargerThanTheDiscStopsTheBurn)
{
    const DiscMediaFacts blank = useFakeDrive(500);
    FakeDiscRecorder& recorder = fake;
    discProject(QStringLiteral("Huge"), {{QStringLiteral("Huge.bif"), 1000}, {QStringLiteral("full_Huge.tgz"), 2000000}});

    answerSetupPanel(true);
    answerSetupPanel(true, QString(), [&](BurnSetupPanel*) {
        recorder.setMedia(QStringLiteral("/dev/sr0"), blank);
    });
    EXPECT_FALSE(burning->burnDisc());
    ASSERT_EQ(recorder.burnRequests().size(), 1);
    ASSERT_EQ(recorder.burnRequests().at(0).grafts.size(), 1);
    EXPECT_TRUE(recorder.burnRequests().at(0).grafts.at(0).discPath.endsWith(QStringLiteral("/Huge/Huge.bif")));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.at(0).messageText,
              QStringLiteral("There is a too large archive. The archive size is bigger then available disc space."));
    const quint64 limit = 500 * DiscMediaFacts::kBlockSize - 4096;
    EXPECT_EQ(alerts.asked.at(0).informativeText,
              QStringLiteral("Please make sure all archives have size limit under %1 bytes.").arg(limit));
    EXPECT_EQ(alerts.asked.at(0).style, AlertRequest::Style::Critical);
    // One disc holds part of the backup: the build folder stays, and the log says what is where.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("build-Huge/Huge/full_Huge.tgz"))));
    EXPECT_TRUE(burning->keepsBuildFolder());
    EXPECT_TRUE(log.filter(QStringLiteral("Disc 1 holds: Huge/Huge.bif")).size() == 1);
    EXPECT_EQ(registry().getBurnBackupsCount(), 0);
}

// A failed disc: "Yes" burns the same content again on the next medium; a cancelled setup and "No"
// ends the burn with NO, and nothing is deleted before every disc is written.
TEST_F(DiscBurningTest, RetryAfterAFailedDiscAndGivingUp)
{
    const DiscMediaFacts blank = useFakeDrive(2000);
    FakeDiscRecorder& recorder = fake;
    discProject(QStringLiteral("R"), {{QStringLiteral("R.bif"), 100}, {QStringLiteral("full_R.tgz"), 50000}});

    recorder.failNext(QStringLiteral("write error"));
    answerSetupPanel(true);
    alerts.answers = {0};
    answerSetupPanel(true, QString(), [&](BurnSetupPanel*) {
        recorder.setMedia(QStringLiteral("/dev/sr0"), blank);
    });
    EXPECT_TRUE(burning->burnDisc());
    ASSERT_EQ(recorder.burnRequests().size(), 2);
    EXPECT_EQ(recorder.burnRequests().at(1).grafts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recorder.burnRequests().at(1).grafts.at(i).sourcePath,
                  recorder.burnRequests().at(0).grafts.at(i).sourcePath);
    }
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.at(0).messageText, QStringLiteral("The burn to the last media failed!"));
    EXPECT_EQ(alerts.asked.at(0).informativeText, QStringLiteral("Would you like to try again with another media?"));
    EXPECT_EQ(alerts.asked.at(0).buttons, (QStringList {QStringLiteral("Yes"), QStringLiteral("No")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Burning failed: write error")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("build-R"))));

    // Cancelled, then "No": NO, and with no disc written the build folder goes as before.
    discProject(QStringLiteral("S"), {{QStringLiteral("full_S.tgz"), 5000}});
    answerSetupPanel(false);
    alerts.answers = {1};
    EXPECT_FALSE(burning->burnDisc());
    EXPECT_EQ(recorder.burnRequests().size(), 2);
    EXPECT_FALSE(burning->keepsBuildFolder());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("build-S"))));
}

// The media check on real images: a blank image and one with a session are accepted, and erasing is
// offered; a burn with erasing checked erases first. (An image file cannot be closed; closed media are
// in the table of recorded reports.)
TEST_F(DiscBurningTest, MediaCheckOnImages)
{
    auto mount = imageBurner(QStringLiteral("2m"));
    if (!mount->isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    XorrisoDiscRecorder recorder;
    burning->setRecorder(&recorder);
    BurnSetupPanel panel(&recorder, &window);
    panel.setDelegate([this](BurnSetupPanel* p, const DiscMediaFacts& media, QString* prompt) {
        return burning->setupPanel(p, media, prompt);
    });
    panel.setPreferredDevice(device);
    panel.show();
    EXPECT_TRUE(panel.isMediaSuitable());

    writeBytes(dir.filePath(QStringLiteral("one/a.txt")), 10);
    DiscBurnRequest request;
    request.device = device;
    request.grafts = {{dir.filePath(QStringLiteral("one")), QStringLiteral("/one")}};
    request.volumeName = QStringLiteral("First");
    ASSERT_TRUE(recorder.startBurn(request));
    ASSERT_TRUE(recorder.waitForFinished(60000));
    panel.refreshMedia();
    EXPECT_TRUE(panel.isMediaSuitable());
    EXPECT_TRUE(panel.eraseButton()->isEnabled());

    // An image can be erased; erasing is the user's choice.
    EXPECT_FALSE(panel.eraseButton()->isChecked());
    panel.eraseButton()->setChecked(true);
    EXPECT_TRUE(panel.isMediaSuitable());
    EXPECT_TRUE(panel.findChild<QPushButton*>(QStringLiteral("burnButton"))->isEnabled());

    // The burn erases the image first, then writes: one session, the new one.
    const auto burn = panel.burnObject();
    ASSERT_TRUE(burn);
    EXPECT_TRUE(burn->erase);
    BurnProgressPanel progress(&recorder, &window);
    bool result = false;
    progress.setDelegate([&](BurnProgressPanel*, bool succeeded, const QString&) {
        result = succeeded;
        return true;
    });
    request.volumeName = QStringLiteral("Again");
    ASSERT_TRUE(progress.beginProgressPanelForBurn(*burn, request));
    progress.exec();
    EXPECT_TRUE(result);
    const auto facts = recorder.mediaFacts(device);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->sessions, 1);
    EXPECT_EQ(facts->volumeName, QStringLiteral("Again"));
}

// Files whose sizes fit but whose session would not (the file system takes its share): the recorder's
// estimate decides, and the last file waits for the next disc instead of overflowing this one.
TEST_F(DiscBurningTest, TheRecordersEstimateMovesTheLastFileToTheNextDisc)
{
    const DiscMediaFacts blank = useFakeDrive(1000);
    FakeDiscRecorder& recorder = fake;
    // 1,950,100 bytes of files against a limit of 2,043,904; with the session's own blocks the disc
    // would need about 2,085,000 of its 2,048,000.
    discProject(QStringLiteral("E"),
                {{QStringLiteral("E.bif"), 100}, {QStringLiteral("a.tgz"), 1000000}, {QStringLiteral("b.tgz"), 950000}});
    answerSetupPanel(true);
    answerSetupPanel(true, QString(), [&](BurnSetupPanel*) {
        recorder.setMedia(QStringLiteral("/dev/sr0"), blank);
    });
    EXPECT_TRUE(burning->burnDisc());
    ASSERT_EQ(recorder.burnRequests().size(), 2);
    EXPECT_EQ(burning->writtenDiscs(),
              (QList<QStringList> {{QStringLiteral("E/E.bif"), QStringLiteral("E/a.tgz")}, {QStringLiteral("E/b.tgz")}}));
    EXPECT_TRUE(alerts.asked.isEmpty());
}

// The two panels as a user sees them: the setup panel as a sheet on the window with the burner, the
// medium and the controls; the progress panel live while the burn runs (its progress arrives during
// the modal loop). VX_BURN_PANEL_HOLD_MSECS keeps each panel up for a screenshot.
TEST_F(DiscBurningTest, PanelsShowTheBurnAndStayLive)
{
    const int hold = qEnvironmentVariableIntValue("VX_BURN_PANEL_HOLD_MSECS");
    useFakeDrive(359844, QStringLiteral("HL-DT-ST"), QStringLiteral("DVDRAM GH24NSD1"));
    FakeDiscRecorder& recorder = fake;
    recorder.setHold(true);
    discProject(QStringLiteral("Photos"), {{QStringLiteral("Photos.bif"), 100}, {QStringLiteral("full_Photos.tgz"), 5000}});

    QStringList seen;
    whenShown<BurnSetupPanel>([&](BurnSetupPanel* panel) {
        auto wait = [hold] {
            QEventLoop loop;
            QTimer::singleShot(hold, &loop, &QEventLoop::quit);
            loop.exec();
        };
        if (hold > 0) {
            wait();
        }
        seen << panel->findChild<QComboBox*>(QStringLiteral("deviceMenu"))->currentText()
             << panel->findChild<QLabel*>(QStringLiteral("mediaStatus"))->text();
        EXPECT_TRUE(window.frameGeometry().contains(panel->frameGeometry().topLeft() + QPoint(1, 1)));
        EXPECT_GE(panel->width(), panel->sizeHint().width());
        auto* session = panel->findChild<QCheckBox*>(QStringLiteral("chBurnSession"));
        EXPECT_TRUE(session && session->isVisible() && session->isChecked() && session->isEnabled());
        EXPECT_FALSE(panel->appendableButton()->isVisible());
        panel->findChild<QPushButton*>(QStringLiteral("burnButton"))->click();
    });
    whenShown<QDialog>(
        [&](QDialog* panel) {
            Q_EMIT recorder.progress(42, QStringLiteral("xorriso : UPDATE : Writing:  1024s   42.0%   fifo 100%  buf  50%"));
            QEventLoop loop;
            QTimer::singleShot(qMax(hold, 50), &loop, &QEventLoop::quit);
            loop.exec();
            seen << QString::number(panel->findChild<QProgressBar*>(QStringLiteral("burnProgress"))->value())
                 << panel->findChild<QLabel*>(QStringLiteral("burnStatus"))->text();
            EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("stopButton"))->isEnabled());
            recorder.finishHeld();
        },
        QStringLiteral("burnProgressPanel"));
    EXPECT_TRUE(burning->burnDisc());
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen.at(0), QStringLiteral("HL-DT-ST DVDRAM GH24NSD1 (/dev/sr0)"));
    EXPECT_TRUE(seen.at(1).startsWith(QStringLiteral("CD-R, blank,"))) << seen.at(1).toStdString();
    EXPECT_EQ(seen.at(2), QStringLiteral("42"));
    EXPECT_TRUE(seen.at(3).startsWith(QStringLiteral("Burning \"Backup Disc "))) << seen.at(3).toStdString();
}
