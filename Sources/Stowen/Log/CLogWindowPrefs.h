#pragma once

// The log window remembers in "vxShowLog" whether the user last left it shown or hidden. The window
// itself belongs to the interface; it reports its changes here.
class CLogWindowPrefs
{
public:
    CLogWindowPrefs() = delete;

    // At launch the window shows unless the user hid it last time (a missing key shows it).
    static bool showAtLaunch();
    // The window was brought to the front.
    static void windowShown();
    // The menu command toggled the window; nowVisible is its new state.
    static void windowToggled(bool nowVisible);
    // The user closed the window. Closing it while the application quits keeps the stored state.
    static void windowWillClose(bool appClosing);
};
