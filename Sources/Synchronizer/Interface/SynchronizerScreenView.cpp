#include "Synchronizer/Interface/SynchronizerScreenView.h"

#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

SynchronizerScreenView::SynchronizerScreenView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("syncContentView"));
    funcSelector = new IVXFuncSelectorView(this);
    funcSelector->setFixedSize(funcSelector->sizeHint());
    bmlSynchronList = new IVXBookmarkListView(this);
    bmlSynchronList->setObjectName(QStringLiteral("bmlSynchronList"));
    bmlSynchronList->setMinimumHeight(110);
    bmlSynchronList->setAcceptDrops(false);

    contentTitle = new QLabel(this);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    contentTitle->setFont(titleFont);

    tvSyncModeContaiter = new QStackedWidget(this);
    tvSyncModeContaiter->setObjectName(QStringLiteral("tvSyncModeContaiter"));

    // Synchroniser page.
    auto* syncPage = new QWidget(tvSyncModeContaiter);
    syncPage->setObjectName(QStringLiteral("synchronizerPage"));
    viewTopPanel = new IVXSynchronizerTopPanel(syncPage);
    ovFolderComparer = new QTreeView(syncPage);
    ovFolderComparer->setObjectName(QStringLiteral("ovFolderComparer"));
    ovFolderComparer->setUniformRowHeights(true);
    ovFolderComparer->setAlternatingRowColors(true);
    btnSynchAnalyze = new QPushButton(tr("Analyze"), syncPage);
    btnSynchAnalyze->setObjectName(QStringLiteral("btnSynchAnalyze"));
    btnSynchAnalyze->setToolTip(tr("Show what a synchronization would copy"));
    auto* analyseRow = new QHBoxLayout;
    analyseRow->addWidget(new QLabel(tr("Preview"), syncPage));
    analyseRow->addStretch(1);
    analyseRow->addWidget(btnSynchAnalyze);
    auto* syncLayout = new QVBoxLayout(syncPage);
    syncLayout->setContentsMargins(0, 0, 0, 0);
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
    ivCloneParamsStatusIcon->setFixedSize(16, 16);
    tvCloneParamsStatus = new QLabel(clonePage);
    tvCloneParamsStatus->setObjectName(QStringLiteral("tvCloneParamsStatus"));
    tvCloneParamsStatus->setTextFormat(Qt::RichText);
    tvCloneParamsStatus->setTextInteractionFlags(Qt::TextBrowserInteraction);
    auto* disks = new QFormLayout;
    disks->addRow(tr("Source:"), ppbChooseSourceDisk);
    disks->addRow(tr("Destination:"), ppbChooseDestinationDisk);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(ivCloneParamsStatusIcon);
    statusRow->addWidget(tvCloneParamsStatus, 1);
    ovDiskContent = new QTreeView(clonePage);
    ovDiskContent->setObjectName(QStringLiteral("ovDiskContent"));
    ovDiskContent->setUniformRowHeights(true);
    ovDiskContent->setAlternatingRowColors(true);
    auto* cloneLayout = new QVBoxLayout(clonePage);
    cloneLayout->setContentsMargins(0, 0, 0, 0);
    cloneLayout->addLayout(disks);
    cloneLayout->addLayout(statusRow);
    cloneLayout->addWidget(ovDiskContent, 1);
    tvSyncModeContaiter->addWidget(clonePage);

    // The row of controls.
    btnCreateSynchron = new QToolButton(this);
    btnCreateSynchron->setObjectName(QStringLiteral("btnCreateSynchron"));
    btnCreateSynchron->setText(QStringLiteral("+"));
    btnCreateSynchron->setToolTip(tr("New project"));
    btnDeleteSynchron = new QToolButton(this);
    btnDeleteSynchron->setObjectName(QStringLiteral("btnDeleteSynchron"));
    btnDeleteSynchron->setText(QStringLiteral("\u2212"));
    btnDeleteSynchron->setToolTip(tr("Delete project"));
    btnProperties = new QPushButton(tr("Settings"), this);
    btnProperties->setObjectName(QStringLiteral("btnProperties"));
    tfStatus = new QLabel(this);
    tfStatus->setObjectName(QStringLiteral("tfStatus"));
    tfStatus->setTextFormat(Qt::PlainText);
    tfStatus->setMinimumWidth(80);
    tfStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator->setRange(0, 100);
    progressIndicator->setTextVisible(false);
    progressIndicator->setFixedWidth(120);
    viewProcessIndicator = new QPushButton(this);
    viewProcessIndicator->setObjectName(QStringLiteral("viewProcessIndicator"));
    viewProcessIndicator->setMinimumWidth(140);
    auto* controls = new QHBoxLayout;
    controls->addWidget(btnCreateSynchron);
    controls->addWidget(btnDeleteSynchron);
    controls->addWidget(btnProperties);
    controls->addWidget(tfStatus, 1);
    controls->addWidget(progressIndicator);
    controls->addWidget(viewProcessIndicator);

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(contentTitle);
    contentLayout->addWidget(tvSyncModeContaiter, 1);
    contentLayout->addLayout(controls);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(bmlSynchronList);
    splitter->addWidget(content);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(funcSelector, 0, Qt::AlignHCenter);
    layout->addWidget(splitter);
}
