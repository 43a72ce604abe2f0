#include "AgentFixture.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Lock/LockFile.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Model/CBackupItem.h"

#include <QDirIterator>

#include <csignal>

namespace {

// The agent starts the real application, hidden, in the temporary home; the application builds the
// due backup's archive.
class AgentEndToEnd : public AgentFixture
{
protected:
    void TearDown() override
    {
        // The application and the agent it launches when it quits live on their own: stop them here.
        for (const QString& lock : {LockFile::applicationLockName(), LockFile::agentLockName()}) {
            if (lock == LockFile::agentLockName()) {
                // The agent takes its lock as it starts.
                ProcessFixtures::runEventLoopUntil(
                    [] {
                        return false;
                    },
                    1000);
            }
            if (const std::optional<LockFile::Holder> holder = LockFile::holder(lock)) {
                ::kill(holder->pid, SIGTERM);
                ProcessFixtures::runEventLoopUntil(
                    [&lock] {
                        return !LockFile::holder(lock).has_value();
                    },
                    20000);
                if (const std::optional<LockFile::Holder> still = LockFile::holder(lock)) {
                    ::kill(still->pid, SIGKILL);
                }
            }
        }
        AgentFixture::TearDown();
    }

    // The backup project "Nightly" of the files in source, due now, with its archives in destination.
    static void saveDueProject(const QString& source, const QString& destination)
    {
        ASSERT_TRUE(QDir().mkpath(source));
        ASSERT_TRUE(QDir().mkpath(destination));
        QFile file(source + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept safe\n");
        file.close();
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("Nightly")));
        project->m_nFilters = 0;
        project->m_pLocation->fillFromFullPath(destination);
        project->setDestPath(destination);
        ASSERT_FALSE(project->addItemFromDisk(source).isNull());
        project->m_bScheduled = true;
        project->m_nIntervalType = CBSchedDaily;
        project->m_dtNextProcess = past();
        ASSERT_TRUE(project->saveTo(Paths::backupsFolder() + QStringLiteral("/Nightly.bif"), false))
            << project->errorString().toStdString();
    }

    static QStringList archivesIn(const QString& folder)
    {
        QStringList names;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            names.append(QFileInfo(it.next()).fileName());
        }
        return names;
    }
};

TEST_F(AgentEndToEnd, TheStartedApplicationBuildsTheDueBackup)
{
    const QString application = QStringLiteral(VX_BUNDLE_DIR "/Contents/MacOS/Varnex 2");
    ASSERT_TRUE(QFileInfo(application).isExecutable());

    const QString source = m_dir.path() + QStringLiteral("/Source Files");
    const QString destination = m_dir.path() + QStringLiteral("/Destination");
    ASSERT_NO_FATAL_FAILURE(saveDueProject(source, destination));
    writePrefs({{QStringLiteral("VXLastRunningPath"), application}, {QStringLiteral("AppFullPath"), application}});

    // The agent is a login item, as the last quit of the application left it.
    IAgentTool(QStringLiteral(VX_BUNDLE_DIR)).setAgentAutostart(true);

    QProcess* agent = startAgent();
    ASSERT_TRUE(waitForEnd(agent));
    EXPECT_EQ(agent->exitCode(), 0);
    const bool built = ProcessFixtures::runEventLoopUntil(
        [&destination] {
            for (const QString& name : archivesIn(destination)) {
                if (name.startsWith(QLatin1String("vers_Nightly_")) && name.endsWith(QLatin1String(".tgz"))) {
                    return true;
                }
            }
            return false;
        },
        90000);
    EXPECT_TRUE(built) << archivesIn(destination).join(QLatin1Char(' ')).toStdString();
    // The application that runs is the real one, started hidden.
    const std::optional<LockFile::Holder> holder = LockFile::holder(LockFile::applicationLockName());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->executable, QFileInfo(application).canonicalFilePath());

    // Quitting hands the schedules over: the agent is installed with the application's identifier,
    // registered as a login item and started.
    ::kill(holder->pid, SIGTERM);
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [] {
            return !LockFile::holder(LockFile::applicationLockName()).has_value();
        },
        30000));
    IAgentTool tool(QStringLiteral(VX_BUNDLE_DIR));
    ASSERT_TRUE(QFileInfo(tool.workingAgentPath()).isDir());
    EXPECT_EQ(Bundle(tool.workingAgentPath()).infoString(QStringLiteral("VXMainAppIdentifier")),
              QString::fromLatin1(kAppIdentifier));
    EXPECT_TRUE(tool.getAutostart());
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [] {
            return LockFile::holder(LockFile::agentLockName()).has_value();
        },
        10000));
    EXPECT_EQ(LockFile::holder(LockFile::agentLockName())->executable,
              QFileInfo(tool.workingAgentPath() + QStringLiteral("/Contents/MacOS/VarnexAgent")).canonicalFilePath());
    EXPECT_TRUE(tool.killAgent());
}

// The application started hidden, as the agent starts it, builds the due backup, and is killed while the
// build waits for the disk to take the archive (held there for seconds, as a slow USB disk holds it), as a
// desktop kills a program it was told to force to quit: no archive stays behind that no project names.
TEST_F(AgentEndToEnd, AHiddenBuildKilledWhileItWaitsForTheDiskLeavesNoArchive)
{
    const QString application = QStringLiteral(VX_BUNDLE_DIR "/Contents/MacOS/Varnex 2");
    const QString source = m_dir.path() + QStringLiteral("/Source Files");
    const QString destination = m_dir.path() + QStringLiteral("/Destination");
    ASSERT_NO_FATAL_FAILURE(saveDueProject(source, destination));
    constexpr int kHoldMsecs = 6000;

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VX_FLUSH_HOLD_MSECS"), QString::number(kHoldMsecs));
    app.setProcessEnvironment(environment);
    app.start(application, {QStringLiteral("-hide")});
    ASSERT_TRUE(app.waitForStarted(10000));
    const bool archiveMade = ProcessFixtures::runEventLoopUntil(
        [&destination] {
            return !archivesIn(destination).isEmpty();
        },
        60000);
    ASSERT_TRUE(archiveMade);
    // The tools are done with so small a tree at once; the runner ends the job a second later, and the
    // build waits for the disk from then on.
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        2500);
    ASSERT_EQ(app.state(), QProcess::Running);
    const QStringList made = archivesIn(destination);
    ::kill(pid_t(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(10000));

    const bool removed = ProcessFixtures::runEventLoopUntil(
        [&destination] {
            return archivesIn(destination).isEmpty();
        },
        kHoldMsecs + 10000);
    EXPECT_TRUE(removed) << "left in the destination: " << archivesIn(destination).join(QLatin1Char(' ')).toStdString()
                         << "; made before the kill: " << made.join(QLatin1Char(' ')).toStdString();
    CObjPointer<CBackup> onDisk(new CBackup(QStringLiteral("Nightly")));
    ASSERT_TRUE(onDisk->load(Paths::backupsFolder() + QStringLiteral("/Nightly.bif"), false));
    EXPECT_EQ(onDisk->getArchCount(), 0);
}

} // namespace
