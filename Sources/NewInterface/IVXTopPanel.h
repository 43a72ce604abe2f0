#pragma once

#include <QWidget>

// The panel header above the backup content: a three-slice band whose top edge lies 23 points below
// the view's top edge.
class IVXTopPanel : public QWidget
{
    Q_OBJECT

public:
    explicit IVXTopPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
