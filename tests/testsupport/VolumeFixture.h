#pragma once

#include "Platform/Volumes/MountTable.h"

#include <QString>
#include <QTemporaryDir>

// A fixture tree for the volume layer: a temporary folder with "proc/self/mountinfo", a "sys" tree and
// udev's records, whose mount table lists folders of the fixture as volumes. The folders are real, so
// statvfs answers for them (with the facts of the file system the temporary folder lives on).
class VolumeFixture
{
public:
    VolumeFixture();

    VolumeRoots roots() const;
    QString path(const QString& relative) const; // a path inside the fixture
    // Creates the folder (inside the fixture) and returns its absolute path.
    QString makeFolder(const QString& relative) const;
    // Appends one mount table line; the mount point is written with the kernel's escapes.
    void addMount(const QString& mountPoint,
                  const QString& fsType,
                  const QString& source,
                  const QString& options = QStringLiteral("rw,relatime"),
                  const QString& device = QStringLiteral("0:99"));
    // Appends the lines of the sample mount table (sampleMountInfo()).
    void addSampleMounts();
    // A block device major:minor whose disk reports the removable flag given.
    void addBlockDevice(const QString& majorMinor, const QString& disk, const QString& partition, bool removable);
    // udev's record of the block device major:minor, its lines as udev writes them ("E:ID_FS_TYPE=ntfs").
    void addUdevRecord(const QString& majorMinor, const QByteArray& lines);

    // The sample mount table of the test data: disks, network shares, escaped names, stacked mounts.
    static QByteArray sampleMountInfo();

private:
    QTemporaryDir m_dir;
    int m_nextId = 100;
};
