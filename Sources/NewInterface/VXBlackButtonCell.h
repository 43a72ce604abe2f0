#pragma once

#include <QPushButton>

// The skinned three-slice "Restore" button: its images by state (disabled, pressed, plain) and its
// title in 10 points, a lighter grey while enabled. The title is drawn as written ("&" stays "&").
class VXBlackButtonCell : public QPushButton
{
    Q_OBJECT

public:
    explicit VXBlackButtonCell(const QString& title, QWidget* parent = nullptr);

    // The three image names for the current state: left, centre, right.
    QStringList stateImages() const;
    QColor titleColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
