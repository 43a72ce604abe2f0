/*
 * Turns the kind of a file into a finished pixmap: the cache is asked first, then the icon
 * provider, then a plain drawn shape, and the link badge goes on last. The file itself is not
 * opened; only the suffix of its path counts. The cache is one unlocked table for the process that
 * is not emptied here, so calls belong on the GUI thread, where pixmaps are handled anyway.
 */
#include "Platform/Widgets/FileIcons.h"

#include <QAbstractFileIconProvider>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

QHash<QString, QPixmap>& cache()
{
    static QHash<QString, QPixmap> table;
    return table;
}

QFileIconProvider& provider()
{
    static QFileIconProvider instance;
    return instance;
}

} // namespace

QPixmap FileIcons::iconForPath(const QString& path, const QSize& size, bool isFolder, bool isSymLink)
{
    // A folder gets no suffix, so a folder named "photos.d" shares the entry of all other folders
    // of that size. A plain file "Report.PDF" at 16 by 16 gets the key "f|pdf|16x16|0".
    const QString suffix = isFolder ? QString() : QFileInfo(path).suffix().toLower();
    const QString key = QStringLiteral("%1|%2|%3x%4|%5")
                            .arg(isFolder ? QLatin1Char('d') : QLatin1Char('f'))
                            .arg(suffix)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(isSymLink ? 1 : 0);
    auto it = cache().constFind(key);
    if (it != cache().constEnd()) {
        return it.value();
    }
    QIcon icon = provider().icon(isFolder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    if (!isFolder && !suffix.isEmpty()) {
        // The theme's icon for the file's type, found through the suffix alone.
        const QIcon typed = provider().icon(QFileInfo(QStringLiteral("file.") + suffix));
        if (!typed.isNull()) {
            icon = typed;
        }
    }
    QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull()) {
        pixmap = QPixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.setBrush(isFolder ? QColor(0x8a, 0xb4, 0xe6) : QColor(0xf4, 0xf4, 0xf4));
        painter.drawRoundedRect(QRectF(1.5, 2.5, size.width() - 3, size.height() - 4), 2, 2);
    }
    if (isSymLink) {
        pixmap = withLinkBadge(pixmap);
    }
    cache().insert(key, pixmap);
    return pixmap;
}

QPixmap FileIcons::withLinkBadge(const QPixmap& icon)
{
    QPixmap result = icon.copy();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter works in logical units, so pixels are divided by the device pixel ratio: 32
    // pixels at ratio 2 are 16 units, which gives a side of 8 and a box from 8 to 16 down the left
    // edge. A 12-unit icon gets 7 instead of 6.
    const qreal side = std::max<qreal>(7, result.width() / result.devicePixelRatio() * 0.5);
    const QRectF box(0, result.height() / result.devicePixelRatio() - side, side, side);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    painter.setBrush(Qt::white);
    // Half a unit inward keeps the one-unit outline inside the box, so it is not cut off at the
    // icon's edge.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QPainterPath arrow;
    arrow.moveTo(box.left() + side * 0.25, box.bottom() - side * 0.2);
    // The shaft rises from the lower left and bends to the right; the two lines drawn after it
    // start at its end point and form the head.
    arrow.quadTo(box.left() + side * 0.25, box.top() + side * 0.35, box.right() - side * 0.3, box.top() + side * 0.35);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    painter.drawLine(QPointF(box.right() - side * 0.3, box.top() + side * 0.35),
                     QPointF(box.right() - side * 0.5, box.top() + side * 0.15));
    painter.drawLine(QPointF(box.right() - side * 0.3, box.top() + side * 0.35),
                     QPointF(box.right() - side * 0.5, box.top() + side * 0.55));
    return result;
}

