/*
 * Carries the application from start to quit around the main window. The constructor builds the
 * window, commands and menus; awakeFromNib registers this object as delegate, engine host and log
 * router, loads projects and preferences and arms the start-up tick; pochatokEvent then starts the
 * timers; applicationShouldTerminate stops the work, saves and hands scheduling to the agent. The
 * coordinator, the synchronize controller and the agent may each be null, but have to be set
 * before awakeFromNib to take part in the start. g_appClosing and m_quitDialogUsed hold the
 * decision to quit.
 */
#include "Stowen/Interface/MainWndController.h"

#include "Stowen/Interface/MainWndControllerBurning.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Process/ModalHold.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Dialogs/DialogPrompter.h"
#include "Platform/Widgets/Sheet.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/SystemFacts.h"
#include "Platform/Widgets/TrayIcon.h"
#include "Platform/Widgets/WindowGeometry.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/Interface/CShellPrompter.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainWindow.h"
#include "Stowen/Interface/MainWndSeams.h"
#include "Stowen/Log/CLogWindowPrefs.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupPrompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

// Nonzero once quitting has been agreed. It is a global because the log window asks for it through
// the static isAppClosing while it closes.
unsigned char g_appClosing = 0;

namespace {

MainWndController* s_shared = nullptr;
// Owned here and filled only when no other prompter was installed before awakeFromNib.
std::unique_ptr<CShellPrompter> s_prompter;

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

// These strings are the names under which the values are stored; changing one makes the value
// saved by an earlier launch unreachable.
const QString kSelectedFunctionKit = QStringLiteral("SelectedFunctionKit");
const QString kBackupIndex = QStringLiteral("BackupIndex");
const QString kLastRunningPath = QStringLiteral("VXLastRunningPath");
const QString kShowLog = QStringLiteral("vxShowLog");
const QString kMainWindowFrame = QStringLiteral("MainWindowFrame");

QString frameDomain()
{
    return Bundle::main().identifier();
}

} // namespace

MainWndController::MainWndController(const QStringList& arguments)
    : m_arguments(arguments)
    , m_hiddenStart(hasHideArgument(arguments))
    , m_router(this)
{
    // The flag outlives a controller, so a new one must clear what the quit of a former one left
    // behind.
    g_appClosing = 0;
    m_window = new IVXMainWindow();
    Sheet::setTopOffset(m_window, kSheetTopOffset);
    // The synchronize controller is set after construction, so the pointer is tested when the
    // signal arrives and not when it is connected.
    connect(m_window, &IVXMainWindow::becameKey, this, [this] {
        if (m_syncController) {
            m_syncController->eventProjectFolderChanged();
        }
    });

    // Created without a parent, because it enters the window only when no other content is
    // available. The destructor deletes it.
    m_stowenContentView = new QWidget();
    m_stowenContentView->setObjectName(QStringLiteral("stowenContentView"));
    auto* layout = new QVBoxLayout(m_stowenContentView);
    layout->setContentsMargins(16, 30, 16, 28);
    auto* heading = new QLabel(m_stowenContentView);
    heading->setObjectName(QStringLiteral("contentTitle"));
    QFont headingFont = heading->font();
    // The heading is 1.4 times the default size: 10 points become 14.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    m_dragItemTitleView = new QLabel(m_stowenContentView);
    m_dragItemTitleView->setObjectName(QStringLiteral("_dragItemTitleView"));
    m_dragItemTitleView->setWordWrap(true);
    // The selector, so that a function without a screen of its own can still be left by the mouse.
    m_plainFuncSelector = new IVXFuncSelectorView(m_stowenContentView);
    m_plainFuncSelector->setFixedSize(m_plainFuncSelector->sizeHint());
    m_plainFuncSelector->setController(this);
    layout->addWidget(m_plainFuncSelector, 0, Qt::AlignHCenter);
    layout->addWidget(heading);
    layout->addWidget(m_dragItemTitleView);
    layout->addStretch(1);

    m_commands = new CommandRouter(m_window);
    // The router asks this function about a command's state, so the rules for enabling stay in
    // validateCommand.
    m_commands->setValidator([this](const QString& command, QAction*) {
        return validateCommand(command);
    });
    // The commands come first: buildMenus looks up their actions by name and would find none.
    buildCommands();
    buildMenus();
    installBurning();
}

// Undoes the global registrations of awakeFromNib. Each shared pointer is reset only if it still
// points to this object, so a successor that has registered in the meantime is left alone.
MainWndController::~MainWndController()
{
    stopReady();
    if (m_scheduleTimer) {
        m_scheduleTimer->stop();
    }
    if (m_scheduleTimer) {
        // A tick put off by a modal dialog waits in ModalHold with a callback that uses this
        // object, so it has to be dropped before the object goes.
        ModalHold::forget(m_scheduleTimer);
    }
    if (m_startupTimer) {
        ModalHold::forget(m_startupTimer);
    }
    if (IBackupHost::shared() == this) {
        // The host that was in place before is put back, not null, so controllers can be nested.
        IBackupHost::setShared(m_previousHost);
    }
    if (CLogRouter::mainRouter() == &m_router) {
        CLogRouter::setMainRouter(nullptr);
    }
    if (s_prompter && IBackupPrompter::shared() == s_prompter.get()) {
        // The prompter and the missing-file question are unhooked first and the object is
        // destroyed afterwards, so the registry does not keep a prompt that refers to it.
        IBackupPrompter::setShared(nullptr);
        registry().setMissingFilePrompt({});
    }
    s_prompter.reset();
    if (ApplicationLife::shared().delegate() == this) {
        ApplicationLife::shared().setDelegate(nullptr);
    }
    // The main router has been unhooked by now, so a late line sent through it does not reach this
    // controller and create the log window anew.
    ILogDrawerController::releaseShared();
    if (s_shared == this) {
        s_shared = nullptr;
    }
    // Deleted before the window. If the window has adopted the view, its destructor takes it out
    // of the parent, so the window does not delete it a second time.
    delete m_stowenContentView;
    delete m_window;
}

MainWndController* MainWndController::sharedMainWndController()
{
    return s_shared;
}

bool MainWndController::isAppClosing()
{
    return g_appClosing != 0;
}

// Starts at 1 because entry 0 is the program's own path. Case does not matter: {"app", "-Hide"}
// gives true, while a list holding only "-hide" gives false.
bool MainWndController::hasHideArgument(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).compare(QLatin1String("-hide"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The pointer is stored and may be null. The destructor does not delete it, so the caller remains
// its owner; the two setters below work alike.
void MainWndController::setCoordinator(IShellCoordinator* coordinator)
{
    m_coordinator = coordinator;
}

void MainWndController::setSynchronizeController(IShellSyncController* controller)
{
    m_syncController = controller;
}

void MainWndController::setAgentHandOver(IAgentHandOver* agent)
{
    m_agent = agent;
}

// ---------------------------------------------------------------------------------------------------
// Waking up

void MainWndController::awakeFromNib()
{
    // 1. Folders and the path the agent starts us by.
    m_quitDialogUsed = false;
    registry().checkCreateAppSupportPath();
    // The folders have to exist before they can be handed back, hence the order after
    // checkCreateAppSupportPath.
    if (m_rootInstance) {
        handBackFolders();
    }
    setLastRunningPath();

    // 2-3. The function kit of the last launch (Backup unless Clone or Synchronize).
    int kit = 1;
    // kit already holds 1, so a missing preference leads to Backup. A stored value other than 2 or
    // 3 is brought back to 1 as well.
    ICommon::loadMainPrefValueForKey(kSelectedFunctionKit, &kit);
    if (kit != 2 && kit != 3) {
        kit = 1;
    }
    ICommon::setCurrentFunctionKit(kit);
    if (kit != 1 && m_syncController) {
        m_syncController->setMode(kit);
    }

    // 4. The application's delegate and the engine's host.
    s_shared = this;
    ApplicationLife::shared().setDelegate(this);
    m_previousHost = IBackupHost::setShared(this);
    CLogRouter::setMainRouter(&m_router);
    // An existing prompter is respected, in which case s_prompter stays null and the destructor
    // leaves the shared one alone.
    if (!IBackupPrompter::shared()) {
        s_prompter = std::make_unique<DialogPrompter>(m_window);
        IBackupPrompter::setShared(s_prompter.get());
        registry().setMissingFilePrompt([](const QString& message, const QString& information) {
            // The callback reads s_prompter at the time of the question. Without a prompter the
            // missing file is skipped, so a run does not hang on a question nobody can answer.
            return s_prompter ? s_prompter->askMissingFile(message, information)
                              : CBackupContainer::MissingFileAnswer::Skip;
        });
    }

    // 6. The application does the agent's work while it runs. A program relaunched with administrator
    // rights leaves the user's agent alone.
    if (m_agent && !m_rootInstance) {
        m_agent->killAgent();
    }

    // 7. The window's frame of the last launch.
    const QRect frame = loadMainWindowFrame();
    // A frame without width or height means that none was stored, and the window keeps its default
    // size.
    if (frame.width() != 0 && frame.height() != 0) {
        WindowGeometry::applyFrame(m_window, frame);
    }

    // 8-9. The projects.
    loadBackups();
    if (auto* title = m_stowenContentView->findChild<QLabel*>(QStringLiteral("contentTitle"))) {
        title->setText(tr("Backup"));
    }
    m_stowenContentView->setToolTip(tr("Switch to synchronization"));

    // 10-11. The session starts in the log; the preferences follow.
    sendTextInfo(
        QStringLiteral("Session started\n"), TextInfoInformation, TextTargetLogWindow | TextTargetWindowDateTime);
    sendTextInfo(tr("Reading preferences..."), TextInfoInformation, TextTargetLogWindow | TextTargetWindowDateTime);
    // The agent and schedule preferences are read further down and in pochatokEvent, so they have
    // to be loaded by this point.
    registry().loadPreferences();

    // 12. Without the archiver nothing works.
    if (!QFileInfo::exists(registry().getTarTool())) {
        AlertRequest alert;
        alert.style = AlertRequest::Style::Critical;
        alert.messageText = tr("Warning! The required 'gnutar' tool has not been detected!");
        alert.informativeText = QStringLiteral("%1 %2 %3")
                                    .arg(tr("The program will not work properly without 'gnutar' tool installed."),
                                         tr("You have to install this tool first."),
                                         tr("Please contact Tolvane Software technical support for more information."));
        alert.buttons = QStringList {tr("Exit"), tr("Continue")};
        // Button 0 is "Exit". The choice is only noted here: the set-up below still runs to its
        // end, so the quit meets a complete controller.
        m_exitChosen = Alert::run(alert) == 0;
    }

    // 16. The window, unless the agent started us to run the due projects out of sight.
    resetMainWindowInterface();
    correctControlsFirstTime();
    if (!m_hiddenStart) {
        Workspace::activate(m_window);
    }
    installTray();
    validateControls();

    // 17. The start-up tick, unless the user chose to leave.
    if (m_exitChosen) {
        // Posted, not called directly, so that the quit begins after this method has returned to
        // the event loop.
        QTimer::singleShot(0, this, [] {
            ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
        });
    } else {
        m_startupTimer = new QTimer(this);
        m_startupTimer->setSingleShot(true);
        connect(m_startupTimer, &QTimer::timeout, this, [this] {
            // Like every timer of the run loop, the tick waits while a question is on screen.
            if (ModalHold::isHeld()) {
                // The tick is a single shot and will not come again by itself, so the work is
                // attached to the end of the modal hold.
                ModalHold::whenReleased(m_startupTimer, [this] {
                    pochatokEvent();
                });
                return;
            }
            pochatokEvent();
        });
        m_startupTimer->start(m_startupDelay);
    }

    // 18.
    m_dragItemTitleView->setText(tr("Drag the items you need to backup below"));

    // 19. Whether the agent is still a login item decides the agent preference.
    if (m_agent && !m_rootInstance) {
        // Kept for handOverAgent, which compares it with the state at quitting to notice a login
        // item removed in between.
        m_agentInAutostartOnPoshatoc = m_agent->getAutostart();
        if (!m_agentInAutostartOnPoshatoc) {
            // This has to follow loadPreferences, which could otherwise bring the stored value
            // back. The result is recorded below as the starting value.
            registry().setUseAgent(false);
        }
    }
    m_useAgentOnPoshatoc = registry().isUseAgent();

    // 20.
    if (m_syncController) {
        m_syncController->dirMenuReset();
    }
}

void MainWndController::handBackFolders()
{
    // Running with administrator rights for a user, the folders made in the user's home are the user's.
    QStringList folders = {Paths::backupsFolder(), Paths::logsFolder(), Paths::syncsFolder(), Paths::configFolder()};
    const QString home = QDir::cleanPath(Paths::home());
    // Walks up from the support folder and collects each level inside the home. With home /home/u
    // and /home/u/.local/share/App it adds App, share and .local, then stops, since /home/u does
    // not begin with "/home/u/". The added slash also keeps /home/u2 from counting as inside. A
    // support folder outside the home adds nothing.
    for (QString folder = QDir::cleanPath(Paths::applicationSupport()); folder.startsWith(home + QLatin1Char('/'));
         folder = QFileInfo(folder).path()) {
        folders << folder;
    }
    for (const QString& folder : std::as_const(folders)) {
        // O_NOFOLLOW and O_DIRECTORY make the open fail when the last part is a link or no folder.
        // A missing folder fails too and is passed over. Check and hand-back then work on the
        // descriptor, so both concern the same folder even if the path changes meanwhile.
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // Only the folder at that very path: a link higher up never leads the hand-back elsewhere.
            if (FileUtils::isOpenedAt(fd, folder)) {
                FileUtils::handBackToUser(fd);
            }
            ::close(fd);
        }
    }
}

void MainWndController::setLastRunningPath()
{
    ICommon::saveMainPrefValue(QCoreApplication::applicationFilePath(), kLastRunningPath);
}

// Puts the screen of the current function kit into the window. The status line is hidden in one
// case only: the synchronizer is current and its view set is valid.
void MainWndController::resetMainWindowInterface()
{
    // Kits 2 (Clone) and 3 (Synchronize) share one controller, so two screens cover the three
    // kits.
    const bool synchronizer = ICommon::currentFunctionKit() != 1;
    const IVXMainViewSet set = functionViewSet(synchronizer);
    // The synchroniser's set has a status line of its own, written by its own log router.
    m_window->statusLine()->setVisible(!synchronizer || !set.isValid());
    // A valid set supplies the separate parts of the window. Otherwise one plain widget is shown,
    // and m_stowenContentView fills in when there is no controller or it has no content.
    if (set.isValid()) {
        m_window->setContentView(set.controlsView, set.marginView, set.listView, set.sizerBox, set.controller, true);
        m_window->arrangeMainViewsAndWindow();
    } else {
        QWidget* content = nullptr;
        if (synchronizer) {
            content = m_syncController ? m_syncController->contentView() : nullptr;
        } else if (m_coordinator) {
            content = m_coordinator->contentView();
        }
        m_window->setContentView(content ? content : m_stowenContentView);
    }
    m_window->updateTitle();
    // Runs after the content is in place, because it searches the window's content for selectors.
    syncFuncSelectors();
}

// The kit is a parameter, not read from ICommon, so that syncFuncSelectors can ask for both sets.
// Without the matching controller a default set is returned, and callers test it with isValid or
// funcSelector.
IVXMainViewSet MainWndController::functionViewSet(bool synchronizer) const
{
    IVXMainViewSet set;
    if (synchronizer) {
        if (m_syncController) {
            set = m_syncController->mainViewSet();
        }
    } else if (m_coordinator) {
        set = m_coordinator->mainViewSet();
    }
    return set;
}

// Brings the headings and the selectors in line with the current kit. There can be several
// selectors: one in the plain view, those within the current content, and one in each view set.
void MainWndController::syncFuncSelectors()
{
    const int kit = ICommon::currentFunctionKit();
    m_plainFuncSelector->setCurrentButton(kit);
    if (auto* title = m_stowenContentView->findChild<QLabel*>(QStringLiteral("contentTitle"))) {
        title->setText(kit == 1 ? tr("Backup") : kit == 2 ? tr("Clone") : tr("Synchronize"));
    }
    m_dragItemTitleView->setVisible(kit == 1);
    // Plain content of a function (the synchroniser's screen) brings its own selector.
    if (QWidget* plain = m_window->marginAndScalingView()) {
        for (IVXFuncSelectorView* selector : plain->findChildren<IVXFuncSelectorView*>()) {
            selector->setController(this);
            selector->setCurrentButton(kit);
        }
    }
    // Both sets are updated, including the one not on screen, so its selector already shows the
    // right button when the user switches.
    for (const bool synchronizer : {false, true}) {
        const IVXMainViewSet set = functionViewSet(synchronizer);
        if (set.funcSelector) {
            set.funcSelector->setController(this);
            set.funcSelector->setCurrentButton(kit);
        }
    }
}

void MainWndController::correctControlsFirstTime()
{
    // The plain window lays its content out itself; the skinned one corrects its controls here.
}

// With a coordinator the rest of the loading is left to it. Without one, a project is selected
// here unless the registry already has a selection.
void MainWndController::loadBackups()
{
    registry().loadRecentBackups();
    if (m_coordinator) {
        m_coordinator->loadBackups();
    } else if (registry().getBackupCount() > 0 && !registry().findFirstSelected()) {
        const int index = loadBackupIndexFromPrefs();
        // An index outside the list falls back to the first row: a saved 5 with three projects
        // selects row 0, and so does the -1 that stands for no saved index.
        registry().makeSingleSelection(index >= 0 && index < registry().getBackupCount() ? index : 0);
    }
    validateControls();
}

// ---------------------------------------------------------------------------------------------------
// The start-up tick and the timers

void MainWndController::pochatokEvent()
{
    // 1-2. Versions, to the log file only.
    sendTextInfo(SystemFacts::systemVersionLine(), TextInfoInformation, TextTargetShortFileLine);
    const Bundle& bundle = Bundle::main();
    sendTextInfo(QStringLiteral("App version: %1 ver. %2, build %3")
                     .arg(bundle.infoString(QStringLiteral("CFBundleName")),
                          bundle.infoString(QStringLiteral("CFBundleShortVersionString")),
                          bundle.infoString(QStringLiteral("CFBundleVersion"))),
                 TextInfoInformation,
                 TextTargetShortFileLine);
    // 3. Old log files.
    removeExcessLogging();
    // 4.
    if (m_startupTimer) {
        m_startupTimer->stop();
        // deleteLater, because this method can run from the timer's own timeout signal, where
        // deleting it at once would destroy the sender in mid-call.
        m_startupTimer->deleteLater();
    }
    // 5.
    sendTextInfo(QStringLiteral("%1...").arg(tr("Ready")), TextInfoInformation, TextTargetStatusLine);
    // 6. Started by the agent: stay out of sight and run what is due.
    if (m_hiddenStart) {
        // The due projects start right away; waiting for the schedule timer would delay them by a
        // whole interval.
        Workspace::hideApplication();
        registry().buildScheduledBackups(this);
    }
    // 7.
    startSchedule();
    startReady();
    m_startupTickDone = true;
    Q_EMIT startupTickDone();
}

// A second call changes nothing while a timer exists. With scheduling disabled no timer is made,
// and scheduleEvent is not called by one.
void MainWndController::startSchedule()
{
    if (!registry().isScheduleEnabled() || m_scheduleTimer) {
        return;
    }
    m_scheduleTimer = new QTimer(this);
    connect(m_scheduleTimer, &QTimer::timeout, this, [this] {
        scheduleEvent();
    });
    m_scheduleTimer->start(kScheduleIntervalMsecs);
    sendTextInfo(QStringLiteral("Schedule started\n"), TextInfoInformation, TextTargetLogWindow);
}

void MainWndController::scheduleEvent()
{
    if (ModalHold::isHeld()) {
        // A modal dialog runs: the tick comes once it has closed.
        ModalHold::forget(m_scheduleTimer);
        // The earlier request was dropped just above, so three ticks during one long dialog leave
        // one waiting call, not three.
        ModalHold::whenReleased(m_scheduleTimer, [this] {
            scheduleEvent();
        });
        return;
    }
    // While the schedule tab is selected the tick is skipped, not put off; the next interval tries
    // again.
    if (m_coordinator && m_coordinator->isScheduleTabSelected()) {
        return;
    }
    registry().buildScheduledBackups(nullptr);
}

// Watches for the end of a run by polling. The old timer is stopped first, so at most one exists.
void MainWndController::startReady()
{
    stopReady();
    m_readyTimer = new QTimer(this);
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        readyEvent();
    });
    m_readyTimer->start(kReadyIntervalMsecs);
}

// The timer has served its purpose once nothing is running, and it removes itself.
void MainWndController::readyEvent()
{
    if (!registry().isRunning()) {
        stopReady();
    }
}

void MainWndController::stopReady()
{
    if (m_readyTimer) {
        m_readyTimer->stop();
        // readyEvent calls this from within the timer's signal, so the deletion waits for the
        // event loop. The null pointer makes a repeated call harmless.
        m_readyTimer->deleteLater();
        m_readyTimer = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------
// Window frame and selection

QRect MainWndController::loadMainWindowFrame() const
{
    // No stored frame becomes a rectangle of zero size, which awakeFromNib recognizes and ignores.
    return WindowGeometry::loadFrame(frameDomain(), kMainWindowFrame).value_or(QRect(0, 0, 0, 0));
}

// Also stores the function kit, so the kit is remembered only when the frame is saved. A kit of 0
// or below is written as 1.
void MainWndController::saveMainWindowFrame(const QRect& frame)
{
    WindowGeometry::saveFrame(frameDomain(), kMainWindowFrame, frame);
    ICommon::saveMainPrefIntValue(ICommon::currentFunctionKit() > 0 ? ICommon::currentFunctionKit() : 1,
                                  kSelectedFunctionKit);
}

// Starts from -1, which is no valid row, so that a missing preference can be told from a saved
// first row.
int MainWndController::loadBackupIndexFromPrefs() const
{
    int index = -1;
    ICommon::loadMainPrefValueForKey(kBackupIndex, &index);
    return index;
}

void MainWndController::saveBackupIndexToPrefs(int index)
{
    ICommon::saveMainPrefIntValue(index, kBackupIndex);
}

// ---------------------------------------------------------------------------------------------------
// Launching and quitting

void MainWndController::applicationDidFinishLaunching()
{
    // With a hidden start, or when the user has chosen to leave, no log window is brought up.
    if (m_hiddenStart || m_exitChosen) {
        return;
    }
    // Must be read before showWindow, which reports to CLogWindowPrefs and may thereby store the
    // key.
    const bool keyMissing = !ICommon::loadMainPrefValueForKey(kShowLog).isValid();
    if (!CLogWindowPrefs::showAtLaunch()) {
        return;
    }
    ILogDrawerController* log = ILogDrawerController::sharedLogWindowController();
    log->showWindow();
    // showWindow has just brought the log to the front; this returns the main window to the user.
    Workspace::activate(m_window);
    if (keyMissing) {
        // First launch: the log window stands 10 points right of the main window.
        const QRect main = m_window->frameGeometry();
        // QRect::right() is left + width - 1, hence the extra 1. A frame at 100 with a width of
        // 620 has right() 719; the log starts at 730 and leaves the columns 720 to 729 free.
        log->move(main.right() + 1 + 10, log->frameGeometry().top());
    }
}

// Decides whether quitting may go on and sets both flags to match. Once it has been agreed, later
// calls pass without asking again.
bool MainWndController::mayMainWindowClose()
{
    if (m_quitDialogUsed) {
        g_appClosing = 1;
        return true;
    }
    // Two kinds of work can hold up the quit: the registry's tasks and a synchronization. A
    // missing synchronize controller counts as idle.
    const bool syncRuns = m_syncController && m_syncController->isSynchronizationNow();
    if (!registry().isRunning() && !syncRuns) {
        m_quitDialogUsed = true;
        g_appClosing = 1;
        return true;
    }
    if (quitDialog()) {
        // Consent is not enough: if a running synchronization cannot be ended, the quit is called
        // off and the flags are cleared, so the next attempt asks afresh.
        if (m_syncController && m_syncController->isSynchronizationNow() && !m_syncController->terminateProcess()) {
            m_quitDialogUsed = false;
            g_appClosing = 0;
            return false;
        }
        m_quitDialogUsed = true;
        g_appClosing = 1;
        return true;
    }
    m_quitDialogUsed = false;
    g_appClosing = 0;
    return false;
}

bool MainWndController::quitDialog()
{
    Workspace::activate(m_window);
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = tr("Some processes are still running, quitting the program will terminate them.");
    alert.informativeText =
        tr("This interruption will cause your Backup, Synchronization or Cloning project not to be completed.");
    alert.buttons = QStringList {tr("Terminate and Quit"), tr("Cancel")};
    alert.window = m_window;
    // Button 0 is "Terminate and Quit"; another answer counts as Cancel.
    return Alert::run(alert) == 0;
}

// The order matters: ask, let the controllers finish, store frame and selection, stop the work,
// save the projects, settle the agent, then save the preferences and close the log.
MainWndController::TerminateReply MainWndController::applicationShouldTerminate(QuitReason reason)
{
    // 1. A signal asks nobody; the tools are still stopped and everything saved.
    if (reason == QuitReason::Signal) {
        m_quitDialogUsed = true;
        g_appClosing = 1;
        if (m_syncController && m_syncController->isSynchronizationNow()) {
            (void)m_syncController->terminateProcess();
        }
    } else if (!mayMainWindowClose()) {
        // Cancelling returns before anything has been stopped or saved, so the application carries
        // on as it was.
        return TerminateReply::Cancel;
    }
    // 2.
    if (m_coordinator) {
        m_coordinator->appClosing();
    }
    if (m_syncController) {
        m_syncController->appClosing();
    }
    // 3. The window's frame (when it was ever shown this launch) and the current project.
    if (m_window->wasShown()) {
        // After a hidden start the window may never have been shown; its frame would then mean
        // nothing, and the stored one is kept.
        saveMainWindowFrame(WindowGeometry::frameOf(m_window));
    }
    if (m_coordinator) {
        saveBackupIndexToPrefs(m_coordinator->currentBackupIndex());
    } else if (CObjPointer<CBackup> selected = registry().findFirstSelected(); !selected.isNull()) {
        saveBackupIndexToPrefs(registry().getIndexBackup(selected));
    }
    // 4. The tools stop; every project is saved before the preferences.
    stopReady();
    // Stopped before the tools, so that no schedule tick starts a new run behind stopTar.
    if (m_scheduleTimer) {
        m_scheduleTimer->stop();
    }
    registry().stopTar();
    registry().saveAllBackups();
    // 5.
    sendTextInfo(QStringLiteral("Exit"), TextInfoInformation, TextTargetLogWindow | TextTargetWindowDateTime);
    // 6. Scheduling goes to the agent while the application is closed.
    handOverAgent();
    // 7.
    registry().savePreferences();
    // Comes after the "Exit" line, which still has to be written.
    registry().closeLog();
    // g_appClosing is set on both ways to this point, so the log window's close event reports a
    // quit and not a close by the user.
    ILogDrawerController::sharedLogWindowController()->close();
    return TerminateReply::Now;
}

// Settles who does the scheduling after the quit. It may switch the agent preference off, so it
// has to run before savePreferences.
void MainWndController::handOverAgent()
{
    // A program relaunched with administrator rights never installs or starts the agent.
    if (!m_agent || m_rootInstance) {
        return;
    }
    const bool loginItem = m_agent->getAutostart();
    // Three facts together show a removal by the user: the login item is gone now, it was there at
    // the start, and the agent was in use then. The choice is respected and not undone by adding
    // the item again.
    if (!loginItem && m_agentInAutostartOnPoshatoc && m_useAgentOnPoshatoc) {
        // The user removed the login item while the application ran.
        registry().setUseAgent(false);
    }
    if (!registry().isUseAgent()) {
        m_agent->removeLoginItem();
        return;
    }
    if (m_agent->prepareWorkingAgent()) {
        // The item is added only when missing, then the agent is started at once, so scheduling
        // does not wait for the next login.
        if (!m_agent->getAutostart()) {
            m_agent->addLoginItem();
        }
        m_agent->launchAgent();
    } else {
        // Without a working agent a login item would have nothing usable to start.
        m_agent->removeLoginItem();
    }
}

bool MainWndController::isWindowClosing() const
{
    return g_appClosing != 0;
}

// The arguments are ignored: a second start brings the window up even with "-hide".
void MainWndController::activateFromOtherInstance(const QStringList&)
{
    Workspace::activate(m_window);
}

// Makes the icon once, and not at all on a desktop without a tray.
void MainWndController::installTray()
{
    if (m_tray || !TrayIcon::isAvailable()) {
        return;
    }
    m_tray = new TrayIcon(QApplication::windowIcon(), this);
    connect(m_tray, &TrayIcon::showRequested, this, [this] {
        Workspace::activate(m_window);
    });
    connect(m_tray, &TrayIcon::quitRequested, this, [] {
        ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
    });
}

// ---------------------------------------------------------------------------------------------------
// Project events

void MainWndController::eventChangedProjectStatus(IBackup* peer)
{
    // A null peer ends the call here, so projectStatusEvent can count on a real one. The controls
    // are validated afterwards, when the new status has been handled.
    if (!peer) {
        return;
    }
    projectStatusEvent(peer);
    validateControls();
}

// ---------------------------------------------------------------------------------------------------
// The log

void MainWndController::sendTextInfo(const QString& text,
                                     TextInfoType type,
                                     unsigned char target,
                                     const ILogSender* sender)
{
    m_router.sendTextInfo(text, type, target, sender);
}

void MainWndController::removeExcessLogging()
{
    CLogRouter::removeExcessLogging();
}

void MainWndController::toggleLog()
{
    ILogDrawerController::sharedLogWindowController()->toggleLogWindow();
}

void MainWndController::showLog()
{
    ILogDrawerController::sharedLogWindowController()->showWindow();
}

void MainWndController::clearLogWindow()
{
    ILogDrawerController::sharedLogWindowController()->clearView();
}

void MainWndController::setStatusText(const QString& text)
{
    // Log lines end in a line break, which would make the label taller: "Ready\n\n" is shown as
    // "Ready". Breaks inside the text stay.
    QString line = text;
    while (line.endsWith(QLatin1Char('\n'))) {
        line.chop(1);
    }
    m_window->statusLine()->setText(line);
}

void MainWndController::appendLog(const QString& text)
{
    ILogDrawerController::sharedLogWindowController()->appendLog(text);
}

// ---------------------------------------------------------------------------------------------------
// Commands

void MainWndController::buildCommands()
{
    // The first argument is the command's identity. buildMenus and validateCommand use the same
    // string, so a change has to be made in each place.
    m_commands->addCommand(QStringLiteral("toggleLog:"), tr("Log"), QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        toggleLog();
    });
    m_commands->addCommand(QStringLiteral("showLog:"), tr("Show Log"), QKeySequence(), [this] {
        showLog();
    });
    m_commands->addCommand(QStringLiteral("clearLogWindow:"), tr("Clear Log"), QKeySequence(), [this] {
        clearLogWindow();
    });
    m_commands->addCommand(QStringLiteral("hide:"), tr("Hide Varnex 2"), QKeySequence(Qt::CTRL | Qt::Key_H), [] {
        Workspace::hideApplication();
    });
    m_commands->addCommand(QStringLiteral("terminate:"), tr("Quit Varnex 2"), QKeySequence::Quit, [] {
        ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
    });
    // The standard Quit key is empty on some platforms; Ctrl+Q then takes its place.
    if (m_commands->action(QStringLiteral("terminate:"))->shortcut().isEmpty()) {
        m_commands->action(QStringLiteral("terminate:"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    addCommandHandlers();
}

void MainWndController::buildMenus()
{
    QMenu* menu = m_window->menu();
    m_commands->addMenu(menu, tr("Window"), {QStringLiteral("toggleLog:"), QStringLiteral("clearLogWindow:")});
    menu->addSeparator();
    menu->addAction(m_commands->action(QStringLiteral("hide:")));
    menu->addAction(m_commands->action(QStringLiteral("terminate:")));
    // States are worked out each time the menu opens, so they reflect what is running and what is
    // visible at that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        m_commands->validateMenu(menu);
    });
}

bool MainWndController::validateCommand(const QString& command)
{
    // An open sheet disables every command that is validated here, Hide and Quit included, until
    // it is closed.
    if (hasAttachedSheet()) {
        return false;
    }
    if (command == QLatin1String("toggleLog:")) {
        if (QAction* action = m_commands->action(command)) {
            // The label names what the command will do next. Asking for the window creates it if
            // it does not exist yet, but does not show it.
            action->setText(ILogDrawerController::sharedLogWindowController()->isWindowVisible() ? tr("Hide Log")
                                                                                                 : tr("Show Log"));
        }
        return true;
    }
    return validateScreenCommand(command);
}

// The controls belong to the coordinator's screen, so without a coordinator there is nothing to
// do.
void MainWndController::validateControls()
{
    if (m_coordinator) {
        m_coordinator->validateControls();
    }
}
