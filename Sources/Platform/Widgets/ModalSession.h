#pragma once

#include "Platform/Process/ModalHold.h"

class QDialog;
class QWidget;

// One application-modal or blocking run of a dialog. While it runs, tool output and engine timers are
// held (ModalHold) and delivered after it ends. A dialog that must keep its own work live (a burn's
// progress, a volume countdown) uses its own timers; those are not held.
class ModalSession
{
public:
    ModalSession();
    ~ModalSession();
    ModalSession(const ModalSession&) = delete;
    ModalSession& operator=(const ModalSession&) = delete;

    // Runs dialog's own loop under the hold and answers its result. When the dialog stands on a hidden
    // window (the application started hidden), that window is shown first: a question is never asked
    // out of sight.
    static int run(QDialog* dialog);
    // Shows the window a dialog stands on when it is hidden.
    static void revealParent(QWidget* dialog);
    // How many modal runs are under way.
    static int depth();

private:
    ModalHold::Guard m_hold;
};
