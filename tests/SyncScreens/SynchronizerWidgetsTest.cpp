/*
 * Checks the drop panel, the big button, the top panel and the preview model each on its own, with
 * no main window and no rsync run. Drops, menu picks and folder settings go in, and the tests read
 * back paths, numbers, rows and painted pixels. The button's pictures and the full-analysis flag
 * belong to their classes and not to one object, so they outlive a test. A test that depends on
 * either sets it first.
 */
#include "SyncScreens/SyncScreensSupport.h"

#include "Platform/Widgets/SkinImages.h"
#include "Synchronizer/Interface/DataSource.h"
#include "Synchronizer/Interface/FileSystemItem.h"
#include "Synchronizer/Interface/IVXFolderDropPanel.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"
#include "Synchronizer/Interface/KZBigButton.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FolderDropPanelTest, ShowsWhatWasDroppedAndIgnoresWebAddresses)
{
    QTemporaryDir dir;
    IVXFolderDropPanel panel;
    panel.resize(240, 44);
    EXPECT_EQ(panel.displayText(), QStringLiteral("Drag a folder here to synchronize"));

    // Any drag is taken; a plain file shows its own name.
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(file, "x"));
    EXPECT_TRUE(dropOn(&panel, QPoint(20, 20), {QUrl::fromLocalFile(file)}));
    EXPECT_EQ(panel.path(), file);
    EXPECT_EQ(panel.displayText(), QStringLiteral("notes.txt"));

    // A web address changes nothing.
    EXPECT_TRUE(dropOn(&panel, QPoint(20, 20), {QUrl(QStringLiteral("https://example.org/a"))}));
    // The panel accepts the web address drop too, so only the unchanged path shows that it was
    // ignored.
    EXPECT_EQ(panel.path(), file);

    // The placeholder is drawn in black over the skin: some dark text pixels appear.
    panel.setPath(QString());
    const QImage image = panel.grab().toImage();
    // At a pixel ratio of 1 the 240 by 44 panel is scanned from x 30 to 229 and y 5 to 38, which
    // leaves out the edges. A pixel is dark when its grey is below 80 of 255, and more than 20 are
    // wanted because the exact count depends on the font.
    int dark = 0;
    for (int x = 30; x < image.width() - 10; ++x) {
        for (int y = 5; y < image.height() - 5; ++y) {
            dark += qGray(image.pixel(x, y)) < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 20);
}

TEST(BigButtonTest, ImageIsCentredAtWholeWidthAndDefaultsToTheArrows)
{
    // The width 40.6 is cut to 40, not rounded to 41, and (100 - 40) / 2 gives x 30.
    EXPECT_EQ(KZBigButton::imageRect(QRect(0, 0, 100, 30), 40.6), QRect(30, 0, 40, 30));
    // An odd remainder goes to the right: (61 - 40) / 2 gives 10, plus the left edge 5 makes 15.
    // Top and height are taken over as they are.
    EXPECT_EQ(KZBigButton::imageRect(QRect(5, 2, 61, 20), 40.0), QRect(15, 2, 40, 20));

    // Pictures left by an earlier test would hide a missing default, so they are dropped before
    // the button is painted for the first time.
    KZBigButton::releaseImages();
    KZBigButton button;
    button.resize(60, 34);
    (void)button.grab();
    ASSERT_FALSE(KZBigButton::normalImage().isNull());
    ASSERT_FALSE(KZBigButton::pressedImage().isNull());
    // Compared as images because QPixmap has no comparison of its own.
    EXPECT_EQ(KZBigButton::normalImage().toImage(), SkinImages::pixmap(QStringLiteral("VX_dir_2R")).toImage());
    EXPECT_EQ(KZBigButton::pressedImage().toImage(), SkinImages::pixmap(QStringLiteral("VX_dir_2L")).toImage());
}

TEST(TopPanelTest, DropsSetTheSideUnderThePointerAndOnlyFoldersAreTaken)
{
    QTemporaryDir dir;
    const QString left = dir.filePath(QStringLiteral("left"));
    const QString right = dir.filePath(QStringLiteral("right"));
    QDir().mkpath(left);
    QDir().mkpath(right);
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    ASSERT_TRUE(writeFile(file, "x"));

    IVXSynchronizerTopPanel panel;
    panel.resize(600, 80);
    QList<std::pair<int, QString>> drops;
    // Sides are numbered 1 and 2 here, while the highlight index below starts at 0 and is -1 when
    // no side is lit.
    panel.setDropHandler([&](int side, const QString& path) {
        drops.append({side, path});
    });

    // A refused drop must not reach the handler either, so the list stays empty after both.
    EXPECT_FALSE(dropOn(&panel, QPoint(100, 40), {QUrl::fromLocalFile(file)}));
    EXPECT_FALSE(dropOn(&panel, QPoint(100, 40), {QUrl(QStringLiteral("https://example.org/"))}));
    EXPECT_TRUE(drops.isEmpty());

    EXPECT_TRUE(dropOn(&panel, QPoint(100, 40), {QUrl::fromLocalFile(left)}));
    // Exactly half the width counts as the right panel.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(right)});
    // Enter and drop are sent one by one so that the highlight can be read between them. The
    // events only point to the mime data, which therefore has to live until the drop is done.
    QDragEnterEvent enter(QPoint(300, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &enter);
    EXPECT_EQ(panel.highlightPanelIndex(), 1);
    QDropEvent drop(QPointF(300, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &drop);

    ASSERT_EQ(drops.size(), 2);
    EXPECT_EQ(drops[0], std::make_pair(1, left));
    EXPECT_EQ(drops[1], std::make_pair(2, right));
    EXPECT_EQ(panel.firstFolder(), left);
    EXPECT_EQ(panel.secondFolder(), right);
    EXPECT_EQ(panel.highlightPanelIndex(), -1);
    panel.verifyFolders();
    EXPECT_TRUE(panel.isFirstFolderActive());
    // The folder vanishes after it was set, so the panel has to look at the disk again before its
    // state is read.
    QDir(right).removeRecursively();
    panel.verifyFolders();
    EXPECT_FALSE(panel.isSecondFolderActive());
}

TEST(TopPanelTest, PickingADirectionTellsTheReceiverOnlyOnAChange)
{
    IVXSynchronizerTopPanel panel;
    panel.resize(600, 80);
    EXPECT_EQ(panel.direction(), -1);
    int told = 0;
    panel.setReceiver([&](QWidget* sender) {
        EXPECT_EQ(sender, &panel);
        ++told;
    });
    // Setting the direction from code marks the menu item but does not tell the receiver; only a
    // pick in the menu does.
    panel.setDirection(0);
    EXPECT_EQ(told, 0);
    const QList<QAction*> items = panel.directionMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->isChecked());

    items[0]->trigger(); // already the direction
    EXPECT_EQ(told, 0);
    // Triggering a checkable action can flip its mark, so picking the current direction again must
    // not leave it unmarked.
    EXPECT_TRUE(items[0]->isChecked());

    items[2]->trigger();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(panel.direction(), 2);
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[2]->isChecked());
    // Direction 2 uses one picture for both the normal and the pressed state.
    EXPECT_EQ(KZBigButton::normalImage().toImage(), SkinImages::pixmap(QStringLiteral("VX_dir_Bi")).toImage());
    EXPECT_EQ(KZBigButton::pressedImage().toImage(), KZBigButton::normalImage().toImage());

    // The direction button sits centred in the panel.
    const QRect arrow = panel.getDirArrowRect();
    EXPECT_NEAR(arrow.center().x(), panel.width() / 2, 2);
    // Place 0 is the arrow; 1 and 2 are the sides, numbered as in the drop handler.
    EXPECT_EQ(panel.placeAt(arrow.center()), 0);
    EXPECT_EQ(panel.placeAt(QPoint(40, 50)), 1);
    EXPECT_EQ(panel.placeAt(QPoint(560, 50)), 2);
}

TEST(AnalysePreviewTest, NamesOnlyUntilAnAnalysisThenTheWayEachItemIsCopied)
{
    QTemporaryDir dir;
    const QString left = dir.filePath(QStringLiteral("L"));
    const QString right = dir.filePath(QStringLiteral("R"));
    QDir().mkpath(left);
    QDir().mkpath(right + QStringLiteral("/sub"));
    ASSERT_TRUE(writeFile(right + QStringLiteral("/only-right.txt"), "r"));
    ASSERT_TRUE(writeFile(right + QStringLiteral("/both.txt"), "1"));
    ASSERT_TRUE(writeFile(left + QStringLiteral("/both.txt"), "2"));
    ASSERT_TRUE(writeFile(right + QStringLiteral("/same.txt"), "s"));
    ASSERT_TRUE(writeFile(left + QStringLiteral("/same.txt"), "s"));
    ASSERT_TRUE(writeFile(right + QStringLiteral("/.hidden"), "h"));
    // Both copies of both.txt are one byte long, so size cannot tell them apart; their times and
    // contents differ. The copies of same.txt agree in time, size and content.
    setFileTime(right + QStringLiteral("/both.txt"), 1000000);
    setFileTime(left + QStringLiteral("/both.txt"), 2000000);
    setFileTime(right + QStringLiteral("/same.txt"), 3000000);
    setFileTime(left + QStringLiteral("/same.txt"), 3000000);

    DataSource source;
    source.setFolders(left, right, 2); // both ways: the tree is the right folder's
    FileSystemItem::setNeedFullAnalyze(false);
    source.fillFileItemsTree();
    auto rowOf = [&](const QString& name) {
        for (int row = 0; row < source.rowCount(); ++row) {
            if (source.index(row, 0).data().toString() == name) {
                return row;
            }
        }
        return -1;
    };
    EXPECT_EQ(source.rowCount(), 4); // no hidden entry
    EXPECT_EQ(rowOf(QStringLiteral(".hidden")), -1);
    const int onlyRight = rowOf(QStringLiteral("only-right.txt"));
    ASSERT_GE(onlyRight, 0);
    EXPECT_EQ(source.index(onlyRight, DataSource::ColumnDirection).data(Qt::UserRole).toInt(), 0);
    EXPECT_EQ(source.index(onlyRight, DataSource::ColumnDestination).data().toString(), QString());
    EXPECT_TRUE(source.hasChildren(source.index(rowOf(QStringLiteral("sub")), 0)));

    // The flag is read while the tree is filled, so it is set first and the tree filled again.
    // Rows are then looked up by name anew, as their numbers may have changed.
    FileSystemItem::setNeedFullAnalyze(true);
    source.fillFileItemsTree();
    auto shown = [&](const QString& name) {
        return source.index(rowOf(name), DataSource::ColumnDirection).data(Qt::UserRole).toInt();
    };
    EXPECT_EQ(shown(QStringLiteral("only-right.txt")), 3); // right to left
    EXPECT_EQ(shown(QStringLiteral("both.txt")), 4); // both ways
    EXPECT_EQ(shown(QStringLiteral("same.txt")), 1);
    EXPECT_EQ(source.index(rowOf(QStringLiteral("both.txt")), DataSource::ColumnDestination).data().toString(),
              QStringLiteral("both.txt"));
    FileSystemItem::setNeedFullAnalyze(false);

    // Without a left folder there are no rows.
    source.setFolders(QString(), right, 2);
    source.fillFileItemsTree();
    EXPECT_EQ(source.rowCount(), 0);
}

TEST(AnalysePreviewTest, ShownTypesFollowTheDirection)
{
    struct Row
    {
        int type, direction, shown;
    };
    // Each row is type, direction, expected result. Type 4 shows as 2 under direction 0, as 3
    // under direction 1 and stays 4 only under direction 2, while type 5 shows as 3 there. Types 1
    // and 0 come back unchanged.
    const Row rows[] = {{5, 0, 2}, {5, 1, 3}, {5, 2, 3}, {4, 0, 2}, {4, 1, 3}, {4, 2, 4}, {1, 1, 1}, {0, 2, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(DataSource::shownSyncType(row.type, row.direction), row.shown) << row.type << "/" << row.direction;
    }
}
