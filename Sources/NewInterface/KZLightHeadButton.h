#pragma once

#include <QAbstractButton>

// A round title-bar button (close, minimise or zoom). All three show the close button's inactive image
// while disabled (the window is not active) and their hover images together while the mouse is over any
// of them.
class KZLightHeadButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum HeadType
    {
        Close = 1,
        Minimize = 2,
        Zoom = 3,
    };

    // A button of buttonSize() centred on center (in the parent's coordinates).
    KZLightHeadButton(const QPoint& center, QWidget* parent);

    static QSize buttonSize();

    void setButtonType(int headType);
    int headType() const
    {
        return m_headType;
    }
    void setMOver(bool over);
    bool isMOver() const
    {
        return m_bMOver;
    }
    // The image name for the current state; pressed takes precedence over the mouse being over it.
    QString currentStateImage(bool pressed) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_headType = Close;
    bool m_bMOver = false;
};
