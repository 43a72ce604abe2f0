#include "testsupport/ScratchMount.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

ScratchMount::ScratchMount(const QString& options, const QString& type)
    : m_type(type.toUtf8())
{
    if (!m_dir.isValid()) {
        return;
    }
    m_mounted = mountAt(options);
}

ScratchMount::ScratchMount(const QString& options, const QString& type, const QString& target)
    : m_target(target)
    , m_type(type.toUtf8())
{
    m_mounted = mountAt(options);
}

bool ScratchMount::mountAt(const QString& options)
{
    if (geteuid() != 0) {
        return false;
    }
    const QByteArray target = QFile::encodeName(path());
    return ::mount(m_type.constData(), target.constData(), m_type.constData(), 0, options.toUtf8().constData()) == 0;
}

ScratchMount::~ScratchMount()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
}

bool ScratchMount::remount(const QString& options)
{
    if (!m_mounted) {
        return false;
    }
    const QByteArray target = QFile::encodeName(path());
    unsigned long flags = MS_REMOUNT;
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
    const QString path = m_dir.filePath(QStringLiteral("filler"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {};
    }
    // Whole pages first, then byte by byte for what is left of the last one.
    static const char block[4096] = {};
    for (size_t size : {sizeof block, size_t(1)}) {
        while (::write(fd, block, size) > 0 || errno == EINTR) { }
    }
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
    m_mounted =
        ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND, nullptr)
        == 0;
}

BindMount::~BindMount()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
    }
}
