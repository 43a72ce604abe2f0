/*
 * Opens the project settings sheet in a launched window, works its controls as a user would and
 * checks what OK or Cancel leaves in the project and on disk. The usual path is addProject, direct
 * changes to its fields, openSheet, changes to the widgets, press, then a look at the fields
 * again. The destination tests replace the mount table, the burner list or a real loop-mounted
 * disk underneath the sheet, and the last test follows a new project through two builds to a
 * restore with command-line tools. Locale, burner source, volume mounter and agent setting are
 * process-wide, so they are set per test or through scopes.
 */
#include "Shell/ShellSupport.h"

#include "Dialogs/IOpenDialog.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Widgets/ColorWell.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Road/RoadSupport.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/IBFloatTextFieldFormatter.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"
#include "Platform/Volumes/VolumeFacts.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/VolumeFixture.h"

#include "Dialogs/DialogTestSupport.h"
#include "Interface/LocaleScope.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

namespace {


// A fixed list of burners for the pop-up while it lives.
struct BurnerScope
{
    // Without an argument the list is empty, which keeps the drives of the machine at hand out of
    // the pop-up.
    explicit BurnerScope(QList<DiscBurner> burners = {})
    {
        // The list is captured by value, so the source keeps its own copy and does not depend on
        // this object's members.
        IBSettingsViewController::setBurnerSource([burners] {
            return burners;
        });
    }
    ~BurnerScope()
    {
        // Puts the default source back, not the one that was set before. When an inner scope ends,
        // the default applies even though the fixture's noBurners is still alive.
        IBSettingsViewController::setBurnerSource({});
    }
};

// An unreadable file gives an empty result, so two missing files would compare as equal; a caller
// has to check that its first hash is not empty.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class BackupSettingsSheet : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        launchWithScreen(viewController, coordinator);
        ASSERT_TRUE(waitForStartupTick());
        // One shared controller serves all showings of the sheet, so widget pointers taken in one
        // showing can be used in the next. The fixture does not own it.
        sheet = IBSettingsViewController::sharedSettingsController();
    }
    void TearDown() override
    {
        // A failed assertion can leave the sheet open. Cancel closes it without writing, before
        // the window under it is taken down; the pointer is null when SetUp stopped early.
        if (sheet && sheet->isVisible()) {
            sheet->clickCancel();
        }
        ShellTest::TearDown();
        g_appClosing = 0;
    }
    // A saved project with one folder of content and a destination folder, selected alone.
    CObjPointer<CBackup> addProject(const QString& name, const QString& destination = QString())
    {
        const QString source = dir.filePath(name + QStringLiteral("-src"));
        writeFile(source + QStringLiteral("/data.bin"), noise(3000, 3));
        const QString dest = destination.isEmpty() ? dir.filePath(QStringLiteral("dest")) : destination;
        QDir().mkpath(dest);
        CObjPointer<CBackup> p = registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dest);
        p->addItemFromDisk(source);
        // Saved, so that a test starts from files on disk. EXPECT is used because an ASSERT cannot
        // stand in a function that returns a value.
        EXPECT_TRUE(p->save());
        registry().makeSingleSelection(p);
        coordinator.reloadList();
        return p;
    }
    // Opens the sheet through the settings command, as the menu does.
    void openSheet()
    {
        // The sheet shows the projects selected in the registry, so the selection has to be made
        // first, as addProject does.
        controller->commands()->trigger(QStringLiteral("showProperties:"));
        ASSERT_TRUE(sheet->isVisible());
    }
    template<class T> T* child(const char* name)
    {
        // Name and type both have to match, so a renamed widget or one of another class is
        // reported with the name that was looked for.
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void press(const char* button)
    {
        child<QPushButton>(button)->click();
    }
    // Picks an entry by its stored tag, not by its text or position, which depend on locale and on
    // what else is listed.
    void choose(QComboBox* popup, int tag)
    {
        const int index = popup->findData(tag);
        ASSERT_GE(index, 0) << tag;
        popup->setCurrentIndex(index);
        // Changing the index from code does not emit activated; Qt sends that only for a user's
        // choice. Without this line, handlers tied to it would not run.
        Q_EMIT popup->activated(index);
    }
    // The pop-up's entries, by item: the entry's location, or nullptr for a separator.
    QList<IBLocation*> popupEntries()
    {
        QList<IBLocation*> entries;
        auto* popup = child<QComboBox>("backupDevice");
        for (int i = 0; i < popup->count(); ++i) {
            const QVariant tag = popup->itemData(i);
            entries.append(tag.isValid() ? sheet->findBLDeviceByIndex(tag.toInt()) : nullptr);
        }
        return entries;
    }
    QStringList logLines()
    {
        return logText().split(QLatin1Char('\n'));
    }

    IBViewController viewController;
    ICoordinator coordinator;
    IBSettingsViewController* sheet = nullptr;
    // Holds an empty burner list from construction on, so it already applies when SetUp launches
    // the window. A test that wants burners sets its own source.
    BurnerScope noBurners;
    // Any alert nobody expects answers at once (and shows in the test's count) instead of waiting.
    ScriptedAlerts unexpectedAlerts;
};

} // namespace

// ---- Size limit and its custom field

struct SizeCase
{
    const char* name;
    // A megabyte counts as 1000 of these: 1500 is shown as 1.5 and 750 as 0.75.
    quint64 storedKB;
    const char* shown;
    const char* field; // null: the field is hidden
};

class SizeLimitShown : public BackupSettingsSheet, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SizeLimitShown, ByTheStoredKilobytes)
{
    // The table's texts use a decimal point, so the locale is fixed before the sheet formats
    // anything.
    LocaleScope locale("en_US");
    const SizeCase& c = GetParam();
    CObjPointer<CBackup> p = addProject(QStringLiteral("Sizes"));
    p->m_nSizeLimitKB = c.storedKB;
    openSheet();
    EXPECT_EQ(child<QComboBox>("backupSizeLimit")->currentText(), QString::fromLatin1(c.shown));
    auto* field = child<QLineEdit>("customSizeLimit");
    EXPECT_EQ(field->isHidden(), c.field == nullptr);
    EXPECT_EQ(child<QLabel>("customSizeLimitLabel")->isHidden(), c.field == nullptr);
    if (c.field) {
        EXPECT_EQ(field->text(), QString::fromLatin1(c.field));
    }
    // OK without a change keeps the value.
    press("okButton");
    EXPECT_EQ(p->m_nSizeLimitKB, c.storedKB);
}

// A value that belongs to no named size is shown as Custom, divided by 1000: 1000000 becomes 1000.
// Zero is no size at all but stands for no limit.
INSTANTIATE_TEST_SUITE_P(Table,
                         SizeLimitShown,
                         ::testing::Values(SizeCase {"Unlimited", 0, "Unlimited", nullptr},
                                           SizeCase {"Cd650", 650000, "650MB CD", nullptr},
                                           SizeCase {"Dvd", 2240000, "2.3GB DVD", nullptr},
                                           SizeCase {"Dvd47", 4580000, "4.7GB DVD", nullptr},
                                           SizeCase {"Custom", 1000000, "Custom", "1000"},
                                           SizeCase {"CustomFraction", 1500, "Custom", "1.5"},
                                           SizeCase {"CustomBelowOneMegabyte", 750, "Custom", "0.75"}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // separate name is used here and not the shown text, which has spaces
                             // and dots.
                             return std::string(info.param.name);
                         });

TEST_F(BackupSettingsSheet, CustomSizeIsReadWithTheLocalesDecimalSeparator)
{
    // The same steps run once with a decimal comma and once with a point, so neither separator can
    // be built in.
    for (const char* name : {"de_DE", "en_US"}) {
        LocaleScope locale(name);
        SCOPED_TRACE(name);
        const QString sep = QLocale().decimalPoint();
        // The second round finds the project of the first and uses it again, as its name is
        // already taken in the registry.
        CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Custom"));
        if (p.isNull()) {
            p = addProject(QStringLiteral("Custom"));
        }
        // Starting without a limit hides the field, so its appearance below is due to the choice
        // of Custom.
        p->m_nSizeLimitKB = 0;
        openSheet();
        auto* field = child<QLineEdit>("customSizeLimit");
        choose(child<QComboBox>("backupSizeLimit"), IBSettingsViewController::kSizeLimitCustom);
        EXPECT_FALSE(field->isHidden());
        // Typed keystroke by keystroke: the formatter refuses what is no number.
        field->clear();
        // The x is refused on its own and the 5 after it still counts: with a comma, "0,7x5"
        // leaves "0,75". That is 0.75 MB, or 750 KB.
        QTest::keyClicks(field, QStringLiteral("0") + sep + QStringLiteral("7x5"));
        EXPECT_EQ(field->text(), QStringLiteral("0") + sep + QStringLiteral("75"));
        EXPECT_EQ(sheet->sizeLimitFromControls(), std::optional<quint64>(750));
        // A size below 1 MB is stored as it is, and shown again as it was typed.
        press("okButton");
        EXPECT_TRUE(unexpectedAlerts.asked.isEmpty());
        ASSERT_FALSE(sheet->isVisible());
        EXPECT_EQ(p->m_nSizeLimitKB, 750u);
        openSheet();
        EXPECT_EQ(child<QComboBox>("backupSizeLimit")->currentData().toInt(),
                  IBSettingsViewController::kSizeLimitCustom);
        EXPECT_EQ(field->text(), QStringLiteral("0") + sep + QStringLiteral("75"));
        // "12<sep>" is valid while typing; the tidy action drops the separator.
        field->setText(QStringLiteral("12") + sep);
        // validate takes the text and the cursor by reference and may change them, so both have to
        // be variables.
        int pos = 0;
        QString text = field->text();
        EXPECT_EQ(field->validator()->validate(text, pos), QValidator::Acceptable);
        // Called directly, without waiting for the field to finish editing. "12," becomes "12",
        // which OK then stores as 12 x 1000 = 12000.
        sheet->changeCustomSizeLimit();
        EXPECT_EQ(field->text(), QStringLiteral("12"));
        press("okButton");
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(p->m_nSizeLimitKB, 12000u);
    }
}

// Checks the formatter without a sheet. Empty text has to pass, or the field could not be cleared
// while typing; tidied later turns it into "0". A currency sign is accepted, while a minus, the
// other locale's separator and a unit are not.
TEST(IBFloatTextFieldFormatter, Validity)
{
    LocaleScope locale("en_US");
    EXPECT_TRUE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QString()));
    EXPECT_TRUE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QStringLiteral("$12.5")));
    EXPECT_TRUE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QStringLiteral("12.")));
    EXPECT_FALSE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QStringLiteral("-1")));
    EXPECT_FALSE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QStringLiteral("1,5")));
    EXPECT_FALSE(IBFloatTextFieldFormatter::isSignedFloatRepresentation(QStringLiteral("1.5MB")));
    EXPECT_EQ(IBFloatTextFieldFormatter::kilobytesFromMegabytes(4.35), 4350u);
    EXPECT_EQ(IBFloatTextFieldFormatter::kilobytesFromMegabytes(0.0004), 0u);
    EXPECT_EQ(IBFloatTextFieldFormatter::tidied(QString()), QStringLiteral("0"));
}

// ---- Encryption, method and the two-project rule

TEST_F(BackupSettingsSheet, EncryptionRulesOnTheDigestAndTheKeychainBox)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Crypt"));
    // Marker bytes: a project that goes from no encryption to a cipher must lose its old digest on
    // OK, while a change between two ciphers must leave the digest alone.
    p->m_aPasswordMD5.fill(0xAB);
    p->m_nCryptMethod = CBCryptNone;
    openSheet();
    auto* keychain = child<QCheckBox>("chkPasswordInKeychain");
    EXPECT_FALSE(keychain->isEnabled());
    choose(child<QComboBox>("lstEncryption"), CBCryptAES128);
    EXPECT_TRUE(keychain->isEnabled());
    keychain->setChecked(true);
    press("okButton");
    EXPECT_EQ(p->m_nCryptMethod, CBCryptAES128);
    EXPECT_EQ(p->m_aPasswordMD5, (std::array<unsigned char, 16> {}));
    EXPECT_TRUE(p->m_bPasswordInKeychain);

    // From one cipher to another the digest stays.
    p->m_aPasswordMD5.fill(0xCD);
    openSheet();
    EXPECT_TRUE(keychain->isChecked());
    choose(child<QComboBox>("lstEncryption"), CBCryptTripleDES);
    press("okButton");
    EXPECT_EQ(p->m_nCryptMethod, CBCryptTripleDES);
    EXPECT_EQ(p->m_aPasswordMD5[0], 0xCD);

    // Back to none: the keychain box is cleared and disabled.
    openSheet();
    choose(child<QComboBox>("lstEncryption"), CBCryptNone);
    // The box reacts as soon as None is chosen; the project's own flag follows only with OK.
    EXPECT_FALSE(keychain->isChecked());
    EXPECT_FALSE(keychain->isEnabled());
    press("okButton");
    EXPECT_EQ(p->m_nCryptMethod, CBCryptNone);
    EXPECT_FALSE(p->m_bPasswordInKeychain);
}

// With two projects selected, OK writes the size limit, the filters with their pattern and the
// schedule's period, day and time to both. Compression, method, cipher, the schedule switch and
// the colour reach the first one only.
TEST_F(BackupSettingsSheet, TwoSelectedProjectsShareOnlyTheSelectionWideValues)
{
    LocaleScope locale("de_DE");
    CObjPointer<CBackup> first = addProject(QStringLiteral("First"));
    CObjPointer<CBackup> second = addProject(QStringLiteral("Second"));
    // Both projects start alike, so a difference at the end can only come from OK.
    for (const auto& p : {first, second}) {
        p->m_bCompressed = true;
        p->m_nMethod = CBMethodFull;
        p->m_bScheduled = false;
    }
    registry().makeSingleSelection(first);
    // Has to follow makeSingleSelection, which leaves one project selected; the other way round,
    // the second would drop out again.
    second->setSelection(true);
    openSheet();
    child<QCheckBox>("useCompression")->setChecked(false);
    child<QRadioButton>("backupMethod212")->setChecked(true);
    choose(child<QComboBox>("lstEncryption"), CBCryptAES256);
    // The entry with tag 2 stands for 700000 KB, the limit that both projects are expected to hold
    // afterwards.
    choose(child<QComboBox>("backupSizeLimit"), 2);
    child<QCheckBox>("excludeApplications")->setChecked(true);
    child<QCheckBox>("useExcludePattern")->setChecked(true);
    child<QLineEdit>("exludePattern")->setText(QStringLiteral("*.o"));
    child<QCheckBox>("useScheduled")->setChecked(true);
    choose(child<QComboBox>("schedulePeriodType"), CBSchedMonthly);
    choose(child<QComboBox>("onTheDayDay"), 17);
    choose(child<QComboBox>("atTheTimeHH"), 21);
    choose(child<QComboBox>("atTheTimeMM"), 45);
    // The colour is given in steps of 0 to 255, whereas the project keeps fractions: blue 255 has
    // to arrive as 1.0.
    sheet->changeColor(QColor(0, 128, 255));
    ScriptedAlerts alerts;
    press("okButton");

    for (const auto& p : {first, second}) {
        SCOPED_TRACE(p->getName().toStdString());
        EXPECT_EQ(p->m_nSizeLimitKB, 700000u);
        EXPECT_EQ(p->m_nFilters, CBFilterApplications | CBFilterByPattern);
        EXPECT_EQ(p->m_sExcludePattern, QStringLiteral("*.o"));
        EXPECT_EQ(p->m_nIntervalType, CBSchedMonthly);
        EXPECT_EQ(p->m_nMonthDay, 17);
        EXPECT_EQ(p->m_nTimeHH, 21);
        EXPECT_EQ(p->m_nTimeMM, 45);
    }
    EXPECT_FALSE(first->m_bCompressed);
    EXPECT_EQ(first->m_nMethod, CBMethodIncremental);
    EXPECT_EQ(first->m_nCryptMethod, CBCryptAES256);
    EXPECT_TRUE(first->m_bScheduled);
    EXPECT_TRUE(first->m_dtNextProcess.isValid());
    ASSERT_TRUE(first->getColor().has_value());
    EXPECT_NEAR(first->getColor()->blue, 1.0f, 0.001f);
    EXPECT_TRUE(second->m_bCompressed);
    EXPECT_EQ(second->m_nMethod, CBMethodFull);
    EXPECT_EQ(second->m_nCryptMethod, CBCryptNone);
    EXPECT_FALSE(second->m_bScheduled);
    EXPECT_EQ(second->getColor(), std::optional<CBColor>(CBColor()));
}

// ---- Schedule group

TEST_F(BackupSettingsSheet, TwelveHourClockAndTheDayOfEachPeriod)
{
    // This locale writes the time with AM and PM, so the hour is split over two pop-ups and has to
    // be put together again on OK.
    LocaleScope locale("en_US");
    CObjPointer<CBackup> p = addProject(QStringLiteral("Clock"));
    p->m_bScheduled = true;
    p->m_nIntervalType = CBSchedWeekly;
    p->m_nWeekDay = 2;
    p->m_nMonthDay = 9;
    // 18 is shown as 6 and PM, 18 - 12 = 6, and an untouched time has to come back as 18.
    p->m_nTimeHH = 18;
    p->m_nTimeMM = 0;
    registry().setUseAgent(true);
    openSheet();
    auto* hours = child<QComboBox>("atTheTimeHH");
    auto* ampm = child<QComboBox>("atTheTimeAM");
    auto* days = child<QComboBox>("onTheDayDay");
    EXPECT_EQ(hours->itemText(0), QStringLiteral("12"));
    EXPECT_EQ(hours->currentText(), QStringLiteral("6"));
    EXPECT_EQ(ampm->currentText(), QStringLiteral("PM"));
    EXPECT_EQ(days->count(), 7);
    EXPECT_EQ(days->currentText(), QStringLiteral("Tuesday"));
    choose(days, 4);
    press("okButton");
    EXPECT_EQ(p->m_nTimeHH, 18);
    EXPECT_EQ(p->m_nWeekDay, 4);
    // While the period is weekly the day pop-up writes the week day, and the month day keeps its 9
    // for a later change of period.
    EXPECT_EQ(p->m_nMonthDay, 9);

    // Midnight is 12 AM; monthly writes the month day.
    p->m_nTimeHH = 0;
    openSheet();
    EXPECT_EQ(hours->currentText(), QStringLiteral("12"));
    EXPECT_EQ(ampm->currentText(), QStringLiteral("AM"));
    choose(child<QComboBox>("schedulePeriodType"), CBSchedMonthly);
    EXPECT_EQ(days->count(), 31);
    EXPECT_EQ(days->currentText(), QStringLiteral("9"));
    choose(days, 28);
    press("okButton");
    EXPECT_EQ(p->m_nTimeHH, 0);
    EXPECT_EQ(p->m_nIntervalType, CBSchedMonthly);
    EXPECT_EQ(p->m_nMonthDay, 28);
    EXPECT_EQ(p->m_nWeekDay, 4);

    // Daily hides the day; the day pop-up still lists the month days, so the month day is written.
    openSheet();
    choose(child<QComboBox>("schedulePeriodType"), CBSchedDaily);
    EXPECT_TRUE(child<QWidget>("onTheDay")->isHidden());
    // The hour still reads 12 from midnight. Switching to PM makes it noon, so 0 becomes 12 and
    // not 24.
    choose(ampm, 1);
    press("okButton");
    EXPECT_EQ(p->m_nIntervalType, CBSchedDaily);
    EXPECT_EQ(p->m_nTimeHH, 12);
    EXPECT_EQ(p->m_nMonthDay, 28);
    // The next run is worked out again from the values just stored, so its hour shows that the new
    // time was used.
    const QDateTime next = p->m_dtNextProcess;
    ASSERT_TRUE(next.isValid());
    EXPECT_EQ(next.time().hour(), 12);
}

// The coordinator's answer needs two things at once: the sheet is open, and its Schedule tab is in
// front.
TEST_F(BackupSettingsSheet, ScheduledBuildsWaitOnlyWhileTheScheduleTabShows)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Tabs"));
    EXPECT_FALSE(coordinator.isScheduleTabSelected());
    openSheet();
    auto* tabs = child<QTabWidget>("settingsTabView");
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("Destination"));
    EXPECT_FALSE(coordinator.isScheduleTabSelected());
    tabs->setCurrentWidget(child<QWidget>("Schedule"));
    EXPECT_TRUE(coordinator.isScheduleTabSelected());
    press("cancelButton");
    // The tab stays selected for the next showing, but a closed sheet holds nothing.
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("Schedule"));
    EXPECT_FALSE(coordinator.isScheduleTabSelected());
}

TEST_F(BackupSettingsSheet, SchedulingSwitchedOnAsksForTheAgent)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Agent"));
    registry().setUseAgent(false);
    int asked = 0;
    // Answers for the user and counts how often the question comes. It refers to a local variable,
    // so it is taken out again within the test.
    IAgentTool::setConsentQuestion([&asked] {
        ++asked;
        return true;
    });
    openSheet();
    child<QCheckBox>("useScheduled")->setChecked(true);
    press("okButton");
    IAgentTool::setConsentQuestion({});
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(registry().isUseAgent());
    // Already scheduled: no question.
    openSheet();
    press("okButton");
    EXPECT_EQ(asked, 1);
}

// ---- Writing nothing

TEST_F(BackupSettingsSheet, OkWithoutChangesAndCancelWriteNothing)
{
    LocaleScope locale("en_US");
    CObjPointer<CBackup> p = addProject(QStringLiteral("Quiet"));
    p->m_bScheduled = true;
    // This size and the colour below would expose an OK that writes the widgets' values back
    // unasked, since a detour through text or colour steps may round them: 0.3 x 255 is 76.5, no
    // whole step.
    p->m_nSizeLimitKB = 1234567;
    p->m_nCryptMethod = CBCryptBlowfish;
    p->setColor(CBColor {0.3f, 0.6f, 0.9f, 1.0f});
    // The date is computed from the project's own schedule, so OK finds it in agreement with the
    // other fields and has nothing to correct.
    p->setNextProcessDate(nextProcessDate(p->m_nIntervalType, p->m_nMonthDay, p->m_nWeekDay, p->m_nTimeHH, p->m_nTimeMM));
    ASSERT_TRUE(p->save());
    const QString bif = p->makeBifFileName();
    const QString bih = VXProjectHeaderFileName(bif);
    const QByteArray bifBefore = fileHash(bif);
    const QByteArray bihBefore = fileHash(bih);
    ASSERT_FALSE(bihBefore.isEmpty());
    // A hash cannot tell an untouched file from one rewritten with the same bytes; the
    // modification time can.
    const QDateTime modified = QFileInfo(bih).lastModified();

    openSheet();
    press("okButton");
    EXPECT_FALSE(p->m_bModified);
    EXPECT_EQ(fileHash(bif), bifBefore);
    EXPECT_EQ(fileHash(bih), bihBefore);
    EXPECT_EQ(QFileInfo(bih).lastModified(), modified);

    openSheet();
    // Three changes of different kinds are made, so that Cancel has something to throw away in the
    // flags, the size and the schedule.
    child<QCheckBox>("useCompression")->toggle();
    choose(child<QComboBox>("backupSizeLimit"), 0);
    child<QCheckBox>("useScheduled")->setChecked(false);
    press("cancelButton");
    EXPECT_FALSE(p->m_bModified);
    EXPECT_EQ(p->m_nSizeLimitKB, 1234567u);
    EXPECT_TRUE(p->m_bScheduled);
    EXPECT_EQ(fileHash(bih), bihBefore);
}

TEST_F(BackupSettingsSheet, ARunningProjectIsNotWritten)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Busy"));
    openSheet();
    child<QCheckBox>("useCompression")->setChecked(!p->m_bCompressed);
    // Read after the box was changed: up to OK the project still holds its old value, and that is
    // what the refusal has to preserve.
    const bool before = p->m_bCompressed;
    // The job is only a count and surrounds nothing but OK. It appears after the sheet was opened,
    // so the check has to happen when OK is pressed, and it is gone again before Cancel.
    p->m_nRunningJobs = 1;
    ScriptedAlerts alerts;
    press("okButton");
    p->m_nRunningJobs = 0;
    EXPECT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(p->m_bCompressed, before);
    EXPECT_TRUE(sheet->isVisible());
    press("cancelButton");
}

TEST_F(BackupSettingsSheet, DestinationInsideTheProjectsOwnItemsIsRefused)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Self"));
    // The folder lies inside the project's only item, so each backup would take in the archives of
    // the ones before it.
    const QString inside = dir.filePath(QStringLiteral("Self-src/archives"));
    QDir().mkpath(inside);
    openSheet();
    // Installed before the button is pressed, because the folder panel opens and closes within
    // that click.
    answerPanel<IOpenDialog>(inside);
    press("chooseLocation");
    // Choosing the folder is not refused yet; the check comes with OK, names the item concerned
    // and leaves the sheet open and the project's location as it was.
    EXPECT_TRUE(child<QLineEdit>("backupLocation")->text().endsWith(QStringLiteral("Self-src/archives")));
    ScriptedAlerts alerts;
    press("okButton");
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_TRUE(alerts.asked.front().informativeText.contains(QStringLiteral("Self-src")));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(p->getLocation()->getPathFromMountPoint().endsWith(QStringLiteral("archives")));
    press("cancelButton");
}

// ---- Destination pop-up

TEST_F(BackupSettingsSheet, PopupFromAFakeMountTable)
{
    VolumeFixture fixture;
    fixture.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
    const QString data = fixture.makeFolder(QStringLiteral("media/Data"));
    fixture.addMount(data, QStringLiteral("ext4"), QStringLiteral("/dev/sdb1"), QStringLiteral("rw"), QStringLiteral("8:17"));
    // The number 8:17 ties the mount above to this block device. The last argument tells a
    // removable disk, such as the stick below, from a fixed one.
    fixture.addBlockDevice(QStringLiteral("8:17"), QStringLiteral("sdb"), QStringLiteral("sdb1"), false);
    const QString stick = fixture.makeFolder(QStringLiteral("media/Stick"));
    fixture.addMount(stick, QStringLiteral("vfat"), QStringLiteral("/dev/sdc1"), QStringLiteral("ro"), QStringLiteral("8:33"));
    fixture.addBlockDevice(QStringLiteral("8:33"), QStringLiteral("sdc"), QStringLiteral("sdc1"), true);
    CVolumeMounter mounter(fixture.roots(), nullptr);
    // Swapped in before the sheet opens and fills its pop-up. The mounter is a local object, so
    // the previous one is put back at the end.
    CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(&mounter);
    const QString image = dir.filePath(QStringLiteral("disc.iso"));
    // A disc image takes the place of a drive; the "stdio:" prefix is how xorriso addresses a
    // plain file.
    BurnerScope burners({DiscBurner {QStringLiteral("stdio:") + image, QString(), QString()}});

    // The destination's volume is not mounted now.
    CObjPointer<CBackup> p = addProject(QStringLiteral("Away"));
    // The location is filled in by hand, because no mount of the fake table lies at this place to
    // take the facts from.
    p->m_pLocation->setURLStr(QStringLiteral("file:///media/Gone"));
    p->m_pLocation->setMountPoint(QStringLiteral("/media/Gone"));
    p->m_pLocation->setDisplayName(QStringLiteral("Gone"));
    p->m_pLocation->setDeviceType(CBDeviceTypeLocalVolume);
    p->m_pLocation->setPathFromMountPoint(QStringLiteral("/backups"));
    openSheet();
    const QList<IBLocation*> entries = popupEntries();
    QStringList kinds;
    for (IBLocation* entry : entries) {
        // Written as type and mount point, with "-" for a separator, so a failed check prints the
        // whole pop-up in one line.
        kinds << (entry ? QStringLiteral("%1:%2").arg(entry->getDeviceType()).arg(entry->getMountPoint()) : QStringLiteral("-"));
    }
    // "/" and the data disk; the read-only removable stick is left out; the burners (the outside
    // burning application first, where it is installed) after a separator; the missing destination
    // after another.
    const QString summary = kinds.join(QLatin1Char(' '));
    // Six is the least: "/", the data disk, a separator, one burner, a separator and the missing
    // destination.
    ASSERT_GE(entries.size(), 6) << summary.toStdString();
    const int last = int(entries.size()) - 1;
    EXPECT_EQ(entries[0]->getMountPoint(), QStringLiteral("/"));
    EXPECT_EQ(entries[0]->getDeviceType(), CBDeviceTypeStartupVolume);
    EXPECT_EQ(entries[1]->getMountPoint(), data);
    EXPECT_EQ(entries[1]->getDeviceType(), CBDeviceTypeLocalVolume);
    EXPECT_EQ(entries[2], nullptr) << summary.toStdString();
    // Counted from the end because outside burners may stand before it. With six entries last is 5
    // and the burner is 3, so the loop below has nothing to look at; each outside burner moves it
    // up by one.
    const int burner = last - 2;
    ASSERT_NE(entries[burner], nullptr) << summary.toStdString();
    EXPECT_EQ(entries[burner]->getDeviceType(), CBDeviceTypeDiscRecording);
    EXPECT_EQ(IBSettingsViewController::burnerForLocation(entries[burner])->device, QStringLiteral("stdio:") + image);
    for (int i = 3; i < burner; ++i) {
        EXPECT_EQ(entries[i]->getDeviceType(), CBDeviceTypeOutsideBurner);
    }
    EXPECT_EQ(entries[last - 1], nullptr);
    EXPECT_EQ(entries[last]->getDisplayName(), QStringLiteral("Gone"));
    auto* popup = child<QComboBox>("backupDevice");
    // The missing destination stays chosen and is not replaced by a mounted disk. Its folder is
    // still shown, without the leading slash, but none can be chosen on a volume that is not
    // there.
    EXPECT_EQ(popup->currentIndex(), last);
    EXPECT_FALSE(child<QPushButton>("chooseLocation")->isEnabled());
    EXPECT_EQ(child<QLineEdit>("backupLocation")->text(), QStringLiteral("backups"));

    // A disc hides the folder controls.
    choose(popup, popup->itemData(burner).toInt());
    EXPECT_TRUE(child<QLineEdit>("backupLocation")->isHidden());
    EXPECT_TRUE(child<QPushButton>("chooseLocation")->isHidden());
    EXPECT_TRUE(child<QCheckBox>("checkAutomount")->isHidden());
    press("okButton");
    EXPECT_EQ(p->getLocationDeviceType(), CBDeviceTypeDiscRecording);
    CVolumeMounter::setSharedVolumeMounter(previous);
}

TEST_F(BackupSettingsSheet, PopupOffersTheImageBurnersOfTheXorrisoLayer)
{
    // The default source: xorriso's drives (none here) and the image files offered as burners.
    IBSettingsViewController::setBurnerSource({});
    const QString image = dir.filePath(QStringLiteral("offered.iso"));
    DiscRecorder::addImageBurner(DiscBurner {QStringLiteral("stdio:") + image, QString(), QString()});
    addProject(QStringLiteral("Image"));
    openSheet();
    const QList<IBLocation*> entries = popupEntries();
    int found = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i] && entries[i]->getDeviceType() == CBDeviceTypeDiscRecording) {
            found = i;
        }
    }
    ASSERT_GT(found, 0);
    EXPECT_EQ(entries[found - 1] ? entries[found - 1]->getDeviceType() : -1,
              entries[found - 1] ? CBDeviceTypeOutsideBurner : -1); // a separator, or the outside burner
    // Read while the image is still offered. Offered images are kept outside the fixture, so they
    // are withdrawn again before the result is checked.
    const std::optional<DiscBurner> burner = IBSettingsViewController::burnerForLocation(entries[found]);
    DiscRecorder::removeImageBurners();
    ASSERT_TRUE(burner.has_value());
    EXPECT_EQ(burner->device, QStringLiteral("stdio:") + image);
    press("cancelButton");
}

TEST_F(BackupSettingsSheet, PopupOffersARealLoopMountedDisk)
{
    LoopVolume volume(QStringLiteral("SheetDisk"));
    // Making and mounting an image needs rights and loop devices. Where they are lacking the test
    // is skipped and does not count as failed.
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    addProject(QStringLiteral("Loop"));
    openSheet();
    bool found = false;
    for (IBLocation* entry : popupEntries()) {
        found = found || (entry && entry->getMountPoint() == volume.mountPoint());
    }
    EXPECT_TRUE(found);
    press("cancelButton");
}

TEST_F(BackupSettingsSheet, ScheduledProjectMovedToAReadOnlyDiskLosesItsSchedule)
{
    LoopVolume volume(QStringLiteral("ReadOnly"));
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    const QString folder = volume.mountPoint() + QStringLiteral("/backups");
    // Made before the remount, since nothing can be created on the volume once it is read-only.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("-o"), QStringLiteral("remount,ro"), volume.mountPoint()}),
              0);
    registry().setUseAgent(true);
    CObjPointer<CBackup> p = addProject(QStringLiteral("Moved"));
    p->m_bScheduled = true;
    // A valid date is set beforehand, so that its loss after OK can be seen.
    p->setNextProcessDate(QDateTime::currentDateTime().addDays(1));
    openSheet();
    answerPanel<IOpenDialog>(folder);
    ASSERT_TRUE(child<QPushButton>("chooseLocation")->isEnabled());
    press("chooseLocation");
    EXPECT_EQ(child<QLineEdit>("backupLocation")->text(), QStringLiteral("backups"));
    // After the sheet closes the folder chooser comes again; the user declines it.
    int offered = 0;
    // An empty path stands for a declined panel. It is installed after the first choice was made
    // and before OK, because this second panel opens within that click.
    answerPanel<IOpenDialog>(QString(), [&offered](IOpenDialog*) {
        ++offered;
    });
    press("okButton");
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(p->m_bScheduled);
    EXPECT_FALSE(p->m_dtNextProcess.isValid());
    // Only the schedule is dropped; the move to the read-only disk itself is kept.
    EXPECT_EQ(p->getLocation()->getMountPoint(), volume.mountPoint());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Backup can't be stored to choosen path"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Backup is removed from schedule: check backup destination")));
    // Made writable again, so the volume is left as it was mounted.
    QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), volume.mountPoint()});
}

TEST_F(BackupSettingsSheet, AnotherDiskAtTheSamePlaceIsCaught)
{
    LoopVolume volume(QStringLiteral("First"));
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    const QString folder = volume.mountPoint() + QStringLiteral("/b");
    QDir().mkpath(folder);
    CObjPointer<CBackup> p = addProject(QStringLiteral("Swapped"), folder);
    // Records which disk the project was saved to. Path and folder name stay the same below, so
    // this identifier is what gives the exchange away.
    p->m_pLocation->setVolumeUUID(CVolumeMounter::sharedVolumeMounter()->volumeFacts(volume.mountPoint())->uuid);
    ASSERT_TRUE(p->save());
    // The same mount point and folder name, another disk: the destination check runs.
    ASSERT_TRUE(volume.reformat(QStringLiteral("Second")));
    // The new file system starts out empty, so the folder has to be made again for the destination
    // to exist.
    QDir().mkpath(folder);
    openSheet();
    press("okButton");
    // Nothing was changed in the sheet, yet OK writes: the stored identifier no longer fits the
    // mounted disk and has to be replaced by the new one.
    EXPECT_EQ(p->getLocation()->getVolumeUUID(),
              CVolumeMounter::sharedVolumeMounter()->volumeFacts(volume.mountPoint())->uuid);
    EXPECT_FALSE(p->m_bModified); // saved
}

// ---- The whole path

TEST_F(BackupSettingsSheet, NewProjectEncryptedSplitAndScheduledBuildsTwiceAndRestoresByHand)
{
    LoopVolume volume(QStringLiteral("Archives"), 32);
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    LocaleScope locale("en_US");
    RoadPrompter prompts;
    // With the agent already in use, switching the schedule on below brings up no question about
    // it.
    registry().setUseAgent(true);
    const QString folder = volume.mountPoint() + QStringLiteral("/Vault");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString source = dir.filePath(QStringLiteral("Documents"));
    writeFile(source + QStringLiteral("/big.bin"), noise(2500000, 11));
    writeFile(source + QStringLiteral("/note.txt"), QByteArray("first"));
    letChangesAge(); // the second build takes the changed note alone

    // A new project from the window: content, then its settings.
    coordinator.actNewBackup();
    coordinator.addFilesToContent({source});
    // This is the new-project entry itself. The same object becomes the named project on OK, which
    // is why p can be used throughout and is no longer the slot afterwards.
    CObjPointer<CBackup> p = registry().findFirstSelected();
    ASSERT_FALSE(p.isNull());
    openSheet();
    answerPanel<IOpenDialog>(folder);
    press("chooseLocation");
    EXPECT_EQ(child<QLineEdit>("backupLocation")->text(), QStringLiteral("Vault"));
    child<QTabWidget>("settingsTabView")->setCurrentWidget(child<QWidget>("Options"));
    child<QRadioButton>("backupMethod212")->click();
    choose(child<QComboBox>("lstEncryption"), CBCryptAES256);
    choose(child<QComboBox>("backupSizeLimit"), IBSettingsViewController::kSizeLimitCustom);
    auto* custom = child<QLineEdit>("customSizeLimit");
    custom->clear();
    QTest::keyClicks(custom, QStringLiteral("1"));
    child<QTabWidget>("settingsTabView")->setCurrentWidget(child<QWidget>("Schedule"));
    child<QCheckBox>("useScheduled")->click();
    choose(child<QComboBox>("schedulePeriodType"), CBSchedDaily);
    // Scheduling the new-project entry asks for a name first.
    prompts.texts.push_back(QStringLiteral("Vault Project"));
    press("okButton");
    ASSERT_FALSE(sheet->isVisible());
    EXPECT_EQ(p->getName(), QStringLiteral("Vault Project"));
    EXPECT_FALSE(registry().isNewBackupSlot(p.get()));
    EXPECT_TRUE(p->m_bScheduled);
    EXPECT_TRUE(p->m_dtNextProcess.isValid());
    EXPECT_EQ(p->m_nMethod, CBMethodIncremental);
    EXPECT_EQ(p->m_nCryptMethod, CBCryptAES256);
    EXPECT_EQ(p->m_nSizeLimitKB, 1000u);
    EXPECT_EQ(p->getLocation()->getMountPoint(), volume.mountPoint());
    EXPECT_TRUE(QFileInfo::exists(p->makeBifFileName()));

    // Build twice from the window's command.
    const auto build = [&] {
        // One password is queued for each build, ahead of the command that starts it. The wait
        // then keeps the event loop turning until no project runs.
        prompts.givePassword(QStringLiteral("s3cret pass"));
        controller->commands()->trigger(QStringLiteral("buildBackup:"));
        return spinUntil([] {
            return !registry().isRunning();
        });
    };
    ASSERT_TRUE(build());
    writeFile(source + QStringLiteral("/note.txt"), QByteArray("second"), false);
    ASSERT_TRUE(build());
    ASSERT_EQ(p->getArchCount(), 2);
    const QString archives = p->getAbsolutePathName(true, false);
    EXPECT_TRUE(archives.startsWith(volume.mountPoint()));
    // The archives in the order they were made (their names end with the date and time), each as its
    // volumes ".aaa", ".aab", ...
    QMap<QString, QStringList> byArchive;
    for (const QString& name : QDir(archives).entryList({QStringLiteral("incr_*.aa?")}, QDir::Files, QDir::Name)) {
        // Cutting four characters removes the volume ending, so "x.aaa" and "x.aab" both land
        // under "x". The names come sorted, which keeps each archive's volumes in the order they
        // have to be joined.
        byArchive[name.left(name.size() - 4)].append(name);
    }
    ASSERT_EQ(byArchive.size(), 2) << QDir(archives).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(byArchive.first().size(), 2); // 2.5 MB of noise split at 1 MB
    EXPECT_EQ(byArchive.last().size(), 1); // only the changed note

    // Each archive restores with the plain tools: cat of its volumes | openssl | tar.
    int run = 0;
    for (const QStringList& parts : byArchive) {
        SCOPED_TRACE(run);
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(run));
        QDir().mkpath(out);
        QStringList quoted;
        for (const QString& part : parts) {
            // Single quotes keep a path in one piece for the shell, even with a space in it, as a
            // name like "Vault Project" has.
            quoted << QStringLiteral("'%1/%2'").arg(archives, part);
        }
        // The volumes are pieces of one encrypted stream, so they are joined before openssl sees
        // them. The digest is named because the key is derived from the password with it, and
        // openssl's own default may be another.
        const QString script
            = QStringLiteral("cat %1 | openssl enc -d -aes-256-cbc -md md5 -pass pass:'s3cret pass' | tar -xzf - -C '%2'")
                  .arg(quoted.join(QLatin1Char(' ')), out);
        QProcess shell;
        // Without pipefail the exit code would be that of tar alone, and a failure of cat or
        // openssl could go unnoticed.
        shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), script});
        ASSERT_TRUE(shell.waitForFinished(60000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        QMap<QString, QByteArray> found;
        // Searched at any depth, so the test need not know which folders the archive recreates.
        // Files are filed under their bare names, which works because the two source files are
        // named differently.
        QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            found[QFileInfo(path).fileName()] = file.readAll();
        }
        // Run 0 is the older archive with both files as they were at first; run 1 holds the
        // changed note and must not contain big.bin.
        EXPECT_EQ(found.value(QStringLiteral("note.txt")), run == 0 ? QByteArray("first") : QByteArray("second"));
        EXPECT_EQ(found.contains(QStringLiteral("big.bin")), run == 0);
        if (run == 0) {
            // Relies on noise giving the same bytes for the same two arguments, so the original
            // need not be kept.
            EXPECT_EQ(found.value(QStringLiteral("big.bin")), noise(2500000, 11));
        }
        ++run;
    }
}
