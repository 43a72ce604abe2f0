#include "Platform/Volumes/Fstab.h"

#include "Platform/Files/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a desktop's fstab holds: the system's own volumes, swap, kernel file systems, a USB disk mounted
// by hand when wanted, a server volume that may be off at boot, a bind mount, a name with a blank, and a
// line that is no entry at all.
const QByteArray kFstab = "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                          "UUID=0a1b2c3d-0000-4000-8000-000000000001 / ext4 errors=remount-ro 0 1\n"
                          "UUID=0a1b2c3d-0000-4000-8000-000000000002 /home ext4 defaults 0 2\n"
                          "UUID=0a1b2c3d-0000-4000-8000-000000000003 none swap sw 0 0\n"
                          "proc /proc proc defaults 0 0\n"
                          "tmpfs /tmp tmpfs nosuid,nodev 0 0\n"
                          "\n"
                          "LABEL=usb /home/u/Photos ext4 noauto,user 0 2\n"
                          "nas:/export/music /home/u/Music/ nfs4 nofail,_netdev 0 0\n"
                          "/srv/shared /home/u/shared none bind 0 0\n"
                          "/dev/sdc1 /media/Old\\040Disk vfat noauto 0 0\n"
                          "garbage\n"
                          "/dev/sdd1 /home/u/Photos ext4 noauto 0 2\n";

} // namespace

// The places where the configuration mounts a disk or a server, each once; swap, the kernel's own file
// systems and "/" are none, and a line that cannot be read takes nothing else with it.
TEST(Fstab, ThePlacesOfDisksAndServers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fstab"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kFstab) == kFstab.size());
    file.close();

    EXPECT_EQ(Fstab::diskPlaces(path),
              (QStringList {QStringLiteral("/home"),
                            QStringLiteral("/home/u/Photos"),
                            QStringLiteral("/home/u/Music"),
                            QStringLiteral("/home/u/shared"),
                            QStringLiteral("/media/Old Disk")}));
    EXPECT_TRUE(Fstab::diskPlaces(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

// A place keeps the bytes of its name, and is the place that its links lead to, as mount resolves it
// when it mounts the disk there: as far as the path exists, its links are followed.
TEST(Fstab, PlacesKeepTheirBytesAndLeadWhereTheirLinksLead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray top = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Real/Media")));
    ASSERT_TRUE(QFile::link(QStringLiteral("Real"), dir.filePath(QStringLiteral("Link"))));
    const QByteArray fstab = "LABEL=a " + top + "/Link/Media ext4 noauto 0 2\n" + "LABEL=b " + top
        + "/Real/M\377dia ext4 noauto 0 2\n" + "LABEL=c " + top + "/Link/New\\040D\351sk/ ext4 noauto 0 2\n";
    const QString path = dir.filePath(QStringLiteral("fstab"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(fstab) == fstab.size());
    file.close();

    std::vector<std::string> places;
    for (const QString& place : Fstab::diskPlaces(path)) {
        places.push_back(FileNames::printableName(FileNames::encodeFileName(place)).toStdString());
    }
    const std::string real = top.toStdString() + "/Real/";
    EXPECT_EQ(places, (std::vector<std::string> {real + "Media", real + "M\\377dia", real + "New D\\351sk"}));
}
