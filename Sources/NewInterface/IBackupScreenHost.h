#pragma once

#include <QString>
#include <QStringList>

class IBackup;
class IBackupHost;
class QMenu;
class QWidget;

// The main window controller as the backup screen (coordinator and project list) sees it. The
// defaults do nothing, so the screen also works alone (tests, the screen before the window exists).
class IBackupScreenHost
{
public:
    virtual ~IBackupScreenHost() = default;

    // A host that does nothing, for callers without a main window controller.
    static IBackupScreenHost& none();

    // The controller that the registry reports a run's changes to.
    virtual IBackupHost* backupHost();
    virtual QWidget* mainWindowWidget()
    {
        return nullptr;
    }
    virtual void validateControls()
    {
    }
    virtual void eventChangedCurrentBackup()
    {
    }
    virtual void reloadContentViewData(IBackup* peer)
    {
        Q_UNUSED(peer);
    }
    virtual void updateSettingsData()
    {
    }
    virtual double maxBookmarkHeight()
    {
        return 0;
    }
    virtual bool mayMainWindowClose()
    {
        return true;
    }
    // Shows the backup screen (switching from the synchroniser when it shows).
    virtual void showStowen()
    {
    }
    virtual int loadBackupIndexFromPrefs() const
    {
        return -1;
    }
    virtual bool hasSelectedArchive()
    {
        return false;
    }
    // Runs a command of the window by name (as its menu item would), through its validation.
    virtual void performCommand(const QString& command)
    {
        Q_UNUSED(command);
    }
    // A context menu of the window's own commands (an empty name is a separator), validated as the
    // window's menus are, owned by parent; nullptr when there are no such commands.
    virtual QMenu* commandMenu(const QStringList& commands, QWidget* parent)
    {
        Q_UNUSED(commands);
        Q_UNUSED(parent);
        return nullptr;
    }
    // A line for the log router (type and target flags as the router takes them).
    virtual void logText(const QString& text, int type, unsigned char target)
    {
        Q_UNUSED(text);
        Q_UNUSED(type);
        Q_UNUSED(target);
    }
};
