/*
 * Runs the shared authorizer against a scripted sudo and an in-memory keychain, so no real
 * password or root right is needed. Credentials enter through the dialog or are kept directly in
 * the keychain, and the runner or the authorizer then hands them to the script, which logs its
 * arguments and accepts one password. The runner, registry and authorizer are process-wide
 * objects, so the fixture redirects them before each test and resets its overrides afterwards. The
 * tests judge the outcome by return values, alerts, keychain items, the script's log and files
 * left by the started programs.
 */
#include "Stowen/Interface/IAuthorizer.h"

#include "Dialogs/DialogTestSupport.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "testsupport/ProcessFixtures.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The script repeats this text literally, so the two must change together. The space matters too:
// a password cut at whitespace would be refused.
const QByteArray kRightPassword = "right pass";

// A stand-in sudo at the path the runner uses: "-S -k -p '' -- program ..." reads one password line,
// checks it and runs the program on the rest of its input. Every call is noted.
const QByteArray kSudoScript = R"SH(dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/sudo.calls"
[ "$1" = "-S" ] && [ "$2" = "-k" ] && [ "$3" = "-p" ] && [ -z "$4" ] && [ "$5" = "--" ] || { echo "sudo: usage" >&2; exit 1; }
IFS= read -r line || exit 1
[ "$line" = "right pass" ] || { echo "Sorry, try again." >&2; exit 1; }
shift 5
exec "$@"
)SH";

class AuthorizerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Everything below writes into this directory. A fatal failure here keeps the test body
        // from running.
        ASSERT_TRUE(m_dir.isValid());
        ProcessFixtures::writeScript(sudo(), kSudoScript);
        // The root helper's stand-in: its process id first, then the tool.
        ProcessFixtures::writeScript(m_dir.filePath(QStringLiteral("helper")), "echo $$\nexec \"$@\"\n");
        runner().setSudoPath(sudo());
        runner().setHelperPath(m_dir.filePath(QStringLiteral("helper")));
        // Read before the next line replaces it; in the other order TearDown would put back the
        // authorizer instead of the earlier source.
        m_previousSource = runner().credentialSource();
        runner().setCredentialSource(authorizer());
        registry().setAdminInfoSaveToKeychain(false);
    }
    void TearDown() override
    {
        // The runner outlives the temporary directory, so it must not keep paths into it.
        runner().setSudoPath(QString());
        runner().setHelperPath(QString());
        // Reset here rather than in the test that sets it, so that a fatal assertion in that test
        // cannot leak the backend into the next one.
        runner().setBackendOverride(std::nullopt);
        runner().setCredentialSource(m_previousSource);
        registry().setAdminInfoSaveToKeychain(false);
    }

    static PrivilegedRunner& runner()
    {
        return PrivilegedRunner::shared();
    }
    static IAuthorizer* authorizer()
    {
        return IAuthorizer::sharedAuthorizator();
    }
    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }
    static KeychainPasswordStore& keychain()
    {
        return KeychainPasswordStore::shared();
    }
    QString sudo() const
    {
        return m_dir.filePath(QStringLiteral("sudo"));
    }
    QByteArray sudoCalls() const
    {
        // A log that was never written reads as no bytes, so zero calls and an empty log look the
        // same to the tests.
        QFile file(m_dir.filePath(QStringLiteral("sudo.calls")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void keep(const QString& name, const QString& password)
    {
        // A fatal assertion in a helper ends only the helper; the calling test still goes on.
        ASSERT_TRUE(authorizer()->writeToKeychainName(name, password));
    }

    QTemporaryDir m_dir;
    // As a member, the replacement is in place before SetUp and lasts until after TearDown, so
    // each test starts with a fresh store.
    KeychainPasswordStore::ScopedReplacement m_keychain {std::make_unique<MemoryPasswordStore>()};
    ScriptedAlerts alerts;
    AdminCredentialSource* m_previousSource = nullptr;
};

// Answers the dialog with a name and a password (empty name: the one filled in).
void answerDialog(const QString& name, const QString& password, bool ok = true)
{
    // Has to be called before the dialog opens. The handler takes copies because it can run after
    // this function has returned, when references to its parameters would be dead.
    whenShown<QDialog>(
        [name, password, ok](QDialog* dialog) {
            auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("m_adUserNameField"));
            auto* passwordField = dialog->findChild<QLineEdit*>(QStringLiteral("m_adUserPasswordField"));
            // Checked at each opening, because the password is typed and not set: text left from
            // an earlier attempt would mix with the new keys.
            EXPECT_TRUE(passwordField->text().isEmpty());
            EXPECT_EQ(passwordField->echoMode(), QLineEdit::Password);
            if (!name.isEmpty()) {
                nameField->setText(name);
            }
            QTest::keyClicks(passwordField, password);
            dialog->findChild<QPushButton*>(QString::fromLatin1(ok ? "m_adOkButton" : "m_adCancelButton"))->click();
        },
        QStringLiteral("m_authorizationDialog"));
}

} // namespace

// One userAuthorize call covers two dialogs here: "wrong" is refused by the script, the alert is
// answered with button 0, and the second dialog supplies the right password. That makes two logged
// sudo calls. The double space in the expected log is the empty prompt argument, which "$*" joins
// with a space on either side.
TEST_F(AuthorizerTest, DialogFillsTheUserAndRetriesUntilSudoTakesThePassword)
{
    QString shownName;
    QWidget* focused = nullptr;
    // References are fine in this handler, as the test's locals live until userAuthorize has
    // returned.
    whenShown<QDialog>(
        [&](QDialog* dialog) {
            shownName = dialog->findChild<QLineEdit*>(QStringLiteral("m_adUserNameField"))->text();
            focused = dialog->focusWidget();
            // An account may have no full name. The login name is then filled in, so that the
            // wrong password stays the only reason for the refusal.
            if (shownName.isEmpty()) {
                dialog->findChild<QLineEdit*>(QStringLiteral("m_adUserNameField"))
                    ->setText(IAuthorizer::currentUserLoginName());
            }
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("m_adUserPasswordField")), "wrong");
            dialog->findChild<QPushButton*>(QStringLiteral("m_adOkButton"))->click();
        },
        QStringLiteral("m_authorizationDialog"));
    // "Try Again" brings the dialog back with an empty password field.
    alerts.answers = {0};
    // The second answer is armed while the alert is up, since userAuthorize does not return to the
    // test between the two dialogs.
    alerts.onShow = [](const AlertRequest&) {
        answerDialog(IAuthorizer::currentUserLoginName(), QString::fromUtf8(kRightPassword));
        QApplication::processEvents();
    };
    EXPECT_TRUE(authorizer()->userAuthorize());
    EXPECT_TRUE(authorizer()->isAuthorizationCreated());
    // The field starts with the full name, while the item checked below holds the login name that
    // the second dialog was given.
    EXPECT_EQ(shownName, IAuthorizer::currentUserFullName());
    if (!shownName.isEmpty()) {
        // With a name filled in, typing can start at the password. Comparing pointers also
        // requires the dialog to be the same object after both openings.
        EXPECT_EQ(focused, authorizer()->dialog()->findChild<QLineEdit*>(QStringLiteral("m_adUserPasswordField")));
    }
    // Fatal on a wrong count, because the next lines index the list.
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].messageText, "The password you entered does not match the admin password.");
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Try Again", "Cancel"}));
    // The items hold what was accepted; the fields keep nothing.
    EXPECT_EQ(keychain().readItem(KeychainItem::adminName()), IAuthorizer::currentUserLoginName());
    EXPECT_EQ(keychain().readItem(KeychainItem::adminPassword()), QString::fromUtf8(kRightPassword));
    EXPECT_TRUE(authorizer()->dialog()->findChild<QLineEdit*>("m_adUserPasswordField")->text().isEmpty());
    // Every check went through "-k" and a command that does nothing with the rights.
    EXPECT_EQ(sudoCalls(), "-S -k -p  -- /usr/bin/true\n-S -k -p  -- /usr/bin/true\n");

    // Another user's name is not checked against this user's password: it does not match.
    alerts.asked.clear();
    // Answers are button indexes: 1 is "Cancel" in the list checked above, so the refusal ends the
    // call instead of reopening the dialog.
    alerts.answers = {1};
    // The earlier handler would arm an answer for a second dialog that does not come in this part.
    alerts.onShow = nullptr;
    answerDialog(QStringLiteral("vx-someone-else"), QString::fromUtf8(kRightPassword));
    EXPECT_FALSE(authorizer()->userAuthorize());
    EXPECT_EQ(alerts.asked.size(), 1);

    // Cancel: nothing changes.
    alerts.asked.clear();
    // The typed password must neither be checked nor replace the kept one, which the last line
    // reads back.
    answerDialog(QString(), QStringLiteral("other"), false);
    EXPECT_FALSE(authorizer()->userAuthorize());
    EXPECT_TRUE(alerts.asked.isEmpty());
    EXPECT_EQ(keychain().readItem(KeychainItem::adminPassword()), QString::fromUtf8(kRightPassword));
}

// Asking for stored credentials has a side effect: when the preference is on but the keychain has
// no items, the request fails, shows the alert and turns the preference off. That is what keeps
// later requests from repeating the alert.
TEST_F(AuthorizerTest, MissingItemsGiveOneAlertAndSwitchThePreferenceOff)
{
    registry().setAdminInfoSaveToKeychain(true);
    EXPECT_FALSE(authorizer()->storedCredentials());
    EXPECT_FALSE(registry().isAdminInfoSaveToKeychain());
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].messageText,
              "The password from Keychain does not match the admin password or was not found.");
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Close"}));
    // Off now: further requests ask nothing and say nothing.
    EXPECT_FALSE(authorizer()->storedCredentials());
    EXPECT_FALSE(authorizer()->keychainAuthorize());
    // The list was not cleared, so a count of 1 means that neither of the two later requests added
    // an alert.
    EXPECT_EQ(alerts.asked.size(), 1);

    // Writing changes the items in place; clearing removes both.
    keep(QStringLiteral("a"), QStringLiteral("1"));
    // The second write has to replace the first pair; the name read back is the last one written,
    // not "a".
    keep(IAuthorizer::currentUserLoginName(), QString::fromUtf8(kRightPassword));
    EXPECT_EQ(keychain().readItem(KeychainItem::adminName()), IAuthorizer::currentUserLoginName());
    EXPECT_TRUE(authorizer()->hasKeychainItems());
    authorizer()->clearKeychain();
    EXPECT_FALSE(keychain().hasItem(KeychainItem::adminName()));
    EXPECT_FALSE(keychain().hasItem(KeychainItem::adminPassword()));
}

// Covers both ends of a kept password: accepted, it lets the runner execute the command; refused,
// it stops the command and switches the preference off, without a dialog being answered in
// between.
TEST_F(AuthorizerTest, KeptCredentialsRunThroughSudoAndAWrongOneIsRefusedAtOnce)
{
    // Fixes the backend, so that the run goes to the scripted sudo whatever the runner would
    // otherwise choose.
    runner().setBackendOverride(PrivilegedRunner::Backend::Sudo);
    // Needed before storedCredentials is called; with the preference off it returns nothing, even
    // without an alert.
    registry().setAdminInfoSaveToKeychain(true);
    keep(IAuthorizer::currentUserLoginName(), QString::fromUtf8(kRightPassword));

    // Each caller gets a buffer of its own: wiping one leaves the next one whole.
    std::optional<AdminCredentialSource::Credentials> first = authorizer()->storedCredentials();
    std::optional<AdminCredentialSource::Credentials> second = authorizer()->storedCredentials();
    ASSERT_TRUE(first && second);
    SecretWipe::wipe(first->password);
    // Would fail if both results shared their bytes, since the wipe above would then have reached
    // this copy as well.
    EXPECT_EQ(second->password, kRightPassword);
    SecretWipe::wipe(second->password);

    // The space checks that an argument stays whole on its way through the script; the single line
    // of output is the echoed argument and nothing of sudo's own.
    const PrivilegedRunner::RunResult ran = runner().run({QStringLiteral("/bin/echo"), QStringLiteral("as root")});
    EXPECT_TRUE(ran.authorized);
    EXPECT_EQ(ran.exitStatus, 0);
    EXPECT_EQ(ran.output, "as root\n");
    EXPECT_TRUE(alerts.asked.isEmpty());
    EXPECT_TRUE(authorizer()->keychainAuthorize());

    // A wrong kept password: refused before anything runs, one alert, the preference off.
    keep(IAuthorizer::currentUserLoginName(), QStringLiteral("stale"));
    const QString marker = m_dir.filePath(QStringLiteral("ran"));
    // The command would create the marker, so its absence afterwards shows that the command never
    // ran, which the return value alone would not prove.
    const PrivilegedRunner::RunResult refused = runner().run({QStringLiteral("/usr/bin/touch"), marker});
    EXPECT_FALSE(refused.authorized);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(registry().isAdminInfoSaveToKeychain());
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].informativeText,
              "In the Preferences dialog, please re-enter it using the \"Save admin access information\" option.");
    // Never in an argument: the stand-in noted every call's arguments.
    EXPECT_FALSE(sudoCalls().contains("pass"));
    EXPECT_FALSE(sudoCalls().contains("stale"));
}

// The started program records its argument count and then each argument on its own line, so a
// start without arguments leaves exactly "0", while two arguments a and b would leave "2", "a" and
// "b".
TEST_F(AuthorizerTest, RunAsRootProgramStartsTheProgramWithTheKeptItems)
{
    const QString record = m_dir.filePath(QStringLiteral("args"));
    const QString program = m_dir.filePath(QStringLiteral("program"));
    ProcessFixtures::writeScript(program,
                                 "printf '%s\\n' \"$#\" \"$@\" > \"" + QFile::encodeName(record)
                                     + "\"\necho VX-ROOT-READY\n");
    // Without items nothing starts and nothing is said.
    EXPECT_FALSE(authorizer()->runAsRootProgram(program));
    EXPECT_FALSE(QFile::exists(record));

    keep(IAuthorizer::currentUserLoginName(), QString::fromUtf8(kRightPassword));
    EXPECT_TRUE(authorizer()->runAsRootProgram(program));
    // The record is written by another process, so a true result above does not mean that it
    // exists yet. The event loop keeps running during the wait.
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [&] {
            return QFile::exists(record);
        },
        5000));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "0\n");
    EXPECT_TRUE(alerts.asked.isEmpty());

    // The right password is still kept at this point, so the long argument list alone causes this
    // refusal.
    EXPECT_FALSE(authorizer()->runAsRootProgram(program, QStringList(19, QStringLiteral("x"))));
    keep(IAuthorizer::currentUserLoginName(), QStringLiteral("stale"));
    // The record of the successful start has to go first, or the last check would find the old
    // file.
    QFile::remove(record);
    EXPECT_FALSE(authorizer()->runAsRootProgram(program));
    EXPECT_FALSE(QFile::exists(record));
}
