/*
 * Presents the content tree to Qt views: an index carries the pointer of its node, and values and
 * check states are read from the tree on request. The first rowCount of the root fills the top
 * level, and fetchMore fills a folder below it. A user's check goes through setData to the tree,
 * which reports changed nodes back through the callback set in the constructor, and the model then
 * emits dataChanged. Since indexes hold raw node pointers, nodes may be destroyed only inside a
 * model reset or a matching row removal.
 */
#include "Synchronizer/Interface/CloneContentModel.h"

#include "Platform/Widgets/SkinImages.h"
#include "Synchronizer/Cloning/ICloneContentTree.h"
#include "Synchronizer/Cloning/ICloneFileSystemItem.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QIcon>

CloneContentModel::CloneContentModel(ICloneContentTree* tree, QObject* parent)
    : QAbstractItemModel(parent)
    , m_tree(tree)
{
    // The tree keeps one callback, so a second model on the same tree would take over the reports.
    // The callback captures this model and must not be called after the model is gone.
    m_tree->setItemChanged([this](ICloneFileSystemItem* item) {
        itemChanged(item);
    });
}

QStringList CloneContentModel::columnIdentifiers()
{
    // The order must match the Column enum, because data() finds the identifier by column number.
    return {QStringLiteral("FoldersAndFiles"),
            QStringLiteral("Included"),
            QStringLiteral("Kind"),
            QStringLiteral("DateModified")};
}

void CloneContentModel::reload()
{
    // Clearing destroys the nodes, so it happens within the reset, where views give up their old
    // indexes. With m_topFilled false, the next rowCount of the root reads the level again.
    beginResetModel();
    m_topFilled = false;
    m_tree->currentFolderContent().clear();
    endResetModel();
}

void CloneContentModel::detach()
{
    // The reset makes views ask again, and they then find no rows; the nodes themselves stay in
    // the tree.
    beginResetModel();
    m_detached = true;
    endResetModel();
}

ICloneFileSystemItem* CloneContentModel::itemAt(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<ICloneFileSystemItem*>(index.internalPointer()) : nullptr;
}

QModelIndex CloneContentModel::indexOf(ICloneFileSystemItem* item, int column) const
{
    if (!item) {
        return {};
    }
    // A node without a parent belongs to the top level, whose list the tree itself holds. The row
    // is the node's position in its list, found by a linear search.
    ICloneContentTree::Items* list = item->parent() ? item->parent()->childrenArray() : &m_tree->currentFolderContent();
    if (!list) {
        return {};
    }
    for (size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].get() == item) {
            return createIndex(int(i), column, item);
        }
    }
    return {};
}

QModelIndex CloneContentModel::indexForPath(const QString& path) const
{
    (void)rowCount(); // the top level is read on first request
    ICloneContentTree::Items* list = &m_tree->currentFolderContent();
    while (list) {
        ICloneFileSystemItem* next = nullptr;
        for (const auto& node : *list) {
            if (node->path() == path) {
                return indexOf(node.get());
            }
            // Goes down one level per round. For "/a/b/c" the nodes "/a" and "/a/b" are followed
            // in turn; the added slash keeps "/a/b" from being taken for a parent of "/a/bc". A
            // folder not yet filled has no list and ends the search.
            if (path.startsWith(node->path() + QLatin1Char('/'))) {
                next = node.get();
            }
        }
        list = next ? next->childrenArray() : nullptr;
    }
    return {};
}

void CloneContentModel::itemChanged(ICloneFileSystemItem* item)
{
    const QModelIndex first = indexOf(item, 0);
    if (first.isValid()) {
        // The whole row is announced, because a changed check state also changes the colour of the
        // name.
        Q_EMIT dataChanged(first, indexOf(item, ColumnDateModified));
    }
}

QModelIndex CloneContentModel::index(int row, int column, const QModelIndex& parent) const
{
    if (m_detached || column < 0 || column > ColumnDateModified) {
        return {};
    }
    ICloneFileSystemItem* child = m_tree->child(row, itemAt(parent));
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex CloneContentModel::parent(const QModelIndex& child) const
{
    ICloneFileSystemItem* item = itemAt(child);
    // The parent index is in column 0, the only column that has children here; a top-level node
    // gives an invalid index, which stands for the root.
    return item ? indexOf(item->parent()) : QModelIndex();
}

int CloneContentModel::rowCount(const QModelIndex& parent) const
{
    if (m_detached || (parent.isValid() && parent.column() != 0)) {
        return 0;
    }
    ICloneFileSystemItem* item = itemAt(parent);
    if (!item) {
        if (!m_topFilled) {
            auto* self = const_cast<CloneContentModel*>(this);
            // Set before the filling, so that a rowCount call made during it does not start a
            // second one.
            self->m_topFilled = true;
            self->m_tree->fillcurrentFolderContent(nullptr);
        }
        return int(m_tree->currentFolderContent().size());
    }
    // A folder not yet filled counts 0 rows; hasChildren and canFetchMore tell the view that there
    // may be more.
    return item->childrenArray() ? int(item->childrenArray()->size()) : 0;
}

int CloneContentModel::columnCount(const QModelIndex&) const
{
    return 4;
}

bool CloneContentModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return !m_detached;
    }
    return parent.column() == 0 && m_tree->isItemExpandable(itemAt(parent));
}

bool CloneContentModel::canFetchMore(const QModelIndex& parent) const
{
    ICloneFileSystemItem* item = itemAt(parent);
    // A null array means not filled yet. Once an array is set, even an empty one, the folder is
    // not fetched again.
    return !m_detached && item && m_tree->isItemExpandable(item) && !item->childrenArray();
}

void CloneContentModel::fetchMore(const QModelIndex& parent)
{
    ICloneFileSystemItem* item = itemAt(parent);
    if (!item || item->childrenArray()) {
        return;
    }
    // Listed into a side array first, so that the rows are announced before they exist.
    m_tree->fillcurrentFolderContent(item);
    const int count = item->childrenArray() ? int(item->childrenArray()->size()) : 0;
    // An empty folder announces nothing, since beginInsertRows needs a last row not below the
    // first. With 3 children, rows 0 to 2 are announced while the node's array is empty, and then
    // the array is put back. Moving the vector leaves the nodes at their addresses, so pointers to
    // them stay valid.
    if (count > 0) {
        auto filled = std::make_unique<ICloneContentTree::Items>(std::move(*item->childrenArray()));
        item->childrenArray()->clear();
        beginInsertRows(parent.siblingAtColumn(0), 0, count - 1);
        item->setChildrenArray(std::move(filled));
        endInsertRows();
    }
}

QVariant CloneContentModel::data(const QModelIndex& index, int role) const
{
    ICloneFileSystemItem* item = itemAt(index);
    if (!item || m_detached) {
        return {};
    }
    const QString column = columnIdentifiers().value(index.column());
    if (index.column() == ColumnIncluded) {
        if (role == Qt::CheckStateRole) {
            switch (ICloneContentTree::checkState(item)) {
            case 0:
                return Qt::Unchecked;
            case -1:
                return Qt::PartiallyChecked;
            default:
                return Qt::Checked;
            }
        }
        return {};
    }
    if (role == Qt::DisplayRole) {
        return m_tree->objectValue(column, item);
    }
    if (index.column() == ColumnFoldersAndFiles) {
        if (role == Qt::DecorationRole) {
            return item->image();
        }
        if (role == Qt::ForegroundRole && ICloneContentTree::checkState(item) != 1) {
            // Unchecked rows, and checked ones with something excluded below, stand out.
            return QBrush(QColor::fromRgbF(0.2f, 0.5f, 0.9f, 1.0f));
        }
        if (role == Qt::ToolTipRole) {
            return ICloneContentTree::displayName(item->path());
        }
    }
    return {};
}

bool CloneContentModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    ICloneFileSystemItem* item = itemAt(index);
    if (!item || m_detached || index.column() != ColumnIncluded || role != Qt::CheckStateRole) {
        return false;
    }
    // Qt::PartiallyChecked (1) and Qt::Checked (2) both become 1; only Qt::Unchecked (0) excludes
    // the row.
    const int state = value.toInt() == Qt::Unchecked ? 0 : 1;
    m_tree->setObjectValue(state, QStringLiteral("Included"), item);
    Q_EMIT dataChanged(indexOf(item, 0), indexOf(item, ColumnDateModified));
    return true;
}

QVariant CloneContentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (section == ColumnIncluded && role == Qt::DecorationRole) {
        return QIcon(SkinImages::pixmap(QStringLiteral("target")));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case ColumnFoldersAndFiles:
        return tr("Folders and files");
    case ColumnIncluded:
        return QString();
    case ColumnKind:
        return tr("Size");
    default:
        return tr("Date modified");
    }
}

Qt::ItemFlags CloneContentModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ColumnIncluded) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}
