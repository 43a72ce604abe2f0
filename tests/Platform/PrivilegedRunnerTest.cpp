#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Privileged/FakeAdminCredentialSource.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/StreamReader.h"

#include "testsupport/ProcessFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using ProcessFixtures::writeScript;

namespace {

const QByteArray kPassword = "s3cret-Adm1n-pw";

// A stand-in pkexec: notes its arguments, then runs the program as the real one would after a
// granted request; with a file "refuse" beside it, it refuses as a dismissed dialog does.
const QByteArray kPkexecScript = R"SH(dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/pkexec.args"
if [ -e "$dir/refuse" ]; then exit 126; fi
exec "$@"
)SH";

// A stand-in sudo: "-S -k -p '' -- program ..." reads the password line from standard input, checks
// it against the test's file and runs the program, which reads what follows on that input. Each call
// notes its own argument vector and environment from /proc.
const QByteArray kSudoScript = R"SH(dir=$(dirname "$0")
cat /proc/$$/cmdline /proc/$$/environ >> "$dir/sudo.proc"
printf '%s\n' "$*" >> "$dir/sudo.calls"
[ "$1" = "-S" ] && [ "$2" = "-k" ] && [ "$3" = "-p" ] && [ -z "$4" ] && [ "$5" = "--" ] || { echo "sudo: usage" >&2; exit 1; }
IFS= read -r line || exit 1
[ "$line" = "$(cat "$dir/expected")" ] || { echo "Sorry, try again." >&2; exit 1; }
# With a file "nofile" beside it, the password check lowers the caller's limit of open descriptors to the
# number in the file, so that what the caller opens next fails.
if [ -e "$dir/nofile" ] && [ "$6" = /usr/bin/true ]; then prlimit --pid "$PPID" --nofile="$(cat "$dir/nofile"):"; fi
shift 5
exec "$@"
)SH";

// A bootability stand-in that notes the argument vectors and environments of itself and of the
// process that runs it (the helper), then answers.
const QByteArray kBlessScript = R"SH(dir=$(dirname "$0")
cat /proc/$$/cmdline /proc/$$/environ /proc/$PPID/cmdline /proc/$PPID/environ > "$dir/bless.proc"
echo "blessed $*"
echo "to stderr" >&2
exit 4
)SH";

// Puts the process's limit of open descriptors back as it was when made.
class DescriptorLimitScope
{
public:
    DescriptorLimitScope()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
    }
    ~DescriptorLimitScope()
    {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorLimitScope(const DescriptorLimitScope&) = delete;
    DescriptorLimitScope& operator=(const DescriptorLimitScope&) = delete;

private:
    rlimit m_saved {};
};

class PrivilegedRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_bin = m_dir.filePath(QStringLiteral("bin"));
        m_helperDir = m_dir.filePath(QStringLiteral("Resources"));
        QDir().mkpath(m_bin);
        QDir().mkpath(m_helperDir);
        // The helper runs only the tools beside it (and the system's rsync and mkdir).
        ASSERT_TRUE(QFile::copy(ProcessFixtures::bundleResource(QStringLiteral("vx2_roothelper")), helper()));
        QFile::setPermissions(helper(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeScript(m_helperDir + QStringLiteral("/bless"), kBlessScript);
        writeScript(m_bin + QStringLiteral("/pkexec"), kPkexecScript);
        writeScript(m_bin + QStringLiteral("/sudo"), kSudoScript);
        QFile expected(m_bin + QStringLiteral("/expected"));
        ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
        expected.write(kPassword + '\n');
        expected.close();

        m_runner.setHelperPath(helper());
        m_runner.setCredentialSource(&m_credentials);
        m_runner.setSudoPath(m_bin + QStringLiteral("/sudo"));
        m_runner.setPkexecPath(m_bin + QStringLiteral("/pkexec"));
    }

    // Keeps the administrator's credentials in the source, in a buffer of their own (so that wiping it
    // never reaches kPassword), and answers a second holder of that very buffer.
    QByteArray keepCredentials()
    {
        m_credentials.credentials = AdminCredentialSource::Credentials {
            QStringLiteral("admin"), QByteArray(kPassword.constData(), kPassword.size())};
        return m_credentials.credentials->password;
    }
    QString helper() const
    {
        return m_helperDir + QStringLiteral("/vx2_roothelper");
    }
    QByteArray readFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_helperDir;
    FakeAdminCredentialSource m_credentials;
    PrivilegedRunner m_runner;
};

} // namespace

TEST_F(PrivilegedRunnerTest, DirectBackendRunsRsyncUnderTheShell)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Direct);
    const QString source = m_dir.filePath(QStringLiteral("source"));
    const QString target = m_dir.filePath(QStringLiteral("target"));
    QDir().mkpath(source);
    writeScript(source + QStringLiteral("/file.txt"), "content\n");

    PrivilegedRunner::RunResult result = m_runner.run(
        {QStringLiteral("/usr/bin/rsync"), QStringLiteral("-a"), QStringLiteral("--"), source + '/', target});
    EXPECT_TRUE(result.authorized);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/file.txt")));

    // A failing rsync reports its own status (23: partial transfer; the source is missing).
    result = m_runner.run({QStringLiteral("/usr/bin/rsync"),
                           QStringLiteral("-a"),
                           QStringLiteral("--"),
                           m_dir.filePath(QStringLiteral("missing/")),
                           target});
    EXPECT_TRUE(result.authorized);
    EXPECT_EQ(result.exitStatus, 23);
    EXPECT_TRUE(result.output.contains("rsync"));
}

// Tools run as root get a fixed environment, on the direct path and through the helper: nothing of
// the caller's (its HOME, a variable of its own) reaches them.
TEST_F(PrivilegedRunnerTest, ToolsRunAsRootGetTheFixedEnvironment)
{
    const QByteArray previous = qgetenv("VX_FROM_THE_CALLER");
    qputenv("VX_FROM_THE_CALLER", "leaked");
    const QStringList expected = {QStringLiteral("HOME=/root"),
                                  QStringLiteral("LC_ALL=C.UTF-8"),
                                  QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
    const auto environmentOf = [](const QByteArray& output) {
        QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };

    m_runner.setBackendOverride(PrivilegedRunner::Backend::Direct);
    PrivilegedRunner::RunResult result = m_runner.run({QStringLiteral("/usr/bin/env")});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(environmentOf(result.output), expected) << result.output.constData();

    // Through the helper (a stand-in tool beside it prints the environment it was given).
    writeScript(m_helperDir + QStringLiteral("/vsdbutil"), "tr '\\0' '\\n' < /proc/$$/environ\n");
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    result = m_runner.run({m_helperDir + QStringLiteral("/vsdbutil")});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(environmentOf(result.output), expected) << result.output.constData();

    if (previous.isNull()) {
        qunsetenv("VX_FROM_THE_CALLER");
    } else {
        qputenv("VX_FROM_THE_CALLER", previous);
    }
}

TEST_F(PrivilegedRunnerTest, VectorLongerThanTheLimitIsRefused)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Direct);
    QStringList argv {QStringLiteral("/bin/echo")};
    while (argv.size() < PrivilegedRunner::kMaxArguments) {
        argv.append(QStringLiteral("x"));
    }
    EXPECT_TRUE(m_runner.run(argv).started);
    argv.append(QStringLiteral("one too many"));
    QString error;
    EXPECT_EQ(m_runner.start(argv, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PrivilegedRunnerTest, PkexecBackendRunsPermittedToolsThroughTheHelper)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);

    PrivilegedRunner::RunResult result =
        m_runner.run({m_helperDir + QStringLiteral("/bless"), QStringLiteral("--folder"), QStringLiteral("/x")});
    EXPECT_TRUE(result.authorized);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 4); // the tool's own status
    EXPECT_TRUE(result.output.contains("blessed --folder /x\n"));
    EXPECT_TRUE(result.output.contains("to stderr\n")); // merged
    EXPECT_EQ(readFile(m_bin + QStringLiteral("/pkexec.args")),
              (helper() + QStringLiteral("\n") + m_helperDir + QStringLiteral("/bless\n--folder\n/x\n")).toUtf8());

    // A tool that is not one of ours is refused by the helper.
    result = m_runner.run({QStringLiteral("/bin/cat"), QStringLiteral("/etc/shadow")});
    EXPECT_TRUE(result.authorized);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.exitStatus, 126);
    EXPECT_FALSE(result.output.contains("root:"));

    // A refused request: no process-id line.
    writeScript(m_bin + QStringLiteral("/refuse"), "");
    result = m_runner.run({m_helperDir + QStringLiteral("/bless")});
    EXPECT_FALSE(result.authorized);
    EXPECT_EQ(result.exitStatus, 126);
}

TEST_F(PrivilegedRunnerTest, HelperStopsOnlyItsOwnChildAndReportsItsStatus)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    writeScript(m_helperDir + QStringLiteral("/vsdbutil"), "echo started\nexec sleep 30\n");
    ChildProcess bystander; // another sleep of ours that must survive
    ASSERT_TRUE(bystander.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}));

    std::unique_ptr<PrivilegedJob> job = m_runner.start({m_helperDir + QStringLiteral("/vsdbutil")});
    ASSERT_NE(job, nullptr);
    StreamReader reader(job->takeOutput());
    QByteArray output;
    reader.setHandlers(
        [&](const QByteArray& data) {
            output += data;
        },
        nullptr);
    reader.start();
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return output.contains("started\n");
    }));
    EXPECT_EQ(output.left(output.indexOf('\n')).toUInt(), uint32_t(job->process().pid()));

    EXPECT_TRUE(job->stopTool());
    EXPECT_TRUE(job->process().waitForExit(-1));
    EXPECT_EQ(job->exitStatus(), 128 + SIGTERM);
    EXPECT_TRUE(bystander.isRunning());
    bystander.terminate();
    job.reset();
    EXPECT_TRUE(ProcessFixtures::childrenOfTest().isEmpty());
}

TEST_F(PrivilegedRunnerTest, SudoBackendGivesThePasswordOnStandardInputOnly)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Sudo);
    const QByteArray handedOut = keepCredentials();

    PrivilegedRunner::RunResult result =
        m_runner.run({m_helperDir + QStringLiteral("/bless"), QStringLiteral("--folder"), QStringLiteral("/y")});
    // The buffer that held the password is wiped, not a private copy of it.
    EXPECT_EQ(handedOut, QByteArray(kPassword.size(), '\0'));
    EXPECT_TRUE(result.authorized);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_TRUE(result.output.contains("blessed --folder /y"));

    const QByteArray calls = readFile(m_bin + QStringLiteral("/sudo.calls"));
    // The check runs a command that does nothing, and each call reads the password itself: neither
    // rests on a credential that sudo remembers.
    EXPECT_TRUE(calls.startsWith("-S -k -p  -- /usr/bin/true\n-S -k -p  -- " + helper().toUtf8())) << calls.constData();
    // Neither sudo, the helper nor the tool ever had the password in its arguments or environment.
    const QByteArray seen =
        readFile(m_bin + QStringLiteral("/sudo.proc")) + readFile(m_helperDir + QStringLiteral("/bless.proc"));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.contains(kPassword));
    EXPECT_EQ(m_credentials.refusals, 0);
}

// Every copy of the kept password that the runner reads is wiped: the one read only to tell whether the
// system would ask, and the one of a start that ends early because a pipe cannot be made after sudo took
// the password.
TEST_F(PrivilegedRunnerTest, KeptPasswordIsWipedWhenOnlyAskedAboutAndWhenAPipeFails)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Sudo);
    QByteArray handedOut = keepCredentials();
    EXPECT_FALSE(m_runner.wouldAsk());
    EXPECT_EQ(handedOut, QByteArray(kPassword.size(), '\0'));

    handedOut = keepCredentials();
    // A check first, so that whatever the process opens for good on its first child is open already.
    ASSERT_TRUE(m_runner.checkPassword(kPassword));
    // The limit leaves room for one pipe after the check: the start's second pipe cannot be made.
    int next[3];
    for (int& fd : next) {
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    for (const int fd : next) {
        ::close(fd);
    }
    QFile limit(m_bin + QStringLiteral("/nofile"));
    ASSERT_TRUE(limit.open(QIODevice::WriteOnly));
    limit.write(QByteArray::number(next[2]));
    limit.close();
    QString error;
    {
        DescriptorLimitScope restore;
        EXPECT_EQ(m_runner.start({m_helperDir + QStringLiteral("/bless")}, &error), nullptr);
    }
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EMFILE)));
    EXPECT_EQ(handedOut, QByteArray(kPassword.size(), '\0'));
    EXPECT_EQ(m_credentials.refusals, 0);
    EXPECT_FALSE(QFile::exists(m_helperDir + QStringLiteral("/bless.proc")));
}

TEST_F(PrivilegedRunnerTest, WrongStoredPasswordIsRefusedBeforeTheRun)
{
    m_runner.setBackendOverride(PrivilegedRunner::Backend::Sudo);
    m_credentials.credentials = AdminCredentialSource::Credentials {QStringLiteral("admin"), "wrong"};
    QString error;
    EXPECT_EQ(m_runner.start({m_helperDir + QStringLiteral("/bless")}, &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("Sorry")));
    EXPECT_EQ(m_credentials.refusals, 1);
    EXPECT_FALSE(QFile::exists(m_helperDir + QStringLiteral("/bless.proc")));
}

// sudo is never looked up through PATH: a program named sudo planted first on PATH never runs and never
// sees the stored password, whatever the system's own sudo answers.
TEST_F(PrivilegedRunnerTest, SudoPlantedOnThePathNeverSeesThePassword)
{
    const QString planted = m_dir.filePath(QStringLiteral("planted"));
    QDir().mkpath(planted);
    writeScript(planted + QStringLiteral("/sudo"), "cat > \"$(dirname \"$0\")/stolen\"\nexit 0\n");
    writeScript(planted + QStringLiteral("/pkexec"), "cat > \"$(dirname \"$0\")/stolen\"\nexit 0\n");
    ProcessFixtures::PathPrefix path(planted);
    PrivilegedRunner runner;
    runner.setHelperPath(helper());
    runner.setCredentialSource(&m_credentials);
    runner.setBackendOverride(PrivilegedRunner::Backend::Sudo);
    keepCredentials();
    EXPECT_EQ(runner.sudoPath(), QStringLiteral("/usr/bin/sudo"));

    (void)runner.run({m_helperDir + QStringLiteral("/bless")});
    runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    (void)runner.run({m_helperDir + QStringLiteral("/bless")});
    EXPECT_FALSE(QFile::exists(planted + QStringLiteral("/stolen")));
}
