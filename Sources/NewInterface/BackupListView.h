#pragma once

#include <QWidget>

#include <functional>

class IVXBookmarkListDataSource;
class IVXBookmarkListReceiver;
class QTreeWidget;
class QTreeWidgetItem;

// A plain list of the projects over the list view's data source and receiver: one row per project
// with its name, last date and schedule, in the project's colour. Dropping files on it creates a
// project from them.
class BackupListView : public QWidget
{
    Q_OBJECT

public:
    explicit BackupListView(QWidget* parent = nullptr);

    void setDataSource(IVXBookmarkListDataSource* dataSource);
    void setReceiver(IVXBookmarkListReceiver* receiver);
    // Called when the user edits a row's name in place (with the bare name, without its number).
    void setRenameHandler(std::function<void(int row, const QString& name)> handler);
    // Called with the dropped paths; answers whether they were taken.
    void setDropHandler(std::function<bool(const QStringList& paths)> handler);

    QTreeWidget* table() const
    {
        return m_table;
    }

public Q_SLOTS:
    void reloadData();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rowChosen();
    void rowEdited(QTreeWidgetItem* item, int column);

    QTreeWidget* m_table = nullptr;
    IVXBookmarkListDataSource* m_dataSource = nullptr; // not owned
    IVXBookmarkListReceiver* m_receiver = nullptr; // not owned
    std::function<bool(const QStringList&)> m_dropHandler;
    std::function<void(int, const QString&)> m_renameHandler;
    bool m_reloading = false;
};
