#pragma once

#include <QString>
#include <QTemporaryDir>

// A small ext4 volume in an image file, loop-mounted on a temporary folder: a real block device with a
// UUID and a label, for tests of what binds a project to its volume. Needs root, mkfs.ext4 and loop
// devices; where any is missing, isMounted() is false and the test skips.
class LoopVolume
{
public:
    explicit LoopVolume(const QString& label, int sizeMB = 8);
    // A volume of another file system type ("btrfs": mkfs.btrfs needs about 110 MB, which the sparse
    // image does not take from the disk), mounted at the folder given (made when missing; a name that is
    // not UTF-8 in the lossless form of PathNames) or at one of its own. skipReason() says why a volume is
    // not mounted.
    LoopVolume(const QString& label, int sizeMB, const QString& fsType, const QString& mountAt = QString());
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }
    QString skipReason() const
    {
        return m_reason;
    }
    QString mountPoint() const;
    // Unmounts, makes a new file system (a new UUID) with the label given and mounts it at the same place.
    bool reformat(const QString& label);
    // Mounts the same volume a second time at another folder (a bind mount); empty on failure.
    QString bindElsewhere();
    // Unmounts the volume and mounts it again at another folder, as a disk that shows up at another
    // path on another machine; mountPoint() then names the new place.
    bool moveMount();
    // The image file that stands for the disk: it holds what the kernel has written to the volume.
    QString imagePath() const;
    // Makes the volume fail as a disk that was pulled out: the file system shuts down without writing its
    // journal, and every later write or flush fails with an input/output error. Unmounting still works.
    bool failDisk();
    // Unmounts the volume and leaves its mount point behind as an empty folder, as a disk that is
    // unplugged (or whose mount failed at boot) does; plugIn() mounts it at the same place again.
    bool unplug();
    bool plugIn();

private:
    bool format(const QString& label);
    bool mount();
    void unmount();

    QTemporaryDir m_dir;
    bool m_mounted = false;
    int m_sizeMB;
    QString m_fsType = QStringLiteral("ext4");
    QString m_mountAt; // the folder it is mounted at, when not one of its own
    QString m_reason;
    QString m_bind;
    QString m_mountName = QStringLiteral("volume");
};
