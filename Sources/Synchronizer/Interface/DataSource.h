#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>

class FileSystemItem;

// The analyse preview of the synchroniser: an outline of the source folder of the current project in
// which, after the user asked for an analysis, every item carries the direction it would be copied in.
// Columns: 0 "Name", 1 "Direction", 2 "Destination".
class DataSource : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColumnName = 0,
        ColumnDirection = 1,
        ColumnDestination = 2,
    };

    explicit DataSource(QObject* parent = nullptr);
    ~DataSource() override;

    // The left and right folders and the direction that the next fillFileItemsTree() shows.
    void setFolders(const QString& first, const QString& second, int direction);
    int direction() const
    {
        return m_syncDirection;
    }
    // Builds the two trees anew (none when a folder is missing) and resets the outline.
    void fillFileItemsTree();
    FileSystemItem* itemAt(const QModelIndex& index) const;
    // The type shown in the Direction column for an item type and a direction: 5 and 4 become the arrow
    // of the way they would be copied (2 left to right, 3 right to left, 4 both ways).
    static int shownSyncType(int syncType, int direction);
    // The skin image of a shown type; empty for 0.
    static QString imageForSyncType(int shownType);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString m_srcFolder; // the left folder
    QString m_rightFolder;
    int m_syncDirection = 0;
    std::unique_ptr<FileSystemItem> m_rootItem;
    std::unique_ptr<FileSystemItem> m_dstItem;
};
