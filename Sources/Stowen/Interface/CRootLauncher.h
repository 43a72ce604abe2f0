#pragma once

#include <QString>
#include <QStringList>

// Decides at start-up, before any window exists, whether the application must run with administrator
// rights ("ViewFilesAsAdmin") and, when so, starts it again as root. Lives on the stack of main.
class CRootLauncher
{
public:
    // arguments: the process's arguments, the program first; they are passed on to the root instance.
    explicit CRootLauncher(const QStringList& arguments = QStringList());

    // "ViewFilesAsAdmin" is on (read once).
    bool NeedRootRights();
    // Starts the program as root and waits until it is ready; true on success (the caller then ends).
    // A failure is logged; the caller runs on with the user's rights.
    bool RunAsRoot();
    // The system asks for the administrator's password (pkexec).
    bool RunAsRootWithUser(const QString& path, const QStringList& arguments);

    // How long the root instance may take to be ready (the password dialog included).
    static constexpr int kReadyTimeoutMsecs = 180000;

private:
    void LoadNeedRootRightsFlag();

    QString m_executablePath;
    QStringList m_arguments;
    int m_needRootRights = 2; // 2 not read yet, 0 on, 1 off
    int m_keychainState = 2; // 2 not read yet, 0 on, 1 off
};
