#include "Dialogs/DialogParent.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget>& mainWindowSlot()
{
    static QPointer<QWidget> window;
    return window;
}

bool standsOn(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == window) {
            return true;
        }
    }
    return false;
}

} // namespace

void DialogParent::setMainWindow(QWidget* window)
{
    mainWindowSlot() = window;
}

QWidget* DialogParent::mainWindow()
{
    return mainWindowSlot().data();
}

QWidget* DialogParent::sheetParent()
{
    QWidget* window = mainWindow();
    if (!window) {
        return nullptr;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != window && modal->isVisible() && standsOn(modal, window)) {
        return modal;
    }
    return window;
}

void DialogParent::placeAsSheet(QWidget* dialog, QWidget* parent)
{
    if (!parent || !parent->isVisible()) {
        return;
    }
    dialog->adjustSize();
    const QRect frame = parent->geometry();
    const int x = frame.x() + (frame.width() - dialog->width()) / 2;
    dialog->move(x, frame.y());
}
