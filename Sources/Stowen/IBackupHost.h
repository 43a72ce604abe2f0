#pragma once

#include <QString>

class IBackup;

// What a backup project's task runner reports to the main window controller: every change of the
// project's status, and every log line (routed by the controller to the status line, the log window
// and the log file). The engine reaches the controller only through this class; until the controller
// exists, nothing is reported.
class IBackupHost
{
public:
    virtual ~IBackupHost();

    virtual void eventChangedProjectStatus(IBackup* peer) = 0;
    // `type` is a TextInfoType (0 separator, 1 information, 2 warning, 3 error, 5 status only);
    // `target` the router's flag byte; `sender` the project's runner or nullptr.
    virtual void sendTextInfo(const QString& text, int type, unsigned char target, IBackup* sender) = 0;

    // The shared main window controller, or nullptr before it exists.
    static IBackupHost* shared();
    // Installs the controller (or a test's recorder); answers the previous one.
    static IBackupHost* setShared(IBackupHost* host);
};
