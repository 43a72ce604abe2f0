/*
 * Drives the real preferences dialog through its named controls and checks what reaches the
 * registry, the preference file, the password store, the agent and the logs folder. A step is
 * queued before the dialog opens, works on the controls once it is shown and has to close it; the
 * dialog then returns 1 for OK and 0 for Cancel. The fixture puts the registry into a known state
 * and sets a scripted sudo, a password store in memory and scripted alerts in place of the real
 * ones. The agent test goes through the main window's command instead, because the agent is asked
 * for and switched there.
 */
#include "ShellSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/CAgentHandOver.h"
#include "Stowen/Interface/IAuthorizer.h"
#include "Stowen/Interface/IBPreferencesController.h"
#include "testsupport/ProcessFixtures.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Finds a control by object name and type. A control that is missing or of another type fails the
// test with its name, and the caller gets null.
template <class T> T* control(QDialog* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Replaces whatever the file held. The data is flushed and the file closed when the QFile goes out
// of scope.
void put(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// click() runs the connected slots before it returns, so the button's effect can be checked on the
// next line. A disabled button ignores it.
void press(QDialog* dialog, const char* button)
{
    control<QPushButton>(dialog, button)->click();
}

class PreferencesTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // These values are the baseline that the tests count on: they toggle boxes with click(),
        // so a different start would turn each change round.
        registry().setScheduleEnabled(false);
        registry().setUseAgent(false);
        registry().setCollectLogs(true);
        registry().setLogDetailsLevel(1);
        registry().setViewFilesAsAdmin(false);
        registry().setAdminInfoSaveToKeychain(false);
        registry().setHideCloneWarning(false);
        CBackupContainer::setUseCustomTmpFolder(false);
        CBackupContainer::setKeepLogFilesCount(50);
        ProcessFixtures::writeScript(dir.filePath(QStringLiteral("sudo")),
                                     "[ \"$5\" = -- ] || exit 1\nIFS= read -r line || exit 1\n"
                                     "[ \"$line\" = admin-pw ] || exit 1\nshift 5\nexec \"$@\"\n");
        PrivilegedRunner::shared().setSudoPath(dir.filePath(QStringLiteral("sudo")));
    }
    void TearDown() override
    {
        // The runner is shared by the whole process, so a path into this test's folder must not
        // stay behind for later tests.
        PrivilegedRunner::shared().setSudoPath(QString());
        registry().setAdminInfoSaveToKeychain(false);
        CBackupContainer::setUseCustomTmpFolder(false);
        ShellTest::TearDown();
    }
    static IBPreferencesController* preferences()
    {
        return IBPreferencesController::sharedPreferencesController();
    }
    // Runs the dialog with a step done on its controls.
    int run(const std::function<void(QDialog*)>& step)
    {
        // Queued first, because runDialog() returns only after the dialog has closed. A step that
        // does not close the dialog would leave the test waiting.
        whenShown<QDialog>(step, QStringLiteral("dlgWindow"));
        return preferences()->runDialog();
    }
    // Reads the stored preference and not the registry, so a test can tell a value that was saved
    // from one only held in memory.
    static QVariant stored(const char* key)
    {
        return ICommon::loadMainPrefValueForKey(QString::fromLatin1(key));
    }

    // Lasts as long as the fixture: items saved in one run of the dialog are still there for the
    // next run in the same test.
    KeychainPasswordStore::ScopedReplacement m_keychain {std::make_unique<MemoryPasswordStore>()};
    ScriptedAlerts alerts;
};

} // namespace

TEST_F(PreferencesTest, OkWritesEveryKeyAndCancelWritesNone)
{
    const QString logs = dir.filePath(QStringLiteral("My Logs"));
    const QString temporaries = dir.filePath(QStringLiteral("Temporaries"));
    QDir().mkpath(logs);
    QDir().mkpath(temporaries);
    // Used for both runs. It first checks the values the dialog opens with, so the second run also
    // proves that the cancelled one left nothing behind. The clicks toggle: scheduling goes from
    // off to on, log collecting from on to off.
    const auto changeEverything = [&](QDialog* d) {
        EXPECT_FALSE(control<QCheckBox>(d, "enableSchedule")->isChecked());
        EXPECT_EQ(control<QComboBox>(d, "ppbLogFileCountList")->currentData().toInt(), 50);
        EXPECT_EQ(d->findChild<QButtonGroup*>(QStringLiteral("logsDetailLevel"))->checkedId(), 1);
        EXPECT_FALSE(control<QLineEdit>(d, "_customTmpFolder")->isEnabled());
        control<QCheckBox>(d, "enableSchedule")->click();
        control<QCheckBox>(d, "collectLogs")->click();
        control<QAbstractButton>(d, "logsDetailLevel2")->click();
        control<QCheckBox>(d, "viewFilesAsAdmin")->click();
        control<QCheckBox>(d, "hideCloneWarningCheck")->click();
        control<QCheckBox>(d, "_useCustomTmpFolder")->click();
        // The folder field was disabled at the start; ticking the box has to free both the field
        // and its button at once.
        EXPECT_TRUE(control<QLineEdit>(d, "_customTmpFolder")->isEnabled());
        EXPECT_TRUE(control<QPushButton>(d, "_chooseTmpFolder")->isEnabled());
        control<QLineEdit>(d, "_customTmpFolder")->setText(temporaries);
        auto* keep = control<QComboBox>(d, "ppbLogFileCountList");
        // Looks the entry up by its value, 0, and not by its position in the list.
        keep->setCurrentIndex(keep->findData(0));
        control<QLineEdit>(d, "logsFolder")->setText(logs);
    };

    // Cancel: nothing is written and the registry keeps its values.
    EXPECT_EQ(run([&](QDialog* d) {
                  changeEverything(d);
                  press(d, "btnCancel");
              }),
              0);
    EXPECT_FALSE(registry().isScheduleEnabled());
    EXPECT_TRUE(registry().isCollectLogs());
    EXPECT_EQ(registry().getLogDetailsLevel(), 1);
    EXPECT_FALSE(CBackupContainer::useCustomTmpFolder());
    EXPECT_EQ(CBackupContainer::getKeepLogFilesCount(), 50);
    // Stronger than finding the old values: Cancel did not even create the preference file.
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));

    // OK: every key, in the registry and in the preference file.
    EXPECT_EQ(run([&](QDialog* d) {
                  changeEverything(d);
                  press(d, "btnOk");
              }),
              1);
    EXPECT_TRUE(registry().isScheduleEnabled());
    EXPECT_FALSE(registry().isCollectLogs());
    EXPECT_EQ(registry().getLogDetailsLevel(), 2);
    EXPECT_TRUE(registry().isViewFilesAsAdmin());
    EXPECT_TRUE(registry().isHideCloneWarning());
    EXPECT_TRUE(CBackupContainer::useCustomTmpFolder());
    EXPECT_EQ(CBackupContainer::getTmpFolderPath(), temporaries);
    EXPECT_EQ(CBackupContainer::getKeepLogFilesCount(), 0);
    EXPECT_EQ(stored("ScheduleEnabled").toBool(), true);
    EXPECT_EQ(stored("CollectLogs").toBool(), false);
    EXPECT_EQ(stored("LogDetailsLevel").toInt(), 2);
    EXPECT_EQ(stored("ViewFilesAsAdmin").toBool(), true);
    EXPECT_EQ(stored("HideCloneWarning").toBool(), true);
    EXPECT_EQ(stored("KeepLogFilesCount").toInt(), 0);
    EXPECT_EQ(stored("UseCustomTmpFolder").toBool(), true);
    EXPECT_EQ(stored("LogFilesFolder").toString(), logs);
    EXPECT_EQ(CBackupContainer::getLogsPath(), logs);

    // OK without changes still writes the logs folder that is shown.
    ASSERT_TRUE(ICommon::saveMainPrefValue(QStringLiteral("/nowhere"), QStringLiteral("LogFilesFolder")));
    // Taken from the open dialog, so the test assumes no particular folder: what the field showed
    // is what must be stored.
    QString shown;
    EXPECT_EQ(run([&](QDialog* d) {
                  shown = control<QLineEdit>(d, "logsFolder")->text();
                  press(d, "btnOk");
              }),
              1);
    EXPECT_EQ(stored("LogFilesFolder").toString(), shown);
}

TEST_F(PreferencesTest, SchedulingDecidesWhetherTheAgentBoxIsUsable)
{
    registry().setScheduleEnabled(true);
    registry().setUseAgent(true);
    EXPECT_EQ(run([](QDialog* d) {
                  auto* schedule = control<QCheckBox>(d, "enableSchedule");
                  auto* agent = control<QCheckBox>(d, "useAgent");
                  EXPECT_TRUE(agent->isEnabled());
                  EXPECT_TRUE(agent->isChecked());
                  // Switching scheduling off both disables the agent box and clears it. Switching
                  // it on again frees the box, but the tick does not come back.
                  schedule->click();
                  EXPECT_FALSE(agent->isEnabled());
                  EXPECT_FALSE(agent->isChecked());
                  schedule->click();
                  EXPECT_TRUE(agent->isEnabled());
                  EXPECT_FALSE(agent->isChecked());
                  // Closing the window is Cancel.
                  QTest::keyClick(d, Qt::Key_Escape);
              }),
              0);
    // The box was unchecked when the dialog closed, yet the registry still says true: boxes are
    // copied only on OK.
    EXPECT_TRUE(registry().isUseAgent());
}

TEST_F(PreferencesTest, KeychainItemsGoOnlyWhenOkConfirms)
{
    KeychainPasswordStore& keychain = KeychainPasswordStore::shared();
    IAuthorizer* authorizer = IAuthorizer::sharedAuthorizator();
    const QString login = IAuthorizer::currentUserLoginName();

    // Kept on in the store, but the items are missing: the box opens unchecked and OK stores it off.
    registry().setAdminInfoSaveToKeychain(true);
    EXPECT_EQ(run([](QDialog* d) {
                  EXPECT_FALSE(control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->isChecked());
                  press(d, "btnOk");
              }),
              1);
    EXPECT_EQ(stored("AdminInfoSaveToKeychain").toBool(), false);

    // Ticking asks the authoriser; cancelling it leaves the box unchecked.
    EXPECT_EQ(run([](QDialog* d) {
                  // The authorisation dialog opens from inside the click below, which returns only
                  // when that dialog has closed, so its step has to be queued before the click.
                  whenShown<QDialog>(
                      [](QDialog* a) {
                          press(a, "m_adCancelButton");
                      },
                      QStringLiteral("m_authorizationDialog"));
                  control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->click();
                  EXPECT_FALSE(control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->isChecked());
                  press(d, "btnCancel");
              }),
              0);

    // Ticked and authorised, then the dialog cancelled: the items saved meanwhile go again.
    const auto authorise = [login](QDialog* a) {
        a->findChild<QLineEdit*>(QStringLiteral("m_adUserNameField"))->setText(login);
        // The one password that the sudo script from SetUp accepts.
        QTest::keyClicks(a->findChild<QLineEdit*>(QStringLiteral("m_adUserPasswordField")), "admin-pw");
        press(a, "m_adOkButton");
    };
    bool keptWhileOpen = false;
    EXPECT_EQ(run([&](QDialog* d) {
                  whenShown<QDialog>(authorise, QStringLiteral("m_authorizationDialog"));
                  control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->click();
                  EXPECT_TRUE(control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->isChecked());
                  // Read while the dialog is still open: the items are saved as soon as the
                  // authorisation succeeds, not on OK, which is why Cancel has something to take
                  // back.
                  keptWhileOpen = authorizer->hasKeychainItems();
                  press(d, "btnCancel");
              }),
              0);
    EXPECT_TRUE(keptWhileOpen);
    EXPECT_FALSE(authorizer->hasKeychainItems());

    // Authorised and confirmed: kept, and the preference is on.
    EXPECT_EQ(run([&](QDialog* d) {
                  whenShown<QDialog>(authorise, QStringLiteral("m_authorizationDialog"));
                  control<QCheckBox>(d, "adminInfoSaveToKeychainCheck")->click();
                  press(d, "btnOk");
              }),
              1);
    EXPECT_TRUE(registry().isAdminInfoSaveToKeychain());
    // Reads the password itself from the store, since the presence of items alone would not show
    // that the right one was kept.
    EXPECT_EQ(keychain.readItem(KeychainItem::adminPassword()), QStringLiteral("admin-pw"));

    // Unticked and cancelled: the items stay. Unticked and confirmed: they go.
    for (const char* button : {"btnCancel", "btnOk"}) {
        // The order of the buttons matters. Cancel goes first, and the ticked box at the start of
        // the second pass proves that the items outlived it; OK then removes them.
        run([button](QDialog* d) {
            auto* box = control<QCheckBox>(d, "adminInfoSaveToKeychainCheck");
            EXPECT_TRUE(box->isChecked());
            box->click();
            // Unticking alone deletes nothing; the items go only when OK closes the dialog.
            EXPECT_TRUE(IAuthorizer::sharedAuthorizator()->hasKeychainItems());
            press(d, button);
        });
    }
    EXPECT_FALSE(authorizer->hasKeychainItems());
    EXPECT_FALSE(registry().isAdminInfoSaveToKeychain());
    EXPECT_EQ(stored("AdminInfoSaveToKeychain").toBool(), false);
}

TEST_F(PreferencesTest, TheCommandAsksForTheAgentWhenSchedulingIsSwitchedOn)
{
    // The fake has to be in place before launch(), so the main window starts with it.
    agent = std::make_unique<FakeAgent>();
    agent->loginItem = false;
    MainWndController& c = launch();
    ASSERT_TRUE(waitForStartupTick());
    CAgentHandOver::installConsentQuestion();
    // Calls made during startup are dropped, so the lists below hold only what the preferences
    // command caused.
    agent->calls.clear();

    // Scheduling on, the agent not wanted: the question; "Install" installs and registers the agent.
    alerts.answers = {0};
    // Queued before the command is triggered, because trigger() returns only after the dialog has
    // closed and any question has been answered.
    whenShown<QDialog>(
        [](QDialog* d) {
            control<QCheckBox>(d, "enableSchedule")->click();
            press(d, "btnOk");
        },
        QStringLiteral("dlgWindow"));
    ASSERT_TRUE(c.commands()->trigger(QStringLiteral("showPreferences:")));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].messageText, "Use schedule agent");
    EXPECT_TRUE(registry().isUseAgent());
    EXPECT_EQ(stored("UseAgent").toBool(), true);
    EXPECT_EQ(agent->calls, QStringList({"prepare", "add"}));
    EXPECT_NE(c.scheduleTimer(), nullptr);

    // Scheduling off unchecks the agent: it is turned off.
    agent->calls.clear();
    whenShown<QDialog>(
        [](QDialog* d) {
            EXPECT_TRUE(control<QCheckBox>(d, "useAgent")->isChecked());
            control<QCheckBox>(d, "enableSchedule")->click();
            press(d, "btnOk");
        },
        QStringLiteral("dlgWindow"));
    ASSERT_TRUE(c.commands()->trigger(QStringLiteral("showPreferences:")));
    EXPECT_FALSE(registry().isUseAgent());
    EXPECT_EQ(agent->calls, QStringList({"remove"}));
    // Still one alert: switching the agent off asks nothing.
    EXPECT_EQ(alerts.asked.size(), 1);

    // On again and "Cancel": the agent stays off.
    agent->calls.clear();
    alerts.answers = {1};
    whenShown<QDialog>(
        [](QDialog* d) {
            control<QCheckBox>(d, "enableSchedule")->click();
            press(d, "btnOk");
        },
        QStringLiteral("dlgWindow"));
    ASSERT_TRUE(c.commands()->trigger(QStringLiteral("showPreferences:")));
    EXPECT_EQ(alerts.asked.size(), 2);
    EXPECT_FALSE(registry().isUseAgent());
    // "Cancel" refuses only the agent. The scheduling that was confirmed with OK stays on.
    EXPECT_TRUE(registry().isScheduleEnabled());
    EXPECT_TRUE(agent->calls.isEmpty());
    // The question is static and would otherwise stay installed for later tests.
    IAgentTool::setConsentQuestion(nullptr);
}

TEST_F(PreferencesTest, ClearingLogsRemovesOnlyTheLogFiles)
{
    const QString logs = dir.filePath(QStringLiteral("Logs"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    // A folder that carries the name of a log. It must survive, since only regular files count as
    // logs.
    QDir().mkpath(logs + QStringLiteral("/log_2026-01-03_10-00-00.txt"));
    QDir().mkpath(outside);
    put(logs + QStringLiteral("/log_2026-01-01_10-00-00.txt"), "old");
    // A name with a number after the time is a log name too, so this file has to go with the
    // first.
    put(logs + QStringLiteral("/log_2026-01-02_10-00-00_2.txt"), "older");
    put(logs + QStringLiteral("/notes.txt"), "mine");
    // The target of the link made below. Neither the link, despite its log name, nor this file may
    // be removed.
    put(outside + QStringLiteral("/log_2026-01-05_10-00-00.txt"), "elsewhere");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/log_2026-01-05_10-00-00.txt"), logs + QStringLiteral("/log_2026-01-04_10-00-00.txt")));
    ASSERT_TRUE(ICommon::saveMainPrefValue(logs, QStringLiteral("LogFilesFolder")));

    // Asked first: "Cancel" removes nothing, "Delete" only the regular log files.
    alerts.answers = {1, 0};
    // The first pass answers 1 and keeps the file, the second answers 0 and deletes it. Both close
    // the preferences with Cancel, which shows that clearing takes effect at once and does not
    // wait for OK.
    for (int i = 0; i < 2; ++i) {
        run([](QDialog* d) {
            press(d, "btnClearLogs");
            press(d, "btnCancel");
        });
        EXPECT_EQ(QFileInfo::exists(logs + QStringLiteral("/log_2026-01-01_10-00-00.txt")), i == 0);
    }
    ASSERT_EQ(alerts.asked.size(), 2);
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Delete", "Cancel"}));
    // QDir::System also lists links whose target is gone, so the link would show here even if its
    // target had been deleted.
    EXPECT_EQ(QDir(logs).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"log_2026-01-03_10-00-00.txt", "log_2026-01-04_10-00-00.txt", "notes.txt"}));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/log_2026-01-05_10-00-00.txt")));
}
