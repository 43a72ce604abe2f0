/*
 * Drives the Synchronize and Clone screens through their controller and checks what the user would
 * see, what the project holds and what lands on disk. The tests call make() first, or after
 * choosing the function kit, then act through drops, pop-ups, the direction menu and the main
 * button, and read back rows, status texts, the log and the project list. Alerts are answered from
 * a script set beforehand, and the log window is one shared object, emptied before each test. The
 * tests with loop volumes skip themselves where such volumes cannot be had.
 */
#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IInputDialog.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ProcessFixtures.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Adds to the shared screen fixture the registry setting and the empty log that these tests start
// from, and a short way to read one cell of the project list.
class SynchronizeControllerTest : public SyncScreenTest
{
protected:
    void SetUp() override
    {
        SyncScreenTest::SetUp();
        registry().setHideCloneWarning(true);
        // The log window is shared by the whole process, so lines of an earlier test would
        // otherwise still be there when a test searches its text.
        ILogDrawerController::sharedLogWindowController()->clearView();
    }
    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }

    // Asks the controller for a cell just as the list view would, passing null for the two results
    // not needed here. Column 0 holds the numbered project name, column 1 the time of the last run
    // or "Never done". The text stays empty if the controller sets none.
    QString rowText(int column, int row)
    {
        QString text;
        m_controller->valuesForColumnIndex(screen()->bmlSynchronList, column, row, nullptr, &text, nullptr);
        return text;
    }
};

} // namespace

// Follows a project from the empty screen to a finished run: dropping the folders creates it, the
// sheet names it, and the run copies from right to left.
TEST_F(SynchronizeControllerTest, ProjectMadeByDroppingFoldersRunsFromTheMainButton)
{
    make();
    const QString left = folder(QStringLiteral("left"));
    const QString right = folder(QStringLiteral("right"));
    ASSERT_TRUE(QDir().mkpath(right + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(right + QStringLiteral("/sub/report.txt"), "from the right"));
    ASSERT_TRUE(writeFile(left + QStringLiteral("/old.txt"), "only left"));

    // The new-project row takes the dropped folders.
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 1);
    // With no folders chosen there is nothing to run, so the button must be dead here; the same
    // check after the drop then shows that the folders brought it to life.
    EXPECT_FALSE(isMainButtonLive(screen()->viewProcessIndicator));
    ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(left, right));
    EXPECT_EQ(current()->firstFolder(), left);
    EXPECT_EQ(current()->secondFolder(), right);

    // Right to left with the big button's menu; a new project deletes nothing, so nobody is asked.
    pickDirection(1);
    EXPECT_EQ(current()->direction(), 1);
    EXPECT_TRUE(m_alerts.asked.isEmpty());
    ASSERT_TRUE(isMainButtonLive(screen()->viewProcessIndicator));

    // The answer has to be in place before the click below, because that click is what brings up
    // the sheet asking for the project's name.
    whenShown<IInputDialog>([](IInputDialog* sheet) {
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("sfInputString"));
        field->clear();
        QTest::keyClicks(field, QStringLiteral("Documents"));
        sheet->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
    });
    clickMainButton(screen()->viewProcessIndicator);
    ASSERT_TRUE(waitForRunEnd());

    // Direction 1 makes the left folder the receiver: the file arrives with its subfolder, which
    // did not exist there before.
    EXPECT_EQ(readFile(left + QStringLiteral("/sub/report.txt")), QByteArray("from the right"));
    // This file is missing from the sending side, so a run that deletes would have removed it.
    EXPECT_TRUE(QFile::exists(left + QStringLiteral("/old.txt")));
    // The count goes from 1 to 2: row 0 is now the named project and row 1 is a fresh new-project
    // row, which is why row 1 still reads "Never done" below.
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 2);
    EXPECT_EQ(rowText(0, 0), QStringLiteral("1. Documents"));
    EXPECT_NE(rowText(1, 0), QStringLiteral("Never done"));
    EXPECT_TRUE(current()->lastSyncDate().isValid());
    EXPECT_EQ(rowText(1, 1), QStringLiteral("Never done"));
    EXPECT_EQ(screen()->contentTitle->text(), QStringLiteral("Documents"));
    const QString log = ILogDrawerController::sharedLogWindowController()->text();
    EXPECT_TRUE(log.contains(QStringLiteral("No file is deleted in this run"))) << log.toStdString();
}

// Reversing a project that deletes changes which folder can lose files, so the change must wait
// for the user's consent. The test refuses once, accepts once, then picks a direction that needs
// no question.
TEST_F(SynchronizeControllerTest, TurningADeletingProjectRoundAsksAndNamesTheFolderThatLosesFiles)
{
    make();
    CObjPointer<ISynchron> project = list().createNewSynchron(QStringLiteral("Mirror"), ISynchronTypeSynchronize);
    const QString a = folder(QStringLiteral("a"));
    const QString b = folder(QStringLiteral("b"));
    project->setFirstFolder(a);
    project->setSecondFolder(b);
    project->setOptionDelete(true);
    ASSERT_TRUE(list().setCurrentSynchronByIndex(0, 0));
    // The project was filled in directly, not through the screen, so the controller is told to
    // read it again before the panel is checked.
    m_controller->eventProjectChanged();
    EXPECT_EQ(screen()->viewTopPanel->direction(), 0);

    // Each answer is the index of the button to press in the next alert: 1 cancels, 0 agrees.
    m_alerts.answers = {1}; // Cancel
    pickDirection(1);
    ASSERT_EQ(m_alerts.asked.size(), 1);
    // Direction 1 writes into the first folder, so the alert must name a, not b.
    EXPECT_TRUE(m_alerts.asked[0].informativeText.contains(QStringLiteral("deleted in \"%1\"").arg(a)))
        << m_alerts.asked[0].informativeText.toStdString();
    // After a refusal both the project and the panel must show the old direction; a panel left at
    // 1 would promise a run that the project does not describe.
    EXPECT_EQ(project->direction(), 0);
    EXPECT_EQ(screen()->viewTopPanel->direction(), 0);

    m_alerts.answers = {0};
    pickDirection(1);
    EXPECT_EQ(project->direction(), 1);
    // The list of alerts keeps growing over the test: one from the refusal and one from the
    // consent. It must still be 2 after the both-ways choice.
    EXPECT_EQ(m_alerts.asked.size(), 2);

    // Both ways never deletes: no question.
    pickDirection(2);
    EXPECT_EQ(project->direction(), 2);
    EXPECT_EQ(m_alerts.asked.size(), 2);
}

// Messages carry the project they belong to. The status line takes those of the selected project
// alone, while the log takes both and puts the name before a line of a project that is not
// selected.
TEST_F(SynchronizeControllerTest, LinesOfOtherProjectsStayOffTheStatusLine)
{
    make();
    CObjPointer<ISynchron> shown = list().createNewSynchron(QStringLiteral("Shown"), ISynchronTypeSynchronize);
    CObjPointer<ISynchron> other = list().createNewSynchron(QStringLiteral("Other"), ISynchronTypeSynchronize);
    ASSERT_TRUE(list().setCurrentSynchronByIndex(0, 0));
    ILogDrawerController* log = ILogDrawerController::sharedLogWindowController();
    log->clearView();

    m_controller->sendTextInfo(QStringLiteral("mine"), TextInfoInformation, TextTargetStatusLine | TextTargetLogWindow,
                               shown.get());
    EXPECT_EQ(screen()->tfStatus->text(), QStringLiteral("mine"));
    m_controller->sendTextInfo(QStringLiteral("theirs"), TextInfoInformation,
                               TextTargetStatusLine | TextTargetLogWindow, other.get());
    // The message was addressed to the status line too, so the old text proves that it was held
    // back because of its project and not its target.
    EXPECT_EQ(screen()->tfStatus->text(), QStringLiteral("mine"));
    EXPECT_TRUE(log->text().contains(QStringLiteral("\"Other\" -- theirs")));
    const QString before = log->text();
    // A separator adds a bare line break, without the project's name, even when it comes from a
    // project that is not selected.
    m_controller->sendTextInfo(QString(), TextInfoSeparator, TextTargetLogWindow, other.get());
    EXPECT_EQ(log->text(), before + QLatin1Char('\n'));
}

// Closing must write the project list and then leave the controller answering with null or zero,
// since views and timers may still ask it for something.
TEST_F(SynchronizeControllerTest, ClosingSavesTheListAndHandsOutNothingMore)
{
    make();
    list().createNewSynchron(QStringLiteral("Kept"), ISynchronTypeSynchronize);
    ASSERT_NE(m_controller->synchronContainer(), nullptr);
    // Any file saved earlier is removed, so that finding "Kept" at the end proves that closing
    // itself wrote it.
    QFile::remove(ISynchronContainer::projectsFilePath());
    m_controller->eventAppClosing();
    EXPECT_EQ(m_controller->synchronContainer(), nullptr);
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 0);
    EXPECT_EQ(m_controller->scheduleTimer(), nullptr);
    EXPECT_TRUE(readFile(ISynchronContainer::projectsFilePath()).contains("Kept"));
}

// Cloning (kit 2) and synchronising (kit 3) share one project list, but each shows only its own
// kind, with its own page and its own remembered selection.
TEST_F(SynchronizeControllerTest, FunctionKitsShowTheirOwnProjectsAndPages)
{
    make();
    list().createNewSynchron(QStringLiteral("Sync one"), ISynchronTypeSynchronize);
    list().createNewSynchron(QStringLiteral("Clone one"), ISynchronTypeClone);
    list().createNewSynchron(QStringLiteral("Clone two"), ISynchronTypeClone);
    ICommon::setCurrentFunctionKit(2);
    // The kit is a global setting and the mode belongs to the controller, so the test changes them
    // together, the kit first.
    m_controller->setMode(2);
    EXPECT_EQ(screen()->tvSyncModeContaiter->currentIndex(), 1);
    // Two clone projects and the new-project row make 3; under kit 3 the one synchronisation and
    // its new row make 2.
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 3);
    EXPECT_TRUE(m_controller->wantSelectRow(screen()->bmlSynchronList, 1));
    ICommon::setCurrentFunctionKit(3);
    m_controller->setMode(3);
    EXPECT_EQ(screen()->tvSyncModeContaiter->currentIndex(), 0);
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 2);
    ICommon::setCurrentFunctionKit(2);
    m_controller->setMode(2);
    // Row 1 was selected before the visit to kit 3 and must be selected again on return.
    EXPECT_EQ(m_controller->selectedRowIndexInBookmarkListView(screen()->bmlSynchronList), 1);
    // Numbers count within the kit: "Clone two" was the third project created but is the second
    // clone, hence "2."
    EXPECT_EQ(rowText(0, 1), QStringLiteral("2. Clone two"));
    EXPECT_EQ(rowText(0, 2), QStringLiteral("New cloning project"));
    // On the Backup function there are no rows.
    ICommon::setCurrentFunctionKit(1);
    EXPECT_EQ(m_controller->numberOfItemsInBookmarkListView(screen()->bmlSynchronList), 0);
}

// Pulling out the destination of a ready clone must turn the status into an error and disable the
// main button, without the user touching the screen.
TEST_F(SynchronizeControllerTest, AnUnmountedCloneDestinationIsNotAccessibleAndCannotRun)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop volumes need root";
    }
    // The volumes are held by pointer so that the destination can be destroyed in the middle of
    // the test while the source stays mounted.
    auto source = std::make_unique<LoopVolume>(QStringLiteral("VXSRC"));
    auto destination = std::make_unique<LoopVolume>(QStringLiteral("VXDST"));
    if (!source->isMounted() || !destination->isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    // The kit is chosen before the screen is made, so that it comes up for cloning.
    ICommon::setCurrentFunctionKit(2);
    make();
    m_controller->eventDeviceListChanged();
    QComboBox* sources = screen()->ppbChooseSourceDisk;
    QComboBox* destinations = screen()->ppbChooseDestinationDisk;
    // Volumes are found by mount point in the tooltip data. The helper emits activated itself,
    // because setCurrentIndex alone does not, and that is the signal of a user's choice.
    ASSERT_TRUE(chooseVolume(sources, source->mountPoint()));
    ASSERT_TRUE(chooseVolume(destinations, destination->mountPoint()));
    EXPECT_TRUE(isMainButtonLive(screen()->viewProcessIndicator))
        << screen()->tvCloneParamsStatus->property("plainText").toString().toStdString();

    destination.reset(); // unmounted and gone
    // News of the unmounting reaches the screen through the event loop, so the test keeps the loop
    // running until the status changes or the limit is reached.
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [&] {
            return screen()->tvCloneParamsStatus->property("plainText").toString().startsWith(
                QStringLiteral("Source or destination is not accessible"));
        },
        10000))
        << screen()->tvCloneParamsStatus->property("plainText").toString().toStdString();
    EXPECT_EQ(destinations->currentData().toInt(), 1001);
    EXPECT_FALSE(isMainButtonLive(screen()->viewProcessIndicator));
    EXPECT_EQ(screen()->ivCloneParamsStatusIcon->property("statusIcon").toString(),
              QStringLiteral("CloneStatus_error"));
}

// One volume mounted at two places shows as two items of the Destination pop-up, told apart by their
// mount points; the one chosen stays chosen when the pop-up is filled again. A destination that the
// clone may not write over is offered with the reason.
TEST_F(SynchronizeControllerTest, TwoMountsOfOneVolumeAreToldApartAndARefusedDestinationSaysWhy)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop volumes need root";
    }
    LoopVolume source(QStringLiteral("VXSRC"));
    LoopVolume destination(QStringLiteral("VXTWICE"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    // Both volumes get a second mount point: the destination's to test telling the items apart,
    // the source's to offer the source as its own destination.
    const QString second = destination.bindElsewhere();
    ASSERT_FALSE(second.isEmpty());
    const QString sourceAgain = source.bindElsewhere();
    ASSERT_FALSE(sourceAgain.isEmpty());
    ICommon::setCurrentFunctionKit(2);
    make();
    m_controller->eventDeviceListChanged();
    QComboBox* sources = screen()->ppbChooseSourceDisk;
    QComboBox* destinations = screen()->ppbChooseDestinationDisk;
    ASSERT_TRUE(chooseVolume(sources, source.mountPoint()));

    const int first = destinations->findData(destination.mountPoint(), Qt::ToolTipRole);
    const int other = destinations->findData(second, Qt::ToolTipRole);
    // findData gives -1 for a missing item, so these checks also keep a bad index out of itemText.
    ASSERT_GE(first, 0);
    ASSERT_GE(other, 0);
    EXPECT_NE(destinations->itemText(first).toStdString(), destinations->itemText(other).toStdString());
    EXPECT_TRUE(destinations->itemText(first).contains(destination.mountPoint()))
        << destinations->itemText(first).toStdString();
    EXPECT_TRUE(destinations->itemText(other).contains(second)) << destinations->itemText(other).toStdString();

    ASSERT_TRUE(chooseVolume(destinations, second));
    // The mount point is compared, not just the volume, since both items stand for the same volume
    // and only the path shows which was chosen.
    EXPECT_EQ(current()->secondLocation()->getMountPoint().toStdString(), second.toStdString());
    // Filling the pop-up again must find the chosen item by its mount point; matching by volume
    // alone could fall back to the first mount.
    m_controller->eventDeviceListChanged();
    EXPECT_EQ(destinations->currentData(Qt::ToolTipRole).toString().toStdString(), second.toStdString());
    EXPECT_EQ(current()->secondLocation()->getMountPoint().toStdString(), second.toStdString());
    EXPECT_TRUE(isMainButtonLive(screen()->viewProcessIndicator))
        << screen()->tvCloneParamsStatus->property("plainText").toString().toStdString();

    // The source volume, by its other mount point.
    ASSERT_TRUE(chooseVolume(destinations, sourceAgain));
    // The paths differ, so the refusal has to come from recognising the same volume behind both.
    // The status gives that reason, and the button goes dead although both ends are mounted.
    const QString status = screen()->tvCloneParamsStatus->property("plainText").toString();
    EXPECT_TRUE(status.startsWith(QStringLiteral("This volume cannot be a clone destination"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("is the source volume"))) << status.toStdString();
    EXPECT_FALSE(isMainButtonLive(screen()->viewProcessIndicator));
    EXPECT_EQ(screen()->ivCloneParamsStatusIcon->property("statusIcon").toString(),
              QStringLiteral("CloneStatus_error"));
}
