#pragma once

#include "NewInterface/IBackupScreenHost.h"
#include "NewInterface/IVXFuncSelectorController.h"
#include "NewInterface/IVXMainViewSet.h"
#include "NewInterface/IVXMainWindowController.h"
#include "Stowen/Model/CObjPointer.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Log/ILogView.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Tasks/IBackupHost.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <memory>

class CBackupItem;
class CommandRouter;
class IAgentHandOver;
class ILogSender;
class IShellCoordinator;
class IShellSyncController;
class IVXFuncSelectorView;
class IVXMainWindow;
class MainWndControllerBurning;
class QLabel;
class QMenu;
class QTimer;
class QWidget;
class SingleInstance;
class TrayIcon;

// Set when closing or quitting has been agreed; it stays set until the process ends.
extern unsigned char g_appClosing;

// The application's delegate and the controller of the main window: it wakes the application up, runs
// the start-up tick (with "-hide", the agent's start: nothing shows and the due projects run), the
// backup schedule and ready timers, routes every log line, and quits in order, saving everything.
// Its commands and project events are added in MainWndControllerCommands.cpp.
class MainWndController : public QObject,
                          public ApplicationDelegate,
                          public IBackupHost,
                          public ILogView,
                          public IVXMainWindowController,
                          public IVXFuncSelectorController,
                          public IBackupScreenHost
{
    Q_OBJECT

public:
    static constexpr int kScheduleIntervalMsecs = 10000;
    static constexpr int kReadyIntervalMsecs = 10000;
    static constexpr int kStartupDelayMsecs = 1000;
    // Sheets open under the title bar (its 23 points and the groove below it).
    static constexpr int kSheetTopOffset = 25;

    // arguments: the process's arguments, the program first.
    explicit MainWndController(const QStringList& arguments);
    ~MainWndController() override;

    static MainWndController* sharedMainWndController();
    static bool isAppClosing();

    // The start-up sequence; then the start-up tick follows after kStartupDelayMsecs.
    void awakeFromNib();
    void setLastRunningPath();
    void resetMainWindowInterface();
    void correctControlsFirstTime();

    // The start-up tick.
    void pochatokEvent();
    void startSchedule();
    void scheduleEvent();
    void startReady();
    void stopReady();
    void readyEvent();

    QRect loadMainWindowFrame() const;
    void saveMainWindowFrame(const QRect& frame);
    int loadBackupIndexFromPrefs() const;
    void saveBackupIndexToPrefs(int index);
    void loadBackups();

    // IVXMainWindowController
    bool mayMainWindowClose() override;
    // The quit sheet; true for quitting.
    bool quitDialog();

    // ApplicationDelegate
    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminate(QuitReason reason) override;

    // IBackupHost
    void eventChangedProjectStatus(IBackup* peer) override;
    bool isWindowClosing() const override;

    // The log router.
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender = nullptr);
    CLogRouter& logRouter()
    {
        return m_router;
    }
    void removeExcessLogging();
    void toggleLog();
    void showLog();
    void clearLogWindow();
    // ILogView
    void setStatusText(const QString& text) override;
    void appendLog(const QString& text) override;

    // Commands and controls.
    CommandRouter* commands() const
    {
        return m_commands;
    }
    void validateControls();
    bool validateCommand(const QString& command);

    // Another launch asked this one to come forward.
    void activateFromOtherInstance(const QStringList& arguments);

    IVXMainWindow* window() const
    {
        return m_window;
    }
    QWidget* stowenContentView() const
    {
        return m_stowenContentView;
    }
    // The application was started with "-hide" (any case): no window shows unless a question needs one.
    bool isHiddenStart() const
    {
        return m_hiddenStart;
    }
    static bool hasHideArgument(const QStringList& arguments);
    // This instance was relaunched with administrator rights for the user.
    bool isRootInstance() const
    {
        return m_rootInstance;
    }
    void setRootInstance(bool rootInstance)
    {
        m_rootInstance = rootInstance;
    }
    bool archiverMissingExit() const
    {
        return m_exitChosen;
    }

    // Parts that come with later work (not owned; null until installed).
    void setCoordinator(IShellCoordinator* coordinator);
    IShellCoordinator* coordinator() const
    {
        return m_coordinator;
    }
    void setSynchronizeController(IShellSyncController* controller);
    IShellSyncController* synchronizeController() const
    {
        return m_syncController;
    }
    void setAgentHandOver(IAgentHandOver* agent);
    IAgentHandOver* agentHandOver() const
    {
        return m_agent;
    }

    // Tests shorten the start-up delay.
    void setStartupDelay(int msecs)
    {
        m_startupDelay = msecs;
    }
    QTimer* scheduleTimer() const
    {
        return m_scheduleTimer;
    }
    QTimer* readyTimer() const
    {
        return m_readyTimer;
    }
    bool isStartupTickDone() const
    {
        return m_startupTickDone;
    }

    // ---- Commands and project events of the backup screen (MainWndControllerCommands.cpp)
    // IBackupScreenHost
    IBackupHost* backupHost() override
    {
        return this;
    }
    QWidget* mainWindowWidget() override;
    void eventChangedCurrentBackup() override;
    void reloadContentViewData(IBackup* peer) override;
    void updateSettingsData() override;
    double maxBookmarkHeight() override;
    void showStowen() override;
    bool hasSelectedArchive() override;
    void performCommand(const QString& command) override;
    QMenu* commandMenu(const QStringList& commands, QWidget* parent) override;
    void logText(const QString& text, int type, unsigned char target) override;
    // IBackupHost
    IBackup* getViewIBackup() override;
    void registerStartRestore() override;
    void registerStopRestore() override;

    // A project's status changed (codes of IBackup::StateChange).
    void projectStatusEvent(IBackup* peer);
    // Switches the function kit (1 Backup, 2 Clone, 3 Synchronize); always true.
    bool funcSelectorNeedChangeFromIndex(int from, int to) override;
    // Exchanges the window's view set; the incoming set keeps the outgoing controls' width and height
    // under the same top edge, with its own list's height below.
    void changeCurrentFuncInterface(bool toSynchronizer);
    bool isShowSynchronizer() const;
    bool isBackupNow() const;
    bool isSynchronizationNow() const;
    void syncBackupsSelectionWithData();
    // True when at least one project was opened.
    bool openBackupFromFile();
    // 0 on success, -1 otherwise; *error tells why a save failed (null when the user cancelled).
    int saveCurrentBackupToFile(QString* error = nullptr);
    void removeSelected();
    void addContentMenuItem();
    void deleteContentMenuItem();
    void showContentDetails();
    // The settings sheet of the first selected project.
    void showProperties();
    void actRevealInFinderContentItem();
    void setLastPathForAddContentFiles(const QString& path);
    QString getLastPathForAddContentFiles() const;
    // A window-modal dialog stands on the main window: every command is off meanwhile.
    bool hasAttachedSheet() const;

    // Disc burning after disc builds (MainWndControllerBurning.cpp); it is the engine's burner.
    MainWndControllerBurning* burning() const
    {
        return m_burning.get();
    }

Q_SIGNALS:
    void startupTickDone();

private:
    void buildCommands();
    void buildMenus();
    // The commands of the backup screen (MainWndControllerCommands.cpp).
    void addCommandHandlers();
    bool validateScreenCommand(const QString& command);
    void handOverAgent();
    void handBackFolders();
    static void openBundleUrl(const QString& key, const QString& suffix);
    bool hasSelectedContentRows() const;
    CObjPointer<CBackupItem> firstSelectedContentItem() const;
    void installTray();
    void installBurning();
    // The view set of the backup side or the synchroniser side (invalid when that side has none).
    IVXMainViewSet functionViewSet(bool synchronizer) const;
    void syncFuncSelectors();

    QStringList m_arguments;
    bool m_hiddenStart = false;
    bool m_rootInstance = false;
    bool m_exitChosen = false;
    bool m_startupTickDone = false;
    int m_startupDelay = kStartupDelayMsecs;

    IVXMainWindow* m_window = nullptr; // owned (deleted with the controller)
    QWidget* m_stowenContentView = nullptr; // owned by the window
    QLabel* m_dragItemTitleView = nullptr;
    IVXFuncSelectorView* m_plainFuncSelector = nullptr;
    CommandRouter* m_commands = nullptr;
    TrayIcon* m_tray = nullptr;
    CLogRouter m_router;

    QTimer* m_scheduleTimer = nullptr;
    QTimer* m_readyTimer = nullptr;
    QPointer<QTimer> m_startupTimer;

    bool m_quitDialogUsed = false;
    bool m_agentInAutostartOnPoshatoc = false;
    bool m_useAgentOnPoshatoc = false;
    bool m_showLogKeyMissing = false;

    IShellCoordinator* m_coordinator = nullptr;
    IShellSyncController* m_syncController = nullptr;
    IAgentHandOver* m_agent = nullptr;
    IBackupHost* m_previousHost = nullptr;
    QString m_lastPathForAddContentFiles;
    std::unique_ptr<MainWndControllerBurning> m_burning;
};
