#pragma once

#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/IBackupPeer.h"
#include "Stowen/Registry/IBackupRegistry.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace modeltest {

// Records what a project tells its peer.
class FakeBackupPeer : public IBackupPeer
{
public:
    // Calls of the peers that share a log are appended in the order they arrive. sendTextInfo adds
    // to lines and types together, so the same index in both belongs to one message.
    struct Log
    {
        std::vector<std::pair<bool, int>> inProcess;
        std::vector<int> changes;
        QStringList lines;
        std::vector<int> types;
        std::vector<bool> selections;
    };
    explicit FakeBackupPeer(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }
    void setInProcess(bool inProcess, int operation) override
    {
        m_log->inProcess.emplace_back(inProcess, operation);
    }
    void registerExternalChange(int change) override
    {
        m_log->changes.push_back(change);
    }
    void sendTextInfo(const QString& text, int type, unsigned char) override
    {
        m_log->lines << text;
        m_log->types.push_back(type);
    }
    void setSelected(bool selected) override
    {
        m_log->selections.push_back(selected);
    }

private:
    // Shared ownership lets the test read the log after the project has destroyed its peer.
    std::shared_ptr<Log> m_log;
};

// Gives every project made in its scope a recording peer.
class ScopedPeers
{
public:
    ScopedPeers()
        : log(std::make_shared<FakeBackupPeer::Log>())
    {
        // The factory captures this copy rather than the scope object, so the log lives as long as
        // a peer or the factory needs it.
        auto shared = log;
        IBackupPeer::setFactory([shared](CBackup*) { return std::make_unique<FakeBackupPeer>(shared); });
    }
    ~ScopedPeers()
    {
        IBackupPeer::setFactory(nullptr);
    }
    std::shared_ptr<FakeBackupPeer::Log> log;
};

// A registry of the test's choosing for the life of a scope.
class TestRegistry : public IBackupRegistry
{
public:
    TestRegistry()
    {
        IBackupRegistry::setCurrent(this);
    }
    ~TestRegistry() override
    {
        IBackupRegistry::setCurrent(nullptr);
    }
    bool isLastEntry(const CBackup* project) const override
    {
        // Compares addresses; while lastEntry is null, no real project is the last entry.
        return project == lastEntry;
    }
    bool resolveBundlesAsDir() const override
    {
        return resolveBundles;
    }
    QString backupsFolder() const override
    {
        return backups.isEmpty() ? IBackupRegistry::backupsFolder() : backups;
    }
    const CBackup* lastEntry = nullptr;
    bool resolveBundles = true;
    QString backups;
};

// Keeps the process-wide sort order of siblings as it was.
class SortOrderGuard
{
public:
    SortOrderGuard()
        : m_saved(CBackupItem::m_nSortOrder)
    {
    }
    ~SortOrderGuard()
    {
        CBackupItem::m_nSortOrder = m_saved;
    }

private:
    int32_t m_saved;
};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile does not create missing folders, so without this the open below would fail for a new
    // path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path below root, relative to it, folders included.
inline QSet<QString> treeOf(const QString& root)
{
    QSet<QString> paths;
    // Hidden brings in dot files, System brings in broken links and special files. Links to
    // folders are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // With root /a, the file /a/b/c.txt is stored as b/c.txt.
        paths.insert(QDir(root).relativeFilePath(it.next()));
    }
    return paths;
}

// Goes one level deep and keeps the container's order, so a test can check sorting with it.
inline QStringList childNames(const CBackupItemsContainer& container)
{
    QStringList names;
    for (const CObjPointer<CBackupItem>& item : container.items()) {
        names << item->getStoredPath();
    }
    return names;
}

} // namespace modeltest
