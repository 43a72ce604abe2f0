#pragma once

#include "Platform/Lock/LockFile.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Model/CBackup.h"
#include "testsupport/ProcessFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>

// A temporary home with the application's files, a copy of the agent's bundle and a stand-in for the
// main application that records the arguments it was started with.
class AgentFixture : public ::testing::Test
{
protected:
    // The agent's Info.plist, the fake application's bundle and the desktop entry's file name must
    // all carry this same identifier, or the agent cannot match them.
    static constexpr const char* kAppIdentifier = "com.tolvane.varnex2";

    void SetUp() override
    {
        // Files from a run that never reached TearDown would otherwise mix with the ones this test
        // writes.
        clearHome();
        ASSERT_TRUE(QDir().mkpath(Paths::backupsFolder()));
        ASSERT_TRUE(QDir().mkpath(Paths::syncsFolder()));
        m_agentBundle = m_dir.path() + QStringLiteral("/Agent Copy/VarnexAgent.app");
        // The recursive copy below makes the bundle folder itself but not a missing parent.
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/Agent Copy")));
        // Tests edit the Info.plist, so they work on a copy and leave the built bundle as it is. A
        // failed copy throws, which ends the test without an assertion here.
        std::filesystem::copy(QFile::encodeName(QStringLiteral(VX_AGENT_BUNDLE_DIR)).toStdString(),
                              QFile::encodeName(m_agentBundle).toStdString(),
                              std::filesystem::copy_options::recursive);
        setAgentInfo(QStringLiteral("VXMainAppIdentifier"), QString::fromLatin1(kAppIdentifier));

        m_record = m_dir.path() + QStringLiteral("/started.txt");
        m_standIn = m_dir.path() + QStringLiteral("/Stand In/varnex");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_standIn).path()));
        // The record appears whole (renamed into place), so a reader never sees half of it.
        const QByteArray record = QFile::encodeName(m_record);
        // Started with -hide alone, the script records two lines, "1" and "-hide". The paths are
        // quoted for the shell, and && keeps a failed write from being renamed into place.
        ProcessFixtures::writeScript(m_standIn,
                                     "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" + record
                                         + ".part\" && mv \"" + record + ".part\" \"" + record + "\"\n");
        // Comes last because the defaults are derived from m_standIn.
        writePrefs({});
    }

    // Agents are stopped before the home is cleared, so none of them meets the files of the next
    // test.
    void TearDown() override
    {
        for (QProcess* process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                // Reaps the killed process before its object is deleted.
                process->waitForFinished(5000);
            }
            delete process;
        }
        m_processes.clear();
        clearHome();
    }

    // Deletes whole folders for good, so the tests have to run with a home of their own. A folder
    // that does not exist is no error.
    static void clearHome()
    {
        QDir(Paths::applicationSupport()).removeRecursively();
        QDir(Paths::configFolder()).removeRecursively();
        QDir(Paths::home() + QStringLiteral("/.local/share/applications")).removeRecursively();
    }

    // Changes one key and writes the whole dictionary back, so the other keys stay. An invalid
    // value removes the key. The copied bundle must already hold a readable Info.plist.
    void setAgentInfo(const QString& key, const QVariant& value)
    {
        const QString path = m_agentBundle + QStringLiteral("/Contents/Info.plist");
        PListDict info = PropertyList::readFile(path)->value<PListDict>();
        if (value.isValid()) {
            info.insert(key, value);
        } else {
            info.remove(key);
        }
        ASSERT_TRUE(PropertyList::writeFile(path, QVariant::fromValue(info)));
    }

    // The preferences the application leaves for the agent; extra entries replace the defaults, an
    // invalid value removes the key.
    void writePrefs(const QVariantMap& extra)
    {
        PListDict prefs;
        prefs.insert(QStringLiteral("ScheduleEnabled"), true);
        prefs.insert(QStringLiteral("UseAgent"), true);
        prefs.insert(QStringLiteral("AppFullPath"), QFileInfo(m_standIn).path());
        prefs.insert(QStringLiteral("VXLastRunningPath"), m_standIn);
        // For example, {"UseAgent", false} replaces the default true, and {"AppFullPath",
        // QVariant()} leaves that key out.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it.value().isValid()) {
                prefs.insert(it.key(), it.value());
            } else {
                prefs.remove(it.key());
            }
        }
        // The file is written anew from the defaults, so extras of an earlier call do not last:
        // writePrefs({}) undoes them.
        ASSERT_TRUE(PropertyList::writeFile(Paths::preferencesFile(), QVariant::fromValue(prefs)));
    }

    // A backup project saved by the engine; next is its next run date (null: none yet).
    static void makeBackupProject(const QString& name, bool scheduled, const QDateTime& next)
    {
        CObjPointer<CBackup> project(new CBackup(name));
        project->m_bScheduled = scheduled;
        project->m_nIntervalType = CBSchedDaily;
        // Set directly, so the test decides whether the project is due, whatever its interval.
        project->m_dtNextProcess = next;
        ASSERT_TRUE(project->saveTo(Paths::backupsFolder() + QLatin1Char('/') + name + QStringLiteral(".bif"), false))
            << project->errorString().toStdString();
    }

    // Returns one entry for writeSyncProjects and writes nothing itself. A null next leaves
    // NextDate out.
    static QVariantMap syncProject(const QString& name, bool scheduled, const QDateTime& next)
    {
        QVariantMap schedule {{QStringLiteral("UseScheduled"), scheduled},
                              {QStringLiteral("ScheduleIntervalType"), 1},
                              {QStringLiteral("TimeHH"), 3},
                              {QStringLiteral("TimeMM"), 0},
                              {QStringLiteral("WeekDay"), 1},
                              {QStringLiteral("MonthDay"), 1}};
        QVariantMap project {{QStringLiteral("Name"), name}, {QStringLiteral("Schedule"), schedule}};
        if (next.isValid()) {
            project.insert(QStringLiteral("NextDate"), next);
        }
        return project;
    }

    // Replaces the whole list, so one call must carry all the projects a test needs.
    static void writeSyncProjects(const QVariantList& projects)
    {
        const QVariantMap root {
            {QStringLiteral("Preferences"), QVariantMap {{QStringLiteral("SynchronizePropertyScheme"), 1}}},
            {QStringLiteral("Synchrons"), projects}};
        ASSERT_TRUE(PropertyList::writeFile(Paths::syncsFolder() + QStringLiteral("/Projects.plist"), root));
    }

    static QDateTime past()
    {
        return QDateTime::currentDateTime().addSecs(-3600);
    }
    static QDateTime future()
    {
        // Two days ahead cannot come due while a test runs.
        return QDateTime::currentDateTime().addDays(2);
    }

    QString agentProgram() const
    {
        return m_agentBundle + QStringLiteral("/Contents/MacOS/VarnexAgent");
    }

    // The fixture keeps ownership: TearDown kills and deletes the process, so callers must not
    // delete it.
    QProcess* startAgent()
    {
        auto* process = new QProcess;
        m_processes.append(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With 50 ms steps, a test that watches the agent for 500 ms covers about ten ticks.
        env.insert(QStringLiteral("VX_AGENT_TICK_MSECS"), QStringLiteral("50"));
        env.insert(QStringLiteral("VX_AGENT_WAIT_MSECS"), QStringLiteral("50"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        // A faulty agent that reads an endless device must not take the machine's memory with it.
        process->setChildProcessModifier([] {
            // 4 << 30 is 4 GiB, as soft and hard limit. This runs in the child between fork and
            // exec, where just async-signal-safe calls are allowed, and the limit survives the
            // exec.
            const rlimit memory {rlim_t(4) << 30, rlim_t(4) << 30};
            ::setrlimit(RLIMIT_AS, &memory);
        });
        process->start(agentProgram(), {});
        // An ASSERT cannot be used in a function that returns a value, so a failed start is
        // reported and the process still returned.
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Starts process as the program of a bundle with the given identifier that holds the lock lockName
    // as a running program does (flock copied into the bundle keeps the lock while its child sleeps).
    // The bundle is made on the first call.
    static void startLockHolder(QProcess& process,
                                const QString& bundle,
                                const QString& programName,
                                const QString& identifier,
                                const QString& lockName)
    {
        const QString program = bundle + QStringLiteral("/Contents/MacOS/") + programName;
        if (!QFileInfo::exists(program)) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
            ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/flock"), program));
            PListDict info;
            info.insert(QStringLiteral("CFBundleIdentifier"), identifier);
            ASSERT_TRUE(
                PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), QVariant::fromValue(info)));
        }
        ASSERT_TRUE(QDir().mkpath(LockFile::folder()));
        const QString lock = LockFile::filePath(lockName);
        // The copied flock locks the file and runs sh as its child. In sh, $0 is "sh" and $1 the
        // lock file, so $PPID writes the pid of the copied flock into it. The exec turns sh into
        // sleep, which ends by itself after 120 seconds.
        process.start(program,
                      {lock,
                       QStringLiteral("/bin/sh"),
                       QStringLiteral("-c"),
                       QStringLiteral("echo $PPID > \"$1\"; exec sleep 120"),
                       QStringLiteral("sh"),
                       lock});
        ASSERT_TRUE(process.waitForStarted(10000));
        // A started process has not necessarily taken the lock or written its pid yet, so callers
        // get control back once the holder can be read.
        ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
            [&lockName] {
                return LockFile::holder(lockName).has_value();
            },
            10000));
    }

    // Runs the event loop, through which QProcess notices the end. Gives false after 20 seconds,
    // so a hanging agent becomes a failed test.
    static bool waitForEnd(QProcess* process)
    {
        return ProcessFixtures::runEventLoopUntil(
            [process] {
                return process->state() == QProcess::NotRunning;
            },
            20000);
    }

    // What the stand-in recorded: its argument count, then each argument.
    QStringList recorded() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Skipping empty parts drops the piece after the last newline. An empty argument would
        // vanish too, but the count in the first line would still show it.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool waitForRecord() const
    {
        return ProcessFixtures::runEventLoopUntil(
            [this] {
                return !recorded().isEmpty();
            },
            20000);
    }

    QTemporaryDir m_dir;
    QString m_agentBundle;
    QString m_standIn;
    QString m_record;
    QList<QProcess*> m_processes;
};
