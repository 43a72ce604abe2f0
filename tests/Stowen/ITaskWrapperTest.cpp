/*
 * Runs ITaskWrapper on real child processes and checks what its controller receives: output
 * pieces, the start and end calls, and the exit statuses of up to three piped stages. Recorder
 * plays the controller and makeRunner builds a runner around it. Output and the normal end arrive
 * through the Qt event loop, so a test starts the job and then turns the loop until a condition
 * holds. RootPathTest covers the clone jobs, which go through the shared PrivilegedRunner instead
 * of a pipeline. A Recorder has to outlive a running runner, because releasing the runner still
 * reports the end.
 */
#include "Stowen/Tasks/ITaskWrapper.h"

#include "Stowen/Registry/CBackupContainer.h"

#include "Platform/Privileged/FakeAdminCredentialSource.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/WritePipe.h"

#include "testsupport/ProcessFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using ProcessFixtures::childrenOfTest;
using ProcessFixtures::runEventLoopUntil;
using ProcessFixtures::writeScript;

namespace {

// One appendOutput call. The input pipe is kept as a yes or no, so that no test holds on to the
// pointer after the call.
struct Piece
{
    QString text;
    int tool;
    bool stdError;
    bool hasInputPipe;
    int generalTaskCode;
};

// Stores what the runner reports and then calls the optional hooks from inside the callback. A
// hook can therefore answer a tool, read a status or run an event loop at the very moment the
// runner is delivering.
class Recorder : public ITaskWrapperController
{
public:
    std::vector<Piece> pieces;
    int started = 0;
    int finished = 0;
    std::function<void(const Piece&, WritePipe*)> onPiece;
    std::function<void()> onFinished;

    void processFinished() override
    {
        ++finished;
        if (onFinished) {
            onFinished();
        }
    }
    void processStarted() override
    {
        ++started;
    }
    void appendOutput(const QString& text, int tool, bool stdError, WritePipe* inputPipe, int generalTaskCode) override
    {
        // Stored before the hook runs, so a hook that looks at pieces.size() already counts the
        // current piece.
        pieces.push_back({text, tool, stdError, inputPipe != nullptr, generalTaskCode});
        if (onPiece) {
            // The reference points into the vector and is good only until the next piece is added,
            // so a hook must not use it after running an event loop.
            onPiece(pieces.back(), inputPipe);
        }
    }
    // One stream may arrive cut into several pieces, so tests compare the text put together per
    // stream and tool, not single pieces.
    QString joined(bool stdError, int tool) const
    {
        QString text;
        for (const Piece& piece : pieces) {
            if (piece.stdError == stdError && piece.tool == tool) {
                text += piece.text;
            }
        }
        return text;
    }
};

QStringList sh(const QString& script)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
}

// Lets the event loop run for a while, so that a second completion would have arrived.
void settle(int msecs = 1500)
{
    bool done = false;
    // The default time is longer than the runner's end delay, so an end that was still waiting
    // would fall within it.
    QTimer::singleShot(msecs, [&] {
        done = true;
    });
    runEventLoopUntil([&] {
        return done;
    });
}

// An empty argument list leaves that stage out. Stage numbers in terminationStatus and
// setPasswordForStage count from 1 in the order of these lists, and a tool code marks the output
// of its stage.
std::unique_ptr<ITaskWrapper> makeRunner(Recorder& recorder,
                                         const QStringList& args1,
                                         int tool1,
                                         int general,
                                         const QStringList& args2 = {},
                                         int tool2 = 0,
                                         const QStringList& args3 = {},
                                         int tool3 = 0)
{
    return std::make_unique<ITaskWrapper>(
        &recorder, args1, tool1, args2, tool2, args3, tool3, kTaskToolAll, 0, general);
}

// The pipeline test searches the children's command lines and environments for these bytes, so the
// value must not occur there for any other reason.
const QByteArray kPassword = "pipeline-Pa55word";

} // namespace

TEST(ITaskWrapperTest, OneStageDeliversBothStreamsAndItsRealStatus)
{
    Recorder recorder;
    auto runner = makeRunner(
        recorder, sh(QStringLiteral("echo out; echo err >&2; exit 3")), kTaskToolArchiver, kGeneralTaskBuild);
    // The status is read inside processFinished and not after the loop, because a controller must
    // be able to rely on it during that call. The -1 shows whether the hook ran.
    int statusAtEnd = -1;
    recorder.onFinished = [&] {
        statusAtEnd = runner->terminationStatus(1);
    };
    runner->startProcess();
    // Checked before the loop has turned: processStarted is called from within startProcess.
    EXPECT_EQ(recorder.started, 1);
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));

    EXPECT_EQ(recorder.joined(false, kTaskToolArchiver), QStringLiteral("out\n"));
    EXPECT_EQ(recorder.joined(true, kTaskToolArchiver), QStringLiteral("err\n"));
    for (const Piece& piece : recorder.pieces) {
        EXPECT_TRUE(piece.hasInputPipe);
        EXPECT_EQ(piece.generalTaskCode, kGeneralTaskBuild);
    }
    EXPECT_EQ(statusAtEnd, 3);
    // A stage that was not given and a number out of range both answer 0, so 0 alone does not
    // prove that a stage ran.
    EXPECT_EQ(runner->terminationStatus(2), 0);
    EXPECT_EQ(runner->terminationStatus(7), 0);
    EXPECT_FALSE(runner->isRunning());
    // Detaches the recorder before the runner goes; the count below must stay at 1.
    runner->clearNotifications();
    runner.reset();
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, JobEndsOnlyAfterItsStagesAreReaped)
{
    // The stage closes its streams at once but runs on: the job waits for its real status.
    Recorder recorder;
    // The shell closes both streams, so the runner sees their end about 1.5 seconds before the
    // process exits. Finishing on the closed streams alone would report 0, the answer for a
    // running stage, instead of 5.
    auto runner = makeRunner(
        recorder, sh(QStringLiteral("exec >&- 2>&-; sleep 1.5; exit 5")), kTaskToolOther, kGeneralTaskOtherBackup);
    int statusAtEnd = -1;
    recorder.onFinished = [&] {
        statusAtEnd = runner->terminationStatus(1);
    };
    runner->startProcess();
    EXPECT_EQ(runner->terminationStatus(1), 0); // still runs
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    EXPECT_EQ(statusAtEnd, 5);
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, BuildPipelineThenRestoreThroughTheVolumeReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString archives = dir.filePath(QStringLiteral("archives"));
    const QString restored = dir.filePath(QStringLiteral("restored"));
    QDir().mkpath(source);
    QDir().mkpath(archives);
    QDir().mkpath(restored);
    QByteArray content;
    // Gives about 186 KB of digits. Compressed, it must still be larger than the 16k of one
    // volume, or the later check for at least two volumes fails.
    for (int i = 0; i < 20000; ++i) {
        content += QByteArray::number(i * 7919) + ' ';
    }
    {
        // The inner block closes the file, so its whole content is on disk before tar reads it.
        QFile file(source + QStringLiteral("/data.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // split appends its three-letter suffix to this prefix, so the volumes end in aaa, aab and so
    // on. The restore hands the same prefix to vx2_cat.
    const QString prefix = archives + QStringLiteral("/Full-Test.tar.gz.aes256.");

    // Build: tar | openssl | split. Only split's standard output is read (it writes none).
    Recorder build;
    auto runner = makeRunner(build,
                             {QStringLiteral("/usr/bin/tar"),
                              QStringLiteral("-czvvf"),
                              QStringLiteral("-"),
                              QStringLiteral("-C"),
                              source,
                              QStringLiteral("data.txt")},
                             kTaskToolArchiver,
                             kGeneralTaskBuild,
                             {QStringLiteral("/usr/bin/openssl"),
                              QStringLiteral("enc"),
                              QStringLiteral("-e"),
                              QStringLiteral("-aes-256-cbc"),
                              QStringLiteral("-md"),
                              QStringLiteral("md5"),
                              QStringLiteral("-salt"),
                              QStringLiteral("-pass"),
                              QStringLiteral("fd:3")},
                             kTaskToolEncryption,
                             {QStringLiteral("/usr/bin/split"),
                              QStringLiteral("-b"),
                              QStringLiteral("16k"),
                              QStringLiteral("-a"),
                              QStringLiteral("3"),
                              QStringLiteral("-"),
                              prefix},
                             kTaskToolSplitter);
    // openssl takes the password from descriptor 3, as its fd:3 argument says, so it appears
    // neither in the arguments nor in the environment. It is handed over before the start, for
    // stage 2, where openssl runs.
    ASSERT_TRUE(runner->setPasswordForStage(2, kPassword));
    bool passwordSeen = false;
    // The look at the children happens while output arrives, because after the end there are no
    // processes left to inspect. One sighting is enough: the flag is never cleared.
    build.onPiece = [&](const Piece&, WritePipe*) {
        for (uint32_t pid : childrenOfTest()) {
            passwordSeen = passwordSeen || ProcessTable::commandLine(pid).contains(kPassword)
                || ProcessTable::environment(pid).contains(kPassword);
        }
    };
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return build.finished > 0;
    }));
    EXPECT_EQ(build.finished, 1);
    EXPECT_FALSE(passwordSeen);
    // The archive itself goes to tar's standard output, so tar lists the file names on standard
    // error. That stream reaches the controller from each stage under its own tool code, as
    // openssl's warning on the next line shows.
    EXPECT_TRUE(build.joined(true, kTaskToolArchiver).contains(QStringLiteral("data.txt")));
    EXPECT_TRUE(build.joined(true, kTaskToolEncryption).contains(QStringLiteral("deprecated key derivation")));
    // A piece from standard output would mean that archive data had left the pipeline and reached
    // the controller.
    for (const Piece& piece : build.pieces) {
        EXPECT_TRUE(piece.stdError) << piece.text.toStdString();
    }
    for (int stage = 1; stage <= 3; ++stage) {
        EXPECT_EQ(runner->terminationStatus(stage), 0) << stage;
    }
    runner.reset();
    const QStringList volumes = QDir(archives).entryList(QDir::Files, QDir::Name);
    // Sorted by name, the suffixes give the order in which split wrote the volumes. The restore
    // below answers in this order.
    ASSERT_GE(volumes.size(), 2);
    EXPECT_EQ(volumes.first(), QStringLiteral("Full-Test.tar.gz.aes256.aaa"));

    // Restore: vx2_cat | openssl -d | tar -x, answering each request of vx2_cat on its standard input.
    Recorder restore;
    runner = makeRunner(restore,
                        {ProcessFixtures::bundleResource(QStringLiteral("vx2_cat")), prefix},
                        kTaskToolVolumeReader,
                        kGeneralTaskRestore,
                        {QStringLiteral("/usr/bin/openssl"),
                         QStringLiteral("enc"),
                         QStringLiteral("-d"),
                         QStringLiteral("-aes-256-cbc"),
                         QStringLiteral("-md"),
                         QStringLiteral("md5"),
                         QStringLiteral("-pass"),
                         QStringLiteral("fd:3")},
                        kTaskToolEncryption,
                        {QStringLiteral("/usr/bin/tar"),
                         QStringLiteral("-xzvf"),
                         QStringLiteral("-"),
                         QStringLiteral("--no-wildcards"),
                         QStringLiteral("-C"),
                         restored},
                        kTaskToolArchiver);
    ASSERT_TRUE(runner->setPasswordForStage(2, kPassword));
    int requests = 0;
    // vx2_cat asks for its next file with the line input_file_name on standard error and reads the
    // answer from standard input. With two volumes there are three requests, answered with the
    // paths ending in aaa and aab and then with a dash, which ends the input. Without that last
    // answer the reader would go on waiting and the job would not end.
    restore.onPiece = [&](const Piece& piece, WritePipe* input) {
        if (piece.tool != kTaskToolVolumeReader || !piece.stdError) {
            return;
        }
        // A piece may hold several lines, so a request is looked for line by line.
        for (const QString& line : piece.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line == QStringLiteral("input_file_name")) {
                const QString answer = requests < volumes.size() ? archives + QLatin1Char('/') + volumes.at(requests)
                                                                 : QStringLiteral("-");
                ++requests;
                // A failed assertion leaves just this lambda; the test itself goes on in the loop
                // below.
                ASSERT_TRUE(input->writeLine(answer));
            }
        }
    };
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return restore.finished > 0;
    }));
    EXPECT_EQ(requests, volumes.size() + 1);
    for (int stage = 1; stage <= 3; ++stage) {
        EXPECT_EQ(runner->terminationStatus(stage), 0) << stage;
    }
    QFile back(restored + QStringLiteral("/data.txt"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // Compared as a plain bool, so a mismatch does not print two texts of some 186 KB.
    EXPECT_TRUE(back.readAll() == content);
    // The restore recorder was declared after the runner and would be destroyed before it, so the
    // runner is released here first.
    runner.reset();
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, NothingArrivesWhileTheControllerRunsALoopOfItsOwn)
{
    // The controller answers the first line from inside appendOutput and then runs an event loop of
    // its own, as a dialog does, for longer than the end delay: the rest of the output and the end
    // wait until it returns.
    Recorder recorder;
    // The script blocks in read until the hook has answered. Its remaining output and its exit
    // then fall into the time the hook spends in its own loop.
    auto runner = makeRunner(recorder,
                             sh(QStringLiteral("echo first >&2; read answer; echo \"got $answer\"; echo more >&2")),
                             kTaskToolOther,
                             kGeneralTaskOtherBackup);
    // Counts how many controller callbacks are open at once. A deepest value of 1 means that no
    // call came in while another was still running.
    int depth = 0;
    int deepest = 0;
    recorder.onPiece = [&](const Piece&, WritePipe* input) {
        deepest = std::max(deepest, ++depth);
        if (recorder.pieces.size() == 1) {
            ASSERT_TRUE(input->writeLine(QStringLiteral("yes")));
            // Turns the event loop inside the callback. Anything the runner delivered now would
            // enter the hook a second time and raise depth to 2.
            settle();
        }
        --depth;
    };
    recorder.onFinished = [&] {
        // The end counts as one level on top of any open piece, so an end reported during the
        // nested loop would also give 2.
        deepest = std::max(deepest, depth + 1);
    };
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(recorder.joined(true, kTaskToolOther), QStringLiteral("first\nmore\n"));
    EXPECT_EQ(recorder.joined(false, kTaskToolOther), QStringLiteral("got yes\n"));
    EXPECT_EQ(runner->terminationStatus(1), 0);
    settle(200);
    EXPECT_EQ(recorder.finished, 1);
}

TEST(ITaskWrapperTest, StopWhileTheEndTimerIsPendingFinishesOnce)
{
    Recorder recorder;
    auto runner = makeRunner(
        recorder, {QStringLiteral("/bin/echo"), QStringLiteral("hello")}, kTaskToolOther, kGeneralTaskOtherBackup);
    runner->startProcess();
    // At this point echo is done and the end is scheduled but not yet reported, which leaves a
    // short window for the stop.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return runner->isEndTimerPending();
    }));
    // The stop reports the end before it returns, so the count is checked without turning the
    // loop. The timer must then not report it again, and the output that came earlier is kept.
    runner->stopProcess();
    EXPECT_EQ(recorder.finished, 1);
    settle();
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.joined(false, kTaskToolOther), QStringLiteral("hello\n"));
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, StopWhileTheVolumeReaderWaitsReturnsAtOnce)
{
    Recorder recorder;
    auto runner = makeRunner(recorder,
                             {ProcessFixtures::bundleResource(QStringLiteral("vx2_cat"))},
                             kTaskToolVolumeReader,
                             kGeneralTaskRestore,
                             {QStringLiteral("/bin/cat")},
                             kTaskToolOther);
    bool asked = false;
    recorder.onPiece = [&](const Piece& piece, WritePipe*) {
        asked = asked || piece.text.contains(QStringLiteral("input_file_name"));
    };
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return asked;
    }));
    // No answer was written, so the reader is still blocked on its standard input. The stop must
    // end it without one and report the end before returning.
    runner->stopProcess();
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_FALSE(runner->isRunning());
    settle(200);
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, TerminateEndsEveryStageAndFinishesOnce)
{
    Recorder recorder;
    // Stage 2 ignores SIGTERM: it is killed after the grace period.
    auto runner = makeRunner(recorder,
                             {QStringLiteral("/bin/sleep"), QStringLiteral("30")},
                             kTaskToolArchiver,
                             kGeneralTaskBuild,
                             sh(QStringLiteral("trap '' TERM; echo ready >&2; exec sleep 30")),
                             kTaskToolEncryption);
    runner->startProcess();
    // The shell sets its trap before it prints ready, and an ignored signal stays ignored across
    // exec. Waiting for the word makes sure that SIGTERM can't end stage 2.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.joined(true, kTaskToolEncryption).contains(QStringLiteral("ready"));
    }));
    EXPECT_TRUE(runner->isRunning());
    // A stage that still runs answers 0, the same as one that succeeded; isRunning tells the two
    // apart.
    EXPECT_EQ(runner->terminationStatus(1), 0);
    EXPECT_TRUE(runner->terminateProcess());
    EXPECT_EQ(recorder.finished, 1);
    // A stage ended by a signal answers 128 plus the signal number, as a shell does: 128 + 15 =
    // 143 for the first stage and 128 + 9 = 137 for the one that had to be killed.
    EXPECT_EQ(runner->terminationStatus(1), 128 + SIGTERM);
    EXPECT_EQ(runner->terminationStatus(2), 128 + SIGKILL);
    EXPECT_TRUE(childrenOfTest().isEmpty());
    // With nothing left to end, a second call still answers true and must not report another end.
    EXPECT_TRUE(runner->terminateProcess());
    settle();
    EXPECT_EQ(recorder.finished, 1);
}

TEST(ITaskWrapperTest, ReleasingARunningRunnerEndsItsStages)
{
    Recorder recorder;
    auto runner = makeRunner(
        recorder, {QStringLiteral("/bin/sleep"), QStringLiteral("30")}, kTaskToolOther, kGeneralTaskOtherBackup);
    runner->startProcess();
    // Without clearNotifications the recorder is still attached, so it is told of the end while
    // the runner is being destroyed. The recorder is declared first and therefore still exists.
    runner.reset();
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_TRUE(childrenOfTest().isEmpty());
}

TEST(ITaskWrapperTest, StageThatCannotStartIsReported)
{
    Recorder recorder;
    auto runner = makeRunner(recorder,
                             {QStringLiteral("/bin/echo"), QStringLiteral("data")},
                             kTaskToolArchiver,
                             kGeneralTaskBuild,
                             {QStringLiteral("/nonexistent/openssl")},
                             kTaskToolEncryption);
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    // The failed start appears as standard error text of the stage's own tool, beginning with the
    // path that could not be run.
    EXPECT_TRUE(recorder.joined(true, kTaskToolEncryption).startsWith(QStringLiteral("/nonexistent/openssl: ")));
    // 127 is the status a shell gives for a command it can't find.
    EXPECT_EQ(runner->terminationStatus(2), 127);
    settle(200);
    EXPECT_EQ(recorder.finished, 1);
}

// A build's tools write the archive, its volumes or its encrypted form: each stage makes its files for
// the user alone, whatever the session's mask. Every other job keeps the session's mask: a restore's
// archiver gives each file the mode the archive stores, within it.
TEST(ITaskWrapperTest, OnlyABuildsStagesMakeTheirFilesForTheUserAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ProcessFixtures::FileCreationMask session(022);
    // The mask's bits are taken from the 0666 that the shell asks for when it creates a file: 0666
    // without 0077 leaves 600, and 0666 without 0022 leaves 644.
    const struct
    {
        int general;
        const char* mask;
        const char* file;
    } rows[] = {
        {kGeneralTaskBuild, "0077", "600"},
        {kGeneralTaskRestore, "0022", "644"},
        {kGeneralTaskOtherBackup, "0022", "644"},
        {kGeneralTaskSynchronize, "0022", "644"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.general);
        const QString file = dir.filePath(QStringLiteral("written-%1").arg(row.general));
        Recorder recorder;
        // Each stage prints its mask on standard error, which goes to the recorder, while the data
        // travels through the pipe. The last stage creates the file whose mode is checked.
        auto runner = makeRunner(recorder,
                                 sh(QStringLiteral("umask >&2; echo data")),
                                 kTaskToolArchiver,
                                 row.general,
                                 sh(QStringLiteral("umask >&2; cat")),
                                 kTaskToolEncryption,
                                 sh(QStringLiteral("umask >&2; cat > '%1'").arg(file)),
                                 kTaskToolSplitter);
        runner->startProcess();
        ASSERT_TRUE(runEventLoopUntil([&] {
            return recorder.finished > 0;
        }));
        for (int tool : {kTaskToolArchiver, kTaskToolEncryption, kTaskToolSplitter}) {
            EXPECT_EQ(recorder.joined(true, tool).toStdString(), std::string(row.mask) + "\n") << tool;
        }
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        // Drops the file type bits from st_mode, so that the permission bits alone are printed in
        // octal.
        EXPECT_EQ(QString::number(st.st_mode & 07777, 8).toStdString(), row.file);
    }
    // The mask belongs to the whole process, so a build must narrow it for its stages without
    // changing it here.
    EXPECT_EQ(ProcessFixtures::currentFileCreationMask(), mode_t(022));
}

TEST(ITaskWrapperTest, GetTaskToolFromPath)
{
    // The registry's form: its own tool paths and the bundle's vx2_cat.
    CBackupContainer registry;
    EXPECT_EQ(registry.getTaskToolFromPath(registry.getTarTool()), kTaskToolArchiver);
    EXPECT_EQ(registry.getTaskToolFromPath(ProcessFixtures::bundleResource(QStringLiteral("vx2_cat"))),
              kTaskToolVolumeReader);

    const QString cat = QStringLiteral("/app/Contents/Resources/vx2_cat");
    // The three empty strings name no tool paths of their own, yet tar, split and openssl are
    // still recognised. A path that matches none of the tools, such as rsync's, gives 0.
    EXPECT_EQ(ITaskWrapper::getTaskToolFromPath(QStringLiteral("/usr/bin/tar"), QString(), QString(), QString(), cat),
              1);
    EXPECT_EQ(ITaskWrapper::getTaskToolFromPath(QStringLiteral("/usr/bin/split"), QString(), QString(), QString(), cat),
              3);
    EXPECT_EQ(
        ITaskWrapper::getTaskToolFromPath(QStringLiteral("/usr/bin/openssl"), QString(), QString(), QString(), cat), 2);
    EXPECT_EQ(ITaskWrapper::getTaskToolFromPath(cat, QString(), QString(), QString(), cat), 4);
    EXPECT_EQ(ITaskWrapper::getTaskToolFromPath(QStringLiteral("/usr/bin/rsync"), QString(), QString(), QString(), cat),
              0);
    // The archiver is tested first, even when one path is given for two tools.
    EXPECT_EQ(ITaskWrapper::getTaskToolFromPath(
                  QStringLiteral("/x/tool"), QStringLiteral("/x/tool"), QStringLiteral("/x/tool"), QString(), cat),
              1);
}

namespace {

// Fixture for the jobs that run through PrivilegedRunner. It makes a small source tree, a
// resources folder and the path of a target that does not exist yet, and it collects the clone log
// in m_log.
class RootPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_resources = m_dir.filePath(QStringLiteral("Resources"));
        m_source = m_dir.filePath(QStringLiteral("source"));
        m_target = m_dir.filePath(QStringLiteral("target"));
        QDir().mkpath(m_resources);
        QDir().mkpath(m_source + QStringLiteral("/sub"));
        writeScript(m_source + QStringLiteral("/sub/file.txt"), "clone me\n");
        // The runner is one object shared by the whole process, so whatever is set on it here or
        // in a test is undone in TearDown.
        PrivilegedRunner::shared().setBackendOverride(PrivilegedRunner::Backend::Direct);
        // The bootable clone tests put their vsdbutil and bless scripts in the folder of this
        // path, and the logged command lines show them being run from there.
        PrivilegedRunner::shared().setHelperPath(m_resources + QStringLiteral("/vx2_roothelper"));
        // Keeps type, target and text in one string, such as "1 2 Warning: ...". The callback
        // holds this fixture's pointer, so it has to be removed before the fixture is gone.
        ITaskWrapper::setCloneLogger([this](const QString& text, int type, int target) {
            m_log.append(QStringLiteral("%1 %2 %3").arg(type).arg(target).arg(text));
        });
    }
    void TearDown() override
    {
        ITaskWrapper::setCloneLogger(nullptr);
        PrivilegedRunner::shared().setBackendOverride(std::nullopt);
        PrivilegedRunner::shared().setHelperPath(QString());
        // A test may have set a source that was a local of its own and no longer exists by now.
        PrivilegedRunner::shared().setCredentialSource(nullptr);
        EXPECT_TRUE(childrenOfTest().isEmpty());
    }
    // The double dash ends rsync's options, so a path can't be taken for one. Callers add a slash
    // to the source, which copies its contents: the file lands in target/sub and not in
    // target/source/sub.
    QStringList rsync(const QString& from, const QString& to) const
    {
        return {ProcessFixtures::bundleResource(QStringLiteral("rsync3")),
                QStringLiteral("-a"),
                QStringLiteral("--"),
                from,
                to};
    }

    QTemporaryDir m_dir;
    QString m_resources;
    QString m_source;
    QString m_target;
    QStringList m_log;
};

} // namespace

TEST_F(RootPathTest, CloneRunsRsyncAsRootAndReportsItsStatus)
{
    Recorder recorder;
    auto runner = makeRunner(recorder, rsync(m_source + '/', m_target), kTaskToolRsync, kGeneralTaskClone);
    int status = -1;
    recorder.onFinished = [&] {
        status = runner->terminationStatus(1);
    };
    runner->startProcess();
    EXPECT_FALSE(runner->isTerminatedByUser());
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    // Unlike a pipeline, a root run does not call processStarted.
    EXPECT_EQ(recorder.started, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFile::exists(m_target + QStringLiteral("/sub/file.txt")));
    // The shell's process id is the protocol's: kept by the runner, never passed on as output.
    const uint32_t shellPid = runner->rootProcessId();
    EXPECT_NE(shellPid, 0u);
    EXPECT_NE(shellPid, uint32_t(::getpid()));
    for (const Piece& piece : recorder.pieces) {
        EXPECT_FALSE(piece.text.startsWith(QString::number(shellPid)));
    }
    for (const Piece& piece : recorder.pieces) {
        EXPECT_FALSE(piece.stdError);
        // A root run offers the controller no input pipe, so its output can't be answered.
        EXPECT_FALSE(piece.hasInputPipe);
        EXPECT_EQ(piece.tool, kTaskToolRsync);
    }
    // A plain clone has no preparation steps and therefore logs no command lines.
    EXPECT_TRUE(m_log.isEmpty());
    runner.reset();

    // A failing rsync: its own status (23), through the shell.
    Recorder failing;
    // The source folder does not exist. rsync reports this as a partial transfer, status 23, and
    // the shell in between must pass that number on unchanged.
    runner = makeRunner(
        failing, rsync(m_dir.filePath(QStringLiteral("missing/")), m_target), kTaskToolRsync, kGeneralTaskClone);
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return failing.finished > 0;
    }));
    EXPECT_EQ(runner->terminationStatus(1), 23);
    // rsync's messages come on their own stream, apart from its file lines.
    EXPECT_TRUE(failing.joined(true, kTaskToolRsync).contains(QStringLiteral("rsync:")));
    EXPECT_FALSE(failing.joined(false, kTaskToolRsync).contains(QStringLiteral("rsync:")));
    for (const Piece& piece : failing.pieces) {
        EXPECT_FALSE(piece.hasInputPipe);
    }
}

TEST_F(RootPathTest, BootableCloneRunsTheStepsInOrderAndWarnsOnAFailedStep)
{
    // Both scripts append their name to a file beside them, which records the order in which they
    // really ran. bless also fails, to bring out the warning.
    writeScript(m_resources + QStringLiteral("/vsdbutil"), "echo vsdbutil >> \"$(dirname \"$0\")/steps\"\n");
    writeScript(m_resources + QStringLiteral("/bless"), "echo bless >> \"$(dirname \"$0\")/steps\"\nexit 1\n");
    // The steps run only for a target that exists, so it is made beforehand.
    QDir().mkpath(m_target);
    Recorder recorder;
    auto runner = makeRunner(recorder, rsync(m_source + '/', m_target), kTaskToolRsync, kGeneralTaskBootableClone);
    runner->startProcess();
    // Already true before the loop has turned, so the steps take place inside startProcess. The
    // copy itself ends later, through the loop.
    EXPECT_TRUE(runner->isTerminatedByClonePreparer());
    EXPECT_FALSE(runner->isTerminatedByUser());
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    // A failed step costs the clone its bootability but does not hold back the copy.
    EXPECT_TRUE(QFile::exists(m_target + QStringLiteral("/sub/file.txt")));

    const QString coreServices = m_target + QStringLiteral("/System/Library/CoreServices");
    // The whole list is compared, so the order counts as well: vsdbutil, the folder for bless,
    // bless, and last the warning. Command lines go to target 20 and the warning to target 2.
    EXPECT_EQ(
        m_log,
        QStringList({QStringLiteral("1 20 command line: sudo   %1/vsdbutil  -a  %2").arg(m_resources, m_target),
                     QStringLiteral("1 20 command line: sudo   /usr/bin/mkdir  -p  -m  0755  --  %1").arg(coreServices),
                     QStringLiteral("1 20 command line: sudo   %1/bless  --folder  %2").arg(m_resources, coreServices),
                     QStringLiteral("1 2 Warning: Utility bless couldn't start. Clone will not be bootable.")}));
    QFile steps(m_resources + QStringLiteral("/steps"));
    ASSERT_TRUE(steps.open(QIODevice::ReadOnly));
    EXPECT_EQ(steps.readAll(), QByteArray("vsdbutil\nbless\n"));
}

TEST_F(RootPathTest, BootableCloneNeverFollowsALinkPlantedOnTheDestination)
{
    writeScript(m_resources + QStringLiteral("/vsdbutil"), "exit 0\n");
    writeScript(m_resources + QStringLiteral("/bless"), "echo bless >> \"$(dirname \"$0\")/steps\"\n");
    QDir().mkpath(m_target);
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    // The target's System entry now leads out of the target. A plain mkdir -p would follow it and
    // create Library/CoreServices in the other folder.
    ASSERT_TRUE(QFile::link(elsewhere, m_target + QStringLiteral("/System")));
    Recorder recorder;
    auto runner = makeRunner(recorder, rsync(m_source + '/', m_target), kTaskToolRsync, kGeneralTaskBootableClone);
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    EXPECT_TRUE(runner->isTerminatedByClonePreparer());
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/Library")));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // The refused folder is reported in the log with its full path, and the clone job still comes
    // to its end.
    EXPECT_TRUE(
        m_log.contains(QStringLiteral("1 2 Warning: Folder \"%1\" could not be created. Clone will not be bootable.")
                           .arg(m_target + QStringLiteral("/System/Library/CoreServices"))))
        << m_log.join(u'\n').toStdString();
}

TEST_F(RootPathTest, BootableCloneToAMissingFolderSkipsTheSteps)
{
    Recorder recorder;
    auto runner = makeRunner(recorder, rsync(m_source + '/', m_target), kTaskToolRsync, kGeneralTaskBootableClone);
    runner->startProcess();
    ASSERT_TRUE(runEventLoopUntil([&] {
        return recorder.finished > 0;
    }));
    // With no target folder there is nothing to prepare, so no step is logged and the flag stays
    // false. rsync then creates the target by itself.
    EXPECT_TRUE(m_log.isEmpty());
    EXPECT_FALSE(runner->isTerminatedByClonePreparer());
    EXPECT_TRUE(QFile::exists(m_target + QStringLiteral("/sub/file.txt")));
}

TEST_F(RootPathTest, TerminateStopsTheRootToolAndFinishesOnce)
{
    Recorder recorder;
    auto runner =
        makeRunner(recorder, {QStringLiteral("/bin/sleep"), QStringLiteral("30")}, kTaskToolRsync, kGeneralTaskClone);
    runner->startProcess();
    // The id stays 0 until the shell has sent it, and the search for its child below needs it.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return runner->rootProcessId() != 0;
    })); // the shell's id
    // Waits until sleep really runs under the shell, so that the termination meets a running tool
    // and not a shell that is still starting.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return ITaskWrapper::getPIDOfChildProcessName("sleep", runner->rootProcessId()).pid != 0;
    }));
    EXPECT_TRUE(runner->isRunning());
    EXPECT_TRUE(runner->terminateProcess());
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_FALSE(runner->isRunning());
    // The signal status of the tool, 128 + 15 = 143, comes back the same way as for a pipeline
    // stage.
    EXPECT_EQ(runner->terminationStatus(1), 128 + SIGTERM);
    settle();
    EXPECT_EQ(recorder.finished, 1);
}

TEST_F(RootPathTest, RootRunThatCannotStartStillFinishesOnce)
{
    // Kept credentials that sudo refuses: the run never starts.
    FakeAdminCredentialSource credentials;
    credentials.credentials = AdminCredentialSource::Credentials {QStringLiteral("admin"), "wrong"};
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // Reads its whole input before refusing, so that whoever writes the password does not hit a
    // closed pipe.
    writeScript(bin + QStringLiteral("/sudo"), "cat > /dev/null; echo 'Sorry, try again.' >&2; exit 1\n");
    // 126 is the status pkexec gives when the user dismisses its dialog.
    writeScript(bin + QStringLiteral("/pkexec"), "exit 126\n");
    // Puts the folder at the front of PATH, so that these two scripts are found before the
    // system's sudo and pkexec.
    ProcessFixtures::PathPrefix path(bin);
    PrivilegedRunner::shared().setCredentialSource(&credentials);

    struct Row
    {
        const char* name;
        PrivilegedRunner::Backend backend;
    };
    for (const Row& row : {Row {"sudo refuses", PrivilegedRunner::Backend::Sudo},
                           Row {"pkexec dismissed", PrivilegedRunner::Backend::Pkexec}}) {
        SCOPED_TRACE(row.name);
        PrivilegedRunner::shared().setBackendOverride(row.backend);
        Recorder recorder;
        auto runner = makeRunner(recorder, rsync(m_source + '/', m_target), kTaskToolRsync, kGeneralTaskClone);
        runner->startProcess();
        ASSERT_TRUE(runEventLoopUntil([&] {
            return recorder.finished > 0;
        }));
        // A refused password and a dismissed dialog both count as ended by the user, and the end
        // is still reported once.
        EXPECT_TRUE(runner->isTerminatedByUser());
        settle(200);
        EXPECT_EQ(recorder.finished, 1);
        // rsync would have created the target, so its absence shows that the tool never ran.
        EXPECT_FALSE(QFile::exists(m_target));
    }
}
