#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class KZLightHeadButton;

// The frame view of the main window: it draws the whole skin (title bar, edges, groove, title and sizer
// grip) above a transparent bottom strip where the project list draws its tabs, carries the three head
// buttons, and moves the window when its body is dragged or resizes it when its sizer is dragged.
// Each view set of the window has one; the window makes one for itself too.
class IVXMainControlsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinWidth = 392;
    static constexpr int kMinHeight = 387;

    explicit IVXMainControlsView(QWidget* parent = nullptr);

    // Creates the head buttons and sets the minimum size the sizer keeps.
    void awakeFromNib();

    void setTitle(const QString& title);
    QString title() const
    {
        return m_title;
    }
    // The sizer box: hidden, its frame places the sizer grip.
    void setWindowSizer(QWidget* box);
    QWidget* windowSizer() const
    {
        return m_boxWindowSizer;
    }
    // The strip at the bottom left undrawn for the project list; a negative height counts as 0.
    void setTransparentBottomMargin(int margin);
    int transparentBottomMargin() const
    {
        return m_transparentBottomMargin;
    }
    QSize minSize() const
    {
        return m_minSize;
    }

    // Centre of head button i, from the view's left edge and down from its top edge.
    static QPoint headButtonCenterByIndex(int i);
    void createHeadButtons();
    KZLightHeadButton* headButton(int i) const;
    void enableHeadButtons(bool enabled);
    QRect getHeadButtonsRect() const;
    void changeTrackingRect();
    void deleteTrackingRect();
    void mouseOnHeadButtons(bool over);

    // Where a press moves the window, a double click minimises it and the context menu opens: from the
    // zoom button's right edge to the view's right edge, the top 23 points (2 above the view).
    QRect titleRect() const;
    // The sizer grip: the size of its image at the bottom-right corner of the sizer box (empty without one).
    QRect sizerFrame() const;

    // The head buttons' actions.
    void performClose();
    void performMiniaturize();
    void performZoom();

    bool isResizing() const
    {
        return m_isResizing;
    }
    bool isDragging() const
    {
        return m_isDragging;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void drawBackground(const QRect& dirty);
    int minimumHeightWithList() const;
    // The head buttons, and the hover area under them, stay above every other child (the margin view
    // and the project list are added later and would cover them).
    void raiseHeadButtons();
    // Whether the pointer is over the buttons or the gaps between them.
    bool isPointerOnHeadButtons() const;

    KZLightHeadButton* m_headButtons[3] = {nullptr, nullptr, nullptr};
    // The hover area over getHeadButtonsRect, gaps between the buttons included: shown while tracking.
    QWidget* m_trackingArea = nullptr;
    QPointer<QWidget> m_boxWindowSizer;
    QSize m_minSize;
    bool m_isResizing = false;
    bool m_isDragging = false;
    bool m_systemTried = false;
    bool m_systemActive = false;
    QRect m_startWindowFrame;
    QPoint m_startLocation;
    int m_transparentBottomMargin = 0;
    QString m_title;
};
