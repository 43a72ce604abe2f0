#include "Dialogs/IPasswordInputDialog.h"

#include "DialogTestSupport.h"
#include "PasswordDigest.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Keychain/SecretServicePasswordStore.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "testsupport/PrivateKeyring.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Digest = IPasswordInputDialog::Digest;

const QString kTitle = QStringLiteral("Docs");
const QString kUUID = QStringLiteral("6F1C2E9A-0000-11EE-8000-000000000001");

KeychainItem projectItem()
{
    return KeychainItem::backupProject(kTitle, kUUID);
}

template <class T> T* child(QWidget* window, const char* name)
{
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class PasswordDialogTest : public ::testing::Test
{
protected:
    PasswordDialogTest()
        : m_keychain(std::make_unique<MemoryPasswordStore>())
    {
        dialog = IPasswordInputDialog::sharedPasswordInputDialog();
    }

    bool run(bool full, std::optional<Digest> digest, bool canChange, bool incremental, bool remember = false)
    {
        dialog->setTitle(kTitle);
        dialog->setUUID(kUUID);
        dialog->setPasswordInKeychain(remember);
        return dialog->executeFull(full, digest, canChange, incremental);
    }

    KeychainPasswordStore& keychain()
    {
        return KeychainPasswordStore::shared();
    }

    KeychainPasswordStore::ScopedReplacement m_keychain;
    ScriptedAlerts alerts;
    IPasswordInputDialog* dialog = nullptr;
};

TEST_F(PasswordDialogTest, FullDialogTakesATwiceTypedPasswordAndKeepsItInPlace)
{
    whenShown<QDialog>(
        [](QDialog* window) {
            auto* ok = child<QPushButton>(window, "btnFullOk");
            auto* password = child<QLineEdit>(window, "tfFullPassword");
            auto* verify = child<QLineEdit>(window, "tfFullVerifyPassword");
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            EXPECT_EQ(child<QLabel>(window, "tfFullPrompt")->text(), "Enter the password to secure backup");
            EXPECT_EQ(window->windowTitle(), kTitle);
            EXPECT_TRUE(child<QCheckBox>(window, "chkPasswordInKeychainFull")->isChecked());
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClicks(password, "s3cret");
            EXPECT_FALSE(ok->isEnabled()); // verification still empty
            QTest::keyClicks(verify, "s3creT");
            EXPECT_FALSE(ok->isEnabled()); // they differ
            QTest::keyClick(verify, Qt::Key_Backspace);
            QTest::keyClicks(verify, "t");
            EXPECT_TRUE(ok->isEnabled());
            QTest::keyClick(verify, Qt::Key_Return);
        },
        QStringLiteral("wFullDlg"));
    ASSERT_TRUE(run(true, std::nullopt, false, false, true));
    EXPECT_EQ(dialog->takePassword(), "s3cret");
    EXPECT_TRUE(dialog->password().isEmpty());
    EXPECT_TRUE(dialog->isPasswordInKeychainChecked());
    EXPECT_EQ(keychain().readItem(projectItem()), QString("s3cret"));
    // The fields keep nothing after the run.
    EXPECT_TRUE(dialog->fullWindow()->findChild<QLineEdit*>("tfFullPassword")->text().isEmpty());

    // A second password replaces the kept one; MemoryPasswordStore refuses a second item of the same
    // account, so a duplicate would leave the old password in place.
    whenShown<QDialog>(
        [](QDialog* window) {
            QTest::keyClicks(child<QLineEdit>(window, "tfFullPassword"), "other");
            QTest::keyClicks(child<QLineEdit>(window, "tfFullVerifyPassword"), "other");
            child<QPushButton>(window, "btnFullOk")->click();
        },
        QStringLiteral("wFullDlg"));
    ASSERT_TRUE(run(true, std::nullopt, false, false, true));
    EXPECT_EQ(dialog->takePassword(), "other");
    EXPECT_EQ(keychain().readItem(projectItem()), QString("other"));

    // A direct OK on differing fields shows the mismatch alert and empties both fields.
    whenShown<QDialog>(
        [this](QDialog* window) {
            QTest::keyClicks(child<QLineEdit>(window, "tfFullPassword"), "a");
            QTest::keyClicks(child<QLineEdit>(window, "tfFullVerifyPassword"), "b");
            dialog->clickOk();
            EXPECT_TRUE(child<QLineEdit>(window, "tfFullPassword")->text().isEmpty());
            EXPECT_TRUE(child<QLineEdit>(window, "tfFullVerifyPassword")->text().isEmpty());
            child<QPushButton>(window, "btnFullCancel")->click();
        },
        QStringLiteral("wFullDlg"));
    EXPECT_FALSE(run(true, std::nullopt, false, false, true));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].messageText, "Your password does not match the verify password. Please try again.");
    EXPECT_EQ(keychain().readItem(projectItem()), QString("other"));
}

TEST_F(PasswordDialogTest, KeptMatchingPasswordIsTakenWithoutAsking)
{
    ASSERT_TRUE(keychain().addItem(projectItem(), "kept"));
    // No dialog may show: a shown one would block this test until whenShown's guard closes it.
    EXPECT_TRUE(run(false, digestOf("kept"), true, false, true));
    EXPECT_FALSE(dialog->smallWindow()->isVisible());
    EXPECT_EQ(dialog->takePassword(), "kept");

    // With remembering off, or a kept password that no longer matches, the dialog asks.
    for (const bool remember : {false, true}) {
        bool shown = false;
        whenShown<QDialog>(
            [&shown](QDialog* window) {
                shown = true;
                EXPECT_EQ(child<QLabel>(window, "tfSmallPrompt")->text(), "Enter the password to restore backup");
                child<QPushButton>(window, "btnSmallCancel")->click();
            },
            QStringLiteral("wSmallDlg"));
        EXPECT_FALSE(run(false, digestOf(remember ? "changed" : "kept"), false, false, remember));
        EXPECT_TRUE(shown);
        EXPECT_TRUE(dialog->password().isEmpty());
    }
    // Cancelling left the kept item as it was.
    EXPECT_EQ(keychain().readItem(projectItem()), QString("kept"));
}

TEST_F(PasswordDialogTest, BuildMismatchAsksToChangeAndAnswersWithoutAPassword)
{
    // "No" empties the field for a new try; "Yes" empties it and ends the run without a password: the
    // new one is asked for in the full dialog, never taken from one typing.
    alerts.answers = {1, 0};
    whenShown<QDialog>(
        [](QDialog* window) {
            auto* field = child<QLineEdit>(window, "tfSmallPassword");
            auto* ok = child<QPushButton>(window, "btnSmallOk");
            EXPECT_EQ(child<QLabel>(window, "tfSmallPrompt")->text(), "Enter the password to secure backup");
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClicks(field, "wrong");
            ok->click();
            EXPECT_TRUE(field->text().isEmpty());
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClicks(field, "brand-new");
            QTest::keyClick(field, Qt::Key_Return);
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf("old"), true, true, true));
    EXPECT_TRUE(dialog->takePassword().isEmpty());
    EXPECT_TRUE(dialog->smallWindow()->findChild<QLineEdit*>("tfSmallPassword")->text().isEmpty());
    ASSERT_EQ(alerts.asked.size(), 2);
    EXPECT_EQ(alerts.asked[0].messageText,
              "The password you entered doesn't match the current password for this backup. Do you want to change the "
              "password for this backup project?");
    EXPECT_EQ(alerts.asked[0].informativeText,
              "NOTE: If you chose to change the password, Incremental backup archive will be created all over again. "
              "This will take longer time and more space.");
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Yes", "No"}));
    EXPECT_EQ(alerts.asked[0].window, dialog->smallWindow());
    // Remembering is on, but there is no password yet to keep.
    EXPECT_FALSE(keychain().hasItem(projectItem()));

    // A full (not incremental) project: the question carries no note.
    alerts.asked.clear();
    alerts.answers = {0};
    whenShown<QDialog>(
        [](QDialog* window) {
            QTest::keyClicks(child<QLineEdit>(window, "tfSmallPassword"), "x");
            child<QPushButton>(window, "btnSmallOk")->click();
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf("old"), true, false));
    EXPECT_TRUE(dialog->takePassword().isEmpty());
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_TRUE(alerts.asked[0].informativeText.isEmpty());
}

// openssl reads at most 1,023 bytes of a password: the full dialog refuses a longer new one (counted in
// UTF-8) with the limit named, and empties both fields. A restore still takes one, since archives built
// with such a password are read with it cut the same way.
TEST_F(PasswordDialogTest, NewPasswordsLongerThanOpensslReadsAreRefused)
{
    const QString e = QStringLiteral("\u00e9"); // two bytes in UTF-8
    const struct
    {
        const char* name;
        QString password;
        bool refused;
    } rows[] = {
        {"1,100 characters", QString(1100, QLatin1Char('x')), true},
        {"950 characters and 50 accented ones", QString(950, QLatin1Char('x')) + e.repeated(50), true},
        {"1,024 bytes", QString(1022, QLatin1Char('x')) + e, true},
        {"1,023 characters", QString(1023, QLatin1Char('x')), false},
        {"1,023 bytes with accents", QString(1021, QLatin1Char('x')) + e, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        alerts.asked.clear();
        bool emptied = false;
        whenShown<QDialog>(
            [&row, &emptied](QDialog* window) {
                auto* password = child<QLineEdit>(window, "tfFullPassword");
                auto* verify = child<QLineEdit>(window, "tfFullVerifyPassword");
                // Pasted, as a person gives a password this long.
                password->insert(row.password);
                verify->insert(row.password);
                child<QPushButton>(window, "btnFullOk")->click();
                emptied = window->isVisible() && password->text().isEmpty() && verify->text().isEmpty();
                if (window->isVisible()) {
                    child<QPushButton>(window, "btnFullCancel")->click();
                }
            },
            QStringLiteral("wFullDlg"));
        EXPECT_EQ(run(true, std::nullopt, false, false, true), !row.refused);
        EXPECT_EQ(emptied, row.refused);
        if (row.refused) {
            ASSERT_EQ(alerts.asked.size(), 1);
            EXPECT_EQ(alerts.asked[0].messageText,
                      "This password is too long: a password may hold at most 1,023 bytes in UTF-8 (a letter such "
                      "as \"\u00e9\" takes two). Please enter a shorter one.");
            EXPECT_EQ(alerts.asked[0].window, dialog->fullWindow());
            EXPECT_FALSE(keychain().hasItem(projectItem()));
        } else {
            EXPECT_TRUE(alerts.asked.isEmpty());
            EXPECT_EQ(dialog->takePassword(), row.password);
            EXPECT_TRUE(keychain().deleteItem(projectItem()));
        }
    }

    const QString kept = QString(1100, QLatin1Char('k'));
    whenShown<QDialog>(
        [&kept](QDialog* window) {
            child<QLineEdit>(window, "tfSmallPassword")->insert(kept);
            child<QPushButton>(window, "btnSmallOk")->click();
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf(kept), false, false));
    EXPECT_EQ(dialog->takePassword(), kept);
}

TEST_F(PasswordDialogTest, RestoreMismatchOffersContinueRestore)
{
    // "Re-enter Password" empties the field; "Continue Restore" takes the typed password.
    alerts.answers = {1, 0};
    whenShown<QDialog>(
        [](QDialog* window) {
            auto* field = child<QLineEdit>(window, "tfSmallPassword");
            QTest::keyClicks(field, "first");
            child<QPushButton>(window, "btnSmallOk")->click();
            EXPECT_TRUE(field->text().isEmpty());
            QTest::keyClicks(field, "second");
            child<QPushButton>(window, "btnSmallOk")->click();
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf("right"), false, false, true));
    EXPECT_EQ(dialog->takePassword(), "second");
    ASSERT_EQ(alerts.asked.size(), 2);
    EXPECT_EQ(alerts.asked[0].style, AlertRequest::Style::Critical);
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Continue Restore", "Re-enter Password"}));
    // Remembering was on, but a password that does not match never takes the keychain's place.
    EXPECT_FALSE(keychain().readItem(projectItem()).has_value());
    // Nor does it replace a kept one (which, not matching either, let the dialog ask).
    ASSERT_TRUE(keychain().addOrChangeItem(projectItem(), QStringLiteral("stale")));
    alerts.answers = {0};
    whenShown<QDialog>(
        [](QDialog* window) {
            QTest::keyClicks(child<QLineEdit>(window, "tfSmallPassword"), "third");
            child<QPushButton>(window, "btnSmallOk")->click();
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf("right"), false, false, true));
    EXPECT_EQ(dialog->takePassword(), "third");
    EXPECT_EQ(keychain().readItem(projectItem()), QString("stale"));

    // The right password passes without a question; Escape cancels.
    alerts.asked.clear();
    whenShown<QDialog>(
        [](QDialog* window) {
            QTest::keyClicks(child<QLineEdit>(window, "tfSmallPassword"), "right");
            child<QPushButton>(window, "btnSmallOk")->click();
        },
        QStringLiteral("wSmallDlg"));
    ASSERT_TRUE(run(false, digestOf("right"), false, false));
    EXPECT_EQ(dialog->takePassword(), "right");
    EXPECT_TRUE(alerts.asked.isEmpty());

    whenShown<QDialog>(
        [](QDialog* window) {
            auto* field = child<QLineEdit>(window, "tfSmallPassword");
            QTest::keyClicks(field, "right");
            QTest::keyClick(field, Qt::Key_Escape);
        },
        QStringLiteral("wSmallDlg"));
    EXPECT_FALSE(run(false, digestOf("right"), false, false));
    EXPECT_TRUE(dialog->password().isEmpty());
}

TEST_F(PasswordDialogTest, WithoutTitleOrIdentifierNothingIsAsked)
{
    dialog->setTitle(QString());
    dialog->setUUID(kUUID);
    EXPECT_FALSE(dialog->executeFull(true, std::nullopt, false, false));
    // Title and identifier hold for one run only.
    dialog->setTitle(kTitle);
    dialog->setUUID(kUUID);
    ASSERT_TRUE(keychain().addItem(projectItem(), "kept"));
    dialog->setPasswordInKeychain(true);
    EXPECT_TRUE(dialog->executeFull(false, digestOf("kept"), false, false));
    EXPECT_FALSE(dialog->executeFull(false, digestOf("kept"), false, false));
}

} // namespace

// The same on the real Secret Service: the kept password is changed in place, and read back for the
// next run without asking.
TEST(PasswordDialogSecretService, KeptPasswordIsChangedInPlace)
{
    VX_RUN_IN_PRIVATE_SESSION();
    KeychainPasswordStore::ScopedReplacement real(std::make_unique<SecretServicePasswordStore>());
    IPasswordInputDialog* dialog = IPasswordInputDialog::sharedPasswordInputDialog();
    for (const char* password : {"first", "second"}) {
        whenShown<QDialog>(
            [password](QDialog* window) {
                QTest::keyClicks(child<QLineEdit>(window, "tfFullPassword"), password);
                QTest::keyClicks(child<QLineEdit>(window, "tfFullVerifyPassword"), password);
                child<QPushButton>(window, "btnFullOk")->click();
            },
            QStringLiteral("wFullDlg"));
        dialog->setTitle(kTitle);
        dialog->setUUID(kUUID);
        dialog->setPasswordInKeychain(true);
        ASSERT_TRUE(dialog->executeFull(true, std::nullopt, false, false));
        EXPECT_EQ(dialog->takePassword(), QString::fromLatin1(password));
    }
    // Adding a second item of the account fails, so only a change in place holds the new password.
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(projectItem()), QStringLiteral("second"));
    dialog->setTitle(kTitle);
    dialog->setUUID(kUUID);
    dialog->setPasswordInKeychain(true);
    EXPECT_TRUE(dialog->executeFull(false, digestOf(QStringLiteral("second")), false, false));
    EXPECT_EQ(dialog->takePassword(), QStringLiteral("second"));
    EXPECT_TRUE(KeychainPasswordStore::shared().deleteItem(projectItem()));
}
