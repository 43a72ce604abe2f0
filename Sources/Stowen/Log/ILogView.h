#pragma once

#include <QString>

// Where the log router shows its lines on screen: the main window's status line and the log window.
// The interface implements it; the engine only talks to this seam and never includes a widget header.
class ILogView
{
public:
    virtual ~ILogView() = default;
    // Replaces the status line and redraws it; the text keeps the line break the router gives every line
    // (the status line shows one line), and is empty when a line came without text.
    virtual void setStatusText(const QString& text) = 0;
    // Appends text (it carries its own line ends) to the log window and redraws the window when visible.
    virtual void appendLog(const QString& text) = 0;
};
