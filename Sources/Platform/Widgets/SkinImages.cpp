/*
 * Resolves skin image names to SVG or PNG files in the bundle and renders them as pixmaps for a
 * wanted size and pixel ratio. Lookups go through entryFor, which reads an image on first use and
 * keeps the outcome in one table for the whole process. On top of that, pixmap keeps its rendered
 * results in QPixmapCache. loadGraphics only fills the table ahead of time, so a lookup without it
 * gives the same answer. The table and the loaded flag have no lock, so calls belong on the GUI
 * thread.
 */
#include "Platform/Widgets/SkinImages.h"

#include "Platform/Bundle/Bundle.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace {

const QString kBlank = QStringLiteral("blankImage");

// An empty size marks a missing image. At most one of svg and raster is set; the blank image has a
// size but neither of them.
struct Entry
{
    QString path; // empty: missing
    QSize size;
    std::shared_ptr<QSvgRenderer> svg;
    QImage raster;
};

QHash<QString, Entry>& entries()
{
    static QHash<QString, Entry> table;
    return table;
}

bool s_loaded = false;

// The reference points into the table, so a later insertion or reset may invalidate it: use it up
// before looking up another name.
const Entry& entryFor(const QString& name)
{
    QHash<QString, Entry>& table = entries();
    auto it = table.find(name);
    if (it != table.end()) {
        return it.value();
    }
    Entry entry;
    if (name == kBlank) {
        entry.size = QSize(1, 1);
    } else {
        const QString svgPath = Bundle::main().resourcePath(QStringLiteral("Images/%1.svg").arg(name));
        const QString pngPath = Bundle::main().resourcePath(QStringLiteral("Images/%1.png").arg(name));
        // The PNG is considered only when no SVG file exists; an SVG that does not parse leaves
        // the entry missing.
        if (QFileInfo::exists(svgPath)) {
            auto renderer = std::make_shared<QSvgRenderer>(svgPath);
            if (renderer->isValid()) {
                entry.path = svgPath;
                entry.size = renderer->defaultSize();
                entry.svg = std::move(renderer);
            }
        } else if (QFileInfo::exists(pngPath)) {
            QImage image(pngPath);
            if (!image.isNull()) {
                entry.path = pngPath;
                entry.size = image.size();
                entry.raster = image;
            }
        }
    }
    // Missing images are stored too, so the disk is not asked for them again until reset.
    return table.insert(name, entry).value();
}

} // namespace

const QStringList& SkinImages::sharedNames()
{
    static const QStringList names = [] {
        QStringList list = {
            "lightLT",
            "lightMT",
            "lightRT",
            "lightLM",
            "lightMM",
            "lightRM",
            "lightLB",
            "lightMB",
            "lightRB",
            "KZWindowSizer",
            "VX_panel_L",
            "VX_panel",
            "VX_panel_R",
            "KZHorizontalGroove",
            "KZVerticalGroove",
            "VX_grey_but",
            "VX_blue_but",
            "VX_blue_but_press",
            "VX_red_but",
            "VX_red_but_press",
            "CloneStatus_ok",
            "CloneStatus_warning",
            "CloneStatus_error",
            "but_left",
            "but_m",
            "but_right",
            "sel_but_left",
            "sel_but_m",
            "sel_but_right",
            "icon_backup",
            "icon_synch",
            "icon_clone",
        };
        // Three colours times six pieces add 18 names, from VX_proc_grey_L1 to VX_proc_black_S.
        for (const char* colour : {"grey", "blue", "black"}) {
            for (const char* piece : {"L1", "L2", "R1", "R2", "C", "S"}) {
                list << QStringLiteral("VX_proc_%1_%2").arg(QLatin1String(colour), QLatin1String(piece));
            }
        }
        return list;
    }();
    return names;
}

void SkinImages::loadGraphics()
{
    if (s_loaded) {
        return;
    }
    for (const QString& name : sharedNames()) {
        entryFor(name);
    }
    entryFor(kBlank);
    s_loaded = true;
}

bool SkinImages::isLoaded()
{
    return s_loaded;
}

bool SkinImages::exists(const QString& name)
{
    return !entryFor(name).size.isEmpty();
}

QSize SkinImages::size(const QString& name)
{
    return entryFor(name).size;
}

QString SkinImages::filePath(const QString& name)
{
    return entryFor(name).path;
}

QPixmap SkinImages::pixmap(const QString& name, const QSize& wanted, qreal dpr)
{
    const Entry& entry = entryFor(name);
    if (entry.size.isEmpty()) {
        return QPixmap();
    }
    // An absent size, or one with a zero side, falls back to the natural size.
    const QSize points = wanted.isValid() && !wanted.isEmpty() ? wanted : entry.size;
    const QString key =
        QStringLiteral("vxskin:%1:%2x%3@%4").arg(name).arg(points.width()).arg(points.height()).arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    // Points become device pixels here: 10 by 20 points at a ratio of 1.5 give 15 by 30 pixels.
    const QSize pixels = (QSizeF(points) * dpr).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. For the blank image this fill is the whole picture.
    image.fill(Qt::transparent);
    if (entry.svg) {
        QPainter painter(&image);
        entry.svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    } else if (!entry.raster.isNull()) {
        image = entry.raster.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Set only after drawing, so that the painter above works in plain pixels.
    image.setDevicePixelRatio(dpr);
    QPixmap result = QPixmap::fromImage(image);
    QPixmapCache::insert(key, result);
    return result;
}

void SkinImages::reset()
{
    entries().clear();
    // This empties the cache of the whole application, not just the skin keys. Without it, pixmaps
    // rendered from the old files would still be found.
    QPixmapCache::clear();
    s_loaded = false;
}
