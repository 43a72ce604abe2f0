#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class RsyncExclusionRules;

// The names that are a folder on one side of an rsync pass and a file, link or other entry on the other.
// rsync replaces such an entry by the source's even without deleting and even when the destination's is
// newer, so a pass that must not delete leaves these names out.
//
// Only what both sides hold is compared: the two trees are listed folder by folder, and only folders that
// both sides hold are looked into. A name that the pass's exclusions leave out (judged by the source's
// entry, since that is what rsync sends) is passed over with all it holds, and so is what lies in a source
// folder on another file system than the source (rsync runs with "-x").
class RsyncKindConflicts
{
public:
    enum Kind
    {
        Folder,
        File,
        Link,
        Other, // a device, pipe or socket
    };

    struct Conflict
    {
        QByteArray bytes; // below the tops of the two trees, parts separated by "/", as the file system holds it
        Kind sourceKind = Folder;
        Kind destinationKind = File;
    };
    struct Unlisted
    {
        QString folder; // full path, what lies below the top written as log lines show names
        QString reason;
    };
    struct Result
    {
        QList<Conflict> conflicts; // folder by folder, the names of each in byte order
        QList<Unlisted> unlisted; // folders that could not be listed: nothing below them was compared
    };

    // Compares the tree of source with that of destination.
    static Result find(const QString& source, const QString& destination, const RsyncExclusionRules& rules);
};
