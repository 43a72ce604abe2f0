#include "Platform/Widgets/MountWatcher.h"

#include "Platform/Volumes/MountTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

MountWatcher::MountWatcher(const QString& procRoot, QObject* parent)
    : QObject(parent)
    , m_procRoot(procRoot)
{
    const QByteArray path = QFile::encodeName(m_procRoot + QStringLiteral("/self/mountinfo"));
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    m_mountPoints = readMountPoints();
    if (m_fd >= 0) {
        // mountinfo polls readable at all times; a change shows as an exceptional (priority) event.
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountWatcher::rescan);
    }
}

MountWatcher::~MountWatcher()
{
    delete m_notifier;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

MountWatcher* MountWatcher::shared()
{
    static MountWatcher* watcher = new MountWatcher(QStringLiteral("/proc"), QCoreApplication::instance());
    return watcher;
}

bool MountWatcher::isWatching() const
{
    return m_fd >= 0;
}

QSet<QString> MountWatcher::mountPoints() const
{
    return m_mountPoints;
}

QSet<QString> MountWatcher::readMountPoints() const
{
    VolumeRoots roots;
    roots.proc = m_procRoot;
    QSet<QString> points;
    const MountTable table = MountTable::read(roots);
    for (const MountEntry& entry : table.entries()) {
        points.insert(entry.mountPoint);
    }
    return points;
}

void MountWatcher::rescan()
{
    if (m_fd >= 0) {
        // Reading the open table to its end keeps the kernel's file position from growing stale.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) { }
    }
    const QSet<QString> now = readMountPoints();
    const QSet<QString> before = std::exchange(m_mountPoints, now);
    if (now == before) {
        return;
    }
    for (const QString& point : now) {
        if (!before.contains(point)) {
            Q_EMIT volumeMounted(point);
        }
    }
    for (const QString& point : before) {
        if (!now.contains(point)) {
            Q_EMIT volumeUnmounted(point);
        }
    }
    Q_EMIT mountsChanged();
}
