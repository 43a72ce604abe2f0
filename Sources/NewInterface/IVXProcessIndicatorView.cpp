/*
 * Draws a round button in the middle of a horizontal progress track and turns clicks and key
 * presses on it into one call on a receiver. The setters store a state and a percentage and
 * request a repaint; painting then chooses skin images from both values, the track first and the
 * button over it. Positions are worked out from the bottom-left corner and flipped to widget
 * coordinates just before drawing. Resizing and painting both store the button's frame, which the
 * hit test and the focus ring read. A mouse press only sets the highlight; the receiver hears of
 * it on release.
 */
#include "NewInterface/IVXProcessIndicatorView.h"

#include "NewInterface/IVXProcessIndicatorReceiver.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

QSize imageSize(const QString& name)
{
    return SkinImages::size(name);
}

// Builds a skin image name: piece("black", "L1") gives "VX_proc_black_L1".
QString piece(const char* set, const char* part)
{
    return QStringLiteral("VX_proc_%1_%2").arg(QLatin1String(set), QLatin1String(part));
}

} // namespace

IVXProcessIndicatorView::IVXProcessIndicatorView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("processIndicator"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Main button"));
    SkinImages::loadGraphics();
}

QSize IVXProcessIndicatorView::sizeHint() const
{
    // The floor of 20 keeps a usable height when the grey image is lower than that.
    return QSize(360, std::max(imageSize(QStringLiteral("VX_grey_but")).height(), 20));
}

void IVXProcessIndicatorView::setButtonState(int state)
{
    // An unchanged state costs no repaint, so callers may repeat the same value freely.
    if (state == m_buttonState) {
        return;
    }
    m_buttonState = state;
    update();
}

void IVXProcessIndicatorView::setIndicatorState(float percent)
{
    if (percent == m_indicatorState) {
        return;
    }
    m_indicatorState = percent;
    update();
}

void IVXProcessIndicatorView::setStateButton(int state, double percent)
{
    // The percentage is narrowed before it is compared because the member is a float: the double
    // 33.3 differs from its own float copy, so a plain comparison would repaint on every call.
    if (state == m_buttonState && float(percent) == m_indicatorState) {
        return;
    }
    m_buttonState = state;
    m_indicatorState = float(percent);
    update();
}

QString IVXProcessIndicatorView::buttonImage() const
{
    switch (m_buttonState) {
    case StateNone:
        return QStringLiteral("VX_grey_but");
    case StateReady:
        return m_bHilited ? QStringLiteral("VX_blue_but_press") : QStringLiteral("VX_blue_but");
    case StateStop:
        return m_bHilited ? QStringLiteral("VX_red_but_press") : QStringLiteral("VX_red_but");
    // A state outside the enum has no image; drawButton then draws nothing and leaves the stored
    // frame as it was.
    default:
        return QString();
    }
}

bool IVXProcessIndicatorView::isInsideButton(const QPointF& point) const
{
    // Without a frame there is no circle yet, so every point counts as outside.
    if (m_buttonFrame.isEmpty()) {
        return false;
    }
    const QPointF centre = m_buttonFrame.center();
    const qreal dx = point.x() - centre.x();
    const qreal dy = point.y() - centre.y();
    // Compares squares to avoid a root; width squared over 4 is the squared radius. In a frame 100
    // wide, a point 30 right and 40 below the centre gives 2500 against 2500 and is outside, as
    // the edge itself does not count.
    return dx * dx + dy * dy < m_buttonFrame.width() * m_buttonFrame.width() / 4;
}

// The black pieces set the measures for every state, so the layout does not move when the colour
// changes. With a width of 360 and end pieces 10 wide: c = 180, a = 24, b = 148, d = 210 and e =
// 334.
IVXProcessIndicatorView::TrackGeometry IVXProcessIndicatorView::trackGeometry() const
{
    const qreal W = width();
    TrackGeometry track;
    track.c = W / 2;
    track.a = 14 + imageSize(piece("black", "L1")).width();
    track.b = track.c - imageSize(piece("black", "L2")).width() - 22;
    track.d = track.c + 20 + imageSize(piece("black", "R2")).width();
    track.e = W - 16 - imageSize(piece("black", "R1")).width();
    return track;
}

std::pair<qreal, qreal> IVXProcessIndicatorView::progressWidths(const TrackGeometry& track, qreal percent)
{
    // Each half takes fifty percent: the left one fills up to 50, the right one from 50 on, so the fill
    // grows evenly through the middle and never runs past its half.
    const qreal p = std::clamp(percent, qreal(0), qreal(100));
    // In a narrow widget b can fall below a, and e below d; the lower bound of 0 then gives an
    // empty fill. With a = 24, b = 148, d = 210 and e = 334, 75 percent gives 125 on the left and
    // 124 * 25 / 50 = 62 on the right.
    const qreal left = std::max(qreal(0), track.b - track.a + 1) * std::min(p, qreal(50)) / 50;
    const qreal right = std::max(qreal(0), track.e - track.d) * std::max(p - 50, qreal(0)) / 50;
    return {left, right};
}

void IVXProcessIndicatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawBackupIndicator(painter, 0);
    // Must come after the track, which the button covers in the middle, and before the focus ring,
    // which uses the frame stored here.
    drawButton(painter, 0);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawEllipse(m_buttonFrame.adjusted(2, 2, -2, -2));
    }
}

void IVXProcessIndicatorView::drawButton(QPainter& painter, qreal y)
{
    const QString name = buttonImage();
    if (name.isEmpty()) {
        return;
    }
    // Stored again at each drawing, since the image for the current state may differ in size from
    // the grey one that resizeEvent assumes.
    m_buttonFrame = placeButton(name, y);
    painter.drawPixmap(m_buttonFrame.topLeft(), SkinImages::pixmap(name, QSize(), devicePixelRatioF()));
}

QRectF IVXProcessIndicatorView::placeButton(const QString& image, qreal y) const
{
    const QSize size = imageSize(image);
    const QRectF place(width() / 2.0 - size.width() / 2.0, y, size.width(), size.height());
    return WindowGeometry::flipped(place, height());
}

void IVXProcessIndicatorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Where the next drawing puts the button: clicks count before it is drawn.
    m_buttonFrame = placeButton(QStringLiteral("VX_grey_but"), 0);
}

void IVXProcessIndicatorView::drawBackupIndicator(QPainter& painter, qreal y)
{
    const qreal H = height();
    const qreal dpr = devicePixelRatioF();
    // Draws one piece with its bottom-left corner at (x, bottom). A negative w or h stands for the
    // image's own size, and a piece without area is skipped, so a stretched part that has no room
    // simply disappears.
    const auto draw = [&](const QString& name, qreal x, qreal bottom, qreal w = -1, qreal h = -1) {
        const QSize own = imageSize(name);
        const QSizeF size(w < 0 ? own.width() : w, h < 0 ? own.height() : h);
        if (size.width() <= 0 || size.height() <= 0) {
            return;
        }
        const QRectF target = WindowGeometry::flipped(QRectF(QPointF(x, bottom), size), H);
        painter.drawPixmap(target.topLeft(), SkinImages::pixmap(name, size.toSize(), dpr));
    };
    const TrackGeometry t = trackGeometry();
    const char* set = m_buttonState == StateNone ? "grey" : "black";
    // 1. The track.
    const QSize fill = imageSize(piece(set, "C"));
    draw(piece(set, "L1"), 14, y);
    draw(piece(set, "L2"), t.b, y);
    // The extra 1 carries the stretched piece one unit past t.b, over the edge of the end piece
    // that starts there. progressWidths adds the same 1, so a full left fill matches the track.
    draw(piece(set, "C"), t.a, y, t.b - t.a + 1, fill.height());
    draw(piece(set, "R2"), t.c + 20, y, imageSize(piece(set, "R2")).width() + 1, imageSize(piece(set, "R2")).height());
    draw(piece(set, "R1"), t.e, y);
    draw(piece(set, "C"), t.d, y, t.e - t.d, fill.height());
    // 2. The progress.
    const qreal p = m_indicatorState;
    // The grey state shows no progress, even when a percentage is stored.
    if (m_buttonState != StateNone && p > 0) {
        const qreal top = y + 2;
        const QSize blue = imageSize(piece("blue", "C"));
        draw(piece("blue", "L1"), 15, top);
        // The end pieces switch on at thresholds: the left half is closed at 50, the right half
        // opens just above 50 and is closed at 100. A value above 100 looks like 100, because
        // progressWidths clamps the fill.
        if (p >= 50) {
            draw(piece("blue", "L2"), t.b, top);
        }
        if (p > 50) {
            draw(piece("blue", "R2"), t.c + 20, top);
        }
        if (p >= 100) {
            draw(piece("blue", "R1"), t.e, top);
        }
        const auto [left, right] = progressWidths(t, p);
        if (left > 0) {
            draw(piece("blue", "C"), t.a, top, left, blue.height());
        }
        if (right > 0) {
            draw(piece("blue", "C"), t.d, top, right, blue.height());
        }
    }
    // 3. Notches every 40 points.
    const QString separator = piece("black", "S");
    const QSize s = imageSize(separator);
    // The left span sets the count for both halves. With a = 24 and b = 148 it is 124 / 40, cut to
    // 3, so the left notches stand at 64, 104 and 144, and the right ones are counted back from
    // t.e. With no span the loop does not run.
    const int n = int((t.b - t.a) / 40);
    for (int k = 1; k <= n; ++k) {
        draw(separator, t.a + 40 * k, y + 2, s.width(), s.height() - 1);
        draw(separator, t.e + 2 - 40 * k - s.width(), y + 2, s.width(), s.height() - 1);
    }
}

void IVXProcessIndicatorView::mousePressEvent(QMouseEvent* event)
{
    // A press taken here stays accepted and does not reach the parent; the others are ignored
    // below and travel on.
    if (event->button() == Qt::LeftButton && !m_bHilited && m_buttonState != StateNone
        && isInsideButton(event->position())) {
        m_bHilited = true;
        update();
        return;
    }
    event->ignore();
}

void IVXProcessIndicatorView::mouseReleaseEvent(QMouseEvent* event)
{
    // Without a highlight the press was not taken by the button, so its release is passed on too.
    if (!m_bHilited) {
        event->ignore();
        return;
    }
    m_bHilited = false;
    // Paints at once, unlike update(), so the button already looks released while the receiver's
    // handler runs.
    repaint();
    // Letting go outside the circle cancels the click.
    if (isInsideButton(event->position()) && m_idReceiver) {
        m_idReceiver->mainButtonClickedOn(this);
    }
}

void IVXProcessIndicatorView::keyPressEvent(QKeyEvent* event)
{
    // The keyboard needs no highlight or position: the receiver is called on the key press itself.
    // In the grey state the key goes to the base class instead.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && m_buttonState != StateNone) {
        if (m_idReceiver) {
            m_idReceiver->mainButtonClickedOn(this);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}
