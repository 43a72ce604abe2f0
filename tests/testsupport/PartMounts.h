#pragma once

#include "Platform/Volumes/MountTable.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/mount.h>

// Mounts that show one part of a volume at a place of the test's own: a btrfs subvolume mounted by itself
// (mount -o subvol=...) and a folder bound elsewhere (mount --bind). Each place is unmounted when the
// object ends, the last mounted first; a test may also unmount and mount a place again meanwhile.
class PartMounts
{
public:
    PartMounts() = default;
    ~PartMounts()
    {
        for (auto it = m_places.crbegin(); it != m_places.crend(); ++it) {
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
        }
    }
    PartMounts(const PartMounts&) = delete;
    PartMounts& operator=(const PartMounts&) = delete;

    // Runs a tool with its output thrown away; whether it ended with 0.
    static bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    // Makes a btrfs subvolume at path (its parent folder on a btrfs volume).
    static bool createSubvolume(const QString& path)
    {
        return run(QStringLiteral("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"), path});
    }
    // The device of the volume mounted at mountPoint, as the mount table names it.
    static QString deviceAt(const QString& mountPoint)
    {
        const std::optional<MountEntry> entry = MountTable::read().entryAt(mountPoint);
        return entry ? entry->source : QString();
    }

    // Mounts the subvolume (its path on the volume, "@m" or "Home/vm") of the btrfs volume on device at place.
    bool mountSubvolume(const QString& device, const QString& subvolume, const QString& place)
    {
        return remember(
            place,
            run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("subvol=") + subvolume, device, place}));
    }
    // Shows the folder source at place as well.
    bool bind(const QString& source, const QString& place)
    {
        return remember(place, run(QStringLiteral("mount"), {QStringLiteral("--bind"), source, place}));
    }
    bool unmount(const QString& place)
    {
        if (!run(QStringLiteral("umount"), {place})) {
            return false;
        }
        m_places.removeOne(place);
        return true;
    }

private:
    bool remember(const QString& place, bool mounted)
    {
        if (mounted) {
            m_places << place;
        }
        return mounted;
    }

    QStringList m_places;
};
