/*
 * Checks how archive file names are built, parsed, counted and deleted, and how a project keeps
 * its list of archives. The name tests work on strings and on files in a temporary folder; the
 * list tests fill a CBackup by a folder scan or by addArchName() and then read it by index, by
 * date or as a restore chain. Volumes of one archive carry suffixes from aaa upwards on disk,
 * while the list holds them as a single name ending in cnt and their number.
 */
#include "Stowen/Model/CBArchivePath.h"

#include "Stowen/Model/CBackup.h"
#include "Stowen/ModelTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

// One input name and what its parsing must give. Rows that must not parse stop after the second
// field, because the rest is then never compared.
struct ParseRow
{
    const char* name;
    bool parses;
    const char* prefix = "";
    const char* project = "";
    const char* tarExt = "";
    const char* encryptExt = "";
    const char* splitExt = "";
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

} // namespace

TEST(ArchiveNames, ParseTable)
{
    // The project may itself contain underscores and dots, so it runs from the first underscore up
    // to the date. The older form has 14 digits and an x and carries no project name. A third
    // extension such as aab without encryption counts as the split part. The failing rows each
    // break a rule: month 13, second 60, a missing digit, year 0, no project, no tar extension or
    // a foreign one. The last date-like row has only 13 digits.
    const ParseRow rows[] = {
        {"vers_My_Docs_2009-03-07_18-30-00.tgz.aes256", true, "vers", "My_Docs", "tgz", "aes256", "", 2009, 3, 7, 18, 30, 0},
        {"full_A_B_2009-03-07_18-30-00.tgz.bfe.cnt2", true, "full", "A_B", "tgz", "bfe", "cnt2", 2009, 3, 7, 18, 30, 0},
        {"incr_My.Docs v2_2010-12-31_23-59-59.tar", true, "incr", "My.Docs v2", "tar", "", "", 2010, 12, 31, 23, 59, 59},
        {"vers_x_2009-03-07_18-30-00.tgz.aab", true, "vers", "x", "tgz", "", "aab", 2009, 3, 7, 18, 30, 0},
        {"/some/folder/full_x_2009-03-07_18-30-00.tar.3des", true, "full", "x", "tar", "3des", "", 2009, 3, 7, 18, 30, 0},
        {"full20090307183000x.tgz", true, "full", "", "tgz", "", "", 2009, 3, 7, 18, 30, 0},
        {"vers_x_2009-13-07_18-30-00.tgz", false},
        {"vers_x_2009-03-07_18-30-60.tgz", false},
        {"vers_x_2009-3-07_18-30-00.tgz", false},
        {"vers_x_2009-03-07_18-30-0.tgz", false},
        {"vers_x_0000-03-07_18-30-00.tgz", false},
        {"vers_2009-03-07_18-30-00.tgz", false},
        {"vers_x_2009-03-07_18-30-00", false},
        {"vers_x_2009-03-07_18-30-00.zip", false},
        {"full2009130718300x.tgz", false},
        {"notes.txt", false},
    };
    for (const ParseRow& row : rows) {
        // Names the row in a failure message, as all rows share the same lines below.
        SCOPED_TRACE(row.name);
        const std::optional<CBArchiveNameParts> parts = archiveFileNameParse(QString::fromUtf8(row.name));
        // An assertion ends the whole test, so the rows after a wrong one are not tried.
        ASSERT_EQ(parts.has_value(), row.parses);
        if (!parts) {
            continue;
        }
        EXPECT_EQ(parts->CBMethodPrefix, QString::fromUtf8(row.prefix));
        EXPECT_EQ(parts->projectName, QString::fromUtf8(row.project));
        EXPECT_EQ(parts->tarExt, QString::fromUtf8(row.tarExt));
        EXPECT_EQ(parts->encryptExt, QString::fromUtf8(row.encryptExt));
        EXPECT_EQ(parts->splitExt, QString::fromUtf8(row.splitExt));
        // Compared as one array, so a failure prints all six numbers together.
        EXPECT_EQ((std::array<unsigned, 6> {parts->year, parts->month, parts->day, parts->hour, parts->minute, parts->second}),
                  (std::array<unsigned, 6> {row.year, row.month, row.day, row.hour, row.minute, row.second}));
    }
    EXPECT_TRUE(isArchiveFileFull(QStringLiteral("full_A_B_2009-03-07_18-30-00.tgz.bfe.cnt2")));
    EXPECT_TRUE(isArchiveFileIncremental(QStringLiteral("incr_A_2009-03-07_18-30-00.tar")));
    EXPECT_TRUE(isArchiveFileVersioned(QStringLiteral("vers_A_2009-03-07_18-30-00.tar")));
    // The method prefix has to stand at the very start; with zf_ before it the name is no longer a
    // versioned archive.
    EXPECT_FALSE(isArchiveFileVersioned(QStringLiteral("zf_vers_A_2009-03-07_18-30-00.tar")));
}

TEST(ArchiveNames, NewNamesAndExtensions)
{
    // The space becomes an underscore in the file name, so parsing gives back My_Docs and not the
    // project's own name.
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("My Docs")));
    const QDateTime when(QDate(2009, 3, 7), QTime(18, 30, 0));
    project->m_nMethod = CBMethodIncremental;
    project->m_bCompressed = false;
    EXPECT_EQ(project->getNewArchiveName(when), QStringLiteral("incr_My_Docs_2009-03-07_18-30-00.tar"));
    project->m_nMethod = CBMethodVersioned;
    project->m_bCompressed = true;
    project->m_nCryptMethod = CBCryptAES256;
    const QString name = project->getNewArchiveName(when);
    EXPECT_EQ(name, QStringLiteral("vers_My_Docs_2009-03-07_18-30-00.tgz.aes256"));
    EXPECT_EQ(archiveFileNameParse(name)->projectName, QStringLiteral("My_Docs"));
    // A method value without a prefix of its own gives a null name rather than a malformed one.
    project->m_nMethod = CBMethodType(7);
    EXPECT_TRUE(project->getNewArchiveName(when).isNull());

    // The tar extension decides, wherever it stands: tgz is found below bfe and cnt3.
    EXPECT_TRUE(isFileCompressed(QStringLiteral("a.tgz.bfe.cnt3")));
    EXPECT_FALSE(isFileCompressed(QStringLiteral("a.tar.aes128")));
    EXPECT_FALSE(isFileCompressed(QStringLiteral("a.txt")));
    EXPECT_EQ(getCryptMethodFromFileName(QStringLiteral("a.tgz.3des.cnt2")), CBCryptTripleDES);
    EXPECT_EQ(getCryptMethodFromFileName(QStringLiteral("a.tgz")), CBCryptNone);
    EXPECT_EQ(extToSplittedArcCount(QStringLiteral("cnt3")), 3);
    // Without a number after cnt the count is 0, the same as for no extension at all.
    EXPECT_EQ(extToSplittedArcCount(QStringLiteral("cnt")), 0);
    EXPECT_EQ(extToSplittedArcCount(QStringLiteral("cntx")), 0);
    EXPECT_EQ(extToSplittedArcCount(QString()), 0);
    EXPECT_TRUE(isArchiveFileSplited(QStringLiteral("full_A_B_2009-03-07_18-30-00.tgz.bfe.cnt2")));
    EXPECT_FALSE(isArchiveFileSplited(QStringLiteral("full_A_B_2009-03-07_18-30-00.tgz.bfe")));
}

// The suffix is the number in base 26 with a as 0, padded to three letters: 17565 = 25 * 676 + 25
// * 26 + 15 gives zzp. The names end at zzq, so 17567 gives an empty string although zzr would be
// free, and so does a negative number.
TEST(ArchiveNames, VolumeSuffixTable)
{
    const std::pair<int, const char*> rows[] = {
        {0, "aaa"}, {1, "aab"}, {25, "aaz"}, {26, "aba"}, {675, "azz"}, {676, "baa"}, {17565, "zzp"}, {17566, "zzq"}, {17567, ""}, {-1, ""},
    };
    for (const auto& [n, suffix] : rows) {
        EXPECT_EQ(getMultivolumeArchiveExtensionByNumber(n, 3), QString::fromLatin1(suffix)) << n;
    }
}

TEST(ArchiveNames, VolumesAreCountedInTheirOrder)
{
    QTemporaryDir dir;
    // Created out of order, and with a gap: aaa and aab make the archive, aad does not count.
    for (const char* suffix : {"aad", "aab", "aaa"}) {
        ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/x.tgz.") + QLatin1String(suffix), "v"));
    }
    // With true the volumes are counted from aaa up to the first gap; with false the name is taken
    // as it stands, giving 1 or 0. A null name gives -1, which keeps it apart from an archive that
    // has no files.
    EXPECT_EQ(getExistentArchiveFilesNumber(QStringLiteral("x.tgz"), dir.path(), true), 2);
    EXPECT_EQ(getExistentArchiveFilesNumber(QStringLiteral("y.tgz"), dir.path(), true), 0);
    EXPECT_EQ(getExistentArchiveFilesNumber(QStringLiteral("x.tgz.aad"), dir.path(), false), 1);
    EXPECT_EQ(getExistentArchiveFilesNumber(QStringLiteral("x.tgz"), dir.path(), false), 0);
    EXPECT_EQ(getExistentArchiveFilesNumber(QString(), dir.path(), true), -1);

    // The splitter's names go on past zzq, the last one counted: those volumes are found apart.
    for (const char* suffix : {"zzq", "zzr", "zzz"}) {
        ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/x.tgz.") + QLatin1String(suffix), "v"));
    }
    // zzq is still a countable name and so is not listed. The result holds full paths, and their
    // order is part of the comparison.
    EXPECT_EQ(getVolumesBeyondNames(QStringLiteral("x.tgz"), dir.path()),
              (QStringList {dir.path() + QStringLiteral("/x.tgz.zzr"), dir.path() + QStringLiteral("/x.tgz.zzz")}));
    EXPECT_TRUE(getVolumesBeyondNames(QStringLiteral("y.tgz"), dir.path()).isEmpty());
}

TEST(ArchiveNames, DeletingRefusesNamesThatLeaveTheFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/arch");
    const QString name = QStringLiteral("full_A_B_2009-03-07_18-30-00.tgz.bfe");
    // Three volumes are written although the name deleted below says two, so that one is left
    // over.
    for (const char* suffix : {".aaa", ".aab", ".aac"}) {
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name + QLatin1String(suffix), "v"));
    }
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/outside"), "keep"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/other.tgz"), "keep"));

    // Each of these is empty, names a folder itself or points elsewhere through a separator; both
    // deleting functions must refuse them before touching a file.
    for (const char* bad : {"", "..", ".", "../outside", "sub/x", "/etc/passwd"}) {
        EXPECT_FALSE(deleteArcFiles(folder, QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(CBackup::deleteFilesWithPrefix(folder, QString::fromLatin1(bad))) << bad;
    }
    EXPECT_FALSE(CBackup::deleteFilesWithPrefix(folder, QString()));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/outside")));
    // The three volumes and other.tgz are all still there.
    EXPECT_EQ(treeOf(folder).size(), 4);

    // cnt2 stands for the volumes aaa and aab, so exactly these two go and aac stays.
    EXPECT_TRUE(deleteArcFiles(folder, name + QStringLiteral(".cnt2")));
    EXPECT_EQ(treeOf(folder), (QSet<QString> {name + QStringLiteral(".aac"), QStringLiteral("other.tgz")}));
    // The prefix form ignores what follows the date, so it also takes the volume that the count
    // missed.
    EXPECT_TRUE(CBackup::deleteFilesWithPrefix(folder, QStringLiteral("full_A_B_2009-03-07_18-30-00")));
    EXPECT_EQ(treeOf(folder), QSet<QString> {QStringLiteral("other.tgz")});
    EXPECT_TRUE(deleteArcFiles(folder, QStringLiteral("other.tgz")));
    EXPECT_TRUE(treeOf(folder).isEmpty());
}

TEST(ArchiveList, FolderScanRecordsArchivesAndDeletesNothing)
{
    QTemporaryDir dir;
    ScopedPeers peers;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("My.Proj")));
    project->getLocation()->setDeviceType(CBDeviceTypeStartupVolume);
    project->getLocation()->setPathFromMountPoint(dir.path());
    // The call also creates the project's folder, which the next checks confirm; the files below
    // are written into it.
    const QString folder = project->getAbsolutePathName(true, true);
    ASSERT_EQ(folder, dir.path() + QStringLiteral("/My.Proj"));
    ASSERT_TRUE(QFileInfo(folder).isDir());

    // Nine files make four archives: two full ones, one incremental in volumes and one versioned.
    // Of the volumes, aaa to aac count and aae lies behind a gap; the zf_ file and notes.txt are
    // passed over.
    const QStringList files = {
        QStringLiteral("full_My.Proj_2009-03-07_18-30-00.tgz"),
        QStringLiteral("full_My.Proj_2009-03-08_18-30-00.tgz"),
        QStringLiteral("incr_My.Proj_2009-03-09_18-30-00.tar.bfe.aaa"),
        QStringLiteral("incr_My.Proj_2009-03-09_18-30-00.tar.bfe.aab"),
        QStringLiteral("incr_My.Proj_2009-03-09_18-30-00.tar.bfe.aac"),
        QStringLiteral("incr_My.Proj_2009-03-09_18-30-00.tar.bfe.aae"),
        QStringLiteral("vers_My.Proj_2009-03-10_18-30-00.tgz.aes128"),
        QStringLiteral("zf_vers_My.Proj_2009-03-10_18-30-00.tgz"),
        QStringLiteral("notes.txt"),
    };
    for (const QString& file : files) {
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + file, "data"));
    }
    const QSet<QString> before = treeOf(folder);

    project->fillArchivesArrayFromTargetFolder();
    // The scan may only read: even the stray volume and the foreign files stay in place.
    EXPECT_EQ(treeOf(folder), before);
    ASSERT_EQ(project->getArchCount(), 4);
    EXPECT_EQ(project->getArchiveName(0), files[0]);
    EXPECT_EQ(project->getArchiveName(1), files[1]);
    // No file has this name; the scan makes it from the common part and the number of volumes
    // found in sequence.
    EXPECT_EQ(project->getArchiveName(2), QStringLiteral("incr_My.Proj_2009-03-09_18-30-00.tar.bfe.cnt3"));
    EXPECT_EQ(project->getArchiveName(3), files[6]);
    EXPECT_EQ(project->getArchivePath(2).deviceType, -1);

    // Scanning again adds nothing twice.
    project->fillArchivesArrayFromTargetFolder();
    EXPECT_EQ(project->getArchCount(), 4);
}

TEST(ArchiveList, AFolderScanRecordsArchivesInTheOrderTheyWereBuilt)
{
    QTemporaryDir dir;
    ScopedPeers peers;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->getLocation()->setDeviceType(CBDeviceTypeStartupVolume);
    project->getLocation()->setPathFromMountPoint(dir.path());
    const QString folder = project->getAbsolutePathName(true, true);
    // The method changed twice: by name, every "full" would come before every "incr".
    const QStringList built = {
        QStringLiteral("incr_P_2009-01-01_00-00-00.tgz"),
        QStringLiteral("incr_P_2009-01-02_00-00-00.tgz"),
        QStringLiteral("full_P_2009-01-03_00-00-00.tgz"),
        QStringLiteral("incr_P_2009-01-04_00-00-00.tgz"),
    };
    for (const QString& file : built) {
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + file, "data"));
    }
    project->fillArchivesArrayFromTargetFolder();
    ASSERT_EQ(project->getArchCount(), 4);
    // Sorted by name, the full archive of January 3 would come first; in the list it has to stay
    // at index 2.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(project->getArchiveName(i), built[i]);
    }
}

TEST(ArchiveList, SelectionAndTheStartOfTheRestoreChain)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    // Indexes 0 and 3 are full and the others incremental, so the chain of an archive starts at
    // the nearest full one at or before it: 2 leads back to 0, and 4 to 3.
    for (const char* name : {"full_P_2009-01-01_00-00-00.tgz",
                             "incr_P_2009-01-02_00-00-00.tgz",
                             "incr_P_2009-01-03_00-00-00.tgz",
                             "full_P_2009-01-04_00-00-00.tgz",
                             "incr_P_2009-01-05_00-00-00.tgz"}) {
        project->addArchName(QString::fromLatin1(name));
    }
    // Cleared so that the flag checked below can come only from the selection.
    project->m_bModified = false;
    project->setSelectedArchiveIndex(2);
    EXPECT_EQ(project->m_nFirstRestoreArchive, 0);
    EXPECT_TRUE(project->m_bModified);
    project->setSelectedArchiveIndex(4);
    EXPECT_EQ(project->m_nFirstRestoreArchive, 3);
    project->setSelectedArchiveIndex(0);
    EXPECT_EQ(project->m_nFirstRestoreArchive, 0);

    project->setSelectedArchiveIndex(5); // the count: nothing changes
    EXPECT_EQ(project->m_nSelectedArchiveIndex, 0);
    project->m_bModified = false;
    // -1 drops the selection: the name becomes null and the chain start -1, but the project does
    // not count as modified.
    project->setSelectedArchiveIndex(-1);
    EXPECT_TRUE(project->m_sSelectedArchive.isNull());
    EXPECT_FALSE(project->m_bModified);
    EXPECT_EQ(project->m_nFirstRestoreArchive, -1);

    // Indexes outside the list give a null name or a default path instead of failing.
    EXPECT_TRUE(project->getArchiveName(5).isNull());
    EXPECT_EQ(project->getArchivePath(-1), CBArchivePath());
    project->removeArchNameByIndex(1);
    EXPECT_EQ(project->getArchCount(), 4);
    // The next archive goes to the end of the shortened list, so its index equals the count.
    EXPECT_EQ(project->getNextArchiveIndex(), 4);
}

// An archive built after a new password begins a chain of its own: a restore of it or of a later one
// reads nothing before it, whatever the names say.
TEST(ArchiveList, AChainNeverReachesBackPastTheArchiveThatBeganIt)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    for (const char* name : {"full_P_2009-01-01_00-00-00.tgz",
                             "incr_P_2009-01-02_00-00-00.tgz",
                             "incr_P_2009-01-03_00-00-00.tgz",
                             "incr_P_2009-01-04_00-00-00.tgz",
                             "incr_P_2009-01-05_00-00-00.tgz"}) {
        project->addArchName(QString::fromLatin1(name));
    }
    // The start of the chain is read from a field that setSelectedArchiveIndex() fills, so the
    // archive is selected anew for each question. It must be worked out again even for an
    // unchanged index, as with the two calls for 4 below.
    const auto firstOf = [&](int selected) {
        project->setSelectedArchiveIndex(selected);
        return project->m_nFirstRestoreArchive;
    };
    EXPECT_EQ(firstOf(4), 0);
    // The mark stops the walk back at index 3 although that archive is named incr; index 2 lies
    // before it and still reaches 0.
    project->m_aArchives[3].startsChain = true;
    EXPECT_EQ(firstOf(4), 3);
    EXPECT_EQ(firstOf(3), 3);
    EXPECT_EQ(firstOf(2), 0);
    // With a second mark the list falls into three chains, starting at 0, 1 and 3.
    project->m_aArchives[1].startsChain = true;
    EXPECT_EQ(firstOf(2), 1);
    EXPECT_EQ(firstOf(1), 1);
    EXPECT_EQ(firstOf(0), 0);
}

TEST(ArchiveList, IndexByDateOfTheOlderNames)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    // An empty list answers -2, which differs from the -1 for a date before the first archive.
    EXPECT_EQ(project->getArchIndexByDate(QDateTime::currentDateTime()), -2);
    project->addArchName(QStringLiteral("full20090101120000x.tgz"));
    project->addArchName(QStringLiteral("incr20090201120000x.tgz"));
    EXPECT_EQ(project->getArchIndexByDate(QDateTime(QDate(2008, 12, 31), QTime(0, 0))), -1);
    // The archive's own time counts as reached, so noon on January 1 already gives index 0.
    // Otherwise the answer is the last archive not later than the date: March 1 gives 1, the one
    // of February 1.
    EXPECT_EQ(project->getArchIndexByDate(QDateTime(QDate(2009, 1, 1), QTime(12, 0))), 0);
    EXPECT_EQ(project->getArchIndexByDate(QDateTime(QDate(2009, 3, 1), QTime(0, 0))), 1);
}
