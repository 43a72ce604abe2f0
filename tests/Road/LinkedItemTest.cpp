#include "Road/RoadSupport.h"

#include "Stowen/Model/CBackupItem.h"

#include <QProcess>

namespace {

// The long listing of a gzip archive, one member a line, names as the archiver stores them.
QStringList archiveListing(const QString& archive)
{
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"),
              {QStringLiteral("-tvzf"), archive, QStringLiteral("--quoting-style=literal")});
    tar.waitForFinished(30000);
    return QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The user keeps Documents on a second disk and links it into the home folder: me/Documents leads to
// data/Documents, which holds three notes and a link of its own.
class LinkedItem : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        writeFile(data() + QStringLiteral("/d1.txt"), "first note\n");
        writeFile(data() + QStringLiteral("/d2.txt"), "second note\n");
        writeFile(data() + QStringLiteral("/d3.txt"), noise(3000, 11));
        ASSERT_EQ(::symlink("d1.txt", QFile::encodeName(data() + QStringLiteral("/inner")).constData()), 0);
        setOldTime(data() + QStringLiteral("/inner"));
        setOldTime(data());
        QDir().mkpath(me());
        ASSERT_TRUE(QFile::link(data(), link()));
        setOldTime(link());
        setOldTime(me());
    }
    QString me() const
    {
        return dir.filePath(QStringLiteral("me"));
    }
    QString data() const
    {
        return dir.filePath(QStringLiteral("data/Documents"));
    }
    QString link() const
    {
        return me() + QStringLiteral("/Documents");
    }
    QString archive(const CObjPointer<CBackup>& p, int index) const
    {
        return QDir(archiveFolder(p)).filePath(p->getArchiveName(index));
    }
    QString log() const
    {
        return rec.fileLines.join('\n');
    }
    // The last line that says how a build or a restore went.
    QString verdict(const char* what) const
    {
        for (auto it = rec.fileLines.crbegin(); it != rec.fileLines.crend(); ++it) {
            if (it->contains(QLatin1String(what))) {
                return *it;
            }
        }
        return {};
    }
};

// A full build of the link holds the folder's entry and its content under the link's name (the link
// inside stays a link), and says it succeeded. Restored into a folder, it gives a real folder Documents
// with everything byte for byte; restored to the original places, with the list of every name or with
// whole items, it writes into data/Documents and leaves the link as it was.
TEST_F(LinkedItem, ALinkToAFolderIsArchivedAsThatFolder)
{
    const Snapshot built = snapshot(data());
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Linked"), link());
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();
    EXPECT_TRUE(verdict("Building of backup archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Archived items: 5 (2.95 KB) - 1 folders, 4 files"))) << log().toStdString();
    const QStringList listing = archiveListing(archive(p, 0));
    ASSERT_EQ(listing.size(), 5) << listing.join('\n').toStdString();
    EXPECT_TRUE(listing[0].startsWith(QLatin1Char('d')) && listing[0].endsWith(QLatin1String(" Documents/")))
        << listing.join('\n').toStdString();
    EXPECT_EQ(archiveMembers(archive(p, 0)),
              (QStringList {QStringLiteral("Documents/"),
                            QStringLiteral("Documents/d1.txt"),
                            QStringLiteral("Documents/d2.txt"),
                            QStringLiteral("Documents/d3.txt"),
                            QStringLiteral("Documents/inner")}));

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(verdict("Restoration from archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    EXPECT_FALSE(QFileInfo(out() + QStringLiteral("/Documents")).isSymLink());
    EXPECT_EQ(described(snapshot(out() + QStringLiteral("/Documents"))), described(built));

    struct Back
    {
        ~Back()
        {
            CBackup::m_bRestoreWholeItems = true;
        }
    } back;
    for (const bool whole : {true, false}) {
        for (const bool chosen : {false, true}) {
            SCOPED_TRACE(whole ? "whole items" : "every name");
            SCOPED_TRACE(chosen ? "the item chosen by name" : "every item");
            CBackup::m_bRestoreWholeItems = whole;
            writeFile(data() + QStringLiteral("/d1.txt"), "changed since\n", false);
            ASSERT_TRUE(QFile::remove(data() + QStringLiteral("/d2.txt")));
            rec.fileLines.clear();
            if (chosen) {
                registry().makeSingleSelection(p);
                registry().restoreSelectedBackups(
                    nullptr, QString(), {QStringLiteral("-C"), me(), QStringLiteral("Documents")}, false);
                ASSERT_TRUE(spinUntil([] {
                    return !registry().isRunning();
                }));
            } else {
                ASSERT_TRUE(restoreNow(p, 0, QString()));
            }
            EXPECT_TRUE(verdict("Restoration from archive").contains(QLatin1String("has succeeded")))
                << log().toStdString();
            EXPECT_EQ(QFile::symLinkTarget(link()), data());
            EXPECT_EQ(described(snapshot(data())), described(built)) << log().toStdString();
            EXPECT_FALSE(rec.logged(QStringLiteral("symbolic link"))) << log().toStdString();
        }
    }
}

// An incremental build after d2.txt changed holds that note alone (under the folder's entry); the chain
// restored into a folder gives the notes as they are now.
TEST_F(LinkedItem, AnIncrementalBuildFollowsTheLink)
{
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Linked"), link());
    p->m_nMethod = CBMethodIncremental;
    letChangesAge();
    ASSERT_TRUE(buildNow(p));
    letChangesAge();
    writeFile(data() + QStringLiteral("/d2.txt"), "second note, changed\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << log().toStdString();
    EXPECT_EQ(archiveMembers(archive(p, 1)),
              (QStringList {QStringLiteral("Documents/"), QStringLiteral("Documents/d2.txt")}))
        << log().toStdString();

    ASSERT_TRUE(restoreNow(p, 1, out()));
    EXPECT_TRUE(verdict("Restoration from archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    EXPECT_EQ(described(snapshot(out() + QStringLiteral("/Documents"))), described(snapshot(data())));
}

// The data disk is gone at the build: the link leads nowhere. The build names the link and where it
// leads and ends with warnings, never "has succeeded".
TEST_F(LinkedItem, ALinkThatLeadsNowhereAtTheBuildIsNamed)
{
    writeFile(me() + QStringLiteral("/plain.txt"), "plain\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Linked"), link());
    p->addItemFromDisk(me() + QStringLiteral("/plain.txt"));
    ASSERT_TRUE(QDir().rename(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("unmounted"))));
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();
    EXPECT_TRUE(verdict("Building of backup archive").contains(QLatin1String("has completed with warnings or errors.")))
        << log().toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Warning: Project item \"Documents\" was not found!")))
        << log().toStdString();
    EXPECT_TRUE(
        rec.logged(QStringLiteral("\"%1\" is a symbolic link to \"%2\", which was not found: what it leads to is "
                                  "not in the archive.")
                       .arg(link(), data())))
        << log().toStdString();
}

namespace {

struct ElsewhereRow
{
    const char* name;
    // What the link leads to at the restore: nothing (the disk is gone), or a file.
    bool toFile;
};

void PrintTo(const ElsewhereRow& row, std::ostream* out)
{
    *out << row.name;
}

} // namespace

class LinkedItemElsewhere : public LinkedItem, public ::testing::WithParamInterface<ElsewhereRow>
{
};

// At the restore to the original places the link no longer leads to a folder. The restore does not write
// through it: the link is named and replaced by the archive's folder, which holds the notes as built,
// and whatever the link led to stays as it was.
TEST_P(LinkedItemElsewhere, ALinkThatNoLongerLeadsToAFolderIsReplacedAndNamed)
{
    const Snapshot built = snapshot(data());
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Linked"), link());
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();

    ASSERT_TRUE(QDir().rename(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("unmounted"))));
    const QString file = dir.filePath(QStringLiteral("a file"));
    if (GetParam().toFile) {
        writeFile(file, "the user's file\n");
        ASSERT_TRUE(QFile::remove(link()));
        ASSERT_TRUE(QFile::link(file, link()));
    }
    const Snapshot away = snapshot(dir.filePath(QStringLiteral("unmounted")));
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 0, QString()));
    EXPECT_TRUE(verdict("Restoration from archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("The symbolic link \"%1\" stood where the archive holds a folder: it is "
                                          "replaced by that folder")
                               .arg(link())))
        << log().toStdString();
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
    EXPECT_EQ(described(snapshot(link())), described(built));
    EXPECT_EQ(snapshot(dir.filePath(QStringLiteral("unmounted"))), away);
    if (GetParam().toFile) {
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the user's file\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Road,
                         LinkedItemElsewhere,
                         ::testing::Values(ElsewhereRow {"LeadsNowhere", false}, ElsewhereRow {"LeadsToAFile", true}),
                         [](const ::testing::TestParamInfo<ElsewhereRow>& info) {
                             return std::string(info.param.name);
                         });

// Links to files among the chosen items are archived as those files, under the links' names, also with
// "Exclude aliases" on, which leaves out only the link inside the folder. A link and another whose
// targets share one name keep their own contents.
TEST_F(LinkedItem, LinksToFilesAreArchivedAsThoseFiles)
{
    writeFile(dir.filePath(QStringLiteral("data/Other/d1.txt")), "another first note\n");
    ASSERT_TRUE(QFile::link(data() + QStringLiteral("/d1.txt"), me() + QStringLiteral("/notes & [1].txt")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("data/Other/d1.txt")), me() + QStringLiteral("/-more.txt")));
    writeFile(me() + QStringLiteral("/plain.txt"), "plain\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Linked"), link());
    for (const char* name : {"/notes & [1].txt", "/-more.txt", "/plain.txt"}) {
        p->addItemFromDisk(me() + QLatin1String(name));
    }
    p->m_nFilters = CBFilterAliases;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log().toStdString();
    EXPECT_TRUE(verdict("Building of backup archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    QStringList members = archiveMembers(archive(p, 0)).value_or(QStringList());
    members.sort();
    EXPECT_EQ(members,
              (QStringList {QStringLiteral("./-more.txt"),
                            QStringLiteral("Documents/"),
                            QStringLiteral("Documents/d1.txt"),
                            QStringLiteral("Documents/d2.txt"),
                            QStringLiteral("Documents/d3.txt"),
                            QStringLiteral("notes & [1].txt"),
                            QStringLiteral("plain.txt")}));

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(verdict("Restoration from archive").contains(QLatin1String("has succeeded"))) << log().toStdString();
    const Snapshot got = snapshot(out());
    const std::map<QString, QByteArray> files {{QStringLiteral("/notes & [1].txt"), "first note\n"},
                                               {QStringLiteral("/-more.txt"), "another first note\n"},
                                               {QStringLiteral("/plain.txt"), "plain\n"}};
    for (const auto& [name, content] : files) {
        ASSERT_EQ(got.count(name), 1u) << name.toStdString() << '\n' << described(got);
        EXPECT_EQ(got.at(name).kind, 'f') << name.toStdString();
        EXPECT_EQ(got.at(name).data, content) << name.toStdString();
    }
}
