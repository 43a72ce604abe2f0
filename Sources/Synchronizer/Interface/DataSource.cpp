/*
 * Presents one lazily listed FileSystemItem tree as a three-column Qt item model. setFolders()
 * only stores the folders and the direction; fillFileItemsTree() turns them into two roots that
 * point at each other, and a view then walks the first tree through index(), rowCount() and
 * data(). The second tree is not shown: it is there so that items of the first can be compared
 * with their counterparts. A model index carries a raw FileSystemItem pointer, so it is valid only
 * until the next rebuild.
 */
#include "Synchronizer/Interface/DataSource.h"

#include "Platform/Widgets/SkinImages.h"
#include "Synchronizer/Interface/FileSystemItem.h"

#include <QIcon>

DataSource::DataSource(QObject* parent)
    : QAbstractItemModel(parent)
{
}

DataSource::~DataSource() = default;

void DataSource::setFolders(const QString& first, const QString& second, int direction)
{
    m_srcFolder = first;
    m_rightFolder = second;
    m_syncDirection = direction;
}

void DataSource::fillFileItemsTree()
{
    beginResetModel();
    QString source;
    QString destination;
    // Direction 0 lists the left folder, 1 and 2 list the right one. Any other value leaves both
    // strings empty, so the model ends up without trees.
    if (m_syncDirection == 0) {
        source = m_srcFolder;
        destination = m_rightFolder;
    } else if (m_syncDirection == 1 || m_syncDirection == 2) {
        source = m_rightFolder;
        destination = m_srcFolder;
    }
    // The old items are freed inside the reset bracket because the indexes a view holds point
    // straight at them.
    m_rootItem.reset();
    m_dstItem.reset();
    if (!source.isEmpty() && !destination.isEmpty()) {
        m_rootItem = std::make_unique<FileSystemItem>(source, nullptr);
        m_dstItem = std::make_unique<FileSystemItem>(destination, nullptr);
        // The roots must be linked before anything is listed: a child copies this pointer from its
        // parent when it is constructed, and a later change of the root would not reach it.
        m_rootItem->setSyncRootItem(m_dstItem.get());
        m_dstItem->setSyncRootItem(m_rootItem.get());
    }
    endResetModel();
}

FileSystemItem* DataSource::itemAt(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<FileSystemItem*>(index.internalPointer()) : nullptr;
}

int DataSource::shownSyncType(int syncType, int direction)
{
    switch (syncType) {
    case FileSystemItem::Missing:
        // With direction 2 the listed tree is the right folder, so an item missing on the other
        // side can only go right to left (3), while a differing one gets the double arrow (4).
        return direction == 0 ? 2 : 3;
    case FileSystemItem::Different:
        return direction == 0 ? 2 : direction == 1 ? 3 : 4;
    default:
        return syncType;
    }
}

QString DataSource::imageForSyncType(int shownType)
{
    switch (shownType) {
    case 1:
        return QStringLiteral("sync_arrow_green");
    case 2:
        return QStringLiteral("sync_arrow_right");
    case 3:
        return QStringLiteral("sync_arrow_left");
    case 4:
        return QStringLiteral("sync_arrow_both");
    default:
        return QString();
    }
}

QModelIndex DataSource::index(int row, int column, const QModelIndex& parent) const
{
    if (m_srcFolder.isEmpty() || !m_rootItem || column < 0 || column >= 3) {
        return {};
    }
    // An invalid parent stands for the hidden root, so the top rows are the root's children.
    FileSystemItem* owner = parent.isValid() ? itemAt(parent) : m_rootItem.get();
    FileSystemItem* child = owner ? owner->childAtIndex(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DataSource::parent(const QModelIndex& child) const
{
    FileSystemItem* item = itemAt(child);
    // The root has no index of its own; its children therefore report an invalid parent.
    if (!item || !item->parent() || item->parent() == m_rootItem.get()) {
        return {};
    }
    FileSystemItem* parentItem = item->parent();
    return createIndex(parentItem->indexInParent(), 0, parentItem);
}

int DataSource::rowCount(const QModelIndex& parent) const
{
    if (m_srcFolder.isEmpty() || !m_rootItem || (parent.isValid() && parent.column() != 0)) {
        return 0;
    }
    FileSystemItem* owner = parent.isValid() ? itemAt(parent) : m_rootItem.get();
    // The first call for a folder reads it from disk. A file answers -1, which is raised to 0
    // because a row count cannot be negative.
    return owner ? qMax(0, owner->numberOfChildren()) : 0;
}

int DataSource::columnCount(const QModelIndex&) const
{
    return 3;
}

bool DataSource::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return rowCount(parent) > 0;
    }
    // An empty folder (0 children) still counts as expandable, a file (-1) does not.
    FileSystemItem* item = itemAt(parent);
    // An item is expandable when it has a child list.
    return parent.column() == 0 && item && item->numberOfChildren() >= 0;
}

QVariant DataSource::data(const QModelIndex& index, int role) const
{
    FileSystemItem* item = itemAt(index);
    if (!item) {
        return {};
    }
    switch (index.column()) {
    case ColumnDirection:
        if (role == Qt::DecorationRole) {
            const QString name = imageForSyncType(shownSyncType(item->syncType(), m_syncDirection));
            return name.isEmpty() ? QVariant() : QVariant(QIcon(SkinImages::pixmap(name)));
        }
        if (role == Qt::UserRole) {
            return shownSyncType(item->syncType(), m_syncDirection);
        }
        return {};
    case ColumnDestination:
        if (role == Qt::DisplayRole) {
            // The flag is shared by all items and not kept per model.
            return FileSystemItem::needFullAnalyze() ? item->displayName() : QString();
        }
        return {};
    default:
        if (role == Qt::DisplayRole) {
            return m_srcFolder.isEmpty() ? QString() : item->displayName();
        }
        return {};
    }
}

QVariant DataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case ColumnName:
        return tr("Source");
    case ColumnDirection:
        return tr("Direction");
    default:
        return tr("Destination");
    }
}

Qt::ItemFlags DataSource::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
