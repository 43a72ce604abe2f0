#pragma once

#include <QPointer>
#include <QTreeView>

#include <functional>

#include <QMenu>

// The backup content outline. It takes files dragged in (a "text/uri-list" of local files) and content
// templates dragged from their icons (the private "VX_CONTENT" type) while drops are allowed and no
// backup runs, framing itself in yellow while such a drop hovers. Its controller sets its model and
// hears the drops and the removal request (Delete, Backspace or the menu). Items dragged out carry no
// file URLs, so a file manager never moves or trashes the user's real files. A right click selects
// the clicked row (unless it is already selected) and shows the outline's menu; the keyboard's menu
// key (Shift+F10) shows it for the selection as it is.
class IDDOutlineView : public QTreeView
{
    Q_OBJECT

public:
    static const QString kContentMimeType; // "VX_CONTENT"

    explicit IDDOutlineView(QWidget* parent = nullptr);

    void setDropPossible(bool possible)
    {
        m_dropPossible = possible;
    }
    bool isDropPossible() const
    {
        return m_dropPossible;
    }
    void setDragPossible(bool possible)
    {
        m_dragPossible = possible;
    }
    bool isDragPossible() const
    {
        return m_dragPossible;
    }
    // Asked at every drag: drops are refused while it answers true (a backup runs).
    void setBusyCheck(std::function<bool()> check)
    {
        m_busyCheck = std::move(check);
    }
    // The menu shown on a right click; not owned.
    void setContextMenu(QMenu* menu)
    {
        m_menu = menu;
    }
    QMenu* contextMenu() const
    {
        return m_menu;
    }
    bool isHighlighted() const
    {
        return m_highlight;
    }
    // Whether a drag offering these formats could be dropped now.
    bool acceptsDrag(const QMimeData* data) const;
    // The local files a drag offers as a "text/uri-list" (the project list takes them too).
    static QStringList localPaths(const QMimeData* data);
    // What a drag of the outline's items carries: everything the model offers but file references.
    static QMimeData* dragData(const QMimeData* original);
    // The rows (of the top level) that are selected, in ascending order.
    QList<int> selectedRows() const;

Q_SIGNALS:
    void filesDropped(const QStringList& paths);
    void templateDropped(const QString& description, const QPixmap& smallImage);
    // The user asked to remove the selected items.
    void willRemoveSelectedItems();
    void contextMenuShown();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void setHighlight(bool on);
    void answerDrag(QDragMoveEvent* event);
    void selectForMenu(const QPoint& position);

    bool m_dropPossible = true;
    bool m_dragPossible = true;
    bool m_highlight = false;
    std::function<bool()> m_busyCheck;
    QPointer<QMenu> m_menu;
};
