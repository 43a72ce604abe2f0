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
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }
    QString mountPoint() const;
    // Unmounts, makes a new file system (a new UUID) with the label given and mounts it at the same place.
    bool reformat(const QString& label);
    // Mounts the same volume a second time at another folder (a bind mount); empty on failure.
    QString bindElsewhere();
    // Unmounts the volume and mounts it again at another folder, as a disk that shows up at another
    // path on another machine; mountPoint() then names the new place.
    bool moveMount();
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
    QString m_bind;
    QString m_mountName = QStringLiteral("volume");
};
