#include "AgentFixture.h"

#include "Platform/Lock/LockFile.h"
#include "Stowen/ProjectFileWriter.h"

#include <QElapsedTimer>
#include <QThread>

#include <map>

#include <sys/stat.h>

namespace {

// Adds a fake running application that a test can start and stop while the agent runs.
class AgentRun : public AgentFixture
{
protected:
    void TearDown() override
    {
        // Comes before the base class clears up, and also runs when an assertion has ended the
        // test early. A lock still held would look like a running application to the next test.
        stopFakeApplication();
        AgentFixture::TearDown();
    }

    // A program of a bundle with the application's identifier holds the application's lock, as the
    // running application does.
    void startFakeApplication()
    {
        // The process object is kept in a member because the lock has to stay held after this
        // method returns.
        m_fakeApp = std::make_unique<QProcess>();
        startLockHolder(*m_fakeApp,
                        m_dir.path() + QStringLiteral("/Fake/Varnex 2.app"),
                        QStringLiteral("Varnex 2"),
                        QString::fromLatin1(kAppIdentifier),
                        LockFile::applicationLockName());
    }

    void stopFakeApplication()
    {
        // Does nothing without a running fake, so a test may call it and TearDown may call it
        // again.
        if (m_fakeApp && m_fakeApp->state() != QProcess::NotRunning) {
            m_fakeApp->terminate();
            m_fakeApp->waitForFinished(5000);
            // The sleeping child holds the lock too.
            ProcessFixtures::runEventLoopUntil(
                [] {
                    return !LockFile::holder(LockFile::applicationLockName()).has_value();
                },
                10000);
        }
        m_fakeApp.reset();
    }

    // The preference file, the project files and the project list, by path.
    static std::map<QString, QByteArray> sharedFiles()
    {
        // Keyed by path with the whole content as value, so comparing two maps shows a file that
        // was added, removed or changed. A file that cannot be opened is entered as "?".
        std::map<QString, QByteArray> files;
        for (const QString& folder : {Paths::backupsFolder(), Paths::syncsFolder()}) {
            // Hidden files count too, so a temporary file left in these folders would show up as a
            // difference.
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                QFile file(folder + QLatin1Char('/') + name);
                files[file.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
            }
        }
        QFile prefs(Paths::preferencesFile());
        files[prefs.fileName()] = prefs.open(QIODevice::ReadOnly) ? prefs.readAll() : QByteArray("?");
        return files;
    }

    std::unique_ptr<QProcess> m_fakeApp;
};

// Says which kind of project is due. With sync false the synchronisation project is still written
// with a past date, but unscheduled, so the date alone must not make it due.
struct DueRow
{
    const char* name;
    bool backup;
    bool sync;
};

class AgentStartsApplication : public AgentRun, public ::testing::WithParamInterface<DueRow>
{
};

TEST_P(AgentStartsApplication, WithExactlyHideAndEnds)
{
    const DueRow row = GetParam();
    // Present in each row, so the agent has to find the due project beside one that is not due.
    makeBackupProject(QStringLiteral("Later"), true, future());
    if (row.backup) {
        makeBackupProject(QStringLiteral("Due Backup"), true, past());
    }
    writeSyncProjects({syncProject(QStringLiteral("Due Sync"), row.sync, past())});
    // Taken after the last write of the test and before the agent starts, so a difference can come
    // from the agent.
    const std::map<QString, QByteArray> before = sharedFiles();
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent->exitCode(), 0);
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), QStringList({QStringLiteral("1"), QStringLiteral("-hide")}));
    // The agent only reads: every file the application shares with it is as it was.
    EXPECT_EQ(sharedFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Due,
                         AgentStartsApplication,
                         ::testing::Values(DueRow {"Backup", true, false},
                                           DueRow {"Sync", false, true},
                                           DueRow {"Both", true, true}),
                         [](const auto& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters and digits.
                             return std::string(info.param.name);
                         });

// One reason to end per row: either a changed preference or a project that cannot be read.
struct QuitRow
{
    const char* name;
    const char* key; // preference changed; null: none
    // An invalid value removes the key, as writePrefs does for its extra entries.
    QVariant value;
    bool badProjectOnly;
};

class AgentEndsAtOnce : public AgentRun, public ::testing::WithParamInterface<QuitRow>
{
};

TEST_P(AgentEndsAtOnce, WithoutStartingAnything)
{
    const QuitRow& row = GetParam();
    if (row.key) {
        writePrefs({{QString::fromLatin1(row.key), row.value}});
    }
    if (row.badProjectOnly) {
        QFile bad(Paths::backupsFolder() + QStringLiteral("/Bad.bif"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // Eight bytes that are not the expected signature, then 64 zero bytes, 72 in all. No other
        // project is written in this row.
        bad.write(QByteArray("XXXXBIN ") + QByteArray(64, '\0'));
        bad.close();
    } else {
        // Both kinds are due here, so without the changed preference the agent would start the
        // application.
        makeBackupProject(QStringLiteral("Due Backup"), true, past());
        writeSyncProjects({syncProject(QStringLiteral("Due Sync"), true, past())});
    }
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    if (row.badProjectOnly) {
        // The text must match the message as it is printed, wording included.
        EXPECT_TRUE(agent->readAllStandardError().contains("Project file have not correct signature"));
    }
    QThread::msleep(200);
    EXPECT_TRUE(recorded().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Quit,
                         AgentEndsAtOnce,
                         ::testing::Values(QuitRow {"ScheduleOff", "ScheduleEnabled", false, false},
                                           QuitRow {"AgentOff", "UseAgent", false, false},
                                           QuitRow {"NoAppPath", "AppFullPath", QVariant(), false},
                                           QuitRow {"BadSignature", nullptr, QVariant(), true}),
                         [](const auto& info) {
                             return std::string(info.param.name);
                         });

// A named pipe, or a link to a device that never ends, in the place of the synchronisation list does
// not hold the agent: it reads what it can, starts the application for the due backup and leaves the
// entry as it is.
class AgentWithAStrangeSyncList : public AgentRun, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(AgentWithAStrangeSyncList, StillStartsTheDueBackup)
{
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    const QString list = Paths::syncsFolder() + QStringLiteral("/Projects.plist");
    // The parameter is a plain C string; wrapping it compares the text and not the pointers.
    if (QByteArray(GetParam()) == "pipe") {
        // Opening a pipe for reading normally blocks until a writer opens it, and nothing here
        // does.
        ASSERT_EQ(::mkfifo(QFile::encodeName(list).constData(), 0600), 0);
    } else {
        // The link itself is an ordinary one, but reading through it never reaches an end.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), list));
    }
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent)) << "the agent hangs";
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), (QStringList {QStringLiteral("1"), QStringLiteral("-hide")}));
    struct stat info = {};
    // lstat looks at the entry itself. stat would follow the link to the device and could not tell
    // whether the link is still there.
    ASSERT_EQ(::lstat(QFile::encodeName(list).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode) || S_ISLNK(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Entries,
                         AgentWithAStrangeSyncList,
                         ::testing::Values("pipe", "devzero"),
                         [](const auto& info) {
                             return std::string(info.param);
                         });

TEST_F(AgentRun, WithoutThePreferenceDomainInItsBundleItEndsAtOnce)
{
    // The project is due and the preferences are complete, so the removed key is what separates
    // this run from one that starts the application.
    setAgentInfo(QStringLiteral("Pref identifier"), QVariant());
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(AgentRun, AProjectWithoutItsHeaderFileIsSkipped)
{
    makeBackupProject(QStringLiteral("Headless"), true, past());
    // Saving a project leaves a .bih file beside the .bif. The assertion also proves that the file
    // was there to be removed.
    ASSERT_TRUE(QFile::remove(Paths::backupsFolder() + QStringLiteral("/Headless.bih")));
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_TRUE(recorded().isEmpty());
}

// A due project whose blocks end with fields that a newer writer added is read as a project, not skipped
// as unreadable.
TEST_F(AgentRun, ADueProjectWithANewerWritersFieldsStartsTheApplication)
{
    modeltest::LegacyWriter writer {17};
    writer.scheduled = true;
    writer.next = past();
    // Four extra bytes after the item fields, and four more after the properties below. The reader
    // has to pass over both and still find the schedule and the date.
    writer.afterItemFields = QByteArray::fromHex("0000002a");
    writer.afterProperties = QByteArray::fromHex("7fffffff");
    ASSERT_TRUE(writer.write(Paths::backupsFolder() + QStringLiteral("/Legacy.bif"), true));
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent)) << "the agent hangs";
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), (QStringList {QStringLiteral("1"), QStringLiteral("-hide")}));
}

TEST_F(AgentRun, NothingScheduledEndsAtOnce)
{
    makeBackupProject(QStringLiteral("Unscheduled"), false, past());
    // This entry is scheduled and its date has passed, just like the due one in other tests. Its
    // name is what differs, and the agent must pass over it.
    writeSyncProjects({syncProject(QStringLiteral("New synchronize project"), true, past()),
                       syncProject(QStringLiteral("Unscheduled Sync"), false, past())});
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(AgentRun, WaitsWhileTheApplicationRunsThenStartsIt)
{
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    // Started first, so the agent meets the held lock from its very beginning.
    startFakeApplication();
    QProcess* agent = startAgent();
    // The agent holds its own lock, in its own program.
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [] {
            return LockFile::holder(LockFile::agentLockName()).has_value();
        },
        10000));
    const std::optional<LockFile::Holder> holder = LockFile::holder(LockFile::agentLockName());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, agent->processId());
    // Both sides must be free of links, since the temporary folder may itself be reached through
    // one.
    EXPECT_EQ(holder->executable, QFileInfo(agentProgram()).canonicalFilePath());

    // Many of its waits pass while the application runs: it neither starts it nor ends.
    ProcessFixtures::runEventLoopUntil(
        [] {
            // Never true, so the loop runs its full 1000 ms, about twenty of the agent's 50 ms
            // waits, while process events are still handled.
            return false;
        },
        1000);
    EXPECT_EQ(agent->state(), QProcess::Running);
    EXPECT_TRUE(recorded().isEmpty());

    stopFakeApplication();
    ASSERT_TRUE(waitForEnd(agent));
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), QStringList({QStringLiteral("1"), QStringLiteral("-hide")}));
}

TEST_F(AgentRun, EndsWhenTheApplicationStartsWhileItTicks)
{
    // Scheduled but not due: the agent has a reason to stay and nothing to start.
    makeBackupProject(QStringLiteral("Tomorrow"), true, future());
    QProcess* agent = startAgent();
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        500);
    EXPECT_EQ(agent->state(), QProcess::Running);
    // The agent is already ticking when the lock appears, so it must look for the application
    // again during its run and not just at its start.
    startFakeApplication();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(AgentRun, WithoutTheIdentifierTheRunningApplicationIsNotSeen)
{
    // The lock is held exactly as in the waiting test, but the agent has no identifier to compare
    // its holder with. It starts the application instead of waiting.
    setAgentInfo(QStringLiteral("VXMainAppIdentifier"), QVariant());
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    startFakeApplication();
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), QStringList({QStringLiteral("1"), QStringLiteral("-hide")}));
}

TEST_F(AgentRun, MovedApplicationIsStartedByItsIdentifier)
{
    writePrefs({{QStringLiteral("VXLastRunningPath"), m_dir.path() + QStringLiteral("/gone/Varnex 2")}});
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    // The agent falls back on an entry here named after the identifier. clearHome removes this
    // folder, so the entry does not reach other tests.
    const QString applications = Paths::home() + QStringLiteral("/.local/share/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QLatin1Char('/') + QString::fromLatin1(kAppIdentifier) + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The program is quoted because its path holds a blank. If --other were passed on, the
    // recorded count would no longer be 1.
    entry.write("[Desktop Entry]\nType=Application\nName=Varnex 2\nExec=\"" + QFile::encodeName(m_standIn)
                + "\" --other %U\n");
    // Writes the buffered text out before the agent can look for it.
    entry.close();
    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    ASSERT_TRUE(waitForRecord());
    // Started hidden, as by its recorded path: the entry's own arguments are not used.
    EXPECT_EQ(recorded(), QStringList({QStringLiteral("1"), QStringLiteral("-hide")}));
}

TEST_F(AgentRun, NoWayToStartKeepsTicking)
{
    // Neither the recorded path nor a desktop entry leads to a program. Unlike a missing
    // AppFullPath, this must not end the agent.
    writePrefs({{QStringLiteral("VXLastRunningPath"), m_dir.path() + QStringLiteral("/gone/Varnex 2")}});
    makeBackupProject(QStringLiteral("Due Backup"), true, past());
    QProcess* agent = startAgent();
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        500);
    EXPECT_EQ(agent->state(), QProcess::Running);
    // Once the application is back where it was, the next tick starts it.
    writePrefs({});
    // This wait can succeed just because the agent reads the preferences again while it runs.
    ASSERT_TRUE(waitForEnd(agent));
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(recorded(), QStringList({QStringLiteral("1"), QStringLiteral("-hide")}));
}

} // namespace
