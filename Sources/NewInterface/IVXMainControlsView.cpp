/*
 * Paints a window's frame from skin images and does the work of its title bar: three head buttons,
 * moving by drag, resizing by a grip and minimizing by double-click. A press records the window's
 * frame and the pointer, the first move offers the gesture to the window system, and if that
 * declines, later moves compute the new frame from the recorded start until the release. The
 * buttons light up together, driven by a hover area that lies beneath them and is placed by
 * changeTrackingRect(). awakeFromNib() has to run after construction, since it makes the buttons
 * and sets the minimum size.
 */
#include "NewInterface/IVXMainControlsView.h"

#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/KZLightHeadButton.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"

#include <QChildEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace {

QSize imageSize(const char* name)
{
    return SkinImages::size(QLatin1String(name));
}

// The target is in painter coordinates, already flipped. The image is requested at the target's
// size, which is how the border pieces stretch with the window; an empty target or one outside the
// dirty area costs nothing.
void drawImage(QPainter& painter, const char* name, const QRectF& target, const QRect& dirty)
{
    if (target.isEmpty() || !target.intersects(dirty)) {
        return;
    }
    const QSize size = target.size().toSize();
    painter.drawPixmap(target.topLeft(), SkinImages::pixmap(QLatin1String(name), size, painter.device()->devicePixelRatioF()));
}

} // namespace

IVXMainControlsView::IVXMainControlsView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewMainControls"));
    setMouseTracking(true);
    SkinImages::loadGraphics();
}

// A repeated call adds no second set of buttons, as createHeadButtons() skips those that exist.
void IVXMainControlsView::awakeFromNib()
{
    createHeadButtons();
    m_minSize = QSize(kMinWidth, kMinHeight);
}

void IVXMainControlsView::setTitle(const QString& title)
{
    m_title = title;
    // Both passes of the title text lie between 2 and 22 points from the top, so this strip is
    // enough to repaint.
    update(0, 0, width(), 24);
}

// The box serves only as a place marker: sizerFrame() reads its geometry. Hidden, it takes no
// mouse presses, so those on the grip reach this view.
void IVXMainControlsView::setWindowSizer(QWidget* box)
{
    m_boxWindowSizer = box;
    if (box) {
        box->hide();
    }
}

// The strip of this height at the bottom is left unpainted by the body and the side borders. A
// negative margin counts as 0.
void IVXMainControlsView::setTransparentBottomMargin(int margin)
{
    m_transparentBottomMargin = std::max(0, margin);
    update();
}

// The centres are at x = 15, 36 and 57, all 12 points below the top edge.
QPoint IVXMainControlsView::headButtonCenterByIndex(int i)
{
    return QPoint(15 + 21 * i, 12);
}

void IVXMainControlsView::createHeadButtons()
{
    static const char* const names[3] = {"headCloseButton", "headMinimizeButton", "headResizeButton"};
    // The area stays hidden until changeTrackingRect() gives it a size. Its Enter and Leave events
    // come to eventFilter().
    if (!m_trackingArea) {
        m_trackingArea = new QWidget(this);
        m_trackingArea->setObjectName(QStringLiteral("headButtonsTrackingArea"));
        m_trackingArea->hide();
        m_trackingArea->installEventFilter(this);
    }
    for (int i = 0; i < 3; ++i) {
        if (m_headButtons[i]) {
            continue;
        }
        auto* button = new KZLightHeadButton(headButtonCenterByIndex(i), this);
        button->setObjectName(QLatin1String(names[i]));
        button->setButtonType(i + 1);
        switch (i) {
        case 0:
            button->setToolTip(tr("Close"));
            connect(button, &QAbstractButton::clicked, this, &IVXMainControlsView::performClose);
            break;
        case 1:
            button->setToolTip(tr("Minimize"));
            connect(button, &QAbstractButton::clicked, this, &IVXMainControlsView::performMiniaturize);
            break;
        default:
            button->setToolTip(tr("Zoom"));
            connect(button, &QAbstractButton::clicked, this, &IVXMainControlsView::performZoom);
            break;
        }
        button->show();
        m_headButtons[i] = button;
    }
    raiseHeadButtons();
}

// The order matters: the area goes up first and the buttons after it, or it would cover them and
// take their clicks.
void IVXMainControlsView::raiseHeadButtons()
{
    if (m_trackingArea) {
        m_trackingArea->raise();
    }
    for (KZLightHeadButton* button : m_headButtons) {
        if (button) {
            button->raise();
        }
    }
}

KZLightHeadButton* IVXMainControlsView::headButton(int i) const
{
    return i >= 0 && i < 3 ? m_headButtons[i] : nullptr;
}

void IVXMainControlsView::enableHeadButtons(bool enabled)
{
    for (KZLightHeadButton* button : m_headButtons) {
        if (button) {
            button->setEnabled(enabled);
            button->update();
        }
    }
}

// Spans from the first button to the third, with the height of the first. It is empty while either
// is missing, which makes changeTrackingRect() hide the hover area.
QRect IVXMainControlsView::getHeadButtonsRect() const
{
    if (!m_headButtons[0] || !m_headButtons[2]) {
        return QRect();
    }
    const QRect close = m_headButtons[0]->geometry();
    const QRect zoom = m_headButtons[2]->geometry();
    return QRect(close.topLeft(), QPoint(zoom.right(), close.bottom()));
}

// To be called whenever the buttons' row or the window may have changed. The area is placed and
// stacked before the hover is worked out, because isPointerOnHeadButtons() depends on its
// visibility.
void IVXMainControlsView::changeTrackingRect()
{
    const QRect area = getHeadButtonsRect();
    if (m_trackingArea) {
        m_trackingArea->setGeometry(area);
        m_trackingArea->setVisible(!area.isEmpty());
    }
    raiseHeadButtons();
    // The list reloads (a volume mounted, a project's state changed) while the pointer may rest on a
    // button: the hover stays with the pointer and ends when it leaves the row.
    mouseOnHeadButtons(isPointerOnHeadButtons());
}

bool IVXMainControlsView::isPointerOnHeadButtons() const
{
    if (!m_trackingArea || !m_trackingArea->isVisible()) {
        return false;
    }
    if (m_trackingArea->underMouse()) {
        return true;
    }
    // A pointer on a button is no longer over the area beneath it, so the buttons have to be asked
    // as well.
    for (const KZLightHeadButton* button : m_headButtons) {
        if (button && button->underMouse()) {
            return true;
        }
    }
    return false;
}

// The area is only hidden, not destroyed; the next changeTrackingRect() shows it again.
void IVXMainControlsView::deleteTrackingRect()
{
    if (m_trackingArea) {
        m_trackingArea->hide();
    }
}

void IVXMainControlsView::mouseOnHeadButtons(bool over)
{
    for (KZLightHeadButton* button : m_headButtons) {
        // Only a button whose state changes is repainted, so repeated calls with the same value
        // are cheap.
        if (button && button->isMOver() != over) {
            button->setMOver(over);
            button->update();
        }
    }
}

// Starts right of the third button, or at the left edge before the buttons exist. Within the view
// it covers y = 0 to 20.
QRect IVXMainControlsView::titleRect() const
{
    const int left = m_headButtons[2] ? m_headButtons[2]->geometry().right() + 1 : 0;
    // 23 points high from 2 points above the view's top edge.
    return QRect(left, -2, width() - left, 23);
}

// The grip sits in the bottom-right corner of the box: a box at x = 280 and 20 wide ends at 300,
// so a grip of 15 starts at 285. Without a box the result is empty, so no grip is drawn and every
// left press that is accepted starts a move.
QRect IVXMainControlsView::sizerFrame() const
{
    if (!m_boxWindowSizer) {
        return QRect();
    }
    QRect box = m_boxWindowSizer->geometry();
    // A widget's geometry is relative to its parent, so a box nested deeper is mapped to this
    // view. mapTo() requires that parent to be a descendant of this view.
    if (m_boxWindowSizer->parentWidget() && m_boxWindowSizer->parentWidget() != this) {
        box.moveTopLeft(m_boxWindowSizer->parentWidget()->mapTo(this, box.topLeft()));
    }
    const QSize grip = imageSize("KZWindowSizer");
    return QRect(box.right() + 1 - grip.width(), box.bottom() + 1 - grip.height(), grip.width(), grip.height());
}

// The view must outlive the main window's handling of the call, since the hover is refreshed
// afterwards. The same holds for the two methods below.
void IVXMainControlsView::performClose()
{
    if (auto* main = qobject_cast<IVXMainWindow*>(window())) {
        main->performClose();
    }
    changeTrackingRect();
}

void IVXMainControlsView::performMiniaturize()
{
    if (auto* main = qobject_cast<IVXMainWindow*>(window())) {
        main->performMiniaturize();
    }
    changeTrackingRect();
}

void IVXMainControlsView::performZoom()
{
    if (auto* main = qobject_cast<IVXMainWindow*>(window())) {
        main->performZoom();
    }
    changeTrackingRect();
}

void IVXMainControlsView::paintEvent(QPaintEvent* event)
{
    drawBackground(event->rect());
}

// Coordinates count from the bottom-left and pass through at(). Later pieces cover earlier ones:
// body, borders, grip, title, then the groove.
void IVXMainControlsView::drawBackground(const QRect& dirty)
{
    QPainter painter(this);
    const qreal W = width();
    const qreal H = height();
    const qreal B = m_transparentBottomMargin;
    const auto at = [H](qreal x, qreal y, qreal w, qreal h) {
        return WindowGeometry::flipped(QRectF(x, y, w, h), H);
    };
    const QSize lt = imageSize("lightLT");
    const QSize mt = imageSize("lightMT");
    const QSize rt = imageSize("lightRT");
    const QSize lm = imageSize("lightLM");
    const QSize rm = imageSize("lightRM");

    // Reaches from the transparent margin up to the lower edge of the top border. With H = 400, B
    // = 10 and a top border of 30, it fills y = 30 to 390 on screen.
    const QRectF body = at(0, B, W, H - mt.height() - B);
    if (body.intersects(dirty)) {
        painter.fillRect(body, QColor::fromRgbF(0.87f, 0.87f, 0.87f));
    }
    drawImage(painter, "lightLM", at(0, B, lm.width(), H - lt.height() - B), dirty);
    drawImage(painter, "lightLT", at(0, H - lt.height(), lt.width(), lt.height()), dirty);
    drawImage(painter, "lightMT", at(lt.width(), H - mt.height(), W - lt.width() - rt.width(), mt.height()), dirty);
    drawImage(painter, "lightRM", at(W - rm.width(), B, rm.width(), H - rt.height() - B), dirty);
    drawImage(painter, "lightRT", at(W - rt.width(), H - rt.height(), rt.width(), rt.height()), dirty);
    drawImage(painter, "KZWindowSizer", sizerFrame(), dirty);

    // Only a null title skips the drawing.
    if (!m_title.isNull()) {
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // 70 points stay free on each side, which keeps the title centred in the whole view and
        // not just in the space beside the buttons.
        const int boxWidth = std::max(0, width() - 140);
        const QString text = metrics.elidedText(m_title, Qt::ElideRight, boxWidth);
        // The white copy goes first, one point right of and below the dark one, so it shows as a
        // light edge under the letters.
        painter.setPen(QColor::fromRgbF(1, 1, 1));
        painter.drawText(at(71, H - 22, boxWidth, 19), Qt::AlignCenter, text);
        painter.setPen(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
        painter.drawText(at(70, H - 21, boxWidth, 19), Qt::AlignCenter, text);
    }

    const QSize groove = imageSize("KZHorizontalGroove");
    // Source mode replaces the pixels beneath, alpha included, instead of blending with them. It
    // stays set on the painter, so anything drawn after the groove would be affected too.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawImage(painter, "KZHorizontalGroove", at(0, H - groove.height() - 23, W, groove.height()), rect());
}

// The list's height is added so that resizing can't squeeze it out: a minimum of 300 and a list of
// 125 give 425. In another kind of window, or without a list, the plain minimum applies.
int IVXMainControlsView::minimumHeightWithList() const
{
    const auto* main = qobject_cast<const IVXMainWindow*>(window());
    const IVXBookmarkListView* list = main ? main->bookmarkListView() : nullptr;
    return m_minSize.height() + (list ? list->fullHeight() : 0);
}

void IVXMainControlsView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton
        || (titleRect().contains(at) && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))) {
        // A right click or a Control-click in the title bar asks for the context menu.
        event->ignore();
        return;
    }
    // Moves are measured from this start and not from the previous event, so limiting the size in
    // between adds up no error. The pointer is kept in global coordinates because the view moves
    // along with the window.
    m_startWindowFrame = window()->geometry();
    m_startLocation = event->globalPosition().toPoint();
    m_systemTried = false;
    m_systemActive = false;
    if (sizerFrame().contains(at)) {
        m_isResizing = true;
    } else {
        m_isDragging = true;
    }
}

void IVXMainControlsView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking also delivers moves with no button held.
    if (!m_isResizing && !m_isDragging) {
        return;
    }
    QWidget* top = window();
    if (!m_systemTried) {
        // The window system moves and resizes where it can (it also knows the screen's edges and, on
        // Wayland, alone decides positions); by hand otherwise.
        m_systemTried = true;
        QWindow* handle = top->windowHandle();
        if (handle && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_systemActive = m_isResizing ? handle->startSystemResize(Qt::RightEdge | Qt::BottomEdge)
                                          : handle->startSystemMove();
        }
    }
    // Once the system has taken the gesture, moving by hand as well would work against it.
    if (m_systemActive) {
        return;
    }
    const QPoint now = event->globalPosition().toPoint();
    const int dx = now.x() - m_startLocation.x();
    const int dy = now.y() - m_startLocation.y(); // positive when the mouse moved down
    if (m_isResizing) {
        // Only the right and bottom edges follow the pointer. From 600 x 400, a pointer 50 to the
        // left and 30 down gives 550 x 430, and a minimum width of 580 would then raise it to 580
        // x 430.
        QRect frame(m_startWindowFrame.topLeft(), QSize(m_startWindowFrame.width() + dx, m_startWindowFrame.height() + dy));
        if (m_minSize.width() > 0) {
            frame.setWidth(std::max(frame.width(), m_minSize.width()));
        }
        if (m_minSize.height() > 0) {
            // The top edge stays where it was.
            frame.setHeight(std::max(frame.height(), minimumHeightWithList()));
        }
        // While the pointer moves beyond the minimum size the frame stays the same, and the window
        // isn't set again.
        if (frame != top->geometry()) {
            if (auto* main = qobject_cast<IVXMainWindow*>(top)) {
                main->setFrame(frame, true);
            } else {
                top->setGeometry(frame);
            }
            changeTrackingRect();
        }
    } else {
        const QRect frame = m_startWindowFrame.translated(dx, dy);
        if (frame != top->geometry()) {
            if (auto* main = qobject_cast<IVXMainWindow*>(top)) {
                main->setFrameDisplay(frame);
            } else {
                top->setGeometry(frame);
            }
        }
    }
}

void IVXMainControlsView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button leaves a running drag or resize alone.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_startWindowFrame = QRect();
    m_startLocation = QPoint();
    if (m_isResizing) {
        m_isResizing = false;
    } else {
        m_isDragging = false;
    }
    m_systemActive = false;
}

void IVXMainControlsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && titleRect().contains(event->position().toPoint())) {
        // Ends any gesture before the window is minimized, so a move that follows can't drag it.
        m_isDragging = false;
        m_isResizing = false;
        performMiniaturize();
        return;
    }
    // Qt's default handles a double-click as a press, so elsewhere it starts a move or resize
    // through mousePressEvent().
    QWidget::mouseDoubleClickEvent(event);
}

// A new child is stacked on top of its siblings and could cover the buttons, so they are raised
// again. This also runs while createHeadButtons() is still adding them, which is why
// raiseHeadButtons() tolerates missing ones.
void IVXMainControlsView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) {
        raiseHeadButtons();
    }
}

bool IVXMainControlsView::eventFilter(QObject* watched, QEvent* event)
{
    // Over the gaps between the buttons the pointer is still over the row: the hover area says so.
    if (m_trackingArea && watched == m_trackingArea) {
        if (event->type() == QEvent::Enter) {
            mouseOnHeadButtons(true);
        } else if (event->type() == QEvent::Leave) {
            mouseOnHeadButtons(false);
        }
    }
    // The events are only observed; the area still receives them.
    return QWidget::eventFilter(watched, event);
}
