/*
 * Runs a borderless window that shows one frame view at a time: its own, holding plain content, or
 * one that arrives with a whole view set. Both setContentView overloads swap the view and record
 * its parts; layoutInstalledSet then places them from the window's size, the list's full height
 * and two saved side margins. A new window frame passes from setFrame through setFrameDisplay to
 * setFrameOnly, which ends in that same layout. A reloaded list enters at
 * arrangeMainViewsAndWindow instead, which sets a new height. Closing is only a request, put to
 * the set's controller and then to the application.
 */
#include "NewInterface/IVXMainWindow.h"

#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainWindowController.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/Registry/ICommon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <syslog.h>

namespace {

constexpr int kStatusLineHeight = 18;
constexpr int kStatusLineGap = 4;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultMarginHeight = 420;

// Prefers the screen the window is on and falls back to the primary one, also for a null window.
// With no screen at all the result is an empty rectangle, which setFrameDisplay checks for before
// it clamps.
QRect usableArea(const QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (window && window->screen()) {
        screen = window->screen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

IVXMainWindow::IVXMainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Varnex 2"));
    setAttribute(Qt::WA_NoSystemBackground, false);

    m_contentView = new IVXMainControlsView(this);
    m_contentView->setObjectName(QStringLiteral("windowControlsView"));
    // Plain content shows in this frame view: it keeps the head buttons so the window can always close.
    m_contentView->awakeFromNib();
    // The own frame view counts as installed from the start, so layout, activation and the context
    // menu have a view to work with before any set arrives.
    m_installedView = m_contentView;

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setToolTip(tr("Menu"));
    m_menuButton->setAccessibleName(tr("Menu"));
    m_menuButton->setIcon(QIcon(SkinImages::pixmap(QStringLiteral("VX_menu_button"), QSize(), 2.0)));
    m_menuButton->setIconSize(QSize(16, 16));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // The button owns the menu, although contextMenuEvent also opens it over the title.
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("mainMenu"));
    m_menuButton->setMenu(m_menu);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont statusFont = m_statusLine->font();
    statusFont.setPixelSize(11);
    m_statusLine->setFont(statusFont);
    m_statusLine->setStyleSheet(QStringLiteral("color: #3a3f46;"));

    // Starts at 640 by 445. Until the window is shown Qt holds back the resize event, so the first
    // layout comes with the show.
    resize(kDefaultWidth, kDefaultMarginHeight + 25);
    updateTitle();
}

IVXMainWindow::~IVXMainWindow() = default;

void IVXMainWindow::setContentView(IVXMainControlsView* controlsView,
                                   QWidget* marginAndScalingView,
                                   IVXBookmarkListView* bookmarkListView,
                                   QWidget* windowSizeBox,
                                   QObject* controller,
                                   bool setFrame)
{
    // 1.
    if (!controlsView || controlsView == m_installedView) {
        // Only the frame view is compared, so passing the installed view again with another list
        // or controller changes nothing.
        return;
    }
    // 2.
    const QRect frame = geometry();
    m_viewMarginAndScaling = marginAndScalingView;
    m_viewBookmarkList = bookmarkListView;
    m_boxWindowSizer = windowSizeBox;
    m_objWindowController = nullptr;
    // 3.
    if (controller) {
        // A cross cast from QObject to the interface; it gives null when the controller's class
        // does not implement it. The result is a plain pointer, so the controller must stay alive
        // for as long as performClose can reach it.
        m_objWindowController = dynamic_cast<IVXMainWindowController*>(controller);
        if (!m_objWindowController) {
            syslog(LOG_WARNING, "m_objWindowController not implemented protocol IVXMainWindowController!!!");
            setVisible(false);
            return;
        }
    }
    controlsView->setParent(this);
    controlsView->setWindowSizer(windowSizeBox);
    if (marginAndScalingView) {
        // The side margins are read before any setParent on this view, because reparenting moves a
        // widget to (0, 0) and would lose its x. For a frame view 640 wide with the margin view at
        // x 20 and 600 wide, both margins are 20. Later layouts depend on these two numbers alone.
        m_marginLeft = marginAndScalingView->x();
        m_marginRight = std::max(0, controlsView->width() - marginAndScalingView->x() - marginAndScalingView->width());
        if (marginAndScalingView->parentWidget() != controlsView) {
            marginAndScalingView->setParent(controlsView);
            // Qt hides a widget when its parent changes, so it must be shown again.
            marginAndScalingView->show();
        }
    }
    if (bookmarkListView && bookmarkListView->parentWidget() != controlsView) {
        bookmarkListView->setParent(controlsView);
        bookmarkListView->show();
    }
    // 4.
    if (setFrame) {
        // The subject is the new frame view, not the window: the set takes on the window's current
        // size while the window itself stays put.
        IVXMainWindow::setFrame(frame, controlsView, marginAndScalingView, bookmarkListView, nullptr, true);
    }
    // 5-6.
    if (m_installedView) {
        // The outgoing view is hidden but not deleted. It remains a child of the window, so it can
        // be installed again and still receives titles from updateTitle.
        m_installedView->deleteTrackingRect();
        m_installedView->hide();
    }
    m_installedView = controlsView;
    controlsView->setGeometry(rect());
    // changeEvent tells only the view installed at that moment, so a view coming in has to catch
    // up with the window's active state here.
    controlsView->enableHeadButtons(isActiveWindow());
    controlsView->show();
    // The layout comes before reset() because raising the minimum size can enlarge the window, and
    // reset() saves the frame and renews the hover area from the result.
    layoutInstalledSet();
    // 7.
    reset();
}

void IVXMainWindow::setContentView(QWidget* view)
{
    // Plain content fills the window's own frame view under its title bar.
    if (m_plainContent == view && m_installedView == m_contentView) {
        return;
    }
    if (m_plainContent && m_plainContent != view) {
        // The previous content is only hidden and stays a child of the own frame view. A null view
        // therefore leaves that frame empty.
        m_plainContent->hide();
    }
    m_plainContent = view;
    if (view) {
        view->setParent(m_contentView);
        view->show();
    }
    if (m_installedView != m_contentView) {
        if (m_installedView) {
            m_installedView->deleteTrackingRect();
            m_installedView->hide();
        }
        m_installedView = m_contentView;
        m_contentView->setGeometry(rect());
        m_contentView->show();
    }
    // Plain content takes the margin view's place, so layoutInstalledSet handles it too. With no
    // list, arrangeMainViewsAndWindow does nothing, and with no controller performClose has nobody
    // to ask.
    m_viewMarginAndScaling = view;
    m_viewBookmarkList = nullptr;
    m_boxWindowSizer = nullptr;
    m_objWindowController = nullptr;
    m_marginLeft = 0;
    m_marginRight = 0;
    layoutInstalledSet();
    reset();
}

void IVXMainWindow::reset()
{
    m_originalFrame = geometry();
    if (m_installedView) {
        m_installedView->changeTrackingRect();
    }
}

// Works on either kind of subject and returns without effect for any other widget. The frame's
// position matters only for a window, since a frame view is put at (0, 0) of its parent.
void IVXMainWindow::setFrame(const QRect& frame,
                             QWidget* subject,
                             QWidget* marginAndScalingView,
                             IVXBookmarkListView* bookmarkListView,
                             IVXMainControlsView* contentViewForWindow,
                             bool scalingControls)
{
    Q_UNUSED(scalingControls);
    auto* window = qobject_cast<IVXMainWindow*>(subject);
    auto* frameView = qobject_cast<IVXMainControlsView*>(subject);
    if (!window && !frameView) {
        return;
    }
    // 1-2.
    const int oldWidth = subject->width();
    int listHeight = 0;
    if (marginAndScalingView) {
        // The inset is both side margins together, measured before the subject is resized. With a
        // subject 640 wide and a margin view of 600 it is 40, so a frame 800 wide gives the margin
        // view 760.
        const int inset = oldWidth - marginAndScalingView->width();
        if (bookmarkListView) {
            listHeight = bookmarkListView->fullHeight();
            // The list is anchored to the bottom and keeps its x as the gap on both sides. In a
            // frame 600 high with a list of 150 it starts at 450, and the margin view fills the
            // 450 above.
            bookmarkListView->setGeometry(
                bookmarkListView->x(), frame.height() - listHeight, frame.width() - 2 * bookmarkListView->x(), listHeight);
            marginAndScalingView->setGeometry(
                marginAndScalingView->x(), 0, frame.width() - inset, frame.height() - listHeight);
        } else {
            marginAndScalingView->setGeometry(marginAndScalingView->x(), 0, frame.width() - inset, frame.height());
        }
    }
    // 3.
    if (window) {
        window->setFrameDisplay(frame);
        if (contentViewForWindow) {
            contentViewForWindow->changeTrackingRect();
        }
    } else {
        frameView->setGeometry(0, 0, frame.width(), frame.height());
    }
    // 4.
    if (listHeight != 0) {
        IVXMainControlsView* target = frameView ? frameView : contentViewForWindow;
        if (target) {
            target->setTransparentBottomMargin(listHeight);
        }
    }
}

void IVXMainWindow::setFrame(const QRect& frame, bool scalingControls)
{
    setFrame(frame, this, m_viewMarginAndScaling, m_viewBookmarkList, m_installedView, scalingControls);
    layoutInstalledSet();
}

// Qt holds the requested size to the minimum set earlier. The explicit layout is needed because a
// plain move sends no resize event and a hidden window gets its own only when shown.
void IVXMainWindow::setFrameOnly(const QRect& frame)
{
    setGeometry(frame);
    layoutInstalledSet();
}

void IVXMainWindow::setFrameDisplay(const QRect& frame)
{
    QRect target = frame;
    const QRect area = usableArea(this);
    if (area.isValid() && target.top() < area.top()) {
        // Moves the frame without shrinking it: with the area starting at 25, a frame at 10 and
        // 600 high becomes 25 and 600, so its bottom edge goes down by 15.
        target.moveTop(area.top());
    }
    setFrameOnly(target);
}

// The sender is not looked at; the installed list is the one measured.
void IVXMainWindow::needRearrange(IVXBookmarkListView* list)
{
    Q_UNUSED(list);
    arrangeMainViewsAndWindow();
}

void IVXMainWindow::arrangeMainViewsAndWindow()
{
    if (!m_viewBookmarkList || !m_viewMarginAndScaling) {
        return;
    }
    const int listHeight = m_viewBookmarkList->fullHeight();
    // 1.
    if (m_installedView) {
        m_installedView->setTransparentBottomMargin(listHeight);
    }
    // 2-4. The margin view keeps its height; the window's top edge stays where it was.
    const int height = listHeight + m_viewMarginAndScaling->height();
    // The minimum must follow the list before the frame is set, or a shrinking window would be
    // held at the old one. With a margin view of 420 and a list going from 200 to 100, the old
    // minimum is 587 but the new height 520. The height is worked out first, since a raised
    // minimum may resize the window and the margin view with it.
    setMinimumSize(IVXMainControlsView::kMinWidth, std::min(height, IVXMainControlsView::kMinHeight + listHeight));
    const QRect frame = geometry();
    setFrameOnly(QRect(frame.x(), frame.y(), frame.width(), height));
    // 5.
    if (m_installedView) {
        m_installedView->changeTrackingRect();
    }
}

void IVXMainWindow::layoutInstalledSet()
{
    const int W = width();
    const int H = height();
    if (m_installedView) {
        m_installedView->setGeometry(0, 0, W, H);
    }
    int listHeight = 0;
    if (m_viewBookmarkList) {
        listHeight = m_viewBookmarkList->fullHeight();
        m_viewBookmarkList->setGeometry(0, H - listHeight, W, listHeight);
        if (m_installedView) {
            m_installedView->setTransparentBottomMargin(listHeight);
        }
        // The list's height is added so that the part above it keeps at least kMinHeight: a list
        // of 150 gives a minimum height of 537.
        setMinimumSize(IVXMainControlsView::kMinWidth, IVXMainControlsView::kMinHeight + listHeight);
    } else if (m_installedView) {
        m_installedView->setTransparentBottomMargin(0);
    }
    if (m_viewMarginAndScaling && m_installedView == m_contentView) {
        // Plain content stands between the title bar and the window's own status line.
        const int top = m_contentView->titleRect().bottom() + 1;
        const int bottom = listHeight + kStatusLineHeight + kStatusLineGap;
        // If the title ends at row 20, a window 445 high without a list gives 445 - 21 - 22 = 402
        // for the content. The clamp keeps the height from going negative in a very low window.
        m_viewMarginAndScaling->setGeometry(m_marginLeft, top, W - m_marginLeft - m_marginRight, std::max(0, H - top - bottom));
    } else if (m_viewMarginAndScaling) {
        m_viewMarginAndScaling->setGeometry(m_marginLeft, 0, W - m_marginLeft - m_marginRight, H - listHeight);
    }
    placeWindowControls();
    if (!testAttribute(Qt::WA_TranslucentBackground)) {
        // The mask is cut for one exact size, so it is renewed with each layout.
        setMask(frameShape());
    }
}

void IVXMainWindow::placeWindowControls()
{
    const int W = width();
    const int H = height();
    const int listHeight = m_viewBookmarkList ? m_viewBookmarkList->fullHeight() : 0;
    m_menuButton->setGeometry(W - 30, 2, 24, 19);
    const int sizer = m_installedView ? m_installedView->sizerFrame().width() : 0;
    // Leaves 16 at both sides and the sizer grip's width on the right: 640 wide with a grip of 16
    // gives 592. Without a sizer box the grip's width is 0.
    m_statusLine->setGeometry(16,
                              H - listHeight - kStatusLineHeight - kStatusLineGap,
                              std::max(0, W - 32 - sizer),
                              kStatusLineHeight);
    // These controls are siblings of the frame views, and a newly parented frame view lands on top
    // of them, so they are raised after each layout.
    m_menuButton->raise();
    m_statusLine->raise();
}

QRegion IVXMainWindow::frameShape() const
{
    // The rectangle with its four corners rounded off in steps: the title bar's top corners and the
    // lowest tab's bottom corners.
    const int W = width();
    const int H = height();
    QRegion shape(0, 0, W, H);
    if (W < 12 || H < 12) {
        // A tiny window stays a plain rectangle, so cuts from opposite corners cannot meet.
        return shape;
    }
    // Each pair is a row counted from the top or bottom edge and the pixels removed at both its
    // ends. At width 640, row 0 loses columns 0 to 3 and 636 to 639, row 3 only columns 0 and 639.
    static const int steps[][2] = {{0, 4}, {1, 2}, {2, 1}, {3, 1}};
    for (const auto& step : steps) {
        const int row = step[0];
        const int cut = step[1];
        shape -= QRegion(0, row, cut, 1);
        shape -= QRegion(W - cut, row, cut, 1);
        shape -= QRegion(0, H - 1 - row, cut, 1);
        shape -= QRegion(W - cut, H - 1 - row, cut, 1);
    }
    return shape;
}

void IVXMainWindow::performMiniaturize()
{
    showMinimized();
}

void IVXMainWindow::performZoom()
{
    zoom();
}

// Toggles between the saved frame and the usable screen area. Resizing by hand does not clear
// m_zoom, so the next call still returns to the saved frame.
void IVXMainWindow::zoom()
{
    if (m_zoom) {
        setFrame(m_originalFrame, true);
        m_zoom = false;
    } else {
        // Must be saved before setFrame changes the geometry, or there would be no frame to go
        // back to.
        m_originalFrame = geometry();
        setFrame(usableArea(this), true);
        m_zoom = true;
    }
}

void IVXMainWindow::performClose()
{
    // A null controller counts as consent.
    if (m_objWindowController && !m_objWindowController->mayMainWindowClose()) {
        return;
    }
    // Closing the main window ends the application through its usual path (which finds the question
    // already answered).
    ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
}

QString IVXMainWindow::title() const
{
    return ICommon::currentFunctionKit() == 1 ? tr("Backup") : tr("Synchronization");
}

void IVXMainWindow::updateTitle()
{
    const QString text = title();
    setWindowTitle(QStringLiteral("Varnex 2 - %1").arg(text));
    // Frame views are direct children of the window, so hidden ones from earlier sets get the
    // title too and are up to date when they return.
    for (IVXMainControlsView* view : findChildren<IVXMainControlsView*>(Qt::FindDirectChildrenOnly)) {
        view->setTitle(text);
    }
}

void IVXMainWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the application agrees to quit; quitting then ends everything.
    event->ignore();
    performClose();
}

void IVXMainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        const bool key = isActiveWindow();
        if (m_installedView) {
            m_installedView->enableHeadButtons(key);
        }
        if (key) {
            Q_EMIT becameKey();
        }
    }
}

void IVXMainWindow::showEvent(QShowEvent* event)
{
    // It is not reset on hiding, so it tells whether the window was ever shown.
    m_wasShown = true;
    QWidget::showEvent(event);
    layoutInstalledSet();
}

void IVXMainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutInstalledSet();
}

void IVXMainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // The event's position is in window coordinates and titleRect in those of the frame view.
    // mapFrom requires the window to be an ancestor of that view, which installing it ensures.
    if (m_installedView && m_installedView->titleRect().contains(m_installedView->mapFrom(this, event->pos()))) {
        m_menu->popup(event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}
