#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>

class QWidget;

// Window places. Rectangles that the system measures from the bottom-left corner of the screen are
// converted here and nowhere else. Frames that outlive a launch are kept as four integers (x, y, width,
// height: the frame's top-left corner and the content size) in a preference domain file.
class WindowGeometry
{
public:
    WindowGeometry() = delete;

    // Between a rectangle measured from the bottom-left of area and the same rectangle measured from
    // its top-left (the conversion is its own inverse).
    static QRect flipped(const QRect& rect, const QRect& area);
    // The same inside a widget (or image) of the given height, for drawing and hit tests by the formulas
    // of the views, which measure from their bottom-left corner.
    static QRectF flipped(const QRectF& rect, qreal height);
    static QPointF flipped(const QPointF& point, qreal height);

    // The stored frame; nothing when none is stored or it has no width or height.
    static std::optional<QRect> loadFrame(const QString& domain, const QString& key);
    static bool saveFrame(const QString& domain, const QString& key, const QRect& frame);

    // The frame as stored: top-left of the window's frame, size of its content.
    static QRect frameOf(const QWidget* window);
    // Applies a stored frame. Where the window system decides positions (Wayland) only the size is used.
    static void applyFrame(QWidget* window, const QRect& frame);
};
