/*
 * Drives the shared input dialog through real runs and checks what executeTitle answers: the
 * edited text, or an empty optional after Cancel or Escape. Each step is handed to whenShown
 * before executeTitle is called, because it acts on the dialog while that call is still waiting.
 * Findings travel back through captured locals, which are compared after the call returns.
 */
#include "Dialogs/IInputDialog.h"

#include "DialogTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(IInputDialogTest, SlashBecomesBarAndFieldShowsIt)
{
    IInputDialog* dialog = IInputDialog::sharedInputDialog();
    QString shownComment;
    QString fieldAfter;
    whenShown<IInputDialog>([&](IInputDialog* d) {
        shownComment = d->findChild<QLabel*>(QStringLiteral("sfComment"))->text();
        auto* field = d->findChild<QLineEdit*>(QStringLiteral("sfInputString"));
        EXPECT_EQ(field->text(), QStringLiteral("Untitled"));
        // Emptied first, so the result does not depend on where the cursor stands in "Untitled" or
        // whether it is selected.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("a/b"));
        d->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
        // Read after the click, to show that the field itself was rewritten from "a/b" to "a|b",
        // not just the answer.
        fieldAfter = field->text();
    });
    const std::optional<QString> answer =
        dialog->executeTitle(QString(), QStringLiteral("Input name for new project"), QStringLiteral("Untitled"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QStringLiteral("a|b"));
    EXPECT_EQ(fieldAfter, QStringLiteral("a|b"));
    EXPECT_EQ(shownComment, QStringLiteral("Input name for new project"));
}

TEST(IInputDialogTest, CancelAndEscapeAnswerNothing)
{
    IInputDialog* dialog = IInputDialog::sharedInputDialog();
    whenShown<IInputDialog>([](IInputDialog* d) {
        d->findChild<QPushButton*>(QStringLiteral("bCancel"))->click();
    });
    // The default "x" is not empty, so a cancelled run that fell back to it would fail here.
    EXPECT_FALSE(dialog->executeTitle(QString(), QStringLiteral("Name"), QStringLiteral("x")).has_value());

    whenShown<IInputDialog>([](IInputDialog* d) {
        QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("sfInputString")), Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog->executeTitle(QString(), QStringLiteral("Name"), QStringLiteral("x")).has_value());

    // Return in the field confirms the default text.
    whenShown<IInputDialog>([](IInputDialog* d) {
        QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("sfInputString")), Qt::Key_Return);
    });
    EXPECT_EQ(dialog->executeTitle(QString(), QStringLiteral("Name"), QStringLiteral("Work")), QStringLiteral("Work"));
}
