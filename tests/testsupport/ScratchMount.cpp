#include "testsupport/ScratchMount.h"

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

ScratchMount::ScratchMount(const QString& options, const QString& type)
    : m_type(type.toUtf8())
{
    if (geteuid() != 0 || !m_dir.isValid()) {
        return;
    }
    const QByteArray target = QFile::encodeName(m_dir.path());
    m_mounted =
        ::mount(m_type.constData(), target.constData(), m_type.constData(), 0, options.toUtf8().constData()) == 0;
}

ScratchMount::~ScratchMount()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
}

bool ScratchMount::remount(const QString& options)
{
    if (!m_mounted) {
        return false;
    }
    const QByteArray target = QFile::encodeName(m_dir.path());
    unsigned long flags = MS_REMOUNT;
    if (options.split(QLatin1Char(',')).contains(QStringLiteral("ro"))) {
        flags |= MS_RDONLY;
    }
    return ::mount(m_type.constData(), target.constData(), m_type.constData(), flags, options.toUtf8().constData())
        == 0;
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
