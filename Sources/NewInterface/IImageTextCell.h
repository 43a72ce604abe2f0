#pragma once

#include <QStyledItemDelegate>

// Draws an item's icon (its decoration) left of its text, in a part image width + 3 wide that the
// text and its editor never cover. A row marked hidden (HiddenRole true) gets a red icon part; the icon
// shows at 0.6 opacity in a disabled view.
class IImageTextCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int HiddenRole = Qt::UserRole + 0x48;
    static constexpr int kImageGap = 3;

    explicit IImageTextCell(QObject* parent = nullptr);

    // The icon part and the text part of a cell frame for an image of the given width.
    static QRect imagePart(const QRect& frame, int imageWidth);
    static QRect textPart(const QRect& frame, int imageWidth);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor,
                              const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    static QPixmap imageOf(const QModelIndex& index, const QStyleOptionViewItem& option);
};
