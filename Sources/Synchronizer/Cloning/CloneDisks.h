#pragma once

#include "Stowen/Model/CObjPointer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

class IBLocation;
class IDiskutil;

// The mounted volumes that a clone can read from or write to, and the checks of a chosen pair.
class CloneDisks
{
public:
    // Tags of the pop-up items besides the disk list's indexes.
    enum Tag
    {
        TagNoActiveSource = 1000,
        TagNoActiveDestination = 1001,
        TagPrompt = 1005,
    };
    enum Icon
    {
        IconOk,
        IconWarning,
        IconError,
    };

    // What the checks need of one chosen volume.
    struct Facts
    {
        bool unixMetadata = false; // keeps owners, modes, links, hard links and devices
        bool caseSensitive = false;
        bool writable = false;
        bool system = false; // holds the system folders
        bool bootable = false;
        bool refusedAsDestination = false; // holds "/", a system folder, our own folders or the source
        QString refusalReason; // why, translated
        uint64_t totalMB = 0;
        uint64_t freeMB = 0;
    };

    struct Status
    {
        Status(QString text, Icon icon, bool result, QString detail = QString())
            : text(std::move(text))
            , icon(icon)
            , result(result)
            , detail(std::move(detail))
        {
        }
        QString text; // untranslated key
        Icon icon = IconWarning;
        bool result = false; // the project's start button may be shown
        QString detail; // said after the text, translated already; empty for most rows
    };

    // The checks of a chosen pair, the first row that applies. Null facts: the tag names no disk-list
    // entry. tiger: the older system whose clones could start any computer from their system folders.
    static Status defineCloneParamsStatus(
        int sourceTag, int destinationTag, const Facts* source, const Facts* destination, bool tiger = false);

    // The mounted volumes, in the mount table's order, each with its facts from "diskutil".
    static QList<CObjPointer<IBLocation>> fillActiveDiskArray(IDiskutil& diskutil);
    // The disk-list entries a pop-up offers: never network volumes; for a destination never "/". A
    // volume refused as a destination is offered, so that choosing it says why it cannot be one.
    static QList<int> offeredIndexes(const QList<CObjPointer<IBLocation>>& disks, bool source);
    static Facts factsOf(IBLocation* location, const QString& sourceMountPoint);

    // Whether a volume mounted at mountPoint may never be written over by a clone: its file system (as the
    // mount table tells it, whichever subvolume or folder of it is mounted where) also holds "/", a
    // system folder, the application-support folder, or the source. An unreadable mount point is refused
    // too. *reason (when given) says why.
    static bool isRefusedDestination(const QString& mountPoint, const QString& sourceMountPoint, QString* reason = nullptr);
    // The folders whose file systems are never a destination.
    static QStringList systemMountPoints();
};
