#pragma once

#include <QPointer>
#include <QWidget>

class IBContentViewController;
class QLabel;
class QPushButton;
class QTreeView;

// The content details: a panel beside the main content list that shows the expandable content
// outline of the current project (children read from disk as folders open, "Included" boxes, sizes and
// dates). The main content controller is the outline's data source.
class IDetailedContentDrawerController : public QWidget
{
    Q_OBJECT

public:
    explicit IDetailedContentDrawerController(QWidget* parent = nullptr);

    void setContentController(IBContentViewController* controller);
    IBContentViewController* contentController() const;
    // Shows the panel (the parent window is where it stands; the delegate is told nothing).
    void showWindowForParentWindow(QWidget* parentWindow);
    void closeButton();

    QTreeView* m_contentView = nullptr;
    QLabel* label = nullptr;
    QPushButton* closeButtonWidget = nullptr;

private:
    QPointer<IBContentViewController> _contentController;
};
