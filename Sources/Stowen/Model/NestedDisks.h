#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

class CBackupItem;
class CBackupItemsContainer;
class MountTable;

// The disks mounted inside a project's items: a second disk at a folder of the user's, mounted by hand
// or by fstab. A build remembers where it found one; while nothing is mounted at such a place, the place
// is a missing part of its item, never the empty folder the disk leaves behind. Builds name it, take
// nothing there for deleted and archive nothing of it; a full build keeps the archive that alone holds
// the disk's files; a restore to the original places writes nothing into the empty mount point.
//
// Which mounts are disks is the mount table's judgment (MountEntry::isRealVolume), as for synchronisations.
// Places are absolute paths as the item tree names them (a top-level item's stored path with the names
// below it), in the lossless form of file names; the mount table names the same places with the
// top-level item's links resolved.
class NestedDisks
{
public:
    // The places where a build found a disk mounted, remembered while something stands there.
    const QStringList& places() const
    {
        return m_places;
    }
    void setPlaces(const QStringList& places)
    {
        m_places = places;
    }
    // Archives (file names) a full build kept because they alone hold the files of a disk that was not
    // mounted; the first full build that finds none of their disks missing replaces them.
    const QStringList& keptArchives() const
    {
        return m_kept;
    }
    void setKeptArchives(const QStringList& names)
    {
        m_kept = names;
    }
    // Nothing to remember: a project file without the record.
    bool isEmpty() const
    {
        return m_places.isEmpty() && m_kept.isEmpty();
    }

    // Reads which places of the project's items lack their disk now: those remembered, and those that
    // the system's configuration mounts (configured, as the mount table names places), where nothing is
    // mounted now. A remembered place counts while something stands there.
    void readMissing(const CBackupItemsContainer& project, const MountTable& table, const QStringList& configured);
    bool isMissing(const QString& place) const
    {
        return !m_missing.isEmpty() && m_missing.contains(place);
    }
    // The places found missing at the last reading, in no order.
    QStringList missingPlaces() const
    {
        return m_missing.values();
    }

    // After a build's refresh: the places below the project's items where a disk is mounted now and
    // the tree takes it, with the remembered ones where something still stands. Answers whether the
    // places changed.
    bool learn(const CBackupItemsContainer& project, const MountTable& table);

    // The item that the tree holds at a place; nullptr when it holds none.
    static CBackupItem* itemAt(const CBackupItemsContainer& project, const QString& place);

    // The content of the record in the project's header file: the places, then the kept archives, each
    // a 32-bit count of byte strings, each string a 32-bit length and its bytes (big-endian counts).
    QByteArray recordContent() const;
    // Takes a record's content; false, and nothing taken, when it does not read as one.
    bool readRecordContent(const QByteArray& content);

private:
    QStringList m_places;
    QStringList m_kept;
    QSet<QString> m_missing;
};
