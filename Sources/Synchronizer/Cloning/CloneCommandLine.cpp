#include "Synchronizer/Cloning/CloneCommandLine.h"

#include "Platform/Privileged/RootHelperLines.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Synchronizer/Cloning/CloneDisks.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include <cstring>


QStringList CloneCommandLine::options(bool deleteOn)
{
    // The root helper accepts exactly this list, in this order.
    QStringList list;
    for (const char* option : RootHelperLines::kCloneOptions) {
        const bool deleting = std::strcmp(option, RootHelperLines::kDeleteBefore) == 0
            || std::strcmp(option, RootHelperLines::kDeleteExcluded) == 0;
        if (deleteOn || !deleting) {
            list << QString::fromLatin1(option);
        }
    }
    return list;
}

QStringList CloneCommandLine::exclusions(const QString& excludeFile)
{
    if (excludeFile.isEmpty()) {
        return {};
    }
    return {QString::fromLatin1(RootHelperLines::kFromZero),
            QString::fromLatin1(RootHelperLines::kExcludeFrom) + excludeFile};
}

QStringList CloneCommandLine::protections(bool deleteOn, const QList<QByteArray>& names)
{
    // The root helper accepts these only in a deleting line.
    return deleteOn ? RsyncCommandLine::protectionArguments(names) : QStringList();
}

QStringList CloneCommandLine::folders(const QString& source, const QString& destination)
{
    QString from = source;
    if (!from.endsWith(QLatin1Char('/'))) {
        from += QLatin1Char('/');
    }
    return {QStringLiteral("--"), from, destination};
}

QStringList CloneCommandLine::arguments(const QString& toolPath,
                                        bool deleteOn,
                                        const QString& excludeFile,
                                        const QString& source,
                                        const QString& destination,
                                        const QList<QByteArray>& protectedNames)
{
    QStringList list {toolPath};
    list += options(deleteOn);
    list += exclusions(excludeFile);
    list += protections(deleteOn, protectedNames);
    list += folders(source, destination);
    return list;
}

bool CloneCommandLine::resolveAndCheckEnds(ISynchron* project, QString* reason)
{
    if (!project || project->synchronType() != ISynchronTypeClone) {
        return false;
    }
    // A clone runs on the mount point the user chose while that place holds the chosen volume: one
    // volume may be mounted at many places (its btrfs subvolumes, folders of it bound elsewhere), and
    // each shows other files. Only an end whose volume is no longer mounted there follows the volume to
    // where it is mounted now; the volume found by its recorded UUID is by construction the chosen one.
    const CVolumeMounter* volumes = CVolumeMounter::sharedVolumeMounter();
    for (int side = 0; side < 2; ++side) {
        const CObjPointer<IBLocation> end = side == 0 ? project->firstLocation() : project->secondLocation();
        const ISynchronVolumeIdentity identity =
            side == 0 ? project->firstVolumeIdentity() : project->secondVolumeIdentity();
        if (!end || identity.uuid.isEmpty() || volumes->holdsVolume(end->getMountPoint(), identity.uuid)) {
            continue;
        }
        const QString mountPoint = volumes->mountPointOfUUID(identity.uuid);
        if (mountPoint.isEmpty() || mountPoint == end->getMountPoint()) {
            continue;
        }
        CObjPointer<IBLocation> moved = IBLocation::createCopy(end.get());
        if (!moved->fillFromFullPath(mountPoint)) {
            continue;
        }
        if (side == 0) {
            project->setFirstLocation(moved);
        } else {
            project->setSecondLocation(moved);
        }
    }
    if (!project->isReady(reason)) {
        return false;
    }
    const CObjPointer<IBLocation> first = project->firstLocation();
    const CObjPointer<IBLocation> second = project->secondLocation();
    if (CloneDisks::isRefusedDestination(second->getMountPoint(), first->getMountPoint(), reason)) {
        return false;
    }
    return true;
}
