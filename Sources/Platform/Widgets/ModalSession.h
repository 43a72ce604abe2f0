#pragma once

class QDialog;
class QWidget;

// One application-modal or blocking run of a dialog. While it runs, tool output and engine timers are
// held (ModalHold) and delivered after it ends. A dialog that must keep its own work live (a burn's
// progress, a volume countdown) uses its own timers; those are not held.
class ModalSession
{
public:
    enum class Work
    {
        Held, // tool output and engine timers wait until the dialog closes
        KeptLive, // the dialog shows work that must go on meanwhile (a burn's progress)
    };

    explicit ModalSession(Work work = Work::Held);
    ~ModalSession();
    ModalSession(const ModalSession&) = delete;
    ModalSession& operator=(const ModalSession&) = delete;

    // Runs dialog's own loop under the hold and answers its result. When the dialog stands on a hidden
    // window (the application started hidden), that window is shown first: a question is never asked
    // out of sight.
    static int run(QDialog* dialog, Work work = Work::Held);
    // Shows the window a dialog stands on when it is hidden.
    static void revealParent(QWidget* dialog);
    // How many modal runs are under way.
    static int depth();

private:
    Work m_work;
};
