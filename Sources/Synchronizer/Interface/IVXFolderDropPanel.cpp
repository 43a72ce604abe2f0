/*
 * Paints a panel from three skin pieces with a folder icon and a label, and takes its path from a
 * drop. A drop runs through droppedPath, which picks a local file, to setPath, which stores it,
 * asks for a repaint and emits pathChanged. Painting then gets its label from displayText.
 * Positions are written from the bottom-left corner and turned into Qt's top-left ones by
 * WindowGeometry::flipped.
 */
#include "Synchronizer/Interface/IVXFolderDropPanel.h"

#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

namespace {

QSize imageSize(const char* name)
{
    return SkinImages::size(QString::fromLatin1(name));
}

} // namespace

IVXFolderDropPanel::IVXFolderDropPanel(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setMinimumSize(120, 44);
}

void IVXFolderDropPanel::setPath(const QString& path)
{
    // QString treats a null and an empty string as equal, so nullness is compared as well. Going
    // from null to empty therefore counts as a change and emits the signal.
    if (path == m_path && path.isNull() == m_path.isNull()) {
        return;
    }
    m_path = path;
    update();
    Q_EMIT pathChanged(m_path);
}

QString IVXFolderDropPanel::displayText() const
{
    if (m_path.isEmpty()) {
        return tr("Drag a folder here to synchronize");
    }
    QString path = m_path;
    // QFileInfo gives an empty file name for a path that ends in a slash, so these are cut first:
    // "/home/docs//" shows "docs". A lone "/" is kept and shown as it is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QSize IVXFolderDropPanel::sizeHint() const
{
    return QSize(220, qMax(44, imageSize("VX_SNPanel_M").height()));
}

QString IVXFolderDropPanel::droppedPath(const QMimeData* data)
{
    if (!data || !data->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

void IVXFolderDropPanel::paintEvent(QPaintEvent*)
{
    const QSize l = imageSize("VX_SNPanel_L");
    const QSize m = imageSize("VX_SNPanel_M");
    const QSize r = imageSize("VX_SNPanel_R");
    const QSize f = imageSize("VX_NSPanel_folder");
    const int w = width();
    const int h = height();
    const QRect area = rect();
    const qreal dpr = devicePixelRatioF();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The skin measures from the bottom-left corner.
    auto place = [&](const QRect& fromBottom) {
        return WindowGeometry::flipped(fromBottom, area);
    };
    painter.drawPixmap(place(QRect(0, 0, l.width(), l.height())),
                       SkinImages::pixmap(QStringLiteral("VX_SNPanel_L"), l, dpr));
    // The middle piece is asked for at the width the two end pieces leave free.
    const QRect middle(l.width(), 0, w - l.width() - r.width(), m.height());
    painter.drawPixmap(place(middle), SkinImages::pixmap(QStringLiteral("VX_SNPanel_M"), middle.size(), dpr));
    painter.drawPixmap(place(QRect(w - r.width(), 0, r.width(), r.height())),
                       SkinImages::pixmap(QStringLiteral("VX_SNPanel_R"), r, dpr));
    painter.drawPixmap(place(QRect(l.width(), 13, f.width(), f.height())),
                       SkinImages::pixmap(QStringLiteral("VX_NSPanel_folder"), f, dpr));

    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The text starts 16 pixels above the bottom and leaves 10 free at the top: at the minimum
    // height of 44 it is 18 high.
    const QRect text = place(QRect(l.width() + f.width() + 3, 16, w - f.width() - l.width() - r.width(), h - 26));
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAnywhere);
    painter.drawText(text, displayText(), option);
}

// Accepts a drag whatever it carries; the content is looked at when it is dropped.
void IVXFolderDropPanel::dragEnterEvent(QDragEnterEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void IVXFolderDropPanel::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void IVXFolderDropPanel::dropEvent(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const QString path = droppedPath(event->mimeData());
    // A drop without a local file leaves the current path as it was and emits nothing.
    if (!path.isEmpty()) {
        setPath(path);
    }
}
