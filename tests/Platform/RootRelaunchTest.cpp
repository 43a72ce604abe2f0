/*
 * Checks how a relaunch as root is planned and how its outcome is judged. makePlan yields a
 * program, its arguments and the text for its standard input, so the first two tests inspect the
 * plan without running it. The other two put small shell scripts into a plan and hand it to run,
 * which is expected to succeed once the script prints the ready line, and otherwise to report an
 * exit status or a timeout.
 */
#include "Platform/Privileged/RootRelaunch.h"

#include "Platform/Paths/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file is closed before its path is returned, because Linux refuses to execute a file that is
// still open for writing. The owner's execute bit has to be set as well, since a new file is
// created without it.
QString writeProgram(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(RootRelaunchTest, PkexecGetsTheUsersFoldersAndDisplayExplicitly)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":5"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000"));
    environment.insert(QStringLiteral("SECRET_THING"), QStringLiteral("never passed"));
    const RootRelaunch::Plan plan = RootRelaunch::makePlan(QStringLiteral("/opt/Varnex 2.app/Contents/MacOS/Varnex 2"),
                                                           {QStringLiteral("-hide")},
                                                           environment,
                                                           std::nullopt);
    EXPECT_EQ(plan.program, QStringLiteral("/usr/bin/pkexec"));
    ASSERT_FALSE(plan.arguments.isEmpty());
    // pkexec starts programs with a minimal environment, so the variables travel as NAME=value
    // arguments of env, which sets them before it starts the real program.
    EXPECT_EQ(plan.arguments.first(), QStringLiteral("/usr/bin/env"));
    EXPECT_TRUE(plan.arguments.contains(QStringLiteral("DISPLAY=:5")));
    EXPECT_TRUE(plan.arguments.contains(QStringLiteral("XDG_RUNTIME_DIR=/run/user/1000")));
    EXPECT_TRUE(plan.arguments.contains(QStringLiteral("HOME=%1").arg(Paths::home())));
    EXPECT_TRUE(plan.arguments.contains(QStringLiteral("XDG_CONFIG_HOME=%1").arg(Paths::configFolder())));
    EXPECT_TRUE(plan.arguments.contains(QStringLiteral("VX_RELAUNCHED_AS_ROOT=1")));
    EXPECT_FALSE(plan.arguments.join(' ').contains(QStringLiteral("SECRET_THING")));
    // The program keeps its arguments.
    EXPECT_EQ(plan.arguments.mid(plan.arguments.size() - 2),
              (QStringList {QStringLiteral("/opt/Varnex 2.app/Contents/MacOS/Varnex 2"), QStringLiteral("-hide")}));
    EXPECT_TRUE(plan.standardInput.isEmpty());
}

TEST(RootRelaunchTest, KeptPasswordGoesToSudosInputOnly)
{
    const RootRelaunch::Plan plan =
        RootRelaunch::makePlan(QStringLiteral("/bin/true"), {}, QProcessEnvironment(), QByteArray("s3cret pass"));
    EXPECT_EQ(plan.program, QStringLiteral("/usr/bin/sudo"));
    // -S reads the password from standard input, -k ignores cached credentials, the empty -p
    // suppresses the prompt, and -- ends sudo's options so that what follows is taken as the
    // command.
    EXPECT_EQ(plan.arguments.mid(0, 5),
              (QStringList {
                  QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"), QString(), QStringLiteral("--")}));
    EXPECT_FALSE(plan.arguments.join(' ').contains(QStringLiteral("s3cret")));
    // sudo reads the password as one line, so it is ended with a newline.
    EXPECT_EQ(plan.standardInput, QByteArray("s3cret pass\n"));
}

TEST(RootRelaunchTest, TheFirstInstanceEndsOnlyWhenTheRootInstanceIsReady)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row
    {
        const char* name;
        QByteArray body;
        QByteArray input;
        bool ready;
        const char* error;
    };
    // The scripts that get to print the ready line then sleep 5 seconds. That is longer than the 4
    // seconds allowed below, so a run that waited for them to end would fail the time check.
    const Row rows[] = {
        {"ready", "echo starting; echo VX-ROOT-READY; sleep 5\n", {}, true, ""},
        {"refused",
         "echo 'Error executing command as another user: Not authorized' >&2; exit 126\n",
         {},
         false,
         "status 126"},
        {"cancelled", "exit 127\n", {}, false, "status 127"},
        {"password", "read pw; [ \"$pw\" = right ] && echo VX-ROOT-READY; sleep 5\n", "right\n", true, ""},
        {"wrong password",
         "read pw; [ \"$pw\" = right ] && echo VX-ROOT-READY; exit 1\n",
         "wrong\n",
         false,
         "status 1"},
    };
    for (const Row& row : rows) {
        RootRelaunch::Plan plan;
        plan.program = writeProgram(dir, QString::fromLatin1(row.name).replace(' ', '_'), row.body);
        plan.standardInput = row.input;
        QString error;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(RootRelaunch::run(plan, 10000, &error), row.ready) << row.name;
        EXPECT_TRUE(error.contains(QLatin1String(row.error))) << row.name << ": " << error.toStdString();
        // Ready is reported at once, without waiting for the root instance to end.
        EXPECT_LT(clock.elapsed(), 4000) << row.name;
    }
}

TEST(RootRelaunchTest, AHangingRelaunchIsGivenUp)
{
    QTemporaryDir dir;
    RootRelaunch::Plan plan;
    plan.program = writeProgram(dir, QStringLiteral("hang"), "sleep 30\n");
    QString error;
    // 300 milliseconds against a script that sleeps 30 seconds: the limit must end the wait.
    EXPECT_FALSE(RootRelaunch::run(plan, 300, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("did not become ready")));
}
