#pragma once

#include "NewInterface/MainViewSetFrame.h"

class IVXBookmarkListView;
class IVXProcessIndicatorView;
class IVXSynchronizerTopPanel;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;

// The Clone and Synchronize functions' view set: its frame view (this view) holding the margin view
// with the function selector, the current project's name, a page per function (the synchroniser's
// folders, direction and analyse preview; the cloner's volume pop-ups, pair status and content tree),
// the row of project controls, the main button and the status line, with the project list under it all
// and the hidden sizer box at the margin view's bottom-right corner. Each widget carries its outlet's
// name.
class SynchronizerScreenView : public MainViewSetFrame
{
    Q_OBJECT

public:
    explicit SynchronizerScreenView(QWidget* parent = nullptr);

    IVXBookmarkListView* bmlSynchronList = nullptr;
    QLabel* contentTitle = nullptr;
    QStackedWidget* tvSyncModeContaiter = nullptr;
    // Synchroniser page.
    IVXSynchronizerTopPanel* viewTopPanel = nullptr;
    QTreeView* ovFolderComparer = nullptr;
    QPushButton* btnSynchAnalyze = nullptr;
    // Cloner page.
    QComboBox* ppbChooseSourceDisk = nullptr;
    QComboBox* ppbChooseDestinationDisk = nullptr;
    QLabel* ivCloneParamsStatusIcon = nullptr;
    QLabel* tvCloneParamsStatus = nullptr;
    QTreeView* ovDiskContent = nullptr;
    // The row of controls, the main button and the status line.
    QToolButton* btnCreateSynchron = nullptr;
    QToolButton* btnDeleteSynchron = nullptr;
    QPushButton* btnProperties = nullptr;
    IVXProcessIndicatorView* viewProcessIndicator = nullptr;
    QLabel* tfStatus = nullptr;

protected:
    void marginViewResized() override;
    void resizeEvent(QResizeEvent* event) override;
};
