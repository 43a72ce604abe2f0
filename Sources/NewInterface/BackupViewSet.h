#pragma once

#include "NewInterface/MainViewSetFrame.h"

class IDDImageView;
class IDDOutlineView;
class IDetailedContentDrawerController;
class QAbstractItemView;
class IVXBookmarkListView;
class IVXProcessIndicatorView;
class IVXTopPanel;
class QLabel;
class QPushButton;
class QToolButton;

// The backup function's view set: its frame view (this view) holding the margin view with the
// function selector, the panel header with the current project's name and the template icons, the
// content outline, the row of content controls and the main button, the project list under it all,
// and the hidden sizer box at the margin view's bottom-right corner.
class BackupViewSet : public MainViewSetFrame
{
    Q_OBJECT

public:
    explicit BackupViewSet(QWidget* parent = nullptr);

    // The template names behind the template buttons.
    static const QStringList& templateNames();

    IVXBookmarkListView* backupList = nullptr;
    IVXTopPanel* topPanel = nullptr;
    QLabel* contentTitle = nullptr;
    QLabel* dragItemTitleView = nullptr;
    // Where the content templates' icons go.
    QWidget* templateBar = nullptr;
    // The five template icons in the template bar, in the order of the template names they add: a click
    // adds the template, and so does a drag onto the content list.
    QList<IDDImageView*> templateViews;
    IDDOutlineView* mainContentView = nullptr;
    // Beside the outline: the project's whole content, folders open.
    IDetailedContentDrawerController* detailedContentDrawer = nullptr;
    IVXProcessIndicatorView* processIndicator = nullptr;
    QWidget* _manageContentSegmentedControl = nullptr;
    QToolButton* addContentSegment = nullptr;
    QToolButton* deleteContentSegment = nullptr;
    QPushButton* _viewContentButton = nullptr;
    QPushButton* _propertiesButton = nullptr;
    QPushButton* btnRestoreBackup = nullptr;

Q_SIGNALS:
    // Files dropped on the details outline (the content outline says so itself).
    void filesDropped(const QStringList& paths);
    // The Delete key or the menu in a content outline.
    void deleteRequested(QAbstractItemView* outline);
    // A template icon was clicked (or pressed with the keyboard).
    void templateChosen(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
