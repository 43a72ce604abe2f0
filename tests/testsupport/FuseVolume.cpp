/*
 * Makes a small image file, formats it and mounts it through a FUSE driver, all by running command
 * line tools. The constructor first checks what every format needs (root, /dev/fuse, a folder) and
 * keeps the first obstacle as the reason; mount() then runs the same steps for each format, with
 * the differences held in a Recipe. unmount() undoes whatever was reached, so it serves both a
 * refused mount and the destructor.
 */
#include "testsupport/FuseVolume.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs a tool to its end; false, with what it said in *output, when it failed.
bool run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The exit status and code mean something only once the tool has ended, so the wait comes
    // first; a tool that cannot start or takes over 60 seconds counts as failed.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Filled on success too: losetup prints the device it chose, and trimming the newline makes
    // that text usable as a path.
    if (output) {
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    }
    return ok;
}

QString findTool(const QString& name)
{
    // With folders given, Qt searches these alone and not PATH, which often lacks the sbin
    // folders.
    return QStandardPaths::findExecutable(
        name,
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

struct Recipe
{
    const char* makeTool;
    QStringList makeArguments; // the image's path follows
    const char* mountTool;
    QStringList mountOptions; // before the device and the mount point
    int sizeMB;
    bool loopDevice;
};

// The image size has to suit the format: 40 MB is 81,920 clusters of 512 bytes, enough for FAT32,
// while 8 MB would give only 16,384.
Recipe recipe(FuseVolume::Format format)
{
    switch (format) {
    case FuseVolume::ExFat:
        return {"mkfs.exfat", {}, "mount.exfat-fuse", {}, 8, true};
    case FuseVolume::Ntfs:
        return {"mkntfs", {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-Q")}, "ntfs-3g", {}, 8, true};
    case FuseVolume::Fat32:
        // FAT32 needs 65,525 clusters at least: 512-byte clusters on a sparse 40 MB image.
        return {"mkfs.vfat",
                {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"), QStringLiteral("1")},
                "fusefat",
                {QStringLiteral("-o"), QStringLiteral("rw+")},
                40,
                false};
    }
    return {};
}

} // namespace

const char* FuseVolume::name(Format format)
{
    switch (format) {
    case ExFat:
        return "exFAT";
    case Ntfs:
        return "NTFS";
    case Fat32:
        return "FAT32";
    }
    return "?";
}

FuseVolume::FuseVolume(Format format)
{
    if (geteuid() != 0) {
        m_reason = QStringLiteral("FUSE and loop mounts need root");
        return;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_reason = QStringLiteral("/dev/fuse cannot be opened here");
        return;
    }
    ::close(fuse);
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("volume"))) {
        m_reason = QStringLiteral("no temporary folder");
        return;
    }
    m_mounted = mount(format);
}

FuseVolume::~FuseVolume()
{
    unmount();
}

QString FuseVolume::mountPoint() const
{
    return m_dir.path() + QStringLiteral("/volume");
}

bool FuseVolume::mount(Format format)
{
    const Recipe how = recipe(format);
    const QString makeTool = findTool(QLatin1String(how.makeTool));
    const QString mountTool = findTool(QLatin1String(how.mountTool));
    if (makeTool.isEmpty() || mountTool.isEmpty()) {
        m_reason = QStringLiteral("%1 or %2 is not installed").arg(how.makeTool, how.mountTool);
        return false;
    }
    const QString image = m_dir.path() + QStringLiteral("/image");
    QString said;
    if (!run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("%1M").arg(how.sizeMB), image}, &said)
        || !run(makeTool, how.makeArguments + QStringList {image}, &said)) {
        m_reason = QStringLiteral("the %1 image could not be made: %2").arg(name(format), said);
        return false;
    }
    QString device = image;
    if (how.loopDevice) {
        if (!run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &said)) {
            m_reason = QStringLiteral("no loop device: %1").arg(said);
            return false;
        }
        // Kept before the mount is tried, so that unmount() can detach the device if the driver
        // refuses.
        m_loopDevice = said;
        device = said;
    }
    if (!run(mountTool, how.mountOptions + QStringList {device, mountPoint()}, &said)) {
        m_reason = QStringLiteral("%1 refused to mount: %2").arg(how.mountTool, said);
        // m_mounted is still false here, so this only lets the loop device go.
        unmount();
        return false;
    }
    return true;
}

void FuseVolume::unmount()
{
    if (m_mounted) {
        // Where fusermount fails, the lazy umount takes the volume out of the folder tree even
        // while files on it are open.
        if (!run(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint()})) {
            run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint()});
        }
        m_mounted = false;
    }
    // Comes after the unmount, since the mounted driver uses the device; the name is then cleared,
    // so a second call does nothing.
    if (!m_loopDevice.isEmpty()) {
        // A device still held by a driver that is going away is let go when it closes it.
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
        m_loopDevice.clear();
    }
}
