#include "Road/RoadSupport.h"

// "Restore to Original Places" right after a build restores that build: the newest archive is the
// selected one after each build (and after loading the project), with the source folder gone or there.
TEST_F(RoadTest, RestoreRightAfterABuildTakesTheNewestArchive)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Fresh"));
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(p->m_nSelectedArchiveIndex, 0);
    writeFile(src() + "/a.txt", "changed\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2);
    EXPECT_EQ(p->m_nSelectedArchiveIndex, 1);
    EXPECT_EQ(p->m_sSelectedArchive, p->getArchiveName(1));
    const Snapshot built = snapshot(src());

    for (const bool sourceThere : {true, false}) {
        if (sourceThere) {
            QFile::remove(src() + "/a.txt");
        } else {
            QDir(src()).removeRecursively();
        }
        registry().makeSingleSelection(p);
        registry().restoreSelectedBackups(nullptr, QString(), {}, true);
        ASSERT_TRUE(spinUntil([] { return !registry().isRunning(); }));
        EXPECT_EQ(snapshot(src()), built) << (sourceThere ? "source there" : "source gone");
    }

    // Loading the project files selects the stored archive again, else the newest one.
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Fresh")));
    ASSERT_TRUE(loaded->load(p->makeBifFileName(), false));
    EXPECT_EQ(loaded->m_nSelectedArchiveIndex, 1);
}

// A restore to the original places whose top folder's own folder is gone makes it again: nothing lands in
// the program's working folder.
TEST_F(RoadTest, OriginalPlacesAreMadeAgainWhenTheirFolderIsGone)
{
    const QString deep = dir.filePath(QStringLiteral("outer/inner/src"));
    writeFile(deep + "/x.txt", "x\n");
    writeFile(deep + "/y/z.txt", "z\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Deep"), deep);
    ASSERT_TRUE(buildNow(p));
    const Snapshot before = snapshot(deep);
    QDir(dir.filePath(QStringLiteral("outer"))).removeRecursively();
    const QStringList workingBefore = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // Whole project, then a chosen list with its "-C" folder.
    ASSERT_TRUE(restoreNow(p, 0, QString()));
    EXPECT_EQ(snapshot(deep), before);
    QDir(dir.filePath(QStringLiteral("outer"))).removeRecursively();
    registry().makeSingleSelection(p);
    registry().restoreSelectedBackups(
        nullptr, QString(), {QStringLiteral("-C"), dir.filePath(QStringLiteral("outer/inner")), QStringLiteral("src/y")}, false);
    ASSERT_TRUE(spinUntil([] { return !registry().isRunning(); }));
    EXPECT_TRUE(QFileInfo::exists(deep + "/y/z.txt"));
    EXPECT_FALSE(QFileInfo::exists(deep + "/x.txt"));
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), workingBefore);
}

// Every restore that starts no job says why, in the log (and so on the status line).
TEST_F(RoadTest, ARestoreThatCannotStartSaysWhy)
{
    makeTree();
    struct Row
    {
        const char* name;
        std::function<void(const CObjPointer<CBackup>&)> setUp;
        QString folder;
        QStringList files;
        const char* reason;
    };
    const QString missingFolder = dir.filePath(QStringLiteral("no such folder"));
    const std::vector<Row> rows {
        {"never built", [](const CObjPointer<CBackup>&) {}, QString(), {}, "has no archive to restore from"},
        {"no archive chosen",
         [this](const CObjPointer<CBackup>& p) {
             ASSERT_TRUE(buildNow(p));
             p->setSelectedArchiveIndex(-1);
         },
         QString(),
         {},
         "is chosen for the restore"},
        {"target folder gone",
         [this](const CObjPointer<CBackup>& p) { ASSERT_TRUE(buildNow(p)); },
         missingFolder,
         {},
         "does not exist"},
        {"name without a place",
         [this](const CObjPointer<CBackup>& p) { ASSERT_TRUE(buildNow(p)); },
         QString(),
         {QStringLiteral("src/a.txt")},
         "is not known"},
    };
    int n = 0;
    for (const Row& row : rows) {
        CObjPointer<CBackup> p = makeProject(QStringLiteral("Why%1").arg(n++));
        row.setUp(p);
        rec.fileLines.clear();
        registry().makeSingleSelection(p);
        registry().restoreSelectedBackups(nullptr, row.folder, row.files, false);
        ASSERT_TRUE(spinUntil([] { return !registry().isRunning(); }));
        EXPECT_TRUE(rec.logged(QString::fromLatin1(row.reason))) << row.name << "\n"
                                                                 << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start restoration"))) << row.name;
    }
}
