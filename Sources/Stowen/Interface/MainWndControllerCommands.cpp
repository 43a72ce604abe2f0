/*
 * Registers the commands of the main window, decides when they are offered and carries out their
 * work. addCommandHandlers binds handlers to string names and builds the menus from the same
 * names, which validateScreenCommand also answers to. Backup handlers look up the shared
 * coordinator or the selected project when they run, so either may be missing at that moment. The
 * function kit (1 backup, 2 clone, 3 synchronize) decides which commands apply and which views are
 * shown. projectStatusEvent carries project changes back to the screen, and installBurning ties
 * the disc burner to this window.
 */
#include "Stowen/Interface/MainWndController.h"

#include "Stowen/Interface/MainWndControllerBurning.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/ISaveDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/ICoordinator.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Interface/IBPreferencesController.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Stowen/Tasks/IBackup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

// The commands of the backup screen: each is added to the command router with its handler, and its
// validation answers here. Most go on to the coordinator and the project list controller.

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

ICoordinator* backupCoordinator()
{
    return ICoordinator::sharedCoordinator();
}

// With several projects selected this is the first one. Without a selection the pointer is null,
// so callers test isNull before they use it.
CObjPointer<CBackup> currentProject()
{
    return registry().findFirstSelected();
}

} // namespace

void MainWndController::addCommandHandlers()
{
    DialogParent::setMainWindow(m_window);
    // The name is a key that the menus below, validateScreenCommand and performCommand use as
    // exact text. "selectNextackup:" has to keep that spelling in both the add call and the menu
    // list, or the menu entry would no longer find its command.
    const auto add = [this](const char* name, const QString& text, const QKeySequence& shortcut, auto handler) {
        m_commands->addCommand(QString::fromLatin1(name), text, shortcut, handler);
    };
    // Handlers call this when they are triggered, not when they are registered, so the commands
    // can be added before the coordinator has its project list. A null result makes the handler do
    // nothing.
    const auto list = [] {
        ICoordinator* c = backupCoordinator();
        return c ? c->viewController : nullptr;
    };

    add("newBackup:", tr("New Backup Project"), QKeySequence(Qt::CTRL | Qt::Key_N), [] {
        if (ICoordinator* c = backupCoordinator()) {
            c->actNewBackup();
        }
    });
    add("actOpenBackupFromFile:", tr("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        openBackupFromFile();
    });
    add("actSaveCurrentBackupToFile:", tr("Save a Copy..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] {
        saveCurrentBackupToFile();
    });
    add("buildBackup:", tr("Start Backup"), QKeySequence(Qt::CTRL | Qt::Key_B), [this, list] {
        // The item stops the queue while it works for any project, as its title says.
        if (backupCoordinator() && (backupCoordinator()->isBackupRunning() || backupCoordinator()->isQueueRunning())) {
            registry().stopTar();
        } else if (IBViewController* controller = list()) {
            controller->buildBackup();
        }
        validateControls();
    });
    // Tests the same two running states as "buildBackup:" the other way round: it starts through
    // the coordinator's clickOnBB when both are idle and otherwise stops the registry's work.
    add("startBackup:", tr("Backup Now"), QKeySequence(), [this] {
        if (backupCoordinator() && !backupCoordinator()->isBackupRunning() && !backupCoordinator()->isQueueRunning()) {
            backupCoordinator()->clickOnBB();
        } else {
            registry().stopTar();
        }
        validateControls();
    });
    add("stopAll:", tr("Stop All"), QKeySequence(Qt::CTRL | Qt::Key_Period), [this, list] {
        if (IBViewController* controller = list()) {
            controller->stopAll();
        }
        validateControls();
    });
    add("restoreFromBackupToOriginal:", tr("Restore to Original Places"), QKeySequence(), [list] {
        if (IBViewController* controller = list()) {
            controller->restoreFromBackupToOriginal();
        }
    });
    add("restoreFromBackupToFolder:", tr("Restore to Folder"), QKeySequence(), [list] {
        if (IBViewController* controller = list()) {
            controller->restoreFromBackupToFolder();
        }
    });
    // The project is looked up at the click, so the sheet opens for the selection of that moment.
    // validateScreenCommand ties this command to the state of the restore button on the backup
    // screen.
    add("restoreFromBackupButton:", tr("Restore..."), QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        if (ICoordinator* c = backupCoordinator()) {
            c->restoreDetailsViewController()->showRestoreDetailsScheetForBackup(currentProject(), m_window);
        }
    });
    add("addContentMenuItem:", tr("Add Files and Folders..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), [this] {
        addContentMenuItem();
    });
    add("deleteContentMenuItem:", tr("Remove Selected Items"), QKeySequence(Qt::CTRL | Qt::Key_Delete), [this] {
        deleteContentMenuItem();
    });
    add("actRevealInFinderContentItem:", tr("Show in Folder"), QKeySequence(), [this] {
        actRevealInFinderContentItem();
    });
    add("showContentDetails:", tr("Content Details..."), QKeySequence(Qt::CTRL | Qt::Key_D), [this] {
        showContentDetails();
    });
    add("showProperties:", tr("Project Settings..."), QKeySequence(Qt::CTRL | Qt::Key_I), [this] {
        showProperties();
    });
    add("removeSelected:", tr("Remove Project..."), QKeySequence(Qt::CTRL | Qt::Key_Backspace), [this] {
        removeSelected();
    });
    add("selectPrevBackup:", tr("Previous Project"), QKeySequence(Qt::CTRL | Qt::Key_Up), [] {
        if (ICoordinator* c = backupCoordinator()) {
            c->prevBackup();
        }
    });
    add("selectNextackup:", tr("Next Project"), QKeySequence(Qt::CTRL | Qt::Key_Down), [] {
        if (ICoordinator* c = backupCoordinator()) {
            c->nextBackup();
        }
    });
    add("toggleBackupView:", tr("Backup"), QKeySequence(Qt::CTRL | Qt::Key_1), [this] {
        funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 1);
    });
    add("toggleCloneView:", tr("Clone"), QKeySequence(Qt::CTRL | Qt::Key_2), [this] {
        funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 2);
    });
    add("toggleSynchronizeView:", tr("Synchronize"), QKeySequence(Qt::CTRL | Qt::Key_3), [this] {
        funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 3);
    });
    // The kit has to change first: the switch puts the synchronizer into mode 3, and the new
    // project is then made in that mode. If kit 3 is already active the switch returns at once and
    // the mode stays as it is. "newClone:" does the same with mode 2.
    add("newSynchron:", tr("New Synchronization Project"), QKeySequence(), [this] {
        funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 3);
        if (m_syncController) {
            m_syncController->setCurrentNewSynchron();
        }
    });
    add("newClone:", tr("New Cloning Project"), QKeySequence(), [this] {
        funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 2);
        if (m_syncController) {
            m_syncController->setCurrentNewSynchron();
        }
    });
    // One toggle serves both the synchronize and the clone command; the mode set by the last kit
    // switch tells the controller which work is meant. validateScreenCommand renames the menu
    // entries to match what the next click does.
    const auto stopOrStartSync = [this] {
        if (!m_syncController) {
            return;
        }
        if (m_syncController->isSynchronizationNow()) {
            m_syncController->terminateProcess();
        } else {
            m_syncController->startSynchronize();
        }
    };
    add("startSynchronize:", tr("Start Synchronize"), QKeySequence(), stopOrStartSync);
    add("startClone:", tr("Start Cloning"), QKeySequence(), stopOrStartSync);
    // Turns a method of the synchronizer into a handler. The controller is tested at each trigger
    // rather than here, so commands may be registered while it does not exist yet. The inner
    // function copies the method pointer, because the parameter is gone by the time the command
    // runs.
    const auto syncCommand = [this](void (IShellSyncController::*command)()) {
        return [this, command] {
            if (m_syncController) {
                (m_syncController->*command)();
            }
        };
    };
    add("actShowSynchronProperties:",
        tr("Synchronization Settings..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::showSynchronProperties));
    // Cloning and synchronizing share one settings method, and the two remove commands below share
    // one as well. They are separate commands so that each can have its own title and be offered
    // in its own kit.
    add("actShowCloningProperties:",
        tr("Cloning Settings..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::showSynchronProperties));
    add("actChooseSynchronFirstFolder:",
        tr("Choose First Folder..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::actChooseFirstFolder));
    add("actChooseSynchronSecondFolder:",
        tr("Choose Second Folder..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::actChooseSecondFolder));
    add("actRemoveCurrentSynchron:",
        tr("Remove Synchronization Project..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::actDeleteSynchron));
    add("actRemoveCurrentClone:",
        tr("Remove Cloning Project..."),
        QKeySequence(),
        syncCommand(&IShellSyncController::actDeleteSynchron));
    add("showPreferences:", tr("Preferences..."), QKeySequence::Preferences, [this] {
        // A root instance leaves the user's agent alone.
        IBPreferencesController::sharedPreferencesController()->showPreferences(m_rootInstance ? nullptr : m_agent,
                                                                                [this] {
                                                                                    startSchedule();
                                                                                });
    });
    add("goToProductSite:", tr("Product Web Site"), QKeySequence(), [] {
        openBundleUrl(QStringLiteral("KWProductSiteURL"), QString());
    });
    add("sendFeedback:", tr("Send Feedback"), QKeySequence(), [] {
        openBundleUrl(QStringLiteral("KWFeedbackMailURL"), QStringLiteral(")"));
    });
    add("onlineUpdate:", tr("Check for Updates"), QKeySequence(), [] {
        openBundleUrl(QStringLiteral("KWUpdateURL"), QStringLiteral(""));
    });

    // The menus come after the registrations because they refer to commands by name. Not every
    // command appears here: "startBackup:", "restoreFromBackupToFolder:" and the two folder
    // choices of the synchronizer are registered without a place in these lists, and can still be
    // reached by name through performCommand or commandMenu.
    QMenu* menu = m_window->menu();
    m_commands->addMenu(menu,
                        tr("Backup"),
                        {QStringLiteral("newBackup:"),
                         QStringLiteral("actOpenBackupFromFile:"),
                         QStringLiteral("actSaveCurrentBackupToFile:"),
                         QString(),
                         QStringLiteral("buildBackup:"),
                         QStringLiteral("stopAll:"),
                         QStringLiteral("restoreFromBackupButton:"),
                         QStringLiteral("restoreFromBackupToOriginal:"),
                         QString(),
                         QStringLiteral("removeSelected:"),
                         QStringLiteral("selectPrevBackup:"),
                         QStringLiteral("selectNextackup:")});
    m_commands->addMenu(menu,
                        tr("Content"),
                        {QStringLiteral("addContentMenuItem:"),
                         QStringLiteral("deleteContentMenuItem:"),
                         QStringLiteral("showContentDetails:"),
                         QStringLiteral("actRevealInFinderContentItem:"),
                         QString(),
                         QStringLiteral("showProperties:")});
    m_commands->addMenu(menu,
                        tr("Function"),
                        {QStringLiteral("toggleBackupView:"),
                         QStringLiteral("toggleCloneView:"),
                         QStringLiteral("toggleSynchronizeView:"),
                         QString(),
                         QStringLiteral("newSynchron:"),
                         QStringLiteral("newClone:"),
                         QStringLiteral("startSynchronize:"),
                         QStringLiteral("startClone:"),
                         QStringLiteral("actShowSynchronProperties:"),
                         QStringLiteral("actShowCloningProperties:"),
                         QStringLiteral("actRemoveCurrentSynchron:"),
                         QStringLiteral("actRemoveCurrentClone:")});
    m_commands->addMenu(
        menu,
        tr("Help"),
        {QStringLiteral("goToProductSite:"), QStringLiteral("sendFeedback:"), QStringLiteral("onlineUpdate:")});
    menu->addAction(m_commands->action(QStringLiteral("showPreferences:")));
}

// Opens an address stored in the bundle, and does nothing if the key has no value. A null suffix
// opens the value as it stands. With another suffix the bundle version goes in between: a value
// ending in "(", version 5 and the suffix ")" give an ending of "(5)".
void MainWndController::openBundleUrl(const QString& key, const QString& suffix)
{
    const QString value = Bundle::main().infoValue(key).toString();
    if (value.isEmpty()) {
        return;
    }
    if (suffix.isNull()) {
        Workspace::openUrl(value);
        return;
    }
    const QString version = Bundle::main().infoValue(QStringLiteral("CFBundleVersion")).toString();
    Workspace::openUrl(value + version + suffix);
}

// Searches the whole widget tree below the window. Hidden dialogs and modeless ones do not count,
// so a modeless window left open does not block the commands.
bool MainWndController::hasAttachedSheet() const
{
    for (QDialog* dialog : m_window->findChildren<QDialog*>()) {
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal) {
            return true;
        }
    }
    return false;
}

bool MainWndController::hasSelectedContentRows() const
{
    ICoordinator* c = backupCoordinator();
    return c && c->hasSelectedContentRows();
}

// Tells whether a command may be offered now. An unknown name or an open sheet refuses at once,
// then the rules for single commands follow, and a registered command without a rule is allowed.
// Asking has a side effect: the start commands change their title between Start and Stop, so this
// has to be asked again after work begins or ends.
bool MainWndController::validateScreenCommand(const QString& command)
{
    if (!m_commands->hasCommand(command)) {
        return false;
    }
    if (hasAttachedSheet()) {
        return false;
    }
    ICoordinator* c = backupCoordinator();
    const int kit = ICommon::currentFunctionKit();
    const bool backupRuns = c && c->isBackupRunning();
    // While the queue works (for whichever project), nothing that would queue more work, change its
    // mode or change a waiting project is offered.
    const bool queueRuns = c && c->isQueueRunning();
    const bool syncRuns = m_syncController && m_syncController->isSynchronizationNow();
    const bool content = c && c->hasContent();
    QAction* action = m_commands->action(command);
    // The action can be missing even for a registered command, so the title is set only if there
    // is one.
    const auto title = [action](const QString& text) {
        if (action) {
            action->setText(text);
        }
    };

    if (command == QLatin1String("actRemoveCurrentSynchron:")) {
        return kit == 3;
    }
    if (command == QLatin1String("actRemoveCurrentClone:")) {
        return kit == 2;
    }
    if (command == QLatin1String("actChooseSynchronFirstFolder:")
        || command == QLatin1String("actChooseSynchronSecondFolder:")) {
        return kit == 3 && !syncRuns;
    }
    if (command == QLatin1String("actSaveCurrentBackupToFile:")) {
        return kit == 1 && !backupRuns && !queueRuns && content;
    }
    // These two depend on the queue alone; neither the kit nor a single running backup is looked
    // at.
    if (command == QLatin1String("restoreFromBackupToOriginal:")
        || command == QLatin1String("restoreFromBackupToFolder:")) {
        return !queueRuns;
    }
    // The button on the screen is the authority here, so the menu entry and the button agree. The
    // button has to be brought up to date before this is asked.
    if (command == QLatin1String("restoreFromBackupButton:")) {
        const BackupViewSet* screen = c ? c->screen() : nullptr;
        return kit == 1 && screen && screen->btnRestoreBackup->isEnabled();
    }
    if (command == QLatin1String("addContentMenuItem:")) {
        return kit == 1 && !backupRuns;
    }
    if (command == QLatin1String("showContentDetails:")) {
        return kit == 1 && content;
    }
    if (command == QLatin1String("deleteContentMenuItem:")) {
        return kit == 1 && !backupRuns && content && hasSelectedContentRows();
    }
    if (command == QLatin1String("actRevealInFinderContentItem:")) {
        return kit == 1 && !backupRuns && firstSelectedContentItem() != nullptr;
    }
    // At least two projects must exist, so the last one in the list is not offered for removal.
    // With one project left the command is off, with two it is on, provided the current one is not
    // a new project and no work is running.
    if (command == QLatin1String("removeSelected:")) {
        return kit == 1 && c && c->backupCount() >= 2 && !c->isCurrentNewBackup() && !backupRuns && !queueRuns;
    }
    if (command == QLatin1String("startSynchronize:")) {
        title(syncRuns ? tr("Stop Synchronize") : tr("Start Synchronize"));
        return kit == 3;
    }
    // Stays enabled during a run, since the same command then stops the work. The title follows
    // the condition that the handler tests, so a queue working for another project also shows
    // Stop.
    if (command == QLatin1String("buildBackup:")) {
        title(backupRuns || queueRuns ? tr("Stop Backup") : tr("Start Backup"));
        return kit == 1 && content;
    }
    if (command == QLatin1String("startClone:")) {
        title(syncRuns ? tr("Stop Cloning") : tr("Start Cloning"));
        return kit == 2;
    }
    if (command == QLatin1String("showProperties:")) {
        // A project that waits for its turn keeps the settings it was queued with.
        const CObjPointer<CBackup> project = currentProject();
        return kit == 1 && !(queueRuns && registry().isBackupQueued(project.get()));
    }
    if (command == QLatin1String("actShowSynchronProperties:")) {
        return kit == 3;
    }
    if (command == QLatin1String("actShowCloningProperties:")) {
        return kit == 2;
    }
    return true;
}

// Null if there is no coordinator or nothing is selected; callers have to test for that before
// using the item.
CObjPointer<CBackupItem> MainWndController::firstSelectedContentItem() const
{
    ICoordinator* c = backupCoordinator();
    return CObjPointer<CBackupItem>(c ? c->firstSelectedContentItem() : nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Backup screen host

QWidget* MainWndController::mainWindowWidget()
{
    return m_window;
}

void MainWndController::performCommand(const QString& command)
{
    m_commands->trigger(command);
}

QMenu* MainWndController::commandMenu(const QStringList& commands, QWidget* parent)
{
    return m_commands->makeMenu(commands, parent);
}

// The number is cast to the text type without a range check, so callers must pass one of the
// existing type values.
void MainWndController::logText(const QString& text, int type, unsigned char target)
{
    sendTextInfo(text, TextInfoType(type), target);
}

void MainWndController::updateSettingsData()
{
    // The settings sheet reads the project when it opens (its updateData does nothing).
}

void MainWndController::showProperties()
{
    const CObjPointer<CBackup> project = currentProject();
    if (project.isNull()) {
        setStatusText(tr("No backup project is selected"));
        return;
    }
    // Controls are validated twice: right after this call returns, and again when the settings
    // controller calls back.
    IBSettingsViewController::sharedSettingsController()->showWindowForBackup(project, m_window, [this] {
        validateControls();
    });
    validateControls();
}

// Gives 0 outside the backup kit or while there is no project list, which a caller can use as "no
// list to make room for".
double MainWndController::maxBookmarkHeight()
{
    ICoordinator* c = backupCoordinator();
    if (ICommon::currentFunctionKit() != 1 || !c || !c->backupList) {
        return 0;
    }
    return c->backupList->fullHeight();
}

void MainWndController::showStowen()
{
    funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 1);
}

// A negative index stands for no archive; index 0 is the first archive and counts as selected.
bool MainWndController::hasSelectedArchive()
{
    const CObjPointer<CBackup> project = currentProject();
    return !project.isNull() && project->m_nSelectedArchiveIndex >= 0;
}

IBackup* MainWndController::getViewIBackup()
{
    const CObjPointer<CBackup> project = currentProject();
    return project.isNull() ? nullptr : project->getBackupPeer();
}

// The project argument is not used: the whole screen is refreshed whichever project is passed, so
// a null pointer is fine here.
void MainWndController::reloadContentViewData(IBackup*)
{
    if (ICoordinator* c = backupCoordinator()) {
        c->refreshScreen();
    }
}

void MainWndController::syncBackupsSelectionWithData()
{
    if (ICoordinator* c = backupCoordinator(); c && c->viewController) {
        c->viewController->syncSelectionWithData();
    }
}

void MainWndController::registerStartRestore()
{
    validateControls();
}

void MainWndController::registerStopRestore()
{
    validateControls();
}

// Asks the registry directly, so the answer does not depend on the coordinator being there.
bool MainWndController::isBackupNow() const
{
    return registry().isRunning();
}

bool MainWndController::isSynchronizationNow() const
{
    return m_syncController && m_syncController->isSynchronizationNow();
}

bool MainWndController::isShowSynchronizer() const
{
    const int kit = ICommon::currentFunctionKit();
    return kit == 2 || kit == 3;
}

// ---------------------------------------------------------------------------------------------------
// Project events

void MainWndController::projectStatusEvent(IBackup* peer)
{
    // Events may come from projects that are not selected, and during shutdown they are dropped
    // because the views may be going away.
    if (!peer || g_appClosing) {
        return;
    }
    ICoordinator* c = backupCoordinator();
    const CObjPointer<CBackup> project = currentProject();
    // Compared by peer pointer. Events of other projects can still refresh the project list, but
    // they must not alter the content shown for the selected one.
    const bool selected = !project.isNull() && project->getBackupPeer() == peer;
    switch (peer->lastStateChange()) {
    case IBackup::ChangeBusy:
        if (c) {
            c->reloadList();
            // The restore sheet waits while the project reads an archive's listing.
            IBContentViewController* sheet = c->restoreDetailsViewController();
            if (selected && sheet->_restoreDetailsDialog && sheet->_restoreDetailsDialog->isVisible()) {
                // Reading a listing starts the waiting state of the sheet, and going idle ends it.
                // If the project is busy with some other operation, neither call is made and the
                // sheet stays as it is.
                if (peer->isInProcess() && peer->currentOperation() == CBOperationRetrievingInfo) {
                    sheet->restoreWillRetrieveInfoEvent();
                } else if (!peer->isInProcess()) {
                    sheet->restoreDidRetrieveInfoEvent(0);
                }
            }
        }
        break;
    // Nothing on this screen is refreshed for these two changes.
    case IBackup::ChangeBusySelected:
    case IBackup::ChangeProgress:
        break;
    case IBackup::ChangeSelected:
        if (selected) {
            eventChangedCurrentBackup();
        }
        break;
    case IBackup::ChangeContent:
        if (selected && c) {
            c->changedCurrentBackupContent();
        }
        break;
    case IBackup::ChangeArchiveList:
        // A build (or a read of the project) changed the archives that the open restore sheet lists.
        if (c) {
            IBContentViewController* sheet = c->restoreDetailsViewController();
            // The sheet's own project is compared here instead of the selected one, because the
            // sheet lists the archives of the project it was opened for.
            if (sheet->getIBackup() == peer && sheet->_restoreDetailsDialog
                && sheet->_restoreDetailsDialog->isVisible()) {
                sheet->restoreArchivesChanged();
            }
        }
        break;
    default:
        break;
    }
}

// Brings status line, project list and controls in line with the new selection. Without a project
// the old status text stays, while the list and the controls are still updated.
void MainWndController::eventChangedCurrentBackup()
{
    if (g_appClosing) {
        return;
    }
    ICoordinator* c = backupCoordinator();
    IBackup* peer = getViewIBackup();
    if (peer) {
        setStatusText(peer->lastStatusString());
    }
    if (c) {
        c->reloadList();
    }
    validateControls();
}

// ---------------------------------------------------------------------------------------------------
// Function kits

bool MainWndController::funcSelectorNeedChangeFromIndex(int from, int to)
{
    // Callers pass the current kit as the starting point. Choosing the active kit again counts as
    // success and leaves the views untouched.
    if (from == to) {
        return true;
    }
    ICommon::setCurrentFunctionKit(to);
    // The synchronizer learns its mode before the views are swapped, so its controls come up for
    // the right kind of project.
    if ((to == 2 || to == 3) && m_syncController) {
        m_syncController->setMode(to);
    }
    // Clone and synchronize share one set of views, so the swap is needed only when the backup kit
    // is entered or left. Going from 1 to 3 swaps, from 3 to 1 swaps back, and from 2 to 3 changes
    // just the mode and the titles.
    if (to < 2 || from == 1) {
        changeCurrentFuncInterface(to >= 2);
    }
    syncFuncSelectors();
    m_window->updateTitle();
    validateControls();
    return true;
}

void MainWndController::changeCurrentFuncInterface(bool toSynchronizer)
{
    // 1-2. The outgoing controls' place and the incoming list's height.
    const QRect frame = m_window->geometry();
    const IVXMainViewSet set = functionViewSet(toSynchronizer);
    QWidget* outgoing = m_window->marginAndScalingView();
    // Without a complete view set or outgoing controls there is nothing to measure against. The
    // interface is rebuilt instead, and the window is moved back to its old corner.
    if (!set.isValid() || !outgoing) {
        resetMainWindowInterface();
        m_window->move(frame.topLeft());
        return;
    }
    const int width = m_window->width();
    // The two heights add up to the new window height. If the outgoing set has a list, its
    // controls are 300 high and the new list is 80, the window becomes 380. If it has none, a
    // window of 500 keeps its height and splits into 420 and 80.
    const int listHeight = set.listView ? set.listView->fullHeight() : 0;
    // Plain content without a list of its own fills the window: the incoming list takes its share.
    const int height = m_window->bookmarkListView() ? outgoing->height() : m_window->height() - listHeight;
    // 3. The incoming controls take the outgoing ones' size above the incoming list.
    if (set.marginView) {
        // The view keeps its left margin and gets the same on the right: with x at 20 in a window
        // of 600, it becomes 560 wide.
        set.marginView->setGeometry(set.marginView->x(), 0, width - 2 * set.marginView->x(), height);
    }
    // The controls reach down behind the list as well. The strip of the list's height is declared
    // transparent, and the list is placed over it further below.
    set.controlsView->setGeometry(0, 0, width, listHeight + height);
    set.controlsView->setTransparentBottomMargin(listHeight);
    // 4. The synchroniser's set shows its own status line.
    m_window->statusLine()->setVisible(!toSynchronizer);
    m_window->setContentView(set.controlsView, set.marginView, set.listView, set.sizerBox, set.controller, false);
    if (set.listView) {
        set.listView->setGeometry(0, height, width, listHeight);
    }
    // 5. The top edge stays.
    m_window->setFrame(QRect(frame.x(), frame.y(), width, listHeight + height), true);
    m_window->updateTitle();
    syncFuncSelectors();
    m_window->update();
}

// ---------------------------------------------------------------------------------------------------
// Content

void MainWndController::setLastPathForAddContentFiles(const QString& path)
{
    // Remembers a folder in either case: for the file /a/b.txt it keeps /a, for the folder /a/b it
    // keeps /a/b. A path that does not exist clears the memory, and the next dialog then starts at
    // "/".
    const QFileInfo info(path);
    if (!info.exists()) {
        m_lastPathForAddContentFiles.clear();
    } else {
        m_lastPathForAddContentFiles = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    }
}

QString MainWndController::getLastPathForAddContentFiles() const
{
    return m_lastPathForAddContentFiles.isEmpty() ? QStringLiteral("/") : m_lastPathForAddContentFiles;
}

void MainWndController::addContentMenuItem()
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (panel->executePrompt(
            tr("Choose folders or files to backup"), tr("Choose"), getLastPathForAddContentFiles(), true, true, true)) {
        const QStringList paths = panel->filenames();
        if (!paths.isEmpty()) {
            // With several paths chosen, the first one sets where the next dialog opens.
            setLastPathForAddContentFiles(paths.first());
            if (ICoordinator* c = backupCoordinator()) {
                c->addFilesToContent(paths);
            }
        }
    }
    validateControls();
}

void MainWndController::deleteContentMenuItem()
{
    if (ICoordinator* c = backupCoordinator()) {
        c->deleteSelectedContentItem();
    }
    validateControls();
}

void MainWndController::showContentDetails()
{
    const CObjPointer<CBackup> project = currentProject();
    if (project.isNull()) {
        return;
    }
    ICoordinator* c = backupCoordinator();
    // A project at this load level is reloaded before the details window opens, so that the window
    // does not start from the earlier state. The content view is refilled next, and the change is
    // then registered with the peer so that projectStatusEvent can react. Projects at other levels
    // go straight to the window.
    if (project->m_nLoadLevel == 1) {
        (void)project->reload();
        if (c && c->contentViewController()) {
            c->contentViewController()->fullReloadContentData(project->getBackupPeer());
        }
        if (IBackup* peer = project->getBackupPeer()) {
            peer->registerExternalChange(IBackup::ChangeContent);
        }
    }
    if (IDetailedContentDrawerController* details = c ? c->detailedContentDrawerController() : nullptr) {
        details->showWindowForParentWindow(m_window);
    }
}

void MainWndController::actRevealInFinderContentItem()
{
    const CObjPointer<CBackupItem> item = firstSelectedContentItem();
    if (item.isNull()) {
        return;
    }
    const QString path = item->getAbsolutePath();
    const QFileInfo info(path);
    // The item may have been moved or deleted since it was added to the project, so its path is
    // checked before a folder is opened.
    if (!info.exists()) {
        AlertRequest request;
        request.style = AlertRequest::Style::Critical;
        request.messageText = tr("File or folder not found");
        request.buttons = QStringList {tr("OK")};
        request.window = m_window;
        Alert::run(request);
        return;
    }
    // A file is shown by opening the folder that contains it, while a folder item is opened
    // itself.
    Workspace::openFolder(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

// ---------------------------------------------------------------------------------------------------
// Project files

bool MainWndController::openBackupFromFile()
{
    // Opens the chosen project files and returns true if at least one could be read. Cancelling
    // the dialog or having no project list returns false without changing the selection.
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setFileTypes(QStringList {QStringLiteral("bif"), QStringLiteral("bifx")});
    if (!panel->executePrompt(tr("Open Backup Project"), tr("Open"), QString(), false, true, false)) {
        return false;
    }
    ICoordinator* c = backupCoordinator();
    IBViewController* list = c ? c->viewController : nullptr;
    if (!list) {
        return false;
    }
    bool opened = false;
    for (const QString& path : panel->filenames()) {
        QString error;
        const CObjPointer<CBackup> project = list->openProjectFile(path, &error);
        // A file that cannot be opened is skipped and the rest go on. Since each success replaces
        // the selection, the last one opened ends up selected: of A, B and C with B failing, that
        // is C.
        if (project.isNull()) {
            continue;
        }
        registry().makeSingleSelection(project);
        opened = true;
    }
    setStatusText(QString());
    if (opened) {
        // The coordinator needs no test here: a project can only have been opened through a list
        // that came from it. The data is reloaded before the selection is synchronized, so the new
        // rows exist by then.
        c->fullReloadBackupData();
        list->syncSelectionWithData();
    }
    return opened;
}

// Returns 0 once the copy is written and -1 otherwise, which includes a cancelled dialog and a
// missing project. The error text is filled in only when the write itself failed, so an empty text
// with -1 means that nothing was attempted.
int MainWndController::saveCurrentBackupToFile(QString* error)
{
    const CObjPointer<CBackup> project = currentProject();
    ISaveDialog* panel = ISaveDialog::sharedSaveDialog();
    if (!project.isNull()) {
        panel->setDefaultFileName(project->getName() + QStringLiteral(".bif"));
    }
    const QString path = panel->executePrompt(QString(), tr("Save"), QString());
    if (path.isEmpty() || project.isNull()) {
        return -1;
    }
    if (project->saveTo(path, false)) {
        return 0;
    }
    if (error) {
        *error = project->errorString();
    }
    // The failure is logged here as well, because the menu command calls this method without
    // asking for the error text.
    sendTextInfo(tr("Project %1 has not been saved to file %2.").arg(project->getName(), path) + QLatin1Char(' ')
                     + project->errorString(),
                 TextInfoError,
                 TextTargetLogWindow);
    return -1;
}

void MainWndController::removeSelected()
{
    ICoordinator* c = backupCoordinator();
    if (!c) {
        return;
    }
    // A project that is still new is cleared in place and stays in the list, so neither the
    // question nor a copy is needed.
    if (c->isCurrentNewBackup()) {
        c->clearCurrentBackup();
        return;
    }
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = tr("Do you want to remove this project from the list?");
    request.informativeText =
        tr("Removing a project from the list will completely delete this project and its settings, although "
           "already created backup archives will remain at destination.")
        + QStringLiteral("\n\n")
        + tr("It is strongly recommended that you save a copy of this project. This will allow you to later open "
             "the project using the Backup > Open menu command.");
    request.buttons = QStringList {tr("Save & Remove"), tr("Cancel"), tr("Remove")};
    request.window = m_window;
    // The answer is the position in the button list: 0 saves and removes, 1 cancels, 2 removes at
    // once. Cancel matches neither branch below and just validates the controls.
    const int answer = Alert::run(request);
    if (answer == 0) {
        QString reason;
        // The project is closed only after the copy has been written. With any other result it
        // stays in the list, so its settings are not lost.
        if (saveCurrentBackupToFile(&reason) == 0) {
            c->closeCurrentBackup();
        } else {
            AlertRequest failed;
            failed.style = AlertRequest::Style::Warning;
            failed.messageText = tr("An error occurred during the attempt to save the project.");
            failed.informativeText = tr("The project was not deleted from the list.");
            if (!reason.isEmpty()) {
                failed.informativeText += QStringLiteral("\n\n") + reason;
            }
            failed.buttons = QStringList {tr("OK")};
            failed.window = m_window;
            Alert::run(failed);
        }
    } else if (answer == 2) {
        c->closeCurrentBackup();
    }
    validateControls();
}

void MainWndController::installBurning()
{
    // The burner knows the window only through these four callbacks. They capture this controller,
    // so the burner must not be used after the controller is gone.
    MainWndControllerBurning::Host host;
    host.window = [this] {
        return static_cast<QWidget*>(m_window);
    };
    host.log = [this](const QString& text) {
        sendTextInfo(text, TextInfoInformation, TextTargetStatusLine | TextTargetLogWindow | TextTargetWindowDateTime);
    };
    // Called by burnDidFinishClean when a run has ended, including one that stopped early and kept
    // its build folder. The project is looked up at that moment, so a selection changed during the
    // burn is respected.
    host.burnsCleared = [this] {
        reloadContentViewData(getViewIBackup());
        updateSettingsData();
        startReady();
    };
    // A hidden window stays hidden; only a visible one is brought forward after the outside tool
    // returns.
    host.bringToFront = [this] {
        if (m_window && m_window->isVisible()) {
            Workspace::activate(m_window);
        }
    };
    m_burning = std::make_unique<MainWndControllerBurning>(std::move(host));
    // The shared entry gets a plain pointer while m_burning keeps ownership. Replacing or
    // resetting m_burning therefore requires setting the shared entry again.
    IBackupBurner::setShared(m_burning.get());
}
