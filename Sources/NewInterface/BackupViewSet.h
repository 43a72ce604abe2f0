#pragma once

#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainViewSet.h"

class IDDOutlineView;
class IVXBookmarkListView;
class IVXFuncSelectorView;
class IVXProcessIndicatorView;
class IVXTopPanel;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QToolButton;

// The backup function's view set: its frame view (this view) holding the margin view with the
// function selector, the panel header with the current project's name and the template icons, the
// content outline, the row of content controls and the main button, the project list under it all,
// and the hidden sizer box at the margin view's bottom-right corner.
class BackupViewSet : public IVXMainControlsView
{
    Q_OBJECT

public:
    explicit BackupViewSet(QWidget* parent = nullptr);

    IVXMainViewSet viewSet(QObject* controller) const;

    QWidget* viewMarginAndScaling = nullptr;
    IVXBookmarkListView* backupList = nullptr;
    QWidget* boxWindowSizer = nullptr;
    IVXFuncSelectorView* funcSelector = nullptr;
    IVXTopPanel* topPanel = nullptr;
    QLabel* contentTitle = nullptr;
    QLabel* dragItemTitleView = nullptr;
    // Where the content templates' icons go.
    QWidget* templateBar = nullptr;
    IDDOutlineView* mainContentView = nullptr;
    // The outline's model until the content controller brings its own: the project's top-level items.
    QStandardItemModel* topLevelModel = nullptr;
    IVXProcessIndicatorView* processIndicator = nullptr;
    QWidget* _manageContentSegmentedControl = nullptr;
    QToolButton* addContentSegment = nullptr;
    QToolButton* deleteContentSegment = nullptr;
    QPushButton* _viewContentButton = nullptr;
    QPushButton* _propertiesButton = nullptr;
    QPushButton* btnRestoreBackup = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
