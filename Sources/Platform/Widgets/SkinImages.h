#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

// The skin images by name: the project's own art, one SVG (or PNG) per name in the bundle's
// "Images" resource folder. Each image is read once; its size in points is cached with it. A missing
// image is null and draws nothing. "blankImage" is a transparent 1 by 1 image that always exists.
class SkinImages
{
public:
    SkinImages() = delete;

    // The names the window chrome, the function selector and the progress bar look up.
    static const QStringList& sharedNames();
    // Loads the shared images once (later calls do nothing).
    static void loadGraphics();
    static bool isLoaded();

    static bool exists(const QString& name);
    // The natural size in points; empty for a missing image.
    static QSize size(const QString& name);
    // The image at its natural size, or at size when given, for a device pixel ratio of dpr.
    static QPixmap pixmap(const QString& name, const QSize& size = QSize(), qreal dpr = 1.0);
    static QString filePath(const QString& name);

    // Forgets everything read (tests; a changed bundle).
    static void reset();
};
