/*
 * Decides which window a dialog attaches to and runs it modally there. The registered main window
 * is the anchor: sheetParent picks it or a modal dialog standing on it, and runOwned attaches,
 * runs and detaches a kept dialog around runModal.
 */
#include "Dialogs/DialogParent.h"

#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/Sheet.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {

// QPointer resets itself to null when the window is destroyed, so later callers get nullptr
// instead of a dangling pointer.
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
    // A modal dialog that does not descend from the main window is passed over, and the main
    // window is used instead.
    if (modal && modal != window && modal->isVisible() && standsOn(modal, window)) {
        return modal;
    }
    return window;
}

int DialogParent::runModal(QDialog* dialog, QWidget* parent)
{
    int result = 0;
    // Here parent only selects the mode and is not passed on, so the dialog must already be
    // attached to it.
    if (parent) {
        result = Sheet::run(dialog);
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        result = ModalSession::run(dialog);
    }
    // A panel kept for the next time must not leave its popups (the file-name completer) floating
    // over the window, where they would eat the next click.
    Sheet::closePopups(dialog);
    return result;
}

int DialogParent::runOwned(QDialog* dialog, const std::function<void()>& beforeRun)
{
    QWidget* parent = sheetParent();
    if (parent != dialog->parentWidget()) {
        dialog->setParent(parent, Qt::Dialog);
    }
    if (beforeRun) {
        beforeRun();
    }
    const int code = runModal(dialog, parent);
    dialog->hide();
    dialog->setParent(nullptr, Qt::Dialog);
    return code;
}
