#pragma once

#include <functional>

class QDialog;
class QPoint;
class QRect;
class QSize;
class QWidget;

// A sheet: a window-modal dialog attached to a window (or to the sheet it stands on), placed at the
// top of it, centred across it.
class Sheet
{
public:
    Sheet() = delete;

    // How far below the top of the parent's frame sheets open; the main window sets its own.
    static void setTopOffset(QWidget* parent, int offset);
    // Moves dialog to the top of its parent window (under its title bar, by the offset the window
    // set), centred across it, and wholly on the parent's screen.
    static void placeOnParent(QDialog* dialog);
    // Where placeOnParent puts a dialog of the given size on a parent window frame, within area.
    static QPoint placement(const QSize& dialog, const QRect& parentFrame, int topOffset, const QRect& area);
    // Hides the popups a closed dialog owns (completer lists).
    static void closePopups(QWidget* dialog);

    // Blocking form: runs the sheet's own loop (under the modal hold) and answers its result.
    static int run(QDialog* dialog);
    // Non-blocking form: shows the sheet and returns; ended is called with the result when it closes.
    static void begin(QDialog* dialog, std::function<void(int result)> ended);
};
