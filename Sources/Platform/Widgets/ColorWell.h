#pragma once

#include <QColor>
#include <QPushButton>

// A colour well: a button that shows a colour as a swatch. Clicking it asks for the colour panel
// (colorPanelRequested); the owner decides which panel and copies its colour back with setColor().
class ColorWell : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ColorWell(QWidget* parent = nullptr);

    QColor color() const
    {
        return m_color;
    }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

Q_SIGNALS:
    void colorChanged(const QColor& color);
    void colorPanelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::white;
};
