/*
 * A push button that paints its colour as a swatch and turns a click into a request for the colour
 * panel.
 */
#include "Platform/Widgets/ColorWell.h"

#include <QPainter>
#include <QStyleOptionButton>

ColorWell::ColorWell(QWidget* parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, &ColorWell::colorPanelRequested);
}

void ColorWell::setColor(const QColor& color)
{
    // An equal colour stops here, so a panel and a well that update each other do not loop.
    if (color == m_color) {
        return;
    }
    m_color = color;
    update();
    Q_EMIT colorChanged(m_color);
}

QSize ColorWell::sizeHint() const
{
    return {52, 26};
}

void ColorWell::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    // The swatch fills the button inside its bevel; a dark rim keeps a light colour visible.
    QPainter painter(this);
    const QRect swatch = rect().adjusted(6, 5, -6, -5);
    painter.setPen(QColor(0, 0, 0, 110));
    painter.setBrush(isEnabled() ? m_color : m_color.lighter(130));
    // The outline pen adds one pixel to the right and bottom: at 52x26 the swatch is 40x16, drawn
    // as 39x15.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}
