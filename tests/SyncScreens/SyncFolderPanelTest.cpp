#include "SyncScreens/SyncScreenTest.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class SyncFolderPanelTest : public SyncScreenTest
{
protected:
    // Right-clicks a side of the top panel (1 left, 2 right), picks "Choose Folder..." from its menu,
    // types path into the panel at a person's pace and presses Return, as the user does.
    void chooseFolderByTyping(int side, const QString& path)
    {
        IVXSynchronizerTopPanel* top = screen()->viewTopPanel;
        const QRect area = side == 1 ? top->leftTrackingRect() : top->rightTrackingRect();
        ASSERT_FALSE(area.isEmpty());
        PanelTyping seen;
        bool picked = false;
        whenShown<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->objectName() == QLatin1String("actChooseFolderItem") && action->isEnabled()) {
                    whenShown<IOpenDialog>([&](IOpenDialog* panel) {
                        seen = typeIntoPanel(panel, path);
                        pressReturn(panel);
                    });
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    picked = true;
                    return;
                }
            }
            menu->close();
        });
        // The right button's press, as the window system reports it: a context-menu request there.
        QContextMenuEvent request(QContextMenuEvent::Mouse, area.center(), top->mapToGlobal(area.center()));
        QApplication::sendEvent(top, &request);
        EXPECT_TRUE(picked);
        EXPECT_TRUE(seen.typedIntoNameField);
        EXPECT_TRUE(seen.completionShown);
    }
};

} // namespace

// Folders S, S4, D and D4: a project S -> D made through the side panels, then a new one whose
// folders are typed as S4 and D4 (names that begin with the other project's): the new project holds
// exactly the typed folders, and its run touches nothing of S or D.
TEST_F(SyncFolderPanelTest, TypedFoldersAreTheProjectsFolders)
{
    make();
    screen()->viewTopPanel->resize(700, 80);
    const QString s = folder(QStringLiteral("Data/S"));
    const QString s4 = folder(QStringLiteral("Data/S4"));
    const QString d = folder(QStringLiteral("Data/D"));
    const QString d4 = folder(QStringLiteral("Data/D4"));
    ASSERT_TRUE(writeFile(s4 + QStringLiteral("/from-s4.txt"), "s4"));
    ASSERT_TRUE(writeFile(d4 + QStringLiteral("/own.txt"), "d4's own"));

    ASSERT_NO_FATAL_FAILURE(chooseFolderByTyping(1, s));
    ASSERT_NO_FATAL_FAILURE(chooseFolderByTyping(2, d));
    ASSERT_EQ(current()->firstFolder(), s);
    ASSERT_EQ(current()->secondFolder(), d);
    runFromButton();

    QTest::mouseClick(screen()->btnCreateSynchron, Qt::LeftButton, {}, screen()->btnCreateSynchron->rect().center());
    ASSERT_NO_FATAL_FAILURE(chooseFolderByTyping(1, s4));
    ASSERT_NO_FATAL_FAILURE(chooseFolderByTyping(2, d4));
    EXPECT_EQ(current()->firstFolder().toStdString(), s4.toStdString());
    EXPECT_EQ(current()->secondFolder().toStdString(), d4.toStdString());
    EXPECT_EQ(screen()->viewTopPanel->firstFolder(), s4);
    EXPECT_EQ(screen()->viewTopPanel->secondFolder(), d4);

    runFromButton();
    EXPECT_EQ(readFile(d4 + QStringLiteral("/from-s4.txt")), QByteArray("s4"));
    EXPECT_EQ(readFile(d4 + QStringLiteral("/own.txt")), QByteArray("d4's own"));
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/from-s4.txt")));
}
