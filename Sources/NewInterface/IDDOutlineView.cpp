/*
 * A tree view that takes files and content templates dropped on it and reports them as signals,
 * leaving the change of the content to the receivers. Drag enter and move share one answer, and
 * the drop repeats the same test before it emits anything. Outgoing drags carry a filtered copy of
 * the model's data. Mouse and keyboard menu requests both settle the focus first, and the delete
 * keys only announce the removal.
 */
#include "NewInterface/IDDOutlineView.h"

#include "NewInterface/IDDImageView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <memory>

const QString IDDOutlineView::kContentMimeType = QStringLiteral("VX_CONTENT");

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

} // namespace

// Keeps the order of the URLs and skips those that are not local files: two files and a web
// address give two paths. Null data gives an empty list.
QStringList IDDOutlineView::localPaths(const QMimeData* data)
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

IDDOutlineView::IDDOutlineView(QWidget* parent)
    : QTreeView(parent)
{
    setObjectName(QStringLiteral("mainContentView"));
    setAcceptDrops(true);
    // In a scroll area the drag events arrive at the viewport, so it has to accept drops as well.
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets the view measure one row for all of them, which holds only while every row has the same
    // height.
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setAccessibleName(tr("Contents"));
}

bool IDDOutlineView::acceptsDrag(const QMimeData* data) const
{
    // The busy check is optional; without one the outline counts as idle.
    if (!m_dropPossible || !data || (m_busyCheck && m_busyCheck())) {
        return false;
    }
    return data->hasFormat(kContentMimeType) || !localPaths(data).isEmpty();
}

// Top-level rows only, in ascending order whatever the order of selection: choosing row 4, then
// row 1 and a child of row 1 gives 1, 4.
QList<int> IDDOutlineView::selectedRows() const
{
    QList<int> rows;
    if (!selectionModel()) {
        return rows;
    }
    for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
        if (!index.parent().isValid()) {
            rows.append(index.row());
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void IDDOutlineView::setHighlight(bool on)
{
    // Move events repeat while a drag hovers, so the viewport is repainted only when the state
    // changes.
    if (m_highlight != on) {
        m_highlight = on;
        viewport()->update();
    }
}

void IDDOutlineView::answerDrag(QDragMoveEvent* event)
{
    // The outline's own rows are refused here, so dragging them over it shows no frame.
    if (event->source() == this || !acceptsDrag(event->mimeData())) {
        setHighlight(false);
        event->ignore();
        return;
    }
    setHighlight(true);
    // The action is forced to a copy, whatever the source proposes, so a source is never told that
    // its files were moved.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void IDDOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    answerDrag(event);
}

void IDDOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    answerDrag(event);
}

void IDDOutlineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setHighlight(false);
    QTreeView::dragLeaveEvent(event);
}

// The base class is not called, so the model's own drop handling stays out of it and a drop has no
// effect beyond the signals. Template data wins over files when a drag carries both.
void IDDOutlineView::dropEvent(QDropEvent* event)
{
    setHighlight(false);
    if (event->source() == this) {
        event->ignore();
        return;
    }
    // The check is repeated: a backup may have started while the drag hovered.
    if (!acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (event->mimeData()->hasFormat(kContentMimeType)) {
        // The template travels as its icon view: only drags within the application carry one.
        const auto* icon = qobject_cast<const IDDImageView*>(event->source());
        // The source can be null or another kind of widget; the view registered by the running
        // icon drag then stands in.
        if (!icon) {
            icon = IDDImageView::draggedView();
        }
        if (icon) {
            Q_EMIT templateDropped(icon->description(), icon->smallImage());
        }
        return;
    }
    const QStringList paths = localPaths(event->mimeData());
    if (!paths.isEmpty()) {
        Q_EMIT filesDropped(paths);
    }
}

void IDDOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (m_highlight) {
        QPainter painter(viewport());
        painter.setPen(QPen(QColor(255, 214, 0), 5));
        // The 5-pixel pen is centred on its line, so the inset keeps the whole frame visible: in a
        // viewport 100 wide the lines run at 2 and 97 and cover 0 to 4 and 95 to 99.
        painter.drawRect(viewport()->rect().adjusted(2, 2, -3, -3));
    }
}

// Makes the row under the pointer the selection unless it is already part of it, so a menu command
// can still act on several rows. Over empty space the selection stays as it was.
void IDDOutlineView::selectForMenu(const QPoint& position)
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || !selectionModel()) {
        return;
    }
    if (!selectionModel()->isSelected(index)) {
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves only the current index; the selection was already set by the line above.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

void IDDOutlineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // A right click keeps a selection it falls in and never starts a drag or a rubber band.
        selectForMenu(event->position().toPoint());
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void IDDOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // This position stands for mouse requests, and for keyboard ones when the current row is
    // missing or scrolled out of view.
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        selectForMenu(event->pos());
    } else if (const QRect row = visualRect(currentIndex()); row.isValid() && viewport()->rect().intersects(row)) {
        // From the keyboard the menu opens below the current row.
        at = viewport()->mapToGlobal(row.bottomLeft());
    }
    if (m_menu) {
        // The menu's commands act on the rows of the outline that has the focus.
        setFocus(Qt::PopupFocusReason);
        // Sent before the popup, so a directly connected receiver can bring the menu's entries up
        // to date first.
        Q_EMIT contextMenuShown();
        m_menu->popup(at);
    }
    event->accept();
}

void IDDOutlineView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && event->modifiers() == Qt::NoModifier) {
        if (!selectedRows().isEmpty()) {
            Q_EMIT willRemoveSelectedItems();
        }
        // Accepted even with nothing selected, so a plain delete key never reaches the base class.
        // With a modifier held it does.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Copies the model's data without the formats through which file managers would recognise files.
// Null input gives an empty object, and the caller takes ownership of the result.
QMimeData* IDDOutlineView::dragData(const QMimeData* original)
{
    auto* data = new QMimeData;
    if (original) {
        for (const QString& format : original->formats()) {
            if (format != kUriList && !format.startsWith(QLatin1String("x-special/"))
                && !format.startsWith(QLatin1String("application/x-kde"))) {
                data->setData(format, original->data(format));
            }
        }
    }
    return data;
}

void IDDOutlineView::startDrag(Qt::DropActions supportedActions)
{
    if (!m_dragPossible || !model() || !selectionModel()) {
        return;
    }
    const QModelIndexList indexes = selectionModel()->selectedRows(0);
    if (indexes.isEmpty()) {
        return;
    }
    // mimeData() hands its object to the caller, so it is held here until the filtered copy is
    // made; the drag owns only the copy.
    std::unique_ptr<QMimeData> original(model()->mimeData(indexes));
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(original.get()));
    // Only moves within the application: nothing outside may delete what the outline lists.
    drag->exec(supportedActions & (Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
}
