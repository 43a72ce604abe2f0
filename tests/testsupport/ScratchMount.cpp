/*
 * Mounts small file systems and binds folders for the life of an object, and detaches them when it
 * ends. Both constructors need root and record in m_mounted whether the mount came about;
 * remounting, filling up and the unmount in the destructors do nothing without it. Paths go
 * through PathNames::encodeFileName() before they reach a system call.
 */
#include "testsupport/ScratchMount.h"

#include "Stowen/Model/PathNames.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

ScratchMount::ScratchMount(const QString& options, const QString& type, const QString& mountAt)
    : m_mountAt(mountAt)
    , m_type(type.toUtf8())
{
    if (geteuid() != 0 || !m_dir.isValid()) {
        return;
    }
    const QByteArray target = PathNames::encodeFileName(path());
    m_mounted =
        ::mount(m_type.constData(), target.constData(), m_type.constData(), 0, options.toUtf8().constData()) == 0;
}

ScratchMount::~ScratchMount()
{
    // This runs before m_dir is destroyed, so the temporary folder is no longer a mount when it is
    // removed. MNT_DETACH works even while files there are open.
    if (m_mounted) {
        ::umount2(PathNames::encodeFileName(path()).constData(), MNT_DETACH);
    }
}

bool ScratchMount::remount(const QString& options)
{
    if (!m_mounted) {
        return false;
    }
    const QByteArray target = PathNames::encodeFileName(path());
    unsigned long flags = MS_REMOUNT;
    // Looked for as a whole option: "size=64k,ro" sets the read-only flag, "size=64k" leaves it
    // out.
    if (options.split(QLatin1Char(',')).contains(QStringLiteral("ro"))) {
        flags |= MS_RDONLY;
    }
    return ::mount(m_type.constData(), target.constData(), m_type.constData(), flags, options.toUtf8().constData())
        == 0;
}

QString ScratchMount::fillUp()
{
    if (!m_mounted) {
        return {};
    }
    const QString path = this->path() + QStringLiteral("/filler");
    const int fd = ::open(PathNames::encodeFileName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {};
    }
    // Whole pages first, then byte by byte for what is left of the last one.
    static const char block[4096] = {};
    for (size_t size : {sizeof block, size_t(1)}) {
        while (::write(fd, block, size) > 0 || errno == EINTR) { }
    }
    // Read before close(), which may change errno. Any failure other than a full file system gives
    // an empty path.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full ? path : QString();
}

BindMount::BindMount(const QString& source, const QString& target)
    : m_target(target)
{
    if (geteuid() != 0) {
        return;
    }
    m_mounted = ::mount(PathNames::encodeFileName(source).constData(),
                        PathNames::encodeFileName(target).constData(),
                        nullptr,
                        MS_BIND,
                        nullptr)
        == 0;
}

BindMount::~BindMount()
{
    if (m_mounted) {
        ::umount2(PathNames::encodeFileName(m_target).constData(), MNT_DETACH);
    }
}
