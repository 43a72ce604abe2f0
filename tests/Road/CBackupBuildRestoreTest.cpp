#include "Road/RoadSupport.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ScratchMount.h"

#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/CArchiveToolArgs.h"

#include <QProcess>
#include <QScopeGuard>

#include <ftw.h>

namespace {

struct MatrixRow
{
    CBMethodType method;
    bool gzip;
    CBCryptMethod cipher;
    bool split;
};

std::string rowName(const ::testing::TestParamInfo<MatrixRow>& info)
{
    static const char* methods[] = {"full", "incr", "vers"};
    static const char* ciphers[] = {"plain", "bf", "des3", "aes128", "aes256"};
    const MatrixRow& r = info.param;
    return std::string(methods[r.method]) + (r.gzip ? "_gz_" : "_tar_") + ciphers[r.cipher]
        + (r.split ? "_split" : "_whole");
}

std::vector<MatrixRow> matrix()
{
    std::vector<MatrixRow> rows;
    for (CBMethodType method : {CBMethodFull, CBMethodIncremental, CBMethodVersioned}) {
        for (bool gzip : {false, true}) {
            for (CBCryptMethod cipher :
                 {CBCryptNone, CBCryptBlowfish, CBCryptTripleDES, CBCryptAES128, CBCryptAES256}) {
                for (bool split : {false, true}) {
                    rows.push_back({method, gzip, cipher, split});
                }
            }
        }
    }
    return rows;
}

class BuildRestoreMatrix : public RoadTest, public ::testing::WithParamInterface<MatrixRow>
{
};

} // namespace

// Every method, with and without gzip, each cipher, whole and split: a build followed by a restore into
// a chosen folder gives back every name, content, mode, time and link of the tree.
TEST_P(BuildRestoreMatrix, RestoresTheTreeByteForByte)
{
    const MatrixRow row = GetParam();
    // Random data does not compress, so 40 KB volumes split this tree into several.
    makeTree(row.split ? 100000 : 1500);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Matrix Docs"));
    p->m_nMethod = row.method;
    setArchiveOptions(p, row.gzip, row.cipher, row.split);

    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const QString name = p->getArchiveName(0);
    EXPECT_EQ(isArchiveFileSplited(name), row.split) << name.toStdString();
    if (row.split) {
        EXPECT_GE(extToSplittedArcCount(PathNames::extension(name)), 3);
        EXPECT_TRUE(rec.logged(QStringLiteral(".*\" has succeeded")));
    }
    EXPECT_EQ(getCryptMethodFromFileName(name), int(row.cipher));
    EXPECT_EQ(isFileCompressed(name), row.gzip);
    for (const QString& file : archiveFiles(p)) {
        EXPECT_FALSE(file.endsWith(QLatin1Char('.'))) << file.toStdString();
    }

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    const Snapshot restored = snapshot(out() + "/src");
    EXPECT_EQ(restored, snapshot(src()));
    ASSERT_EQ(restored.count(QStringLiteral("/sub/dangling")), 1u);
    EXPECT_EQ(restored.at(QStringLiteral("/sub/dangling")).data, QByteArray("gone/nowhere"));
    // Nothing landed beside the target folder.
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"src"});
}

INSTANTIATE_TEST_SUITE_P(Road, BuildRestoreMatrix, ::testing::ValuesIn(matrix()), rowName);

TEST_F(RoadTest, RestoresToTheOriginalPlacesAfterConfirmation)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"));
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"), 2);
    ASSERT_TRUE(buildNow(p));
    const Snapshot before = snapshot(src());
    QDir(src()).removeRecursively();

    ASSERT_TRUE(restoreNow(p, 0, QString()));
    EXPECT_EQ(prompts.confirms, 1);
    EXPECT_EQ(snapshot(src()), before);
}

// Top-level items of one name would share their members in the archive: while two of them are in the
// list nothing is built and each pair is named; once only one is left, the archive holds it alone.
TEST_F(RoadTest, TopLevelItemsOfOneNameBuildNothingUntilOneIsLeft)
{
    writeFile(src() + "/a.txt", "alpha\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Twins"));
    QStringList works;
    for (const char* folder : {"a", "b", "c"}) {
        works << dir.filePath(QString::fromLatin1(folder) + QStringLiteral("/Work"));
        writeFile(works.back() + "/note.txt", QByteArray("from ") + folder + "\n");
        // As a project file of an earlier version may hold them.
        p->insertNewItem(works.back(), {})->refreshFromDisk(p.get(), false, false, false);
    }
    const auto clashLines = [this, &works](int first, int second) {
        return rec.fileLines.filter(QLatin1Char('"') + works[first] + QLatin1Char('"'))
            .filter(QLatin1Char('"') + works[second] + QLatin1Char('"'))
            .size();
    };

    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(clashLines(0, 1), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(clashLines(0, 2), 1);
    EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start building of backup \"Twins\"")));
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(archiveFiles(p).isEmpty());
    EXPECT_EQ(CBackup::m_nTarRunning, 0);

    rec.fileLines.clear();
    p->findItem(works[1])->m_bRemoved = true;
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(clashLines(0, 2), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(p->getArchCount(), 0);

    p->findItem(works[0])->m_bRemoved = true;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_EQ(snapshot(out() + "/Work"), snapshot(works[2])) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(snapshot(out() + "/src"), snapshot(src()));
}

// A chain whose full archive an earlier version built with two folders of one name: a restore of the
// chain reads none of its archives and names both folders; the archive built after one of them was
// removed, restored on its own, gives the kept one back alone.
TEST_F(RoadTest, AChainWhoseFirstArchiveMixedItemsOfOneNameIsRefusedWhole)
{
    const QStringList works {dir.filePath(QStringLiteral("a/Work")), dir.filePath(QStringLiteral("b/Work"))};
    writeFile(works[0] + "/note.txt", "from a\n");
    writeFile(works[1] + "/note.txt", "from b\n");
    writeFile(works[1] + "/only-b.txt", "only in b\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Twins"), works[0]);
    p->m_nMethod = CBMethodIncremental;
    p->m_bUseHistory = true;
    // As a project file of an earlier version may hold it, with the second one removed since.
    p->insertNewItem(works[1], {})->refreshFromDisk(p.get(), true, false, false);
    p->findItem(works[1])->m_bRemoved = true;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(writeMixedFirstArchive(p, works));
    writeFile(works[0] + "/note.txt", "from a, changed\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(isArchiveFileIncremental(p->getArchiveName(1)));

    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 1, out()));
    EXPECT_TRUE(QDir(out()).isEmpty()) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(rec.fileLines.filter(works[0]).filter(works[1]).size(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start restoration of backup \"Twins\"")));
    EXPECT_FALSE(rec.logged(QStringLiteral("Restoring from archive")));
    EXPECT_EQ(CBackup::m_nTarRunning, 0);

    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 1, out(), true));
    const Snapshot got = snapshot(out() + "/Work");
    ASSERT_EQ(got.size(), 1u) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(got.begin()->second.data, QByteArray("from a, changed\n"));
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
        << rec.fileLines.join('\n').toStdString();
}

// Full, then incremental, then incremental with files added, changed and deleted in between: the chain
// gives the state of the last build.
TEST_F(RoadTest, IncrementalChainRestoresTheLatestState)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Chain"));
    p->m_nMethod = CBMethodIncremental;
    p->m_bUseHistory = true;
    ASSERT_TRUE(buildNow(p));

    writeFile(src() + "/a.txt", "alpha changed\n", false);
    writeFile(src() + "/sub/new.txt", "added\n", false);
    QFile::remove(src() + "/sub/deep/c.bin");
    ASSERT_TRUE(buildNow(p));

    writeFile(src() + "/sub/b.txt", "beta changed twice\n", false);
    writeFile(src() + "/later.txt", "added later\n", false);
    QFile::remove(src() + "/-x");
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 3);
    EXPECT_TRUE(isArchiveFileFull(p->getArchiveName(0)) || isArchiveFileIncremental(p->getArchiveName(0)));
    EXPECT_TRUE(isArchiveFileIncremental(p->getArchiveName(2)));

    ASSERT_TRUE(restoreNow(p, 2, out()));
    EXPECT_EQ(p->m_nFirstRestoreArchive, 0);
    EXPECT_EQ(snapshot(out() + "/src"), snapshot(src())) << rec.fileLines.join('\n').toStdString();
}

namespace {

class ChangedUnderAnOlderDate : public RoadTest, public ::testing::WithParamInterface<CBMethodType>
{
};

std::string methodName(const ::testing::TestParamInfo<CBMethodType>& info)
{
    static const char* methods[] = {"full", "incremental", "versioned"};
    return methods[info.param];
}

} // namespace

// Between two builds a file is moved over another (a move keeps the file's own, older date), one is put
// back with its old date (cp -p), and a file's and a folder's modes change: an incremental build takes
// exactly these, with the folders above them, leaves the untouched files out, and finds nothing at the
// build after; a full and a versioned build take everything as ever. The newest archive, with its
// chain, gives the state of its build, modes included.
TEST_P(ChangedUnderAnOlderDate, TheNextBuildHoldsWhatChanged)
{
    const CBMethodType method = GetParam();
    writeFile(src() + "/report.txt", "draft report\n");
    writeFile(src() + "/notes.txt", "notes v2\n");
    writeFile(src() + "/sub/run.sh", "#!/bin/sh\n");
    writeFile(src() + "/private/diary.txt", "dear diary\n");
    writeFile(src() + "/untouched.txt", "untouched\n");
    for (const char* folder : {"/sub", "/private", ""}) {
        setOldTime(src() + QLatin1String(folder));
    }
    letChangesAge();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Dated"));
    p->m_nMethod = method;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

    const QString finalReport = dir.filePath(QStringLiteral("final.txt"));
    writeFile(finalReport, "final report\n");
    setOldTime(finalReport, 2 * 86400);
    ASSERT_EQ(
        ::rename(QFile::encodeName(finalReport).constData(), QFile::encodeName(src() + "/report.txt").constData()), 0);
    const QString older = dir.filePath(QStringLiteral("notes-v1.txt"));
    writeFile(older, "notes v1\n");
    setOldTime(older, 5 * 86400);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-p"), older, src() + "/notes.txt"}), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src() + "/sub/run.sh").constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src() + "/private").constData(), 0700), 0);
    const Snapshot state = snapshot(src());
    letChangesAge();
    ASSERT_TRUE(buildNow(p));
    const int newest = p->getArchCount() - 1;
    ASSERT_EQ(newest, method == CBMethodFull ? 0 : 1) << rec.fileLines.join('\n').toStdString();

    const std::optional<QStringList> members = archiveMembers(archiveFolder(p) + '/' + p->getArchiveName(newest));
    ASSERT_TRUE(members.has_value());
    const QStringList changed {"src/", "src/notes.txt", "src/private/", "src/report.txt", "src/sub/", "src/sub/run.sh"};
    const QStringList every {"src/",
                             "src/notes.txt",
                             "src/private/",
                             "src/private/diary.txt",
                             "src/report.txt",
                             "src/sub/",
                             "src/sub/run.sh",
                             "src/untouched.txt"};
    EXPECT_EQ(members->join(' ').toStdString(),
              (method == CBMethodIncremental ? changed : every).join(' ').toStdString());
    ASSERT_TRUE(restoreNow(p, newest, out()));
    EXPECT_EQ(described(snapshot(out() + "/src")), described(state)) << rec.fileLines.join('\n').toStdString();

    if (method == CBMethodIncremental) {
        rec.fileLines.clear();
        ASSERT_TRUE(buildNow(p));
        EXPECT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("Files for incremental backup are not found")));
    }
}

INSTANTIATE_TEST_SUITE_P(Road,
                         ChangedUnderAnOlderDate,
                         ::testing::Values(CBMethodFull, CBMethodIncremental, CBMethodVersioned),
                         methodName);

TEST_F(RoadTest, UnchangedIncrementalFindsNothingAndRecordsNothing)
{
    makeTree();
    letChangesAge();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Quiet"));
    p->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(buildNow(p));
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Files for incremental backup are not found")));
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
}

// The last-backup date lies before the run's start: a file changed while the tools run goes into the
// next incremental archive, whether or not this run caught the change, also when the change keeps the
// file's old date (a change of mode).
TEST_F(RoadTest, FileChangedDuringBuildIsInTheNextIncremental)
{
    makeTree(300000);
    letChangesAge();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Moving"));
    p->m_nMethod = CBMethodIncremental;
    registry().makeSingleSelection(p);
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(registry().isRunning());
    writeFile(src() + "/sub/b.txt", "changed while building\n", false);
    ASSERT_EQ(::chmod(QFile::encodeName(src() + "/big.bin").constData(), 0600), 0);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));

    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2);
    ASSERT_TRUE(restoreNow(p, 1, out(), true));
    QFile changed(out() + "/src/sub/b.txt");
    ASSERT_TRUE(changed.open(QIODevice::ReadOnly));
    EXPECT_EQ(changed.readAll(), QByteArray("changed while building\n"));
    const Snapshot restored = snapshot(out() + "/src");
    ASSERT_EQ(restored.count(QStringLiteral("/big.bin")), 1u) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(restored.at(QStringLiteral("/big.bin")).mode, 0600u);
    EXPECT_FALSE(QFileInfo::exists(out() + "/src/a.txt"));
}

TEST_F(RoadTest, SecondFullReplacesTheFirst)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Twice"));
    p->m_nMethod = CBMethodFull;
    p->m_nSizeLimitKB = 1;
    ASSERT_TRUE(buildNow(p));
    const QString first = p->getArchiveName(0);
    writeFile(src() + "/a.txt", "second\n", false);
    ASSERT_TRUE(buildNow(p));

    ASSERT_EQ(p->getArchCount(), 1);
    const QString second = p->getArchiveName(0);
    EXPECT_NE(first, second);
    for (const QString& file : archiveFiles(p)) {
        EXPECT_TRUE(file.startsWith(second.left(second.lastIndexOf('.')))) << file.toStdString();
    }
    // The history of the remaining archive sits at its index.
    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_EQ(snapshot(out() + "/src"), snapshot(src()));
}

// A second full build whose encryption stage fails keeps the first archive, its record and its history,
// and leaves no part of its own archive behind.
TEST_F(RoadTest, FailingSecondFullKeepsTheFirst)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Keep"));
    p->m_nMethod = CBMethodFull;
    p->m_nCryptMethod = CBCryptAES128;
    prompts.givePassword(QStringLiteral("pw"), 3);
    ASSERT_TRUE(buildNow(p));
    const QStringList filesBefore = archiveFiles(p);
    const CBArchivePath recordBefore = p->getArchivePath(0);
    const QDateTime builtBefore = p->m_dtLastBuilt;
    const QDateTime itemDateBefore = p->getItemAt(0)->m_dtLastBackup;

    QDir().mkpath(dir.filePath("tools"));
    const QString failing = dir.filePath("tools/openssl");
    writeFile(failing, "#!/bin/sh\nhead -c 100 >/dev/null\nkill -9 $$\n", false);
    QFile::setPermissions(failing, QFile::ReadOwner | QFile::ExeOwner);
    CBackupContainer::m_globalBackupContainer.setOpensslTool(failing);
    writeFile(src() + "/a.txt", "second run\n", false);
    const bool done = buildNow(p);
    CBackupContainer::m_globalBackupContainer.setOpensslTool(QString());
    ASSERT_TRUE(done);

    EXPECT_TRUE(rec.logged(QStringLiteral("has failed")));
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_EQ(p->getArchivePath(0), recordBefore);
    EXPECT_EQ(archiveFiles(p), filesBefore);
    EXPECT_EQ(p->m_dtLastBuilt, builtBefore);
    EXPECT_EQ(p->getItemAt(0)->m_dtLastBackup, itemDateBefore);
    ASSERT_TRUE(restoreNow(p, 0, out()));
    QFile a(out() + "/src/a.txt");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("alpha\n"));
}

// Volumes of 1 KB for more data than the volume names reach. The splitter names 17,576 volumes, an
// archive record counts 17,567: past either the build fails with a message that says why, leaves none
// of its volumes behind, and the previous full archive stays whole.
struct VolumeNamesRow
{
    const char* name;
    int size; // of the one file, archived without compression
    const char* message;
};

void PrintTo(const VolumeNamesRow& row, std::ostream* out)
{
    *out << row.name;
}

class RunOutOfVolumeNames : public RoadTest, public ::testing::WithParamInterface<VolumeNamesRow>
{
};

TEST_P(RunOutOfVolumeNames, FailsAndKeepsThePreviousFull)
{
    const VolumeNamesRow& row = GetParam();
    // Some 17,500 volumes are written and deleted: on a small volume of its own this takes moments,
    // where on a busy disk it may take a minute.
    LoopVolume destination(QStringLiteral("Tiny"), 128);
    if (!destination.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    const QString source = dir.filePath("big");
    const QByteArray data = noise(row.size, 5);
    writeFile(source + "/big.bin", data);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Tiny"), source);
    p->m_pLocation->fillFromFullPath(destination.mountPoint());
    p->m_nMethod = CBMethodFull;
    p->m_bCompressed = false;
    p->m_nSizeLimitKB = 8000;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1);
    const CBArchivePath recordBefore = p->getArchivePath(0);
    const Snapshot before = snapshot(archiveFolder(p));
    ASSERT_GE(before.size(), 3u);

    p->m_nSizeLimitKB = 1;
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));

    EXPECT_TRUE(rec.logged(QString::fromLatin1(row.message))) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("choose a larger size limit")));
    EXPECT_TRUE(rec.logged(QStringLiteral("has failed")));
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
    EXPECT_FALSE(rec.logged(QStringLiteral("with warnings or errors")));
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_EQ(p->getArchivePath(0), recordBefore);
    const Snapshot after = snapshot(archiveFolder(p));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
    ASSERT_TRUE(restoreNow(p, 0, out()));
    QFile restored(out() + "/big/big.bin");
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(restored.readAll() == data);
}

INSTANTIATE_TEST_SUITE_P(
    Road,
    RunOutOfVolumeNames,
    ::testing::Values(
        // 18.5 MB: the splitter stops after its 17,576th volume.
        VolumeNamesRow {"SplitterRunsOut", 18500000, "split: output file suffixes exhausted"},
        // Exactly 1,757 tar records of 10 KiB: 17,570 volumes, which the splitter writes without a word.
        VolumeNamesRow {"MoreVolumesThanTheRecordCounts", 17980000, "The archive needs more than 17567 volumes"}),
    [](const ::testing::TestParamInfo<VolumeNamesRow>& info) {
        return std::string(info.param.name);
    });

// The previous full archive goes only after project files that no longer name it are written: when that
// save fails, the files on disk still name the first archive, and it is still there.
TEST_F(RoadTest, SecondFullWhoseSaveFailsKeepsTheFirstArchiveOnDisk)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Unsaved"));
    p->m_nMethod = CBMethodFull;
    ASSERT_TRUE(buildNow(p));
    const QString first = p->getArchiveName(0);
    ASSERT_TRUE(archiveFiles(p).contains(first));

    // A folder in place of the staging file makes the save fail.
    const QString bif = p->makeBifFileName();
    ASSERT_TRUE(QDir().mkpath(bif + QStringLiteral(".saving")));
    writeFile(src() + "/a.txt", "second\n", false);
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(archiveFiles(p).contains(first)) << archiveFiles(p).join(' ').toStdString();

    CObjPointer<CBackup> onDisk(new CBackup(QStringLiteral("Unsaved")));
    ASSERT_TRUE(onDisk->load(bif, true)) << onDisk->errorString().toStdString();
    ASSERT_EQ(onDisk->getArchCount(), 1);
    EXPECT_EQ(onDisk->getArchiveName(0), first);

    // The next successful save lets the superseded archive go.
    ASSERT_TRUE(QDir(bif + QStringLiteral(".saving")).removeRecursively());
    writeFile(src() + "/a.txt", "third\n", false);
    ASSERT_TRUE(buildNow(p));
    EXPECT_FALSE(archiveFiles(p).contains(first));
}

// A temporary folder with room for the list file but not for its names: the run stops before the
// archiver, and the log names the folder and the system's reason.
TEST_F(RoadTest, ATemporaryFolderThatFillsWhileTheListIsWrittenIsNamed)
{
    ScratchMount scratch(QStringLiteral("size=64k"));
    if (!scratch.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    for (int i = 0; i < 200; ++i) {
        writeFile(src() + QStringLiteral("/a file with a long name, number %1.txt").arg(i), "x\n");
    }
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Listed"));
    CBackupContainer::setCustomTmpFolderPath(scratch.path());
    CBackupContainer::setUseCustomTmpFolder(true);
    const auto back = qScopeGuard([] {
        CBackupContainer::setUseCustomTmpFolder(false);
    });
    // One page left: the folder passes its check before the run, and the list does not fit.
    const QString filler = scratch.fillUp();
    ASSERT_FALSE(filler.isEmpty());
    ASSERT_TRUE(QFile::resize(filler, QFileInfo(filler).size() - 4096));

    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(archiveFiles(p).isEmpty()) << archiveFiles(p).join(' ').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("The folder for temporary files \"%1\" cannot be written to: No space left "
                                          "on device.")
                               .arg(scratch.path())))
        << rec.fileLines.join(QString()).toStdString();
}

TEST_F(RoadTest, WrongPasswordFailsAndLeavesExistingFilesAlone)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Locked"));
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("right"));
    ASSERT_TRUE(buildNow(p));
    writeFile(out() + "/src/a.txt", "mine, not the archive's\n");
    const Snapshot before = snapshot(out());

    prompts.givePassword(QStringLiteral("wrong"));
    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("Restoration from archive \"%1\" has failed").arg(p->getArchiveName(0))))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(snapshot(out()), before);
}

TEST_F(RoadTest, StoppedBuildLeavesNoArchive)
{
    makeTree(4000000);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Stop"));
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"));
    registry().makeSingleSelection(p);
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(registry().isRunning());
    EXPECT_FALSE(registry().removeBackup(p));
    EXPECT_FALSE(registry().closeBackup(p));
    p->getBackupPeer()->stopTar();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));

    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(archiveFiles(p).isEmpty());
    EXPECT_TRUE(rec.logged(QStringLiteral("Terminated by user")));
    EXPECT_FALSE(p->getItemAt(0)->m_dtLastBackup.isValid());
    EXPECT_TRUE(registry().removeBackup(p));
}

TEST_F(RoadTest, StoppingTheQueueStopsTheRunAndTheWaitingProjects)
{
    makeTree(4000000);
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    a->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"));
    a->m_bSelected = b->m_bSelected = true;
    registry().buildSelectedBackups(nullptr);
    ASSERT_EQ(registry().getProcessingCount(), 1);
    EXPECT_FALSE(registry().removeBackup(b)); // waiting in the queue
    registry().stopTar();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(a->getArchCount(), 0);
    EXPECT_EQ(b->getArchCount(), 0);
    EXPECT_EQ(a->m_nRunningJobs, 0);
    EXPECT_FALSE(b->getBackupPeer()->isInProcess());
    EXPECT_TRUE(archiveFiles(a).isEmpty());
}

// The user stops a running build on its project: the count of running jobs goes back to 0 once, and the
// project waiting after it still runs.
TEST_F(RoadTest, StoppedBuildLetsTheNextQueuedProjectRun)
{
    makeTree(4000000);
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    a->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"));
    a->m_bSelected = b->m_bSelected = true;
    registry().buildSelectedBackups(nullptr);
    ASSERT_EQ(CBackup::m_nTarRunning, 1);
    ASSERT_EQ(a->m_nRunningJobs, 1);
    a->getBackupPeer()->stopTar();
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(a->getArchCount(), 0);
    EXPECT_EQ(b->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
    EXPECT_EQ(a->m_nRunningJobs, 0);
    EXPECT_EQ(b->m_nRunningJobs, 0);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
}

// A restore chain stopped while its first archive is read: on its project (the next queued project
// restores) or for the whole queue (nothing more runs); either way the count ends at 0 and a later run
// starts.
TEST_F(RoadTest, StoppedRestoreChainLeavesTheCountAtZero)
{
    makeTree(4000000);
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    a->m_nMethod = CBMethodIncremental;
    a->m_bUseHistory = true;
    a->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"), 2);
    ASSERT_TRUE(buildNow(a));
    writeFile(src() + "/a.txt", "alpha changed\n", false);
    ASSERT_TRUE(buildNow(a));
    ASSERT_EQ(a->getArchCount(), 2);
    writeFile(dir.filePath("small/s.txt"), "small\n");
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"), dir.filePath("small"));
    ASSERT_TRUE(buildNow(b));
    ASSERT_EQ(b->getArchCount(), 1);

    for (const bool wholeQueue : {false, true}) {
        SCOPED_TRACE(wholeQueue ? "whole queue" : "project");
        const QString target = out() + (wholeQueue ? "/queue" : "/project");
        QDir().mkpath(target);
        prompts.givePassword(QStringLiteral("pw"));
        a->setSelectedArchiveIndex(1);
        b->setSelectedArchiveIndex(0);
        a->m_bSelected = b->m_bSelected = true;
        registry().restoreSelectedBackups(nullptr, target, {}, false);
        ASSERT_EQ(a->m_nRunningJobs, 2) << rec.fileLines.join('\n').toStdString();
        ASSERT_EQ(CBackup::m_nTarRunning, 2);
        if (wholeQueue) {
            registry().stopTar();
        } else {
            a->getBackupPeer()->stopTar();
        }
        ASSERT_TRUE(spinUntil([] {
            return !registry().isRunning();
        }));
        EXPECT_EQ(CBackup::m_nTarRunning, 0);
        EXPECT_EQ(a->m_nRunningJobs, 0);
        EXPECT_EQ(b->m_nRunningJobs, 0);
        EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
        EXPECT_FALSE(a->getBackupPeer()->isInProcess());
        EXPECT_EQ(QFileInfo::exists(target + "/small/s.txt"), !wholeQueue);
    }

    writeFile(dir.filePath("small/t.txt"), "more\n", false);
    ASSERT_TRUE(buildNow(b));
    EXPECT_EQ(b->getArchCount(), 2);
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
}

// A build whose list had a warning (an item gone) ends with warnings; the next build of the project, with
// the item back, starts without them and succeeds.
TEST_F(RoadTest, ABuildsWarningsStayWithItsOwnJob)
{
    writeFile(src() + "/a.txt", "alpha\n");
    writeFile(src() + "/b.txt", "beta\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Warn"), src() + "/a.txt");
    p->addItemFromDisk(src() + "/b.txt");
    p->m_nMethod = CBMethodFull;
    QFile::remove(src() + "/b.txt");
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1);
    ASSERT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors.")));

    writeFile(src() + "/b.txt", "beta\n");
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_TRUE(rec.logged(
        QStringLiteral("Building of backup archive \"%1\" has succeeded").arg(p->getArchiveName(0))))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(rec.logged(QStringLiteral("warnings or errors")));
}

namespace {

// The test's effective user is nobody while this lives, and root again after it.
struct AsNobody
{
    const bool ok = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    ~AsNobody()
    {
        (void)::seteuid(0);
        (void)::setegid(0);
    }
};

} // namespace

// The archiver goes on past files it cannot read and says nothing of them; such files are not recorded
// as archived. The run drops its rights for this, since no file is unreadable to the administrator.
TEST(UnreadableItems, AreNotRecordedAsArchived)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to switch to another user";
    }
    const AsNobody nobody;
    ASSERT_TRUE(nobody.ok);
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    {
        QTemporaryDir dir(QStringLiteral("/tmp/road-unreadable-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        Recorder rec;
        RoadPrompter prompts;
        registry.setTarTool(QStringLiteral("/usr/bin/tar"));
        const QString src = dir.filePath("src");
        writeFile(src + "/open.txt", "readable\n");
        writeFile(src + "/secret.txt", "not for the archiver\n");
        QFile::setPermissions(src + "/secret.txt", QFileDevice::Permissions());
        QDir().mkpath(dir.filePath("dest"));

        CObjPointer<CBackup> p = registry.addNewBackup(QStringLiteral("Unreadable"));
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dir.filePath("dest"));
        p->addItemFromDisk(src);
        registry.makeSingleSelection(p);
        registry.buildSelectedBackups(nullptr);
        ASSERT_TRUE(spinUntil([&] {
            return !registry.isRunning();
        }));
        ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

        CObjPointer<CBackupItem> top = p->getItemAt(0);
        CObjPointer<CBackupItem> open = top->findItem(QStringLiteral("open.txt"));
        CObjPointer<CBackupItem> secret = top->findItem(QStringLiteral("secret.txt"));
        ASSERT_FALSE(open.isNull());
        ASSERT_FALSE(secret.isNull());
        EXPECT_TRUE(open->isInsertedInArchive(0));
        EXPECT_TRUE(open->m_dtLastBackup.isValid());
        EXPECT_FALSE(secret->isInsertedInArchive(0));
        EXPECT_FALSE(secret->m_dtLastBackup.isValid());
        registry.removeAllBackups();
    }
}

// Entries that the build itself cannot read are named and end the build with warnings: a folder that
// cannot be listed, and each entry of a folder that can be listed but not entered, the first twenty by
// name and the rest by their number. The archive still holds everything else it can read.
TEST(UnreadableItems, EntriesTheBuildCannotReadAreNamed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to switch to another user";
    }
    const AsNobody nobody;
    ASSERT_TRUE(nobody.ok);
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    {
        QTemporaryDir dir(QStringLiteral("/tmp/road-unlisted-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        Recorder rec;
        RoadPrompter prompts;
        registry.setTarTool(QStringLiteral("/usr/bin/tar"));
        const QString src = dir.filePath("src");
        writeFile(src + "/open.txt", "readable\n");
        writeFile(src + "/a-closed/hidden.txt", "not listed\n");
        for (int i = 0; i < 22; ++i) {
            writeFile(src + QStringLiteral("/b-blind/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "not entered\n");
        }
        const QFileDevice::Permissions enterOnly = QFileDevice::ExeOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions listOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        ASSERT_TRUE(QFile::setPermissions(src + "/a-closed", enterOnly));
        ASSERT_TRUE(QFile::setPermissions(src + "/b-blind", listOnly));
        struct Open
        {
            QString src;
            ~Open()
            {
                const QFileDevice::Permissions all =
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
                QFile::setPermissions(src + "/a-closed", all);
                QFile::setPermissions(src + "/b-blind", all);
            }
        } reopen {src};
        QDir().mkpath(dir.filePath("dest"));

        CObjPointer<CBackup> p = registry.addNewBackup(QStringLiteral("Unlisted"));
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dir.filePath("dest"));
        p->addItemFromDisk(src);
        registry.makeSingleSelection(p);
        registry.buildSelectedBackups(nullptr);
        ASSERT_TRUE(spinUntil([&] {
            return !registry.isRunning();
        }));
        ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors.")))
            << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.logged(
            QStringLiteral("The contents of folder \"%1/a-closed\" could not be read (Permission denied)").arg(src)));
        EXPECT_TRUE(rec.logged(QStringLiteral("\"%1/b-blind/f00.txt\" could not be read (Permission denied)").arg(src)));
        EXPECT_EQ(rec.fileLines.filter(QStringLiteral(" could not be read (")).size(), 20)
            << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("Warning: 3 more entries could not be read and are not in the archive.")));
        // Those 23 and the archiver's own for the folder it cannot open either.
        EXPECT_TRUE(rec.logged(QStringLiteral("Warnings: 24"))) << rec.fileLines.join('\n').toStdString();
        const std::optional<QStringList> members =
            archiveMembers(QDir(p->getAbsolutePathName(true, false)).filePath(p->getArchiveName(0)));
        ASSERT_TRUE(members);
        EXPECT_EQ(members->join(QLatin1Char(' ')).toStdString(), "src/ src/b-blind/ src/open.txt");
        registry.removeAllBackups();
    }
}

namespace {

// The Latin-1 bytes of "latin1-été.txt": not UTF-8, as old archives and foreign shares still hold.
const QByteArray kRawName("latin1-\xe9t\xe9.txt");
const QByteArray kRawFolder("dossier-\xe0");

bool writeRaw(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

std::optional<QByteArray> readRaw(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    QByteArray data;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// Removes a tree by its bytes: QDir, which QTemporaryDir uses, cannot name what is not UTF-8.
struct RawTreeRemover
{
    QByteArray root;
    ~RawTreeRemover()
    {
        ::nftw(
            root.constData(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            16,
            FTW_DEPTH | FTW_PHYS);
    }
};

struct RawRow
{
    const char* name;
    bool gzip;
    CBCryptMethod cipher;
    bool split;
};

class RawFileNames : public RoadTest, public ::testing::WithParamInterface<RawRow>
{
};

} // namespace

// A name that is not UTF-8 is archived, restored and recorded under its own bytes, and a project file
// keeps it: nothing of such a file is lost on the way.
TEST_P(RawFileNames, AreBuiltRestoredAndRecordedByTheirBytes)
{
    const RawRow row = GetParam();
    const QByteArray root = QFile::encodeName(src());
    const RawTreeRemover cleanup {QFile::encodeName(dir.path())};
    const QByteArray content = noise(row.split ? 100000 : 3000, 11);
    const QByteArray nested("nested \xff\n");
    writeFile(src() + "/plain.txt", "plain\n");
    ASSERT_TRUE(writeRaw(root + '/' + kRawName, content));
    ASSERT_EQ(::mkdir((root + '/' + kRawFolder).constData(), 0755), 0);
    ASSERT_TRUE(writeRaw(root + '/' + kRawFolder + '/' + kRawName, nested));

    CObjPointer<CBackup> p = makeProject(QStringLiteral("Raw Names"));
    setArchiveOptions(p, row.gzip, row.cipher, row.split);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    for (const QString& line : rec.fileLines) {
        EXPECT_FALSE(line.contains(QLatin1String("No such file")) || line.contains(QLatin1String("Cannot"))
                     || line.contains(QLatin1String("not found")))
            << line.toStdString();
    }

    const QString rawName = PathNames::decodeFileName(kRawName);
    CObjPointer<CBackupItem> top = p->getItemAt(0);
    CObjPointer<CBackupItem> raw = top->findItem(rawName);
    CObjPointer<CBackupItem> folder = top->findItem(PathNames::decodeFileName(kRawFolder));
    ASSERT_FALSE(raw.isNull());
    ASSERT_FALSE(folder.isNull());
    CObjPointer<CBackupItem> inner = folder->findItem(rawName);
    ASSERT_FALSE(inner.isNull());
    EXPECT_TRUE(raw->isInsertedInArchive(0));
    EXPECT_TRUE(raw->m_dtLastBackup.isValid());
    EXPECT_TRUE(inner->isInsertedInArchive(0));
    EXPECT_EQ(raw->m_nSize, uint64_t(content.size()));

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    const QByteArray restored = QFile::encodeName(out()) + "/src/";
    EXPECT_EQ(readRaw(restored + kRawName), content);
    EXPECT_EQ(readRaw(restored + kRawFolder + '/' + kRawName), nested);
    EXPECT_EQ(readRaw(restored + "plain.txt"), QByteArray("plain\n"));

    // Saved and read back, the project still names the same files, and a refresh finds them on disk.
    const QString bif = dir.filePath(QStringLiteral("raw.bif"));
    ASSERT_TRUE(p->saveTo(bif, false)) << p->errorString().toStdString();
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Raw Names")));
    ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
    ASSERT_EQ(loaded->getItemCount(), 1);
    CObjPointer<CBackupItem> again = loaded->getItemAt(0)->findItem(rawName);
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(PathNames::encodeFileName(again->getAbsolutePath()), root + '/' + kRawName);
    EXPECT_TRUE(again->isInsertedInArchive(0));
    again->refreshFromDisk(loaded.get(), false, false, false);
    EXPECT_TRUE(again->existsOnDisk());
    EXPECT_EQ(again->m_nSize, uint64_t(content.size()));
}

INSTANTIATE_TEST_SUITE_P(Road,
                         RawFileNames,
                         ::testing::Values(RawRow {"FullGzip", true, CBCryptNone, false},
                                           RawRow {"FullAes256Split", true, CBCryptAES256, true}),
                         [](const ::testing::TestParamInfo<RawRow>& info) { return std::string(info.param.name); });

// An archive of a chain that holds nothing of the chain's last state gets no job: the archiver would
// read an empty list as "everything" and bring back a file deleted before the last build. The last
// build had a warning (a missing item); the restore jobs do not inherit it.
TEST_F(RoadTest, ChainMemberWithNothingToRestoreIsSkipped)
{
    writeFile(src() + "/a.txt", "alpha\n");
    writeFile(src() + "/b.txt", "beta\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Gone"), src() + "/a.txt");
    p->addItemFromDisk(src() + "/b.txt");
    p->m_nMethod = CBMethodIncremental;
    p->m_bUseHistory = true;
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha changed\n", false);
    ASSERT_TRUE(buildNow(p));
    QFile::remove(src() + "/a.txt");
    writeFile(src() + "/b.txt", "beta changed\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();

    ASSERT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors.")));
    ASSERT_TRUE(restoreNow(p, 2, out()));
    EXPECT_FALSE(QFileInfo::exists(out() + "/a.txt")) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(
        QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(p->getArchiveName(2))));
    QFile b(out() + "/b.txt");
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("beta changed\n"));
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
    EXPECT_FALSE(p->getBackupPeer()->isInProcess());
}

// A project read at its top level only, as at start-up, reads its whole tree before a restore: every
// file comes back, not just empty top folders. When the tree can no longer be read, the restore says so
// and writes nothing.
TEST_F(RoadTest, RestoreAfterTopLevelLoadReadsTheWholeTree)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Top Level"));
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1);
    const QString bif = p->makeBifFileName();
    ASSERT_TRUE(p->loadTopContentLevel(bif, false));
    ASSERT_EQ(p->getItemAt(0)->getItemCount(), 0);

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(snapshot(out() + "/src"), snapshot(src()));

    ASSERT_TRUE(p->loadTopContentLevel(bif, false));
    QFile file(bif);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - 7));
    file.close();
    const QString again = dir.filePath(QStringLiteral("again"));
    QDir().mkpath(again);
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 0, again));
    EXPECT_TRUE(rec.logged(QStringLiteral("could not be read"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
    EXPECT_TRUE(QDir(again).isEmpty());
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
    EXPECT_FALSE(p->getBackupPeer()->isInProcess());
}

// With the history switch off, every archive of a chain is asked for every item; the archiver's "Not
// found in archive" for items the history does not place in that archive is no trouble, so the chain,
// which puts every file in place in its latest state, succeeds, in the list of every name as in the list
// of whole items. A name that the restore expected and the archive lacks stays a failure.
TEST_F(RoadTest, HistoryOffChainSucceedsWithExpectedMisses)
{
    struct Back
    {
        ~Back()
        {
            CBackup::m_bRestoreWholeItems = true;
        }
    } back;
    makeTree();
    writeFile(dir.filePath(QStringLiteral("other.txt")), "unchanged\n");
    letChangesAge();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("No History"));
    p->addItemFromDisk(dir.filePath(QStringLiteral("other.txt")));
    p->m_nMethod = CBMethodIncremental;
    p->m_bUseHistory = false;
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha changed\n", false);
    writeFile(src() + "/sub/new.txt", "added\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2);

    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole items" : "every name");
        CBackup::m_bRestoreWholeItems = whole;
        rec.fileLines.clear();
        const QString target = dir.filePath(whole ? QStringLiteral("whole") : QStringLiteral("names"));
        QDir().mkpath(target);
        ASSERT_TRUE(restoreNow(p, 1, target));
        const QString log = rec.fileLines.join('\n');
        EXPECT_FALSE(log.contains(QStringLiteral("has failed"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("warnings or errors"))) << log.toStdString();
        EXPECT_TRUE(
            rec.logged(QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(p->getArchiveName(1))))
            << log.toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("Not found in archive")));
        EXPECT_EQ(snapshot(target + "/src"), snapshot(src()));
        EXPECT_TRUE(QFileInfo::exists(target + "/other.txt"));
    }

    // Chosen names are all expected: one the archive lacks fails the restore.
    rec.fileLines.clear();
    const QString chosen = dir.filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    p->setSelectedArchiveIndex(1);
    registry().makeSingleSelection(p);
    registry().restoreSelectedBackups(nullptr, chosen, {QStringLiteral("src/a.txt"), QStringLiteral("src/none")}, true);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_TRUE(rec.logged(QStringLiteral("Restoration from archive \"%1\" has failed").arg(p->getArchiveName(1))))
        << rec.fileLines.join('\n').toStdString();
}

// Archives compressed by the parallel compressor are plain gzip: gzip checks them and tar's own gzip
// reads them; an archive of tar's own gzip restores through the parallel compressor, and the other way
// round.
TEST_F(RoadTest, ParallelCompressionKeepsPlainGzipArchives)
{
    if (CArchiveToolArgs::parallelCompressor().isEmpty()) {
        GTEST_SKIP() << "pigz is not installed";
    }
    struct Back
    {
        ~Back()
        {
            CArchiveToolArgs::setParallelCompressor(std::nullopt);
        }
    } back;
    makeTree(300000);
    for (const bool pigzBuild : {true, false}) {
        SCOPED_TRACE(pigzBuild ? "built with pigz" : "built with gzip");
        CArchiveToolArgs::setParallelCompressor(pigzBuild ? std::nullopt : std::optional<QString>(QString()));
        CObjPointer<CBackup> p = makeProject(pigzBuild ? QStringLiteral("Pigz") : QStringLiteral("Gzip"));
        p->m_nMethod = CBMethodFull;
        rec.fileLines.clear();
        ASSERT_TRUE(buildNow(p));
        ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
        EXPECT_EQ(rec.logged(QStringLiteral("--use-compress-program=")), pigzBuild);
        const QString archive = archiveFolder(p) + QLatin1Char('/') + p->getArchiveName(0);
        EXPECT_TRUE(archive.endsWith(QLatin1String(".tgz"))) << archive.toStdString();

        EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), archive}), 0);
        const QString plain = dir.filePath(pigzBuild ? QStringLiteral("plain-pigz") : QStringLiteral("plain-gzip"));
        QDir().mkpath(plain);
        EXPECT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), plain}),
                  0);
        EXPECT_EQ(snapshot(plain + "/src"), snapshot(src()));

        // Restored through the other compressor.
        CArchiveToolArgs::setParallelCompressor(pigzBuild ? std::optional<QString>(QString()) : std::nullopt);
        const QString target = dir.filePath(pigzBuild ? QStringLiteral("out-pigz") : QStringLiteral("out-gzip"));
        QDir().mkpath(target);
        ASSERT_TRUE(restoreNow(p, 0, target));
        EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
        EXPECT_EQ(snapshot(target + "/src"), snapshot(src()));
    }
}

// Naming whole top-level items (with exclusions where the chain or the history leaves items out) puts
// on disk exactly what the list of every name does: a single archive, a chain with and without the
// history, and chosen names, on the tree of hostile names.
TEST_F(RoadTest, WholeItemRestoreEqualsTheListOfEveryName)
{
    struct Back
    {
        ~Back()
        {
            CBackup::m_bRestoreWholeItems = true;
        }
    } back;
    makeTree();
    writeFile(src() + "/-dash/inner.txt", "inner\n");
    writeFile(src() + "/-dash/gone.txt", "gone later\n");
    writeFile(src() + "/sub/[ab]*?.txt", "wild\n");
    setOldTime(src() + "/-dash");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Same"));
    p->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha changed\n", false);
    QFile::remove(src() + "/sub/deep/c.bin");
    QDir(src() + "/sub/deep").removeRecursively();
    QFile::remove(src() + "/-dash/gone.txt");
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/sub/b.txt", "beta changed\n", false);
    writeFile(src() + "/later.txt", "later\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();

    struct Case
    {
        const char* name;
        int archive;
        bool history;
        bool selectedOnly;
        QStringList files;
    };
    const Case cases[] = {
        {"first archive alone", 0, true, true, {}},
        {"chain with history", 2, true, false, {}},
        {"chain without history", 2, false, false, {}},
        {"middle archive alone", 1, true, true, {}},
        {"chosen names", 2, true, false, {QStringLiteral("src/sub"), QStringLiteral("src/a.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p->m_bUseHistory = c.history;
        Snapshot results[2];
        for (const bool whole : {false, true}) {
            CBackup::m_bRestoreWholeItems = whole;
            const QString target = dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(c.name)).arg(whole));
            QDir().mkpath(target);
            rec.fileLines.clear();
            p->setSelectedArchiveIndex(c.archive);
            registry().makeSingleSelection(p);
            registry().restoreSelectedBackups(nullptr, target, c.files, c.selectedOnly);
            ASSERT_TRUE(spinUntil([] {
                return !registry().isRunning();
            }));
            EXPECT_FALSE(rec.logged(QStringLiteral("has failed"))) << rec.fileLines.join('\n').toStdString();
            if (whole && c.files.isEmpty()) {
                for (const QString& line : rec.fileLines) {
                    if (line.contains(QLatin1String("command line:")) && line.contains(QLatin1String("-x"))) {
                        EXPECT_FALSE(line.contains(QLatin1String("--no-recursion"))) << line.toStdString();
                    }
                }
            }
            // Folders that chosen names only imply are made at restore time.
            results[whole] = snapshot(target, c.files.isEmpty());
        }
        EXPECT_FALSE(results[0].empty());
        EXPECT_EQ(results[1], results[0]) << [&] {
            QStringList differ;
            for (const auto& [path, entry] : results[0]) {
                if (!results[1].count(path) || !(results[1].at(path) == entry)) {
                    differ << QStringLiteral("list only or other: ") + path;
                }
            }
            for (const auto& [path, entry] : results[1]) {
                if (!results[0].count(path)) {
                    differ << QStringLiteral("whole only: ") + path;
                }
            }
            return differ.join('\n').toStdString();
        }();
    }
}

// The build after a new password takes every item and begins a chain of its own, also when the project
// was saved and read back in between (the cleared dates then read as the reference date). The builds of
// a password that never changed begin none, and a restore chain of a later archive starts at that build.
TEST_F(RoadTest, OnlyTheBuildAfterANewPasswordBeginsAChain)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Chains"));
    p->m_nMethod = CBMethodIncremental;
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("pw"));
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha 2\n", false);
    prompts.givePassword(QStringLiteral("pw"));
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();

    // The password question's change, then a save and a new reading of the project.
    p->startNewArchiveChain();
    ASSERT_TRUE(p->save());
    ASSERT_TRUE(p->reload());
    prompts.givePassword(QStringLiteral("pw"));
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/sub/b.txt", "beta 4\n", false);
    prompts.givePassword(QStringLiteral("pw"));
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 4) << rec.fileLines.join('\n').toStdString();
    std::vector<bool> starts;
    for (int i = 0; i < p->getArchCount(); ++i) {
        starts.push_back(p->getArchivePath(i).startsChain);
    }
    EXPECT_EQ(starts, (std::vector<bool> {false, false, true, false}));
    EXPECT_EQ(archiveMembers(archiveFolder(p) + '/' + p->getArchiveName(2), QStringLiteral("pw")),
              archiveMembers(archiveFolder(p) + '/' + p->getArchiveName(0), QStringLiteral("pw")));
    p->setSelectedArchiveIndex(3);
    EXPECT_EQ(p->m_nFirstRestoreArchive, 2);
    p->setSelectedArchiveIndex(1);
    EXPECT_EQ(p->m_nFirstRestoreArchive, 0);
}

// An incremental chain whose archives were made with two passwords, as an earlier version left it: the
// password was changed at the third build, and the project recorded no start of a new chain there. A
// restore of the newest archive reads the chain from its first archive, and each
// archive's password is checked before anything is extracted: the project's password does not open the
// first two, so the user is asked once for their own, and the answer serves both; the tree of the
// newest build comes back whole. Given the earlier password first, the newest archive is the one asked
// for. Cancelling the question extracts nothing, not even from the archive that the project's password
// opens; a wrong answer ends the restore the same way.
TEST_F(RoadTest, AChainMadeWithTwoPasswordsAsksOnceForTheEarlierOne)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Two Keys"));
    p->m_nMethod = CBMethodIncremental;
    p->m_nCryptMethod = CBCryptAES256;
    prompts.givePassword(QStringLiteral("earlier pw"));
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha 2\n", false);
    prompts.givePassword(QStringLiteral("earlier pw"));
    ASSERT_TRUE(buildNow(p));
    // Another password at a build, given again in the full dialog, is taken as the project's new one.
    writeFile(src() + "/sub/b.txt", "beta 3\n", false);
    prompts.givePassword(QStringLiteral("later pw"), 2);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(p->getArchivePath(2).startsChain);
    p->m_aArchives[2].startsChain = false;
    const Snapshot newest = snapshot(src());

    prompts.passwordRequests.clear();
    prompts.givePassword(QStringLiteral("later pw"));
    prompts.givePassword(QStringLiteral("earlier pw"));
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 2, out()));
    const QString log = rec.fileLines.join('\n');
    ASSERT_EQ(prompts.passwordRequests.size(), 2u) << log.toStdString();
    EXPECT_TRUE(prompts.passwordRequests[0].archiveName.isEmpty());
    EXPECT_EQ(prompts.passwordRequests[1].archiveName, p->getArchiveName(0));
    EXPECT_FALSE(prompts.passwordRequests[1].testPasswordMD5.has_value());
    EXPECT_EQ(snapshot(out() + "/src"), newest) << log.toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(p->getArchiveName(2))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("gzip"))) << log.toStdString();

    // The earlier password given first (as "Continue Restore" takes it) opens the first two archives;
    // the newest is then asked for with its own.
    const QString reversed = dir.filePath(QStringLiteral("reversed"));
    ASSERT_TRUE(QDir().mkpath(reversed));
    prompts.passwordRequests.clear();
    prompts.givePassword(QStringLiteral("earlier pw"));
    prompts.givePassword(QStringLiteral("later pw"));
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 2, reversed));
    ASSERT_EQ(prompts.passwordRequests.size(), 2u) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(prompts.passwordRequests[1].archiveName, p->getArchiveName(2));
    EXPECT_EQ(snapshot(reversed + "/src"), newest) << rec.fileLines.join('\n').toStdString();

    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "wrong answer");
        const QString into = dir.filePath(cancel ? QStringLiteral("cancelled") : QStringLiteral("wrong"));
        ASSERT_TRUE(QDir().mkpath(into));
        prompts.passwordRequests.clear();
        prompts.givePassword(QStringLiteral("later pw"));
        if (cancel) {
            prompts.passwords.push_back(IBackupPrompter::PasswordAnswer {});
        } else {
            prompts.givePassword(QStringLiteral("not this one"));
        }
        rec.fileLines.clear();
        ASSERT_TRUE(restoreNow(p, 2, into));
        EXPECT_EQ(prompts.passwordRequests.size(), 2u);
        EXPECT_TRUE(QDir(into).isEmpty()) << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(
            rec.logged(cancel ? QStringLiteral("No password was given for the archive \"%1\": nothing was restored")
                                    .arg(p->getArchiveName(0))
                              : QStringLiteral("does not open the archive \"%1\" either: nothing was restored")
                                    .arg(p->getArchiveName(0))))
            << rec.fileLines.join('\n').toStdString();
        EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
    }
}
