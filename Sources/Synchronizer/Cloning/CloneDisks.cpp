/*
 * Collects the mounted volumes a clone may use and judges a chosen pair of them.
 * fillActiveDiskArray makes one location per volume, offeredIndexes narrows that list for a
 * pop-up, factsOf condenses a location into plain values, and defineCloneParamsStatus turns two
 * such sets into a text, an icon and a go or no-go. The refusal test stands apart:
 * isRefusedDestination reads the mount table afresh at each call, so it serves the status shown
 * here as well as the last check before a clone starts.
 */
#include "Synchronizer/Cloning/CloneDisks.h"

#include "Platform/Files/FileNames.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Privileged/RootHelperLines.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Locations/VMVolumeInfoRec.h"
#include "Synchronizer/Cloning/IDiskutil.h"

#include <QCoreApplication>

#include <sys/stat.h>

namespace {

// Refusal reasons are translated here at once, while the texts of a Status stay untranslated keys;
// only its detail, taken from a refusal reason, is in the user's language.
QString tr(const char* text)
{
    return QCoreApplication::translate("CloneDisks", text);
}

} // namespace

// The order of the rows matters: later rows rely on what earlier ones have ruled out. Icon and
// result are independent, so a row can warn and still let the project start, as the one for
// insufficient space does.
CloneDisks::Status CloneDisks::defineCloneParamsStatus(
    int sourceTag, int destinationTag, const Facts* source, const Facts* destination, bool tiger)
{
    const QString notBootableSource = QStringLiteral("Clone will not be bootable (Source is not bootable)");
    if (sourceTag == TagNoActiveSource || destinationTag == TagNoActiveDestination) {
        return {QStringLiteral("Source or destination is not accessible"), IconError, true};
    }
    // Has to come before every row below, since they dereference both pointers.
    if (!source || !destination) {
        return {QStringLiteral("Select source and destination"), IconWarning, false};
    }
    // Compares list entries only. One volume mounted at two places has two tags and passes here;
    // the refusal in the next row catches it, provided the facts were made with the source's mount
    // point.
    if (sourceTag == destinationTag) {
        return {QStringLiteral("Source and destination must differ"), IconError, false};
    }
    // Writing over the system, our own folders or the source itself destroys what the clone is for.
    if (destination->refusedAsDestination) {
        return {
            QStringLiteral("This volume cannot be a clone destination"), IconError, false, destination->refusalReason};
    }
    if (!tiger && (!destination->unixMetadata || !source->unixMetadata)) {
        return {QStringLiteral("A Linux file system (such as ext4) is required for source and destination"),
                IconError,
                false};
    }
    if (!destination->writable) {
        return {QStringLiteral("Destination is read only"), IconError, false};
    }
    // The sizes are unsigned: a free size above the total would wrap to a huge number, so it
    // counts as nothing used.
    const uint64_t used = source->totalMB > source->freeMB ? source->totalMB - source->freeMB : 0;
    // Measured against the destination's whole size, not its free space. A source of 500 MB with
    // 200 free uses 300: a destination of 300 MB gets the warning, one of 301 passes.
    if (used >= destination->totalMB) {
        return {QStringLiteral("Destination has insufficient space"), IconWarning, true};
    }
    // With tiger set the answer falls here, so neither case sensitivity nor the bootable flags are
    // looked at.
    if (tiger) {
        if (!source->system) {
            return {notBootableSource, IconWarning, true};
        }
        return {QStringLiteral("Clone may be bootable"), IconOk, true};
    }
    // Only this direction is a problem: two source names that differ in case alone would meet in
    // one file on the destination.
    if (source->caseSensitive && !destination->caseSensitive) {
        return {QStringLiteral("Case-sensitive HFS+ recommended for destination"), IconWarning, true};
    }
    if (!source->system || !source->bootable) {
        return {notBootableSource, IconWarning, true};
    }
    if (!destination->bootable) {
        return {QStringLiteral("Clone will not be bootable (Destination is not bootable)"), IconWarning, true};
    }
    return {QStringLiteral("Clone may be bootable"), IconOk, true};
}

QStringList CloneDisks::systemMountPoints()
{
    QStringList folders;
    for (const char* folder : RootHelperLines::kSystemFolders) {
        folders << QString::fromLatin1(folder);
    }
    return folders;
}

// An empty sourceMountPoint leaves out the comparison with the source. When the answer is false,
// *reason is left as it was.
bool CloneDisks::isRefusedDestination(const QString& mountPoint, const QString& sourceMountPoint, QString* reason)
{
    // Returns true so that each check below can set the reason and refuse in one statement.
    auto refuse = [reason](const QString& text) {
        if (reason) {
            *reason = text;
        }
        return true;
    };
    struct stat info = {};
    if (mountPoint.isEmpty() || ::stat(FileNames::encodeFileName(mountPoint).constData(), &info) != 0
        || !S_ISDIR(info.st_mode)) {
        return refuse(tr("The destination \"%1\" cannot be read.").arg(mountPoint));
    }
    // One file system however it is reached: the table's major:minor makes every btrfs subvolume and
    // every other mount of a volume that volume, where stat gives a subvolume a device of its own.
    const MountTable table = CVolumeMounter::sharedVolumeMounter()->mountTable();
    for (const QString& folder : systemMountPoints()) {
        if (table.isSameFileSystem(folder, mountPoint)) {
            return refuse(tr("The destination \"%1\" holds the system folder \"%2\".").arg(mountPoint, folder));
        }
    }
    if (table.isSameFileSystem(Paths::applicationSupport(), mountPoint)) {
        return refuse(tr("The destination \"%1\" holds the application's own folders.").arg(mountPoint));
    }
    if (!sourceMountPoint.isEmpty() && table.isSameFileSystem(sourceMountPoint, mountPoint)) {
        return refuse(tr("The destination \"%1\" is the source volume.").arg(mountPoint));
    }
    return false;
}

// Without a location the defaults stay: every flag false and both sizes zero.
CloneDisks::Facts CloneDisks::factsOf(IBLocation* location, const QString& sourceMountPoint)
{
    Facts facts;
    if (!location) {
        return facts;
    }
    // The HFS+ flag carries the wider meaning that fillActiveDiskArray gave it: the file system
    // keeps Unix metadata.
    facts.unixMetadata = location->isHFSp();
    facts.caseSensitive = location->isCaseSensitiveFS();
    facts.writable = location->isWritable();
    facts.system = location->isSystem();
    facts.bootable = location->isBootable();
    facts.totalMB = location->getFullMB();
    facts.freeMB = location->getFreeMB();
    // Worked out for a source as well, where it may well be true; defineCloneParamsStatus reads it
    // only from the destination's facts.
    facts.refusedAsDestination =
        isRefusedDestination(location->getMountPoint(), sourceMountPoint, &facts.refusalReason);
    return facts;
}

QList<CObjPointer<IBLocation>> CloneDisks::fillActiveDiskArray(IDiskutil& diskutil)
{
    QList<CObjPointer<IBLocation>> disks;
    CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    for (const QString& mountPoint : IBLocation::mountPointList()) {
        // Whole mount points are compared, so a volume mounted below one of these is still listed.
        if (mountPoint == QLatin1String("/Network") || mountPoint == QLatin1String("/home")
            || mountPoint == QLatin1String("/net")) {
            continue;
        }
        VMVolumeInfoRec rec;
        if (!mounter || !mounter->getVolumeInfo(mountPoint, rec)) {
            continue;
        }
        CObjPointer<IBLocation> location = IBLocation::create();
        location->setVolumeInfo(rec);
        if (rec.local || rec.directAccess) {
            location->setDeviceType(mountPoint == QLatin1String("/") ? CBDeviceTypeStartupVolume
                                                                     : CBDeviceTypeLocalVolume);
        } else {
            location->setDeviceType(CBDeviceTypeNetworkVolume);
        }
        location->setActive(true);
        // The one diskutil object is used for every volume, so this call must come before the
        // getters below, which take no mount point of their own.
        diskutil.getDiskInfo(mountPoint);
        location->setBootable(diskutil.isBootable());
        location->setSystem(location->hasSytemFolders());
        // The flag stands for a file system that a faithful clone needs.
        location->setHFSp(diskutil.keepsUnixMetadata() || diskutil.isHFSp());
        location->setCaseSensitiveFS(diskutil.isCaseSensitive());
        location->setVolumeUUID(diskutil.volumeUUID());
        disks << location;
    }
    return disks;
}

// The results are positions in disks, not in the shortened list. For "/", a network volume and
// "/mnt/a", a source is offered 0 and 2, a destination only 2.
QList<int> CloneDisks::offeredIndexes(const QList<CObjPointer<IBLocation>>& disks, bool source)
{
    QList<int> indexes;
    for (int i = 0; i < disks.size(); ++i) {
        IBLocation* disk = disks[i].get();
        if (!disk || disk->getDeviceType() == CBDeviceTypeNetworkVolume) {
            continue;
        }
        if (!source && disk->getMountPoint() == QLatin1String("/")) {
            continue;
        }
        indexes << i;
    }
    return indexes;
}
