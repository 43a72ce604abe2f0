/*
 * Builds a small proc, sys and udev tree in a temporary folder, so that code given roots() sees
 * the mounts and disks a test describes. The constructor lays down an empty mount table and the
 * sys folders; the add methods then append mount lines or write device files. A mount and its
 * block device are tied together only by the major:minor text, which the caller must pass alike to
 * both.
 */
#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Fields are split at blanks, so a blank inside one becomes a backslash and its octal code: "My
// Disk" turns into "My\040Disk". Other UTF-8 bytes pass unchanged.
QByteArray escapeField(const QString& text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            out += QString::asprintf("\\%03o", static_cast<unsigned char>(c)).toLatin1();
        } else {
            out += c;
        }
    }
    return out;
}

void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(mode)) {
        qFatal("cannot write fixture file %s", qPrintable(path));
    }
    file.write(data);
}

} // namespace

VolumeFixture::VolumeFixture()
{
    writeFile(path(QStringLiteral("proc/self/mountinfo")), {}, QIODevice::WriteOnly);
    QDir().mkpath(path(QStringLiteral("sys/block")));
    QDir().mkpath(path(QStringLiteral("sys/dev/block")));
}

VolumeRoots VolumeFixture::roots() const
{
    return VolumeRoots {path(QStringLiteral("proc")), path(QStringLiteral("sys")), path(QStringLiteral("udev"))};
}

QString VolumeFixture::path(const QString& relative) const
{
    return m_dir.filePath(relative);
}

QString VolumeFixture::makeFolder(const QString& relative) const
{
    const QString folder = path(relative);
    QDir().mkpath(folder);
    return folder;
}

void VolumeFixture::addMount(const QString& mountPoint,
                             const QString& fsType,
                             const QString& source,
                             const QString& options,
                             const QString& device)
{
    const int id = m_nextId++;
    // Only the mount point and source are escaped, so the other arguments must hold no blanks. A
    // first vfat mount of /dev/sdb1 at "/m/a b" with the defaults gives "100 1 0:99 / /m/a\040b
    // rw,relatime - vfat /dev/sdb1 rw".
    const QByteArray line = QByteArray::number(id) + " 1 " + device.toUtf8() + " / " + escapeField(mountPoint) + ' '
        + options.toUtf8() + " - " + fsType.toUtf8() + ' ' + escapeField(source) + " rw\n";
    writeFile(path(QStringLiteral("proc/self/mountinfo")), line, QIODevice::Append);
}

void VolumeFixture::addSampleMounts()
{
    writeFile(path(QStringLiteral("proc/self/mountinfo")), sampleMountInfo(), QIODevice::Append);
}

QByteArray VolumeFixture::sampleMountInfo()
{
    QFile file(QStringLiteral(VX_TEST_DATA_DIR "/Volumes/mountinfo"));
    // A failed open marks the test as failed but does not stop it; the result is then empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    return file.readAll();
}

void VolumeFixture::addBlockDevice(const QString& majorMinor,
                                   const QString& disk,
                                   const QString& partition,
                                   bool removable)
{
    // The shape of the kernel's tree: /sys/dev/block/M:m links to the partition's folder below its
    // disk, and /sys/block/<disk> links to the disk's folder.
    const QString diskFolder = makeFolder(QStringLiteral("sys/devices/pci0/block/") + disk);
    const QString partFolder =
        makeFolder(QStringLiteral("sys/devices/pci0/block/") + disk + QLatin1Char('/') + partition);
    writeFile(partFolder + QStringLiteral("/partition"), "1\n", QIODevice::WriteOnly);
    writeFile(diskFolder + QStringLiteral("/removable"), removable ? "1\n" : "0\n", QIODevice::WriteOnly);
    // Link targets are resolved from the link's own folder: two steps up from sys/dev/block reach
    // sys, one step from sys/block does.
    QFile::link(QStringLiteral("../../devices/pci0/block/") + disk + QLatin1Char('/') + partition,
                path(QStringLiteral("sys/dev/block/") + majorMinor));
    QFile::link(QStringLiteral("../devices/pci0/block/") + disk, path(QStringLiteral("sys/block/") + disk));
}

void VolumeFixture::addUdevRecord(const QString& majorMinor, const QByteArray& lines)
{
    // For "8:1" the file is "udev/b8:1"; a second call for the same device replaces the record.
    writeFile(path(QStringLiteral("udev/b") + majorMinor), lines, QIODevice::WriteOnly);
}
