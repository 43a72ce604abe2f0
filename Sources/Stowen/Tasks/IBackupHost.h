#pragma once

class IBackup;

// The main window controller as a backup project's task runner sees it: it is told of every change
// of the project's status and reads the rest from the runner. The engine reaches the controller only
// through this class; until one is installed, nothing is reported. Log lines go through the main log
// router (CLogRouter) instead.
class IBackupHost
{
public:
    virtual ~IBackupHost();

    virtual void eventChangedProjectStatus(IBackup* peer) = 0;

    // The task runner of the project whose content the window shows; nullptr when none.
    virtual IBackup* getViewIBackup()
    {
        return nullptr;
    }
    // A restore of the selected projects begins, or was cancelled before it began.
    virtual void registerStartRestore()
    {
    }
    virtual void registerStopRestore()
    {
    }
    // The main window is closing: the end of a restore is then not reported.
    virtual bool isWindowClosing() const
    {
        return false;
    }

    // The shared main window controller, or nullptr before it exists.
    static IBackupHost* shared();
    // Installs the controller (or a test's recorder); answers the previous one.
    static IBackupHost* setShared(IBackupHost* host);
};
