#include "testsupport/LoopVolume.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/mount.h>
#include <unistd.h>

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

LoopVolume::LoopVolume(const QString& label, int sizeMB)
    : m_sizeMB(sizeMB)
{
    if (geteuid() != 0 || !m_dir.isValid() || !QDir(m_dir.path()).mkpath(m_mountName)) {
        return;
    }
    m_mounted = format(label) && mount();
}

LoopVolume::~LoopVolume()
{
    if (!m_bind.isEmpty()) {
        ::umount2(QFile::encodeName(m_bind).constData(), MNT_DETACH);
    }
    unmount();
}

QString LoopVolume::mountPoint() const
{
    return m_dir.path() + QLatin1Char('/') + m_mountName;
}

bool LoopVolume::format(const QString& label)
{
    const QString image = m_dir.path() + QStringLiteral("/image");
    QFile::remove(image);
    return run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("%1M").arg(m_sizeMB), image})
        && run(QStringLiteral("mkfs.ext4"),
               {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), label, image});
}

bool LoopVolume::mount()
{
    return run(QStringLiteral("mount"),
               {QStringLiteral("-o"), QStringLiteral("loop"), m_dir.path() + QStringLiteral("/image"), mountPoint()});
}

void LoopVolume::unmount()
{
    if (m_mounted) {
        // A detached loop device is freed by the kernel once the last mount goes.
        run(QStringLiteral("umount"), {mountPoint()});
        m_mounted = false;
    }
}

bool LoopVolume::reformat(const QString& label)
{
    unmount();
    m_mounted = format(label) && mount();
    return m_mounted;
}

bool LoopVolume::moveMount()
{
    unmount();
    m_mountName = QStringLiteral("moved");
    m_mounted = QDir(m_dir.path()).mkpath(m_mountName) && mount();
    return m_mounted;
}

bool LoopVolume::unplug()
{
    if (!m_mounted) {
        return false;
    }
    unmount();
    return !run(QStringLiteral("mountpoint"), {QStringLiteral("-q"), mountPoint()});
}

bool LoopVolume::plugIn()
{
    m_mounted = m_mounted || mount();
    return m_mounted;
}

QString LoopVolume::bindElsewhere()
{
    const QString target = m_dir.path() + QStringLiteral("/bound");
    if (!m_mounted || !QDir().mkpath(target)
        || ::mount(QFile::encodeName(mountPoint()).constData(),
                   QFile::encodeName(target).constData(),
                   nullptr,
                   MS_BIND,
                   nullptr)
            != 0) {
        return QString();
    }
    m_bind = target;
    return target;
}
