/*
 * Splits a cell into an icon strip and the text to its right, and places both the painted text and
 * its editor with textPart so that they line up. imageOf looks the picture up afresh for each
 * call; where it finds none, painting and editor placement fall back to the stock delegate.
 * Otherwise paint draws the strip itself and gives the widget's style an option stripped of its
 * decoration, or the icon would appear twice.
 */
#include "NewInterface/IImageTextCell.h"

#include <QIcon>
#include <QPainter>

#include <cmath>

IImageTextCell::IImageTextCell(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QRect IImageTextCell::imagePart(const QRect& frame, int imageWidth)
{
    // For a frame at x = 10 and an image 16 wide, the strip is 19 wide and covers 10 to 28, and
    // textPart starts at 29.
    return QRect(frame.x(), frame.y(), imageWidth + kImageGap, frame.height());
}

QRect IImageTextCell::textPart(const QRect& frame, int imageWidth)
{
    return frame.adjusted(imageWidth + kImageGap, 0, 0, 0);
}

QPixmap IImageTextCell::imageOf(const QModelIndex& index, const QStyleOptionViewItem& option)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull()) {
        return decoration.value<QPixmap>();
    }
    if (decoration.canConvert<QIcon>()) {
        const QIcon icon = decoration.value<QIcon>();
        if (!icon.isNull()) {
            // A ready pixmap keeps its own size; an icon is requested as a square of at least 16,
            // so a decoration height of 12 asks for 16 and one of 24 for 24.
            const int side = std::max(16, option.decorationSize.height());
            return icon.pixmap(QSize(side, side));
        }
    }
    return QPixmap();
}

void IImageTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPixmap image = imageOf(index, option);
    QStyleOptionViewItem textOption(option);
    initStyleOption(&textOption, index);
    if (image.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Logical size, so a pixmap 32 pixels wide with a device pixel ratio of 2 takes up 16.
    const QSizeF size = image.deviceIndependentSize();
    const QRect frame = option.rect;
    const QRect part = imagePart(frame, int(size.width()));
    // The style is later given the text part alone, so the strip needs its background painted
    // here. The red of a hidden row comes after it and covers it.
    if (textOption.backgroundBrush.style() != Qt::NoBrush) {
        painter->fillRect(part, textOption.backgroundBrush);
    }
    if (index.data(HiddenRole).toBool()) {
        painter->fillRect(part, Qt::red);
    }
    const qreal y = frame.y() + std::ceil((frame.height() - size.height()) / 2);
    painter->save();
    painter->setOpacity((option.state & QStyle::State_Enabled) ? 1.0 : 0.6);
    // The gap lies left of the image, whose right edge therefore meets the start of the text.
    painter->drawPixmap(QPointF(part.x() + kImageGap, y), image);
    painter->restore();
    // The text in the rest, without the icon.
    textOption.rect = textPart(frame, int(size.width()));
    textOption.features &= ~QStyleOptionViewItem::HasDecoration;
    textOption.icon = QIcon();
    textOption.decorationSize = QSize();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) {
        style->drawControl(QStyle::CE_ItemViewItem, &textOption, painter, widget);
    }
}

QSize IImageTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem textOption(option);
    initStyleOption(&textOption, index);
    const QPixmap image = imageOf(index, option);
    textOption.features &= ~QStyleOptionViewItem::HasDecoration;
    textOption.icon = QIcon();
    textOption.decorationSize = QSize();
    const QWidget* widget = option.widget;
    QSize size = widget ? widget->style()->sizeFromContents(QStyle::CT_ItemViewItem, &textOption, QSize(), widget)
                        : QStyledItemDelegate::sizeHint(option, index);
    const QSizeF imageSize = image.isNull() ? QSizeF() : image.deviceIndependentSize();
    size.rwidth() += int(imageSize.width()) + kImageGap;
    size.rheight() = std::max(size.height(), int(std::ceil(imageSize.height())));
    return size;
}

void IImageTextCell::updateEditorGeometry(QWidget* editor,
                                          const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    const QPixmap image = imageOf(index, option);
    if (image.isNull()) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    editor->setGeometry(textPart(option.rect, int(image.deviceIndependentSize().width())));
}
