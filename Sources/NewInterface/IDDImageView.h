#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>

class QDrag;

// A content template's icon: clicked, it acts as a button (clicked()); dragged, it carries its template
// (the private "VX_CONTENT" type; the receiver reads the name and small icon from this view, so the drag
// only means something inside the application). The icon darkens while pressed.
class IDDImageView : public QWidget
{
    Q_OBJECT

public:
    explicit IDDImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    QPixmap image() const
    {
        return m_image;
    }
    QPixmap alternateImage() const
    {
        return m_alternateImage;
    }
    void setDescription(const QString& description);
    // The template's name, or "No description".
    QString description() const;
    void setSmallImage(const QPixmap& image)
    {
        m_smallImage = image;
    }
    QPixmap smallImage() const
    {
        return m_smallImage;
    }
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

    QSize sizeHint() const override;

    // The icon whose drag is under way: a drop reads its template from it when the platform does not
    // name the drag's source.
    static IDDImageView* draggedView();
    static void setDraggedView(IDDImageView* view);
    // Runs a drag that an icon started and answers how it ended: the platform's drag loop, unless one is
    // set here (the offscreen platform ends every drag at once, so a test delivers the drag's events
    // itself). An empty loop sets the platform's back.
    using DragLoop = std::function<Qt::DropAction(QDrag* drag)>;
    static void setDragLoop(DragLoop loop);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startTemplateDrag();

    bool m_dropPossible = true;
    bool m_dragPossible = true;
    bool m_pressed = false;
    QPoint m_pressPoint;
    QString m_description;
    QPixmap m_smallImage;
    QPixmap m_image;
    QPixmap m_alternateImage;
};
