#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The folders that a restore to the original places extracts into below the project's top-level items.
// The archiver follows a symbolic link that it finds on disk in the middle of a name it extracts, so a
// link that stands where the archive holds a folder would send files wherever it points. Just before
// each archive is read, such a link is replaced by a real folder, as the archiver itself does when it
// extracts that folder's own entry: the link is lost, never what it points to.
class RestoreFolderPlaces
{
public:
    // One folder: path is relative to base, and its first name is the top-level item. The base is
    // followed wherever it leads, and so is the top-level item where it leads to a folder (a home folder
    // or a project's folder reached through a link is normal); every name below the top-level item is
    // taken as it stands on disk.
    struct Place
    {
        QString base;
        QString path;
    };
    struct Outcome
    {
        // The links replaced by folders, as absolute paths.
        QStringList replaced;
        // A link that could not be replaced, and why; nothing may then be extracted.
        QString failedPath;
        QString error;
        bool ok() const
        {
            return failedPath.isNull();
        }
    };

    // Walks each place name by name, never following a link below the top-level item: a missing name
    // ends the walk (the archiver makes it), a folder is entered, a symbolic link is removed and a folder
    // made in its place, anything else is left for the archiver, which extracts nothing through it. A
    // top-level item that is a link leading to no folder is replaced by a folder as well.
    static Outcome replaceLinks(const std::vector<Place>& places);
};
