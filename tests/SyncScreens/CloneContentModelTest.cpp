/*
 * The tests tick and untick rows of a clone project's content outline and compare what the rows
 * show with the project's exclusion list. SetUp builds a small folder tree on disk and chains the
 * project, the content tree, the model and a view over it. The helpers turn a path relative to
 * that root into a model index and act through the model's own interface. Levels are loaded on
 * demand, so a folder has to be opened before its children can be ticked or read.
 */
#include "SyncScreens/SyncScreensSupport.h"

#include "Synchronizer/Cloning/ICloneContentTree.h"
#include "Synchronizer/Cloning/ICloneFileSystemItem.h"
#include "Synchronizer/Interface/CloneContentModel.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class CloneContentModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        for (const char* folder : {"a/one", "a/two", "b/inner", "hidden"}) {
            ASSERT_TRUE(QDir().mkpath(path(folder)));
        }
        ASSERT_TRUE(writeFile(path("a/file.txt"), "12345"));
        m_project = m_list.createNewSynchron(QStringLiteral("Clone"), ISynchronTypeClone);
        m_project->setFirstFolder(m_root);
        m_tree.setProject(m_project.get());
        // Entries of this list are relative to the project's first folder and start with a slash.
        m_tree.setHiddensList({QStringLiteral("/hidden")});
        m_tree.needReloadFolderContent();
        m_model = std::make_unique<CloneContentModel>(&m_tree);
        m_view.setModel(m_model.get());
        m_view.resize(600, 400);
    }

    QString path(const char* relative) const
    {
        return m_root + QLatin1Char('/') + QLatin1String(relative);
    }
    QModelIndex row(const QString& fullPath, int column = 0)
    {
        // A path without a row gives an invalid index, which is handed back unchanged for the
        // caller to test.
        const QModelIndex index = m_model->indexForPath(fullPath);
        return index.isValid() ? index.siblingAtColumn(column) : index;
    }
    // Opens a folder as the user does (the outline fetches its level).
    void open(const char* relative)
    {
        const QModelIndex index = row(path(relative));
        ASSERT_TRUE(index.isValid()) << relative;
        m_view.expand(index);
        // The view is never shown, so expand may put off loading the level. Fetching it here makes
        // sure the child rows exist when open returns.
        if (m_model->canFetchMore(index)) {
            m_model->fetchMore(index);
        }
    }
    void check(const char* relative, bool on)
    {
        const QModelIndex index = row(path(relative), CloneContentModel::ColumnIncluded);
        ASSERT_TRUE(index.isValid()) << relative;
        ASSERT_TRUE(m_model->flags(index) & Qt::ItemIsUserCheckable);
        ASSERT_TRUE(m_model->setData(index, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }
    int state(const char* relative)
    {
        // A path without a row reads as 0, which equals Qt::Unchecked, so open the parent folder
        // before relying on that state.
        return row(path(relative), CloneContentModel::ColumnIncluded).data(Qt::CheckStateRole).toInt();
    }

    // Members are destroyed in reverse order: the view goes before the model, and the model before
    // the tree whose address it was given.
    QTemporaryDir m_dir;
    QString m_root;
    ISynchronContainer m_list;
    CObjPointer<ISynchron> m_project;
    ICloneContentTree m_tree;
    std::unique_ptr<CloneContentModel> m_model;
    QTreeView m_view;
};

} // namespace

TEST_F(CloneContentModelTest, UncheckingTheLastCheckedChildLeavesOnlyTheFolderExcluded)
{
    EXPECT_EQ(m_model->rowCount(), 2); // "a" and "b"; "hidden" never shows
    open("a");
    ASSERT_EQ(m_model->rowCount(row(path("a"))), 3);
    check("a/one", false);
    check("a/file.txt", false);
    EXPECT_EQ(state("a"), Qt::PartiallyChecked);
    EXPECT_EQ(m_project->excludePathListArray(), QStringList({path("a/one"), path("a/file.txt")}));
    check("a/two", false);
    // With the third of three children unticked, the two entries are not joined by a third but
    // replaced by the folder's own path.
    EXPECT_EQ(m_project->excludePathListArray(), QStringList({path("a")}));
    EXPECT_EQ(state("a"), Qt::Unchecked);
    EXPECT_EQ(state("a/two"), Qt::Unchecked);
    // What shows unchecked is exactly what the exclusion list holds.
    EXPECT_EQ(state("b"), Qt::Checked);
}

TEST_F(CloneContentModelTest, CheckingOneChildOfAnExcludedFolderExcludesItsSiblingsInstead)
{
    m_project->addPathToExcludePathList(path("a"));
    // The exclusion list was changed directly on the project, so the model has to be told to read
    // it again.
    m_model->reload();
    EXPECT_EQ(state("a"), Qt::Unchecked);
    open("a");
    EXPECT_EQ(state("a/one"), Qt::Unchecked);
    check("a/one", true);
    QStringList excluded = m_project->excludePathListArray();
    excluded.sort();
    // The single entry "a" is replaced by the two children that stay excluded; "a/one" is in no
    // entry any more. The list is sorted first because its order does not matter here.
    EXPECT_EQ(excluded, QStringList({path("a/file.txt"), path("a/two")}));
    EXPECT_EQ(state("a"), Qt::PartiallyChecked);
    EXPECT_EQ(state("a/one"), Qt::Checked);
    // The row's text stands out while something below it is left out.
    EXPECT_TRUE(row(path("a")).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(row(path("b")).data(Qt::ForegroundRole).isValid());
}

TEST_F(CloneContentModelTest, AFolderWithAnotherVolumeMountedOnItIsNeverOpened)
{
    // Another volume (a small tmpfs) is bound onto b/inner; both are taken off when the test ends, even on failure.
    ScratchMount volume;
    if (!volume.isMounted()) {
        GTEST_SKIP() << "tmpfs mounts need root and are refused here";
    }
    // The mounted volume is given a folder, so the missing children below come from the mount and
    // not from an empty folder.
    ASSERT_TRUE(QDir().mkpath(volume.path() + QStringLiteral("/other-volume")));
    const QString mountPoint = path("b/inner");
    // Declared after volume, so it is destroyed first and the binding is gone before the volume
    // itself is taken off.
    BindMount onInner(volume.path(), mountPoint);
    if (!onInner.isMounted()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    m_model->reload();
    open("b");
    const QModelIndex inner = row(mountPoint);
    ASSERT_TRUE(inner.isValid());
    EXPECT_FALSE(m_model->hasChildren(inner));
    EXPECT_FALSE(m_model->canFetchMore(inner));
}

TEST_F(CloneContentModelTest, OpenedFoldersAreRememberedAndADetachedOutlineShowsNothing)
{
    open("a");
    // The tree is told of the expansion directly here; it keeps the path, not the index.
    m_tree.itemDidExpand(m_model->itemAt(row(path("a"))));
    EXPECT_TRUE(m_tree.isPathInExpandedFoldersList(path("a")));
    m_model->detach();
    EXPECT_EQ(m_model->rowCount(), 0);
    EXPECT_FALSE(m_model->index(0, 0).isValid());
}
