#pragma once

#include "Stowen/Model/CObjPointer.h"
#include "Synchronizer/Cloning/ICloneFileSystemItem.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class ISynchron;

// The folders and files of a clone's source as the content outline shows them, filled lazily folder
// by folder; unchecking a row excludes it from the clone through the project's exclusion list. The
// outline (interface code) asks this tree for rows and values and hands it the user's checks.
class ICloneContentTree
{
public:
    using Items = std::vector<std::unique_ptr<ICloneFileSystemItem>>;

    ICloneContentTree();

    // The project whose source is shown and the application's hidden paths (relative to the source; an
    // entry ending in "*" hides everything that begins with the entry less its last two characters):
    // hiddens on every source, startupHiddens besides when the source is the start-up volume "/".
    void setProject(ISynchron* project);
    ISynchron* project() const
    {
        return m_project.get();
    }
    void setHiddensList(const QStringList& hiddens, const QStringList& startupHiddens = QStringList())
    {
        m_hiddens = hiddens;
        m_startupHiddens = startupHiddens;
    }
    // Tells whether a folder is shown as one file; nothing is on Linux unless the workspace says so.
    void setPackageTest(std::function<bool(const QString&)> isPackage)
    {
        m_isPackage = std::move(isPackage);
    }
    // The icon of a row, from its path and whether it is shown as a folder.
    void setIconProvider(std::function<QVariant(const QString&, bool)> icon)
    {
        m_icon = std::move(icon);
    }
    // Called for every node whose look changed (the outline redraws the row).
    void setItemChanged(std::function<void(ICloneFileSystemItem*)> changed)
    {
        m_itemChanged = std::move(changed);
    }

    // NO while the tree was built for this project and its source mount point; otherwise forgets the
    // opened folders, remembers both and answers YES (the outline then reloads).
    bool needReloadFolderContent();
    // Re-reads one level from disk: a folder node's children, or the top level for null.
    void fillcurrentFolderContent(ICloneFileSystemItem* item);

    // Data source.
    int numberOfChildrenOfItem(ICloneFileSystemItem* item);
    bool isItemExpandable(const ICloneFileSystemItem* item) const;
    ICloneFileSystemItem* child(int index, ICloneFileSystemItem* item);
    // By column identifier: "FoldersAndFiles", "Included" (0, 1 or -1 for mixed), "Kind", "DateModified".
    QVariant objectValue(const QString& column, const ICloneFileSystemItem* item) const;
    bool shouldEditTableColumn(const QString& column) const;
    // The user's check ("Included" only).
    void setObjectValue(const QVariant& value, const QString& column, ICloneFileSystemItem* item);
    // A path or name as the outline shows it: each byte of a name that is not UTF-8 as U+FFFD. Paths
    // themselves keep those bytes (see PathNames), so that a row always names its own file.
    static QString displayName(const QString& path);
    // 0 unchecked, 1 checked, -1 checked with something excluded below.
    static int checkState(const ICloneFileSystemItem* item);

    void refreshParentsOfItem(ICloneFileSystemItem* item);
    void refreshChildrenOfItem(ICloneFileSystemItem* item, bool setIn);
    void insertIntoExcludePathListUncheckedBrothersOfItem(ICloneFileSystemItem* item);
    bool isAllUncheckedBrothersOfItem(ICloneFileSystemItem* item);

    // Against the hidden paths of the source shown.
    bool isPathInHiddensList(const QString& relativePath) const;
    bool isPathInExpandedFoldersList(const QString& path) const;
    void addPathToexpandedFoldersList(const QString& path);
    void removePathFromExpandedFoldersList(const QString& path);
    void itemDidExpand(ICloneFileSystemItem* item);
    void itemWillCollapse(ICloneFileSystemItem* item);

    Items& currentFolderContent()
    {
        return m_currentFolderContent;
    }
    // The source folder shown, or null when the project's source is not mounted.
    QString sourceRoot() const;

private:
    void changed(ICloneFileSystemItem* item);
    bool isPathInHiddensList(const QString& relativePath, bool startupVolume) const;

    Items m_currentFolderContent;
    CObjPointer<ISynchron> m_project;
    CObjPointer<ISynchron> m_currentCLONSynchron;
    QString m_currentFirstLocationMountPoint;
    QStringList m_expandedFoldersList;
    QStringList m_hiddens;
    QStringList m_startupHiddens;
    std::function<bool(const QString&)> m_isPackage;
    std::function<QVariant(const QString&, bool)> m_icon;
    std::function<void(ICloneFileSystemItem*)> m_itemChanged;
};
