// diskutil info MOUNT-POINT
//
// Tells what the system knows of one mounted volume, one "Key: value" line per fact, from the mount
// table, statvfs, libblkid and udev's data. A user who may not open the disk device still gets the
// volume's UUID from udev's data or from /dev/disk/by-uuid. A Linux volume never starts the computer
// the way the clone screen means, so every volume answers "Not bootable".
//
// Exit status: 0 with an answer, 1 when the folder is not a mounted volume, 2 for a wrong call.
#include "Platform/Volumes/VolumeFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// File systems that keep owners, modes, links, hard links, devices and extended attributes.
bool keepsUnixMetadata(const QString& fsType)
{
    static const QStringList native = {QStringLiteral("ext2"),
                                       QStringLiteral("ext3"),
                                       QStringLiteral("ext4"),
                                       QStringLiteral("xfs"),
                                       QStringLiteral("btrfs"),
                                       QStringLiteral("f2fs"),
                                       QStringLiteral("jfs"),
                                       QStringLiteral("reiserfs"),
                                       QStringLiteral("nilfs2"),
                                       QStringLiteral("bcachefs"),
                                       QStringLiteral("zfs")};
    return native.contains(fsType);
}

bool isCaseInsensitive(const QString& fsType)
{
    static const QStringList folding = {QStringLiteral("vfat"),
                                        QStringLiteral("msdos"),
                                        QStringLiteral("exfat"),
                                        QStringLiteral("ntfs"),
                                        QStringLiteral("ntfs3"),
                                        QStringLiteral("fuseblk"),
                                        QStringLiteral("hfs"),
                                        QStringLiteral("hfsplus")};
    return folding.contains(fsType);
}

QString uuidFromByUuid(unsigned major, unsigned minor)
{
    QDirIterator it(QStringLiteral("/dev/disk/by-uuid"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString link = it.next();
        struct stat info = {};
        if (::stat(QFile::encodeName(link).constData(), &info) == 0 && S_ISBLK(info.st_mode)
            && ::major(info.st_rdev) == major && ::minor(info.st_rdev) == minor) {
            return it.fileName();
        }
    }
    return {};
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("Yes") : QStringLiteral("No");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 || arguments[1] != QLatin1String("info")) {
        std::fputs("usage: diskutil info MOUNT-POINT\n", stderr);
        return 2;
    }
    QString mountPoint = QDir::cleanPath(arguments[2]);
    Volumes volumes;
    const MountTable table = volumes.mountTable();
    const std::optional<MountEntry> entry = table.entryAt(mountPoint);
    const std::optional<VolumeFacts> facts = volumes.factsAt(mountPoint);
    if (!entry || !facts) {
        std::fprintf(stderr, "Could not find disk: %s\n", QFile::encodeName(mountPoint).constData());
        return 1;
    }

    QString uuid = facts->uuid;
    if (uuid.isEmpty() && entry->source.startsWith(QLatin1String("/dev/"))) {
        uuid = volumes.udevProperty(entry->major, entry->minor, "ID_FS_UUID");
        if (uuid.isEmpty()) {
            uuid = uuidFromByUuid(entry->major, entry->minor);
        }
    }
    QString personality = entry->fsType.toUpper();
    if (keepsUnixMetadata(entry->fsType)) {
        personality = QStringLiteral("Case-sensitive ") + personality;
    } else if (!isCaseInsensitive(entry->fsType) && !facts->network) {
        personality = QStringLiteral("Case-sensitive ") + personality;
    }

    QTextStream out(stdout);
    auto line = [&out](const char* key, const QString& value) {
        if (!value.isEmpty()) {
            out << "   " << key << ": " << value << "\n";
        }
    };
    line("Device Node", entry->source);
    line("Volume Name", facts->label);
    line("Mounted", QStringLiteral("Yes"));
    line("Mount Point", facts->mountPoint);
    line("File System Personality", personality);
    line("Type (Bundle)", entry->fsType);
    line("Volume UUID", uuid);
    line("Unix Metadata", yesNo(keepsUnixMetadata(entry->fsType)));
    line("Read-Only Volume", yesNo(facts->readOnly));
    line("Removable Media", facts->removable ? QStringLiteral("Removable") : QStringLiteral("Fixed"));
    line("Network Volume", yesNo(facts->network));
    line("Total Size", QStringLiteral("%1 Bytes").arg(facts->totalBytes));
    line("Volume Free Space", QStringLiteral("%1 Bytes").arg(facts->freeBytes));
    line("Bootable", QStringLiteral("Not bootable"));
    line("OS Can Be Installed", QStringLiteral("No"));
    return 0;
}
