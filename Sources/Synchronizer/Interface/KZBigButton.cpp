/*
 * Draws the direction button as a skin arrow instead of the usual tool button frame. The two
 * pixmaps live in function-local statics, so an image set once serves every button at its next
 * drawing. paintEvent loads both default arrows when the normal one is null, draws the one that
 * fits the pressed state, then the overlay and the focus frame over it.
 */
#include "Synchronizer/Interface/KZBigButton.h"

#include "Platform/Widgets/SkinImages.h"

#include <QPainter>

#include <cmath>

namespace {

// A local static is built on the first call: a QPixmap needs the application object, which does
// not exist yet while globals are constructed.
QPixmap& sharedNormal()
{
    static QPixmap image;
    return image;
}

QPixmap& sharedPressed()
{
    static QPixmap image;
    return image;
}

} // namespace

KZBigButton::KZBigButton(QWidget* parent)
    : QToolButton(parent)
{
    // Always a pull-down: the menu opens on a press.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
}

void KZBigButton::setNormalImage(const QPixmap& image)
{
    sharedNormal() = image;
}

void KZBigButton::setPressedImage(const QPixmap& image)
{
    sharedPressed() = image;
}

QPixmap KZBigButton::normalImage()
{
    return sharedNormal();
}

QPixmap KZBigButton::pressedImage()
{
    return sharedPressed();
}

void KZBigButton::releaseImages()
{
    sharedNormal() = QPixmap();
    sharedPressed() = QPixmap();
}

// A frame 100 wide at x 0 with an image 60.5 wide gives a width of 60 and starts at (100 - 60) / 2
// = 20.
QRect KZBigButton::imageRect(const QRect& frame, qreal imageWidth)
{
    const int iw = int(std::floor(imageWidth));
    return QRect(frame.x() + (frame.width() - iw) / 2, frame.y(), iw, frame.height());
}

void KZBigButton::paintEvent(QPaintEvent*)
{
    if (sharedNormal().isNull()) {
        // A null normal image reloads both, so a pressed image set alone before is replaced here.
        sharedNormal() = SkinImages::pixmap(QStringLiteral("VX_dir_2R"), QSize(), devicePixelRatioF());
        sharedPressed() = SkinImages::pixmap(QStringLiteral("VX_dir_2L"), QSize(), devicePixelRatioF());
    }
    const QPixmap& normal = sharedNormal();
    const QPixmap& image = isDown() && !sharedPressed().isNull() ? sharedPressed() : normal;
    // QPixmap::width() counts device pixels: 120 at a ratio of 2 is 60 points.
    const qreal imageWidth = normal.width() / normal.devicePixelRatioF();
    const QRect target = imageRect(rect(), imageWidth);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, image);
    // An overlay drawn over the arrow when the skin has one.
    const QPixmap overlay = SkinImages::pixmap(QStringLiteral("VX_"), QSize(), devicePixelRatioF());
    if (!overlay.isNull()) {
        const QSizeF size = overlay.deviceIndependentSize();
        // Three points right of and four points below the centre of the arrow's width and the button.
        const QPointF at((target.width() - size.width()) / 2 + 3, (height() - size.height()) / 2 + 4);
        painter.drawPixmap(QRectF(at, size).toAlignedRect(), overlay);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRoundedRect(QRectF(target).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }
}
