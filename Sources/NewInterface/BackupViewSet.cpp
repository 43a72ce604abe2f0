#include "NewInterface/BackupViewSet.h"

#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IImageTextCell.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "NewInterface/IVXTopPanel.h"
#include "NewInterface/VXBlackButtonCell.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSizerBox = 16;

} // namespace

BackupViewSet::BackupViewSet(QWidget* parent)
    : IVXMainControlsView(parent)
{
    setObjectName(QStringLiteral("backupViewSet"));
    awakeFromNib();
    resize(640, 420);

    viewMarginAndScaling = new QWidget(this);
    viewMarginAndScaling->setObjectName(QStringLiteral("viewMarginAndScaling"));
    viewMarginAndScaling->setGeometry(0, 0, width(), height());
    viewMarginAndScaling->installEventFilter(this);

    funcSelector = new IVXFuncSelectorView(viewMarginAndScaling);
    funcSelector->setFixedSize(funcSelector->sizeHint());

    topPanel = new IVXTopPanel(viewMarginAndScaling);
    contentTitle = new QLabel(topPanel);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    contentTitle->setFont(titleFont);
    contentTitle->setStyleSheet(QStringLiteral("color: #23272d;"));
    dragItemTitleView = new QLabel(topPanel);
    dragItemTitleView->setObjectName(QStringLiteral("_dragItemTitleView"));
    QFont hintFont = dragItemTitleView->font();
    hintFont.setPixelSize(11);
    dragItemTitleView->setFont(hintFont);
    dragItemTitleView->setStyleSheet(QStringLiteral("color: #e8ebef;"));
    templateBar = new QWidget(topPanel);
    templateBar->setObjectName(QStringLiteral("templateBar"));
    auto* templates = new QHBoxLayout(templateBar);
    templates->setContentsMargins(0, 0, 0, 0);
    templates->setSpacing(6);
    auto* panelLayout = new QVBoxLayout(topPanel);
    panelLayout->setContentsMargins(12, 0, 12, 4);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(contentTitle);
    auto* band = new QHBoxLayout;
    band->setContentsMargins(0, 4, 0, 0);
    band->addWidget(dragItemTitleView, 1);
    band->addWidget(templateBar);
    panelLayout->addLayout(band);
    topPanel->setFixedHeight(23 + 30 + 4);

    mainContentView = new IDDOutlineView(viewMarginAndScaling);
    topLevelModel = new QStandardItemModel(this);
    topLevelModel->setHorizontalHeaderLabels({tr("Contents")});
    mainContentView->setModel(topLevelModel);
    mainContentView->setRootIsDecorated(false);
    mainContentView->setItemDelegateForColumn(0, new IImageTextCell(mainContentView));
    mainContentView->header()->setStretchLastSection(true);
    mainContentView->setToolTip(tr("Drop files and folders here to add them to the project"));

    _manageContentSegmentedControl = new QWidget(viewMarginAndScaling);
    _manageContentSegmentedControl->setObjectName(QStringLiteral("_manageContentSegmentedControl"));
    auto* segments = new QHBoxLayout(_manageContentSegmentedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    addContentSegment = new QToolButton(_manageContentSegmentedControl);
    addContentSegment->setObjectName(QStringLiteral("addContentSegment"));
    addContentSegment->setText(QStringLiteral("+"));
    addContentSegment->setToolTip(tr("Add files or folders"));
    deleteContentSegment = new QToolButton(_manageContentSegmentedControl);
    deleteContentSegment->setObjectName(QStringLiteral("deleteContentSegment"));
    deleteContentSegment->setText(QStringLiteral("\u2212"));
    deleteContentSegment->setToolTip(tr("Remove the selected items"));
    segments->addWidget(addContentSegment);
    segments->addWidget(deleteContentSegment);

    _viewContentButton = new QPushButton(tr("Details"), viewMarginAndScaling);
    _viewContentButton->setObjectName(QStringLiteral("_viewContentButton"));
    _propertiesButton = new QPushButton(tr("Settings"), viewMarginAndScaling);
    _propertiesButton->setObjectName(QStringLiteral("_propertiesButton"));
    btnRestoreBackup = new VXBlackButtonCell(tr("Restore"), viewMarginAndScaling);
    btnRestoreBackup->setObjectName(QStringLiteral("btnRestoreBackup"));

    processIndicator = new IVXProcessIndicatorView(viewMarginAndScaling);
    processIndicator->setMinimumHeight(processIndicator->sizeHint().height());
    processIndicator->setToolTip(tr("Backup Now"));

    backupList = new IVXBookmarkListView(this);
    backupList->setObjectName(QStringLiteral("backupList"));

    boxWindowSizer = new QWidget(viewMarginAndScaling);
    boxWindowSizer->setObjectName(QStringLiteral("boxWindowSizer"));
    setWindowSizer(boxWindowSizer);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(_manageContentSegmentedControl);
    controls->addWidget(_viewContentButton);
    controls->addStretch(1);
    controls->addWidget(_propertiesButton);
    controls->addWidget(btnRestoreBackup);

    auto* layout = new QVBoxLayout(viewMarginAndScaling);
    // Under the title bar; above the status line that the window keeps over the list.
    layout->setContentsMargins(16, 30, 16, 26);
    layout->setSpacing(8);
    layout->addWidget(funcSelector, 0, Qt::AlignHCenter);
    layout->addWidget(topPanel);
    layout->addWidget(mainContentView, 1);
    layout->addLayout(controls);
    layout->addWidget(processIndicator);

    // Tab order: selector, list of projects, content, controls, main button.
    setTabOrder(funcSelector, mainContentView);
    setTabOrder(mainContentView, addContentSegment);
    setTabOrder(addContentSegment, deleteContentSegment);
    setTabOrder(deleteContentSegment, _viewContentButton);
    setTabOrder(_viewContentButton, _propertiesButton);
    setTabOrder(_propertiesButton, btnRestoreBackup);
    setTabOrder(btnRestoreBackup, processIndicator);
    setTabOrder(processIndicator, backupList);
}

IVXMainViewSet BackupViewSet::viewSet(QObject* controller) const
{
    IVXMainViewSet set;
    set.controlsView = const_cast<BackupViewSet*>(this);
    set.marginView = viewMarginAndScaling;
    set.listView = backupList;
    set.sizerBox = boxWindowSizer;
    set.controller = controller;
    set.funcSelector = funcSelector;
    set.processIndicator = processIndicator;
    return set;
}

bool BackupViewSet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewMarginAndScaling && event->type() == QEvent::Resize) {
        // The sizer box keeps to the margin view's bottom-right corner.
        boxWindowSizer->setGeometry(viewMarginAndScaling->width() - kSizerBox - 2,
                                    viewMarginAndScaling->height() - kSizerBox - 2,
                                    kSizerBox,
                                    kSizerBox);
    }
    return IVXMainControlsView::eventFilter(watched, event);
}
