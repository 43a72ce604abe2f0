#include "Synchronizer/Cloning/ICloneContentTree.h"

#include "Stowen/Model/PathNames.h"
#include "Synchronizer/Registry/ISynchronContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The bundle's hidden paths as the screen gives them: on a data volume only lost+found is hidden, its
// dev, proc, run, sys and tmp are listed; on the start-up volume the running system's folders are not.
TEST_F(CloneContentTreeTest, SystemFoldersAreHiddenOnlyOnTheStartupVolume)
{
    for (const char* folder : {"dev", "proc", "run", "sys", "tmp", "lost+found"}) {
        ASSERT_TRUE(QDir().mkpath(path(folder)));
    }
    m_tree.setHiddensList(m_list.volumeHiddensList(), m_list.defaultHiddensList());
    QStringList names;
    const int count = m_tree.numberOfChildrenOfItem(nullptr);
    for (int i = 0; i < count; ++i) {
        names << m_tree.objectValue(QStringLiteral("FoldersAndFiles"), m_tree.child(i, nullptr)).toString();
    }
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), "a b cache dev hidden proc run sys tmp");

    m_project->setFirstFolder(QStringLiteral("/"));
    for (const char* hidden : {"/proc", "/sys", "/dev", "/run", "/tmp", "/lost+found"}) {
        EXPECT_TRUE(m_tree.isPathInHiddensList(QLatin1String(hidden))) << hidden;
    }
    EXPECT_FALSE(m_tree.isPathInHiddensList(QStringLiteral("/home")));
}

// ---- Ticks and unticks against the exclusion list

// One thing the user does in the outline: untick ('-') or tick ('+') a row, or open a folder ('>'),
// which lists its level once, as the outline does.
struct TreeStep
{
    char action;
    const char* path; // relative to the source, in the bytes of its names
};

struct TickCase
{
    const char* name;
    std::vector<const char*> storedList; // the project's list as read back, relative to the source
    std::vector<TreeStep> steps;
    std::vector<const char*> expectedList;
    std::vector<std::pair<const char*, int>> expectedStates; // 0 unticked, 1 ticked, -1 mixed
};

void PrintTo(const TickCase& c, std::ostream* out)
{
    *out << c.name;
}

class CloneContentTreeTicksTest : public ::testing::TestWithParam<TickCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        for (const char* file : {"keep/other.txt",
                                 "keep/G/g1.txt",
                                 "keep/G/g2.txt",
                                 "keep/G/H/h1.txt",
                                 "keep/G/H/h2.txt",
                                 "keep/solo/S/only.txt",
                                 "top.txt",
                                 "z/z1.txt",
                                 "z/z2.txt"}) {
            const QString path = m_root + QLatin1Char('/') + QLatin1String(file);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // A folder and a file whose names are not UTF-8.
        const QByteArray bytes = QFile::encodeName(m_root) + "/b\xfe";
        ASSERT_EQ(::mkdir(bytes.constData(), 0755), 0);
        for (const char* file : {"/x\xff.txt", "/y.txt"}) {
            const int fd = ::open((bytes + file).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        m_project = m_list.createNewSynchron(QStringLiteral("Clone"), ISynchronTypeClone);
        m_project->setFirstFolder(m_root);
    }
    // The temporary folder cannot remove what Qt cannot name.
    void TearDown() override
    {
        const QByteArray bytes = QFile::encodeName(m_root) + "/b\xfe";
        for (const char* file : {"/x\xff.txt", "/y.txt"}) {
            ::unlink((bytes + file).constData());
        }
        ::rmdir(bytes.constData());
    }

    // A tree of the project as the outline starts it: the top level listed.
    static void start(ICloneContentTree& tree, ISynchron* project)
    {
        tree.setProject(project);
        tree.needReloadFolderContent();
        tree.numberOfChildrenOfItem(nullptr);
    }
    // A row among the levels listed so far, without listing anything again.
    ICloneFileSystemItem* shown(ICloneContentTree& tree, const QString& relative) const
    {
        const QString full = m_root + QLatin1Char('/') + relative;
        ICloneContentTree::Items* level = &tree.currentFolderContent();
        while (level) {
            ICloneFileSystemItem* next = nullptr;
            for (const auto& node : *level) {
                if (node->path() == full) {
                    return node.get();
                }
                if (full.startsWith(node->path() + QLatin1Char('/'))) {
                    next = node.get();
                }
            }
            level = next ? next->childrenArray() : nullptr;
        }
        return nullptr;
    }
    void walk(ICloneContentTree& tree, const std::function<void(ICloneFileSystemItem*)>& visit) const
    {
        std::function<void(ICloneContentTree::Items*)> level = [&](ICloneContentTree::Items* items) {
            for (const auto& node : *items) {
                visit(node.get());
                if (node->childrenArray()) {
                    level(node->childrenArray());
                }
            }
        };
        level(&tree.currentFolderContent());
    }
    QString relative(const QString& full) const
    {
        return full.mid(m_root.size() + 1);
    }
    // What a tree shows: every row listed so far with its state, and which folders are listed.
    std::map<QString, int> states(ICloneContentTree& tree) const
    {
        std::map<QString, int> out;
        walk(tree, [&](ICloneFileSystemItem* node) {
            out[relative(node->path())] = ICloneContentTree::checkState(node);
        });
        return out;
    }
    QStringList sortedList() const
    {
        QStringList out;
        for (const QString& entry : m_project->excludePathListArray()) {
            out << relative(entry);
        }
        out.sort();
        return out;
    }
    // Empty when the exclusion list holds exactly the rows shown unticked whose row above is shown ticked
    // or mixed (or that lie at the top), and a tree read afresh from the list and opened as far shows the
    // same; otherwise what differs.
    QString mismatch(ICloneContentTree& tree) const
    {
        QStringList expected;
        std::vector<QString> opened;
        walk(tree, [&](ICloneFileSystemItem* node) {
            const int above = node->parent() ? ICloneContentTree::checkState(node->parent()) : 1;
            if (ICloneContentTree::checkState(node) == 0 && above != 0) {
                expected << relative(node->path());
            }
            if (node->childrenArray()) {
                opened.push_back(relative(node->path()));
            }
        });
        expected.sort();
        QString out;
        if (expected != sortedList()) {
            out += QStringLiteral("list holds [%1], tree shows unticked [%2]; ")
                       .arg(sortedList().join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
        }
        ICloneContentTree fresh;
        start(fresh, m_project.get());
        for (const QString& folder : opened) { // parents come before their children
            if (ICloneFileSystemItem* node = shown(fresh, folder)) {
                fresh.numberOfChildrenOfItem(node);
            }
        }
        const std::map<QString, int> now = states(tree);
        const std::map<QString, int> readBack = states(fresh);
        for (const auto& [path, state] : now) {
            const auto it = readBack.find(path);
            if (it == readBack.end() || it->second != state) {
                out += QStringLiteral("%1 shows %2, read back %3; ")
                           .arg(path)
                           .arg(state)
                           .arg(it == readBack.end() ? QStringLiteral("nothing") : QString::number(it->second));
            }
        }
        return out;
    }
    // Does one step; false when its row is not shown.
    bool act(ICloneContentTree& tree, char action, const QString& path) const
    {
        ICloneFileSystemItem* node = shown(tree, path);
        if (!node) {
            return false;
        }
        if (action == '>') {
            if (!node->childrenArray()) {
                tree.numberOfChildrenOfItem(node);
            }
        } else {
            tree.setObjectValue(action == '+' ? 1 : 0, QStringLiteral("Included"), node);
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_root;
    ISynchronContainer m_list;
    CObjPointer<ISynchron> m_project;
};

TEST_P(CloneContentTreeTicksTest, TheListExcludesWhatTheTreeShowsUnticked)
{
    const TickCase& c = GetParam();
    for (const char* entry : c.storedList) {
        m_project->addPathToExcludePathList(m_root + QLatin1Char('/') + PathNames::decodeFileName(entry));
    }
    ICloneContentTree tree;
    start(tree, m_project.get());
    for (const TreeStep& step : c.steps) {
        ASSERT_TRUE(act(tree, step.action, PathNames::decodeFileName(step.path))) << step.action << step.path;
        EXPECT_EQ(mismatch(tree).toStdString(), "") << "after " << step.action << step.path;
    }
    QStringList expected;
    for (const char* entry : c.expectedList) {
        expected << PathNames::decodeFileName(entry);
    }
    expected.sort();
    EXPECT_EQ(sortedList().join(u' ').toStdString(), expected.join(u' ').toStdString());
    const std::map<QString, int> shownNow = states(tree);
    for (const auto& [name, state] : c.expectedStates) {
        const QString path = PathNames::decodeFileName(name);
        ASSERT_TRUE(shownNow.count(path)) << name;
        EXPECT_EQ(shownNow.at(path), state) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences,
    CloneContentTreeTicksTest,
    ::testing::Values(
        // The folder's own other file and the ticked file's sibling stay out; nothing else does.
        TickCase {"TickAGrandchildOfAnUntickedFolder",
                  {},
                  {{'-', "keep"}, {'>', "keep"}, {'>', "keep/G"}, {'+', "keep/G/g1.txt"}},
                  {"keep/G/H", "keep/G/g2.txt", "keep/other.txt", "keep/solo"},
                  {{"keep", -1}, {"keep/G", -1}, {"keep/G/g1.txt", 1}, {"keep/G/g2.txt", 0}, {"keep/other.txt", 0}}},
        TickCase {"TickThreeLevelsDown",
                  {},
                  {{'>', "keep"}, {'>', "keep/G"}, {'>', "keep/G/H"}, {'-', "keep"}, {'+', "keep/G/H/h1.txt"}},
                  {"keep/G/H/h2.txt", "keep/G/g1.txt", "keep/G/g2.txt", "keep/other.txt", "keep/solo"},
                  {{"keep", -1}, {"keep/G", -1}, {"keep/G/H", -1}, {"keep/G/H/h1.txt", 1}, {"keep/solo", 0}}},
        // A folder that showed mixed before its parent was unticked shows ticked once the parent is
        // ticked again: nothing below it is left out any more.
        TickCase {"UntickAndTickAParentOfAMixedFolder",
                  {},
                  {{'>', "keep"}, {'>', "keep/G"}, {'-', "keep/G/g1.txt"}, {'-', "keep"}, {'+', "keep"}},
                  {},
                  {{"keep", 1}, {"keep/G", 1}, {"keep/G/g1.txt", 1}}},
        // The only file of S goes out: S goes out in its place, and every folder above it shows mixed.
        TickCase {"UntickTheOnlyFileOfAFolder",
                  {},
                  {{'>', "keep"}, {'>', "keep/solo"}, {'>', "keep/solo/S"}, {'-', "keep/solo/S/only.txt"}},
                  {"keep/solo/S"},
                  {{"keep", -1}, {"keep/solo", -1}, {"keep/solo/S", 0}}},
        // Read back with something left out deep inside a folder that is not opened: unticking and
        // ticking the folder takes everything below it back in.
        TickCase {
            "UntickAndTickAFolderNeverOpened", {"keep/G/g2.txt"}, {{'-', "keep"}, {'+', "keep"}}, {}, {{"keep", 1}}},
        TickCase {"UntickEverythingInAFolderThenTickAFile",
                  {},
                  {{'>', "z"}, {'-', "z/z1.txt"}, {'-', "z/z2.txt"}, {'+', "z/z2.txt"}},
                  {"z/z1.txt"},
                  {{"z", -1}, {"z/z1.txt", 0}, {"z/z2.txt", 1}}},
        // Names that are not UTF-8 are left out as their own bytes, and read back so.
        TickCase {"TickAFileOfAnUntickedFolderNamedInBytes",
                  {},
                  {{'-', "b\xfe"}, {'>', "b\xfe"}, {'+', "b\xfe/y.txt"}},
                  {"b\xfe/x\xff.txt"},
                  {{"b\xfe", -1}, {"b\xfe/x\xff.txt", 0}, {"b\xfe/y.txt", 1}}},
        TickCase {"ReadBackAFileNamedInBytes",
                  {"b\xfe/x\xff.txt"},
                  {{'>', "b\xfe"}},
                  {"b\xfe/x\xff.txt"},
                  {{"b\xfe", -1}, {"b\xfe/x\xff.txt", 0}, {"b\xfe/y.txt", 1}}}),
    [](const ::testing::TestParamInfo<TickCase>& info) {
        return std::string(info.param.name);
    });

// Many clicks of a user who ticks, unticks and opens rows at random: after each one the list and the
// tree agree, and a tree read afresh from the list shows the same.
TEST_F(CloneContentTreeTicksTest, AnySequenceKeepsTheListAndTheTreeAgreeing)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        for (const QString& entry : m_project->excludePathListArray()) {
            m_project->removePathFromExcludePathList(entry);
        }
        ICloneContentTree tree;
        start(tree, m_project.get());
        std::mt19937 random(seed);
        QStringList done;
        for (int i = 0; i < 120; ++i) {
            std::vector<ICloneFileSystemItem*> rows;
            walk(tree, [&](ICloneFileSystemItem* node) {
                rows.push_back(node);
            });
            ICloneFileSystemItem* row = rows[random() % rows.size()];
            char action = ICloneContentTree::checkState(row) == 1 ? '-' : '+'; // a click on a mixed box ticks it
            if ((row->attr() & ICloneFileSystemItem::AttrFolder) && !row->childrenArray() && random() % 2 == 0) {
                action = '>';
            }
            const QString path = relative(row->path());
            done << QLatin1Char(action) + path;
            ASSERT_TRUE(act(tree, action, path));
            const QString wrong = mismatch(tree);
            ASSERT_TRUE(wrong.isEmpty()) << "seed " << seed << ": " << wrong.toStdString() << "\nafter "
                                         << done.join(QStringLiteral(" ")).toStdString();
        }
    }
}

} // namespace
