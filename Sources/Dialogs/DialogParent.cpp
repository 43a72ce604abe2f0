#include "Dialogs/DialogParent.h"

#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/Sheet.h"

#include <QApplication>
#include <QDialog>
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

int DialogParent::runModal(QDialog* dialog, QWidget* parent)
{
    if (parent) {
        return Sheet::run(dialog);
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    return ModalSession::run(dialog);
}
