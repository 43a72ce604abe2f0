#pragma once

// What the main window asks of the controller of the screen it shows before it closes (the main window
// controller, the coordinator and the synchroniser's controller answer it).
class IVXMainWindowController
{
public:
    virtual ~IVXMainWindowController() = default;
    // May the main window close and the application quit? May ask the user.
    virtual bool mayMainWindowClose() = 0;
};
