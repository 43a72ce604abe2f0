#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class RsyncExclusionRules;

// The names that are a folder on one side of an rsync pass and a file, link or other entry on the other.
// rsync replaces such an entry by the source's even without deleting and even when the destination's is
// newer, so a pass that must not delete leaves these names out.
//
// A destination that compares names without case (FAT, exFAT) holds one entry for all names that differ
// only in case: rsync would write each of the source's twins over the one before, and say each was copied.
// Against such a destination the names of each source folder are compared without case too; the twins are
// found, and each source name meets the destination's entry of its name in whatever case that has.
//
// Only what both sides hold is compared: the two trees are listed folder by folder, and only folders that
// both sides hold are looked into. A name that the pass's exclusions leave out (judged by the source's
// entry, since that is what rsync sends) is passed over with all it holds. rsync crosses into other file
// systems mounted in the source, and so does the comparison: a run's exclusions name those it keeps out.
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
    // Names of one source folder that differ only in case, facing a destination that does not tell them
    // apart. One of them can be copied without replacing anything of another name: the one whose very
    // name the destination holds. When the destination holds none of them by its very name, none can.
    struct CaseGroup
    {
        QList<QByteArray> names; // below the top, in byte order
        QByteArray copied; // the one the destination holds by that very name, or empty
        QList<QByteArray> destinationNames; // what the destination holds of that name in another case
    };
    struct Unlisted
    {
        QString folder; // full path, what lies below the top written as log lines show names
        QString reason;
    };
    struct Result
    {
        QList<Conflict> conflicts; // folder by folder, the names of each in byte order
        QList<CaseGroup> caseGroups; // folder by folder, by their names without case (bytes) in each
        QList<Unlisted> unlisted; // folders that could not be listed: nothing below them was compared
    };

    // Compares the tree of source with that of destination; namesWithoutCase: the destination compares
    // names without case.
    static Result find(const QString& source,
                       const QString& destination,
                       const RsyncExclusionRules& rules,
                       bool namesWithoutCase = false);

    // A name as a destination that compares names without case sees it: UTF-8 by Unicode's simple case
    // folding, and any other name by its ASCII letters alone.
    static QByteArray caseFolded(const QByteArray& name);
};
