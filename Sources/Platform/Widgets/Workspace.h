#pragma once

#include <QString>

class QWidget;

// What the desktop does for the application: opening folders and pages, hiding and activating the
// application.
class Workspace
{
public:
    Workspace() = delete;

    // Opens a folder in the file browser; false when nothing could open it.
    static bool openFolder(const QString& path);
    static bool openUrl(const QString& url);
    // Opens one of the application's help pages (the bundle's help folder) in the browser; false when
    // the page is missing or nothing could open it.
    static bool openHelpPage(const QString& page);
    // Hides every window of the application.
    static void hideApplication();
    // Shows window (when hidden), raises it and gives it the keyboard.
    static void activate(QWidget* window);
};
