#pragma once

#include <functional>

class QDialog;
class QWidget;

// Where the application's dialogs attach: the main window, or the sheet already standing on it. The
// main window controller registers its window at start-up; before that (and with the window hidden)
// dialogs come up as windows of their own.
class DialogParent
{
public:
    static void setMainWindow(QWidget* window);
    static QWidget* mainWindow();
    // The main window, or the uppermost modal dialog attached to it; nullptr without a main window.
    static QWidget* sheetParent();
    // Runs the dialog modally: as a sheet on parent when there is one, else application-modal. Tool
    // output and engine timers wait meanwhile.
    static int runModal(QDialog* dialog, QWidget* parent);
    // Runs a dialog its caller keeps between runs: attaches it to sheetParent(), calls beforeRun (once
    // attached, as reparenting drops the focus), runs it modally, then hides it and detaches it again,
    // since it outlives the window it stood on.
    static int runOwned(QDialog* dialog, const std::function<void()>& beforeRun = {});
};
