#pragma once

#include "Platform/Volumes/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What an rsync run does with the file systems mounted below its folders. rsync crosses into all of
// them (it runs without "-x", so that a btrfs subvolume, which is no mount at all, is copied as the folder
// it is); this decides which of them a run keeps out, and why.
//
// A synchronisation copies every volume mounted below its source: a disk, a partition, a network file
// system. It keeps out the kernel's own interfaces (proc, sysfs, devices, ...), quietly; and, naming each,
// a mount through which the destination is reached again (the copy would hold itself), the folder of the
// desktop's network shares (it holds every share the user opened) and any other file system that is no
// volume (memory file systems, FUSE file systems without a disk or a server).
//
// A clone copies one volume: the subvolumes and other mounts of that very file system go along; every
// other volume mounted below the source is kept out and named; what is no volume, and the destination
// itself, are kept out quietly, as they always were.
class RsyncMounts
{
public:
    enum Reason
    {
        KernelInterface,
        HoldsDestination,
        NetworkShares,
        NotAVolume,
        OtherVolume,
    };
    struct LeftOut
    {
        QString path; // the mount point
        QByteArray name; // below the top of the transfer, bytes as rsync compares them
        QString fsType;
        Reason reason = NotAVolume;
        bool named = true; // a warning; otherwise an information line
    };
    struct Plan
    {
        QList<LeftOut> leftOut; // in the table's order
        QList<QByteArray> patterns; // one exclusion pattern per folder kept out (its contents)
    };

    // The folders are taken with their links resolved, as the mount table names places.
    static Plan forSynchronization(const MountTable& table, const QString& source, const QString& destination);
    static Plan forClone(const MountTable& table, const QString& source, const QString& destination);
    // The mounts below a destination, outermost ones only, as names below the top of the transfer.
    static QList<QByteArray> mountsBelow(const MountTable& table, const QString& folder);

private:
    static Plan plan(const MountTable& table, const QString& source, const QString& destination, bool clone);
};
