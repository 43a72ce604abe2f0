/*
 * Runs the main window controller through real launches and quits inside the test process, then
 * checks what they leave behind: folders, preferences, log text, archives and visible windows.
 * Files and preferences a launch should find are written first, then launch() wakes the controller
 * and waitForStartupTick() lets its delayed start-up work finish. The backup registry and
 * ApplicationLife are shared by the whole process, so the tests reach the controller's state
 * through them as well as through the disk. Quits go through terminate() or a raised signal, with
 * a fake agent and scripted alerts standing in for the system and the user.
 */
#include "Shell/ShellSupport.h"

#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "NewInterface/IVXMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>

namespace {

// A scheduled project in the Backups folder, as the agent finds it: due a minute ago.
void saveDueProject(const QString& name, const QString& source, const QString& dest, const QDateTime& now)
{
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> p = registry.addNewBackup(name);
    // A failed ASSERT returns from this helper only, which is why it must be void; the calling
    // test carries on.
    ASSERT_FALSE(p.isNull());
    p->m_nFilters = 0;
    p->m_pLocation->fillFromFullPath(dest);
    p->addItemFromDisk(source);
    p->m_bScheduled = true;
    p->m_dtNextProcess = now.addSecs(-60);
    // Saving has to come before the removal: once the registry is empty, the project exists only
    // on disk, so the next launch must load it from there.
    registry.saveAllBackups();
    registry.removeAllBackups();
}

// Looks at every top-level widget of the application, so a log window or message box counts as
// much as the main window.
bool anyWindowShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(ShellTest, FirstStartMakesTheFoldersRecordsThePathAndLogsTheSession)
{
    // SetUp removed the application-support folder, so the folders found below come from this
    // launch. The checks before waitForStartupTick() must hold as soon as launch() returns.
    MainWndController& c = launch();
    EXPECT_TRUE(QFileInfo(Paths::backupsFolder()).isDir());
    EXPECT_TRUE(QFileInfo(Paths::logsFolder()).isDir());
    EXPECT_TRUE(QFileInfo(Paths::syncsFolder()).isDir());
    EXPECT_EQ(ICommon::loadMainPrefValueForKey(QStringLiteral("VXLastRunningPath")).toString(),
              QCoreApplication::applicationFilePath());
    EXPECT_EQ(MainWndController::sharedMainWndController(), &c);
    EXPECT_EQ(IBackupHost::shared(), &c);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Session started")));
    EXPECT_TRUE(log.contains(QStringLiteral("Reading preferences...")));
    // The session lines reach the log window with date and time.
    EXPECT_TRUE(
        ILogDrawerController::sharedLogWindowController()->text().contains(QStringLiteral("  -- Session started")));
    EXPECT_TRUE(c.window()->isVisible());

    ASSERT_TRUE(waitForStartupTick());
    EXPECT_TRUE(logText().contains(QStringLiteral("App version: Varnex 2")));
    EXPECT_EQ(c.window()->statusLine()->text(), QStringLiteral("Ready..."));
    // Asserted rather than expected because the next line dereferences the timer.
    ASSERT_NE(c.scheduleTimer(), nullptr);
    EXPECT_EQ(c.scheduleTimer()->interval(), MainWndController::kScheduleIntervalMsecs);
    EXPECT_TRUE(logText().contains(QStringLiteral("Schedule started")));
}

struct KitCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and use only
    // letters, digits and underscores.
    const char* name;
    // An invalid QVariant means that no preference is stored at all, which differs from storing 0.
    QVariant stored;
    int expected;
};

class FunctionKitTest : public ShellTest, public ::testing::WithParamInterface<KitCase>
{
};

TEST_P(FunctionKitTest, SelectedFunctionKitOutOfRangeGivesBackup)
{
    // SetUp deleted this folder and launch() has not run yet, so it is made here for the
    // preference to be saved into.
    QDir().mkpath(Paths::applicationSupport());
    if (GetParam().stored.isValid()) {
        ASSERT_TRUE(ICommon::saveMainPrefValue(GetParam().stored, QStringLiteral("SelectedFunctionKit")));
    }
    launch();
    // Only the numbers 2 and 3 survive among these cases. 0 and 5 are out of range and fall back
    // to 1, and so does the text "2", although it would convert to a valid number.
    EXPECT_EQ(ICommon::currentFunctionKit(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Kits,
                         FunctionKitTest,
                         ::testing::Values(KitCase {"missing", QVariant(), 1},
                                           KitCase {"five", QVariant(5), 1},
                                           KitCase {"zero", QVariant(0), 1},
                                           KitCase {"text", QVariant(QStringLiteral("2")), 1},
                                           KitCase {"clone", QVariant(2), 2},
                                           KitCase {"synchronize", QVariant(3), 3}),
                         [](const auto& info) {
                             // Names a case by its text instead of its index, as in
                             // Kits/FunctionKitTest.SelectedFunctionKitOutOfRangeGivesBackup/five.
                             return std::string(info.param.name);
                         });

TEST_F(ShellTest, HiddenStartShowsNothingAndBuildsTheDueProject)
{
    const QString source = dir.filePath("src");
    const QString dest = dir.filePath("dest");
    writeFile(source + "/a.txt", "alpha\n");
    QDir().mkpath(dest);
    const QDateTime now = QDateTime::currentDateTime();
    saveDueProject(QStringLiteral("Nightly"), source, dest, now);

    // Upper case here and lower case in the other hidden starts: the switch must work in both
    // spellings.
    MainWndController& c = launch({QStringLiteral("Varnex 2"), QStringLiteral("-HIDE")});
    EXPECT_TRUE(c.isHiddenStart());
    ILogDrawerController::releaseShared();
    ApplicationLife::shared().finishLaunching();
    // Runs events that are already queued, so a window shown by a posted event would be caught by
    // the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(anyWindowShown());

    ASSERT_TRUE(waitForStartupTick());
    // This wait ends at once when nothing runs, so it relies on the tick having started the build.
    // Without a build, the archive count below would be 0.
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_FALSE(anyWindowShown());
    // Looked up again because saveDueProject() emptied the registry; this is the project the
    // launch loaded.
    CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Nightly"));
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(p->getArchCount(), 1);
    const QStringList archives = QDir(p->getAbsolutePathName(true, false)).entryList(QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    EXPECT_TRUE(archives.first().endsWith(QLatin1String(".tgz")));
    // The saved time was 60 seconds before now, so a later one shows that the run moved the
    // schedule forward.
    EXPECT_GT(p->m_dtNextProcess, now);
}

TEST_F(ShellTest, HiddenStartWithSchedulingOffRunsNothing)
{
    const QString source = dir.filePath("src");
    const QString dest = dir.filePath("dest");
    writeFile(source + "/a.txt", "alpha\n");
    QDir().mkpath(dest);
    const QDateTime now = QDateTime::currentDateTime();
    saveDueProject(QStringLiteral("Nightly"), source, dest, now);
    // Must be stored before launch(). SetUp switches scheduling on in the registry, so only this
    // preference can turn it off.
    ASSERT_TRUE(ICommon::saveMainPrefBoolValue(false, QStringLiteral("ScheduleEnabled")));

    MainWndController& c = launch({QStringLiteral("Varnex 2"), QStringLiteral("-hide")});
    ASSERT_TRUE(waitForStartupTick());
    EXPECT_FALSE(registry().isRunning());
    // With scheduling off there is no timer at all, not merely a stopped one.
    EXPECT_EQ(c.scheduleTimer(), nullptr);
    CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Nightly"));
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_FALSE(anyWindowShown());
}

TEST_F(ShellTest, QuitWhileIdleLogsExitBeforeThePreferencesAreWritten)
{
    // Must exist before launch(), which passes the agent to the controller only if one is set.
    agent = std::make_unique<FakeAgent>();
    ScriptedAlerts alerts;
    MainWndController& c = launch();
    ASSERT_TRUE(waitForStartupTick());
    ASSERT_TRUE(QFileInfo::exists(prefsPath()));
    ino_t atHandOver = 0;
    bool exitLoggedFirst = false;
    // Called from inside prepareWorkingAgent(), so it captures the state at the moment of the
    // hand-over. It holds references to locals and therefore has to run while this test body is
    // active.
    agent->onPrepare = [&] {
        // A save that replaces the file gives it a new inode. Comparing this number with the one
        // after the quit shows whether the preferences were written again later, without relying
        // on timestamps.
        atHandOver = inodeOf(prefsPath());
        exitLoggedFirst = logText().contains(QStringLiteral("Exit"));
    };
    registry().setUseAgent(true);
    // Taken before the quit, because the log is already closed when the file is read below.
    const QString logPath = registry().logFilePath();

    EXPECT_TRUE(ApplicationLife::shared().terminate());
    EXPECT_TRUE(alerts.asked.isEmpty()); // nothing runs: no question
    EXPECT_TRUE(MainWndController::isAppClosing());
    EXPECT_TRUE(exitLoggedFirst);
    // inodeOf() answers 0 for a missing file, and the variable starts at 0. Without this check,
    // the comparison below would pass even if the hook had never run.
    ASSERT_NE(atHandOver, ino_t(0));
    // The preferences were written after the agent's hand-over, the log file closed last.
    EXPECT_NE(inodeOf(prefsPath()), atHandOver);
    EXPECT_FALSE(registry().isLogOpen());
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Being the last text in the file, "Exit" also proves that nothing was logged after it.
    EXPECT_TRUE(log.readAll().trimmed().endsWith("Exit"));
    // The order matters: the agent is prepared before it is launched. The fake reports an existing
    // login item, so no "add" appears.
    EXPECT_EQ(agent->calls, (QStringList {"kill", "autostart", "autostart", "prepare", "autostart", "launch"}));
    // The window's frame and the function kit were kept.
    EXPECT_TRUE(QFileInfo::exists(Paths::domainFile(QStringLiteral("com.tolvane.varnex2"))));
    EXPECT_EQ(ICommon::loadMainPrefValueForKey(QStringLiteral("SelectedFunctionKit")).toInt(), 1);
    (void)c;
}

TEST_F(ShellTest, RootInstanceNeverTouchesTheAgent)
{
    agent = std::make_unique<FakeAgent>();
    // Built by hand instead of through launch(), because setRootInstance() has to be called before
    // awakeFromNib().
    controller = std::make_unique<MainWndController>(QStringList {QStringLiteral("Varnex 2")});
    controller->setStartupDelay(10);
    controller->setAgentHandOver(agent.get());
    controller->setRootInstance(true);
    controller->awakeFromNib();
    // Agent use is switched on so that the empty call list comes from the root instance, not from
    // a disabled agent.
    registry().setUseAgent(true);
    EXPECT_TRUE(ApplicationLife::shared().terminate());
    EXPECT_TRUE(agent->calls.isEmpty());
}

TEST_F(ShellTest, UserRemovedTheLoginItemWhileRunning)
{
    agent = std::make_unique<FakeAgent>();
    QDir().mkpath(Paths::applicationSupport());
    ASSERT_TRUE(ICommon::saveMainPrefBoolValue(true, QStringLiteral("UseAgent")));
    launch();
    ASSERT_TRUE(registry().isUseAgent());
    // From here on the fake answers false to getAutostart(), which is how the controller learns of
    // the removal.
    agent->loginItem = false; // removed by the user meanwhile
    // Drops the calls made during the launch, so the list checked below holds only those of the
    // quit.
    agent->calls.clear();
    EXPECT_TRUE(ApplicationLife::shared().terminate());
    EXPECT_FALSE(registry().isUseAgent());
    // A missing login item is taken as the user's decision: the quit turns agent use off and
    // neither prepares nor launches the agent.
    EXPECT_EQ(agent->calls, (QStringList {"autostart", "remove"}));
}

TEST_F(ShellTest, QuitDuringABuildAsksAndTerminateLeavesNoPartialArchive)
{
    const QString source = dir.filePath("src");
    const QString dest = dir.filePath("dest");
    // Six million bytes of noise, encrypted as well, give the build enough work to be still
    // running when the quit is requested.
    writeFile(source + "/big.bin", noise(6000000, 11));
    QDir().mkpath(dest);
    RoadPrompter prompts;
    ScriptedAlerts alerts;
    MainWndController& c = launch();
    ASSERT_TRUE(waitForStartupTick());

    CObjPointer<CBackup> p = registry().addNewBackup(QStringLiteral("Running"));
    ASSERT_FALSE(p.isNull());
    p->m_nFilters = 0;
    p->m_pLocation->fillFromFullPath(dest);
    p->addItemFromDisk(source);
    p->m_nCryptMethod = CBCryptAES256;
    // The project is encrypted, so the password is supplied before the build starts.
    prompts.givePassword(QStringLiteral("pw"));
    registry().makeSingleSelection(p);
    registry().buildSelectedBackups(&c);
    // The quit asks its question only while something runs, so the rest of the test depends on
    // this.
    ASSERT_TRUE(registry().isRunning());

    // Cancel keeps the build running.
    alerts.answers = {1};
    // Answers are button positions: 1 is "Cancel" and 0 is "Terminate and Quit", in the order
    // checked below.
    EXPECT_FALSE(ApplicationLife::shared().terminate());
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.first().messageText,
              QStringLiteral("Some processes are still running, quitting the program will terminate them."));
    EXPECT_EQ(alerts.asked.first().buttons, (QStringList {"Terminate and Quit", "Cancel"}));
    EXPECT_EQ(alerts.asked.first().window, c.window());
    EXPECT_TRUE(registry().isRunning());
    // A cancelled quit must leave no trace, or the application would go on running while marked as
    // closing.
    EXPECT_FALSE(MainWndController::isAppClosing());
    EXPECT_FALSE(logText().contains(QStringLiteral("Exit")));

    // Terminate and Quit stops the tools; the project is saved; no partial archive stays.
    alerts.answers = {0};
    EXPECT_TRUE(ApplicationLife::shared().terminate());
    // The list keeps growing, so 2 means one question for each attempt to quit.
    EXPECT_EQ(alerts.asked.size(), 2);
    EXPECT_FALSE(registry().isRunning());
    // Lets events still queued from the stopped build be handled before its results are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(QDir(p->getAbsolutePathName(true, false)).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Paths::backupsFolder() + "/Running.bih"));
}

TEST_F(ShellTest, TerminationSignalSavesTheProjectsAndLogsExit)
{
    // Without the handlers, SIGTERM's default action would end the test process itself.
    ASSERT_TRUE(ApplicationLife::shared().installSignalHandlers());
    ScriptedAlerts alerts;
    launch();
    CObjPointer<CBackup> p = registry().addNewBackup(QStringLiteral("Unsaved"));
    ASSERT_FALSE(p.isNull());
    p->addItemFromDisk(dir.path());
    // Shows that the project is not on disk yet, so the file found later was written by the quit.
    ASSERT_FALSE(QFileInfo::exists(Paths::backupsFolder() + "/Unsaved.bih"));
    const QString logPath = registry().logFilePath();

    ::raise(SIGTERM);
    // The quit need not be finished when raise() returns, so the test waits for it.
    ASSERT_TRUE(spinUntil([] {
        return ApplicationLife::shared().isTerminating();
    }));
    EXPECT_EQ(ApplicationLife::shared().lastSignal(), SIGTERM);
    EXPECT_TRUE(alerts.asked.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Paths::backupsFolder() + "/Unsaved.bih"));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Exit"));
}

TEST_F(ShellTest, LogWindowKeepsTheNewestLines)
{
    ILogDrawerController* log = ILogDrawerController::sharedLogWindowController();
    // The log controller is shared by the process and may still hold lines from earlier tests.
    log->clearView();
    for (int i = 0; i < ILogDrawerController::kMaxLines + 5; ++i) {
        log->appendLog(QStringLiteral("line %1\n").arg(i));
    }
    const QStringList lines = log->text().split(QLatin1Char('\n'));
    // A trailing newline would add an empty entry to the split, so this count also requires the
    // text to end without one.
    ASSERT_EQ(lines.size(), ILogDrawerController::kMaxLines);
    EXPECT_EQ(lines.first(), QStringLiteral("line 5"));
    EXPECT_EQ(lines.last(), QStringLiteral("line %1").arg(ILogDrawerController::kMaxLines + 4));
    log->clearView();
    EXPECT_TRUE(log->text().isEmpty());
}

TEST_F(ShellTest, LogCommandsToggleTheWindowAndRememberIt)
{
    MainWndController& c = launch();
    ILogDrawerController* log = ILogDrawerController::sharedLogWindowController();
    ApplicationLife::shared().finishLaunching();
    QCoreApplication::processEvents();
    // First launch: the log window shows, right of the main window.
    ASSERT_TRUE(log->isWindowVisible());
    ASSERT_TRUE(c.commands()->trigger(QStringLiteral("toggleLog:")));
    EXPECT_FALSE(log->isWindowVisible());
    // Starts as true so that the false expected below can only come from the stored value.
    bool shown = true;
    EXPECT_TRUE(ICommon::loadMainPrefValueForKey(QStringLiteral("vxShowLog"), &shown));
    EXPECT_FALSE(shown);
    // The menu text is read after validation, which brings it in line with the hidden window.
    c.commands()->validateMenu(c.window()->menu());
    EXPECT_EQ(c.commands()->action(QStringLiteral("toggleLog:"))->text(), QStringLiteral("Show Log"));
    ASSERT_TRUE(c.commands()->trigger(QStringLiteral("toggleLog:")));
    EXPECT_TRUE(log->isWindowVisible());
    // Closing it while the application quits keeps what the user chose.
    EXPECT_TRUE(ApplicationLife::shared().terminate());
    EXPECT_FALSE(log->isWindowVisible());
    // The variable still holds false from the earlier load, so true must have been read from the
    // preferences.
    EXPECT_TRUE(ICommon::loadMainPrefValueForKey(QStringLiteral("vxShowLog"), &shown));
    EXPECT_TRUE(shown);
}

TEST_F(ShellTest, AQuestionDuringAHiddenStartShowsTheWindowWithIt)
{
    MainWndController& c = launch({QStringLiteral("Varnex 2"), QStringLiteral("-hide")});
    // The window has to be hidden beforehand, or seeing it during the question would prove
    // nothing.
    ASSERT_FALSE(c.window()->isVisible());
    ASSERT_NE(IBackupPrompter::shared(), nullptr);
    bool windowShownWithQuestion = false;
    // confirm() does not return until the question is answered, so the click is scheduled first
    // and runs from the event loop while the box is open.
    QTimer::singleShot(100, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                // Recorded before the click, because the check concerns the time when the question
                // is on screen.
                windowShownWithQuestion = c.window()->isVisible();
                box->findChild<QPushButton*>(QStringLiteral("alertButton0"))->click();
            }
        }
    });
    IBackupPrompter::ConfirmRequest request;
    request.message = QStringLiteral("Restore over the existing files?");
    request.defaultButton = QStringLiteral("Restore");
    request.otherButton = QStringLiteral("Cancel");
    EXPECT_TRUE(IBackupPrompter::shared()->confirm(request));
    EXPECT_TRUE(windowShownWithQuestion);
}
