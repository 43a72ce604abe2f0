/*
 * Exercises the coordinator and the view controller behind the backup screen, first through direct
 * calls and then through real widgets with clicks, keys and focus. Registry, host and temporary
 * directory come from the shared fixture. The registry starts with one new-project entry, and
 * added projects go in front of it, so rows 0 to n-1 are projects and row n is that entry. Calls
 * that act on content, colour or selection work on the current index, which a test therefore sets
 * first.
 */
#include "BackupScreenTestSupport.h"

#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXBookmarkListView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

#include "Stowen/Model/CBackupItem.h"

// Starts with an invalid colour, an empty text and a null image, so a value the coordinator does
// not fill in can be told apart from one it does.
struct RowValues
{
    QColor color;
    QString text;
    QPixmap image;
};

// Reads one cell the way the list does, through output pointers. Column 0 gives the numbered name,
// 1 the last build date and 2 the schedule.
static RowValues valuesOf(ICoordinator& coordinator, int column, int row)
{
    RowValues values;
    coordinator.valuesForColumnIndex(nullptr, column, row, &values.color, &values.text, &values.image);
    return values;
}

TEST_F(BackupScreenTest, ListValuesNumberNamesDatesAndSchedule)
{
    CObjPointer<CBackup> work = addProject(QStringLiteral("Work"));
    CObjPointer<CBackup> home = addProject(QStringLiteral("Home"));
    work->m_bScheduled = true;
    // Red, so that the green expected in the schedule column cannot come from the project itself.
    work->setColor(CBColor {1.0f, 0.0f, 0.0f, 1.0f});
    work->setLastBuiltDate(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    home->setColor(CBColor {0.0f, 0.0f, 1.0f, 1.0f});
    // Zero seconds since the epoch counts as no build at all, which the date column has to show as
    // words and not as a day in 1970.
    home->setLastBuiltDate(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));

    // Two projects and the new-project entry, which is counted as a row but gets no number in its
    // name.
    ASSERT_EQ(coordinator.numberOfItemsInBookmarkListView(nullptr), 3);
    EXPECT_EQ(valuesOf(coordinator, 0, 0).text, QStringLiteral("1. Work"));
    EXPECT_EQ(valuesOf(coordinator, 0, 1).text, QStringLiteral("2. Home"));
    EXPECT_EQ(valuesOf(coordinator, 0, 2).text, QStringLiteral("New Backup Project"));

    const QString workDate = valuesOf(coordinator, 1, 0).text;
    // Only the time is compared, since the form of the date may depend on the locale.
    EXPECT_TRUE(workDate.contains(QStringLiteral("05:06:07"))) << workDate.toStdString();
    EXPECT_EQ(valuesOf(coordinator, 1, 1).text, QStringLiteral("Never done")); // the 1970 reference date
    EXPECT_EQ(valuesOf(coordinator, 1, 2).text, QStringLiteral("Never done"));

    // A scheduled row: "Schedule" in green with the image, whatever the project's colour.
    const RowValues scheduled = valuesOf(coordinator, 2, 0);
    EXPECT_EQ(scheduled.text, QStringLiteral("Schedule"));
    EXPECT_EQ(scheduled.color, QColor(Qt::darkGreen));
    EXPECT_FALSE(scheduled.image.isNull());
    const RowValues manual = valuesOf(coordinator, 2, 1);
    EXPECT_EQ(manual.text, QStringLiteral("Manual"));
    EXPECT_EQ(manual.color, QColor::fromRgbF(0, 0, 1, 1));
    EXPECT_TRUE(manual.image.isNull());
    // For the same cell the coordinator shows "Manual", so that word does not come from this
    // value, which is invalid for an unscheduled project.
    EXPECT_FALSE(viewController.objectValueForTableColumn(QStringLiteral("Schedule"), 1).isValid());

    // Rows without a project: no colour, no texts, "Manual".
    const RowValues beyond = valuesOf(coordinator, 0, 7);
    EXPECT_FALSE(beyond.color.isValid());
    EXPECT_EQ(beyond.text, QStringLiteral(""));
    EXPECT_EQ(valuesOf(coordinator, 2, 7).text, QStringLiteral("Manual"));
    // A negative row must be turned away like one past the end.
    EXPECT_FALSE(viewController.objectValueForTableColumn(QStringLiteral("Backups"), -1).isValid());
}

// Both directions wrap around the number of entries, the new-project entry included. With three
// entries, stepping back from 0 gives 2 and stepping on from 2 gives 0; with one entry both
// directions stay at 0.
TEST_F(BackupScreenTest, NextAndPreviousWithNoneOneAndSeveral)
{
    // Only the new-project entry.
    EXPECT_EQ(coordinator.backupCount(), 1);
    // The entry is last in the list, so with a count of 1 its index is 0.
    EXPECT_EQ(coordinator.newBackupIndex(), 0);
    coordinator.setCurrentNewBackup();
    EXPECT_TRUE(coordinator.isCurrentNewBackup());
    EXPECT_EQ(coordinator.nextBPLItemIndex(0), 0);
    EXPECT_EQ(coordinator.prevBPLItemIndex(0), 0);
    coordinator.nextBackup();
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);

    // Nothing at all: no division by zero.
    registry().removeAllBackups();
    EXPECT_EQ(coordinator.nextBPLItemIndex(0), 0);
    EXPECT_EQ(coordinator.prevBPLItemIndex(0), 0);
    // An empty list has no current entry, shown as -1, and even index 0 is then refused.
    EXPECT_EQ(coordinator.currentBackupIndex(), -1);
    EXPECT_FALSE(coordinator.setCurrentBackupIndex(0));

    // Clearing the registry took the new-project entry as well, so it has to be added again before
    // the projects.
    registry().addNewBackupSlot();
    addProject(QStringLiteral("A"));
    addProject(QStringLiteral("B"));
    coordinator.setCurrentBackupIndex(0);
    coordinator.prevBackup();
    EXPECT_EQ(coordinator.currentBackupIndex(), 2);
    coordinator.nextBackup();
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
    // Three entries end at index 2. The refused index must leave the selection where it was.
    EXPECT_FALSE(coordinator.setCurrentBackupIndex(3));
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
}

TEST_F(BackupScreenTest, RememberedIndexOrTheNewEntryAtStart)
{
    addProject(QStringLiteral("A"));
    // With one project, index 0 is the project and 1 the new-project entry. The values are a
    // negative index, the first one past the end and one well beyond it; each falls back to the
    // entry.
    for (const int remembered : {-1, 2, 5}) {
        host.rememberedIndex = remembered;
        coordinator.initFirstBackup();
        EXPECT_TRUE(coordinator.isCurrentNewBackup()) << remembered;
    }
    host.rememberedIndex = 0;
    coordinator.initFirstBackup();
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
}

TEST_F(BackupScreenTest, ClosingAnswersNothing)
{
    addProject(QStringLiteral("A"));
    // Row 1 is chosen so that the 0 reported while closing differs from the real selection, which
    // is still 1 at the end.
    coordinator.setCurrentBackupIndex(1);
    g_appClosing = 1;
    EXPECT_EQ(coordinator.numberOfItemsInBookmarkListView(nullptr), 0);
    EXPECT_EQ(coordinator.selectedRowIndexInBookmarkListView(nullptr), 0);
    EXPECT_FALSE(coordinator.wantSelectRow(nullptr, 0));
    // A marker text: it shows that the output is not written at all, which an empty string could
    // not.
    QString text = QStringLiteral("untouched");
    coordinator.valuesForColumnIndex(nullptr, 0, 0, nullptr, &text, nullptr);
    EXPECT_EQ(text, QStringLiteral("untouched"));
    EXPECT_EQ(coordinator.currentBackupIndex(), 1);
}

TEST_F(BackupScreenTest, DroppedFolderBecomesASelectedProject)
{
    const QString folder = dir.filePath(QStringLiteral("Photos"));
    QDir().mkpath(folder);
    // The temporary QFile closes at the end of the statement and leaves an empty file in the
    // folder.
    QFile(folder + QStringLiteral("/a.jpg")).open(QIODevice::WriteOnly);
    EXPECT_EQ(viewController.validateDrop({}), 0);
    EXPECT_EQ(viewController.validateDrop({folder}), 1);
    ASSERT_TRUE(viewController.acceptDrop({folder}));
    // The new project and the new-project entry; the checks below find them in that order.
    ASSERT_EQ(registry().getBackupCount(), 2);
    const CObjPointer<CBackup> project = registry().getBackupAt(0);
    EXPECT_EQ(project->getName(), QStringLiteral("Photos"));
    // The dropped folder is the one item; the picture inside it is not counted separately.
    EXPECT_EQ(project->getItemCount(), 1);
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
    EXPECT_TRUE(registry().isNewBackupSlot(registry().getBackupAt(1).get()));
    // A second drop of the same folder: the registry numbers the name.
    ASSERT_TRUE(viewController.createBackup({folder}));
    // The second project goes behind the first and still before the new-project entry, hence index
    // 1.
    EXPECT_EQ(registry().getBackupAt(1)->getName(), QStringLiteral("Photos1"));
    EXPECT_FALSE(viewController.createBackup({dir.filePath(QStringLiteral("missing"))}));
}

TEST_F(BackupScreenTest, MenuTagsFollowTheQueue)
{
    // The restore commands depend on whether the host has an archive selected; building is
    // possible here because nothing is running.
    host.selectedArchive = true;
    EXPECT_TRUE(viewController.validateMenuItem(IBViewController::TagBuild));
    EXPECT_FALSE(viewController.validateMenuItem(IBViewController::TagStop));
    EXPECT_TRUE(viewController.validateMenuItem(IBViewController::TagRestore));
    host.selectedArchive = false;
    EXPECT_FALSE(viewController.validateMenuItem(IBViewController::TagRestoreToFolder));
    // An unknown tag is refused rather than enabled by default.
    EXPECT_FALSE(viewController.validateMenuItem(9999, false));
}

// The tabbed list over the coordinator: a click on a tab selects its project (and slides it to the top),
// the arrow keys move the selection, the special row is the new-project entry.
TEST_F(BackupScreenTest, TabbedListSelectsByClickAndKeys)
{
    addProject(QStringLiteral("Work"));
    addProject(QStringLiteral("Home"));
    coordinator.setCurrentBackupIndex(0);
    IVXBookmarkListView list;
    // The coordinator both supplies the rows and receives the clicks, so a selection made in the
    // list can be read straight from it.
    list.setDataSource(&coordinator);
    list.setReceiver(&coordinator);
    QObject::connect(&coordinator, &ICoordinator::listChanged, &list, &IVXBookmarkListView::reloadData);
    // At full height no tab is cut off, so the fixed points used below all fall inside the widget.
    list.resize(500, list.fullHeight());
    list.show();
    // Two project tabs of 20 and a special row of 25 make 65. Rows therefore cover y 0 to 19, 20
    // to 39 and 40 to 64, which is why 5, 25 and 50 hit them in turn.
    ASSERT_EQ(list.fullHeight(), 2 * 20 + 25);
    // Selected row 0 on top, row 1 under it, the special row at the bottom.
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(100, 5)), 0);
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(100, 25)), 1);
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(100, 50)), 2);

    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_EQ(coordinator.currentBackupIndex(), 1);
    EXPECT_GT(host.currentChanges, 0);
    EXPECT_TRUE(list.isAnimating());
    // A click while the tab slides does nothing.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(coordinator.currentBackupIndex(), 1);
    // Returns as soon as the slide ends and gives up after three seconds. The positions can be
    // checked only then, as the tabs move until that point.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !list.isAnimating();
    }, 3000));
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(100, 5)), 1);

    // Keys follow the row order and not the order on screen: from 1 down to the entry at 2, down
    // again around to 0, then up around to 2.
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_TRUE(coordinator.isCurrentNewBackup());
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_TRUE(coordinator.isCurrentNewBackup());
    // The special row is selected without a slide and then sits on top of the stack.
    EXPECT_FALSE(list.isAnimating());
    EXPECT_EQ(list.rowIndexFromPoint(QPoint(100, 5)), 2);
}

// Deleting acts only on the content outline that has the focus; the project list deletes nothing.
TEST_F(BackupScreenTest, DeleteFollowsTheFocusedOutline)
{
    CObjPointer<CBackup> project = addProject(QStringLiteral("Work"));
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    coordinator.setCurrentBackupIndex(0);
    // Adds to the current project, so the index has to be set before this call.
    coordinator.addFilesToContent({a, b});
    ASSERT_EQ(project->getItemCount(), 2);
    QWidget* screen = coordinator.contentView();
    screen->show();
    // A widget has the focus only inside the active window; without this the setFocus calls below
    // would not decide anything.
    QApplication::setActiveWindow(screen);
    IDDOutlineView* content = coordinator.screen()->mainContentView;
    ASSERT_EQ(content->model()->rowCount(), 2);
    content->selectionModel()->select(content->model()->index(1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // The row stays selected in the outline while the focus is elsewhere, so this shows that a
    // selection alone is not enough to delete.
    coordinator.backupList->setFocus();
    coordinator.deleteSelectedContentItem();
    EXPECT_EQ(project->getItemCount(), 2);

    content->setFocus();
    coordinator.deleteSelectedContentItem();
    // A removed top-level item stays in the project (its archives may still hold it), marked removed.
    ASSERT_EQ(project->getItemCount(), 2);
    EXPECT_FALSE(project->getItemAt(0)->m_bRemoved);
    EXPECT_TRUE(project->getItemAt(1)->m_bRemoved);
    // The outline hides what is marked removed, so it has one row while the project still counts
    // two items.
    ASSERT_EQ(content->model()->rowCount(), 1);
    EXPECT_EQ(content->model()->index(0, 0).data().toString(), QStringLiteral("a"));
    // The test disposes of the screen itself, after the last read through its outline.
    delete screen;
}

TEST_F(BackupScreenTest, ColourOfTheCurrentProject)
{
    addProject(QStringLiteral("Work"));
    coordinator.setCurrentBackupIndex(0);
    coordinator.setCurrentBackupColor(QColor(255, 0, 0));
    EXPECT_EQ(coordinator.backupColorAt(0), QColor(255, 0, 0));
    // A row past the end gives an invalid colour instead of another project's.
    EXPECT_FALSE(coordinator.backupColorAt(5).isValid());
    EXPECT_EQ(ICoordinator::sharedColorPanel(), ICoordinator::sharedColorPanel());
}

// Return on the list edits the selected project's name in place; a name another project bears is
// refused, Escape keeps the name.
TEST_F(BackupScreenTest, RenameInTheList)
{
    addProject(QStringLiteral("Work"));
    addProject(QStringLiteral("Home"));
    coordinator.setCurrentBackupIndex(0);
    QWidget* screen = coordinator.contentView();
    screen->resize(640, 500);
    screen->show();
    IVXBookmarkListView* list = coordinator.backupList;
    list->resize(600, list->fullHeight());
    // Selects the row, opens its editor with Return, replaces the text and ends with the given
    // key. The steps depend on each other: the editor opens for the current row, and only when the
    // list has the focus to take the key.
    const auto rename = [&](int row, const QString& name, Qt::Key key = Qt::Key_Return) {
        coordinator.setCurrentBackupIndex(row);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        auto* editor = qobject_cast<QLineEdit*>(list->editor());
        // Stops only this helper when no editor opened, before the pointer is used.
        ASSERT_NE(editor, nullptr);
        // The editor holds the bare name, without the "1. " that the list puts in front.
        EXPECT_EQ(editor->text(), registry().getBackupAt(row)->getName());
        editor->setText(name);
        QTest::keyClick(editor, key);
        QCoreApplication::processEvents();
    };
    rename(0, QStringLiteral("Office"));
    EXPECT_EQ(registry().getBackupAt(0)->getName(), QStringLiteral("Office"));
    QString text;
    // Null pointers skip the values the caller does not want.
    coordinator.valuesForColumnIndex(nullptr, 0, 0, nullptr, &text, nullptr);
    EXPECT_EQ(text, QStringLiteral("1. Office"));
    // Differs from the first project's name only in case, and that is enough to be refused.
    rename(1, QStringLiteral("office"));
    EXPECT_EQ(registry().getBackupAt(1)->getName(), QStringLiteral("Home"));
    rename(1, QStringLiteral("Garden"), Qt::Key_Escape);
    EXPECT_EQ(registry().getBackupAt(1)->getName(), QStringLiteral("Home"));
    delete screen;
}
