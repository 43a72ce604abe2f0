/*
 * Reports mounts by comparing sets of paths: the points of the mount table joined with the share
 * folders found inside GVfs mounts. Two triggers end in the same comparison in report(): the
 * notifier calls rescan(), which reads the table again, and the timer calls listShares(), which
 * keeps the last table and lists only the folders. readTable() must come before any listing of
 * shares, because it fills the list of GVfs folders and starts or stops the timer.
 */
#include "Platform/Widgets/MountWatcher.h"

#include "Platform/Volumes/MountTable.h"
#include "Platform/Volumes/VolumeFacts.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

MountWatcher::MountWatcher(const QString& procRoot, QObject* parent)
    : QObject(parent)
    , m_procRoot(procRoot)
{
    const QByteArray path = QFile::encodeName(m_procRoot + QStringLiteral("/self/mountinfo"));
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    m_shareTimer = new QTimer(this);
    m_shareTimer->setInterval(kShareListInterval);
    connect(m_shareTimer, &QTimer::timeout, this, &MountWatcher::listShares);
    readTable();
    // The starting set is taken without signals and without asking whether the shares answer, so
    // what is there already is not announced as new.
    m_mountPoints = m_tablePoints | readShares();
    if (m_fd >= 0) {
        // mountinfo polls readable at all times; a change shows as an exceptional (priority) event.
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountWatcher::rescan);
    }
}

MountWatcher::~MountWatcher()
{
    // Deleted by hand because children go only after this body has run, and the notifier must not
    // outlive the descriptor it watches.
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

void MountWatcher::readTable()
{
    VolumeRoots roots;
    roots.proc = m_procRoot;
    m_tablePoints.clear();
    m_gvfsFolders.clear();
    const MountTable table = MountTable::read(roots);
    for (const MountEntry& entry : table.entries()) {
        m_tablePoints.insert(entry.mountPoint);
        if (entry.isGvfs() && !m_gvfsFolders.contains(entry.mountPoint)) {
            m_gvfsFolders.append(entry.mountPoint);
        }
    }
    // Listing is needed only while there is a GVfs folder to list.
    if (m_gvfsFolders.isEmpty()) {
        m_shareTimer->stop();
    } else if (!m_shareTimer->isActive()) {
        m_shareTimer->start();
    }
}

QSet<QString> MountWatcher::readShares() const
{
    QSet<QString> shares;
    for (const QString& folder : m_gvfsFolders) {
        for (const QString& share : Volumes::gvfsShareFolders(folder)) {
            shares.insert(share);
        }
    }
    return shares;
}

QSet<QString> MountWatcher::mountedShares()
{
    const QSet<QString> listed = readShares();
    QSet<QString> mounted;
    for (const QString& share : listed) {
        // A share reported before is not asked again: a passing failure does not unmount it, only
        // its folder leaving the listing does.
        if (m_mountPoints.contains(share)) {
            mounted.insert(share);
            continue;
        }
        auto pending = m_pendingShares.find(share);
        if (pending == m_pendingShares.end()) {
            pending = m_pendingShares.insert(share, QElapsedTimer());
            pending->start();
        }
        struct statvfs sv;
        // The clock runs from the first listing that found the share. One that fails at 0 ms and
        // answers at 300 ms is reported by the first pass after that; one that stays silent is
        // reported by the first pass after 5000 ms.
        if (::statvfs(QFile::encodeName(share).constData(), &sv) == 0 || pending->hasExpired(kShareAnswerWait)) {
            mounted.insert(share);
            m_pendingShares.erase(pending);
        }
    }
    // A share that vanishes while waiting loses its clock, so it gets the full wait if it returns
    // and no longer keeps the timer at the short interval.
    m_pendingShares.removeIf([&listed](const QHash<QString, QElapsedTimer>::iterator& it) {
        return !listed.contains(it.key());
    });
    const int interval = m_pendingShares.isEmpty() ? kShareListInterval : kShareRetryInterval;
    // Setting the interval restarts a running timer, so it is set only on a change; otherwise
    // frequent rescans would keep putting off the next listing.
    if (m_shareTimer->interval() != interval) {
        m_shareTimer->setInterval(interval);
    }
    return mounted;
}

void MountWatcher::rescan()
{
    if (m_fd >= 0) {
        // Reading the open table to its end keeps the kernel's file position from growing stale.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) { }
    }
    readTable();
    report(m_tablePoints | mountedShares());
}

void MountWatcher::listShares()
{
    report(m_tablePoints | mountedShares());
}

void MountWatcher::report(const QSet<QString>& now)
{
    // The new set is stored before any signal goes out, so a slot that calls mountPoints() sees
    // the state being reported.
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
