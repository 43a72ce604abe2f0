/*
 * Draws an icon that works both as a button and as the start of a template drag. A left press arms
 * it; the release then emits clicked(), while a move past the drag distance disarms it and runs a
 * drag instead, so one press leads to one or the other. The drag's data names only the type, so
 * the view registers itself as the dragged one while the drag loop runs.
 */
#include "NewInterface/IDDImageView.h"

#include "NewInterface/IDDOutlineView.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// A QPointer, so it reads null once the view is destroyed, even in the middle of a drag.
QPointer<IDDImageView>& dragged()
{
    static QPointer<IDDImageView> view;
    return view;
}

IDDImageView::DragLoop& dragLoop()
{
    static IDDImageView::DragLoop loop;
    return loop;
}

} // namespace

IDDImageView* IDDImageView::draggedView()
{
    return dragged();
}

void IDDImageView::setDraggedView(IDDImageView* view)
{
    dragged() = view;
}

void IDDImageView::setDragLoop(DragLoop loop)
{
    dragLoop() = std::move(loop);
}

IDDImageView::IDDImageView(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize IDDImageView::sizeHint() const
{
    // Measured in device-independent pixels: an image 64 pixels wide at ratio 2 asks for 32.
    return m_image.isNull() ? QSize(32, 32) : m_image.deviceIndependentSize().toSize();
}

void IDDImageView::setImage(const QPixmap& image)
{
    m_image = image;
    // The pressed look: the icon with black at 0.4 laid over its opaque parts only.
    m_alternateImage = image;
    // The copy shares its pixels with m_image until the painter opens on it and detaches it, so
    // the normal icon stays unchanged. An opaque white pixel goes from 255 to 153, a clear one
    // stays clear.
    if (!image.isNull()) {
        QPainter painter(&m_alternateImage);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(m_alternateImage.rect(), QColor::fromRgbF(0, 0, 0, 0.4f));
    }
    updateGeometry();
    update();
}

void IDDImageView::setDescription(const QString& description)
{
    m_description = description;
    setToolTip(description);
    setAccessibleName(description);
}

QString IDDImageView::description() const
{
    return m_description.isEmpty() ? tr("No description") : m_description;
}

void IDDImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap& shown = m_pressed ? m_alternateImage : m_image;
    if (!shown.isNull()) {
        const QSizeF size = shown.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), shown);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the
        // -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void IDDImageView::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPoint = event->position().toPoint();
    update();
}

void IDDImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !m_dragPossible) {
        return;
    }
    // With a start distance of 10, a move of 6 across and 3 down is still a click; 6 and 4 starts
    // the drag.
    if ((event->position().toPoint() - m_pressPoint).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // Cleared before the drag runs, so a release that still arrives emits no clicked().
    m_pressed = false;
    update();
    startTemplateDrag();
}

void IDDImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = false;
    update();
    Q_EMIT clicked();
}

void IDDImageView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IDDImageView::startTemplateDrag()
{
    auto* data = new QMimeData;
    // The payload stays empty: the outline tests only that the format is present.
    data->setData(IDDOutlineView::kContentMimeType, QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!m_image.isNull()) {
        QPixmap faded(m_image.size());
        // The pixmap is sized in physical pixels, so it needs the image's ratio for the drawing at
        // 0, 0 to fill it exactly.
        faded.setDevicePixelRatio(m_image.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(0.5);
        painter.drawPixmap(0, 0, m_image);
        painter.end();
        drag->setPixmap(faded);
        drag->setHotSpot(QPoint(0, 0));
    }
    // The drop is delivered while the loop below runs, so the view must be registered before it
    // and cleared only after it.
    setDraggedView(this);
    if (dragLoop()) {
        dragLoop()(drag);
        drag->deleteLater();
    } else {
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }
    setDraggedView(nullptr);
}
