#include "Platform/Widgets/ModalSession.h"

#include <QDialog>
#include <QWidget>

namespace {
int s_depth = 0;
}

ModalSession::ModalSession()
{
    ++s_depth;
}

ModalSession::~ModalSession()
{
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

int ModalSession::run(QDialog* dialog)
{
    revealParent(dialog);
    ModalSession session;
    return dialog->exec();
}
