#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of an encrypted backup project: the full dialog (password and verification)
// when the project has no password yet, the small one otherwise. The small dialog checks what is typed
// against the project's MD5 digest; a mismatch may replace the password (a build) or be taken anyway
// (a restore). With remembering on, a kept password that matches the digest is taken without asking,
// and an accepted one is kept in the project's keychain item, of which this dialog is the only writer.
//
// An empty password is never accepted: a build's "Yes" to changing the password answers YES with no
// password, and the caller then asks for the new one in the full dialog. A new password longer than
// openssl reads of one (kMaxPasswordBytes in UTF-8) is refused. The accepted password is held only until
// the caller takes it (takePassword()); the fields are wiped after every run.
class IPasswordInputDialog : public QObject
{
    Q_OBJECT

public:
    using Digest = std::array<unsigned char, 16>;

    // The run's result codes.
    enum RunCode
    {
        RunAccepted = 1,
        RunCancelled = 2,
    };

    IPasswordInputDialog();
    ~IPasswordInputDialog() override;

    static IPasswordInputDialog* sharedPasswordInputDialog();

    // The project whose password is asked for; both are cleared after every run.
    void setTitle(const QString& title);
    void setUUID(const QString& uuid);
    void setPasswordInKeychain(bool on);
    bool isPasswordInKeychainChecked() const
    {
        return m_passwordInKeychain;
    }

    // openssl reads at most this many bytes of a password from a descriptor, a file or a prompt.
    static constexpr qsizetype kMaxPasswordBytes = 1023;

    // true when a password was accepted (password()/takePassword() then hold it), or, with password()
    // empty, when a build's user chose to change the password.
    bool executeFull(bool fullDialog,
                     const std::optional<Digest>& testPasswordMD5,
                     bool canChangePassword,
                     bool incrementalBackup);
    // Asks a restore for the password of one archive that the project's password does not open (one
    // made with an earlier password), with note saying so in the small dialog. Whatever is typed is
    // taken, for that restore only: it is not checked against the digest, it is never kept in the
    // keychain, and no kept password stands in for it.
    bool executeForArchive(const QString& archiveName, const QString& note);

    // The accepted password.
    const QString& password() const
    {
        return m_password;
    }
    // A copy of the accepted password of the caller's own; the dialog's copy is wiped.
    QString takePassword();

    QDialog* fullWindow() const
    {
        return wFullDlg;
    }
    QDialog* smallWindow() const
    {
        return wSmallDlg;
    }

    // MD5 (RFC 1321) of the password's UTF-8 bytes equals the digest.
    static bool matchesDigest(const QString& password, const Digest& digest);
    // More UTF-8 bytes than openssl reads of a password.
    static bool isTooLong(const QString& password);

public Q_SLOTS:
    void clickOk();
    void clickCancel();
    // The answers of the mismatch question of a build.
    void clickYes();
    void clickNo();
    void clickClose();
    void changePasswordInKeychain();
    void controlTextDidChange(QLineEdit* field);
    void windowWillClose();

private:
    void buildFullDialog();
    void buildSmallDialog();
    void setupDialog();
    QDialog* currentWindow() const;
    void endRun(int code);
    void clearFields();
    void clearPassword();
    bool acceptKeptPassword();
    int runSmallOrFull();
    void keepPassword();

    QDialog* wFullDlg = nullptr; // owned
    QLineEdit* tfFullPassword = nullptr;
    QLineEdit* tfFullVerifyPassword = nullptr;
    QPushButton* btnFullOk = nullptr;
    QPushButton* btnFullCancel = nullptr;
    QLabel* tfFullPrompt = nullptr;
    QLabel* tfFullNote = nullptr;
    QLabel* tfFullLabel = nullptr;
    QLabel* tfFullLabel2 = nullptr;
    QCheckBox* chkPasswordInKeychainFull = nullptr;

    QDialog* wSmallDlg = nullptr; // owned
    QLineEdit* tfSmallPassword = nullptr;
    QPushButton* btnSmallOk = nullptr;
    QPushButton* btnSmallCancel = nullptr;
    QLabel* tfSmallPrompt = nullptr;
    QLabel* tfSmallNote = nullptr; // shown only when one archive's password is asked for
    QLabel* tfSmallLabel = nullptr;
    QCheckBox* chkPasswordInKeychainSmall = nullptr;

    bool m_fullDlg = true;
    bool m_incrementalBackup = false;
    bool m_canChangePassword = false;
    std::optional<Digest> m_passwordMD5;
    bool m_passwordInKeychain = false;
    QString m_title;
    QString m_UUID;
    QString m_password;
    bool m_changeChosen = false; // the run ended with "Yes" to changing the password
    bool m_running = false;
};
