#pragma once

#include <QWidget>

class IVXBookmarkListDataSource;
class IVXBookmarkListReceiver;
class QTreeWidget;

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

    QTreeWidget* m_table = nullptr;
    IVXBookmarkListDataSource* m_dataSource = nullptr; // not owned
    IVXBookmarkListReceiver* m_receiver = nullptr; // not owned
    std::function<bool(const QStringList&)> m_dropHandler;
    bool m_reloading = false;
};
