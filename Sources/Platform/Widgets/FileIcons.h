#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Icons of files and folders as the desktop's icon theme shows them, with a small arrow badge for a
// symbolic link. Icons are cached by kind (folder, link, suffix), not by path, so that a listing of
// many files costs one look-up per kind.
class FileIcons
{
public:
    FileIcons() = delete;

    static QPixmap iconForPath(const QString& path, const QSize& size, bool isFolder, bool isSymLink);
    // The same icon with the link badge painted over its lower left corner.
    static QPixmap withLinkBadge(const QPixmap& icon);
};
