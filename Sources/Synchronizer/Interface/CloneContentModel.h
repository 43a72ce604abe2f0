#pragma once

#include <QAbstractItemModel>
#include <QStringList>

class ICloneContentTree;
class ICloneFileSystemItem;

// The clone content outline over the content tree: the folders and files of the clone's source with a
// check box each; unchecking a row excludes it from the clone. Columns by identifier: "FoldersAndFiles",
// "Included", "Kind", "DateModified". A level is read from disk when it is first opened and again
// whenever the whole outline is reloaded.
class CloneContentModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColumnFoldersAndFiles = 0,
        ColumnIncluded = 1,
        ColumnKind = 2,
        ColumnDateModified = 3,
    };

    // The tree is not owned.
    explicit CloneContentModel(ICloneContentTree* tree, QObject* parent = nullptr);

    static QStringList columnIdentifiers();
    ICloneContentTree* tree() const
    {
        return m_tree;
    }
    // Re-reads the top level (and forgets every node shown so far).
    void reload();
    ICloneFileSystemItem* itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(ICloneFileSystemItem* item, int column = 0) const;
    // The row of path among what is filled so far; invalid when it is not shown.
    QModelIndex indexForPath(const QString& path) const;
    // Stops answering (the application closes).
    void detach();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void itemChanged(ICloneFileSystemItem* item);

    ICloneContentTree* m_tree; // not owned
    bool m_topFilled = false;
    bool m_detached = false;
};
