/*
 * Presents the controller's rows as a lazily filled tree for one outline. Each index carries a raw
 * IBackupItem pointer, and m_fetched records the folders whose children this outline has taken in.
 * A folder counts as empty until fetchMore() adds it there, and collapsed() takes it out again and
 * marks it for a new read. Rows can be shared between outlines, so the models register in a common
 * list, through which a change made for one of them can reset the others. Two flags, m_resetting
 * and m_changing, hold back fetching while the views are being told of a change.
 */
#include "NewInterface/BackupContentModel.h"

#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IBackupItem.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/Model/CBackupItem.h"

#include <QPixmap>
#include <QTreeView>

#include <vector>

namespace {

std::vector<BackupContentModel*>& liveModels()
{
    // Holds plain pointers and owns nothing: the constructor adds a model and the destructor must
    // take it out, or the loops over this list would call a deleted one.
    static std::vector<BackupContentModel*> models;
    return models;
}

} // namespace

// These strings are the keys by which the controller's objectValue() and setObjectValue() tell the
// columns apart; an unknown column gives a null string.
QString BackupContentModel::identifier(int column)
{
    switch (column) {
    case ColumnName:
        return QStringLiteral("FoldersAndFiles");
    case ColumnLocation:
        return QStringLiteral("Location");
    case ColumnDate:
        return QStringLiteral("DateModified");
    case ColumnSize:
        return QStringLiteral("Size");
    case ColumnIncluded:
        return QStringLiteral("Included");
    default:
        return {};
    }
}

BackupContentModel::BackupContentModel(IBContentViewController* controller, QTreeView* outline)
    : QAbstractItemModel(outline)
    , m_controller(controller)
    , m_outline(outline)
{
    liveModels().push_back(this);
}

BackupContentModel::~BackupContentModel()
{
    std::erase(liveModels(), this);
}

IBackupItem* BackupContentModel::companionAt(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<IBackupItem*>(index.internalPointer()) : nullptr;
}

int BackupContentModel::childCount(IBackupItem* row) const
{
    if (!m_controller) {
        return 0;
    }
    if (!row) {
        return m_controller->numberOfChildrenOfItem(m_outline, nullptr, false);
    }
    // Template content is already at hand, so it is counted without a fetch and never enters
    // m_fetched.
    if (row->isTemplate()) {
        return m_controller->isItemExpandable(m_outline, row) ? int(row->templateContent().size()) : 0;
    }
    // Folders show children only once this outline has read them.
    if (!m_fetched.contains(row)) {
        return 0;
    }
    return m_controller->numberOfChildrenOfItem(m_outline, row, false);
}

// Null means that the row stands at the top level, which rowOf() then searches through the
// controller.
IBackupItem* BackupContentModel::parentRow(IBackupItem* row) const
{
    if (!row) {
        return nullptr;
    }
    // A template's folder is shown below the template row that this outline's controller made for it.
    if (IBackupItem* templateRow = m_controller ? m_controller->templateRowOf(row) : nullptr) {
        return templateRow;
    }
    CBackupItem* item = row->getBackupItem();
    if (!item) {
        return nullptr;
    }
    const CObjPointer<CBackupItem> parent = item->getParent();
    return parent.isNull() ? nullptr : IBackupItem::of(parent.get());
}

// Finds the row's position below its parent, or -1 when it is not there; parent() and indexOf()
// turn that into an invalid index.
int BackupContentModel::rowOf(IBackupItem* row, IBackupItem* parent) const
{
    if (!parent) {
        const int count = m_controller->numberOfChildrenOfItem(m_outline, nullptr, false);
        for (int i = 0; i < count; ++i) {
            if (m_controller->child(m_outline, i, nullptr) == row) {
                return i;
            }
        }
        return -1;
    }
    if (parent->isTemplate()) {
        return int(parent->templateContent().indexOf(row));
    }
    CBackupItem* folder = parent->getBackupItem();
    CBackupItem* item = row->getBackupItem();
    if (!folder || !item) {
        return -1;
    }
    const std::vector<CObjPointer<CBackupItem>>& children = folder->items();
    const int hint = row->rowHint;
    // The hint is trusted only if the child at that position is still this item. With a hint of 3
    // after an earlier sibling has gone, children[3] is another item or out of range, so the scan
    // below finds 2 and stores it as the new hint.
    if (hint >= 0 && hint < int(children.size()) && children[size_t(hint)].get() == item) {
        return hint;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == item) {
            row->rowHint = int(i);
            return int(i);
        }
    }
    return -1;
}

QModelIndex BackupContentModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, as is usual for Qt tree models; rowCount(), columnCount() and
    // hasChildren() keep to the same rule.
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0)) {
        return {};
    }
    IBackupItem* parentCompanion = companionAt(parent);
    if (row >= childCount(parentCompanion)) {
        return {};
    }
    IBackupItem* companion = m_controller->child(m_outline, row, parentCompanion);
    if (!companion) {
        return {};
    }
    // Storing the position here spares rowOf() the scan when the view later asks for this row's
    // index or for the parent of its children.
    companion->rowHint = row;
    return createIndex(row, column, companion);
}

QModelIndex BackupContentModel::parent(const QModelIndex& child) const
{
    IBackupItem* companion = companionAt(child);
    IBackupItem* parent = parentRow(companion);
    if (!parent) {
        return {};
    }
    // The parent's own index needs its position among its siblings, hence the grandparent: for a
    // file in A/B this gives the row of B within A, in column 0.
    const int row = rowOf(parent, parentRow(parent));
    return row < 0 ? QModelIndex() : createIndex(row, 0, parent);
}

QModelIndex BackupContentModel::indexOf(IBackupItem* row, int column) const
{
    if (!row) {
        return {};
    }
    const int r = rowOf(row, parentRow(row));
    return r < 0 ? QModelIndex() : createIndex(r, column, row);
}

int BackupContentModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    return childCount(companionAt(parent));
}

int BackupContentModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : int(ColumnCount);
}

bool BackupContentModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return rowCount(parent) > 0;
    }
    if (parent.column() != 0) {
        return false;
    }
    // Answers from the controller and not from rowCount(), which is 0 before the fetch; otherwise
    // an unread folder would get no expand arrow and could never be opened.
    return m_controller->isItemExpandable(m_outline, companionAt(parent));
}

bool BackupContentModel::canFetchMore(const QModelIndex& parent) const
{
    // Nothing is fetched while the model is being reset (views and testers ask from its signals).
    IBackupItem* row = companionAt(parent);
    return !m_resetting && !m_changing && row && parent.column() == 0 && !row->isTemplate() && !m_fetched.contains(row)
        && m_controller->isItemExpandable(m_outline, row);
}

void BackupContentModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent)) {
        return;
    }
    IBackupItem* row = companionAt(parent);
    if (row->getShouldRefresh()) {
        // Reading the folder may drop children that other outlines show: they let go first.
        for (BackupContentModel* model : std::vector<BackupContentModel*>(liveModels())) {
            if (model != this && model->m_fetched.contains(row)) {
                model->beginResetModel();
                model->m_fetched.clear();
                model->endResetModel();
            }
        }
        // If this model is reset during the read, for example through companionWillGo(), the
        // persistent index becomes invalid. The caller's index is then stale too, and inserting
        // rows below it would corrupt the view.
        const QPersistentModelIndex kept(parent);
        m_controller->refreshChildren(row);
        if (!kept.isValid()) {
            return;
        }
    }
    const int count = m_controller->numberOfChildrenOfItem(m_outline, row, false);
    if (count > 0) {
        m_changing = true;
        beginInsertRows(parent, 0, count - 1);
        // The row enters m_fetched between the begin and end calls, because that is what makes
        // rowCount() go from 0 to count. With three children the announced range is 0 to 2.
        m_fetched.insert(row);
        endInsertRows();
        m_changing = false;
    } else {
        // An empty folder is recorded as well, so canFetchMore() stops offering it; there is no
        // row range to announce.
        m_fetched.insert(row);
    }
}

void BackupContentModel::collapsed(const QModelIndex& index)
{
    IBackupItem* row = companionAt(index);
    if (!row || row->isTemplate() || !m_fetched.contains(row)) {
        return;
    }
    // Taken before m_fetched changes, since the count falls to 0 once the row is out of the set.
    const int count = rowCount(index);
    m_changing = true;
    if (count > 0) {
        beginRemoveRows(index, 0, count - 1);
    }
    // Everything fetched below the row goes with it.
    for (auto it = m_fetched.begin(); it != m_fetched.end();) {
        IBackupItem* ancestor = *it;
        bool below = false;
        // The walk starts at the entry itself, so the collapsed row is dropped too. With A, A/B
        // and C fetched, collapsing A removes A and A/B and leaves C.
        while (ancestor) {
            if (ancestor == row) {
                below = true;
                break;
            }
            ancestor = parentRow(ancestor);
        }
        it = below ? m_fetched.erase(it) : std::next(it);
    }
    // Makes the next fetchMore() read the folder again instead of showing the old children.
    row->setShouldRefresh(true);
    if (count > 0) {
        endRemoveRows();
    }
    m_changing = false;
}

QVariant BackupContentModel::data(const QModelIndex& index, int role) const
{
    IBackupItem* row = companionAt(index);
    if (!row || !m_controller) {
        return {};
    }
    const QString column = identifier(index.column());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == ColumnName || index.column() == ColumnDate || index.column() == ColumnSize) {
            return m_controller->objectValue(m_outline, column, row);
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == ColumnName) {
            return row->getIconRep();
        }
        if (index.column() == ColumnLocation) {
            return m_controller->objectValue(m_outline, column, row);
        }
        return {};
    case Qt::CheckStateRole:
        if (index.column() == ColumnIncluded) {
            const QVariant value = m_controller->objectValue(m_outline, column, row);
            // An invalid value from the controller means no check box at all, which differs from
            // an unchecked one.
            return value.isValid() ? QVariant(value.toBool() ? Qt::Checked : Qt::Unchecked) : QVariant();
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColumnSize) {
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        }
        if (index.column() == ColumnLocation || index.column() == ColumnIncluded) {
            return QVariant(Qt::AlignCenter);
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ColumnName && row->getBackupItem()) {
            return row->getBackupItem()->getAbsolutePath();
        }
        return {};
    default:
        return {};
    }
}

bool BackupContentModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    IBackupItem* row = companionAt(index);
    if (!row || role != Qt::CheckStateRole || index.column() != ColumnIncluded) {
        return false;
    }
    // A partial check state counts as not included.
    const bool include = value.toInt() == Qt::Checked;
    m_controller->setObjectValue(m_outline, include, identifier(ColumnIncluded), row);
    return true;
}

Qt::ItemFlags BackupContentModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // The invalid index stands for the outline itself: drops are taken there, while no row has
        // the drop flag.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == ColumnIncluded) {
        result |= Qt::ItemIsUserCheckable;
    }
    if (!hasChildren(index)) {
        // Lets the view skip asking for children of rows that cannot be expanded.
        result |= Qt::ItemNeverHasChildren;
    }
    return result;
}

QVariant BackupContentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        return {};
    }
    const bool restore = m_controller && m_controller->isRestoreContentViewController();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case ColumnName:
            return tr("Folders and Files");
        case ColumnDate:
            return restore ? tr("Last Backup") : tr("Date Modified");
        case ColumnSize:
            return tr("Size");
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole) {
        if (section == ColumnLocation && !restore) {
            return SkinImages::pixmap(QStringLiteral("MixedLocation"), QSize(16, 16));
        }
        if (section == ColumnIncluded) {
            return SkinImages::pixmap(QStringLiteral("target"), QSize(16, 16));
        }
    }
    if (role == Qt::ToolTipRole) {
        if (section == ColumnLocation) {
            return restore ? tr("In the selected archive") : tr("Location");
        }
        if (section == ColumnIncluded) {
            return tr("Included");
        }
    }
    return {};
}

Qt::DropActions BackupContentModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

QStringList BackupContentModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

void BackupContentModel::reload()
{
    if (m_resetting) {
        return;
    }
    beginReload();
    endReload();
}

void BackupContentModel::beginReload()
{
    if (m_resetting) {
        return;
    }
    // Set before beginResetModel(), whose signal already makes views call back; canFetchMore()
    // must refuse by then.
    m_resetting = true;
    beginResetModel();
    m_fetched.clear();
}

void BackupContentModel::endReload()
{
    if (!m_resetting) {
        return;
    }
    m_fetched.clear();
    endResetModel();
    // Dropped only after endResetModel(), so that slots on its signal cannot start a fetch either.
    m_resetting = false;
}

// Announces new values without touching the structure, so expansion and selection stay. It covers
// the top rows, the content of top-level templates and the children of fetched folders; templates
// need their own pass because they are not in m_fetched.
void BackupContentModel::refreshValues()
{
    const auto changedBelow = [this](const QModelIndex& parent) {
        const int count = rowCount(parent);
        if (count > 0) {
            Q_EMIT dataChanged(index(0, 0, parent), index(count - 1, ColumnCount - 1, parent));
        }
    };
    changedBelow(QModelIndex());
    const int top = rowCount();
    for (int i = 0; i < top; ++i) {
        const QModelIndex row = index(i, 0);
        IBackupItem* companion = companionAt(row);
        if (companion && companion->isTemplate()) {
            changedBelow(row);
        }
    }
    // Loops over a copy, as slots on dataChanged may alter the set.
    for (IBackupItem* folder : QSet<IBackupItem*>(m_fetched)) {
        const QModelIndex parent = indexOf(folder);
        if (parent.isValid()) {
            changedBelow(parent);
        }
    }
}

void BackupContentModel::rowValuesChanged(IBackupItem* row)
{
    const QModelIndex first = indexOf(row, 0);
    if (!first.isValid()) {
        return;
    }
    Q_EMIT dataChanged(first, indexOf(row, ColumnCount - 1));
    const int count = rowCount(first);
    // The recursion stops at unread folders, whose row count is 0, so only rows this model has
    // taken in are announced.
    for (int i = 0; i < count; ++i) {
        rowValuesChanged(companionAt(index(i, 0, first)));
    }
}

// To be called while the row still exists. Indexes hold raw row pointers, so a model that shows
// children is reset whichever row it is; one without them is reset only if its controller holds
// this row at the top.
void BackupContentModel::companionWillGo(IBackupItem* row)
{
    for (BackupContentModel* model : std::vector<BackupContentModel*>(liveModels())) {
        if (model->m_resetting) {
            continue;
        }
        if (model->showsChildren() || (model->m_controller && model->m_controller->holdsTopRow(row))) {
            model->reload();
        }
    }
}

void BackupContentModel::resetAll()
{
    for (BackupContentModel* model : std::vector<BackupContentModel*>(liveModels())) {
        model->reload();
    }
}
