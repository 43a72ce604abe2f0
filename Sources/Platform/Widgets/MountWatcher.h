#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QSocketNotifier;

// Tells the interface when a file system is mounted or unmounted. It watches the process's mount table
// ("/proc/self/mountinfo"): the kernel marks the open table with a priority event whenever a mount
// changes, and the watcher compares the mount points before and after.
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
    QSet<QString> mountPoints() const;

public Q_SLOTS:
    // Reads the table again and reports what changed since the last reading.
    void rescan();

Q_SIGNALS:
    void volumeMounted(const QString& mountPoint);
    void volumeUnmounted(const QString& mountPoint);
    // After the mounted and unmounted reports of one change.
    void mountsChanged();

private:
    QSet<QString> readMountPoints() const;

    QString m_procRoot;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr; // child
    QSet<QString> m_mountPoints;
};
