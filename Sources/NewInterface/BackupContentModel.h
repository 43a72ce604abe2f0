#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QSet>

class IBContentViewController;
class IBackupItem;
class QTreeView;

// The data of one content outline over the rows of a content controller: every index carries the
// row's companion (IBackupItem). Children of a folder are read from disk when the outline first
// expands it (fetchMore) and again after it was collapsed; a template row shows its member rows.
//
// Items belong to the engine's tree, which other code changes too. Every model lets go of all it
// shows (a reset) before a companion it may point at goes away, so no view keeps a freed row.
class BackupContentModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColumnName = 0,
        ColumnLocation,
        ColumnDate,
        ColumnSize,
        ColumnIncluded,
        ColumnCount
    };
    // The column identifiers as the controller knows them.
    static QString identifier(int column);

    BackupContentModel(IBContentViewController* controller, QTreeView* outline);
    ~BackupContentModel() override;

    QTreeView* outline() const
    {
        return m_outline;
    }
    IBackupItem* companionAt(const QModelIndex& index) const;
    QModelIndex indexOf(IBackupItem* row, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;

    // The whole outline is read again (a reload of the outline).
    void reload();
    // The same around a change made between the two calls.
    void beginReload();
    void endReload();
    // The values of every shown row are read again; the rows themselves stay.
    void refreshValues();
    // The values of a row and of every row shown below it changed.
    void rowValuesChanged(IBackupItem* row);
    // The user collapsed a row: its children are forgotten and read from disk at the next expansion.
    void collapsed(const QModelIndex& index);

    // Every model resets when it may show the companion (called before a companion goes away).
    static void companionWillGo(IBackupItem* row);
    // Every model resets around a change of the tree that none of them was told of row by row.
    static void resetAll();

private:
    // Whether rows below the top level are shown (any fetched folder).
    bool showsChildren() const
    {
        return !m_fetched.isEmpty();
    }
    int childCount(IBackupItem* row) const;
    IBackupItem* parentRow(IBackupItem* row) const;
    int rowOf(IBackupItem* row, IBackupItem* parent) const;

    QPointer<IBContentViewController> m_controller;
    QTreeView* m_outline; // not owned
    // Folders whose children this outline has read and shows.
    QSet<IBackupItem*> m_fetched;
    bool m_resetting = false;
    // Rows are being inserted or removed (signals of the change are on their way).
    bool m_changing = false;
};
