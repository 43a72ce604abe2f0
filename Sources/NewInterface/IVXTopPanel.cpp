/*
 * Paints a header band from three skin images: a left and a right end in their own size and a
 * middle piece requested at whatever width remains between them.
 */
#include "NewInterface/IVXTopPanel.h"

#include "Platform/Widgets/SkinImages.h"

#include <QPaintEvent>
#include <QPainter>

IVXTopPanel::IVXTopPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topPanel"));
    SkinImages::loadGraphics();
    setToolTip(tr("Drag the items you need to backup below"));
}

void IVXTopPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const QSize left = SkinImages::size(QStringLiteral("VX_panel_L"));
    const QSize middle = SkinImages::size(QStringLiteral("VX_panel"));
    const QSize right = SkinImages::size(QStringLiteral("VX_panel_R"));
    const int top = 23;
    const QRect leftRect(0, top, left.width(), left.height());
    const QRect rightRect(width() - right.width(), top, right.width(), right.height());
    // The middle takes the rest: with ends 20 wide, a widget of 640 leaves 600.
    const QRect middleRect(left.width(), top, width() - left.width() - right.width(), middle.height());
    // Each slice is drawn only when it touches the area to be repainted.
    if (leftRect.intersects(event->rect())) {
        painter.drawPixmap(leftRect.topLeft(), SkinImages::pixmap(QStringLiteral("VX_panel_L"), left, dpr));
    }
    if (rightRect.intersects(event->rect())) {
        painter.drawPixmap(rightRect.topLeft(), SkinImages::pixmap(QStringLiteral("VX_panel_R"), right, dpr));
    }
    // In a widget narrower than both ends together the remaining width is zero or negative, and
    // the middle is left out.
    if (middleRect.width() > 0 && middleRect.intersects(event->rect())) {
        painter.drawPixmap(middleRect.topLeft(), SkinImages::pixmap(QStringLiteral("VX_panel"), middleRect.size(), dpr));
    }
}
