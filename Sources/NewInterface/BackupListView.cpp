/*
 * Shows the projects as a three-column table that is rebuilt from the data source at each reload.
 * A selection goes to the receiver, which may refuse it; an edited name goes to the rename
 * handler; dropped local files go to the drop handler. After a refused selection or a rename the
 * table is filled again, so it shows what the data source says, not what the user tried.
 * m_reloading is set meanwhile, because filling the table raises the same signals as the user's
 * own clicks and edits.
 */
#include "NewInterface/BackupListView.h"

#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The delegate reads and writes the bare name under this role beside the displayed text, and
// rowEdited takes the new name from it, so all of them must use the same role.
constexpr int kBareNameRole = Qt::UserRole + 1;

// The editor starts from the project's bare name, not from the numbered text of the row.
class BareNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(index.data(kBareNameRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Only the bare-name role is written, so the displayed text keeps its old form until
            // the next reload. The write raises itemChanged, which leads to rowEdited.
            model->setData(index, line->text(), kBareNameRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

// "3. Work" -> "Work"; the new-project entry has no number.
QString bareName(const QString& text)
{
    const qsizetype dot = text.indexOf(QStringLiteral(". "));
    // For "12. Home" dot is 2, "12" parses as a number and mid(4) gives "Home". "Mr. Fox" stays
    // whole because "Mr" is no number, and so does a text that starts with ". ".
    if (dot > 0) {
        bool number = false;
        text.left(dot).toInt(&number);
        if (number) {
            return text.mid(dot + 2);
        }
    }
    return text;
}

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
    // Drags over the rows pass up to this widget, whose own handlers deal with them.
    m_table->setAcceptDrops(false);
    m_table->header()->setStretchLastSection(false);
    m_table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->setItemDelegateForColumn(0, new BareNameDelegate(m_table));
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, &BackupListView::rowChosen);
    connect(m_table, &QTreeWidget::itemChanged, this, &BackupListView::rowEdited);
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

void BackupListView::setRenameHandler(std::function<void(int, const QString&)> handler)
{
    m_renameHandler = std::move(handler);
    // Rows get their editable flag when they are built, so those already shown need a reload to
    // follow the new handler.
    reloadData();
}

void BackupListView::rowEdited(QTreeWidgetItem* item, int column)
{
    if (m_reloading || column != 0 || !m_renameHandler) {
        return;
    }
    // Row and name are copied now, because the queued call runs after this signal has returned and
    // its reload deletes the item. Reloading at once would delete the item while the edit is still
    // being written to it.
    const int row = m_table->indexOfTopLevelItem(item);
    const QString name = item->data(0, kBareNameRole).toString();
    // The handler may refuse the name; the reload shows what the project is called now.
    QMetaObject::invokeMethod(
        this,
        [this, row, name] {
            m_renameHandler(row, name);
            reloadData();
        },
        Qt::QueuedConnection);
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
            item->setFlags(item->flags() | (m_renameHandler ? Qt::ItemIsEditable : Qt::NoItemFlags));
            for (int column = 0; column < 3; ++column) {
                QColor color;
                QString text;
                QPixmap image;
                m_dataSource->valuesForColumnIndex(this, column, row, &color, &text, &image);
                item->setText(column, text);
                if (column == 0) {
                    item->setData(0, kBareNameRole, bareName(text));
                }
                // Light colours are darkened for use as text: white has lightness 1.0, so
                // darker(250) cuts its brightness to 40 percent. Pure yellow has lightness 0.5 and
                // stays as it is. An invalid colour leaves the default.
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
        // With -1 or a row past the end nothing is selected. m_reloading is still set, so
        // restoring the selection does not ask the receiver.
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
    // When the receiver refuses, the reload drops the user's choice and selects the data source's
    // row again.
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
    // The drop is accepted only when the handler took the paths. The list is not reloaded here, so
    // a new project shows at the next reloadData.
    if (m_dropHandler && !paths.isEmpty() && m_dropHandler(paths)) {
        event->acceptProposedAction();
    }
}
