/*
 * Places dialogs at the top of their parent's window and runs them either blocking, through
 * ModalSession, or with open() and a callback. The offset lives as a property on the top-level
 * window, so any widget inside that window leads to the same value. begin() makes no session, so
 * it neither raises the hold nor counts in depth().
 */
#include "Platform/Widgets/Sheet.h"

#include "Platform/Widgets/ModalSession.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {
const char* const kTopOffsetProperty = "vxSheetTopOffset";
}

void Sheet::setTopOffset(QWidget* parent, int offset)
{
    if (parent) {
        parent->window()->setProperty(kTopOffsetProperty, offset);
    }
}

void Sheet::placeOnParent(QDialog* dialog)
{
    QWidget* parent = dialog->parentWidget();
    if (!parent) {
        return;
    }
    QWidget* window = parent->window();
    dialog->setWindowModality(Qt::WindowModal);
    // The size must be settled first, since the placement centres by the width and fits both edges
    // to the screen.
    dialog->adjustSize();
    const QVariant offset = window->property(kTopOffsetProperty);
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    dialog->move(placement(dialog->frameGeometry().size().expandedTo(dialog->size()),
                           window->frameGeometry(),
                           offset.isValid() ? offset.toInt() : 0,
                           area));
}

QPoint Sheet::placement(const QSize& dialog, const QRect& parentFrame, int topOffset, const QRect& area)
{
    // A 400-wide dialog on a parent at 100 that is 800 wide opens at 300; a dialog wider than its
    // parent sticks out equally on both sides.
    int left = parentFrame.left() + (parentFrame.width() - dialog.width()) / 2;
    int top = parentFrame.top() + topOffset;
    if (area.isValid()) {
        // Whole on the screen: the right and bottom edges first, so that a dialog larger than the
        // screen keeps its top-left corner (and its title) visible.
        left = std::max(area.left(), std::min(left, area.right() + 1 - dialog.width()));
        // QRect's bottom() is the last row inside, hence the + 1. With rows 0 to 1079, a 300-high
        // dialog wanted at 900 moves up to 780; a 1200-high one comes to -120 and is put back to
        // 0.
        top = std::max(area.top(), std::min(top, area.bottom() + 1 - dialog.height()));
    }
    return QPoint(left, top);
}

void Sheet::closePopups(QWidget* dialog)
{
    if (!dialog) {
        return;
    }
    // A completer's list may not be a child of the dialog, so the search through child widgets
    // below could miss it.
    for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
        if (completer->popup()) {
            completer->popup()->hide();
        }
    }
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (child->isWindow() && child->windowType() == Qt::Popup && child->isVisible()) {
            child->hide();
        }
    }
}

int Sheet::run(QDialog* dialog)
{
    placeOnParent(dialog);
    return ModalSession::run(dialog);
}

void Sheet::begin(QDialog* dialog, std::function<void(int result)> ended)
{
    ModalSession::revealParent(dialog);
    placeOnParent(dialog);
    // With the dialog as context the connection lasts as long as the dialog does; deleting the
    // dialog is left to the caller.
    QObject::connect(dialog, &QDialog::finished, dialog, [ended = std::move(ended)](int result) {
        if (ended) {
            ended(result);
        }
    });
    dialog->open();
}
