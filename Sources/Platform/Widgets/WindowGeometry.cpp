/*
 * Converts rectangles between bottom-left and top-left origins, and carries window frames between
 * widgets and preference domain files. On saving, frameOf yields a rectangle that saveFrame merges
 * into the domain's dictionary; on restoring, loadFrame checks the stored numbers before
 * applyFrame uses them.
 */
#include "Platform/Widgets/WindowGeometry.h"

#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantList>
#include <QWidget>

QRect WindowGeometry::flipped(const QRect& rect, const QRect& area)
{
    // QRect::bottom() is top + height - 1, hence the + 1. In an area with top 0 and height 1080, a
    // rect with top 100 and height 200 lands at 0 + 1079 + 1 - 100 - 200 = 780; flipping 780 gives
    // 100 again.
    const int y = area.top() + area.bottom() + 1 - rect.top() - rect.height();
    return QRect(rect.left(), y, rect.width(), rect.height());
}

QRectF WindowGeometry::flipped(const QRectF& rect, qreal height)
{
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF WindowGeometry::flipped(const QPointF& point, qreal height)
{
    return QPointF(point.x(), height - point.y());
}

std::optional<QRect> WindowGeometry::loadFrame(const QString& domain, const QString& key)
{
    if (domain.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QVariant> root = PropertyList::readFile(Paths::domainFile(domain));
    if (!root || !root->canConvert<PListDict>()) {
        return std::nullopt;
    }
    const QVariantList values = root->value<PListDict>().value(key).toList();
    // A missing key gives an empty list and ends here too.
    if (values.size() != 4) {
        return std::nullopt;
    }
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = values.at(i).toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    if (numbers[2] <= 0 || numbers[3] <= 0) {
        return std::nullopt;
    }
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

bool WindowGeometry::saveFrame(const QString& domain, const QString& key, const QRect& frame)
{
    if (domain.isEmpty()) {
        return false;
    }
    const QString path = Paths::domainFile(domain);
    PListDict dict;
    if (QFileInfo::exists(path)) {
        const std::optional<QVariant> root = PropertyList::readFile(path);
        if (!root || !root->canConvert<PListDict>()) {
            return false; // an unreadable file is never overwritten
        }
        dict = root->value<PListDict>();
    }
    // Only this key changes; the other entries read from the file are written back with it.
    dict.insert(key, QVariantList {frame.x(), frame.y(), frame.width(), frame.height()});
    // Lives until the function returns, so it spans both the folder creation and the write.
    const FileUtils::UserFileRights userRights;
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, QVariant::fromValue(dict));
}

QRect WindowGeometry::frameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    // The position includes the window decoration but the size does not. This matches move() and
    // resize(), so a restored window does not grow by its title bar each time.
    return QRect(frame.topLeft(), window->size());
}

void WindowGeometry::applyFrame(QWidget* window, const QRect& frame)
{
    window->resize(frame.size());
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        window->move(frame.topLeft());
    }
}
