#include "NewInterface/BackupScreenView.h"

#include "NewInterface/BackupListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
    }
    return paths;
}

} // namespace

BackupScreenView::BackupScreenView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backupScreen"));
    backupList = new BackupListView(this);
    backupList->setMinimumHeight(110);

    contentTitle = new QLabel(this);
    contentTitle->setObjectName(QStringLiteral("contentTitle"));
    QFont titleFont = contentTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    contentTitle->setFont(titleFont);

    mainContentView = new QListWidget(this);
    mainContentView->setObjectName(QStringLiteral("mainContentView"));
    mainContentView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mainContentView->setAcceptDrops(true);
    mainContentView->viewport()->setAcceptDrops(true);
    mainContentView->viewport()->installEventFilter(this);
    mainContentView->setToolTip(tr("Drop files and folders here to add them to the project"));

    processIndicator = new QPushButton(tr("Backup Now"), this);
    processIndicator->setObjectName(QStringLiteral("processIndicator"));
    processIndicator->setToolTip(tr("Backup Now"));
    processIndicator->setMinimumWidth(120);

    _manageContentSegmentedControl = new QWidget(this);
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

    _viewContentButton = new QPushButton(tr("Details"), this);
    _viewContentButton->setObjectName(QStringLiteral("_viewContentButton"));
    _propertiesButton = new QPushButton(tr("Settings"), this);
    _propertiesButton->setObjectName(QStringLiteral("_propertiesButton"));
    btnRestoreBackup = new QPushButton(tr("Restore"), this);
    btnRestoreBackup->setObjectName(QStringLiteral("btnRestoreBackup"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(_manageContentSegmentedControl);
    controls->addWidget(_viewContentButton);
    controls->addStretch(1);
    controls->addWidget(_propertiesButton);
    controls->addWidget(btnRestoreBackup);
    controls->addWidget(processIndicator);

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(contentTitle);
    contentLayout->addWidget(mainContentView, 1);
    contentLayout->addLayout(controls);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(backupList);
    splitter->addWidget(content);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(splitter);
}

bool BackupScreenView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainContentView->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!localPaths(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = localPaths(drop->mimeData());
            if (!paths.isEmpty()) {
                drop->acceptProposedAction();
                Q_EMIT filesDropped(paths);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
