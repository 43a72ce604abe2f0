#pragma once

#include <QWidget>

#include <array>

class IVXFuncSelectorController;

// The three-segment switch of the functions Backup (1), Clone (2) and Synchronize (3). A click on
// another segment (or Left and Right with the keyboard) asks the controller, and only its yes moves
// the selection.
class IVXFuncSelectorView : public QWidget
{
    Q_OBJECT

public:
    struct Span
    {
        int start = 0;
        int end = 0;
    };

    explicit IVXFuncSelectorView(QWidget* parent = nullptr);

    // Not owned; null clears it.
    void setController(IVXFuncSelectorController* controller)
    {
        m_controller = controller;
    }
    IVXFuncSelectorController* controller() const
    {
        return m_controller;
    }
    void setCurrentButton(int button);
    int currentButton() const
    {
        return m_pressedButton;
    }
    // Segment i (0 to 2) runs over start < x <= end.
    std::array<Span, 3> spans() const;
    // The segment (1 to 3) a click at x falls in, 0 for none.
    int segmentAt(qreal x) const;
    // Asks the controller to move to segment to; answers whether the selection moved.
    bool requestButton(int to);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drawButton(QPainter& painter, const QRect& rect, const QString& icon, const QString& text, bool pressed);

    int m_pressedButton = 0;
    IVXFuncSelectorController* m_controller = nullptr; // not owned
};
