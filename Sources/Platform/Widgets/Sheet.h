#pragma once

#include <functional>

class QDialog;
class QWidget;

// A sheet: a window-modal dialog attached to a window (or to the sheet it stands on), placed at the
// top of it, centred across it.
class Sheet
{
public:
    Sheet() = delete;

    // How far below the top of the parent's frame sheets open; the main window sets its own.
    static void setTopOffset(QWidget* parent, int offset);
    // Moves dialog to the top of its parent window.
    static void placeOnParent(QDialog* dialog);

    // Blocking form: runs the sheet's own loop (under the modal hold) and answers its result.
    static int run(QDialog* dialog);
    // Non-blocking form: shows the sheet and returns; ended is called with the result when it closes.
    static void begin(QDialog* dialog, std::function<void(int result)> ended);
};
