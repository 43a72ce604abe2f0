#include "testsupport/PrivateKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace PrivateKeyring {

bool sessionToolsAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

// Runs the current test again in a child process inside a private D-Bus session whose Secret Service is
// a gnome-keyring-daemon with a fresh, unlocked login keyring in a temporary home. The user's own
// session and keyring are never reached.
void rerunInPrivateSession()
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {home + "/.local/share", home + "/.config", home + "/.cache", runtime}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + "/.local/share");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/.config");
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + "/.cache");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QString::fromLatin1(kInSessionVariable), QStringLiteral("1"));
    // No display: the keyring must never put up a prompt, and nothing may reach a desktop session.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GTEST_OUTPUT"}) {
        env.remove(QString::fromLatin1(name));
    }

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    // gnome-keyring 42 creates the login keyring only for a non-empty unlock password (an empty one makes
    // it prompt); this keyring lives and dies with the temporary home.
    const QString script = QStringLiteral(
        "printf %s vx-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97\n"
        "\"$1\" \"$2\"; rc=$?\n"
        // The daemon outlives the private bus: end the one that serves this private runtime folder.
        "for d in /proc/[0-9]*; do\n"
        "  [ \"$(cat \"$d/comm\" 2>/dev/null)\" = gnome-keyring-d ] || continue\n"
        "  tr '\\0' '\\n' < \"$d/environ\" 2>/dev/null | grep -qxF \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\" && kill \"${d#/proc/}\"\n"
        "done\n"
        "exit $rc\n");

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(home);
    child.start(QStringLiteral("timeout"),
                {QStringLiteral("120"),
                 QStringLiteral("dbus-run-session"),
                 QStringLiteral("--"),
                 QStringLiteral("sh"),
                 QStringLiteral("-c"),
                 script,
                 QStringLiteral("sh"),
                 QCoreApplication::applicationFilePath(),
                 filter});
    ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
    child.waitForFinished(-1);
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

} // namespace PrivateKeyring
