/*
 * Gets administrator rights from a name and password, either typed into a dialog or read from the
 * keychain. Both ways meet in one check, which first compares the name with the running user and
 * then lets sudo judge the password. A typed pair that passes is written to the keychain, where
 * the silent ways find it later. When kept credentials fail, the preference is switched off and
 * the user is told, except on the root restart, which leaves the reaction to its caller. Passwords
 * are held in short-lived buffers that are wiped after use.
 */
#include "Stowen/Interface/IAuthorizer.h"

#include "Dialogs/DialogParent.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Privileged/RootRelaunch.h"
#include "Platform/Widgets/Alert.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

// A QPointer turns null when its object is deleted, so sharedAuthorizator() then makes a new one
// instead of returning a dangling pointer.
QPointer<IAuthorizer>& sharedSlot()
{
    static QPointer<IAuthorizer> authorizer;
    return authorizer;
}

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

// The field's text as UTF-8 in a buffer of its own; the field's copy is overwritten and emptied.
QByteArray takeSecret(QLineEdit* field)
{
    QString text = field->text();
    QByteArray secret = text.toUtf8();
    SecretWipe::wipe(text);
    field->clear();
    return secret;
}

} // namespace

IAuthorizer::IAuthorizer()
{
    setObjectName(QStringLiteral("IAuthorizer"));
    // Made without a parent, so the destructor deletes it; the labels, fields and buttons are its
    // children and go with it.
    m_authorizationDialog = new QDialog;
    m_authorizationDialog->setObjectName(QStringLiteral("m_authorizationDialog"));
    m_authorizationDialog->setWindowTitle(tr("Authenticate"));
    m_adPrompt = new QLabel(tr("Type your name and password to work with administrator rights."),
                            m_authorizationDialog);
    m_adPrompt->setObjectName(QStringLiteral("m_adPrompt"));
    m_adPrompt->setWordWrap(true);
    auto* nameLabel = new QLabel(tr("Name:"), m_authorizationDialog);
    auto* passwordLabel = new QLabel(tr("Password:"), m_authorizationDialog);
    m_adUserNameField = new QLineEdit(m_authorizationDialog);
    m_adUserNameField->setObjectName(QStringLiteral("m_adUserNameField"));
    m_adUserNameField->setMinimumWidth(260);
    m_adUserPasswordField = new QLineEdit(m_authorizationDialog);
    m_adUserPasswordField->setObjectName(QStringLiteral("m_adUserPasswordField"));
    m_adUserPasswordField->setEchoMode(QLineEdit::Password);
    m_adUserPasswordField->setContextMenuPolicy(Qt::NoContextMenu);
    // With input methods off, typed characters are not passed through an input method's
    // composition.
    m_adUserPasswordField->setAttribute(Qt::WA_InputMethodEnabled, false);
    nameLabel->setBuddy(m_adUserNameField);
    passwordLabel->setBuddy(m_adUserPasswordField);
    m_adOkButton = new QPushButton(tr("OK"), m_authorizationDialog);
    m_adOkButton->setObjectName(QStringLiteral("m_adOkButton"));
    m_adOkButton->setDefault(true);
    m_adCancelButton = new QPushButton(tr("Cancel"), m_authorizationDialog);
    m_adCancelButton->setObjectName(QStringLiteral("m_adCancelButton"));

    auto* fields = new QGridLayout;
    fields->addWidget(nameLabel, 0, 0, Qt::AlignRight);
    fields->addWidget(m_adUserNameField, 0, 1);
    fields->addWidget(passwordLabel, 1, 0, Qt::AlignRight);
    fields->addWidget(m_adUserPasswordField, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_adCancelButton);
    buttons->addWidget(m_adOkButton);
    auto* layout = new QVBoxLayout(m_authorizationDialog);
    layout->addWidget(m_adPrompt);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_adOkButton, &QPushButton::clicked, this, &IAuthorizer::adOkButtonClick);
    connect(m_adCancelButton, &QPushButton::clicked, this, &IAuthorizer::adCancelButtonClick);
}

IAuthorizer::~IAuthorizer()
{
    // The field belongs to the dialog, so its text has to be read before the dialog is deleted.
    QString text = m_adUserPasswordField->text();
    SecretWipe::wipe(text);
    delete m_authorizationDialog;
}

IAuthorizer* IAuthorizer::sharedAuthorizator()
{
    if (!sharedSlot()) {
        sharedSlot() = new IAuthorizer;
    }
    return sharedSlot();
}

QString IAuthorizer::currentUserLoginName()
{
    // getpwuid() returns a pointer to storage that a later call may overwrite, so the name is
    // copied out at once. With no entry, user 1000 becomes "#1000".
    const passwd* entry = ::getpwuid(::getuid());
    // A user the password database does not name is known by its number, as sudo writes it.
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("#%1").arg(::getuid());
}

QString IAuthorizer::currentUserFullName()
{
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos) {
        return QString();
    }
    // The first field of the comment is the full name; the others are rooms and telephone numbers.
    return QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

void IAuthorizer::setupDialog()
{
    const QString fullName = currentUserFullName();
    m_adUserNameField->setText(fullName);
    // The cursor goes to the first field that still needs typing: the password when a full name is
    // known, the name otherwise.
    if (fullName.isEmpty()) {
        m_adUserNameField->setFocus();
    } else {
        m_adUserPasswordField->setFocus();
    }
}

bool IAuthorizer::showDialog()
{
    setupDialog();
    // 1 is the code that the OK button passes to done(); any other code counts as cancelled.
    return DialogParent::runOwned(m_authorizationDialog) == 1;
}

void IAuthorizer::adOkButtonClick()
{
    m_authorizationDialog->done(1);
}

void IAuthorizer::adCancelButtonClick()
{
    m_authorizationDialog->done(0);
}

bool IAuthorizer::checkCredentials(const QString& name, const QByteArray& password)
{
    // sudo checks the password of the user who runs the program; another name would be checked
    // against the wrong account, so it does not match.
    const QString typed = name.trimmed();
    const QString login = currentUserLoginName();
    const QString fullName = currentUserFullName();
    // With login user1 and full name "User One", both of these match, also with spaces around
    // them, while "user2" is refused before sudo is asked. The test for an empty full name keeps a
    // user without one from being matched through it.
    const bool ours = !typed.isEmpty() && (typed == login || (!fullName.isEmpty() && typed == fullName));
    if (!ours || password.isEmpty()) {
        return false;
    }
    QString error;
    if (!PrivilegedRunner::shared().checkPassword(password, &error)) {
        CLogRouter::sendEngineNotice(QStringLiteral("Administrator rights refused: %1").arg(error), TextInfoWarning);
        return false;
    }
    return true;
}

// Repeats dialog and check until sudo accepts the password, the user cancels, or the name is left
// blank. Both fields are emptied after each round, and showDialog() fills in the name again for
// the next. Every way out that follows takeSecret() has to wipe the password first.
bool IAuthorizer::createAuthorizationWithInterface()
{
    for (;;) {
        if (!showDialog()) {
            return false;
        }
        const QString name = m_adUserNameField->text();
        QByteArray password = takeSecret(m_adUserPasswordField);
        m_adUserNameField->clear();
        // A blank name ends the attempt like Cancel, without the mismatch alert.
        if (name.trimmed().isEmpty()) {
            SecretWipe::wipe(password);
            return false;
        }
        if (checkCredentials(name, password)) {
            // The keychain takes a QString, so a second copy of the password exists for a moment
            // and needs a wipe of its own.
            QString text = QString::fromUtf8(password);
            writeToKeychainName(name.trimmed(), text);
            SecretWipe::wipe(text);
            SecretWipe::wipe(password);
            return true;
        }
        SecretWipe::wipe(password);
        AlertRequest alert;
        alert.style = AlertRequest::Style::Critical;
        alert.messageText = tr("The password you entered does not match the admin password.");
        alert.buttons = QStringList {tr("Try Again"), tr("Cancel")};
        // Button 0, "Try Again", goes round the loop once more; any other answer gives up.
        if (Alert::run(alert) != 0) {
            return false;
        }
    }
}

bool IAuthorizer::userAuthorize()
{
    const bool authorized = createAuthorizationWithInterface();
    // The flag is only ever set: a later cancelled dialog does not take back that rights were
    // obtained earlier in this run.
    if (authorized) {
        m_authorizationCreated = true;
    }
    return authorized;
}

std::optional<AdminCredentialSource::Credentials> IAuthorizer::readKeychain()
{
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    std::optional<QString> name = store.readItem(KeychainItem::adminName());
    std::optional<QString> password = store.readItem(KeychainItem::adminPassword());
    std::optional<Credentials> credentials;
    // Half a pair is worth nothing: a missing or empty name or password makes the whole result
    // empty.
    if (name && password && !name->isEmpty() && !password->isEmpty()) {
        // A buffer of its own for every caller: wiping one caller's copy leaves another's alone.
        credentials = Credentials {*name, password->toUtf8()};
    }
    if (password) {
        SecretWipe::wipe(*password);
    }
    return credentials;
}

// With the preference off this returns false without a message. A failure switches the preference
// off through showWrongKeychainAuthorizationMsg(), so the next call stops at the first check and
// the alert is not repeated.
bool IAuthorizer::keychainAuthorize()
{
    if (!registry().isAdminInfoSaveToKeychain()) {
        return false;
    }
    std::optional<Credentials> credentials = readKeychain();
    // Missing items skip the sudo check and are reported in the same way as a refused password.
    const bool authorized = credentials && checkCredentials(credentials->name, credentials->password);
    if (credentials) {
        SecretWipe::wipe(credentials->password);
    }
    if (!authorized) {
        showWrongKeychainAuthorizationMsg();
    }
    return authorized;
}

// Hands the kept pair to the caller after checking only the name. The password is not tried here;
// storedCredentialsRefused() is the way to report that it was turned down. On success the caller
// owns the password copy and has to wipe it.
std::optional<AdminCredentialSource::Credentials> IAuthorizer::storedCredentials()
{
    if (!registry().isAdminInfoSaveToKeychain()) {
        return std::nullopt;
    }
    std::optional<Credentials> credentials = readKeychain();
    if (!credentials) {
        showWrongKeychainAuthorizationMsg();
        return std::nullopt;
    }
    const QString name = credentials->name.trimmed();
    if (name != currentUserLoginName() && name != currentUserFullName()) {
        // The copy is not handed out on this path, so it has to be wiped here.
        SecretWipe::wipe(credentials->password);
        showWrongKeychainAuthorizationMsg();
        return std::nullopt;
    }
    return credentials;
}

void IAuthorizer::storedCredentialsRefused()
{
    showWrongKeychainAuthorizationMsg();
}

void IAuthorizer::showWrongKeychainAuthorizationMsg()
{
    // Switched off before the alert opens, so a request for kept credentials that arrives while it
    // is showing already finds the preference off.
    registry().setAdminInfoSaveToKeychain(false);
    AlertRequest alert;
    alert.style = AlertRequest::Style::Critical;
    alert.messageText = tr("The password from Keychain does not match the admin password or was not found.");
    alert.informativeText = tr(
        "In the Preferences dialog, please re-enter it using the \"Save admin access information\" option.");
    alert.buttons = QStringList {tr("Close")};
    Alert::run(alert);
}

// Does not look at the "save to keychain" preference, so the caller has to have checked it, as
// CRootLauncher does. Failures show no alert; false lets the caller choose another way.
bool IAuthorizer::runAsRootProgram(const QString& path, const QStringList& arguments)
{
    // Exactly 18 arguments still pass; 19 are refused as a whole, because a shortened list could
    // change what the new instance does.
    if (path.isEmpty() || arguments.size() > kMaxRootProgramArguments) {
        return false;
    }
    std::optional<Credentials> credentials = readKeychain();
    if (!credentials) {
        return false;
    }
    bool started = false;
    // The password is tried with sudo first, so a wrong one ends here and no root start is
    // attempted.
    if (checkCredentials(credentials->name, credentials->password)) {
        RootRelaunch::Plan plan = RootRelaunch::makePlan(
            path, arguments, QProcessEnvironment::systemEnvironment(), credentials->password);
        QString error;
        started = RootRelaunch::run(plan, kRootProgramReadyMsecs, &error);
        // The plan was made with the password, so its input buffer is wiped too, whether or not
        // the start succeeded.
        SecretWipe::wipe(plan.standardInput);
        if (!started) {
            CLogRouter::sendEngineNotice(
                QStringLiteral("Starting with administrator rights with the kept password failed: %1").arg(error),
                TextInfoWarning);
        }
    }
    SecretWipe::wipe(credentials->password);
    return started;
}

bool IAuthorizer::writeToKeychainName(const QString& name, const QString& password)
{
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    bool ok = true;
    // The list holds pointers to the two strings, so no further copy of the password is made.
    for (const auto& [item, secret] :
         {std::pair {KeychainItem::adminName(), &name}, std::pair {KeychainItem::adminPassword(), &password}}) {
        // The store call stands to the left of &&, so the password is still written after the name
        // has failed; the result is true when both succeed.
        ok = store.addOrChangeItem(item, *secret) && ok;
    }
    return ok;
}

void IAuthorizer::clearKeychain()
{
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    for (const KeychainItem& item : {KeychainItem::adminName(), KeychainItem::adminPassword()}) {
        // Asking first means that an item that is already gone is not deleted again, so repeated
        // calls do no harm.
        if (store.hasItem(item)) {
            (void)store.deleteItem(item);
        }
    }
}

bool IAuthorizer::hasKeychainItems()
{
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    return store.hasItem(KeychainItem::adminName()) && store.hasItem(KeychainItem::adminPassword());
}
