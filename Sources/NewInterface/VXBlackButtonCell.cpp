/*
 * Paints a push button from three skin images, two ends and a stretched centre, with its title and
 * a dotted focus frame on top. The enabled and pressed state selects both the images and the title
 * colour on each paint.
 */
#include "NewInterface/VXBlackButtonCell.h"

#include "Platform/Widgets/SkinImages.h"

#include <QPainter>

VXBlackButtonCell::VXBlackButtonCell(const QString& title, QWidget* parent)
    : QPushButton(parent)
{
    // Kept as the button's text for accessibility and tests; drawn here without mnemonics.
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
}

QStringList VXBlackButtonCell::stateImages() const
{
    QString suffix;
    // Disabled wins over pressed. A pressed button gives "restore_LP", "restore_CP" and
    // "restore_RP"; the plain state has no suffix.
    if (!isEnabled()) {
        suffix = QStringLiteral("D");
    } else if (isDown()) {
        suffix = QStringLiteral("P");
    }
    return {QStringLiteral("restore_L") + suffix, QStringLiteral("restore_C") + suffix, QStringLiteral("restore_R") + suffix};
}

QColor VXBlackButtonCell::titleColor() const
{
    return isEnabled() ? QColor::fromRgbF(0.8f, 0.8f, 0.8f) : QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

QSize VXBlackButtonCell::sizeHint() const
{
    QFont font = this->font();
    // Must match the font size set in paintEvent, or the measured width no longer fits the drawn
    // title.
    font.setPixelSize(10);
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const QSize centre = SkinImages::size(QStringLiteral("restore_C"));
    // A title 60 wide gives 88; one 40 wide would give 68 and is raised to 80.
    return QSize(std::max(textWidth + 28, 80), std::max(centre.height(), 20));
}

void VXBlackButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const QStringList names = stateImages();
    const QSize left = SkinImages::size(names.at(0));
    const QSize centre = SkinImages::size(names.at(1));
    const QSize right = SkinImages::size(names.at(2));
    const int w = width();
    painter.drawPixmap(QPoint(0, 0), SkinImages::pixmap(names.at(0), left, dpr));
    const QSize middle(w - left.width() - right.width(), centre.height());
    // When the ends take up the whole width, no centre is drawn.
    if (middle.width() > 0) {
        painter.drawPixmap(QPoint(left.width(), 0), SkinImages::pixmap(names.at(1), middle, dpr));
    }
    painter.drawPixmap(QPoint(w - right.width(), 0), SkinImages::pixmap(names.at(2), right, dpr));
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(titleColor());
    // Centred in the height of the image, not of the widget, so the title stays on the skin in a
    // taller button.
    painter.drawText(QRect(0, 0, w, centre.height()), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // A one-pixel outline reaches one pixel beyond the rectangle's right and bottom, so -3
        // there leaves the same two free pixels as 2 does at the left and top.
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}
