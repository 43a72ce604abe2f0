/*
 * Takes away the room or the write permission of small tmpfs mounts and checks that a preferences
 * file or log file that cannot be written is reported once, with the system's reason. The first
 * test binds a mount over the application-support folder, launches, fills the mount and quits; the
 * second spoils the logs folder before the launch and repairs it afterwards. Both store
 * LogFilesFolder before launch(), and both skip where mounting is refused.
 */
#include "Shell/ShellSupport.h"

#include "testsupport/ScratchMount.h"

namespace {

// Lines of text that contain part.
qsizetype linesWith(const QString& text, const QString& part)
{
    qsizetype count = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // A line adds one however often part occurs in it, and an empty part would match every
        // line.
        count += line.contains(part) ? 1 : 0;
    }
    return count;
}

struct LogsSpoil
{
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    bool readOnly; // else full
    // The system's text for ENOSPC or EROFS, looked for word for word in the log window.
    const char* reason;
};

const LogsSpoil kLogsSpoils[] = {
    {"full", false, "No space left on device"},
    {"readOnly", true, "Read-only file system"},
};

class UnwritableLogs : public ShellTest, public ::testing::WithParamInterface<LogsSpoil>
{
};

} // namespace

// The application-support folder fills up while the application runs: quitting cannot write the
// preferences, and the log (kept elsewhere) names the file and the reason, once.
TEST_F(ShellTest, PreferencesThatCannotBeSavedAtQuittingAreNamedInTheLog)
{
    ScratchMount scratch(QStringLiteral("size=256k"));
    // The folder must exist before something can be bound over it.
    QDir().mkpath(Paths::applicationSupport());
    std::unique_ptr<BindMount> bound;
    if (scratch.isMounted()) {
        bound = std::make_unique<BindMount>(scratch.path(), Paths::applicationSupport());
    }
    if (!bound || !bound->isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    // The logs lie outside the mount, so the log can still take the message once the mount is
    // full.
    const QString logs = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_TRUE(ICommon::saveMainPrefValue(logs, QStringLiteral("LogFilesFolder")));
    ScriptedAlerts alerts;
    launch();
    ASSERT_TRUE(waitForStartupTick());
    const QString logPath = registry().logFilePath();
    ASSERT_TRUE(logPath.startsWith(logs)) << logPath.toStdString();

    // Filled only after the startup tick, so the launch still has room and just the save at
    // quitting fails.
    ASSERT_FALSE(scratch.fillUp().isEmpty());
    // A failed save does not hold up quitting: terminate() still returns true.
    EXPECT_TRUE(ApplicationLife::shared().terminate());

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    const QString said =
        QStringLiteral("The preferences could not be saved: %1: No space left on device").arg(prefsPath());
    EXPECT_EQ(linesWith(log, said), 1) << log.toStdString();
}

// A logs folder that cannot take the log file is said once in the log window, with the folder and the
// reason; the next line after the folder takes files again goes to the log file.
TEST_P(UnwritableLogs, AreSaidOnceInTheLogWindow)
{
    ScratchMount scratch(QStringLiteral("size=64k"));
    if (!scratch.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    QDir().mkpath(Paths::applicationSupport());
    ASSERT_TRUE(ICommon::saveMainPrefValue(scratch.path(), QStringLiteral("LogFilesFolder")));
    QString filler;
    if (GetParam().readOnly) {
        ASSERT_TRUE(scratch.remount(QStringLiteral("ro")));
    } else {
        filler = scratch.fillUp();
        ASSERT_FALSE(filler.isEmpty());
    }
    ILogDrawerController* window = ILogDrawerController::sharedLogWindowController();
    // The controller is shared by the whole process, so lines left by an earlier test would spoil
    // the count below.
    window->clearView();
    launch();
    ASSERT_TRUE(waitForStartupTick());
    controller->sendTextInfo(QStringLiteral("A line while the folder is spoiled"),
                             TextInfoInformation,
                             TextTargetLogWindow | TextTargetWindowDateTime);

    const QString shown = window->text();
    const QString said = QStringLiteral("kept in the log window only");
    EXPECT_EQ(linesWith(shown, said), 1) << shown.toStdString();
    // value(0) gives an empty string when no line matched, so the next checks fail instead of
    // reading past the list.
    const QString line = shown.split(QLatin1Char('\n')).filter(said).value(0);
    EXPECT_TRUE(line.contains(scratch.path())) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String(GetParam().reason))) << line.toStdString();

    if (GetParam().readOnly) {
        ASSERT_TRUE(scratch.remount(QStringLiteral("rw")));
    } else {
        ASSERT_TRUE(QFile::remove(filler));
    }
    controller->sendTextInfo(QStringLiteral("A line once the folder takes files"),
                             TextInfoInformation,
                             TextTargetLogWindow | TextTargetWindowDateTime);
    EXPECT_TRUE(logText().contains(QStringLiteral("A line once the folder takes files"))) << logText().toStdString();
    EXPECT_TRUE(registry().logFilePath().startsWith(scratch.path())) << registry().logFilePath().toStdString();
    // Counted over the whole window text again: the second line must not have repeated the
    // message.
    EXPECT_EQ(linesWith(window->text(), said), 1) << window->text().toStdString();
    // The log file is open on the scratch mount, and an open file keeps a file system busy for
    // unmounting, so it is closed before scratch goes out of scope.
    registry().closeLog();
}

INSTANTIATE_TEST_SUITE_P(Spoiled, UnwritableLogs, ::testing::ValuesIn(kLogsSpoils), [](const auto& info) {
    return std::string(info.param.name);
});
