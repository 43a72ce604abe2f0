#include "NewInterface/BackupListView.h"

#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

} // namespace

BackupListView::BackupListView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backupList"));
    setAcceptDrops(true);
    m_table = new QTreeWidget(this);
    m_table->setObjectName(QStringLiteral("backupView"));
    m_table->setColumnCount(3);
    m_table->setHeaderLabels({tr("Backups"), tr("Date"), tr("Schedule")});
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAcceptDrops(false);
    m_table->header()->setStretchLastSection(false);
    m_table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, &BackupListView::rowChosen);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

void BackupListView::setDataSource(IVXBookmarkListDataSource* dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void BackupListView::setReceiver(IVXBookmarkListReceiver* receiver)
{
    m_receiver = receiver;
}

void BackupListView::setDropHandler(std::function<bool(const QStringList&)> handler)
{
    m_dropHandler = std::move(handler);
}

void BackupListView::reloadData()
{
    m_reloading = true;
    m_table->clear();
    if (m_dataSource) {
        const int count = m_dataSource->numberOfItemsInBookmarkListView(this);
        for (int row = 0; row < count; ++row) {
            auto* item = new QTreeWidgetItem(m_table);
            for (int column = 0; column < 3; ++column) {
                QColor color;
                QString text;
                QPixmap image;
                m_dataSource->valuesForColumnIndex(this, column, row, &color, &text, &image);
                item->setText(column, text);
                if (color.isValid()) {
                    item->setForeground(column, color.lightnessF() > 0.7 ? color.darker(250) : color);
                }
                if (!image.isNull()) {
                    item->setIcon(column, QIcon(image));
                }
            }
            if (m_dataSource->indicatorForRowIndex(this, row)) {
                QFont font = item->font(0);
                font.setItalic(true);
                item->setFont(0, font);
            }
        }
        const int selected = m_dataSource->selectedRowIndexInBookmarkListView(this);
        if (selected >= 0 && selected < count) {
            m_table->setCurrentItem(m_table->topLevelItem(selected));
        }
    }
    m_reloading = false;
}

void BackupListView::rowChosen()
{
    if (m_reloading) {
        return;
    }
    const QList<QTreeWidgetItem*> chosen = m_table->selectedItems();
    if (chosen.isEmpty()) {
        return;
    }
    const int row = m_table->indexOfTopLevelItem(chosen.first());
    if (m_receiver && !m_receiver->wantSelectRow(this, row)) {
        reloadData();
    }
}

void BackupListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_dropHandler && !localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void BackupListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropHandler && !localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void BackupListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (m_dropHandler && !paths.isEmpty() && m_dropHandler(paths)) {
        event->acceptProposedAction();
    }
}
