/*
 * Builds the widgets of the clone and synchronise screen once, in the constructor, and keeps them
 * in public members for other code to fill and connect. The margin view's layout holds the
 * selector, the title, a stack with one page per function, the project buttons and the main
 * button. The project list and the status line stand outside that layout: the list is placed by
 * resizeEvent or by the main window, the status line by marginViewResized. The constants below tie
 * the layout's bottom margin to the status line's place, so they must change together.
 */
#include "Synchronizer/Interface/SynchronizerScreenView.h"

#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The status line: as high as the window's own, just above the list, clear of the sizer grip.
constexpr int kStatusHeight = 18;
// The layout leaves 18 + 4 + 4 = 26 points free at the bottom of the margin view: the status line,
// the gap below it and four points between it and the main button.
constexpr int kStatusGap = 4;
// Used both for the layout's side margins and for the status line's left edge, so that the
// hand-placed line stays flush with the widgets above it.
constexpr int kSideInset = 16;

} // namespace

SynchronizerScreenView::SynchronizerScreenView(QWidget* parent)
    : MainViewSetFrame(QStringLiteral("syncContentView"), parent)
{
    contentTitle = new QLabel(viewMarginAndScaling);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    contentTitle->setFont(titleFont);
    contentTitle->setStyleSheet(QStringLiteral("color: #23272d;"));
    // With the width ignored, a long project name cannot force the window wider; the label takes
    // the width the layout has and the text is cut there.
    contentTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // The pages get their index from the order of the addWidget calls: 0 for the synchroniser, 1
    // for the cloner. Code that switches pages by index depends on this order.
    tvSyncModeContaiter = new QStackedWidget(viewMarginAndScaling);
    tvSyncModeContaiter->setObjectName(QStringLiteral("tvSyncModeContaiter"));

    // Synchroniser page.
    auto* syncPage = new QWidget(tvSyncModeContaiter);
    syncPage->setObjectName(QStringLiteral("synchronizerPage"));
    viewTopPanel = new IVXSynchronizerTopPanel(syncPage);
    ovFolderComparer = new QTreeView(syncPage);
    ovFolderComparer->setObjectName(QStringLiteral("ovFolderComparer"));
    // Lets the view measure one row and use its height for the rest, which keeps large trees
    // quick. It holds only while the rows are equally high.
    ovFolderComparer->setUniformRowHeights(true);
    ovFolderComparer->setAlternatingRowColors(true);
    btnSynchAnalyze = new QPushButton(tr("Analyze"), syncPage);
    btnSynchAnalyze->setObjectName(QStringLiteral("btnSynchAnalyze"));
    btnSynchAnalyze->setToolTip(tr("Show what a synchronization would copy"));
    auto* analyseRow = new QHBoxLayout;
    auto* preview = new QLabel(tr("Preview"), syncPage);
    preview->setBuddy(ovFolderComparer);
    analyseRow->addWidget(preview);
    analyseRow->addStretch(1);
    analyseRow->addWidget(btnSynchAnalyze);
    auto* syncLayout = new QVBoxLayout(syncPage);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->setSpacing(6);
    syncLayout->addWidget(viewTopPanel);
    syncLayout->addLayout(analyseRow);
    syncLayout->addWidget(ovFolderComparer, 1);
    tvSyncModeContaiter->addWidget(syncPage);

    // Cloner page.
    auto* clonePage = new QWidget(tvSyncModeContaiter);
    clonePage->setObjectName(QStringLiteral("clonerPage"));
    ppbChooseSourceDisk = new QComboBox(clonePage);
    ppbChooseSourceDisk->setObjectName(QStringLiteral("ppbChooseSourceDisk"));
    ppbChooseSourceDisk->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ppbChooseDestinationDisk = new QComboBox(clonePage);
    ppbChooseDestinationDisk->setObjectName(QStringLiteral("ppbChooseDestinationDisk"));
    ppbChooseDestinationDisk->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ivCloneParamsStatusIcon = new QLabel(clonePage);
    ivCloneParamsStatusIcon->setObjectName(QStringLiteral("ivCloneParamsStatusIcon"));
    // The fixed size keeps the text beside it from shifting when the icon is set or cleared.
    ivCloneParamsStatusIcon->setFixedSize(16, 16);
    tvCloneParamsStatus = new QLabel(clonePage);
    tvCloneParamsStatus->setObjectName(QStringLiteral("tvCloneParamsStatus"));
    // Text set here is read as markup, so a volume name put into it must be HTML-escaped first.
    // Links can be clicked and reached by keyboard; as opening external links is not switched on,
    // a click arrives as the linkActivated signal.
    tvCloneParamsStatus->setTextFormat(Qt::RichText);
    tvCloneParamsStatus->setTextInteractionFlags(Qt::TextBrowserInteraction);
    tvCloneParamsStatus->setWordWrap(true);
    auto* disks = new QFormLayout;
    disks->addRow(tr("Source:"), ppbChooseSourceDisk);
    disks->addRow(tr("Destination:"), ppbChooseDestinationDisk);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(ivCloneParamsStatusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(tvCloneParamsStatus, 1);
    ovDiskContent = new QTreeView(clonePage);
    ovDiskContent->setObjectName(QStringLiteral("ovDiskContent"));
    ovDiskContent->setUniformRowHeights(true);
    ovDiskContent->setAlternatingRowColors(true);
    auto* cloneLayout = new QVBoxLayout(clonePage);
    cloneLayout->setContentsMargins(0, 0, 0, 0);
    cloneLayout->setSpacing(6);
    cloneLayout->addLayout(disks);
    cloneLayout->addLayout(statusRow);
    cloneLayout->addWidget(ovDiskContent, 1);
    tvSyncModeContaiter->addWidget(clonePage);

    // The row of controls.
    btnCreateSynchron = makeSmallButton(
        viewMarginAndScaling, QStringLiteral("btnCreateSynchron"), QStringLiteral("+"), tr("New project"));
    btnDeleteSynchron = makeSmallButton(
        viewMarginAndScaling, QStringLiteral("btnDeleteSynchron"), QStringLiteral("\u2212"), tr("Delete project"));
    btnProperties = new QPushButton(tr("Settings"), viewMarginAndScaling);
    btnProperties->setObjectName(QStringLiteral("btnProperties"));

    viewProcessIndicator = new IVXProcessIndicatorView(viewMarginAndScaling);
    viewProcessIndicator->setObjectName(QStringLiteral("viewProcessIndicator"));
    // Keeps the layout from squeezing the indicator below its natural height when the window is
    // low.
    viewProcessIndicator->setMinimumHeight(viewProcessIndicator->sizeHint().height());

    tfStatus = new QLabel(viewMarginAndScaling);
    tfStatus->setObjectName(QStringLiteral("tfStatus"));
    // Messages carry folder and volume names; as plain text, a "<" in a name is shown and not
    // taken for markup.
    tfStatus->setTextFormat(Qt::PlainText);
    QFont statusFont = tfStatus->font();
    statusFont.setPixelSize(11);
    tfStatus->setFont(statusFont);
    tfStatus->setStyleSheet(QStringLiteral("color: #3a3f46;"));

    // A child of this view and not of the margin view: the list lies below the margin view and
    // takes no part in its layout.
    bmlSynchronList = new IVXBookmarkListView(this);
    bmlSynchronList->setObjectName(QStringLiteral("bmlSynchronList"));
    bmlSynchronList->setAcceptDrops(false);

    // Hands the base class two widgets created above, so this call has to stay after both.
    setListAndMainButton(bmlSynchronList, viewProcessIndicator);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(0);
    controls->addWidget(btnCreateSynchron);
    controls->addWidget(btnDeleteSynchron);
    controls->addStretch(1);
    controls->addWidget(btnProperties);

    auto* layout = new QVBoxLayout(viewMarginAndScaling);
    // Under the title bar; above the status line over the list.
    layout->setContentsMargins(kSideInset, 30, kSideInset, kStatusHeight + kStatusGap + 4);
    layout->setSpacing(8);
    layout->addWidget(funcSelector, 0, Qt::AlignHCenter);
    layout->addWidget(contentTitle);
    layout->addWidget(tvSyncModeContaiter, 1);
    layout->addLayout(controls);
    layout->addWidget(viewProcessIndicator);

    // Tab order: selector, the page's controls, project controls, main button, list of projects.
    setTabOrder(funcSelector, viewTopPanel);
    setTabOrder(viewTopPanel, btnSynchAnalyze);
    setTabOrder(btnSynchAnalyze, ovFolderComparer);
    setTabOrder(ovFolderComparer, ppbChooseSourceDisk);
    setTabOrder(ppbChooseSourceDisk, ppbChooseDestinationDisk);
    setTabOrder(ppbChooseDestinationDisk, ovDiskContent);
    setTabOrder(ovDiskContent, btnCreateSynchron);
    setTabOrder(btnCreateSynchron, btnDeleteSynchron);
    setTabOrder(btnDeleteSynchron, btnProperties);
    setTabOrder(btnProperties, viewProcessIndicator);
    setTabOrder(viewProcessIndicator, bmlSynchronList);
}

void SynchronizerScreenView::resizeEvent(QResizeEvent* event)
{
    MainViewSetFrame::resizeEvent(event);
    // The window lays an installed set out itself; a set on its own (not yet installed) keeps the same
    // shape: the list at the bottom as high as its rows, the margin view above it.
    if (!qobject_cast<IVXMainWindow*>(parentWidget())) {
        // With a height of 600 and rows 90 high, the list takes y 510 to 600 and the margin view
        // the 510 points above it.
        const int listHeight = bmlSynchronList->fullHeight();
        bmlSynchronList->setGeometry(0, height() - listHeight, width(), listHeight);
        viewMarginAndScaling->setGeometry(0, 0, width(), height() - listHeight);
        setTransparentBottomMargin(listHeight);
    }
}

void SynchronizerScreenView::marginViewResized()
{
    // The status line runs along the margin view's bottom, clear of the sizer grip.
    tfStatus->setGeometry(kSideInset,
                          viewMarginAndScaling->height() - kStatusHeight - kStatusGap,
                          std::max(0, viewMarginAndScaling->width() - 2 * kSideInset - kSizerBox),
                          kStatusHeight);
}
