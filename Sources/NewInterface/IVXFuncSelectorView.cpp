/*
 * Draws a three-part switch from skin images and turns clicks and the Left and Right keys into
 * requests to a controller. Painting and hit testing both take their geometry from spans(), so a
 * click lands on the segment seen under it. Mouse and keyboard meet in requestButton(), which
 * changes m_pressedButton only after the controller agrees, while setCurrentButton() changes it
 * without asking. Segments are numbered from 1 in m_pressedButton and from 0 in the arrays, hence
 * the + 1 and - 1 in the code.
 */
#include "NewInterface/IVXFuncSelectorView.h"

#include "NewInterface/IVXFuncSelectorController.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// A value up to 1 is a share of the view's width, a larger one a width in points. These add up to
// 0.99, and spans() gives the rest to the last segment.
constexpr double kColumnWidth[3] = {0.33, 0.33, 0.33};

} // namespace

IVXFuncSelectorView::IVXFuncSelectorView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("funcSelector"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Function"));
    SkinImages::loadGraphics();
}

QSize IVXFuncSelectorView::sizeHint() const
{
    return QSize(330, SkinImages::size(QStringLiteral("but_m")).height());
}

// For a state that is already decided: the controller is not asked. With 0 no segment is drawn
// pressed.
void IVXFuncSelectorView::setCurrentButton(int button)
{
    if (button == m_pressedButton) {
        return;
    }
    m_pressedButton = button;
    update();
}

// Each segment starts where the last one ended, and the ends are cut to whole points. At a width
// of 330 the share is 108.9, so the ends are 108, 216 and 324, the last raised to 330 to leave no
// dead strip at the right.
std::array<IVXFuncSelectorView::Span, 3> IVXFuncSelectorView::spans() const
{
    std::array<Span, 3> result;
    const double W = width();
    int start = 0;
    for (int i = 0; i < 3; ++i) {
        const double share = kColumnWidth[i] <= 1 ? kColumnWidth[i] * W : kColumnWidth[i];
        int end = int(start + share);
        if (i == 2) {
            end = std::max(end, int(W));
        }
        result[i] = {start, end};
        start = end;
    }
    return result;
}

// At a width of 330, x = 108 is still segment 1 and 108.5 is segment 2; x = 0 lies in none,
// because the start is excluded.
int IVXFuncSelectorView::segmentAt(qreal x) const
{
    const std::array<Span, 3> all = spans();
    for (int i = 0; i < 3; ++i) {
        if (all[i].start < x && x <= all[i].end) {
            return i + 1;
        }
    }
    return 0;
}

bool IVXFuncSelectorView::requestButton(int to)
{
    if (to < 1 || to > 3 || to == m_pressedButton) {
        return false;
    }
    // The controller is called while m_pressedButton still holds the old segment. Without a
    // controller the selection can't move this way.
    if (!m_controller || !m_controller->funcSelectorNeedChangeFromIndex(m_pressedButton, to)) {
        return false;
    }
    m_pressedButton = to;
    update();
    return true;
}

void IVXFuncSelectorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    static const char* const icons[3] = {"icon_backup", "icon_clone", "icon_synch"};
    const QString labels[3] = {tr("Backup"), tr("Clone"), tr("Synchronize")};
    const std::array<Span, 3> all = spans();
    for (int i = 0; i < 3; ++i) {
        const QRect segment(all[i].start, 0, all[i].end - all[i].start, height());
        drawButton(painter, segment, QLatin1String(icons[i]), labels[i], m_pressedButton == i + 1);
    }
    // With nothing selected (0) the index below would be -1, so no focus frame is drawn.
    if (hasFocus() && m_pressedButton >= 1) {
        const Span span = all[m_pressedButton - 1];
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(QRect(span.start + 3, 3, span.end - span.start - 7, height() - 7));
    }
}

void IVXFuncSelectorView::drawButton(QPainter& painter,
                                     const QRect& rect,
                                     const QString& icon,
                                     const QString& text,
                                     bool pressed)
{
    const qreal H = height();
    const qreal dpr = devicePixelRatioF();
    const QString left = pressed ? QStringLiteral("sel_but_left") : QStringLiteral("but_left");
    const QString middle = pressed ? QStringLiteral("sel_but_m") : QStringLiteral("but_m");
    const QString right = pressed ? QStringLiteral("sel_but_right") : QStringLiteral("but_right");
    const QSize l = SkinImages::size(left);
    const QSize m = SkinImages::size(middle);
    const QSize r = SkinImages::size(right);
    // Measured from the bottom-left: the segment from its y up to top = y + h.
    const qreal x = rect.x();
    const qreal w = rect.width();
    const qreal top = H; // the segment fills the view's height
    // Turns a rectangle measured from the bottom-left into the painter's top-left coordinates.
    const auto place = [H](qreal px, qreal py, qreal pw, qreal ph) {
        return WindowGeometry::flipped(QRectF(px, py, pw, ph), H);
    };
    painter.drawPixmap(place(x, top - l.height(), l.width(), l.height()).topLeft(), SkinImages::pixmap(left, l, dpr));
    painter.drawPixmap(place(x + w - r.width(), top - r.height(), r.width(), r.height()).topLeft(),
                       SkinImages::pixmap(right, r, dpr));
    // The left cap's width is taken off for both ends, so the middle meets the right cap only if
    // the caps are equally wide. In a segment narrower than both caps it is left out.
    const QSize stretched(int(w - 2 * l.width()), m.height());
    if (stretched.width() > 0) {
        painter.drawPixmap(place(x + l.width(), top - m.height(), stretched.width(), m.height()).topLeft(),
                           SkinImages::pixmap(middle, stretched, dpr));
    }
    // An empty text leaves out the icon too.
    if (text.isEmpty()) {
        return;
    }
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QSize iconSize = SkinImages::size(icon);
    // 8 points separate icon and label and 6 stay free: a segment of 108 with an icon of 20 leaves
    // 74 for the label, which is elided beyond that.
    const int available = std::max(0, int(w) - iconSize.width() - 8 - 6);
    const QString label = metrics.elidedText(text, Qt::ElideRight, available);
    const int labelWidth = metrics.horizontalAdvance(label);
    const int labelHeight = metrics.height();
    const int groupWidth = iconSize.width() + 8 + labelWidth;
    // Icon, gap and label are centred as one group: with an icon of 20 and a label of 40 the group
    // is 68 wide and starts 20 points into a segment of 108.
    const int iconX = int(x + (w - groupWidth) / 2);
    // As y grows upwards here, + 2 lifts the icon two points above the middle; the label below
    // gets the same lift.
    const int iconY = int((H - iconSize.height()) / 2 + 2);
    painter.drawPixmap(place(iconX, iconY, iconSize.width(), iconSize.height()).topLeft(),
                       SkinImages::pixmap(icon, iconSize, dpr));
    painter.setPen(Qt::white);
    const qreal labelY = (H - labelHeight) / 2 + 2;
    painter.drawText(place(iconX + iconSize.width() + 8, labelY, labelWidth + 1, labelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     label);
}

void IVXFuncSelectorView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int segment = segmentAt(event->position().x());
    if (segment == 0) {
        return;
    }
    requestButton(segment);
}

void IVXFuncSelectorView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const int step = event->key() == Qt::Key_Right ? 1 : -1;
        // At either end the clamp yields the current segment, which requestButton() refuses
        // without asking the controller. From 0 both keys lead to segment 1.
        requestButton(std::clamp(m_pressedButton + step, 1, 3));
        return;
    }
    QWidget::keyPressEvent(event);
}
