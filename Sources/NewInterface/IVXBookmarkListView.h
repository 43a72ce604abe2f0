#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <functional>
#include <map>

class IVXBookmarkListDataSource;
class IVXBookmarkListReceiver;
class QLineEdit;
class QVariantAnimation;

// The project list under the main window's frame: a stack of coloured tabs, up to 20 ordinary rows of 20
// points and a special last row of 25 points (the new-project entry), the selected row on top of the
// stack and the rows after it below in cyclic order. Each tab shows three columns on the row's colour
// with a text colour that reads on it, and one spinner marks a working project. A click asks the
// receiver to select the row, and the clicked tab slides to the top of the stack in half a second.
// Keyboard: Up and Down select the neighbouring row, Return asks to rename, Delete to remove.
class IVXBookmarkListView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ROW_HEIGHT = 20;
    static constexpr int SPECIAL_ROW_HEIGHT = 25;
    static constexpr int kMaxVisibleRows = 20;
    static constexpr int kAnimationMsecs = 500;

    // One tab as drawn: its row, its rectangle measured from the bottom-left of the view, whether it
    // reaches under the tab above it and whether it is the lowest thing drawn.
    struct RowPlace
    {
        int row = -1;
        QRect rect;
        bool covering = false;
        bool bottom = false;
    };

    explicit IVXBookmarkListView(QWidget* parent = nullptr);
    ~IVXBookmarkListView() override;

    // Not owned; either may be null.
    void setDataSource(IVXBookmarkListDataSource* dataSource);
    void setReceiver(IVXBookmarkListReceiver* receiver);
    IVXBookmarkListDataSource* dataSource() const
    {
        return m_dataSource;
    }
    // Files dropped on the list (local paths); answers whether they were taken (a new project).
    void setDropHandler(std::function<bool(const QStringList& paths)> handler)
    {
        m_dropHandler = std::move(handler);
        setAcceptDrops(bool(m_dropHandler));
    }

    int rowsCount() const;
    int selectedRowIndex() const;
    // -1 while the application closes, without a data source or rows; else min(count - 1, 20).
    int visibleNormalRowsCount() const;
    int fullHeight() const;
    // The ordinary row before i, cyclically.
    int prevRowIndex(int i) const;
    // The tabs from the bottom of the stack up, as drawing places them.
    QVector<RowPlace> rowPlaces() const;

    // White text (1) reads better on the colour than black (0).
    static int getContrastWhite(const QColor& color);
    // The row under a point (view coordinates); -1 on none.
    int rowIndexFromPoint(const QPoint& point) const;
    // The position from the bottom of the stack under a point; -1 above the positions.
    int tableRowIndexAtPoint(const QPoint& point) const;

    // The spinner last placed (made on first use); the row it was placed on.
    QWidget* getCircIndicator();
    // The mark of a row whose project is at work: shown while it is, hidden (or never made) otherwise.
    QWidget* indicatorOfRow(int row) const;
    int indicatorRowIndex() const
    {
        return m_indocatorRowIndex;
    }
    bool isAnimating() const
    {
        return m_clickedTableRowIndex != -1;
    }
    int clickedTableRowIndex() const
    {
        return m_clickedTableRowIndex;
    }
    void setAnimationSelectedRowIndex(int row);
    void setClickedTableRowIndex(int position);

    QSize sizeHint() const override;

    // Edits the name of the selected row in place (over its first column). done gets the text once: on
    // Return (which goes no further), when the editor loses the focus, when another row becomes the
    // selected one, or when stillFor (if given) no longer holds as the list reloads. Escape, and the list
    // leaving the window, drop the editor without calling done.
    void beginEditing(int row,
                      const QString& text,
                      std::function<void(const QString& text)> done,
                      std::function<bool()> stillFor = {});
    // Ends an open editor: with commit, as Return does; else as Escape does.
    void endEditing(bool commit);
    QWidget* editor() const;

public Q_SLOTS:
    void reloadData();

Q_SIGNALS:
    // Return on the selected row; Delete.
    void renameRequested(int row);
    void removeRequested(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawStack(QPainter& painter, const QRect& dirty);
    void drawRow(QPainter& painter, int row, const QRect& rect, bool covering, bool bottom);
    void drawBottom(QPainter& painter);
    void drawText(QPainter& painter, const QString& text, const QRectF& rect, int fontSize, const QColor& color) const;
    QImage snapshot();
    void animationEnded();

    IVXBookmarkListDataSource* m_dataSource = nullptr; // not owned
    IVXBookmarkListReceiver* m_receiver = nullptr; // not owned
    int m_animSelectedRowIndex = -1;
    int m_clickedTableRowIndex = -1;
    QWidget* spinnerForRow(int row);

    // One spinner for each row that has shown one: every project at work is marked.
    std::map<int, QWidget*> m_spinners;
    int m_indocatorRowIndex = -1;
    QImage m_animImageRep;
    QImage m_backgroundImageRep;
    QPointer<QVariantAnimation> m_animation;
    qreal m_animationOffset = 0;
    bool m_snapshotting = false;
    std::function<bool(const QStringList&)> m_dropHandler;
    QPointer<QLineEdit> m_editor;
    int m_editorRow = -1;
    std::function<void(const QString&)> m_editorDone;
    std::function<bool()> m_editorStillFor;
};
