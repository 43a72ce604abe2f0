#pragma once

#include "Platform/Volumes/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What an rsync run does with the file systems mounted below its folders. rsync crosses into all of
// them (it runs without "-x", so that a btrfs subvolume, which is no mount at all, is copied as the folder
// it is); this decides which of them a run keeps out, and why.
//
// A mount that shows exactly the folder that stands at its place without it (a btrfs subvolume of the
// folder's own volume mounted at its own place, a folder bound onto itself) is no other file system: it is
// copied, protected and forgotten as that folder is, and never remembered as a disk.
//
// A synchronisation copies every volume mounted below its source: a disk, a partition, a network file
// system. It keeps out the kernel's own interfaces (proc, sysfs, devices, ...), quietly; and, naming each,
// a mount through which the destination is reached again (the copy would hold itself), the folder of the
// desktop's network shares (it holds every share the user opened) and any other file system that is no
// volume (memory file systems, FUSE file systems without a disk or a server).
//
// A disk that was mounted below either folder at an earlier run, or that /etc/fstab mounts there, and
// that is not mounted now has left an empty folder behind (or none): a synchronisation keeps that place
// out whole, both ways, and names it, so that no run deletes the copy of the disk's files or fills the
// empty folder beneath the disk's mount point.
//
// A clone copies one volume: the subvolumes and other mounts of that very file system go along; every
// other volume mounted below the source is kept out and named; what is no volume, and the destination
// itself, are kept out quietly, as they always were.
//
// A clone writes onto one volume too: every other file system mounted below its destination (a disk, a
// memory file system, anything but the mounts of the destination's own file system, its btrfs
// subvolumes among them) is left as it is and named. Nothing of the source goes into it, not even a
// folder of the same name, and a deleting clone deletes nothing in it.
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
        DiskNotMounted,
        VolumeInDestination, // another volume mounted below a clone's destination
        FileSystemInDestination, // a file system that is no volume mounted there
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
        // The places of disks that are not mounted, as names below the top of the transfer: a deleting
        // pass deletes nothing there either.
        QList<QByteArray> notMounted;
        // A clone's: the file systems mounted below its destination that are not its own, outermost ones
        // only, as names below the top of the transfer. Their patterns keep them out of the copy; a
        // deleting clone protects them besides.
        QList<QByteArray> inDestination;
    };

    // The folders and places are taken with their links resolved, as the mount table names places, and by
    // the bytes of their names (paths in the lossless form of PathNames). diskPlaces: the absolute places
    // where a disk is to be mounted (placesBelow, fstab's); those below either folder where nothing is
    // mounted now are kept out, their own folder with them.
    static Plan forSynchronization(const MountTable& table,
                                   const QString& source,
                                   const QString& destination,
                                   const QStringList& diskPlaces = QStringList());
    static Plan forClone(const MountTable& table, const QString& source, const QString& destination);
    // The mounts below a destination, outermost ones only, as names below the top of the transfer.
    static QList<QByteArray> mountsBelow(const MountTable& table, const QString& folder);
    // The disks and network volumes mounted below a folder, nested ones too, as names below it: what a
    // synchronisation remembers of its end.
    static QList<QByteArray> disksBelow(const MountTable& table, const QString& folder);
    // Those names as places, below the folder with its links resolved.
    static QStringList placesBelow(const QString& folder, const QList<QByteArray>& names);

private:
    static Plan plan(const MountTable& table,
                     const QString& source,
                     const QString& destination,
                     const QStringList& diskPlaces,
                     bool clone);
};
