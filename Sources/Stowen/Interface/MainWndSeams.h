#pragma once

#include "NewInterface/IVXMainViewSet.h"

#include <QStringList>

class QWidget;

// What the main window controller asks of the parts of the application that come with later work. Each
// is optional: without one, the controller does what it can alone.

// The backup screen's coordinator: the project list, the content view and the current project.
class IShellCoordinator
{
public:
    virtual ~IShellCoordinator() = default;
    // The registry holds the recent projects; the coordinator fills its list and selects the first one
    // (adding a new project when the list is empty).
    virtual void loadBackups() = 0;
    // The index of the current project, kept as "BackupIndex".
    virtual int currentBackupIndex() const = 0;
    // The application closes.
    virtual void appClosing() = 0;
    // The content of the backup screen for the main window; null keeps the controller's own.
    virtual QWidget* contentView()
    {
        return nullptr;
    }
    // The backup view set for the main window; an invalid set leaves the window its plain content.
    virtual IVXMainViewSet mainViewSet()
    {
        return {};
    }
    // Whether the settings sheet's "Schedule" tab is the selected one (scheduled builds wait meanwhile).
    virtual bool isScheduleTabSelected() const
    {
        return false;
    }
    virtual void validateControls()
    {
    }
};

// The synchroniser's controller (synchronisation and cloning projects).
class IShellSyncController
{
public:
    virtual ~IShellSyncController() = default;
    virtual void setMode(int functionKit) = 0;
    virtual bool isSynchronizationNow() const = 0;
    // Stops the running synchronisation or clone; false when it could not be stopped.
    virtual bool terminateProcess() = 0;
    virtual void appClosing() = 0;
    virtual void eventProjectFolderChanged()
    {
    }
    virtual void dirMenuReset()
    {
    }
    virtual QWidget* contentView()
    {
        return nullptr;
    }
    // The menu commands of the synchroniser's screen.
    virtual void startSynchronize()
    {
    }
    virtual void setCurrentNewSynchron()
    {
    }
    virtual void showSynchronProperties()
    {
    }
    virtual void actChooseFirstFolder()
    {
    }
    virtual void actChooseSecondFolder()
    {
    }
    virtual void actDeleteSynchron()
    {
    }
    // The view set of the Clone and Synchronize functions (its controller answers mayMainWindowClose, its
    // selector is kept in step by the main window controller); an invalid set leaves contentView().
    virtual IVXMainViewSet mainViewSet()
    {
        return {};
    }
};

// The agent's installation and login item (the agent that starts the application for due schedules).
class IAgentHandOver
{
public:
    virtual ~IAgentHandOver() = default;
    // Stops an agent that runs now (the application does its work while it runs).
    virtual void killAgent() = 0;
    // Whether the agent is a login item.
    virtual bool getAutostart() = 0;
    // Installs (or updates) the agent in the application-support folder; false on failure.
    virtual bool prepareWorkingAgent() = 0;
    virtual void addLoginItem() = 0;
    virtual void removeLoginItem() = 0;
    virtual void launchAgent() = 0;
};
