#include "BackupScreenTestSupport.h"
#include "DragAndDrop.h"

#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IDDImageView.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/IBackup.h"
#include "Tasks/TaskTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

QMimeData* filesData(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data->setUrls(urls);
    return data;
}

} // namespace

TEST_F(BackupScreenTest, FilesDroppedOnTheOutlineAreAddedUnlessABackupRuns)
{
    CObjPointer<CBackup> project = addProject(QStringLiteral("Work"));
    coordinator.setCurrentBackupIndex(0);
    auto* screen = static_cast<BackupViewSet*>(coordinator.contentView());
    screen->resize(640, 520);
    screen->show();
    IDDOutlineView* outline = screen->mainContentView;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b.txt"));
    QDir().mkpath(a);
    QFile(b).open(QIODevice::WriteOnly);

    // While a backup runs the drag is refused before it can drop.
    project->getBackupPeer()->setInProcess(true, CBOperationBuild);
    std::unique_ptr<QMimeData> refused(filesData({a}));
    EXPECT_FALSE(dropOn(outline->viewport(), QPoint(20, 20), refused.get()));
    EXPECT_FALSE(outline->isHighlighted());
    EXPECT_EQ(project->getItemCount(), 0);
    project->getBackupPeer()->setInProcess(false, CBOperationBuild);

    std::unique_ptr<QMimeData> files(filesData({a, b}));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline->viewport(), &enter);
    EXPECT_TRUE(outline->isHighlighted()); // the yellow frame while the drop hovers
    EXPECT_TRUE(dropOn(outline->viewport(), QPoint(20, 20), files.get()));
    EXPECT_FALSE(outline->isHighlighted());
    ASSERT_EQ(project->getItemCount(), 2);
    EXPECT_EQ(outline->model()->rowCount(), 2);

    // Text without file URLs is no drop.
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("hello"));
    EXPECT_FALSE(dropOn(outline->viewport(), QPoint(20, 20), text.get()));

    // Delete removes the selected rows; a right click selects only the clicked row before its menu.
    QMenu menu;
    outline->setContextMenu(&menu);
    outline->selectionModel()->select(outline->model()->index(0, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QRect second = outline->visualRect(outline->model()->index(1, 0));
    QTest::mousePress(outline->viewport(), Qt::RightButton, {}, second.center());
    EXPECT_EQ(outline->selectedRows(), QList<int> {1});
    // A right click below the rows changes no selection.
    QTest::mousePress(outline->viewport(), Qt::RightButton, {}, QPoint(20, outline->viewport()->height() - 5));
    EXPECT_EQ(outline->selectedRows(), QList<int> {1});
    menu.hide();
    // The removal goes through the command, which needs the main window controller: here the
    // coordinator removes the focused outline's rows itself.
    outline->setFocus();
    QApplication::setActiveWindow(screen);
    coordinator.deleteSelectedContentItem();
    // A removed top-level item stays in the project (its archives may still hold it), marked removed.
    ASSERT_EQ(project->getItemCount(), 2);
    EXPECT_EQ(project->getItemAt(0)->getName(), QStringLiteral("a"));
    EXPECT_FALSE(project->getItemAt(0)->m_bRemoved);
    EXPECT_TRUE(project->getItemAt(1)->m_bRemoved);
    EXPECT_EQ(outline->model()->rowCount(), 1);
    delete screen;
}

// The window's own template icons add their template's folders: dragged onto the content list, clicked,
// or pressed with the keyboard.
TEST_F(BackupScreenTest, TheWindowsTemplateIconsAddTheirFolders)
{
    CObjPointer<CBackup> project = addProject(QStringLiteral("Docs"));
    coordinator.setCurrentBackupIndex(0);
    QStringList asked;
    coordinator.setTemplateResolver([&](const QString& name) {
        asked << name;
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        return QStringList {folder};
    });
    auto* screen = static_cast<BackupViewSet*>(coordinator.contentView());
    screen->resize(640, 520);
    screen->show();
    auto* documents = screen->findChild<IDDImageView*>(QStringLiteral("ivDocuments"));
    auto* photos = screen->findChild<IDDImageView*>(QStringLiteral("ivPhoto"));
    auto* music = screen->findChild<IDDImageView*>(QStringLiteral("ivTunes"));
    ASSERT_TRUE(documents && photos && music);
    EXPECT_EQ(documents->description(), QStringLiteral("Documents"));
    EXPECT_FALSE(documents->isDropPossible());
    EXPECT_FALSE(documents->image().isNull());

    // The offscreen platform ends every drag at once: the drag's events are delivered here, onto the list.
    IDDImageView::setDragLoop([screen](QDrag* drag) {
        const bool dropped = dropOn(screen->mainContentView->viewport(), QPoint(20, 20), drag->mimeData());
        return dropped ? Qt::CopyAction : Qt::IgnoreAction;
    });
    QTest::mousePress(documents, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseMove(documents, QPoint(4 + 2 * QApplication::startDragDistance(), 4));
    QTest::mouseRelease(documents, Qt::LeftButton, {}, QPoint(4 + 2 * QApplication::startDragDistance(), 4));
    IDDImageView::setDragLoop({});
    EXPECT_EQ(asked, QStringList {QStringLiteral("Documents")});
    ASSERT_EQ(project->getItemCount(), 1);
    EXPECT_EQ(project->getItemAt(0)->getAbsolutePath(), dir.filePath(QStringLiteral("Documents")));

    QTest::mouseClick(photos, Qt::LeftButton);
    music->setFocus();
    QTest::keyClick(music, Qt::Key_Space);
    EXPECT_EQ(asked, (QStringList {QStringLiteral("Documents"), QStringLiteral("iPhoto"), QStringLiteral("iTunes")}));
    EXPECT_EQ(project->getItemCount(), 3);
    delete screen;
}

// A folder dropped on the list's special row becomes a new, selected project.
TEST_F(BackupScreenTest, AFolderDroppedOnTheSpecialRowMakesAProject)
{
    auto* screen = static_cast<BackupViewSet*>(coordinator.contentView());
    screen->show();
    IVXBookmarkListView* list = coordinator.backupList;
    list->resize(600, list->fullHeight());
    const QString photos = dir.filePath(QStringLiteral("Photos"));
    QDir().mkpath(photos);
    std::unique_ptr<QMimeData> data(filesData({photos}));
    EXPECT_TRUE(dropOn(list, QPoint(50, list->height() - 10), data.get()));
    ASSERT_EQ(registry().getBackupCount(), 2);
    EXPECT_EQ(registry().getBackupAt(0)->getName(), QStringLiteral("Photos"));
    EXPECT_EQ(coordinator.currentBackupIndex(), 0);
    EXPECT_EQ(list->fullHeight(), 45);
    delete screen;
}

// Two folders of one name dropped on the special row: the project holds the first; the refusal of the
// second names both and reaches the status line, since the new project is selected before it is filled.
TEST_F(BackupScreenTest, FoldersOfOneNameDroppedOnTheSpecialRowMakeAProjectOfTheFirst)
{
    Recorder rec;
    StatusLineView status;
    rec.router.setView(&status);
    auto* screen = static_cast<BackupViewSet*>(coordinator.contentView());
    screen->show();
    IVXBookmarkListView* list = coordinator.backupList;
    list->resize(600, list->fullHeight());
    const QString first = dir.filePath(QStringLiteral("a/Photos"));
    const QString second = dir.filePath(QStringLiteral("b/Photos"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    std::unique_ptr<QMimeData> data(filesData({first, second}));
    EXPECT_TRUE(dropOn(list, QPoint(50, list->height() - 10), data.get()));
    ASSERT_EQ(registry().getBackupCount(), 2);
    const CObjPointer<CBackup> project = registry().getBackupAt(0);
    ASSERT_EQ(project->getItemCount(), 1);
    EXPECT_EQ(project->getItemAt(0)->getAbsolutePath(), first);
    EXPECT_EQ(rec.fileLines.filter(second).filter(first).size(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(status.status.contains(second)) << status.status.toStdString();
    rec.router.setView(nullptr);
    delete screen;
}

// Items dragged out of the outline never carry file references.
TEST(OutlineDragTest, DraggedItemsCarryNoFileUrls)
{
    QMimeData original;
    original.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/user/precious"))});
    original.setData(QStringLiteral("x-special/gnome-copied-files"), "cut\nfile:///home/user/precious");
    original.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), "rows");
    std::unique_ptr<QMimeData> dragged(IDDOutlineView::dragData(&original));
    EXPECT_FALSE(dragged->hasUrls());
    EXPECT_FALSE(dragged->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
    EXPECT_TRUE(dragged->hasFormat(QStringLiteral("application/x-qabstractitemmodeldatalist")));
}
