#include "Stowen/Model/CBackupItem.h"

#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/IBackupItemPeer.h"
#include "Stowen/ModelTestSupport.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/VolumeFixture.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace modeltest;

namespace {

using Item = CObjPointer<CBackupItem>;

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* name : list) {
        out << QString::fromUtf8(name);
    }
    return out;
}

// A folder item below a top-level item with children of the given names.
Item folderWith(CBackup& project, const QStringList& children)
{
    Item top = project.insertNewItem(QStringLiteral("/data/Docs/"), {});
    top->m_nFlags |= CBackupItem::FlagFolder | CBackupItem::FlagExists;
    for (const QString& name : children) {
        top->insertNewItem(name, top);
    }
    return top;
}

QString listText(CBackupItemsContainer& container, bool incremental = false)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    double total = 0;
    container.collectIncludedFilesToStream(stream, incremental, total);
    std::fclose(stream);
    const QString text = QString::fromUtf8(buffer, qsizetype(size));
    std::free(buffer);
    return text;
}

// Counts the items alive through their companions.
struct Companion : IBackupItemPeer
{
    explicit Companion(int* alive)
        : m_alive(alive)
    {
        ++*m_alive;
    }
    ~Companion() override
    {
        --*m_alive;
    }
    int* m_alive;
};

} // namespace

TEST(CBackupItemTree, NamesThatDifferOnlyInCaseAreTwoItemsInAFixedOrder)
{
    SortOrderGuard guard;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item top = folderWith(*project, names({"Zeta", "readme", "README", "apple", "Readme"}));

    EXPECT_EQ(childNames(*top), names({"apple", "README", "Readme", "readme", "Zeta"}));
    const Item again = top->insertNewItem(QStringLiteral("Readme"), top);
    EXPECT_EQ(top->getItemCount(), 5);
    EXPECT_EQ(again.get(), top->findItem(QStringLiteral("Readme")).get());
    EXPECT_EQ(again->getStoredPath(), QStringLiteral("Readme"));

    top->removeItem(again);
    EXPECT_EQ(childNames(*top), names({"apple", "README", "readme", "Zeta"}));
    EXPECT_TRUE(top->findItem(QStringLiteral("Readme")).isNull());

    // An item of the same name in another folder is not this folder's child.
    Item other = project->insertNewItem(QStringLiteral("/data/Other"), {});
    const Item otherApple = other->insertNewItem(QStringLiteral("apple"), other);
    top->removeItem(otherApple);
    EXPECT_EQ(childNames(*top), names({"apple", "README", "readme", "Zeta"}));
    project->removeItem(other);

    // Top-level items of one name in different folders are two items as well.
    project->insertNewItem(QStringLiteral("/b/Docs"), {});
    project->insertNewItem(QStringLiteral("/a/Docs"), {});
    EXPECT_EQ(childNames(*project), names({"/a/Docs", "/b/Docs", "/data/Docs"}));
    EXPECT_EQ(project->findItem(QStringLiteral("/b/Docs/"))->getStoredPath(), QStringLiteral("/b/Docs"));
}

TEST(CBackupItemTree, ChangingTheSortOrderResortsSoLookUpsNeverMiss)
{
    SortOrderGuard guard;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item top = folderWith(*project, names({"b", "A", "c", "B"}));
    EXPECT_EQ(childNames(*top), names({"A", "B", "b", "c"}));

    CBackupItem::m_nSortOrder = -1;
    EXPECT_EQ(childNames(*top), names({"c", "b", "B", "A"}));
    for (const char* name : {"A", "B", "b", "c"}) {
        EXPECT_FALSE(top->findItem(QString::fromLatin1(name)).isNull()) << name;
    }
    top->insertNewItem(QStringLiteral("a"), top);
    top->insertNewItem(QStringLiteral("B"), top);
    EXPECT_EQ(childNames(*top), names({"c", "b", "B", "a", "A"}));

    // No order: new children go to the front, and look-ups still find every child.
    CBackupItem::m_nSortOrder = 0;
    top->insertNewItem(QStringLiteral("0"), top);
    EXPECT_EQ(top->getItemAt(0)->getStoredPath(), QStringLiteral("0"));
    top->insertNewItem(QStringLiteral("A"), top);
    EXPECT_EQ(top->getItemCount(), 6);

    CBackupItem::m_nSortOrder = 1;
    EXPECT_EQ(childNames(*top), names({"0", "A", "a", "B", "b", "c"}));
}

TEST(CBackupItemTree, PathsOfTopLevelAndInnerItems)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item docs = project->insertNewItem(QStringLiteral("/Users/a/Documents/"), {});
    Item notes = docs->insertNewItem(QStringLiteral("/elsewhere/Notes"), docs);
    EXPECT_EQ(docs->getStoredPath(), QStringLiteral("/Users/a/Documents"));
    EXPECT_EQ(notes->getStoredPath(), QStringLiteral("Notes"));
    EXPECT_EQ(notes->getPath(), QStringLiteral("Documents/Notes"));
    EXPECT_EQ(notes->getAbsolutePath(), QStringLiteral("/Users/a/Documents/Notes"));
    EXPECT_EQ(notes->getRootItem().get(), docs.get());
    EXPECT_EQ(notes->getParent().get(), docs.get());

    Item root = project->insertNewItem(QStringLiteral("/"), {});
    Item etc = root->insertNewItem(QStringLiteral("etc"), root);
    EXPECT_EQ(root->getTarComparablePath(), QStringLiteral("/"));
    EXPECT_EQ(etc->getAbsolutePath(), QStringLiteral("/etc"));
}

TEST(CBackupItemTree, FiltersPatternsAndTheUsersChoice)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->m_sExcludePattern = QStringLiteral("|*.tmp|| .Trash");
    project->m_nFilters = CBFilterInvisible | CBFilterFinderData | CBFilterByPattern;
    Item top = folderWith(*project, names({"A.TMP", ".Trash", "x.tmp.old", ".DS_Store", ".hidden", "plain"}));
    auto child = [&](const char* name) { return top->findItem(QString::fromLatin1(name)); };
    child(".DS_Store")->m_nFlags |= CBackupItem::FlagFinderData | CBackupItem::FlagInvisible;
    child(".hidden")->m_nFlags |= CBackupItem::FlagInvisible;
    child(".Trash")->m_nFlags |= CBackupItem::FlagInvisible;
    project->setExcludeInvisible(false); // so that .Trash is excluded by the pattern alone
    project->applyFilters(project.get(), false, true);

    EXPECT_FALSE(child("A.TMP")->isIncluded());
    EXPECT_FALSE(child(".Trash")->isIncluded());
    EXPECT_TRUE(child("x.tmp.old")->isIncluded());
    EXPECT_FALSE(child(".DS_Store")->isIncluded());
    EXPECT_TRUE(child(".hidden")->isIncluded());
    EXPECT_TRUE(child("plain")->isIncluded());

    // The user's inclusion survives a filter pass of a refresh, not one re-applied from the settings.
    project->setExcludeInvisible(true);
    project->applyFilters(project.get(), false, true);
    EXPECT_FALSE(child(".hidden")->isIncluded());
    child(".hidden")->setIncludeByUser(true);
    EXPECT_TRUE(child(".hidden")->m_nFlags & CBackupItem::FlagIncludedByUser);
    project->applyFilters(project.get(), false, true);
    EXPECT_TRUE(child(".hidden")->isIncluded());
    project->applyFilters(project.get(), true, true);
    EXPECT_FALSE(child(".hidden")->isIncluded());

    child("plain")->setIncludeByUser(false);
    EXPECT_FALSE(child("plain")->isIncluded());
    EXPECT_FALSE(top->findItem(QStringLiteral("plain"))->isIncluded());
}

TEST(CBackupItemTree, TheFoldersWhereOtherVolumesMountAreNeverIncluded)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item root = project->insertNewItem(QStringLiteral("/"), {});
    for (const char* name : {"media", "mnt"}) {
        Item mounts = root->insertNewItem(QString::fromLatin1(name), root);
        mounts->setIncludeByUser(true);
        EXPECT_FALSE(mounts->isIncluded()) << name;
    }
    Item home = root->insertNewItem(QStringLiteral("home"), root);
    home->setIncludeByUser(true);
    EXPECT_TRUE(home->isIncluded());
}

TEST(CBackupItemTree, RefreshReadsTheDiskAndKeepsVanishedItems)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/src");
    ASSERT_TRUE(writeFile(base + QStringLiteral("/a.txt"), "hello"));
    ASSERT_TRUE(writeFile(base + QStringLiteral("/sub/inner.bin"), QByteArray(100, 'x')));
    ASSERT_TRUE(writeFile(base + QStringLiteral("/.hidden"), "h"));
    ASSERT_TRUE(writeFile(base + QStringLiteral("/Tool.app/Contents/x"), "x"));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(base + QStringLiteral("/link")).constData()), 0);

    TestRegistry registry;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->setExcludeInvisible(true); // the refresh marks .hidden, the filter leaves it out
    project->m_bTreeModified = false;
    Item top = project->insertNewItem(base, {});
    project->refreshFromDisk(project.get(), true, false, false);

    EXPECT_TRUE(project->m_bTreeModified);
    EXPECT_EQ(childNames(*top), names({".hidden", "a.txt", "link", "sub", "Tool.app"}));
    const Item a = top->findItem(QStringLiteral("a.txt"));
    EXPECT_EQ(a->m_nSize, 5u);
    EXPECT_TRUE(a->existsOnDisk());
    EXPECT_TRUE(a->m_dtModified.isValid());
    EXPECT_TRUE(top->findItem(QStringLiteral("link"))->isSymLink());
    EXPECT_FALSE(top->findItem(QStringLiteral(".hidden"))->isIncluded());
    const Item sub = top->findItem(QStringLiteral("sub"));
    EXPECT_TRUE(sub->isFolder());
    EXPECT_EQ(childNames(*sub), names({"inner.bin"}));
    const Item app = top->findItem(QStringLiteral("Tool.app"));
    EXPECT_TRUE(app->m_nFlags & CBackupItem::FlagPackage);
    EXPECT_EQ(app->getItemCount(), 1);
    EXPECT_EQ(project->computeTotalFileCount(), 4u); // a.txt, link, inner.bin, Tool.app/Contents/x

    // A second refresh of an unchanged tree changes nothing; a vanished file stays, marked missing.
    project->m_bTreeModified = false;
    project->refreshFromDisk(project.get(), true, false, false);
    EXPECT_FALSE(project->m_bTreeModified);
    ASSERT_TRUE(QFile::remove(base + QStringLiteral("/a.txt")));
    project->refreshFromDisk(project.get(), true, false, false);
    EXPECT_TRUE(project->m_bTreeModified);
    EXPECT_EQ(top->getItemCount(), 5);
    EXPECT_FALSE(a->existsOnDisk());

    // Packages are single files unless the preference resolves them.
    registry.resolveBundles = false;
    project->refreshFromDisk(project.get(), true, false, false);
    EXPECT_EQ(app->getItemCount(), 0);
}

// A top-level item that is a symbolic link stands for what it leads to: a link to a folder holds the
// folder's entries (links among them stay links, and "Exclude aliases" leaves out those alone), a link
// to a file has the file's size, and a link that leads nowhere is not found. The build list names the
// folder through the link and the file by its own place, with the transformations that store both under
// the links' names.
TEST(CBackupItemTree, ATopLevelLinkStandsForWhatItLeadsTo)
{
    QTemporaryDir dir;
    ScopedPeers peers;
    TestRegistry registry;
    const QString docs = dir.path() + QStringLiteral("/data/Docs");
    const QString me = dir.path() + QStringLiteral("/me");
    ASSERT_TRUE(writeFile(docs + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_TRUE(writeFile(docs + QStringLiteral("/sub/x"), "x"));
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), docs + QStringLiteral("/in")));
    ASSERT_TRUE(QDir().mkpath(me));
    ASSERT_TRUE(QFile::link(docs, me + QStringLiteral("/Linked")));
    ASSERT_TRUE(QFile::link(docs + QStringLiteral("/a.txt"), me + QStringLiteral("/File")));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/nowhere"), me + QStringLiteral("/Gone")));

    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Links")));
    project->m_nFilters = CBFilterAliases;
    const Item linked = project->insertNewItem(me + QStringLiteral("/Linked"), {});
    const Item file = project->insertNewItem(me + QStringLiteral("/File"), {});
    const Item gone = project->insertNewItem(me + QStringLiteral("/Gone"), {});
    project->refreshFromDisk(project.get(), true, false, false);

    EXPECT_TRUE(linked->isSymLink() && linked->isFolder() && linked->existsOnDisk() && linked->isIncluded());
    EXPECT_EQ(childNames(*linked), names({"a.txt", "in", "sub"}));
    EXPECT_TRUE(linked->findItem(QStringLiteral("in"))->isSymLink());
    EXPECT_FALSE(linked->findItem(QStringLiteral("in"))->isIncluded());
    EXPECT_TRUE(file->isSymLink() && !file->isFolder() && file->isIncluded());
    EXPECT_EQ(file->m_nSize, 5u);
    EXPECT_FALSE(gone->existsOnDisk());
    EXPECT_EQ(project->computeTotalFileCount(), 3u); // File, a.txt, sub/x

    EXPECT_EQ(listText(*project),
              QStringLiteral("-C \"%1\"\n././a.txt\n-C \"%2\"\nLinked/.\nLinked/a.txt\nLinked/sub\nLinked/sub/x\n")
                  .arg(docs, me));
    EXPECT_EQ(project->m_aListTransforms,
              (QStringList {QStringLiteral("s,/\\.$,,S"), QStringLiteral("s,^\\./\\./a\\.txt$,File,S")}));
    EXPECT_EQ(project->m_nWarnCount, 1u);
    EXPECT_TRUE(peers.log->lines.contains(
        QStringLiteral("\"%1/Gone\" is a symbolic link to \"%2/nowhere\", which was not found: what it leads to is "
                       "not in the archive.")
            .arg(me, dir.path())));

    // A list without such links needs no transformation.
    project->clearIncludedToStreamFlag();
    for (const Item& item : {linked, file}) {
        item->m_bRemoved = true;
    }
    listText(*project);
    EXPECT_TRUE(project->m_aListTransforms.isEmpty());
}

TEST(CBackupItemTree, HistoryRecordsOnlyChanges)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item top = folderWith(*project, names({"f"}));
    const Item f = top->findItem(QStringLiteral("f"));
    f->m_nFlags |= CBackupItem::FlagExists;

    top->m_bIncludedToStream = true;
    f->m_bIncludedToStream = true;
    project->addHistoryDataForBackupArchive(0); // archived, on disk: 3
    project->addHistoryDataForBackupArchive(1); // not archived: 2
    project->addHistoryDataForBackupArchive(2); // unchanged: no entry
    f->m_bIncludedToStream = true;
    project->addHistoryDataForBackupArchive(3);
    ASSERT_EQ(f->m_aHistory.size(), 3u);
    EXPECT_EQ(f->m_aHistory[1], (CBIHistoryState {1, 2}));
    EXPECT_TRUE(f->isInsertedInArchive(0));
    EXPECT_FALSE(f->isInsertedInArchive(2));
    EXPECT_TRUE(f->isInsertedInArchive(7));
    EXPECT_TRUE(f->isInsertedInArchives(2, 0));
    EXPECT_FALSE(f->isInsertedInArchives(1, 2));
    EXPECT_FALSE(f->m_bIncludedToStream);

    project->removeHistoryDataForBackupArchive(1);
    EXPECT_EQ(f->m_aHistory.size(), 2u);
    EXPECT_EQ(f->m_aHistory[1].archiveIndex, 3);
    CBIHistoryState last;
    ASSERT_TRUE(f->getLastHistoryState(last));
    EXPECT_EQ(last, (CBIHistoryState {3, 3}));
}

// A folder replaced by a file of its name, and later by a folder again: the refresh that sees the change
// makes the item new to the next build, whatever its date; the history marks the build where the new form
// began, so that a chain of archives takes the item only from there on, and records what lay in the old
// folder as gone, in memory and after the project files are read back.
TEST(CBackupItemTree, AChangeOfKindStartsANewFormAndEndsTheOldChildren)
{
    QTemporaryDir dir;
    ScopedPeers peers;
    TestRegistry registry;
    const QString base = dir.path() + QStringLiteral("/src");
    const QString subPath = base + QStringLiteral("/sub");
    ASSERT_TRUE(writeFile(subPath + QStringLiteral("/s.txt"), "inside"));
    ASSERT_TRUE(writeFile(base + QStringLiteral("/a.txt"), "alpha"));
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Kinds")));
    project->m_nFilters = 0;
    const Item top = project->insertNewItem(base, {});
    // One build: its list, its history and the items' last-backup dates.
    const auto build = [&](uint16_t index) {
        project->refreshFromDisk(project.get(), true, true, false);
        project->clearIncludedToStreamFlag();
        const QString list = listText(*project, index > 0);
        project->addHistoryDataForBackupArchive(index);
        project->setLastBackupDateToItems(QDateTime::currentDateTimeUtc().addSecs(60));
        return list;
    };
    build(0);
    const Item sub = top->findItem(QStringLiteral("sub"));
    const Item s = sub->findItem(QStringLiteral("s.txt"));
    EXPECT_EQ(sub->m_aHistory, (std::vector<CBIHistoryState> {{0, 3}}));
    EXPECT_FALSE(sub->m_nFlags & CBackupItem::FlagChangedKind);

    ASSERT_TRUE(QDir(subPath).removeRecursively());
    ASSERT_TRUE(writeFile(subPath, "now a file"));
    // A date before the first build: only the change of kind lists it.
    {
        QFile file(subPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
    }
    project->refreshFromDisk(project.get(), true, true, false);
    EXPECT_TRUE(sub->m_nFlags & CBackupItem::FlagChangedKind);
    EXPECT_FALSE(sub->m_dtLastBackup.isValid());
    EXPECT_FALSE(s->existsOnDisk());
    EXPECT_TRUE(build(1).split(QLatin1Char('\n')).contains(QStringLiteral("src/sub")));

    EXPECT_EQ(sub->m_aHistory, (std::vector<CBIHistoryState> {{0, 3}, {1, 3 | CBIHistoryState::NewForm}}));
    EXPECT_FALSE(sub->m_nFlags & CBackupItem::FlagChangedKind);
    EXPECT_EQ(s->m_aHistory, (std::vector<CBIHistoryState> {{0, 3}, {1, 0}}));
    EXPECT_EQ(sub->formStartAt(0), 0);
    EXPECT_EQ(sub->formStartAt(1), 1);
    EXPECT_EQ(s->formStartAt(1), 1);
    EXPECT_EQ(top->findItem(QStringLiteral("a.txt"))->formStartAt(1), 0);
    EXPECT_TRUE(sub->isInsertedInChain(0, 1));
    EXPECT_FALSE(s->isInsertedInChain(0, 1));
    EXPECT_FALSE(s->existedAtArchive(1));
    EXPECT_TRUE(s->isInsertedInChain(0, 0));

    // An unchanged tree starts nothing new.
    project->refreshFromDisk(project.get(), true, true, false);
    EXPECT_FALSE(sub->m_nFlags & CBackupItem::FlagChangedKind);

    // The file becomes a folder again, with a file of the old name in it.
    ASSERT_TRUE(QFile::remove(subPath));
    ASSERT_TRUE(writeFile(subPath + QStringLiteral("/s.txt"), "inside again"));
    const QStringList third = build(2).split(QLatin1Char('\n'));
    EXPECT_TRUE(third.contains(QStringLiteral("src/sub/s.txt")));
    EXPECT_EQ(sub->formStartAt(2), 2);
    EXPECT_EQ(s->formStartAt(2), 2);
    EXPECT_TRUE(s->isInsertedInChain(0, 2));
    EXPECT_FALSE(s->isInsertedInChain(1, 1));

    // The new forms are kept by the project files.
    const QString bif = dir.path() + QStringLiteral("/Kinds.bif");
    ASSERT_TRUE(project->saveTo(bif, false)) << project->errorString().toStdString();
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Kinds")));
    ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
    const Item loadedSub = loaded->findItem(base)->findItem(QStringLiteral("sub"));
    ASSERT_FALSE(loadedSub.isNull());
    EXPECT_EQ(loadedSub->m_aHistory, sub->m_aHistory);
    EXPECT_EQ(loadedSub->formStartAt(1), 1);
}

// An incremental build leaves an item out only when neither its modification date nor its change time
// is later than its last-backup date (equal is not later); where the file system keeps no change time,
// the modification date alone decides, as it always did.
TEST(CBackupItemTree, IncrementalLeavesOutWhatNeitherDateShowsChanged)
{
    struct Row
    {
        const char* name;
        qint64 modifiedMs; // relative to the last-backup date
        std::optional<qint64> changedMs;
        bool archived;
        bool leftOut;
    };
    const Row rows[] = {
        {"both earlier", -20000, -10000, true, true},
        {"both equal", 0, 0, true, true},
        {"modified later", 5000, 5000, true, false},
        {"changed a millisecond later under an older date", -20000, 1, true, false},
        {"no change time, older date", -20000, std::nullopt, true, true},
        {"no change time, later date", 1, std::nullopt, true, false},
        {"never archived", -20000, -10000, false, false},
    };
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    const QDateTime last(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Item item = project->insertNewItem(QStringLiteral("/data/") + QString::fromLatin1(row.name), {});
        item->m_dtModified = last.addMSecs(row.modifiedMs);
        item->m_dtStatusChanged = row.changedMs ? last.addMSecs(*row.changedMs) : QDateTime();
        item->m_dtLastBackup = row.archived ? last : QDateTime();
        EXPECT_EQ(CBackupItemsContainer::needExcludeFromIncrementalBackup(item), row.leftOut);
    }
}

// A refresh reads the change time of each item from the disk, to the millisecond.
TEST(CBackupItemTree, RefreshReadsTheChangeTime)
{
    QTemporaryDir dir;
    ScopedPeers peers;
    TestRegistry registry;
    const QString base = dir.path() + QStringLiteral("/src");
    ASSERT_TRUE(writeFile(base + QStringLiteral("/a.txt"), "a"));
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Changed")));
    project->m_nFilters = 0;
    const Item top = project->insertNewItem(base, {});
    project->refreshFromDisk(project.get(), true, true, false);
    const Item file = top->findItem(QStringLiteral("a.txt"));
    ASSERT_FALSE(file.isNull());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(base + QStringLiteral("/a.txt")).constData(), &info), 0);
    EXPECT_EQ(file->m_dtStatusChanged.toMSecsSinceEpoch(),
              qint64(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1000000);
}

TEST(CBackupItemTree, LegacyHistoryFromLastBackupDates)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->addArchPath({QString(), QString(), QStringLiteral("full20090101120000x.tgz"), -1});
    project->addArchPath({QString(), QString(), QStringLiteral("incr20090201120000x.tgz"), -1});
    Item top = folderWith(*project, names({"none", "epoch", "between", "early", "late"}));
    top->m_aHistory.push_back({0, 3});
    auto at = [&](const char* name) { return top->findItem(QString::fromLatin1(name)); };
    at("epoch")->m_dtLastBackup = QDateTime::fromMSecsSinceEpoch(0);
    at("between")->m_dtLastBackup = QDateTime(QDate(2009, 1, 15), QTime(0, 0));
    at("early")->m_dtLastBackup = QDateTime(QDate(2008, 1, 1), QTime(0, 0));
    at("late")->m_dtLastBackup = QDateTime(QDate(2010, 1, 1), QTime(0, 0));
    project->setLegacyHistory(project.get());

    EXPECT_EQ(at("none")->m_aHistory, (std::vector<CBIHistoryState> {{0, 2}}));
    EXPECT_EQ(at("epoch")->m_aHistory, (std::vector<CBIHistoryState> {{0, 2}}));
    EXPECT_EQ(at("between")->m_aHistory, (std::vector<CBIHistoryState> {{0, 3}, {1, 2}}));
    EXPECT_EQ(at("early")->m_aHistory, (std::vector<CBIHistoryState> {{0, 2}}));
    EXPECT_EQ(at("late")->m_aHistory, (std::vector<CBIHistoryState> {{1, 3}}));
}

TEST(CBackupItemTree, BuildListGroupsFoldersAndSkipsUnchangedFiles)
{
    ScopedPeers peers;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    auto add = [&](const QString& path, bool folder) {
        Item item = project->insertNewItem(path, {});
        item->m_nFlags |= CBackupItem::FlagExists | (folder ? uint32_t(CBackupItem::FlagFolder) : 0u);
        return item;
    };
    Item docs = add(QStringLiteral("/a/Docs"), true);
    add(QStringLiteral("/a/-dash"), false);
    add(QStringLiteral("/b/Other"), false);
    Item missing = project->insertNewItem(QStringLiteral("/c/Gone"), {});
    Item inner = docs->insertNewItem(QStringLiteral("new\nline"), docs);
    inner->m_nFlags |= CBackupItem::FlagExists;
    Item old = docs->insertNewItem(QStringLiteral("old"), docs);
    old->m_nFlags |= CBackupItem::FlagExists;
    const QDateTime t0(QDate(2020, 1, 1), QTime(0, 0));
    for (const Item& item : {inner, old}) {
        item->m_dtModified = t0;
        item->m_dtLastBackup = t0;
    }
    inner->m_dtModified = t0.addDays(1);

    EXPECT_EQ(listText(*project),
              QStringLiteral("-C \"/a\"\n./-dash\nDocs\nDocs/new\\nline\nDocs/old\n-C \"/b\"\nOther\n"));
    EXPECT_EQ(project->m_nWarnCount, 1u);
    EXPECT_TRUE(peers.log->lines.contains(QStringLiteral("Warning: Project item \"Gone\" was not found!")));
    EXPECT_TRUE(inner->m_bInListForBackup);
    EXPECT_FALSE(missing->m_bInListForBackup);

    // Incremental: the unchanged file is left out, the folder of the changed one still comes first.
    project->clearIncludedToStreamFlag();
    docs->m_dtLastBackup = t0.addDays(2);
    docs->m_dtModified = t0;
    EXPECT_EQ(listText(*project, true), QStringLiteral("-C \"/a\"\n./-dash\nDocs\nDocs/new\\nline\n-C \"/b\"\nOther\n"));

    // A folder excluded by the user is not descended, and still counted.
    project->clearIncludedToStreamFlag();
    docs->setIncludeByUser(false);
    EXPECT_EQ(listText(*project), QStringLiteral("-C \"/a\"\n./-dash\n-C \"/b\"\nOther\n"));
    EXPECT_EQ(project->computeTotalFileCount(), 4u);
}

TEST(CBackupItemTree, CompanionsComeAndGoWithTheirItems)
{
    int alive = 0;
    IBackupItemPeer::setFactory([&alive](CBackupItem*) { return std::make_unique<Companion>(&alive); });
    {
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
        Item top = folderWith(*project, names({"a", "b"}));
        EXPECT_EQ(alive, 3);
        project->removeItem(top);
        top = nullptr;
        EXPECT_EQ(alive, 0);
        folderWith(*project, names({"c"}));
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
    IBackupItemPeer::setFactory(nullptr);
}

TEST(CBackupItemTree, AnAbandonedReadOfAProjectFileLeavesNoItemsBehind)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.bif");
    int alive = 0;
    IBackupItemPeer::setFactory([&alive](CBackupItem*) { return std::make_unique<Companion>(&alive); });
    {
        CObjPointer<CBackup> source(new CBackup(QStringLiteral("P")));
        Item docs = folderWith(*source, names({"inner"}));
        docs->findItem(QStringLiteral("inner"))->m_nFlags |= CBackupItem::FlagFolder;
        docs->findItem(QStringLiteral("inner"))->insertNewItem(QStringLiteral("x"), docs->findItem(QStringLiteral("inner")));
        // Read after the folder above, and refused: the read stops with a whole subtree in hand.
        source->insertNewItem(QStringLiteral("/z/../etc"), {});
        ASSERT_TRUE(source->saveTo(path, false));
    }
    ASSERT_EQ(alive, 0);
    {
        CObjPointer<CBackup> loader(new CBackup(QStringLiteral("P")));
        EXPECT_FALSE(loader->load(path, false));
        EXPECT_EQ(alive, 0);
    }
    IBackupItemPeer::setFactory(nullptr);
}

// A top-level item remembers the volume it lay on, in its block of the item-tree file (an item on the
// system volume remembers nothing). Once that volume has left its mount point the item is not on disk,
// nor is anything below it, whatever the folder left at that place holds, and the build's list leaves
// it out; with the volume back it is found again.
TEST(CBackupItemTree, AnItemOfAVolumeThatLeftItsMountPointIsNotOnDisk)
{
    VolumeFixture mounted;
    VolumeFixture unplugged;
    const QString usb = mounted.makeFolder(QStringLiteral("usb"));
    for (VolumeFixture* fx : {&mounted, &unplugged}) {
        fx->addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
    }
    mounted.addMount(usb, QStringLiteral("ext4"), QStringLiteral("/dev/fixture-usb"));
    CVolumeMounter withDisk(mounted.roots(), nullptr);
    CVolumeMounter withoutDisk(unplugged.roots(), nullptr);
    CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(&withDisk);
    const auto restore = qScopeGuard([previous] {
        CVolumeMounter::setSharedVolumeMounter(previous == &g_volumeMounter ? nullptr : previous);
    });
    ASSERT_TRUE(writeFile(usb + QStringLiteral("/Photos/p1.jpg"), "photo"));
    const QString docs = mounted.makeFolder(QStringLiteral("home/Docs"));
    ASSERT_TRUE(writeFile(docs + QStringLiteral("/a.txt"), "a"));

    // A top-level link stands for what it leads to: the volume is that of the link's target.
    const QString link = mounted.path(QStringLiteral("home/usb-photos"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(usb + QStringLiteral("/Photos")).constData(), QFile::encodeName(link).constData()),
        0);

    TestRegistry registry;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Usb")));
    project->m_nFilters = 0;
    project->insertNewItem(usb, {});
    project->insertNewItem(docs, {});
    project->insertNewItem(link, {});
    project->refreshFromDisk(project.get(), true, false, false);
    EXPECT_EQ(project->findItem(usb)->m_sVolumeMountPoint, usb);
    EXPECT_EQ(project->findItem(usb)->m_sVolumeName, QStringLiteral("usb"));
    EXPECT_EQ(project->findItem(link)->m_sVolumeMountPoint, usb);
    EXPECT_TRUE(project->findItem(docs)->m_sVolumeMountPoint.isEmpty());

    QTemporaryDir dir;
    const QString bif = dir.path() + QStringLiteral("/Usb.bif");
    ASSERT_TRUE(project->saveTo(bif, false)) << project->errorString().toStdString();
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Usb")));
    ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
    const Item top = loaded->findItem(usb);
    EXPECT_EQ(top->m_sVolumeMountPoint, usb);
    EXPECT_EQ(top->m_sVolumeName, QStringLiteral("usb"));
    EXPECT_TRUE(loaded->findItem(docs)->m_sVolumeMountPoint.isEmpty());

    CVolumeMounter::setSharedVolumeMounter(&withoutDisk);
    loaded->refreshFromDisk(loaded.get(), true, false, false);
    EXPECT_TRUE(top->isOnMissingVolume());
    EXPECT_FALSE(top->existsOnDisk());
    EXPECT_FALSE(top->findItem(QStringLiteral("Photos"))->existsOnDisk());
    EXPECT_FALSE(top->findItem(QStringLiteral("Photos"))->findItem(QStringLiteral("p1.jpg"))->existsOnDisk());
    EXPECT_TRUE(loaded->findItem(docs)->existsOnDisk());
    EXPECT_FALSE(loaded->findItem(link)->existsOnDisk());
    EXPECT_EQ(top->missingVolumeText(),
              QStringLiteral("The volume \"usb\" that held \"%1\" is not mounted at \"%1\".").arg(usb));
    const QString list = listText(*loaded);
    EXPECT_FALSE(list.contains(QStringLiteral("Photos"))) << list.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("Docs/a.txt"))) << list.toStdString();
    EXPECT_EQ(top->m_sVolumeMountPoint, usb);

    CVolumeMounter::setSharedVolumeMounter(&withDisk);
    loaded->refreshFromDisk(loaded.get(), true, false, false);
    EXPECT_TRUE(top->findItem(QStringLiteral("Photos"))->findItem(QStringLiteral("p1.jpg"))->existsOnDisk());
    EXPECT_TRUE(listText(*loaded).contains(QStringLiteral("usb/Photos/p1.jpg")));
}

// The volume of a top-level item on a real disk survives a save and a load, in the application's reading
// and in the agent's.
TEST(CBackupItemTree, TheVolumeOfAnItemOnALoopDiskSurvivesASaveAndALoad)
{
    LoopVolume volume(QStringLiteral("Keeper"));
    if (!volume.isMounted()) {
        GTEST_SKIP() << volume.skipReason().toStdString();
    }
    const QString photos = volume.mountPoint() + QStringLiteral("/Photos");
    ASSERT_TRUE(writeFile(photos + QStringLiteral("/p1.jpg"), "photo"));
    TestRegistry registry;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Keeper")));
    project->insertNewItem(photos, {});
    project->refreshFromDisk(project.get(), true, false, false);
    ASSERT_EQ(project->findItem(photos)->m_sVolumeMountPoint, volume.mountPoint());

    QTemporaryDir dir;
    const QString bif = dir.path() + QStringLiteral("/Keeper.bif");
    ASSERT_TRUE(project->saveTo(bif, false)) << project->errorString().toStdString();
    for (const bool topLevelOnly : {false, true}) {
        CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Keeper")));
        ASSERT_TRUE(topLevelOnly ? loaded->loadTopContentLevel(bif, false) : loaded->load(bif, false))
            << loaded->errorString().toStdString();
        const Item top = loaded->findItem(photos);
        ASSERT_FALSE(top.isNull());
        EXPECT_EQ(top->m_sVolumeMountPoint, volume.mountPoint());
        EXPECT_EQ(top->m_sVolumeName, project->findItem(photos)->m_sVolumeName);
        EXPECT_FALSE(top->m_sVolumeName.isEmpty());
    }
}
