#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One node of a folder tree of the synchroniser's analyse preview, listed lazily from disk. Each tree's
// root knows the other tree's root, so that an item can be compared with its counterpart on the other
// side once an analysis was asked for.
class FileSystemItem
{
public:
    // What the comparison found.
    enum SyncType
    {
        NotCompared = 0,
        Same = 1, // same modification date on both sides
        Different = 4, // on both sides with different dates
        Missing = 5, // missing on the other side
    };

    // parent null makes a root for the whole path.
    FileSystemItem(const QString& path, FileSystemItem* parent);
    FileSystemItem(const FileSystemItem&) = delete;
    FileSystemItem& operator=(const FileSystemItem&) = delete;

    // Lists the folder on first request (names beginning with "." never appear); null for a file or a
    // folder that cannot be listed.
    const std::vector<std::unique_ptr<FileSystemItem>>* children();
    int numberOfChildren(); // -1 without a child list
    FileSystemItem* childAtIndex(int index);
    FileSystemItem* childForPath(const QString& name);
    // The item of the other tree with this item's root path; null when a component is missing there.
    static FileSystemItem* fileSystemItemForRootItem(FileSystemItem* root, const QString& rootPath);
    // 0 when other is missing, 2 for equal modification dates, 1 for different ones.
    int compare(FileSystemItem* other) const;

    QString fullPath() const;
    // The name, or for a root its whole path.
    QString relativePath() const;
    QString rootPath() const
    {
        return m_rootPath;
    }
    QString displayName() const
    {
        return m_name;
    }
    FileSystemItem* parent() const
    {
        return m_parent;
    }
    int syncType() const
    {
        return m_syncType;
    }
    void setSyncType(int type)
    {
        m_syncType = type;
    }
    FileSystemItem* syncRootItem() const
    {
        return m_syncRootItem;
    }
    void setSyncRootItem(FileSystemItem* root)
    {
        m_syncRootItem = root;
    }
    int indexInParent() const;

    // Set while an analysis is shown: every newly listed item is compared with its counterpart.
    static bool needFullAnalyze();
    static void setNeedFullAnalyze(bool on);

private:
    QString m_name;
    QString m_rootPath; // relative to the tree's root, components joined with "/"; empty for the root
    FileSystemItem* m_parent = nullptr; // not owned
    FileSystemItem* m_syncRootItem = nullptr; // the other tree's root; not owned
    std::optional<std::vector<std::unique_ptr<FileSystemItem>>> m_children;
    QString m_srcFolder; // roots only
    int m_syncType = NotCompared;
    bool m_listed = false;
};
