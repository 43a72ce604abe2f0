#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// Tells the interface when a file system is mounted or unmounted. It watches the process's mount table
// ("/proc/self/mountinfo"): the kernel marks the open table with a priority event whenever a mount
// changes, and the watcher compares the mount points before and after.
//
// A network share mounted through GVfs changes no line of the table: it is a new folder inside the
// gvfsd-fuse mount that is there already, and FUSE sends no file notifications for it. While a GVfs
// folder is mounted, the watcher lists its share folders twice a second (names only, which gvfsd-fuse
// answers itself) and reports a share that comes or goes like any other volume. A share that was just
// mounted is listed a moment before it answers (its file system fails with an input/output error for
// up to a second): it is reported once it answers, and it is asked again every tenth of a second
// until then (after a few seconds it is reported all the same).
class MountWatcher : public QObject
{
    Q_OBJECT

public:
    // procRoot is the folder holding "self/mountinfo"; tests may hand in another.
    explicit MountWatcher(const QString& procRoot = QStringLiteral("/proc"), QObject* parent = nullptr);
    ~MountWatcher() override;
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // The process-wide watcher, made on first use.
    static MountWatcher* shared();

    // False when the mount table could not be opened; then no change is ever reported.
    bool isWatching() const;
    // The mount points of the table and the GVfs share folders.
    QSet<QString> mountPoints() const;

    // How often the GVfs folders are listed; how often a share that does not answer yet is asked again,
    // and for how long.
    static constexpr int kShareListInterval = 500;
    static constexpr int kShareRetryInterval = 100;
    static constexpr int kShareAnswerWait = 5000;

public Q_SLOTS:
    // Reads the table again and reports what changed since the last reading.
    void rescan();

Q_SIGNALS:
    void volumeMounted(const QString& mountPoint);
    void volumeUnmounted(const QString& mountPoint);
    // After the mounted and unmounted reports of one change.
    void mountsChanged();

private:
    // Reads the table: its mount points, and the GVfs folders among them.
    void readTable();
    QSet<QString> readShares() const;
    // The listed shares that count as mounted: those reported before, and new ones that answer.
    QSet<QString> mountedShares();
    void listShares();
    void report(const QSet<QString>& now);

    QString m_procRoot;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr; // child
    QTimer* m_shareTimer = nullptr; // child
    QSet<QString> m_tablePoints;
    QStringList m_gvfsFolders;
    QSet<QString> m_mountPoints;
    QHash<QString, QElapsedTimer> m_pendingShares; // listed, not answering yet: since when
};
