#pragma once

#include <QString>
#include <QTemporaryDir>

// A small volume in one of the disk formats of other systems, in an image file of its own, mounted
// through its FUSE driver on a temporary folder (this kernel has none of their drivers): exFAT through
// exfat-fuse and NTFS through ntfs-3g, each on a loop device since they want a block device, and FAT32
// through fusefat on the image itself. Needs root, /dev/fuse and the format's tools; where any is
// missing or a mount is refused, isMounted() is false and skipReason() says why. The volume is
// unmounted and its loop device let go when the object goes, whatever the test did.
class FuseVolume
{
public:
    enum Format
    {
        ExFat,
        Ntfs,
        Fat32,
    };

    explicit FuseVolume(Format format);
    ~FuseVolume();
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }
    QString skipReason() const
    {
        return m_reason;
    }
    QString mountPoint() const;
    // "exFAT", "NTFS", "FAT32": for messages and test names.
    static const char* name(Format format);

private:
    bool mount(Format format);
    void unmount();

    QTemporaryDir m_dir;
    QString m_loopDevice; // attached for this volume, or empty
    QString m_reason;
    bool m_mounted = false;
};
