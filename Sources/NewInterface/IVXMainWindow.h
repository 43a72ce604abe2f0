#pragma once

#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainControlsView.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

class IVXMainWindowController;
class QLabel;
class QMenu;
class QToolButton;

// The application's one main window: borderless, its whole visible frame drawn by the frame view of the
// installed view set, with the project list hanging under it as stacked tabs. A view set (frame view,
// margin view, project list, sizer box and the controller behind them) is installed per function; the
// window grows and shrinks with the list keeping its top edge, zooms between a saved frame and the
// screen, never goes above the screen's usable area, and asks the set's controller before it closes.
// The title bar's menu button (and its context menu) carries the application's menus; the status line
// sits above the list.
class IVXMainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit IVXMainWindow(QWidget* parent = nullptr);
    ~IVXMainWindow() override;

    // Installs a view set. Nothing happens for a null frame view or the one already installed. A
    // controller that does not implement IVXMainWindowController is refused: the window hides and the
    // set is not installed. With setFrame the set is first laid out to the window's current frame.
    void setContentView(IVXMainControlsView* controlsView,
                        QWidget* marginAndScalingView,
                        IVXBookmarkListView* bookmarkListView,
                        QWidget* windowSizeBox,
                        QObject* controller,
                        bool setFrame);
    // Plain content without a set of its own: shown inside the window's own frame view.
    void setContentView(QWidget* view);

    // The installed frame view (the window's own one until a set is installed).
    IVXMainControlsView* contentView() const
    {
        return m_installedView;
    }
    QWidget* marginAndScalingView() const
    {
        return m_viewMarginAndScaling;
    }
    IVXBookmarkListView* bookmarkListView() const
    {
        return m_viewBookmarkList;
    }

    // Saves the frame (zooming out returns to it) and renews the head buttons' hover area.
    void reset();
    QRect originalFrame() const
    {
        return m_originalFrame;
    }

    // Lays a set out to frame: the list at the bottom, as high as its full height, the margin view above
    // it to the top edge keeping its side insets; subject is the window (which takes the frame, clamped
    // under the top of the screen) or a frame view.
    static void setFrame(const QRect& frame,
                         QWidget* subject,
                         QWidget* marginAndScalingView,
                         IVXBookmarkListView* bookmarkListView,
                         IVXMainControlsView* contentViewForWindow,
                         bool scalingControls);
    void setFrame(const QRect& frame, bool scalingControls);
    // Takes frame, moved down when its top edge would lie above the usable area of the screen.
    void setFrameDisplay(const QRect& frame);
    // Sent by the list after it reloads: the window's height follows the list's, its top edge stays.
    void needRearrange(IVXBookmarkListView* list);
    void arrangeMainViewsAndWindow();

    void performMiniaturize();
    void performZoom();
    void zoom();
    bool isZoomed() const
    {
        return m_zoom;
    }
    // Asks the set's controller; a refusal leaves the window as it is, else the application quits
    // through its usual path.
    void performClose();

    // "Backup" while the Backup function shows, "Synchronization" for Clone and Synchronize.
    QString title() const;
    void updateTitle();

    QMenu* menu() const
    {
        return m_menu;
    }
    QToolButton* menuButton() const
    {
        return m_menuButton;
    }
    QLabel* statusLine() const
    {
        return m_statusLine;
    }
    bool wasShown() const
    {
        return m_wasShown;
    }
    // The shape the window is cut to (also where no compositor draws transparency).
    QRegion frameShape() const;

Q_SIGNALS:
    void becameKey();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void layoutInstalledSet();
    void placeWindowControls();
    void setFrameOnly(const QRect& frame);

    QRect m_originalFrame;
    bool m_zoom = false;
    IVXMainControlsView* m_contentView = nullptr; // the window's own frame view
    QPointer<IVXMainControlsView> m_installedView;
    QPointer<QWidget> m_viewMarginAndScaling;
    QPointer<IVXBookmarkListView> m_viewBookmarkList;
    QPointer<QWidget> m_boxWindowSizer;
    IVXMainWindowController* m_objWindowController = nullptr; // not owned
    QPointer<QWidget> m_plainContent;
    int m_marginLeft = 0;
    int m_marginRight = 0;

    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_statusLine = nullptr;
    bool m_wasShown = false;
};
