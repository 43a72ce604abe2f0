/*
 * Ties a nesting count and, for held work, the modal hold to the life of a session object, so both
 * are undone on leaving the scope.
 */
#include "Platform/Widgets/ModalSession.h"

#include "Platform/Process/ModalHold.h"

#include <QDialog>
#include <QWidget>

namespace {
int s_depth = 0;
}

ModalSession::ModalSession(Work work)
    : m_work(work)
{
    ++s_depth;
    if (m_work == Work::Held) {
        ModalHold::raise();
    }
}

ModalSession::~ModalSession()
{
    if (m_work == Work::Held) {
        ModalHold::lower();
    }
    --s_depth;
}

int ModalSession::depth()
{
    return s_depth;
}

void ModalSession::revealParent(QWidget* dialog)
{
    QWidget* parent = dialog ? dialog->parentWidget() : nullptr;
    if (!parent) {
        return;
    }
    QWidget* window = parent->window();
    if (!window->isVisible()) {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

int ModalSession::run(QDialog* dialog, Work work)
{
    revealParent(dialog);
    // Made after the parent is revealed and alive until exec() has returned, so the dialog's whole
    // loop runs under it.
    ModalSession session(work);
    return dialog->exec();
}
