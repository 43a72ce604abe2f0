#include "Synchronizer/Tasks/RsyncMounts.h"

#include "Platform/Files/FileNames.h"
#include "Stowen/Model/PathNames.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include <algorithm>

namespace {

// A folder or a place as the mount table names it: its links resolved, by the bytes of its name. A
// relative path stays as it is.
QString resolved(const QString& folder)
{
    const QString real = FileNames::resolvedPath(folder);
    return real.isEmpty() ? folder : real;
}

// Whether a path is one of the folders or lies below one.
bool isWithinAny(const QStringList& folders, const QString& path)
{
    return std::any_of(folders.begin(), folders.end(), [&path](const QString& folder) {
        return PathNames::isWithin(folder, path);
    });
}

// The name of a place below a folder, relative to it.
QByteArray nameBelow(const QString& folder, const QString& path)
{
    return PathNames::encodeFileName(path.mid(folder == QLatin1String("/") ? 1 : folder.size() + 1));
}

} // namespace

RsyncMounts::Plan RsyncMounts::forSynchronization(const MountTable& table,
                                                  const QString& source,
                                                  const QString& destination,
                                                  const QStringList& diskPlaces)
{
    return plan(table, source, destination, diskPlaces, false);
}

RsyncMounts::Plan RsyncMounts::forClone(const MountTable& table, const QString& source, const QString& destination)
{
    Plan result = plan(table, source, destination, {}, true);
    // The destination's own file system is the uppermost one mounted at it or above it. Every btrfs
    // subvolume of a volume shows the volume's major:minor in the table (while stat's device differs), so
    // the subvolumes stay the clone's.
    const QString top = resolved(destination);
    const std::optional<MountEntry> own = table.entryContaining(top);
    QList<MountEntry> mounts = table.mountsBelow(top);
    // Outer places first (a folder sorts before the names below it): one mounted over another's folder
    // hides it, and what lies inside a place left as it is goes with it.
    std::stable_sort(mounts.begin(), mounts.end(), [](const MountEntry& a, const MountEntry& b) {
        return a.mountPoint < b.mountPoint;
    });
    QStringList keptOut;
    for (const MountEntry& mount : mounts) {
        if (own && mount.major == own->major && mount.minor == own->minor) {
            continue;
        }
        if (isWithinAny(keptOut, mount.mountPoint)) {
            continue;
        }
        const Reason reason = mount.isRealVolume() ? VolumeInDestination : FileSystemInDestination;
        LeftOut out {mount.mountPoint, nameBelow(top, mount.mountPoint), mount.fsType, reason};
        keptOut << mount.mountPoint;
        // The place itself stays out of the copy, so that nothing of the source's folder of that name goes in.
        result.patterns << RsyncCommandLine::anchoredPattern(out.name);
        result.inDestination << out.name;
        result.leftOut << out;
    }
    return result;
}

RsyncMounts::Plan RsyncMounts::plan(const MountTable& table,
                                    const QString& source,
                                    const QString& destination,
                                    const QStringList& diskPlaces,
                                    bool clone)
{
    Plan result;
    const QString top = resolved(source);
    const QString destinationPath = resolved(destination);
    const std::optional<MountEntry> destinationMount = table.entryContaining(destinationPath);
    const QString destinationInside = table.pathInFileSystem(destinationPath);
    const std::optional<MountEntry> sourceMount = table.entryContaining(top);
    QStringList keptOut;
    for (const MountEntry& mount : table.mountsBelow(top)) {
        if (isWithinAny(keptOut, mount.mountPoint)) {
            continue; // left out with the folder that holds it
        }
        const bool showsDestination = destinationMount && mount.major == destinationMount->major
            && mount.minor == destinationMount->minor && !destinationInside.isEmpty()
            && PathNames::isWithin(mount.root, destinationInside);
        const bool sameFileSystem =
            sourceMount && mount.major == sourceMount->major && mount.minor == sourceMount->minor;
        LeftOut out {mount.mountPoint, nameBelow(top, mount.mountPoint), mount.fsType};
        if (showsDestination) {
            out.reason = HoldsDestination;
        } else if (clone && sameFileSystem) {
            continue;
        } else if (mount.isKernelInterface()) {
            out.reason = KernelInterface;
        } else if (table.showsOwnPlace(mount)) {
            continue; // the very folder at its place: copied as that folder
        } else if (mount.isGvfs()) {
            out.reason = NetworkShares;
        } else if (mount.isRealVolume()) {
            if (!clone) {
                continue;
            }
            out.reason = OtherVolume;
        } else {
            out.reason = NotAVolume;
        }
        // A clone names only the volumes it leaves out; the rest it never took, nor its own destination.
        out.named = clone ? out.reason == OtherVolume : out.reason != KernelInterface;
        keptOut << mount.mountPoint;
        result.patterns << RsyncCommandLine::contentsPattern(out.name);
        result.leftOut << out;
    }
    // A place written through a link (in fstab, or below a folder chosen through one) is the place it
    // leads to, as mount would put the disk there.
    QStringList places;
    for (const QString& place : diskPlaces) {
        places << resolved(place);
    }
    places.removeDuplicates();
    // Outer places first (a folder sorts before the names below it): what lies inside a place kept out
    // goes with it.
    std::sort(places.begin(), places.end());
    for (const QString& place : places) {
        QString end;
        for (const QString& folder : {top, destinationPath}) {
            if (place != folder && PathNames::isWithin(folder, place)) {
                end = folder;
            }
        }
        if (end.isEmpty() || isWithinAny(keptOut, place) || table.entryAt(place)) {
            continue;
        }
        LeftOut out {place, nameBelow(end, place), QString(), DiskNotMounted};
        keptOut << place;
        result.patterns << RsyncCommandLine::anchoredPattern(out.name);
        result.notMounted << out.name;
        result.leftOut << out;
    }
    return result;
}

QList<QByteArray> RsyncMounts::mountsBelow(const MountTable& table, const QString& folder)
{
    const QString top = resolved(folder);
    QList<QByteArray> names;
    QStringList outer;
    for (const MountEntry& mount : table.mountsBelow(top)) {
        if (table.showsOwnPlace(mount)) {
            continue; // no other file system: what it shows is the destination's own folder
        }
        if (!isWithinAny(outer, mount.mountPoint)) {
            outer << mount.mountPoint;
            names << nameBelow(top, mount.mountPoint);
        }
    }
    return names;
}

QList<QByteArray> RsyncMounts::disksBelow(const MountTable& table, const QString& folder)
{
    const QString top = resolved(folder);
    QList<QByteArray> names;
    for (const MountEntry& mount : table.mountsBelow(top)) {
        if (mount.isRealVolume() && !table.showsOwnPlace(mount)) {
            names << nameBelow(top, mount.mountPoint);
        }
    }
    return names;
}

QStringList RsyncMounts::placesBelow(const QString& folder, const QList<QByteArray>& names)
{
    const QString top = resolved(folder);
    QStringList places;
    for (const QByteArray& name : names) {
        places << (top == QLatin1String("/") ? QString() : top) + QLatin1Char('/') + PathNames::decodeFileName(name);
    }
    return places;
}
