/*
 * Draws a round title-bar button by composing a skin image name from its type and its enabled,
 * pressed and hover state. The button does not set its own hover flag: entering and leaving are
 * reported to the parent frame, and the flag comes in through setMOver.
 */
#include "NewInterface/KZLightHeadButton.h"

#include "NewInterface/IVXMainControlsView.h"
#include "Platform/Widgets/SkinImages.h"

#include <QPainter>

KZLightHeadButton::KZLightHeadButton(const QPoint& center, QWidget* parent)
    : QAbstractButton(parent)
{
    const QSize size = buttonSize();
    // Halves are cut to whole pixels: a 14 by 14 button centred on (20, 15) starts at (13, 8).
    setGeometry(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

QSize KZLightHeadButton::buttonSize()
{
    return SkinImages::size(QStringLiteral("hbClose_Inactive"));
}

QSize KZLightHeadButton::sizeHint() const
{
    return buttonSize();
}

void KZLightHeadButton::setButtonType(int headType)
{
    m_headType = headType;
    update();
}

void KZLightHeadButton::setMOver(bool over)
{
    // Only records the flag; the hover image appears with the next repaint.
    m_bMOver = over;
}

QString KZLightHeadButton::currentStateImage(bool pressed) const
{
    // Tested first, so a disabled button ignores its type, press and hover.
    if (!isEnabled()) {
        return QStringLiteral("hbClose_Inactive");
    }
    QString base;
    switch (m_headType) {
    case Minimize:
        base = QStringLiteral("hbMinimize");
        break;
    case Zoom:
        base = QStringLiteral("hbResize");
        break;
    // Any other type value falls back to the close button's images.
    default:
        base = QStringLiteral("hbClose");
        break;
    }
    if (pressed) {
        return base + QStringLiteral("_Pressed");
    }
    // For example, a zoom button under the mouse gives "hbResize_MOver".
    return base + (m_bMOver ? QStringLiteral("_MOver") : QStringLiteral("_Active"));
}

void KZLightHeadButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QString name = currentStateImage(isDown());
    painter.drawPixmap(QPoint(0, 0), SkinImages::pixmap(name, QSize(), devicePixelRatioF()));
}

void KZLightHeadButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // The frame view watches the whole row of buttons; entering one of them enters the row.
    if (auto* frame = qobject_cast<IVXMainControlsView*>(parentWidget())) {
        // Under a parent of another class the cast gives null and nothing is reported.
        frame->mouseOnHeadButtons(true);
    }
}

void KZLightHeadButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Into a gap between the buttons the hover area under them takes over; elsewhere the row is left.
    if (auto* frame = qobject_cast<IVXMainControlsView*>(parentWidget())) {
        frame->mouseOnHeadButtons(false);
    }
}
