#pragma once

#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Model/CRefCounter.h"
#include "Stowen/Locations/VMVolumeInfoRec.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

// A place on a volume: where a backup project writes and reads its archives, or one end of a
// synchronisation or cloning project. It keeps the facts of the volume, the path below its mount point
// and the kind of destination. Owners store its fields themselves.
//
// A null string stands for "none" (a network volume that is not mounted has no mount point); the
// interface keeps the location's icon in the image variant, which the engine never looks into.
class IBLocation : public CRefCounter
{
public:
    IBLocation(); // the root of the startup volume
    IBLocation(const IBLocation&) = delete;
    IBLocation& operator=(const IBLocation&) = delete;

    static CObjPointer<IBLocation> create();
    // A new location with the other's volume facts, path, flags and volume UUID; the active flag is
    // taken with isActive(), which refreshes the other location first.
    static CObjPointer<IBLocation> createCopy(IBLocation* other);
    // Copies the same fields except the volume UUID; the path and automount flag only when asked.
    void fillFromLocation(IBLocation* other, bool copyPath, bool copyAutomount);
    void clear();
    // Fills the location from an absolute local path: its volume's facts, and the rest as the path.
    bool fillFromFullPath(const QString& fullPath);

    QString getDisplayName() const;
    void setDisplayName(const QString& name);
    QString getMountPoint() const;
    void setMountPoint(const QString& mountPoint);
    QString getURLStr() const;
    void setURLStr(const QString& url); // also sets the empty flag: empty for none or ""
    QString getPathFromMountPoint() const;
    void setPathFromMountPoint(const QString& path);
    QVariant getImage() const;
    void setImage(const QVariant& image);
    int getDeviceType() const;
    void setDeviceType(int deviceType);
    uint32_t getFreeMB() const;
    void setFreeMB(long freeMB); // a negative value stores 0
    uint32_t getFullMB() const;
    void setFullMB(uint32_t totalMB); // for owners that restore a stored location
    bool isWritable() const;
    void setWritable(bool writable);
    bool isRemovable() const;
    void setRemovable(bool removable);
    bool isLocal() const;
    void setLocal(bool local);
    bool isDirectAccess() const;
    void setDirectAccess(bool directAccess);
    bool isAutomount() const;
    void setAutomount(bool automount);
    void setActive(bool active);
    bool isEmpty() const;
    void setEmpty(bool empty);
    bool isBootable() const;
    void setBootable(bool bootable);
    bool isSystem() const;
    void setSystem(bool system);
    bool isHFSp() const;
    void setHFSp(bool hfsPlus);
    bool isCaseSensitiveFS() const;
    void setCaseSensitiveFS(bool caseSensitive);
    QString getVolumeUUID() const;
    void setVolumeUUID(const QString& uuid);
    // The folder of the volume that the mount point showed when the location was filled, as the mount
    // table's root field names it: "/" for the whole volume, the subvolume or the bound folder otherwise.
    // Empty when it is not known, which stands for the whole volume.
    QString getMountRoot() const;
    void setMountRoot(const QString& root);
    // Takes the root that the mount point shows now, when the location's volume (by its UUID) is mounted
    // there; otherwise the root stays as it is.
    void readMountRoot();

    // Takes a volume record: flags, names, URL and sizes, and the device type that follows from them.
    void setVolumeInfo(const VMVolumeInfoRec& rec);
    // Makes a location with a URL usable, mounting its network volume when automount is on.
    bool prepare();
    // Why the last mount that prepare() (or a read or write test) tried failed, in the mounter's words;
    // empty when the last preparation tried no mount or the mount worked.
    QString mountError() const
    {
        return m_mountError;
    }
    // For a location with a URL: whether its volume is mounted now (and its fresh facts when it is).
    bool isActive();
    // Refreshes the mount point from the URL's volume, or marks a location without URL as none.
    void correctMountPoint();
    // Whether the volume the location was filled from has left its mount point: nothing is mounted
    // there now, so that whatever is left at that place (the empty folder of a disk mounted by hand or
    // by fstab, say) lies on the volume below and is not the location's.
    bool isVolumeMissing() const;
    // Follows a volume that has left its mount point and is mounted at another place now, found by its
    // volume UUID (a disk) or, for a server volume, by its URL; the path below the mount point stays. A
    // disk is followed only to a mount that shows the same part of it (the same root: the whole volume,
    // the same btrfs subvolume, the same bound folder), and any volume only where the folder below the new
    // mount point exists. Answers whether the location moved.
    bool followVolume();

    // The full path without looking at the disk; null when nothing is known.
    QString getUnverifiedFullPath() const;
    // The full path when the location is active and the path is an existing folder; null otherwise.
    QString getFullPath();

    bool canRead();
    bool canWrite();
    // Creates and removes a file of its own in the folder of the full path.
    bool writeTest();
    bool isValidForWriteSize(long size);
    bool isValidForRead();
    bool isEqualToLocation(IBLocation* other) const;
    bool hasSytemFolders();

    QString getMenuTitleFreeSpace() const;
    QString getMenuTitleUsedSpace() const;
    QString getMenuTitleFullSpace() const;

    // The mount points of the mounted volumes a user can choose, in the mount table's order, without
    // "/Network", "/net" and "/dev"; empty when none remains.
    static QStringList mountPointList();
    // The names that a system volume holds directly under its root.
    static QStringList systemFolderList();
    // The reserved name of the write test; the test file is this name with a unique suffix.
    static QString writeTestFileName();

private:
    // prepare(), telling whether it had to mount the volume itself.
    bool prepareVolume(bool* mountedHere);
    // Unmounts the volume again when prepareVolume() mounted it.
    void unmountIfMountedHere(bool mountedHere);
    bool menuShowsSizes() const;

    bool m_Empty = false;
    QString m_DisplayName = QStringLiteral("");
    QString m_MountPoint = QStringLiteral("/");
    uint32_t m_FreeMB = 0;
    uint32_t m_TotalMB = 0;
    bool m_Writable = true;
    bool m_Removable = false;
    bool m_Local = false;
    bool m_DirectAccess = false;
    QString m_URLStr;
    int m_DeviceType = CBDeviceTypeStartupVolume;
    QVariant m_Image;
    bool m_Active = true;
    bool m_Automount = false;
    QString m_Path;
    bool m_bootable = false;
    bool m_system = false;
    bool m_HFSp = true;
    bool m_caseSensitiveFS = false;
    QString m_volumeUUID;
    QString m_mountRoot;
    QString m_mountError;
};
