#pragma once

#include "Platform/Volumes/MountTable.h"
#include "Stowen/Locations/VMSeparatedPath.h"
#include "Stowen/Locations/VMVolumeInfoRec.h"

#include <QString>

#include <memory>
#include <optional>

class NetworkMounter;
struct VolumeFacts;

// Answers questions about mounted volumes and mounts server volumes on demand. It keeps no state
// between calls: every answer is read from the mount table at the time of the call.
class CVolumeMounter
{
public:
    // The system's mount table and the GVfs mounter.
    CVolumeMounter();
    // Other roots (fixture trees) and another mounter (a fake); a null mounter refuses every mount.
    CVolumeMounter(VolumeRoots roots, std::shared_ptr<NetworkMounter> mounter);
    ~CVolumeMounter();
    CVolumeMounter(const CVolumeMounter&) = delete;
    CVolumeMounter& operator=(const CVolumeMounter&) = delete;

    // The program-wide mounter.
    static CVolumeMounter* sharedVolumeMounter();
    // Puts another mounter in place of the program-wide one (null restores it); gives the previous one.
    // Used by tests, which point locations at fixture volumes.
    static CVolumeMounter* setSharedVolumeMounter(CVolumeMounter* mounter);

    // Fills rec with the facts of the volume mounted exactly at mountPoint (not a folder inside it).
    [[nodiscard]] bool getVolumeInfo(const QString& mountPoint, VMVolumeInfoRec& rec);
    // All facts of the volume mounted exactly at mountPoint, identity (UUID, label) included.
    [[nodiscard]] std::optional<VolumeFacts> volumeFacts(const QString& mountPoint) const;
    // Whether the volume of rec.url is mounted; if so rec receives its facts.
    [[nodiscard]] bool isVolumeMounted(VMVolumeInfoRec& rec);
    // Mounts the server volume of rec.url unless it is mounted already; on success rec holds its facts.
    [[nodiscard]] bool mountVolume(VMVolumeInfoRec& rec);
    // Unmounts the volume mounted at mountPoint.
    [[nodiscard]] bool unmountVolume(const QString& mountPoint);
    // Splits an absolute local path into its volume's mount point, the volume's name and the rest.
    [[nodiscard]] bool separateLocalPath(const QString& path, VMSeparatedPath& sep);
    // This computer's host name.
    static QString currentHost();

    // The format of the file system that holds path: whether it keeps POSIX permissions, owners,
    // links and extended attributes (a GVfs share or a FAT, exFAT or NTFS disk does not).
    MountEntry::Format formatOf(const QString& path) const;

    // The mount table as it stands now.
    MountTable mountTable() const;
    // The mount points of the volumes a user can choose, in the mount table's order.
    QStringList volumeMountPoints() const;
    // The mount point (or GVfs share folder) that holds an absolute path, by the longest prefix; the
    // path is taken as it is written (links are not followed). Empty when none does.
    QString mountPointContaining(const QString& absolutePath) const;
    // Whether a volume is mounted at exactly this place now. A disk that is not mounted leaves its
    // mount point behind as a plain folder on the volume below: that folder is no mount point.
    bool isMountPoint(const QString& path) const;
    // The places where the system's configuration mounts a disk or a server volume, mounted now or not.
    QStringList configuredDiskPlaces() const;
    // The mount point of the volume whose file system has this UUID; empty while it is not mounted.
    QString mountPointOfUUID(const QString& uuid) const;
    // Whether the volume of this UUID is mounted exactly at mountPoint now (Volumes::holdsVolume).
    bool holdsVolume(const QString& mountPoint, const QString& uuid) const;
    // Whether two existing paths lie on one file system, by the mount table (Volumes::isSameFileSystem).
    bool isSameFileSystem(const QString& a, const QString& b) const;
    // How long a volume that was just mounted may take to show and answer (milliseconds).
    void setAnswerWait(int milliseconds)
    {
        m_answerWaitMs = milliseconds;
    }
    // The last error of a mount or unmount, for callers that want to tell the user.
    QString errorString() const
    {
        return m_errorString;
    }

    // Whether two volume URLs name the same volume: scheme and host compared without regard to case,
    // the user exactly, the path exactly (without regard to case for SMB, whose shares ignore it).
    static bool urlsMatch(const QString& a, const QString& b);

private:
    VolumeRoots m_roots;
    std::shared_ptr<NetworkMounter> m_mounter;
    QString m_errorString;
    int m_answerWaitMs = 5000;
};

// The program-wide instance, built before main runs.
extern CVolumeMounter g_volumeMounter;
