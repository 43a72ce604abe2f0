#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class RsyncExclusionRules;

// Copies onto a file system that keeps modes but holds no access control lists. rsync gives each copy the
// source's mode, whose group bits show an extended list's mask: the owning group would get what the mask
// allows even where the list shut it out. After such a pass every copy of a file or folder with an
// extended list gets group bits no wider than the list's group entry within its mask.
class RsyncAccessLists
{
public:
    struct Copy
    {
        QByteArray name; // below the tops of the two trees
        QString error; // why its modes could not be narrowed; empty when done or not needed
    };

    // Walks the source without following links, past what the exclusions leave out; each entry with an
    // extended list whose copy the destination holds (of the same kind) is given.
    static QList<Copy>
    narrowCopies(const QString& source, const QString& destination, const RsyncExclusionRules& rules);
};
