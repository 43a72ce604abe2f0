/*
 * Asks for a backup password in one of two dialogs: the full one takes a new password typed twice,
 * the small one takes a password once. A run starts in executeFull or executeForArchive, blocks in
 * runSmallOrFull and is ended by the button slots through endRun. An accepted password waits in
 * m_password until takePassword hands it over and wipes it. executeFull needs a title and UUID set
 * first, since they name the keychain item. It may also succeed with no password, meaning that the
 * user chose to change it.
 */
#include "Dialogs/IPasswordInputDialog.h"

#include "Dialogs/DialogParent.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Widgets/Alert.h"
#include "Stowen/Tasks/IBackup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

QPointer<IPasswordInputDialog>& sharedSlot()
{
    static QPointer<IPasswordInputDialog> dialog;
    return dialog;
}

QLineEdit* makePasswordField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    // Nothing typed here may leave the field: no copying, dragging or input-method history.
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setDragEnabled(false);
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
    field->setMinimumWidth(260);
    return field;
}

// Overwrites what the field holds before emptying it.
void wipeField(QLineEdit* field)
{
    QString text = field->text();
    SecretWipe::wipe(text);
    field->clear();
}

// Copies the characters into a buffer of its own. A plain QString copy shares its buffer with the
// source, so the two could not be wiped independently.
QString deepCopy(const QString& text)
{
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

} // namespace

IPasswordInputDialog::IPasswordInputDialog()
{
    setObjectName(QStringLiteral("IPasswordInputDialog"));
    buildFullDialog();
    buildSmallDialog();
}

IPasswordInputDialog::~IPasswordInputDialog()
{
    // The fields belong to the two dialogs, so they are wiped before the dialogs are deleted.
    clearFields();
    clearPassword();
    delete wFullDlg;
    delete wSmallDlg;
}

IPasswordInputDialog* IPasswordInputDialog::sharedPasswordInputDialog()
{
    if (!sharedSlot()) {
        sharedSlot() = new IPasswordInputDialog;
    }
    return sharedSlot();
}

void IPasswordInputDialog::buildFullDialog()
{
    // The dialog has no parent, so the destructor has to delete it.
    wFullDlg = new QDialog;
    wFullDlg->setObjectName(QStringLiteral("wFullDlg"));
    wFullDlg->setWindowTitle(tr("Backup Password"));
    tfFullPrompt = new QLabel(tr("Enter the password to secure backup"), wFullDlg);
    tfFullPrompt->setObjectName(QStringLiteral("tfFullPrompt"));
    QFont bold = tfFullPrompt->font();
    bold.setBold(true);
    tfFullPrompt->setFont(bold);
    tfFullLabel = new QLabel(tr("Password:"), wFullDlg);
    tfFullLabel->setObjectName(QStringLiteral("tfFullLabel"));
    tfFullLabel2 = new QLabel(tr("Verify:"), wFullDlg);
    tfFullLabel2->setObjectName(QStringLiteral("tfFullLabel2"));
    tfFullPassword = makePasswordField(wFullDlg, "tfFullPassword");
    tfFullVerifyPassword = makePasswordField(wFullDlg, "tfFullVerifyPassword");
    tfFullLabel->setBuddy(tfFullPassword);
    tfFullLabel2->setBuddy(tfFullVerifyPassword);
    tfFullNote = new QLabel(tr("NOTE: If you forget this password you will not be able to restore this backup."),
                            wFullDlg);
    tfFullNote->setObjectName(QStringLiteral("tfFullNote"));
    tfFullNote->setWordWrap(true);
    chkPasswordInKeychainFull = new QCheckBox(tr("Remember password in my keychain"), wFullDlg);
    chkPasswordInKeychainFull->setObjectName(QStringLiteral("chkPasswordInKeychainFull"));
    btnFullOk = new QPushButton(tr("OK"), wFullDlg);
    btnFullOk->setObjectName(QStringLiteral("btnFullOk"));
    btnFullOk->setDefault(true);
    btnFullCancel = new QPushButton(tr("Cancel"), wFullDlg);
    btnFullCancel->setObjectName(QStringLiteral("btnFullCancel"));

    auto* fields = new QGridLayout;
    fields->addWidget(tfFullLabel, 0, 0, Qt::AlignRight);
    fields->addWidget(tfFullPassword, 0, 1);
    fields->addWidget(tfFullLabel2, 1, 0, Qt::AlignRight);
    fields->addWidget(tfFullVerifyPassword, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkPasswordInKeychainFull);
    buttons->addStretch(1);
    buttons->addWidget(btnFullCancel);
    buttons->addWidget(btnFullOk);
    auto* layout = new QVBoxLayout(wFullDlg);
    layout->addWidget(tfFullPrompt);
    layout->addLayout(fields);
    layout->addWidget(tfFullNote);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnFullOk, &QPushButton::clicked, this, &IPasswordInputDialog::clickOk);
    connect(btnFullCancel, &QPushButton::clicked, this, &IPasswordInputDialog::clickCancel);
    // clicked is not emitted by setChecked, so setting both boxes in code does not call back into
    // the toggle.
    connect(chkPasswordInKeychainFull, &QCheckBox::clicked, this, &IPasswordInputDialog::changePasswordInKeychain);
    // textChanged also fires when code clears the field, so wiping it turns OK off again.
    connect(tfFullPassword, &QLineEdit::textChanged, this, [this] {
        controlTextDidChange(tfFullPassword);
    });
    connect(tfFullVerifyPassword, &QLineEdit::textChanged, this, [this] {
        controlTextDidChange(tfFullVerifyPassword);
    });
    // QDialog emits rejected for Escape and the window's close button, which do not pass through
    // clickCancel.
    connect(wFullDlg, &QDialog::rejected, this, &IPasswordInputDialog::windowWillClose);
}

void IPasswordInputDialog::buildSmallDialog()
{
    wSmallDlg = new QDialog;
    wSmallDlg->setObjectName(QStringLiteral("wSmallDlg"));
    wSmallDlg->setWindowTitle(tr("Backup Password"));
    tfSmallPrompt = new QLabel(wSmallDlg);
    tfSmallPrompt->setObjectName(QStringLiteral("tfSmallPrompt"));
    QFont bold = tfSmallPrompt->font();
    bold.setBold(true);
    tfSmallPrompt->setFont(bold);
    tfSmallNote = new QLabel(wSmallDlg);
    tfSmallNote->setObjectName(QStringLiteral("tfSmallNote"));
    tfSmallNote->setWordWrap(true);
    tfSmallNote->setMaximumWidth(420);
    tfSmallNote->hide();
    tfSmallLabel = new QLabel(tr("Password:"), wSmallDlg);
    tfSmallLabel->setObjectName(QStringLiteral("tfSmallLabel"));
    tfSmallPassword = makePasswordField(wSmallDlg, "tfSmallPassword");
    tfSmallLabel->setBuddy(tfSmallPassword);
    chkPasswordInKeychainSmall = new QCheckBox(tr("Remember password in my keychain"), wSmallDlg);
    chkPasswordInKeychainSmall->setObjectName(QStringLiteral("chkPasswordInKeychainSmall"));
    btnSmallOk = new QPushButton(tr("OK"), wSmallDlg);
    btnSmallOk->setObjectName(QStringLiteral("btnSmallOk"));
    btnSmallOk->setDefault(true);
    btnSmallCancel = new QPushButton(tr("Cancel"), wSmallDlg);
    btnSmallCancel->setObjectName(QStringLiteral("btnSmallCancel"));

    auto* field = new QHBoxLayout;
    field->addWidget(tfSmallLabel);
    field->addWidget(tfSmallPassword, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkPasswordInKeychainSmall);
    buttons->addStretch(1);
    buttons->addWidget(btnSmallCancel);
    buttons->addWidget(btnSmallOk);
    auto* layout = new QVBoxLayout(wSmallDlg);
    layout->addWidget(tfSmallPrompt);
    layout->addWidget(tfSmallNote);
    layout->addLayout(field);
    layout->addLayout(buttons);
    // The dialog follows its layout's size hint, so showing or hiding the note resizes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnSmallOk, &QPushButton::clicked, this, &IPasswordInputDialog::clickOk);
    connect(btnSmallCancel, &QPushButton::clicked, this, &IPasswordInputDialog::clickCancel);
    connect(chkPasswordInKeychainSmall, &QCheckBox::clicked, this, &IPasswordInputDialog::changePasswordInKeychain);
    connect(tfSmallPassword, &QLineEdit::textChanged, this, [this] {
        controlTextDidChange(tfSmallPassword);
    });
    connect(wSmallDlg, &QDialog::rejected, this, &IPasswordInputDialog::windowWillClose);
}

void IPasswordInputDialog::setTitle(const QString& title)
{
    m_title = title;
}

void IPasswordInputDialog::setUUID(const QString& uuid)
{
    m_UUID = uuid;
}

void IPasswordInputDialog::setPasswordInKeychain(bool on)
{
    // This field is the value that counts and both boxes mirror it, so the choice carries over
    // from one dialog to the other and from run to run.
    m_passwordInKeychain = on;
    chkPasswordInKeychainFull->setChecked(on);
    chkPasswordInKeychainSmall->setChecked(on);
}

// The clicked box has already flipped itself; this flips the field to match and brings the other
// box along.
void IPasswordInputDialog::changePasswordInKeychain()
{
    setPasswordInKeychain(!m_passwordInKeychain);
}

bool IPasswordInputDialog::matchesDigest(const QString& password, const Digest& digest)
{
    return IBackup::matchesDigest(password, digest.data());
}

// m_fullDlg picks the dialog, so it must not change during a run; both entry methods refuse to
// start while m_running is set.
QDialog* IPasswordInputDialog::currentWindow() const
{
    return m_fullDlg ? wFullDlg : wSmallDlg;
}

void IPasswordInputDialog::setupDialog()
{
    clearFields();
    // Disabled by hand, because clearing a field that is already empty emits no textChanged.
    btnFullOk->setEnabled(false);
    btnSmallOk->setEnabled(false);
    tfFullPassword->setFocus();
    // Each window keeps its own focus widget, so both dialogs can be prepared though one is shown.
    tfSmallPassword->setFocus();
}

void IPasswordInputDialog::clearFields()
{
    wipeField(tfFullPassword);
    wipeField(tfFullVerifyPassword);
    wipeField(tfSmallPassword);
}

void IPasswordInputDialog::clearPassword()
{
    SecretWipe::wipe(m_password);
}

QString IPasswordInputDialog::takePassword()
{
    // The copy has to be made before the wipe and needs its own buffer, or the caller could
    // receive the wiped text.
    QString copy = deepCopy(m_password);
    clearPassword();
    return copy;
}

// Tries to answer without a dialog. It needs both the ticked choice and a digest: with no digest
// there is nothing to check the kept password against, so the user is asked.
bool IPasswordInputDialog::acceptKeptPassword()
{
    if (!m_passwordInKeychain || !m_passwordMD5) {
        return false;
    }
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    const KeychainItem item = KeychainItem::backupProject(m_title, m_UUID);
    std::optional<QString> kept = store.readItem(item);
    if (!kept) {
        return false;
    }
    const bool matches = !kept->isEmpty() && matchesDigest(*kept, *m_passwordMD5);
    if (matches) {
        m_password = deepCopy(*kept);
    }
    // Wiped whether it matched or not; on a match m_password already holds its own copy.
    SecretWipe::wipe(*kept);
    return matches;
}

void IPasswordInputDialog::keepPassword()
{
    // An unticked box leaves an existing item alone; the project removes it.
    (void)KeychainPasswordStore::shared().addOrChangeItem(KeychainItem::backupProject(m_title, m_UUID), m_password);
}

// Returns true when a password is ready for takePassword, or when the user chose to change it and
// m_password is empty. For example, a restore with the box ticked and a kept password that matches
// the digest returns true with no dialog shown.
bool IPasswordInputDialog::executeFull(bool fullDialog,
                                       const std::optional<Digest>& testPasswordMD5,
                                       bool canChangePassword,
                                       bool incrementalBackup)
{
    // The run below processes events, so a second call can arrive while a dialog is up. It is
    // refused before it can touch the first run's state.
    if (m_running) {
        return false;
    }
    // An earlier password that was not taken is dropped here, even if the call then fails for want
    // of a title or UUID.
    clearPassword();
    if (m_title.isEmpty() || m_UUID.isEmpty()) {
        qWarning("Title or UUID of Backup project not defined!");
        return false;
    }
    m_fullDlg = fullDialog;
    m_changeChosen = false;
    m_passwordMD5 = testPasswordMD5;
    m_canChangePassword = canChangePassword;
    m_incrementalBackup = incrementalBackup;

    bool accepted = acceptKeptPassword();
    if (!accepted) {
        wFullDlg->setWindowTitle(m_title);
        wSmallDlg->setWindowTitle(m_title);
        tfSmallPrompt->setText(canChangePassword ? tr("Enter the password to secure backup")
                                                 : tr("Enter the password to restore backup"));
        chkPasswordInKeychainFull->setText(tr("Remember password in my keychain"));
        chkPasswordInKeychainSmall->setText(tr("Remember password in my keychain"));
        setPasswordInKeychain(m_passwordInKeychain);
        const int code = runSmallOrFull();
        // "Yes" to changing the password answers YES without one: the caller asks for the new one.
        accepted = code == RunAccepted && (!m_password.isEmpty() || m_changeChosen);
        // A restore may go on with a password that does not match (the user's "Continue Restore"); it
        // never takes the place of a kept one that does.
        const bool replacesPassword = m_canChangePassword || !m_passwordMD5;
        // Saving needs an accepted, non-empty password and a ticked box. In a restore with a
        // digest the password must match as well; without a digest replacesPassword is true, so
        // the missing digest is not dereferenced.
        if (accepted && !m_password.isEmpty() && m_passwordInKeychain
            && (replacesPassword || matchesDigest(m_password, *m_passwordMD5))) {
            keepPassword();
        }
        if (!accepted) {
            clearPassword();
        }
    }
    // Cleared last, because the keychain calls above build their item from them. The next run must
    // set them again.
    m_title.clear();
    m_UUID.clear();
    m_passwordMD5.reset();
    return accepted;
}

// Asks for one archive's password in the small dialog, without requiring a title or UUID and
// without reading or writing the keychain.
bool IPasswordInputDialog::executeForArchive(const QString& archiveName, const QString& note)
{
    if (m_running) {
        return false;
    }
    clearPassword();
    m_fullDlg = false;
    // With no digest set, clickOk accepts whatever non-empty text is typed.
    m_passwordMD5.reset();
    m_canChangePassword = false;
    m_incrementalBackup = false;
    wSmallDlg->setWindowTitle(m_title.isEmpty() ? tr("Backup Password") : m_title);
    tfSmallPrompt->setText(tr("Enter the password of archive \"%1\"").arg(archiveName));
    tfSmallNote->setText(note);
    tfSmallNote->setVisible(!note.isEmpty());
    // Nothing typed here is kept: there is no box to tick.
    chkPasswordInKeychainSmall->hide();
    const int code = runSmallOrFull();
    // The small dialog is shared with executeFull, so the note and the hidden box are put back for
    // the next run.
    tfSmallNote->clear();
    tfSmallNote->hide();
    chkPasswordInKeychainSmall->show();
    const bool accepted = code == RunAccepted && !m_password.isEmpty();
    if (!accepted) {
        clearPassword();
    }
    m_title.clear();
    m_UUID.clear();
    return accepted;
}

int IPasswordInputDialog::runSmallOrFull()
{
    setupDialog();
    m_running = true;
    const int code = DialogParent::runOwned(currentWindow());
    m_running = false;
    // The fields are emptied before the run and again after it, so typed text does not stay in
    // them. An accepted password is already in m_password as a separate copy.
    clearFields();
    return code;
}

void IPasswordInputDialog::endRun(int code)
{
    // Outside a run this does nothing, so a stray click cannot close a window or set a code.
    if (m_running) {
        currentWindow()->done(code);
    }
}

void IPasswordInputDialog::controlTextDidChange(QLineEdit* field)
{
    if (field == tfSmallPassword) {
        // Some text is enough here, since a password that does not match is dealt with on the
        // click.
        btnSmallOk->setEnabled(!tfSmallPassword->text().isEmpty());
        return;
    }
    // The full dialog takes a new password: OK only once it is typed twice alike.
    const bool ready = !tfFullPassword->text().isEmpty() && tfFullPassword->text() == tfFullVerifyPassword->text();
    btnFullOk->setEnabled(ready);
}

bool IPasswordInputDialog::isTooLong(const QString& password)
{
    // Counts UTF-8 bytes, not characters: 600 letters "é" come to 1,200.
    return password.toUtf8().size() > kMaxPasswordBytes;
}

void IPasswordInputDialog::clickOk()
{
    if (m_fullDlg) {
        // Tested again here, so that the slot does not depend on the button having been disabled.
        const bool alike = !tfFullPassword->text().isEmpty() && tfFullPassword->text() == tfFullVerifyPassword->text();
        if (alike && !isTooLong(tfFullPassword->text())) {
            m_password = deepCopy(tfFullPassword->text());
            endRun(RunAccepted);
            return;
        }
        QApplication::beep();
        // One alert serves both failures: if the two entries are alike, the length was at fault,
        // else the entries differ or are empty.
        AlertRequest alert;
        alert.style = AlertRequest::Style::Critical;
        // openssl would read only the first 1,023 bytes: the archives would not open with the password
        // as it was typed.
        alert.messageText = alike
            ? tr("This password is too long: a password may hold at most 1,023 bytes in UTF-8 (a letter such as "
                 "\"é\" takes two). Please enter a shorter one.")
            : tr("Your password does not match the verify password. Please try again.");
        alert.buttons = QStringList {tr("OK")};
        alert.window = wFullDlg;
        Alert::run(alert);
        clearFields();
        tfFullPassword->setFocus();
        return;
    }

    const QString typed = tfSmallPassword->text();
    if (typed.isEmpty()) {
        QApplication::beep();
        return;
    }
    // Without a digest the typed text is accepted as it is; with one it must match, or the user
    // decides below.
    if (!m_passwordMD5 || matchesDigest(typed, *m_passwordMD5)) {
        m_password = deepCopy(typed);
        endRun(RunAccepted);
        return;
    }
    AlertRequest alert;
    alert.window = wSmallDlg;
    // Where the password may be changed, a mismatch leads to the question whether to change it;
    // otherwise it leads to the choice of going on with the restore.
    if (m_canChangePassword) {
        alert.style = AlertRequest::Style::Warning;
        alert.messageText = tr("The password you entered doesn't match the current password for this backup. Do you "
                               "want to change the password for this backup project?");
        alert.informativeText = m_incrementalBackup
            ? tr("NOTE: If you chose to change the password, Incremental backup archive will be created all over "
                 "again. This will take longer time and more space.")
            : QString();
        alert.buttons = QStringList {tr("Yes"), tr("No")};
        // An answer of 0 is taken as the first button listed: "Yes" here, "Continue Restore"
        // below.
        if (Alert::run(alert) == 0) {
            clickYes();
        } else {
            clickNo();
        }
        return;
    }
    alert.style = AlertRequest::Style::Critical;
    alert.messageText = tr("The password you entered seems not to match the current password for this backup. Would "
                           "you like to continue restore process with this password or re-enter it again?");
    alert.buttons = QStringList {tr("Continue Restore"), tr("Re-enter Password")};
    if (Alert::run(alert) == 0) {
        // The unmatched password is accepted for this run, but executeFull will not save it in the
        // keychain.
        m_password = deepCopy(typed);
        endRun(RunAccepted);
    } else {
        clickClose();
    }
}

void IPasswordInputDialog::clickYes()
{
    // The new password is not taken from one typing: the caller asks for it in the full dialog.
    clearFields();
    clearPassword();
    // RunAccepted with an empty m_password would count as cancelled in executeFull; this flag
    // makes it count as accepted.
    m_changeChosen = true;
    endRun(RunAccepted);
}

// The run goes on: endRun is not called, so the same dialog waits for another try.
void IPasswordInputDialog::clickNo()
{
    clearFields();
    currentWindow() == wFullDlg ? tfFullPassword->setFocus() : tfSmallPassword->setFocus();
}

// Reached from "Re-enter Password": the dialog stays open with its fields emptied, as after "No".
void IPasswordInputDialog::clickClose()
{
    clickNo();
}

void IPasswordInputDialog::clickCancel()
{
    // Wiped before the run ends, so that no password is left behind a cancelled run.
    clearPassword();
    endRun(RunCancelled);
}

void IPasswordInputDialog::windowWillClose()
{
    // Escape or closing the window: as Cancel. QDialog has already ended the run with its own code.
    clearPassword();
}
