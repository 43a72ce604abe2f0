#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class KZBigButton;
class QAction;
class QMenu;

// The skinned strip at the top of the synchroniser's page: the two folders of the current project side
// by side, each in a panel with a folder icon and its path, and the direction button between them.
// Folders are set by dropping them on a panel; the direction is picked from the button's menu.
class IVXSynchronizerTopPanel : public QWidget
{
    Q_OBJECT

public:
    explicit IVXSynchronizerTopPanel(QWidget* parent = nullptr);
    ~IVXSynchronizerTopPanel() override;

    // Told after the user picked a direction other than the shown one (the controller then writes it
    // into the project). The argument is this panel.
    void setReceiver(std::function<void(QWidget*)> receiver)
    {
        m_idReceiver = std::move(receiver);
    }
    // Told after a folder was dropped: side 1 the first (left) folder, 2 the second.
    void setDropHandler(std::function<void(int side, const QString& path)> handler)
    {
        m_dropHandler = std::move(handler);
    }
    // The menu shown over a panel (the controller's choose and reveal commands).
    void setContextMenu(QMenu* menu);

    QString firstFolder() const
    {
        return m_firstFolder;
    }
    QString secondFolder() const
    {
        return m_secondFolder;
    }
    void setFirstFolder(const QString& path);
    void setSecondFolder(const QString& path);
    int direction() const
    {
        return m_direction;
    }
    // Checks the item of d, shows its arrow; nothing when d is shown already.
    void setDirection(int d);
    // The activity flags: each folder exists as a folder.
    void verifyFolders();
    bool isFirstFolderActive() const
    {
        return m_firstFolderActivity;
    }
    bool isSecondFolderActive() const
    {
        return m_secondFolderActivity;
    }
    void dirMenuReset();
    // 0 outside the panels, 1 over the left (first) one, 2 over the right one.
    int getMousePlace() const
    {
        return m_mousePos;
    }
    void hideContextMenu();
    QRect getDirArrowRect();
    // The user's pick: index 1 left to right, 2 right to left, 3 both ways (index 0 is the menu's title).
    void selectMenuItem(int index);
    int highlightPanelIndex() const
    {
        return m_highlightPanelIndex;
    }
    QMenu* directionMenu() const
    {
        return m_directionMenu;
    }

    // Which panel a point lies in: 1 left, 2 right, 0 neither.
    int placeAt(const QPoint& point) const;
    // The two mouse areas (top-left coordinates).
    QRect leftTrackingRect() const;
    QRect rightTrackingRect() const;
    // Whether a drag carries an existing folder (the first file name, or a file URL).
    static bool acceptsDrag(const class QMimeData* data, QString* path = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static bool isFolderActive(const QString& path);
    void setHighlight(int index);
    int arrowWidth() const;

    std::function<void(QWidget*)> m_idReceiver;
    std::function<void(int, const QString&)> m_dropHandler;
    QRect m_buttonArrowFrame;
    int m_direction = -1;
    QString m_firstFolder;
    QString m_secondFolder;
    bool m_firstFolderActivity = false;
    bool m_secondFolderActivity = false;
    int m_highlightPanelIndex = -1;
    bool m_dragAccepted = false; // whether the drag under way carries a folder
    QAction* m_checkedItem = nullptr;
    KZBigButton* btnDirArrow = nullptr;
    QMenu* m_directionMenu = nullptr;
    int m_mousePos = 0;
    QMenu* m_contextMenu = nullptr; // not owned
};
