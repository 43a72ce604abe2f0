#include "WindowStartSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Process/ModalHold.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Platform/Widgets/WindowGeometry.h"
#include "Road/RoadSupport.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVariantAnimation>
#include <QWindow>

#include <map>
#include <string>

namespace {

// What the window offers for the shown project: its buttons and its menu items.
struct Offer
{
    bool restoreButton;
    bool settingsButton;
    bool addContent;
    bool removeContent;
    int mainButton;
    bool restoreMenu;
    bool restoreToOriginal;
    bool removeProject;
    bool saveCopy;
    bool settingsMenu;
    bool addContentMenu;
    QString buildTitle;

    bool operator==(const Offer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Offer& o)
{
    return out << "restore button " << o.restoreButton << ", settings button " << o.settingsButton << ", add "
               << o.addContent << ", remove content " << o.removeContent << ", main button " << o.mainButton
               << ", Restore... " << o.restoreMenu << ", Restore to Original Places " << o.restoreToOriginal
               << ", Remove Project " << o.removeProject << ", Save a Copy " << o.saveCopy << ", Settings "
               << o.settingsMenu << ", Add Files " << o.addContentMenu << ", build item \""
               << o.buildTitle.toStdString() << "\"";
}

const Offer kIdle {true,
                   true,
                   true,
                   true,
                   IVXProcessIndicatorView::StateReady,
                   true,
                   true,
                   true,
                   true,
                   true,
                   true,
                   QStringLiteral("Start Backup")};

// Three projects in the list, each built once: Alpha and Beta are made due together, Beta (the later in
// the list, and the bigger) builds first while Alpha waits; Gamma stays out of the queue.
class QueueBusyWindow : public WindowStartTest
{
protected:
    void SetUp() override
    {
        WindowStartTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        QDir().mkpath(dest());
        for (const auto& [name, bytes] : {std::pair {"Alpha", 3000}, {"Beta", 6000000}, {"Gamma", 3000}}) {
            const QString source = dir.filePath(QString::fromLatin1(name));
            writeFile(source + QStringLiteral("/data.bin"), noise(bytes, 11));
            CObjPointer<CBackup> p = registry().insertNewBackup(QString::fromLatin1(name),
                                                                registry().getBackupAt(registry().newBackupIndex()));
            ASSERT_FALSE(p.isNull());
            p->m_nFilters = 0;
            p->m_pLocation->fillFromFullPath(dest());
            p->addItemFromDisk(source);
            projects[name] = p;
        }
        coordinator->reloadList();
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            ASSERT_NO_FATAL_FAILURE(clickRow(name));
            QTest::keyClick(coordinator->screen()->processIndicator, Qt::Key_Space);
            ASSERT_TRUE(spinUntil([] {
                return !registry().isRunning();
            }));
            ASSERT_EQ(projects[name]->getArchCount(), 1) << logText().toStdString();
        }
    }

    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    IVXBookmarkListView* list() const
    {
        return coordinator->backupList.data();
    }
    int rowOf(const char* name)
    {
        return registry().getIndexBackup(projects[name]);
    }
    // A press and release where the window draws a control, as the pointer gives them.
    void clickAt(const QPoint& at)
    {
        QWindow* window = controller->window()->windowHandle();
        QTest::mouseMove(window, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
    }
    // A press and release on the project's tab where the list draws it.
    void clickRow(const char* name)
    {
        const int row = rowOf(name);
        for (const IVXBookmarkListView::RowPlace& place : list()->rowPlaces()) {
            if (place.row == row) {
                const QRect tab = WindowGeometry::flipped(QRectF(place.rect), list()->height()).toRect();
                clickAt(list()->mapTo(controller->window(), QPoint(tab.left() + 40, tab.top() + 6)));
                // The tab's slide to the top of the stack is run to its end at once: the queue must not
                // move on meanwhile.
                for (QVariantAnimation* slide : list()->findChildren<QVariantAnimation*>()) {
                    if (slide->state() == QAbstractAnimation::Running) {
                        slide->setCurrentTime(slide->duration());
                    }
                }
                ASSERT_EQ(registry().findFirstSelected().get(), projects[name].get()) << name;
                return;
            }
        }
        FAIL() << "no tab drawn for " << name;
    }
    // Alpha and Beta due at this moment, the queue started as the schedule starts it.
    void makeAlphaAndBetaDue()
    {
        const QDateTime now = QDateTime::currentDateTime();
        for (const char* name : {"Alpha", "Beta"}) {
            projects[name]->m_bScheduled = true;
            projects[name]->m_dtNextProcess = now.addSecs(-60);
        }
        ASSERT_EQ(registry().buildScheduledBackups(nullptr, now), 2);
        ASSERT_TRUE(projects["Beta"]->getBackupPeer()->isInProcess());
        ASSERT_FALSE(projects["Alpha"]->getBackupPeer()->isInProcess());
    }
    bool offered(const char* command)
    {
        return controller->commands()->isValid(QString::fromLatin1(command));
    }
    Offer offer()
    {
        const BackupViewSet* screen = coordinator->screen();
        controller->commands()->validate(QStringLiteral("buildBackup:"));
        return Offer {screen->btnRestoreBackup->isEnabled(),
                      screen->_propertiesButton->isEnabled(),
                      screen->addContentSegment->isEnabled(),
                      screen->deleteContentSegment->isEnabled(),
                      screen->processIndicator->buttonState(),
                      offered("restoreFromBackupButton:"),
                      offered("restoreFromBackupToOriginal:"),
                      offered("removeSelected:"),
                      offered("actSaveCurrentBackupToFile:"),
                      offered("showProperties:"),
                      offered("addContentMenuItem:"),
                      controller->commands()->action(QStringLiteral("buildBackup:"))->text()};
    }
    void clickRestore()
    {
        QPushButton* button = coordinator->screen()->btnRestoreBackup;
        QWidget* window = controller->window();
        clickAt(button->mapTo(window, button->rect().center()));
    }
    // On the open restore sheet: everything into a new folder, chosen in the folder panel.
    void restoreThroughSheet(const QString& into)
    {
        QDialog* sheet = restoreSheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        QDir().mkpath(into);
        answerPanel<IOpenDialog>(into);
        coordinator->restoreDetailsViewController()->_restoreTargetMatrix->button(1)->click();
        sheet->findChild<QPushButton*>(QStringLiteral("_restoreAllButton"))->click();
    }
    QDialog* restoreSheet() const
    {
        return controller->window()->findChild<QDialog*>(QStringLiteral("RestoreDetailsDialog"));
    }
    bool waitUntilIdle()
    {
        const bool idle = spinUntil([] {
            return !registry().isRunning();
        });
        QCoreApplication::processEvents();
        return idle;
    }
    // The archive files in each project's archive folder are those its list records, and no other
    // archive folder was made.
    void expectEveryArchiveRecorded()
    {
        EXPECT_EQ(QDir(dest()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                  (QStringList {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));
        for (const auto& [name, project] : projects) {
            QStringList recorded;
            for (int i = 0; i < project->getArchCount(); ++i) {
                recorded << project->getArchiveName(i);
            }
            QStringList onDisk = QDir(dest() + QLatin1Char('/') + QString::fromStdString(name)).entryList(QDir::Files);
            recorded.sort();
            onDisk.sort();
            EXPECT_EQ(onDisk, recorded) << name;
        }
    }
    QComboBox* archivePopUp() const
    {
        return coordinator->restoreDetailsViewController()->backupArchives.data();
    }
    // The titles of the alerts shown, one a line.
    static std::string titlesOf(const ScriptedAlerts& alerts)
    {
        QStringList titles;
        for (const AlertRequest& request : alerts.asked) {
            titles << request.messageText;
        }
        return titles.join(QLatin1Char('\n')).toStdString();
    }
    QStringList archiveTitles() const
    {
        QStringList titles;
        for (int i = 0; i < archivePopUp()->count(); ++i) {
            titles << archivePopUp()->itemText(i);
        }
        return titles;
    }
    // Log lines that restore from one of the project's archives.
    QStringList restoringLines(const char* name) const
    {
        return logText().split(QLatin1Char('\n')).filter(QStringLiteral("Restoring")).filter(QString::fromLatin1(name));
    }

    std::map<std::string, CObjPointer<CBackup>> projects;
};

} // namespace

// While Beta builds and Alpha waits, the project outside the queue offers no restore, no removal and no
// copy, and its main button stops; both due projects are built (nothing restored), and once the queue
// is idle the third project restores as always.
TEST_F(QueueBusyWindow, DueProjectsAreBuiltWhileAnotherProjectIsShown)
{
    ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
    ASSERT_NO_FATAL_FAILURE(clickRow("Gamma"));
    const BackupViewSet* screen = coordinator->screen();
    EXPECT_FALSE(screen->btnRestoreBackup->isEnabled());
    EXPECT_FALSE(offered("restoreFromBackupButton:"));
    EXPECT_FALSE(offered("removeSelected:"));
    EXPECT_FALSE(offered("actSaveCurrentBackupToFile:"));
    EXPECT_EQ(screen->processIndicator->buttonState(), IVXProcessIndicatorView::StateStop);
    // The list marks the project that builds and the one that waits, and no other.
    EXPECT_TRUE(coordinator->indicatorForRowIndex(list(), rowOf("Beta")));
    EXPECT_TRUE(coordinator->indicatorForRowIndex(list(), rowOf("Alpha")));
    EXPECT_FALSE(coordinator->indicatorForRowIndex(list(), rowOf("Gamma")));

    // A click on Restore where it is drawn opens nothing. (Were the sheet offered, the user would go on
    // and restore Gamma into a folder.)
    clickRestore();
    const bool offeredSheet = restoreSheet() && restoreSheet()->isVisible();
    EXPECT_FALSE(offeredSheet);
    if (offeredSheet) {
        ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(dir.filePath(QStringLiteral("stray"))));
    }

    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(projects["Alpha"]->getArchCount(), 2) << logText().toStdString();
    EXPECT_EQ(projects["Beta"]->getArchCount(), 2) << logText().toStdString();
    EXPECT_EQ(projects["Gamma"]->getArchCount(), 1);
    EXPECT_TRUE(restoringLines("Alpha").isEmpty()) << restoringLines("Alpha").join('\n').toStdString();
    EXPECT_TRUE(restoringLines("Beta").isEmpty()) << restoringLines("Beta").join('\n').toStdString();
    EXPECT_EQ(offer(), kIdle);
    // Idle again: every mark is gone.
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        const QWidget* mark = list()->indicatorOfRow(rowOf(name));
        EXPECT_TRUE(!mark || mark->isHidden()) << name;
    }

    // Gamma restores its archive into a folder through the restore sheet.
    clickRestore();
    const QString into = dir.filePath(QStringLiteral("into"));
    ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(into));
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(snapshot(into + QStringLiteral("/Gamma")), snapshot(dir.filePath(QStringLiteral("Gamma"))))
        << logText().toStdString();
    EXPECT_EQ(QDir(into).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList {QStringLiteral("Gamma")});
    EXPECT_EQ(restoringLines("Gamma").size(), 1) << logText().toStdString();
}

// What the window offers, by the shown project's place in the queue.
TEST_F(QueueBusyWindow, OffersByTheShownProjectsPlaceInTheQueue)
{
    ASSERT_NO_FATAL_FAILURE(clickRow("Gamma"));
    EXPECT_EQ(offer(), kIdle);

    ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
    const int stop = IVXProcessIndicatorView::StateStop;
    const QString stopTitle = QStringLiteral("Stop Backup");
    const std::vector<std::pair<const char*, Offer>> rows = {
        // The shown project builds.
        {"Beta", {false, false, false, false, stop, false, false, false, false, true, false, stopTitle}},
        // The shown project waits while another builds: nothing changes it.
        {"Alpha", {false, false, false, false, stop, false, false, false, false, false, false, stopTitle}},
        // The shown project is not queued: its content and settings stay its own to change.
        {"Gamma", {false, true, true, true, stop, false, false, false, false, true, true, stopTitle}},
    };
    for (const auto& [name, expected] : rows) {
        ASSERT_NO_FATAL_FAILURE(clickRow(name));
        ASSERT_TRUE(registry().isRunning());
        EXPECT_EQ(offer(), expected) << name;
    }
    // The stop shown for Gamma stops the queue: Beta's build ends without an archive, Alpha never starts.
    IVXProcessIndicatorView* button = coordinator->screen()->processIndicator;
    clickAt(button->mapTo(controller->window(), button->buttonFrame().center().toPoint()));
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(projects["Alpha"]->getArchCount(), 1);
    EXPECT_EQ(projects["Beta"]->getArchCount(), 1);
    EXPECT_EQ(offer(), kIdle);
}

// A build that ends while the window shows another function leaves no busy mark behind.
TEST_F(QueueBusyWindow, NoBusyMarkAfterABuildSeenFromAnotherFunction)
{
    ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
    ASSERT_TRUE(spinUntil([this] {
        return !list()->getCircIndicator()->isHidden() || !registry().isRunning();
    }));
    ASSERT_TRUE(registry().isRunning());
    ASSERT_TRUE(controller->commands()->trigger(QStringLiteral("toggleSynchronizeView:")));
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    ASSERT_TRUE(controller->commands()->trigger(QStringLiteral("toggleBackupView:")));
    QCoreApplication::processEvents();
    EXPECT_EQ(projects["Beta"]->getArchCount(), 2);
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        EXPECT_FALSE(coordinator->indicatorForRowIndex(list(), rowOf(name))) << name;
    }
    EXPECT_FALSE(list()->getCircIndicator()->isVisible());
}

// A name editor opened on a project before the schedule fires, and confirmed while that project builds
// (Beta) or waits for its turn (Alpha): the rename is refused with a word and the row keeps its name;
// every run ends with its verdict, each archive is recorded under its project, and the window is ready
// again once the queue has ended.
TEST_F(QueueBusyWindow, ANameConfirmedWhileTheProjectIsQueuedIsRefused)
{
    for (const char* name : {"Beta", "Alpha"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(clickRow(name));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Return);
        auto* editor = qobject_cast<QLineEdit*>(list()->editor());
        ASSERT_NE(editor, nullptr);
        const int alphaArchives = projects["Alpha"]->getArchCount();
        const int betaArchives = projects["Beta"]->getArchCount();
        ScriptedAlerts alerts;
        {
            // The tools' output waits meanwhile: the name is confirmed while the runs are under way.
            ModalHold::Guard hold;
            ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
            ASSERT_EQ(list()->editor(), editor);
            QTest::keyClicks(editor, QString::fromLatin1(name) + QStringLiteral("X"));
            QTest::keyClick(editor, Qt::Key_Return);
        }
        ASSERT_TRUE(waitUntilIdle()) << logText().toStdString();
        EXPECT_EQ(titlesOf(alerts), "The project cannot be renamed now");
        EXPECT_EQ(projects[name]->getName().toStdString(), name);

        EXPECT_EQ(projects["Alpha"]->getArchCount(), alphaArchives + 1) << logText().toStdString();
        EXPECT_EQ(projects["Beta"]->getArchCount(), betaArchives + 1) << logText().toStdString();
        for (const char* built : {"Alpha", "Beta"}) {
            const CObjPointer<CBackup>& p = projects[built];
            const QString verdict = QStringLiteral("Building of backup archive \"%1\" has succeeded")
                                        .arg(p->getArchiveName(p->getArchCount() - 1));
            EXPECT_TRUE(logText().contains(verdict)) << verdict.toStdString() << "\n" << logText().toStdString();
        }
        expectEveryArchiveRecorded();
        EXPECT_EQ(offer(), kIdle);
    }
}

// A restore confirmed on a sheet opened before the schedule fired, while its project builds (Beta) or
// waits for its turn (Alpha), is refused with a word and the sheet stays open; once the queue has ended
// the same sheet restores the project into the folder.
TEST_F(QueueBusyWindow, ARestoreConfirmedWhileTheProjectIsQueuedIsRefusedAndTheSheetStays)
{
    for (const char* name : {"Beta", "Alpha"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(clickRow(name));
        clickRestore();
        ASSERT_TRUE(restoreSheet() && restoreSheet()->isVisible());
        const QString into = dir.filePath(QStringLiteral("into") + QString::fromLatin1(name));
        const qsizetype restoresBefore = restoringLines(name).size();
        ScriptedAlerts alerts;
        {
            ModalHold::Guard hold;
            ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
            ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(into));
        }
        ASSERT_TRUE(waitUntilIdle()) << logText().toStdString();
        EXPECT_EQ(titlesOf(alerts), "The backup cannot be restored now");
        EXPECT_TRUE(QDir(into).isEmpty());
        EXPECT_EQ(restoringLines(name).size(), restoresBefore);
        ASSERT_TRUE(restoreSheet()->isVisible());

        ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(into));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(snapshot(into + QLatin1Char('/') + QString::fromLatin1(name)),
                  snapshot(dir.filePath(QString::fromLatin1(name))))
            << logText().toStdString();
        EXPECT_EQ(restoringLines(name).size(), restoresBefore + 1) << logText().toStdString();
        EXPECT_EQ(offer(), kIdle);
    }
}

// A restore sheet left open while its project's full build replaces the full archive that the sheet
// shows: after the build the pop-up lists the new archive and not the deleted one (which the log names),
// the row chosen in the sheet stays chosen, and a restore then reads the archive that the pop-up names.
TEST_F(QueueBusyWindow, TheRestoreSheetFollowsABuildThatReplacesItsArchive)
{
    const CObjPointer<CBackup> beta = projects["Beta"];
    const QString data = dir.filePath(QStringLiteral("Beta/data.bin"));
    const Snapshot first = snapshot(dir.filePath(QStringLiteral("Beta")));
    beta->m_nMethod = CBMethodFull;
    writeFile(data, noise(6000000, 12));
    ASSERT_NO_FATAL_FAILURE(clickRow("Beta"));
    QTest::keyClick(coordinator->screen()->processIndicator, Qt::Key_Space);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(beta->getArchCount(), 2) << logText().toStdString();
    const QString versioned = beta->getArchiveName(0);
    const QString replaced = beta->getArchiveName(1);
    writeFile(data, noise(6000000, 13));
    const Snapshot third = snapshot(dir.filePath(QStringLiteral("Beta")));

    clickRestore();
    ASSERT_TRUE(restoreSheet() && restoreSheet()->isVisible());
    const QString shownBefore = archivePopUp()->currentText();
    ASSERT_TRUE(shownBefore.startsWith(QStringLiteral("full: "))) << shownBefore.toStdString();
    auto* outline = restoreSheet()->findChild<QTreeView*>(QStringLiteral("restoreContentView"));
    ASSERT_NE(outline, nullptr);
    const QRect row = outline->visualRect(outline->model()->index(0, 0));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(outline->selectionModel()->selectedRows().size(), 1);

    // The new archive is stamped a second later than the one it replaces.
    const QDateTime replacedAt = QDateTime::currentDateTime();
    ASSERT_TRUE(spinUntil([&replacedAt] {
        return QDateTime::currentDateTime().toSecsSinceEpoch() > replacedAt.toSecsSinceEpoch();
    }));
    ASSERT_NO_FATAL_FAILURE(makeAlphaAndBetaDue());
    ASSERT_TRUE(waitUntilIdle()) << logText().toStdString();
    ASSERT_EQ(beta->getArchCount(), 2) << logText().toStdString();
    const QString newest = beta->getArchiveName(1);
    ASSERT_NE(newest, replaced);
    EXPECT_FALSE(QFileInfo::exists(dest() + QStringLiteral("/Beta/") + replaced));

    ASSERT_TRUE(restoreSheet()->isVisible());
    const QStringList titles = archiveTitles();
    EXPECT_EQ(titles.size(), 2) << titles.join(" | ").toStdString();
    EXPECT_FALSE(titles.contains(shownBefore)) << titles.join(" | ").toStdString();
    EXPECT_TRUE(archivePopUp()->currentText().startsWith(QStringLiteral("full: ")))
        << archivePopUp()->currentText().toStdString();
    EXPECT_TRUE(logText().contains(replaced + QStringLiteral("\" of backup \"Beta\" no longer exists")))
        << logText().toStdString();
    EXPECT_EQ(outline->selectionModel()->selectedRows().size(), 1);

    // Restored from the archive shown: the new full one, then the versioned one chosen in the pop-up.
    const QString into = dir.filePath(QStringLiteral("into"));
    ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(into));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(snapshot(into + QStringLiteral("/Beta")), third) << logText().toStdString();
    EXPECT_EQ(restoringLines("Beta").filter(newest).size(), 1) << restoringLines("Beta").join('\n').toStdString();

    clickRestore();
    ASSERT_TRUE(restoreSheet() && restoreSheet()->isVisible());
    const int older = archivePopUp()->findText(QStringLiteral("vers: "), Qt::MatchStartsWith);
    ASSERT_GE(older, 0) << archiveTitles().join(" | ").toStdString();
    archivePopUp()->setCurrentIndex(older);
    Q_EMIT archivePopUp()->activated(older);
    const QString intoOlder = dir.filePath(QStringLiteral("intoOlder"));
    ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(intoOlder));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(snapshot(intoOlder + QStringLiteral("/Beta")), first) << logText().toStdString();
    EXPECT_EQ(restoringLines("Beta").filter(versioned).size(), 1) << restoringLines("Beta").join('\n').toStdString();
}

// An archive that is gone when the restore is confirmed (its record dropped behind the sheet's back) is
// named, and nothing is restored from another one; the sheet stays open.
TEST_F(QueueBusyWindow, ARestoreNeverReadsAnotherArchiveThanTheOneShown)
{
    const CObjPointer<CBackup> beta = projects["Beta"];
    ASSERT_NO_FATAL_FAILURE(clickRow("Beta"));
    QTest::keyClick(coordinator->screen()->processIndicator, Qt::Key_Space);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(beta->getArchCount(), 2);
    clickRestore();
    ASSERT_TRUE(restoreSheet() && restoreSheet()->isVisible());
    // The older archive is chosen; then its record goes, and the newer one takes its place in the list.
    const int older = archivePopUp()->findData(0);
    ASSERT_GE(older, 0);
    archivePopUp()->setCurrentIndex(older);
    Q_EMIT archivePopUp()->activated(older);
    const QString shown = beta->getArchiveName(0);
    beta->removeArchNameByIndex(0);
    beta->removeHistoryDataForBackupArchive(0);

    ScriptedAlerts alerts;
    const QString into = dir.filePath(QStringLiteral("into"));
    ASSERT_NO_FATAL_FAILURE(restoreThroughSheet(into));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(titlesOf(alerts), QStringLiteral("The archive \"%1\" no longer exists").arg(shown).toStdString());
    EXPECT_TRUE(QDir(into).isEmpty());
    EXPECT_TRUE(restoringLines("Beta").isEmpty()) << restoringLines("Beta").join('\n').toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("restoration of backup \"Beta\""))) << logText().toStdString();
    EXPECT_TRUE(restoreSheet()->isVisible());
}
