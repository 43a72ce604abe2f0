/*
 * Starts the real program and judges it from outside: by the pixels it paints under a virtual X
 * server, and by the files, owners and exit codes it leaves when it runs as root on behalf of an
 * ordinary user. The root tests build one kind of environment, start the program until its ready
 * line shows, and end it with SIGTERM before they look at the files. They are skipped unless the
 * effective uid is 0, and the window test is skipped without xvfb-run.
 */
#include "Shell/ShellSupport.h"

#include "Platform/Privileged/RootRelaunch.h"

#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path holds a space, so the shell script in the window test has to quote it.
const QString kProgram = QStringLiteral(VX_BUNDLE_DIR "/Contents/MacOS/Varnex 2");

// Uses lstat, so a link reports its own owner and not that of its target. A missing path gives
// uid_t(-1), which equals neither 0 nor 65534 and so fails the comparisons below.
uid_t ownerOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The environment of an instance relaunched as root for user, with its folders in home.
QProcessEnvironment rootInstanceEnvironment(const QTemporaryDir& home, uid_t user)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // pkexec sets this variable to the uid of its caller; setting it by hand lets the tests do
    // without pkexec.
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(user));
    environment.insert(QString::fromLatin1(RootRelaunch::kMarkerVariable), QStringLiteral("1"));
    return environment;
}

// Starts the program in environment and waits until it prints its ready line or ends; output gets what
// it printed.
void startUntilReady(QProcess& app, const QProcessEnvironment& environment, QByteArray* output)
{
    app.setProcessEnvironment(environment);
    app.start(kProgram, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // The ready line may arrive in pieces, so the output is gathered and searched as a whole. The
    // wait also stops when the program ends early, so a return from here does not prove that it
    // got ready; callers look for the line themselves.
    ASSERT_TRUE(spinUntil([&] {
        *output += app.readAllStandardOutput();
        return output->contains(RootRelaunch::kReadyLine) || app.state() == QProcess::NotRunning;
    }));
}

// Sends the program SIGTERM and waits until it has ended.
void terminateAndWait(QProcess& app)
{
    app.terminate();
    // exitCode() means something only once the process has ended, so callers read it after this
    // wait.
    ASSERT_TRUE(spinUntil([&] {
        return app.state() == QProcess::NotRunning;
    }));
}

} // namespace

// The real program under a private X server: its window maps and shows something.
TEST(ApplicationProcessTest, TheStartedApplicationShowsItsWindow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString picture = home.filePath(QStringLiteral("screen.png"));
    // $1 is the program, run in the background; $2 is the grab tool, given the picture path $3.
    // The grab's status is kept in rc and becomes the script's exit code, while the program's own
    // status after SIGTERM is printed as "app=N", so one run reports both.
    const QString script = QStringLiteral(
        "\"$1\" & app=$!; \"$2\" \"$3\" 30; rc=$?; kill -TERM $app; wait $app; echo \"app=$?\"; exit $rc");
    QByteArray output;
    const int exitCode = runUnderXvfb(home.path(),
                                      QStringLiteral("1024x768"),
                                      {QStringLiteral("/bin/sh"),
                                       QStringLiteral("-c"),
                                       script,
                                       QStringLiteral("sh"),
                                       kProgram,
                                       QStringLiteral(VX_SCREEN_GRAB),
                                       picture},
                                      &output);
    ASSERT_EQ(exitCode, 0) << output.constData();
    // The program ended cleanly on SIGTERM.
    EXPECT_TRUE(output.contains("app=0")) << output.constData();

    QImage image(picture);
    ASSERT_FALSE(image.isNull());
    // The bottom right corner stands for the empty screen, which works as long as the window does
    // not reach it.
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int painted = 0;
    QSet<QRgb> colours;
    // Every fourth pixel is looked at in both directions, so one painted sample stands for 16
    // pixels. The minimum of 420 * 360 = 151200 pixels therefore needs 9450 painted samples.
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel != background) {
                ++painted;
                colours.insert(pixel);
            }
        }
    }
    // At least the main window's minimum size is painted, with text on it (more than a flat fill).
    EXPECT_GE(painted * 16, 420 * 360);
    EXPECT_GT(colours.size(), 8);
}

// The instance relaunched as root for a user works in the user's folders and gives what it writes
// back to the user.
TEST(ApplicationProcessTest, RootInstanceHandsItsFilesBackToTheUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const uid_t user = 65534;
    // The home folder has to belong to the user, as a real one would. gid_t(-1) leaves the group
    // as it is.
    ASSERT_EQ(::chown(QFile::encodeName(home.path()).constData(), user, gid_t(-1)), 0);
    const QProcessEnvironment environment = rootInstanceEnvironment(home, user);
    QProcess app;
    QByteArray output;
    // A failed ASSERT inside a helper returns only from the helper; this wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(startUntilReady(app, environment, &output));
    ASSERT_TRUE(output.contains(RootRelaunch::kReadyLine));
    const QString support = home.filePath(QStringLiteral("data/Tolvane Software/Varnex 2"));
    ASSERT_TRUE(spinUntil([&] {
        return QDir(support + "/Logs").entryList(QDir::Files).size() == 1;
    }));
    // The user's own later launch finds the root instance and ends.
    if (!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        QProcess later;
        // The same folders but without the two relaunch variables: this is what a plain start by
        // the user looks like.
        QProcessEnvironment userEnvironment = environment;
        userEnvironment.remove(QStringLiteral("PKEXEC_UID"));
        userEnvironment.remove(QString::fromLatin1(RootRelaunch::kMarkerVariable));
        later.setProcessEnvironment(userEnvironment);
        // setpriv changes uid, gid and groups and then runs the program in its own place, so the
        // exit code read below is the program's.
        later.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=%1").arg(user),
                     QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"),
                     kProgram});
        ASSERT_TRUE(later.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] {
            return later.state() == QProcess::NotRunning;
        }));
        EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().constData();
        // The later launch must give way, not take over: the root instance is still running.
        EXPECT_EQ(app.state(), QProcess::Running);
    }
    ASSERT_NO_FATAL_FAILURE(terminateAndWait(app));
    EXPECT_EQ(app.exitCode(), 0);

    // Owners are checked after the program has ended, so what it writes while shutting down counts
    // too. The list starts at "data", which the program had to create itself in the empty home.
    for (const QString& path : {home.filePath(QStringLiteral("data")),
                                support,
                                support + "/Backups",
                                support + "/Logs",
                                support + "/Syncs",
                                support + "/VX2Prefs.plist"}) {
        EXPECT_EQ(ownerOf(path), user) << path.toStdString();
    }
    const QStringList logs = QDir(support + "/Logs").entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(ownerOf(support + "/Logs/" + logs.first()), user);
    QFile log(support + "/Logs/" + logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log must have been written up to the end of the session, not just opened and handed
    // over.
    EXPECT_TRUE(log.readAll().contains("Exit"));
}

// Links planted in the user's folders never lead the root instance's writes into folders of root's.
TEST(ApplicationProcessTest, RootInstanceNeverFollowsLinksPlantedInTheUsersFolders)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    QTemporaryDir home;
    QTemporaryDir rootsOwn;
    ASSERT_TRUE(home.isValid() && rootsOwn.isValid());
    // Others may enter and read this folder but not write to it, so a file that turns up inside
    // was written with root's rights.
    ASSERT_EQ(::chmod(QFile::encodeName(rootsOwn.path()).constData(), 0755), 0);
    const uid_t user = 65534;
    const QString support = home.filePath(QStringLiteral("data/Tolvane Software/Varnex 2"));
    ASSERT_TRUE(QDir().mkpath(support));
    // mkpath ran as root, so each level is handed to the user to look like folders the user made.
    for (const QString& folder : {home.path(), home.filePath(QStringLiteral("data")),
                                  home.filePath(QStringLiteral("data/Tolvane Software")), support}) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user, 65534), 0);
    }
    const QString rootLocks = rootsOwn.filePath(QStringLiteral("locks"));
    const QString rootLogs = rootsOwn.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(rootLocks) && QDir().mkpath(rootLogs));
    // Both links are in place before the first start, so the program finds them where it would
    // otherwise make its own folders.
    ASSERT_TRUE(QFile::link(rootLocks, support + QStringLiteral("/Locks")));
    ASSERT_TRUE(QFile::link(rootLogs, support + QStringLiteral("/Logs")));

    const QProcessEnvironment environment = rootInstanceEnvironment(home, user);
    // Each call starts a new process on the same folders. Planted links must not stop the program
    // from getting ready.
    auto runOnce = [&] {
        QProcess app;
        QByteArray output;
        ASSERT_NO_FATAL_FAILURE(startUntilReady(app, environment, &output));
        EXPECT_TRUE(output.contains(RootRelaunch::kReadyLine));
        ASSERT_NO_FATAL_FAILURE(terminateAndWait(app));
    };
    runOnce();
    EXPECT_TRUE(QDir(rootLocks).isEmpty()) << QDir(rootLocks).entryList().join(u' ').toStdString();
    EXPECT_TRUE(QDir(rootLogs).isEmpty()) << QDir(rootLogs).entryList().join(u' ').toStdString();

    // A hard link at the lock's name to a file of root's is not truncated.
    ASSERT_TRUE(QFile::remove(support + QStringLiteral("/Locks")));
    // A real folder of the user's takes the place of the link, so the second run gets as far as
    // the lock file itself.
    ASSERT_EQ(::mkdir(QFile::encodeName(support + QStringLiteral("/Locks")).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(support + QStringLiteral("/Locks")).constData(), user, 65534), 0);
    const QString precious = rootsOwn.filePath(QStringLiteral("precious"));
    QFile file(precious);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
    file.close();
    // Both names share one inode, so truncating or chowning the file through the lock's name would
    // show in "precious".
    ASSERT_EQ(::link(QFile::encodeName(precious).constData(),
                     QFile::encodeName(support + QStringLiteral("/Locks/Varnex 2.lock")).constData()),
              0);
    runOnce();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me\n"));
    // Files are handed to the user by changing their owner; done through the hard link, that would
    // give a file of root's away.
    EXPECT_EQ(ownerOf(precious), 0u);
}
