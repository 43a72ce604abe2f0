#include "Platform/Widgets/Sheet.h"

#include "Platform/Widgets/ModalSession.h"

#include <QDialog>
#include <QVariant>
#include <QWidget>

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
    dialog->adjustSize();
    const QVariant offset = window->property(kTopOffsetProperty);
    const QRect frame = window->frameGeometry();
    const int top = frame.top() + (offset.isValid() ? offset.toInt() : 0);
    const int left = frame.left() + (frame.width() - dialog->width()) / 2;
    dialog->move(left, top);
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
    QObject::connect(dialog, &QDialog::finished, dialog, [ended = std::move(ended)](int result) {
        if (ended) {
            ended(result);
        }
    });
    dialog->open();
}
