/*
 * Tests driving K3b over D-Bus from the bottom up: values in GVariant text form, calls made on a
 * given bus as a given user, and the tool that puts backup folders into a K3b project and starts
 * the burn. The fixture's tests use the bus set up by its base class; two others start a bus owned
 * by another user and therefore need root. The tests count on there being no drive, so execute
 * fails with status 2 after the project has been filled, while status 0 stands for ready and 6 for
 * not installed.
 */
#include "Stowen/Tasks/CZandorTool.h"

#include "Platform/SessionBus/GVariantText.h"
#include "Platform/SessionBus/SessionBus.h"
#include "Zandor/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

// Provides two folders with one archive each. The name with quotes, a backslash and a line feed
// has to survive every layer of quoting between the tool and K3b.
class ZandorTest : public K3bBusTest
{
protected:
    void SetUp() override
    {
        K3bBusTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's SetUp, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_odd = m_dir.filePath(QStringLiteral("Project \"q\" \\ with\nline"));
        m_plain = m_dir.filePath(QStringLiteral("Plain Project"));
        for (const QString& folder : {m_odd, m_plain}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile file(folder + QStringLiteral("/full_archive.tgz"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("archive");
        }
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // a partly filled tool.
    void fill(CZandorTool& tool)
    {
        tool.setBackupDiskName("Backup Disc 2");
        ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(m_odd).constData()));
        ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(m_plain).constData()));
    }

    QString m_odd;
    QString m_plain;
};

}

TEST(GVariantText, LiteralsReadBackAndRepliesParse)
{
    // Covers both kinds of quotes, the backslash, control characters, a character outside the
    // 16-bit range and the empty string.
    const QStringList texts = {QStringLiteral("plain"),
                               QStringLiteral("a \"q\" and 'a' \\ back"),
                               QStringLiteral("line\nfeed\ttab"),
                               QStringLiteral("\u00e9t\u00e9 \U0001F4BF"),
                               QString()};
    for (const QString& text : texts) {
        // The comma before the closing parenthesis is what makes a tuple of one element in
        // GVariant text.
        const auto tuple =
            GVariantText::parseTuple(QLatin1Char('(') + GVariantText::stringLiteral(text) + QStringLiteral(",)"));
        ASSERT_TRUE(tuple) << text.toStdString();
        EXPECT_EQ(tuple->value(0).toString(), text);
    }
    const auto list =
        GVariantText::parseTuple(QLatin1Char('(') + GVariantText::stringListLiteral(texts) + QStringLiteral(",)"));
    ASSERT_TRUE(list);
    QStringList back;
    for (const QVariant& item : list->value(0).toList()) {
        back.append(item.toString());
    }
    EXPECT_EQ(back, texts);

    // The line feed after the tuple, as a command's printed output has it, is accepted.
    EXPECT_EQ(GVariantText::parseTuple(QStringLiteral("('/projects/0',)\n"))->value(0).toString(),
              QStringLiteral("/projects/0"));
    EXPECT_EQ(GVariantText::parseTuple(QStringLiteral("(objectpath '/x',)"))->value(0).toString(),
              QStringLiteral("/x"));
    EXPECT_EQ(GVariantText::parseTuple(QStringLiteral("(false,)"))->value(0), QVariant(false));
    EXPECT_EQ(GVariantText::parseTuple(QStringLiteral("(uint32 7,)"))->value(0).toLongLong(), 7);
    // An empty array has no element to tell its type, so the text carries the annotation @as, an
    // array of strings.
    EXPECT_TRUE(GVariantText::parseTuple(QStringLiteral("(@as [],)"))->value(0).toList().isEmpty());
    EXPECT_TRUE(GVariantText::parseTuple(QStringLiteral("()"))->isEmpty());
    const auto printed = GVariantText::parseTuple(QStringLiteral("(['we\"ird \\\\ name', \"it's\", 'a\\nb'],)"));
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->value(0).toList().value(0).toString(), QStringLiteral("we\"ird \\ name"));
    EXPECT_EQ(printed->value(0).toList().value(1).toString(), QStringLiteral("it's"));
    EXPECT_EQ(printed->value(0).toList().value(2).toString(), QStringLiteral("a\nb"));
    // In turn: nothing at all, a value outside a tuple, an unclosed string, an unclosed tuple, and
    // text after the closing parenthesis.
    for (const char* bad : {"", "'x'", "('open", "(1, 2", "(1) trailing"}) {
        EXPECT_FALSE(GVariantText::parseTuple(QString::fromUtf8(bad))) << bad;
    }
}

TEST(SessionBus, CallsRunAsTheUserOnTheUsersBus)
{
    // Both starting a bus as another user and making calls as that user require root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A session bus of an ordinary user accepts that user's connections only, not root's.
    PrivateBus userBus({QStringLiteral("setpriv"),
                        QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                        QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                        QStringLiteral("--clear-groups"),
                        QStringLiteral("--")});
    ASSERT_TRUE(userBus.isValid());

    SessionBus asRoot;
    asRoot.setAddress(userBus.address());
    const auto refused = asRoot.call(QStringLiteral("org.freedesktop.DBus"),
                                     QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus.ListNames"));
    // A refused connection has to come back as an error with a text, not as an empty answer.
    EXPECT_FALSE(refused.isAnswer());
    EXPECT_FALSE(refused.error.isEmpty());

    SessionBus asUser;
    asUser.setAddress(userBus.address());
    asUser.setUser(nobody->pw_uid, nobody->pw_gid);
    const auto answer = asUser.call(QStringLiteral("org.freedesktop.DBus"),
                                    QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus.ListNames"));
    ASSERT_TRUE(answer.isAnswer()) << answer.error.toStdString();
    EXPECT_TRUE(answer.values.value(0).toList().contains(QStringLiteral("org.freedesktop.DBus")));
    // The two lookups belong together: the name that is found shows that the false for K3b means
    // an absent owner and not a failed call.
    EXPECT_FALSE(asUser.nameHasOwner(QStringLiteral("org.k3b.k3b")));
    EXPECT_TRUE(asUser.nameHasOwner(QStringLiteral("org.freedesktop.DBus")));
    // The process itself is still root afterwards.
    EXPECT_EQ(geteuid(), 0u);
}

TEST_F(ZandorTest, InstalledAndBurnRefusedWithoutADriveLeavesTheProjectInARunningK3b)
{
    CZandorTool tool;
    EXPECT_EQ(tool.getStatus(), 0);
    EXPECT_FALSE(tool.getFullAppName().isEmpty());
    EXPECT_TRUE(tool.getFullExeName().endsWith("/k3b"));

    ASSERT_TRUE(QProcess::startDetached(QStandardPaths::findExecutable(QStringLiteral("k3b")), {}));
    // K3b has to be on the bus before execute runs, otherwise this would become the case where the
    // tool starts it itself.
    ASSERT_TRUE(m_bus->waitForK3b());
    EXPECT_TRUE(tool.isZandorLaunched());

    fill(tool);
    EXPECT_FALSE(tool.execute());
    // No drive: the write step is refused inside the application.
    EXPECT_EQ(tool.getStatus(), 2);
    const QString project = tool.projectPath();
    ASSERT_FALSE(project.isEmpty());
    // The application was running before: its project stays for the user.
    EXPECT_TRUE(m_bus->projects().contains(project));
    // Both lists are sorted because the order in which K3b returns the folders does not matter
    // here.
    QStringList children = m_bus->children(project, QStringLiteral("/"));
    children.sort();
    QStringList expected {QStringLiteral("Plain Project"), QStringLiteral("Project \"q\" \\ with\nline")};
    expected.sort();
    EXPECT_EQ(children, expected);
    // Looking inside the oddly named folder shows that its content was added and that its name
    // still works as a path in K3b.
    EXPECT_EQ(m_bus->children(project, QStringLiteral("/Project \"q\" \\ with\nline")),
              QStringList {QStringLiteral("full_archive.tgz")});
}

TEST_F(ZandorTest, K3bStartedByTheDriverIsLeftWithoutTheProject)
{
    // The case depends on K3b not running yet: only then does execute have to start it, and only
    // then is the project closed again.
    ASSERT_FALSE(m_bus->hasK3b());
    CZandorTool tool;
    fill(tool);
    EXPECT_FALSE(tool.execute());
    EXPECT_EQ(tool.getStatus(), 2);
    // The path of the project stays readable in the tool although K3b no longer has that project.
    EXPECT_FALSE(tool.projectPath().isEmpty());
    // Still running, without the project window.
    EXPECT_TRUE(m_bus->hasK3b());
    EXPECT_TRUE(m_bus->projects().isEmpty());
}

TEST_F(ZandorTest, NotInstalledWhenHiddenFromThePath)
{
    // PATH applies to the whole process, so the results are stored while it is changed and checked
    // only after it is restored; a failed ASSERT in between would return with PATH still altered.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // The helpers the driver runs stay reachable; the application does not.
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    // Checked before PATH is changed, so returning here leaves the environment as it was.
    ASSERT_FALSE(gdbus.isEmpty());
    ASSERT_TRUE(QFile::link(gdbus, empty.filePath(QStringLiteral("gdbus"))));
    qputenv("PATH", QFile::encodeName(empty.path()));
    CZandorTool tool;
    const int status = tool.getStatus();
    fill(tool);
    const bool executed = tool.execute();
    // Asked again after execute, to see that the failed attempt leaves status 6 in place and does
    // not turn it into the burn error 2.
    const int after = tool.getStatus();
    qputenv("PATH", path);

    EXPECT_EQ(status, 6);
    EXPECT_TRUE(tool.getFullAppName().isEmpty());
    EXPECT_FALSE(executed);
    EXPECT_EQ(after, 6);
    EXPECT_FALSE(m_bus->hasK3b());
}

TEST(ZandorAsUser, RootWorkingForAUserDrivesK3bAsThatUserOnTheirBus)
{
    if (geteuid() != 0 || !haveK3b()) {
        GTEST_SKIP() << "needs root and k3b";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Copied at once, because getpwnam returns static storage that a later lookup may overwrite.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    PrivateBus userBus({QStringLiteral("setpriv"),
                        QStringLiteral("--reuid=%1").arg(uid),
                        QStringLiteral("--regid=%1").arg(gid),
                        QStringLiteral("--clear-groups"),
                        QStringLiteral("--")});
    ASSERT_TRUE(userBus.isValid());
    // The test's own connection to the user's bus, separate from the tool, used below to ask who
    // K3b is running as.
    SessionBus asUser;
    asUser.setAddress(userBus.address());
    asUser.setUser(uid, gid);

    // Folders the user can read, as the user's own archives are.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir creates its folder for the owner alone. Without read and execute rights for
    // others, K3b running as nobody could not reach anything below it.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString folder = dir.filePath(QStringLiteral("User's \"Project\""));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther);

    // The user's own home and folders, as a relaunch with administrator rights passes them on.
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    // Root created this folder, so it is handed over; K3b could not write its settings and cache
    // there otherwise.
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), uid, gid), 0);
    const char* const variables[] = {
        "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
    // Kept in the order of the names above, since the loop that restores them pairs the two lists
    // by index.
    QList<QByteArray> saved;
    for (const char* name : variables) {
        saved.append(qgetenv(name));
    }
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    // Lets K3b, a Qt program, start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // pkexec sets this variable to the id of the user who called it; here it tells the root
    // process which user it works for.
    qputenv("PKEXEC_UID", QByteArray::number(uint(uid)));
    qputenv("DBUS_SESSION_BUS_ADDRESS", userBus.address().toUtf8());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    CZandorTool tool;
    tool.setBackupDiskName("Backup Disc 2");
    ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(folder).constData()));
    const bool executed = tool.execute();
    // Removed as soon as execute is done, so that later tests in this process do not appear to
    // have been started through pkexec.
    qunsetenv("PKEXEC_UID");
    for (int i = 0; i < int(std::size(variables)); ++i) {
        qputenv(variables[i], saved[i]);
    }

    // K3b runs as the user, on the user's bus; the process is still root.
    const auto owner = asUser.call(QStringLiteral("org.freedesktop.DBus"),
                                   QStringLiteral("/org/freedesktop/DBus"),
                                   QStringLiteral("org.freedesktop.DBus.GetConnectionUnixUser"),
                                   {GVariantText::stringLiteral(QStringLiteral("org.k3b.k3b"))});
    const auto pid = asUser.call(QStringLiteral("org.freedesktop.DBus"),
                                 QStringLiteral("/org/freedesktop/DBus"),
                                 QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                 {GVariantText::stringLiteral(QStringLiteral("org.k3b.k3b"))});
    // Asked before K3b is killed, since there would be nobody left to answer afterwards.
    const auto projects = asUser.call(
        QStringLiteral("org.k3b.k3b"), QStringLiteral("/MainWindow"), QStringLiteral("org.k3b.MainWindow.projects"));
    // K3b is still running after execute. It is ended before the checks below, so that a failing
    // ASSERT cannot leave it behind.
    if (pid.isAnswer()) {
        ::kill(pid_t(pid.values.value(0).toLongLong()), SIGKILL);
    }
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_FALSE(executed);
    // The folder arrived (the user could read it) and only the write step failed, for want of a drive.
    EXPECT_EQ(tool.getStatus(), 2);
    EXPECT_FALSE(tool.projectPath().isEmpty());
    ASSERT_TRUE(owner.isAnswer()) << owner.error.toStdString();
    // The bus itself reports the user id of the connection that owns K3b's name, so this does not
    // depend on what the tool says.
    EXPECT_EQ(owner.values.value(0).toLongLong(), qlonglong(uid));
    ASSERT_TRUE(projects.isAnswer()) << projects.error.toStdString();
    // The tool started this K3b itself, so the project is closed again, just as in the fixture's
    // test of that case.
    EXPECT_TRUE(projects.values.value(0).toList().isEmpty());
}
