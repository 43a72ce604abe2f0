#pragma once

#include "Platform/Privileged/AdminCredentialSource.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// Obtains administrator rights: by asking for the administrator's name and password in its own
// dialog, or silently with the name and password that the user chose to keep in the keychain ("Save
// admin access information"). On this system the rights come from sudo, which checks the password of
// the user who runs the program: the name must be that user's (login or full name), and the password
// is checked with sudo without using or leaving sudo's cached credential.
//
// It is the privileged runner's source of kept credentials: each caller gets its own copy of the
// password, which the caller wipes. No password is logged, shown after entry, put in an argument vector
// or an environment, or kept longer than a call needs.
class IAuthorizer : public QObject, public AdminCredentialSource
{
    Q_OBJECT

public:
    // The most arguments runAsRootProgram() passes on; more are refused, never cut.
    static constexpr int kMaxRootProgramArguments = 18;
    // How long a program started by runAsRootProgram() may take to say it is ready.
    static constexpr int kRootProgramReadyMsecs = 180000;

    IAuthorizer();
    ~IAuthorizer() override;

    static IAuthorizer* sharedAuthorizator();

    // The dialog path: asks until the rights are had or the user cancels; on success the name and
    // password are kept in the keychain items.
    bool userAuthorize();
    // The silent path with the kept items; tells the user (once, switching the preference off) when
    // they are missing or refused.
    bool keychainAuthorize();
    // The dialog path produced the rights in this run of the program.
    bool isAuthorizationCreated() const
    {
        return m_authorizationCreated;
    }

    // Starts our program again as root with the kept items (no dialog, no message) and answers once it
    // has reported that it is ready. arguments: at most kMaxRootProgramArguments.
    bool runAsRootProgram(const QString& path, const QStringList& arguments = QStringList());

    bool writeToKeychainName(const QString& name, const QString& password);
    void clearKeychain();
    // Both items exist (their secrets are not read).
    bool hasKeychainItems();

    void setupDialog();
    bool showDialog();
    bool createAuthorizationWithInterface();
    void showWrongKeychainAuthorizationMsg();

    // AdminCredentialSource
    std::optional<Credentials> storedCredentials() override;
    void storedCredentialsRefused() override;

    QDialog* dialog() const
    {
        return m_authorizationDialog;
    }
    // The name shown when the dialog opens: the user's full name, else the login name.
    static QString currentUserFullName();
    static QString currentUserLoginName();

public Q_SLOTS:
    void adOkButtonClick();
    void adCancelButtonClick();

private:
    // Name and password from the two items; nothing when either is missing or empty.
    std::optional<Credentials> readKeychain();
    // The name is the running user's and sudo takes the password.
    bool checkCredentials(const QString& name, const QByteArray& password);

    bool m_authorizationCreated = false;
    QDialog* m_authorizationDialog = nullptr; // owned
    QLabel* m_adPrompt = nullptr;
    QPushButton* m_adOkButton = nullptr;
    QPushButton* m_adCancelButton = nullptr;
    QLineEdit* m_adUserNameField = nullptr;
    QLineEdit* m_adUserPasswordField = nullptr;
};
