/*
 * Checks how dialogs are placed and how they behave, using real Qt widgets, so a running
 * QApplication is needed. The placement check is plain rectangle arithmetic, while the others
 * build a message box, file dialogs and a completer and read their state back. The remembered
 * folder outlives a single file panel, so the test that uses it clears it both before and after.
 */
#include "Dialogs/FilePanelLayout.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/Sheet.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringListModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Sheets open under the parent's title bar, centred across it, and always whole on the screen.
TEST(SheetPlacementTest, UnderTheTitleBarAndWholeOnScreen)
{
    const QRect area(0, 0, 1280, 800);
    struct Case
    {
        const char* name;
        QRect parent;
        QSize dialog;
        QPoint expected;
    };
    // The position is centred first and then pulled into the 1280x800 area; 25 is the height of
    // the title bar. First case: x = 100 + (600 - 400) / 2 = 200, y = 100 + 25 = 125. Third case:
    // x = 1100 - 50 = 1050 would end at 1550, so it moves back to 1280 - 500 = 780.
    for (const Case& c : {Case {"centred under the title bar", QRect(100, 100, 600, 500), QSize(400, 200), QPoint(200, 125)},
                          Case {"parent beyond the left edge", QRect(-300, 50, 400, 500), QSize(500, 200), QPoint(0, 75)},
                          Case {"parent beyond the right edge", QRect(1100, 50, 400, 500), QSize(500, 200), QPoint(780, 75)},
                          Case {"too low for the dialog", QRect(100, 700, 600, 500), QSize(400, 300), QPoint(200, 500)},
                          Case {"above the screen", QRect(100, -200, 600, 500), QSize(400, 300), QPoint(200, 0)},
                          Case {"larger than the screen", QRect(0, 0, 600, 500), QSize(1400, 900), QPoint(0, 0)}}) {
        EXPECT_EQ(Sheet::placement(c.dialog, c.parent, 25, area), c.expected) << c.name;
    }
}

// "Save & Remove" shows as written, with no shortcut taken from the "&".
TEST(SheetPlacementTest, AlertButtonsShowAmpersandsAsWritten)
{
    AlertRequest request;
    request.messageText = QStringLiteral("Remove?");
    request.buttons = {QStringLiteral("Save & Remove"), QStringLiteral("Cancel")};
    std::unique_ptr<QMessageBox> box = MessageBoxAlertPresenter::makeBox(request);
    // Buttons are looked up by object name, numbered in the order of request.buttons.
    auto* first = box->findChild<QPushButton*>(QStringLiteral("alertButton0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Save && Remove")); // drawn as "Save & Remove"
    EXPECT_TRUE(first->shortcut().isEmpty());
}

TEST(SheetPlacementTest, FilePanelsOpenInTheRememberedFolderOrHome)
{
    FilePanelLayout::forgetFolder();
    QFileDialog panel;
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    FilePanelLayout::openInFolder(&panel, QString());
    EXPECT_EQ(panel.directory().absolutePath(), QDir::homePath());
    FilePanelLayout::openInFolder(&panel, QStringLiteral("/no/such/folder"));
    EXPECT_EQ(panel.directory().absolutePath(), QDir::homePath());

    QTemporaryDir dir;
    // The file need not exist; its folder does, and that is what opens.
    FilePanelLayout::openInFolder(&panel, dir.filePath(QStringLiteral("missing.bif"))); // a file's folder
    EXPECT_EQ(panel.directory().absolutePath(), QDir(dir.path()).absolutePath());
    FilePanelLayout::rememberFolder(&panel);
    QFileDialog next;
    next.setOption(QFileDialog::DontUseNativeDialog, true);
    FilePanelLayout::openInFolder(&next, QString());
    EXPECT_EQ(next.directory().absolutePath(), QDir(dir.path()).absolutePath());
    // The temporary folder is deleted when the test returns, so it must not stay remembered.
    FilePanelLayout::forgetFolder();
}

// A panel kept for the next time leaves no completer list floating over the window.
TEST(SheetPlacementTest, ClosedDialogsLeaveNoPopup)
{
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* completer = new QCompleter(new QStringListModel({QStringLiteral("alpha"), QStringLiteral("alps")}), edit);
    edit->setCompleter(completer);
    dialog.show();
    completer->complete();
    // Without a visible list here, the last check would prove nothing.
    ASSERT_TRUE(completer->popup()->isVisible());
    dialog.hide();
    Sheet::closePopups(&dialog);
    EXPECT_FALSE(completer->popup()->isVisible());
}
