#include "Synchronizer/Cloning/ICloneContentTree.h"

#include "Synchronizer/Registry/ISynchronContainer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class CloneContentTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        for (const char* folder : {"a/one", "a/two", "b/deep/deeper", "cache/x", "hidden"}) {
            ASSERT_TRUE(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(folder)));
        }
        QFile file(m_root + QStringLiteral("/a/file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();
        m_project = m_list.createNewSynchron(QStringLiteral("Clone"), ISynchronTypeClone);
        m_project->setFirstFolder(m_root);
        m_tree.setProject(m_project.get());
        m_tree.setHiddensList({QStringLiteral("/hidden"), QStringLiteral("/cache/*")});
        ASSERT_TRUE(m_tree.needReloadFolderContent());
        EXPECT_FALSE(m_tree.needReloadFolderContent());
    }

    ICloneFileSystemItem* find(ICloneFileSystemItem* parent, const QString& name)
    {
        const int count = m_tree.numberOfChildrenOfItem(parent);
        for (int i = 0; i < count; ++i) {
            ICloneFileSystemItem* item = m_tree.child(i, parent);
            if (m_tree.objectValue(QStringLiteral("FoldersAndFiles"), item).toString() == name) {
                return item;
            }
        }
        return nullptr;
    }
    QString path(const char* relative) const
    {
        return m_root + QLatin1Char('/') + QLatin1String(relative);
    }

    QTemporaryDir m_dir;
    QString m_root;
    ISynchronContainer m_list;
    CObjPointer<ISynchron> m_project;
    ICloneContentTree m_tree;
};

TEST_F(CloneContentTreeTest, LevelsAreFilledLazilyWithoutHiddenPaths)
{
    // "hidden" by its name; "cache" and everything below it by "/cache/*".
    EXPECT_EQ(m_tree.numberOfChildrenOfItem(nullptr), 2);
    EXPECT_EQ(find(nullptr, QStringLiteral("cache")), nullptr);
    EXPECT_TRUE(m_tree.isPathInHiddensList(QStringLiteral("/cache/x/y")));
    EXPECT_FALSE(m_tree.isPathInHiddensList(QStringLiteral("/hidden/x")));
    ICloneFileSystemItem* a = find(nullptr, QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->childrenArray(), nullptr); // not filled before it is asked
    EXPECT_TRUE(m_tree.isItemExpandable(a));
    EXPECT_EQ(m_tree.objectValue(QStringLiteral("Kind"), a).toString(), QStringLiteral("--"));
    EXPECT_EQ(m_tree.objectValue(QStringLiteral("Included"), a).toInt(), 1);
    ICloneFileSystemItem* file = find(a, QStringLiteral("file.txt"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 5.0);
    EXPECT_FALSE(m_tree.isItemExpandable(file));
    EXPECT_EQ(m_tree.objectValue(QStringLiteral("DateModified"), file).toString().size(), 19);
    EXPECT_TRUE(m_tree.shouldEditTableColumn(QStringLiteral("Included")));
    EXPECT_FALSE(m_tree.shouldEditTableColumn(QStringLiteral("Kind")));
}

TEST_F(CloneContentTreeTest, UncheckingTheLastCheckedChildExcludesTheFolderInstead)
{
    ICloneFileSystemItem* a = find(nullptr, QStringLiteral("a"));
    for (const char* name : {"one", "two", "file.txt"}) {
        m_tree.setObjectValue(0, QStringLiteral("Included"), find(a, QLatin1String(name)));
    }
    EXPECT_EQ(m_project->excludePathListArray(), QStringList {path("a")});
    EXPECT_EQ(ICloneContentTree::checkState(a), 0);

    // Checking one child again: the folder leaves the list, its other children enter it.
    m_tree.setObjectValue(1, QStringLiteral("Included"), find(a, QStringLiteral("two")));
    QStringList list = m_project->excludePathListArray();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, QStringList({path("a/file.txt"), path("a/one")}));
    EXPECT_EQ(m_tree.objectValue(QStringLiteral("Included"), a).toInt(), -1);

    // Checking the folder takes everything below it back in.
    m_tree.setObjectValue(1, QStringLiteral("Included"), a);
    EXPECT_TRUE(m_project->excludePathListArray().isEmpty());
    EXPECT_EQ(ICloneContentTree::checkState(a), 1);
}

TEST_F(CloneContentTreeTest, ExclusionsBelowShowAsMixedAndSurviveARefill)
{
    m_project->addPathToExcludePathList(path("b/deep/deeper"));
    ICloneFileSystemItem* b = find(nullptr, QStringLiteral("b"));
    EXPECT_EQ(m_tree.objectValue(QStringLiteral("Included"), b).toInt(), -1);
    ICloneFileSystemItem* deep = find(b, QStringLiteral("deep"));
    EXPECT_EQ(ICloneContentTree::checkState(deep), -1);
    EXPECT_EQ(ICloneContentTree::checkState(find(deep, QStringLiteral("deeper"))), 0);

    // Unchecking the only child excludes the folder above it; its rows come unchecked.
    m_tree.setObjectValue(0, QStringLiteral("Included"), deep);
    EXPECT_EQ(m_project->excludePathListArray(), QStringList {path("b")});
    EXPECT_EQ(ICloneContentTree::checkState(b), 0);
    EXPECT_EQ(ICloneContentTree::checkState(find(deep, QStringLiteral("deeper"))), 0);

    // Opened folders are remembered until another project or source is shown.
    m_tree.itemDidExpand(b);
    EXPECT_TRUE(m_tree.isPathInExpandedFoldersList(b->path()));
    m_tree.setProject(m_list.createNewSynchron(QStringLiteral("Other"), ISynchronTypeClone).get());
    EXPECT_TRUE(m_tree.needReloadFolderContent());
    EXPECT_FALSE(m_tree.isPathInExpandedFoldersList(path("b")));
    EXPECT_EQ(m_tree.numberOfChildrenOfItem(nullptr), 0); // no source chosen
}

} // namespace
