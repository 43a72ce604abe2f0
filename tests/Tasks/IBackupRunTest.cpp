/*
 * Runs archive jobs through IBackup with real tar, openssl and split processes in a temporary
 * folder, then checks what the project, the log and the disk hold. The fixtures make source files,
 * lists and archives; CArchiveToolArgs turns them into three argument lists, which go to the peer
 * either through startTar or through prepareForTar followed by run. Outcomes arrive through the
 * event loop, so a test spins until the project's list of ends shows them and only then looks at
 * the rest. Answers to questions about missing archives or volumes must be in the prompter before
 * the peer asks.
 */
#include "TaskTestSupport.h"

#include "Stowen/Tasks/CArchiveToolArgs.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace {

// Each test makes its own IBackup as a local, so the peer is destroyed before the fixture's
// project, recorder and prompter that it works with. Keep that order when moving objects between a
// test and the fixture.
class TaskRun : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so nothing is written when
        // the temporary folder could not be made.
        ASSERT_TRUE(dir.isValid());
        // The container is one global object and keeps this setting after the test, so it is set
        // again for each test of the fixture.
        CBackupContainer::m_globalBackupContainer.setTarTool(QStringLiteral("/usr/bin/tar"));
    }

    // The size also seeds the generator: the same size gives the same bytes on each call, and two
    // files of different sizes differ. Random bytes hardly compress, so an archive stays about as
    // large as its input, which the tests with split volumes rely on. An existing file is
    // overwritten.
    QString makeFile(const QString& relative, int size)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator gen(size);
        for (char& c : data) {
            c = static_cast<char>(gen.generate());
        }
        f.write(data);
        return path;
    }

    // The last entry gets a newline as well, so {"a", "b"} becomes "a\nb\n" and each entry is a
    // complete line.
    QString writeList(const QString& name, const QStringList& lines)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((lines.join('\n') + '\n').toUtf8());
        return path;
    }

    // A plain compressed archive of the named files of the source folder.
    QString makeArchive(const QString& name, const QStringList& members)
    {
        // tar runs inside src and gets relative names, so a member is stored as "f0" and lands
        // directly below whatever folder a later restore extracts into.
        QProcess tar;
        tar.setWorkingDirectory(dir.filePath("src"));
        tar.start("tar", QStringList{"-czf", dir.filePath(name)} + members);
        EXPECT_TRUE(tar.waitForFinished(-1));
        return dir.filePath(name);
    }

    // Splits an absolute path the way a record holds it: "/tmp/t/bad.tgz" gives "tmp/t" and
    // "bad.tgz", as mid(1) drops the leading slash. Only the string is examined, so the record can
    // also name an archive that does not exist.
    CBArchivePath recordOf(const QString& path)
    {
        CBArchivePath rec;
        rec.pathFromMountPoint = QFileInfo(path).path().mid(1);
        rec.fileName = QFileInfo(path).fileName();
        rec.deviceType = CBDeviceTypeStartupVolume;
        return rec;
    }

    // Declared first and so destroyed last: the folder is removed after the other members are
    // gone.
    QTemporaryDir dir;
    Recorder rec;
    FakePrompter prompts;
    TestProject project;
};

TEST_F(TaskRun, EncryptedSplitBuildProducesVolumesAndHidesThePassword)
{
    const QString a = makeFile("src/a.bin", 3000);
    const QString b = makeFile("src/sub/b.bin", 2500);
    // The folder and the file inside it are both listed, yet the counts below expect 2 files and 1
    // folder: b.bin must not be counted twice.
    const QString list = writeList("list", {dir.filePath("src/sub"), a, b});
    const QString archive = dir.filePath("out/vers_Docs_2026-12-16_11-00-00.tgz.aes256");
    QDir().mkpath(dir.filePath("out"));
    const QString password = QStringLiteral("Zq9 secret");

    IBackup peer(&project);
    const auto v = CArchiveToolArgs::build(CArchiveToolArgs::tools(), true, "aes-256-cbc", "2k", archive, list);
    peer.clearAnalitics();
    // 3000 + 2500 bytes, the sizes of the two source files; procSize has to reach the same sum.
    peer.setFullSize(5500);
    // Stands for the one job about to start. The end of the job has to bring it back to 0.
    project.tarRunning = 1;
    peer.startTar(v.args1, v.args2, v.args3, 0, TaskOperationBuild, 0, 0, 0, {}, password);
    EXPECT_TRUE(peer.isInProcess());
    // An assertion rather than an expectation, because ends[0] below would be out of range if no
    // end had come.
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty(); }));

    const TestProject::End& end = project.ends[0];
    // split appends its suffix to the prefix it is given, so the path reported for a split build
    // ends in a dot and the volumes are that path plus "aaa", "aab" and so on.
    EXPECT_EQ(end.path, archive + ".");
    EXPECT_EQ(end.operation, TaskOperationBuild);
    EXPECT_EQ(end.flags, 0);
    EXPECT_FALSE(end.failed);
    EXPECT_TRUE(end.last);
    EXPECT_EQ(project.tarRunning, 0);
    EXPECT_EQ(peer.cmdVectorSize(), 0);
    EXPECT_EQ(peer.analitics().procFileCount, 2u);
    EXPECT_EQ(peer.analitics().procFolderCount, 1u);
    EXPECT_EQ(peer.analitics().procSize, 5500u);
    EXPECT_TRUE(QFile::exists(archive + ".aaa"));
    EXPECT_TRUE(QFile::exists(archive + ".aab"));

    // The command line is logged with the password source masked; the password is nowhere.
    EXPECT_TRUE(rec.logged("command line:"));
    EXPECT_TRUE(rec.logged("-pass  ********* |   /usr/bin/split")) << rec.fileLines.join("").toStdString();
    EXPECT_FALSE(rec.logged(password));

    // The volumes decrypt with the password in the classic salted format.
    QProcess shell;
    // The word "sh" after the script fills $0, so the archive path becomes $1. The shell expands
    // the pattern in sorted order, which joins the volumes as .aaa, .aab and onwards. The password
    // travels in the environment, so its space needs no quoting.
    shell.setProgram("/bin/sh");
    shell.setArguments({"-c", "cat \"$1\".* | openssl aes-256-cbc -d -md md5 -pass env:PW | tar -tzf -", "sh", archive});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PW", password);
    shell.setProcessEnvironment(env);
    shell.start();
    ASSERT_TRUE(shell.waitForFinished(-1));
    // The status of a pipeline is that of its last command, here tar. With a wrong password tar
    // would get noise instead of gzip data and fail.
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_TRUE(shell.readAllStandardOutput().contains("src/sub/b.bin"));
}

// A password of 1 MiB, far beyond a pipe's capacity, neither holds the event loop nor fails the build;
// the running job keeps no copy of it once its encryption stage has it, while a job still waiting keeps
// its own. The archive decrypts with the same password.
TEST_F(TaskRun, AHugePasswordNeverHoldsTheEventLoop)
{
    const QString a = makeFile("src/a.bin", 2000);
    const QString list = writeList("list", {a});
    const QString archive = dir.filePath("out/full_Docs_2026-12-16_11-00-00.tgz.aes256");
    QDir().mkpath(dir.filePath("out"));
    QString password;
    password.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i) {
        // The remainder is taken before the addition, so the letters run from a to z and start
        // over: i = 27 gives "b". All are ASCII, so the UTF-8 form written to the file below has 1
        // MiB too.
        password.append(QChar(u'a' + i % 26));
    }

    IBackup peer(&project);
    // The empty volume size leaves the archive in one piece under its own name, which is why the
    // check below reads a single file.
    const auto v = CArchiveToolArgs::build(CArchiveToolArgs::tools(), true, "aes-256-cbc", QString(), archive, list);
    // The timer can fire only while the event loop turns, so a count above 0 at the end shows that
    // the loop was being served.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
    });
    ticker.start(1);
    project.tarRunning = 1;
    ::alarm(60); // a held main thread fails the test instead of hanging it
    // Queuing and running are separate steps here so that the queue can be looked at between them.
    // The alarm spans just these steps: SIGALRM ends the process by default, and alarm(0)
    // withdraws it before the wait for the build itself.
    peer.prepareForTar(v.args1, v.args2, v.args3, 0, TaskOperationBuild, 0, 0, 0, {}, password);
    ASSERT_EQ(peer.queue().size(), 1u);
    EXPECT_EQ(peer.queue().front().password, password); // a waiting job keeps its own copy
    peer.run();
    ::alarm(0);
    // A running job stays at the front of the queue until it ends, so its emptied password can
    // still be read here.
    ASSERT_EQ(peer.queue().size(), 1u);
    EXPECT_TRUE(peer.queue().front().password.isEmpty());
    EXPECT_EQ(password.size(), 1 << 20); // the caller's copy stays the caller's
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty(); }));
    EXPECT_FALSE(project.ends[0].failed);
    EXPECT_EQ(project.ends[0].flags, 0);

    // The password goes through a file, as 1 MiB is more than Linux takes for a single argument or
    // environment entry. Closing the file flushes it before openssl reads it.
    QFile passwordFile(dir.filePath("pw"));
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write(password.toUtf8());
    passwordFile.close();
    QProcess shell;
    shell.start("/bin/sh",
                {"-c", "openssl aes-256-cbc -d -md md5 -pass file:\"$2\" < \"$1\" | tar -tzf -", "sh", archive,
                 dir.filePath("pw")});
    ASSERT_TRUE(shell.waitForFinished(-1));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();
    EXPECT_TRUE(shell.readAllStandardOutput().contains("src/a.bin"));
    EXPECT_GT(ticks, 0);
}

// The archive exists, so the job gets past the search for it and fails in the tool that reads it.
// The error must show up both as a fatal flag and as a line in the log.
TEST_F(TaskRun, CorruptArchiveFailsTheRestore)
{
    QFile bad(dir.filePath("bad.tgz"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("this is no gzip data\n");
    bad.close();
    IBackup peer(&project);
    // restore() is not told which archive to read. It answers archivePathIndex, and the path
    // reaches the peer separately as a record.
    const auto v = CArchiveToolArgs::restore(CArchiveToolArgs::tools(), true, {}, false, false, writeList("l", {"x"}));
    peer.startTar(v.args1, v.args2, v.args3, v.mainTaskIndex, TaskOperationRestore, 0, 0, v.archivePathIndex,
                  recordOf(bad.fileName()));
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty(); }));
    EXPECT_TRUE(project.ends[0].flags & CBackupTaskDesc::FlagFatal);
    EXPECT_TRUE(rec.logged("ERROR: Data not in gzip format"));
}

class RestoreChain : public TaskRun
{
protected:
    // Queues a chain of three restores of archives 0, 1 and 2; archive 1 is missing.
    void queueChain(IBackup& peer)
    {
        makeFile("src/f0", 10);
        makeFile("src/f1", 10);
        makeFile("src/f2", 10);
        QDir().mkpath(dir.filePath("out"));
        // The -C line makes dir/out the target of the names after it, so restored files do not mix
        // with their sources in dir/src.
        const QString list = writeList("list", {QStringLiteral("-C \"%1\"").arg(dir.filePath("out")), "f0", "f1", "f2"});
        // Both real archives hold all three files, so the result is complete even without the
        // middle one. a1.tgz is only named, never built.
        const QString archives[] = {makeArchive("a0.tgz", {"f0", "f1", "f2"}), dir.filePath("a1.tgz"), makeArchive("a2.tgz", {"f0", "f1", "f2"})};
        for (int i = 0; i < 3; ++i) {
            const auto v = CArchiveToolArgs::restore(CArchiveToolArgs::tools(), true, {}, false, false, list);
            // The sixth argument marks the last job, giving 1, 1, 3 for the three archives, and
            // the next one is the position in the chain, 0 to 2. A chain of another length has to
            // keep the special value on its final job.
            peer.prepareForTar(v.args1, v.args2, v.args3, v.mainTaskIndex, TaskOperationRestore, i == 2 ? 3 : 1, i,
                               v.archivePathIndex, recordOf(archives[i]));
        }
        // Covers all three jobs at once. A cancelled or stopped chain reports just one end, yet
        // this count must still fall from 3 to 0.
        project.tarRunning = 3;
    }
};

TEST_F(RestoreChain, SkippingAMissingArchiveLetsTheNextOneRun)
{
    IBackup peer(&project);
    queueChain(peer);
    // An answer without a folder means skip when its second value is true and cancel when it is
    // false.
    prompts.archives = {{std::nullopt, true}};
    peer.run();
    ASSERT_TRUE(spinUntil([&] { return project.ends.size() == 3; }));
    EXPECT_EQ(project.ends[0].flags, 0);
    // A skipped archive still gets an end of its own, flagged as stopped by the user, between the
    // two successful ones.
    EXPECT_EQ(project.ends[1].flags, CBackupTaskDesc::FlagStoppedByUser);
    EXPECT_EQ(project.ends[2].flags, 0);
    EXPECT_TRUE(project.ends[2].last);
    EXPECT_TRUE(QFile::exists(dir.filePath("out/f2")));
    EXPECT_EQ(project.tarRunning, 0);
    EXPECT_EQ(prompts.archiveRequests.size(), 1u);
}

// Every archive of the chain is looked for before the first one is read: cancelling the question for the
// missing one ends the restore before anything is extracted.
TEST_F(RestoreChain, CancellingEndsTheChainBeforeAnythingIsExtracted)
{
    IBackup peer(&project);
    queueChain(peer);
    prompts.archives = {{std::nullopt, false}};
    peer.run();
    ASSERT_TRUE(spinUntil([&] {
        return project.ends.size() == 1 && !peer.isRunning();
    }));
    // One more turn of the loop gives a surplus second end the chance to appear before the ends
    // are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(project.ends.size(), 1u);
    EXPECT_EQ(project.ends[0].flags, CBackupTaskDesc::FlagStoppedByUser);
    EXPECT_TRUE(project.ends[0].last);
    EXPECT_TRUE(rec.fileLines.filter("command line:").isEmpty()); // no archive was read
    EXPECT_TRUE(rec.logged("nothing was restored"));
    EXPECT_FALSE(QFile::exists(dir.filePath("out/f0")));
    EXPECT_EQ(peer.cmdVectorSize(), 0);
    EXPECT_EQ(project.tarRunning, 0);
}

// Each archive of a chain is checked just before it is read: a link put back where the first archive
// made a folder is replaced again before the second archive is read, and nothing reaches its target.
TEST_F(RestoreChain, ALinkPutBackBetweenArchivesIsReplacedAgain)
{
    // Gives the test a hook between two archives. The base class records the end first, so onEnd
    // already sees the finished archive counted in ends.
    struct LinkPlanter : TestProject
    {
        std::function<void()> onEnd;
        void stopTar(bool last, bool stopFirst, const QString& path, int operation, unsigned char flags, bool failed)
            override
        {
            TestProject::stopTar(last, stopFirst, path, operation, flags, failed);
            if (onEnd) {
                onEnd();
            }
        }
    } planter;
    makeFile("src/W/dir/f", 10);
    const QString first = makeArchive("a0.tgz", {"W/dir/f"});
    // Overwrites the source with 20 bytes after the first archive was packed with 10, so the size
    // of the restored file tells which archive wrote it last.
    makeFile("src/W/dir/f", 20);
    const QString second = makeArchive("a1.tgz", {"W/dir/f"});
    const QString out = dir.filePath("out");
    const QString elsewhere = dir.filePath("elsewhere");
    // Only W is made, not W/dir: creating a link fails when the name is already taken. The hook
    // below has to remove the restored folder for the same reason.
    QDir().mkpath(out + "/W");
    QDir().mkpath(elsewhere);
    const auto plant = [&] {
        return QFile::link(elsewhere, out + "/W/dir");
    };
    ASSERT_TRUE(plant());
    planter.onEnd = [&] {
        // Plants the link after the first archive only. Doing so after the second as well would
        // put a link where the final checks expect a real folder.
        if (planter.ends.size() == 1) {
            EXPECT_TRUE(QDir(out + "/W/dir").removeRecursively());
            EXPECT_TRUE(plant());
        }
    };

    IBackup peer(&planter);
    // The places are set while the jobs are queued and cleared before run, so each job has to
    // carry the places that were valid when it was prepared.
    peer.setFolderPlaces({{out, QStringLiteral("W/dir")}});
    const QString list = writeList("list", {QStringLiteral("-C \"%1\"").arg(out), "W/dir/f"});
    int i = 0;
    for (const QString& archive : {first, second}) {
        const auto v = CArchiveToolArgs::restore(CArchiveToolArgs::tools(), true, {}, false, true, list);
        peer.prepareForTar(v.args1, v.args2, v.args3, v.mainTaskIndex, TaskOperationRestore, i == 1 ? 3 : 1, i,
                           v.archivePathIndex, recordOf(archive));
        ++i;
    }
    peer.setFolderPlaces({});
    planter.tarRunning = 2;
    peer.run();
    ASSERT_TRUE(spinUntil([&] { return planter.ends.size() == 2 && !peer.isRunning(); }));
    EXPECT_EQ(planter.ends[0].flags, 0);
    EXPECT_EQ(planter.ends[1].flags, 0);
    // Had tar written through the link, the file would be in this folder.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(QFileInfo(out + "/W/dir").isSymLink());
    EXPECT_EQ(QFileInfo(out + "/W/dir/f").size(), 20);
    // Two replacements are expected, one before each archive; a check made only at the start of
    // the chain would log one.
    EXPECT_EQ(rec.fileLines.filter(QStringLiteral("The symbolic link \"%1/W/dir\" stood where").arg(out)).size(), 2)
        << rec.fileLines.join('\n').toStdString();
}

TEST_F(RestoreChain, TheUsersStopEndsTheWholeChain)
{
    IBackup peer(&project);
    queueChain(peer);
    // The missing archive is skipped before the chain starts; the stop comes while the first one runs.
    prompts.archives = {{std::nullopt, true}};
    peer.run();
    ASSERT_TRUE(peer.isRunning());
    peer.stopTar();
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty() && !peer.isRunning(); }));
    // Three jobs were queued but one end is reported: the jobs behind the stopped one vanish
    // without ends of their own.
    EXPECT_EQ(project.ends.size(), 1u);
    EXPECT_TRUE(project.ends[0].flags & CBackupTaskDesc::FlagStoppedByUser);
    EXPECT_TRUE(project.ends[0].last);
    EXPECT_EQ(peer.cmdVectorSize(), 0);
    EXPECT_EQ(project.tarRunning, 0);
    EXPECT_EQ(prompts.archiveRequests.size(), 1u);
}

class VolumeRestore : public TaskRun
{
protected:
    // An encrypted archive split into three volumes in dir/vol; answers the recorded name.
    QString makeSplitArchive()
    {
        // 5000 random bytes stay slightly above 5000 once packed and encrypted, so pieces of 2048
        // bytes come out as 2048 + 2048 + the rest: .aaa, .aab and .aac.
        makeFile("src/big.bin", 5000);
        QDir().mkpath(dir.filePath("vol"));
        QProcess shell;
        shell.setWorkingDirectory(dir.filePath("src"));
        shell.start("/bin/sh", {"-c", "tar -czf - big.bin | openssl des3 -salt -md md5 -pass pass:pw | split -b 2k -a 3 - \"$1\".",
                                "sh", dir.filePath("vol/full_Docs.tgz.3des")});
        EXPECT_TRUE(shell.waitForFinished(-1));
        EXPECT_TRUE(QFile::exists(dir.filePath("vol/full_Docs.tgz.3des.aac")));
        EXPECT_FALSE(QFile::exists(dir.filePath("vol/full_Docs.tgz.3des.aad")));
        QDir().mkpath(dir.filePath("out"));
        // No file has this name. The recorded form carries ".cnt" and the number of volumes in
        // place of a volume suffix, so it must match the count checked above.
        return dir.filePath("vol/full_Docs.tgz.3des.cnt3");
    }

    // ASSERT_ macros need a function returning void, so this helper answers nothing, while
    // makeSplitArchive, which returns a string, uses EXPECT_. The password must be the one the
    // volumes were encrypted with there.
    void queueRestore(IBackup& peer, const QString& recorded)
    {
        const QString list = writeList("list", {QStringLiteral("-C \"%1\"").arg(dir.filePath("out")), "big.bin"});
        const auto v = CArchiveToolArgs::restore(CArchiveToolArgs::tools(), true, "des3", true, false, list);
        // The first stage must be the volume reader, and its program has to exist on disk before
        // the pipeline can start.
        ASSERT_EQ(v.args1.value(0), CArchiveToolArgs::tools().volumeReader);
        ASSERT_TRUE(QFile::exists(v.args1.value(0)));
        peer.startTar(v.args1, v.args2, v.args3, v.mainTaskIndex, TaskOperationRestore, 0, 0, v.archivePathIndex,
                      recordOf(recorded), "pw");
    }
};

TEST_F(VolumeRestore, ThreeVolumesRestoreInOrder)
{
    const QString recorded = makeSplitArchive();
    IBackup peer(&project);
    queueRestore(peer, recorded);
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty(); }));
    EXPECT_EQ(project.ends[0].flags, 0);
    // The end names the recorded archive, not the volume that was read last.
    EXPECT_EQ(project.ends[0].path, recorded);
    EXPECT_TRUE(prompts.volumeRequests.empty());
    EXPECT_TRUE(rec.logged("full_Docs.tgz.3des.aac\" is restoring"));
    QFile restored(dir.filePath("out/big.bin"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    QFile original(dir.filePath("src/big.bin"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), original.readAll());
}

TEST_F(VolumeRestore, AMovedVolumeIsAskedForOnce)
{
    const QString recorded = makeSplitArchive();
    QDir().mkpath(dir.filePath("elsewhere"));
    ASSERT_TRUE(QFile::rename(dir.filePath("vol/full_Docs.tgz.3des.aab"), dir.filePath("elsewhere/full_Docs.tgz.3des.aab")));
    ASSERT_TRUE(QFile::rename(dir.filePath("vol/full_Docs.tgz.3des.aac"), dir.filePath("elsewhere/full_Docs.tgz.3des.aac")));
    // Two volumes were moved but one answer is given: the folder chosen for .aab must serve for
    // .aac as well.
    prompts.volumes = {{dir.filePath("elsewhere"), false}};
    IBackup peer(&project);
    queueRestore(peer, recorded);
    ASSERT_TRUE(spinUntil([&] { return !project.ends.empty(); }));
    ASSERT_EQ(prompts.volumeRequests.size(), 1u);
    EXPECT_EQ(prompts.volumeRequests[0].prompt, "Specify the location of the backup volume \"full_Docs.tgz.3des.aab\":");
    EXPECT_EQ(project.ends[0].flags, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("out/big.bin")));
}

// A missing volume is asked for before any stage starts, and cancelling that runs nothing. A volume that
// goes while the restore runs is asked for when its turn comes, and cancelling that ends every stage.
TEST_F(VolumeRestore, CancellingAMissingVolume)
{
    for (const bool whileRunning : {false, true}) {
        SCOPED_TRACE(whileRunning ? "gone while running" : "missing at the start");
        // Writes all three volumes anew, which brings back the .aab removed in the previous round.
        const QString recorded = makeSplitArchive();
        QFile::remove(dir.filePath("out/big.bin"));
        const QString gone = dir.filePath("vol/full_Docs.tgz.3des.aab");
        if (!whileRunning) {
            ASSERT_TRUE(QFile::remove(gone));
        }
        std::vector<pid_t> children;
        prompts.volumeRequests.clear();
        rec.fileLines.clear();
        // Runs while the question is open and collects the child processes of the test at that
        // moment. pgrep never lists itself, so only the stages of the pipeline are found.
        prompts.onVolumeAsked = [&] {
            QProcess ps;
            ps.start("pgrep", {"-P", QString::number(QCoreApplication::applicationPid())});
            ps.waitForFinished(-1);
            for (const QByteArray& line : ps.readAllStandardOutput().split('\n')) {
                if (!line.isEmpty()) {
                    children.push_back(line.toInt());
                }
            }
        };
        // Hides the fixture's project so that each round starts with an empty list of ends.
        TestProject project;
        IBackup peer(&project);
        queueRestore(peer, recorded);
        if (whileRunning) {
            // The volume reader has not asked for its first volume yet: that waits for the event loop.
            ASSERT_TRUE(QFile::remove(gone));
        }
        ASSERT_TRUE(spinUntil([&] {
            return !project.ends.empty();
        }));
        EXPECT_EQ(prompts.volumeRequests.size(), 1u);
        EXPECT_TRUE(project.ends[0].flags & CBackupTaskDesc::FlagFatal);
        EXPECT_FALSE(peer.isRunning());
        // vx2_cat, openssl and tar were running while the panel showed, or none was started yet.
        ASSERT_EQ(children.size(), whileRunning ? 3u : 0u);
        for (pid_t pid : children) {
            // Signal 0 delivers nothing and only tests whether the process exists. A child that
            // ended but was not waited for still exists, so the stages must be reaped too.
            EXPECT_NE(::kill(pid, 0), 0) << "stage " << pid << " is still there";
        }
        EXPECT_EQ(rec.logged("nothing was restored"), !whileRunning);
        // In the other round tar was already running and may have left a partial file, so the
        // output is checked only when nothing was started.
        if (!whileRunning) {
            EXPECT_FALSE(QFile::exists(dir.filePath("out/big.bin")));
        }
    }
}

} // namespace
