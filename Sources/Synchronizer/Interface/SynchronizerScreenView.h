#pragma once

#include <QWidget>

class IVXBookmarkListView;
class IVXFuncSelectorView;
class IVXSynchronizerTopPanel;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;

// The synchroniser and cloner screen in its plain form: the project list, the current project's name,
// a page per function (the synchroniser's folders, direction and analyse preview; the cloner's volume
// pop-ups, pair status and content tree) and the row with the status line and the main button. Each
// widget carries its outlet's name.
class SynchronizerScreenView : public QWidget
{
    Q_OBJECT

public:
    explicit SynchronizerScreenView(QWidget* parent = nullptr);

    // Back to the other functions (the main window controller answers it).
    IVXFuncSelectorView* funcSelector = nullptr;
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
    // The row of controls.
    QToolButton* btnCreateSynchron = nullptr;
    QToolButton* btnDeleteSynchron = nullptr;
    QPushButton* btnProperties = nullptr;
    QLabel* tfStatus = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QPushButton* viewProcessIndicator = nullptr;
};
