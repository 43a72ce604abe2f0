/*
 * Drives the backup screen's commands through a launched main window and checks what they do to
 * the registry, the widgets, the alerts and the disk. The fixture joins a view controller, a
 * coordinator and a fake synchronisation side to one window controller; addProject puts a selected
 * project into the shared registry, and the tests then act through command names, controller
 * methods or the coordinator's main button. Panels and alerts get their answers queued before the
 * call that opens them. The function kit, the closing flag and the shared backup host are
 * process-wide, so code that changes them has to put them back.
 */
#include "Shell/ShellSupport.h"

#include "Dialogs/IOpenDialog.h"
#include "Dialogs/ISaveDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBViewController.h"
#include "NewInterface/IVXMainWindow.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/IBackup.h"
#include "testsupport/ScratchMount.h"

#include "Dialogs/DialogTestSupport.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <QPushButton>

namespace {

// A synchronisation side that only says whether it runs.
struct FakeSyncSide : IShellSyncController
{
    // A test sets this directly to pose as a running job; no engine stands behind it, so the state
    // holds until the test or terminateProcess changes it.
    bool running = false;
    int mode = 0;
    void setMode(int kit) override
    {
        mode = kit;
    }
    bool isSynchronizationNow() const override
    {
        return running;
    }
    bool terminateProcess() override
    {
        running = false;
        return true;
    }
    void appClosing() override
    {
    }
};

// Records every status change of a project before the main window controller handles it.
struct StatusRecorder : IBackupHost
{
    // Not owned, and needed before the recorder becomes the shared host: each status event goes
    // through this pointer without a check.
    MainWndController* controller = nullptr;
    // One code per event in order of arrival, repeats included, so that positions in the list can
    // be compared.
    std::vector<int> codes;
    std::function<void(IBackup*)> onChange;
    void eventChangedProjectStatus(IBackup* peer) override
    {
        // Recorded before forwarding, so an event raised while the controller handles this one
        // lands behind it in the list. onChange comes last and therefore sees the screen as the
        // controller left it.
        codes.push_back(peer->lastStateChange());
        controller->eventChangedProjectStatus(peer);
        if (onChange) {
            onChange(peer);
        }
    }
};

// Answers the save panel with a path typed into its name field.
void answerSavePanel(const QString& path)
{
    // The path is captured by value because the handler runs later, when the panel appears and
    // this function has long returned. Call it before the command that opens the panel.
    whenShown<ISaveDialog>([path](ISaveDialog* panel) {
        panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        // Clicking the real Save button runs the panel's own handling of it, which a plain
        // accept() from outside could bypass.
        panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Save)->click();
    });
}

class BackupCommandsTest : public ShellTest
{
protected:
    void TearDown() override
    {
        ShellTest::TearDown();
        // The kit and the closing flag outlive the fixture. EnablingRules, for one, ends in kit 3,
        // and without this reset the next test would start there.
        ICommon::setCurrentFunctionKit(1);
        g_appClosing = 0;
    }
    MainWndController& launchScreen()
    {
        // The controller gets the address of the fixture's sync, so a test can flip sync.running
        // after the launch and the next validation sees it.
        return launchWithScreen(viewController, coordinator, &sync);
    }
    // A project before the new-project entry, with one folder of content and a destination.
    CObjPointer<CBackup> addProject(const QString& name, int bytes = 1000)
    {
        const QString source = dir.filePath(name + QStringLiteral("-src"));
        // The size decides how much work a build has: the default suits tests that only look at
        // the list, while the build tests ask for 200000 and 6000000 bytes so that a run can be
        // watched or stopped.
        writeFile(source + QStringLiteral("/data.bin"), noise(bytes, 7));
        const QString dest = dir.filePath(QStringLiteral("dest"));
        QDir().mkpath(dest);
        CObjPointer<CBackup> p = registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
        // With no filter bit set, no exclusion rule keeps part of the source folder out of the
        // project.
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dest);
        // The folder goes in as a single item, so getItemCount is 1 afterwards, however many files
        // lie in it.
        p->addItemFromDisk(source);
        // The selection is made before the reload, so the coordinator rebuilds its list with this
        // project already the chosen one.
        registry().makeSingleSelection(p);
        coordinator.reloadList();
        return p;
    }
    bool isValid(const char* command)
    {
        return controller->commands()->isValid(QString::fromLatin1(command));
    }

    // These are fixture members and not locals of launchScreen because the window controller goes
    // on working with them after that call.
    FakeSyncSide sync;
    IBViewController viewController;
    ICoordinator coordinator;
};

// One of the 3 x 2 x 2 x 2 = 24 combinations that EnablingRules walks through. No rule reads
// sheet, since the loop applies it to all commands alike.
struct Situation
{
    int kit;
    bool running;
    bool sheet;
    bool content;
};

using Rule = std::function<bool(const Situation&)>;

} // namespace

// Every command of the screen against the function kit, a running backup, a sheet on the window and
// the current project's content.
TEST_F(BackupCommandsTest, EnablingRules)
{
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    CObjPointer<CBackup> p = addProject(QStringLiteral("Rules"));
    // Only the name is registered and no file is written. The project thus has an archive for the
    // restore command, whose rule does not depend on the content.
    p->addArchName(QStringLiteral("full_Rules_2026-01-02_03-04-05.tgz"));
    // Held for its path: when the content has been taken out, the loop uses this path to put the
    // same folder back.
    const CObjPointer<CBackupItem> item = p->getItemAt(0);

    const std::vector<std::pair<const char*, Rule>> rules = {
        {"actRemoveCurrentSynchron:",
         [](const Situation& s) {
             return s.kit == 3;
         }},
        {"actRemoveCurrentClone:",
         [](const Situation& s) {
             return s.kit == 2;
         }},
        {"actChooseSynchronFirstFolder:",
         [](const Situation& s) {
             return s.kit == 3;
         }},
        {"actChooseSynchronSecondFolder:",
         [](const Situation& s) {
             return s.kit == 3;
         }},
        {"actSaveCurrentBackupToFile:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running && s.content;
         }},
        {"restoreFromBackupButton:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running;
         }},
        {"addContentMenuItem:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running;
         }},
        {"showContentDetails:",
         [](const Situation& s) {
             return s.kit == 1 && s.content;
         }},
        {"deleteContentMenuItem:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running && s.content;
         }},
        {"actRevealInFinderContentItem:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running && s.content;
         }},
        {"toggleLog:",
         [](const Situation&) {
             // Commands with this rule hold in each kit and during a run; only a sheet turns them
             // off.
             return true;
         }},
        {"removeSelected:",
         [](const Situation& s) {
             return s.kit == 1 && !s.running;
         }},
        {"newBackup:",
         [](const Situation&) {
             return true;
         }},
        {"startSynchronize:",
         [](const Situation& s) {
             return s.kit == 3;
         }},
        {"buildBackup:",
         [](const Situation& s) {
             // A running backup is no obstacle here, because the same command then stops it, as
             // the "Stop Backup" title checked below shows.
             return s.kit == 1 && s.content;
         }},
        {"startClone:",
         [](const Situation& s) {
             return s.kit == 2;
         }},
        {"showProperties:",
         [](const Situation& s) {
             return s.kit == 1;
         }},
        {"actShowSynchronProperties:",
         [](const Situation& s) {
             return s.kit == 3;
         }},
        {"actShowCloningProperties:",
         [](const Situation& s) {
             return s.kit == 2;
         }},
        {"stopAll:",
         [](const Situation&) {
             return true;
         }},
        {"selectNextackup:",
         [](const Situation&) {
             return true;
         }},
        {"actOpenBackupFromFile:",
         [](const Situation&) {
             return true;
         }},
    };

    for (const int kit : {1, 2, 3}) {
        for (const bool running : {false, true}) {
            for (const bool sheet : {false, true}) {
                for (const bool content : {false, true}) {
                    const Situation s {kit, running, sheet, content};
                    ICommon::setCurrentFunctionKit(kit);
                    // The content carries over from the previous combination, so it is touched
                    // only when it has to change. The project starts with one item: content false
                    // removes it, content true adds it back, and so on.
                    if (content && p->getItemCount() == 0) {
                        p->addItemFromDisk(item->getAbsolutePath());
                    } else if (!content && p->getItemCount() > 0) {
                        p->removeItem(p->getItemAt(0));
                    }
                    // Marks the project as building without starting a build, so the state stands
                    // still while all the commands are asked.
                    p->getBackupPeer()->setInProcess(running, CBOperationBuild);
                    coordinator.reloadList();
                    auto* list = coordinator.screen()->mainContentView;
                    // The content commands act on chosen rows. With a row selected after each
                    // reload, a command that is off is off because of the kit or the run and not
                    // for want of a selection.
                    if (list->model()->rowCount() > 0) {
                        list->selectionModel()->select(list->model()->index(0, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
                    }
                    c.validateControls();
                    // A window-modal child of the main window counts as its sheet. Being local to
                    // this pass, it is gone before the next combination starts.
                    QDialog attached(c.window());
                    if (sheet) {
                        attached.setWindowModality(Qt::WindowModal);
                        attached.show();
                    }
                    for (const auto& [command, rule] : rules) {
                        // The sheet overrides all rules. For kit 1, running, no sheet and content,
                        // buildBackup is expected on and deleteContentMenuItem off; with the sheet
                        // both are off.
                        const bool expected = !sheet && rule(s);
                        EXPECT_EQ(isValid(command), expected) << command << " kit " << kit << " running " << running
                                                              << " sheet " << sheet << " content " << content;
                    }
                    if (!sheet && kit == 1) {
                        // Called for its effect on the action's title, which has to follow the run
                        // even with empty content, where the command itself is off.
                        c.commands()->validate(QStringLiteral("buildBackup:"));
                        EXPECT_EQ(c.commands()->action(QStringLiteral("buildBackup:"))->text(),
                                  running ? QStringLiteral("Stop Backup") : QStringLiteral("Start Backup"));
                    }
                }
            }
        }
    }
    // The last combination left the project marked as running, and it has to be idle before it is
    // removed below.
    p->getBackupPeer()->setInProcess(false, CBOperationBuild);

    // The remove item needs a project besides the new-project entry, and not the entry itself shown.
    ICommon::setCurrentFunctionKit(1);
    coordinator.setCurrentNewBackup();
    EXPECT_FALSE(isValid("removeSelected:"));
    ASSERT_TRUE(registry().removeBackup(p));
    coordinator.setCurrentNewBackup();
    EXPECT_FALSE(isValid("removeSelected:"));

    // A running synchronisation retitles its items.
    sync.running = true;
    ICommon::setCurrentFunctionKit(3);
    // In the table kit 3 alone was enough for this command, because the fake side stood still; a
    // run now switches the choice of folders off.
    EXPECT_FALSE(isValid("actChooseSynchronFirstFolder:"));
    c.commands()->validate(QStringLiteral("startSynchronize:"));
    EXPECT_EQ(c.commands()->action(QStringLiteral("startSynchronize:"))->text(), QStringLiteral("Stop Synchronize"));
    // The kit is still 3 here: the clone item's title follows the running job and not the kit on
    // show.
    c.commands()->validate(QStringLiteral("startClone:"));
    EXPECT_EQ(c.commands()->action(QStringLiteral("startClone:"))->text(), QStringLiteral("Stop Cloning"));
}

// A right click on a row that is not selected makes it the only selected row and offers the list's menu:
// the window's own content commands, validated as the window's menus are. Its remove takes out exactly
// the clicked row; the context-menu key offers the menu without touching the selection.
TEST_F(BackupCommandsTest, ContentListMenuActsOnTheClickedRow)
{
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    CObjPointer<CBackup> p = addProject(QStringLiteral("Menu"));
    // Empty folders are enough, since only the rows matter. Together with the project's own source
    // folder they make three.
    for (const char* name : {"second", "third"}) {
        const QString folder = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        p->addItemFromDisk(folder);
    }
    coordinator.reloadList();
    QWidget* window = c.window();
    // The window is shown and made active so that the rows have a place to click on and the list
    // can take the keyboard focus later.
    window->show();
    QApplication::setActiveWindow(window);
    IDDOutlineView* list = coordinator.screen()->mainContentView;
    ASSERT_EQ(list->model()->rowCount(), 3);
    // The name is read from the row instead of being assumed, so the test does not depend on how
    // the list orders its items.
    const QString clicked = list->model()->index(1, 0).data().toString();

    auto* menu = list->findChild<QMenu*>(QStringLiteral("_contentMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* remove = c.commands()->action(QStringLiteral("deleteContentMenuItem:"));
    // The menu must hold the router's own action objects, not copies, so that validation and
    // triggering work on the same action as in the window's menus.
    EXPECT_TRUE(menu->actions().contains(remove));
    EXPECT_TRUE(menu->actions().contains(c.commands()->action(QStringLiteral("actRevealInFinderContentItem:"))));

    // Row 0 is chosen first, so the right click on row 1 has a selection to replace.
    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QPoint at = list->visualRect(list->model()->index(1, 0)).center();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
    // On a desktop the platform sends this event along with the right button; here it is sent by
    // hand, at the same point in viewport and in screen coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
    EXPECT_EQ(list->selectedRows(), QList<int> {1});
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    EXPECT_FALSE(menu->isVisible());

    QStringList kept;
    for (int i = 0; i < p->getItemCount(); ++i) {
        const CObjPointer<CBackupItem> item = p->getItemAt(i);
        // The count alone would not show what was kept, as an item can still be in the project
        // with m_bRemoved set. The flag has to be set for the clicked name and for no other.
        EXPECT_EQ(item->m_bRemoved, item->getName() == clicked) << item->getName().toStdString();
        if (!item->m_bRemoved) {
            kept << item->getName();
        }
    }
    EXPECT_EQ(kept.size(), 2);
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), kept.at(0));
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), kept.at(1));

    // The keyboard's menu: the same menu, the selection as it is; with nothing chosen, remove is off.
    list->clearSelection();
    list->setFocus();
    // The keyboard's event goes to the list itself and its position is merely the centre, so it
    // must not be read as a click on whichever row lies there.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, list->rect().center(), list->mapToGlobal(list->rect().center()));
    QApplication::sendEvent(list, &key);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(list->selectedRows().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
    menu->hide();
    EXPECT_TRUE(remove->isEnabled()); // out of the menu the shortcut validates when it fires
}

// Remove asks; Cancel keeps the project, Remove closes it and leaves its archives, Save & Remove
// saves a copy first and closes it only when the copy was written.
TEST_F(BackupCommandsTest, RemoveProjectAnswers)
{
    ScriptedAlerts alerts;
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    CObjPointer<CBackup> p = addProject(QStringLiteral("Keep"));
    const QString archiveFolder = dir.filePath(QStringLiteral("dest/Keep"));
    writeFile(archiveFolder + QStringLiteral("/full_Keep_2026-01-02_03-04-05.tgz"), "x");

    // An answer is the index of a button in the alert: 0 is Save & Remove, 1 is Cancel, 2 is
    // Remove.
    alerts.answers = {1};
    c.removeSelected();
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.first().messageText, QStringLiteral("Do you want to remove this project from the list?"));
    EXPECT_EQ(alerts.asked.first().buttons, (QStringList {"Save & Remove", "Cancel", "Remove"}));
    EXPECT_EQ(alerts.asked.first().window, c.window());
    EXPECT_FALSE(registry().findBackup(QStringLiteral("Keep")).isNull());

    alerts.answers = {2};
    c.removeSelected();
    EXPECT_TRUE(registry().findBackup(QStringLiteral("Keep")).isNull());
    EXPECT_TRUE(QFileInfo::exists(archiveFolder + QStringLiteral("/full_Keep_2026-01-02_03-04-05.tgz")));
    // With its only project gone, the screen falls back to the new-project entry.
    EXPECT_TRUE(coordinator.isCurrentNewBackup());

    p = addProject(QStringLiteral("Saved"));
    const QString copy = dir.filePath(QStringLiteral("Saved copy.bif"));
    alerts.answers = {0};
    // Queued before removeSelected, because the save panel opens and closes inside that call.
    answerSavePanel(copy);
    c.removeSelected();
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(registry().findBackup(QStringLiteral("Saved")).isNull());

    // A copy that cannot be written keeps the project and says so.
    ScratchMount readOnly;
    // Mounting needs rights that not each machine grants. The answers checked above have been
    // tested by then, though the test is reported as skipped.
    if (!readOnly.isMounted() || !readOnly.remount(QStringLiteral("ro"))) {
        GTEST_SKIP() << "a read-only mount is not available here";
    }
    p = addProject(QStringLiteral("Stays"));
    alerts.asked.clear();
    // The first 0 picks Save & Remove, the second dismisses the error alert. As asked was cleared,
    // exactly these two are counted.
    alerts.answers = {0, 0};
    answerSavePanel(readOnly.path() + QStringLiteral("/Stays.bif"));
    c.removeSelected();
    ASSERT_EQ(alerts.asked.size(), 2);
    EXPECT_EQ(alerts.asked.last().messageText,
              QStringLiteral("An error occurred during the attempt to save the project."));
    EXPECT_TRUE(
        alerts.asked.last().informativeText.startsWith(QStringLiteral("The project was not deleted from the list.")));
    // The fixed sentence has 42 characters, so a length above 45 means that a cause follows it.
    EXPECT_GT(alerts.asked.last().informativeText.size(), 45); // and why
    EXPECT_FALSE(registry().findBackup(QStringLiteral("Stays")).isNull());
    EXPECT_TRUE(logText().contains(QStringLiteral("Project Stays has not been saved to file")));
}

TEST_F(BackupCommandsTest, RemovingTheNewEntryClearsItWithoutAQuestion)
{
    ScriptedAlerts alerts;
    launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    coordinator.setCurrentNewBackup();
    // Taken before the removal, so the count at the end is that of the very object that was
    // filled. Its content is emptied without any question.
    const CObjPointer<CBackup> slot = registry().getBackupAt(registry().newBackupIndex());
    slot->addItemFromDisk(dir.path());
    controller->removeSelected();
    EXPECT_TRUE(alerts.asked.isEmpty());
    EXPECT_EQ(slot->getItemCount(), 0);
}

// A project saved to a file, removed, and opened again from that file comes back whole; opening it
// while it is listed raises the duplicate alert.
TEST_F(BackupCommandsTest, SaveAndOpenRoundTrip)
{
    ScriptedAlerts alerts;
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    CObjPointer<CBackup> p = addProject(QStringLiteral("Trip"));
    p->m_nMethod = CBMethodIncremental;
    const QString file = dir.filePath(QStringLiteral("exports/Trip.bif"));
    QDir().mkpath(dir.filePath(QStringLiteral("exports")));
    answerSavePanel(file);
    ASSERT_EQ(c.saveCurrentBackupToFile(), 0);
    ASSERT_TRUE(QFileInfo::exists(file));

    // Each use installs a fresh panel handler and then runs the command, because the panel is
    // answered while openBackupFromFile is still at work. It returns whether a project was opened.
    const auto openFile = [&] {
        whenShown<IOpenDialog>([file](IOpenDialog* panel) {
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file);
            panel->accept();
        });
        return c.openBackupFromFile();
    };
    EXPECT_FALSE(openFile());
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.first().messageText, QStringLiteral("Backup Project 'Trip' has already opened."));

    alerts.answers = {2};
    c.removeSelected();
    ASSERT_TRUE(registry().findBackup(QStringLiteral("Trip")).isNull());
    ASSERT_TRUE(openFile());
    const CObjPointer<CBackup> opened = registry().findBackup(QStringLiteral("Trip"));
    ASSERT_FALSE(opened.isNull());
    EXPECT_EQ(opened->m_nMethod, CBMethodIncremental);
    EXPECT_EQ(opened->getItemCount(), 1);
    // Both paths are cleaned first, so a trailing or doubled slash does not count as a difference.
    EXPECT_EQ(QDir::cleanPath(opened->getDestPath()), QDir::cleanPath(dir.filePath(QStringLiteral("dest"))));
    EXPECT_EQ(coordinator.currentBackupIndex(), registry().getIndexBackup(opened));
    // Opening also takes the project back among the stored ones: this file lies in the backups
    // folder, apart from the exported copy in exports.
    EXPECT_TRUE(QFileInfo::exists(Paths::backupsFolder() + QStringLiteral("/Trip.bih")));
}

// A real build reports its changes to the window: the list row shows the run while it lasts, the
// codes come in the engine's order, and the row shows the build's date afterwards.
TEST_F(BackupCommandsTest, ProjectEventsOfARealBuild)
{
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    CObjPointer<CBackup> p = addProject(QStringLiteral("Events"), 200000);
    // Stays valid when "Other" is added later, since a new project goes in behind this one, just
    // before the new-project entry.
    const int row = registry().getIndexBackup(p);
    StatusRecorder recorder;
    recorder.controller = &c;
    bool indicatorSeen = false;
    // Keeps -1 if no event ever shows the project building, and the comparison after the run then
    // fails.
    int buttonWhileBusy = -1;
    recorder.onChange = [&](IBackup* peer) {
        if (peer->currentOperation() == CBOperationBuild && peer->isInProcess()) {
            indicatorSeen = indicatorSeen || coordinator.indicatorForRowIndex(nullptr, row);
            buttonWhileBusy = coordinator.screen()->processIndicator->buttonState();
        }
    };
    // The recorder is a local object, so the previous host has to be back in place before the test
    // returns.
    IBackupHost* previous = IBackupHost::setShared(&recorder);
    EXPECT_EQ(coordinator.screen()->processIndicator->buttonState(), IVXProcessIndicatorView::StateReady);
    coordinator.clickOnBB();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    IBackupHost::setShared(previous);

    EXPECT_EQ(p->getArchCount(), 1);
    EXPECT_TRUE(indicatorSeen);
    EXPECT_EQ(buttonWhileBusy, IVXProcessIndicatorView::StateStop);
    EXPECT_EQ(coordinator.screen()->processIndicator->buttonState(), IVXProcessIndicatorView::StateReady);
    ASSERT_FALSE(recorder.codes.empty());
    EXPECT_EQ(recorder.codes.front(), IBackup::ChangeBusy);
    // Busy, busy and selected, then progress, in that order.
    const auto first = [&](int code) {
        // Gives the position of a code's first occurrence, or the list's size when it never came.
        // The last of the three comparisons rules that out for progress, and the first two then
        // place busy and busy-selected before it.
        return std::find(recorder.codes.begin(), recorder.codes.end(), code) - recorder.codes.begin();
    };
    EXPECT_LT(first(IBackup::ChangeBusy), first(IBackup::ChangeBusySelected));
    EXPECT_LT(first(IBackup::ChangeBusySelected), first(IBackup::ChangeProgress));
    EXPECT_LT(first(IBackup::ChangeProgress), qsizetype(recorder.codes.size()));

    // Selection (3) and content (5) changes reach the screen too.
    CObjPointer<CBackup> other = addProject(QStringLiteral("Other"));
    // The recorder is installed only after "Other" has been added and selected, so the switch back
    // to the first project is a real change and the recorded codes come from it and from the added
    // folder.
    IBackupHost::setShared(&recorder);
    recorder.codes.clear();
    coordinator.setCurrentBackupIndex(row);
    EXPECT_EQ(coordinator.screen()->contentTitle->text(), QStringLiteral("Events"));
    const int itemsBefore = coordinator.screen()->mainContentView->model()->rowCount();
    p->addItemFromDisk(dir.filePath(QStringLiteral("Other-src")));
    IBackupHost::setShared(previous);
    EXPECT_NE(std::find(recorder.codes.begin(), recorder.codes.end(), IBackup::ChangeSelected), recorder.codes.end());
    EXPECT_NE(std::find(recorder.codes.begin(), recorder.codes.end(), IBackup::ChangeContent), recorder.codes.end());
    EXPECT_EQ(coordinator.screen()->mainContentView->model()->rowCount(), itemsBefore + 1);

    QString date;
    coordinator.valuesForColumnIndex(nullptr, 1, row, nullptr, &date, nullptr);
    EXPECT_NE(date, QStringLiteral("Never done"));
    EXPECT_FALSE(coordinator.indicatorForRowIndex(nullptr, row));
}

// The main button stops a running build; no partial archive stays behind.
TEST_F(BackupCommandsTest, MainButtonStopsTheBuild)
{
    RoadPrompter prompts;
    MainWndController& c = launchScreen();
    ASSERT_TRUE(waitForStartupTick());
    // Six million bytes of noise, encrypted on top, keep the build going long enough for the
    // second click to find it running.
    CObjPointer<CBackup> p = addProject(QStringLiteral("Stopped"), 6000000);
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"));
    coordinator.clickOnBB();
    ASSERT_TRUE(registry().isRunning());
    EXPECT_EQ(p->getBackupPeer()->mainButtonState(), IBackup::ButtonBusy);
    coordinator.clickOnBB();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    // One more round of events lets work that was queued at the end of the run finish before the
    // folder is inspected.
    QCoreApplication::processEvents();
    EXPECT_EQ(p->getArchCount(), 0);
    // A folder that was never made lists as empty too, so this holds whether or not the build got
    // as far as creating it.
    EXPECT_TRUE(QDir(p->getAbsolutePathName(true, false)).entryList(QDir::Files).isEmpty());
    (void)c;
}
