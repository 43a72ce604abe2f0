/*
 * Checks how a log message is spread over the status line, the log window and the log file, and
 * how old log files are cleaned up. The router gets its view, clock and file sink from outside, so
 * the table tests can hand it recorders and a fixed time and compare exact text. Engine notices
 * reach it through a static main router and wait until one is installed. The tests based on
 * PrefsTestHome use the registry's real log file and folder below a test home.
 */
#include "Stowen/Log/CLogRouter.h"

#include "PrefsTestHome.h"
#include "Stowen/Log/ILogSender.h"
#include "Stowen/Log/ILogView.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Records what the router shows. A new status replaces the old one, while window text is appended
// in order of arrival.
struct CaptureView : ILogView
{
    void setStatusText(const QString& text) override
    {
        status = text;
    }
    void appendLog(const QString& text) override
    {
        window += text;
    }
    // Stays empty until the first call, which tells "status not touched" from "status set to an
    // empty text".
    std::optional<QString> status;
    QString window;
};

// A sender with fixed answers for its name and its selection, the two things the interface asks
// for.
struct Project : ILogSender
{
    Project(QString name, bool selected)
        : m_name(std::move(name))
        , m_selected(selected)
    {
    }
    QString logSenderName() const override
    {
        return m_name;
    }
    bool isLogSenderSelected() const override
    {
        return m_selected;
    }
    QString m_name;
    bool m_selected;
};

enum class Sender
{
    None,
    Selected,
    NotSelected,
};

// One message with its target bits and sender, followed by the exact text expected in each of the
// three places.
struct RouterRow
{
    const char* name;
    QString text;
    TextInfoType type;
    // Bits that add up. As the rows show, 0x01 is the status line, 0x02 the window, 0x08 puts the
    // date in the window line and 0x10 selects the short file line. So 0x0B means status plus a
    // dated window line. The file has no bit of its own: an ordinary message reaches it even with
    // 0x04.
    unsigned char target;
    Sender sender;
    // No value means that the status line must not be set, as for a project that is not selected.
    std::optional<QString> status;
    QString window;
    QByteArray file;
};

// Lets a failing test print the row's name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const RouterRow& row)
{
    return os << row.name;
}

// Null and not merely empty: window and file print it as "(null)", while the status line stays
// blank without a line break. It has to be defined before the table, which copies it during
// initialization.
const QString kNull;

// 14 May 2009, 18:30:02 local time.
const RouterRow kRouterRows[] = {
    {"InformationWithDateInWindow",
     "Exit",
     TextInfoInformation,
     0x0A,
     Sender::None,
     std::nullopt,
     "09.05.14 18:30:02  -- Exit\n",
     "09.05.14 18:30:02  Exit\n"},
    {"WarningOfAProject",
     "Disk almost full",
     TextInfoWarning,
     0x02,
     Sender::NotSelected,
     std::nullopt,
     "\"Mail\" -- Disk almost full\n",
     "09.05.14 18:30:02 \"Mail\" Disk almost full\n"},
    {"StatusOnly", "Ready...", TextInfoStatusOnly, 0x01, Sender::None, QString("Ready...\n"), "", ""},
    {"StatusOfAnUnselectedProject",
     "Archiving",
     TextInfoWarning,
     0x01,
     Sender::NotSelected,
     std::nullopt,
     "",
     "09.05.14 18:30:02 \"Mail\" Archiving\n"},
    {"StatusOfTheSelectedProject",
     "Archiving",
     TextInfoInformation,
     0x0B,
     Sender::Selected,
     QString("Archiving\n"),
     "09.05.14 18:30:02 \"Mail\" -- Archiving\n",
     "09.05.14 18:30:02 \"Mail\" Archiving\n"},
    {"ShortFileLine",
     "command line:  /usr/bin/tar",
     TextInfoInformation,
     0x14,
     Sender::None,
     std::nullopt,
     "",
     "\t18:30:02   command line:  /usr/bin/tar\n"},
    {"ShortFileLineOfAProject",
     "done",
     TextInfoError,
     0x10,
     Sender::Selected,
     std::nullopt,
     "",
     "\t18:30:02 \"Mail\"  done\n"},
    {"TextWithItsOwnLineBreak",
     "Session started\n",
     TextInfoInformation,
     0x0A,
     Sender::None,
     std::nullopt,
     "09.05.14 18:30:02  -- Session started\n",
     "09.05.14 18:30:02  Session started\n"},
    {"SeparatorToTheWindow", "ignored", TextInfoSeparator, 0x02, Sender::None, std::nullopt, "\n", "\n"},
    {"SeparatorWithoutTargets", "", TextInfoSeparator, 0x00, Sender::Selected, std::nullopt, "\n", "\n"},
    {"SeparatorWithStatusLine", "", TextInfoSeparator, 0x03, Sender::None, QString(""), " -- (null)\n", ""},
    {"NullText",
     kNull,
     TextInfoInformation,
     0x03,
     Sender::None,
     QString(""),
     " -- (null)\n",
     "09.05.14 18:30:02  (null)\n"},
    {"UnusedBitOnly", "quiet", TextInfoInformation, 0x04, Sender::None, std::nullopt, "", "09.05.14 18:30:02  quiet\n"},
    {"ControlCharactersInAFileName",
     "Can't read \"a\nb\tc\x1b\"\r",
     TextInfoError,
     0x02,
     Sender::None,
     std::nullopt,
     " -- Can't read \"a\nb\tc\x1b\"\r\n",
     "09.05.14 18:30:02  Can't read \"a\\nb\\tc\\u001b\"\\r\n"},
};

class RouterTable : public ::testing::TestWithParam<RouterRow>
{
};

} // namespace

TEST_P(RouterTable, SendsExactlyTheseTexts)
{
    const RouterRow& row = GetParam();
    CaptureView view;
    QByteArray file;
    // The fixed clock is what makes whole lines comparable; it gives the "09.05.14 18:30:02" seen
    // in the rows.
    CLogRouter router(
        &view,
        [] {
            return QDateTime(QDate(2009, 5, 14), QTime(18, 30, 2));
        },
        [&](const QByteArray& bytes) {
            // Appends, so the comparison does not depend on how many writes the router uses for
            // one line.
            file += bytes;
        });
    // Both projects bear the same name, so a difference between their rows can come from the
    // selection alone.
    Project selected(QStringLiteral("Mail"), true);
    Project other(QStringLiteral("Mail"), false);
    const ILogSender* sender = row.sender == Sender::Selected ? &selected
        : row.sender == Sender::NotSelected                   ? &other
                                                              : nullptr;

    router.sendTextInfo(row.text, row.type, row.target, sender);

    EXPECT_EQ(view.status, row.status);
    EXPECT_EQ(view.window, row.window);
    // The file text differs from the window in one more way: control characters are escaped, a
    // line break inside a file name becoming a backslash and an n. One message thus stays one line
    // in the file, while the window gets the characters as they are.
    EXPECT_EQ(file, row.file);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Lines, RouterTable, ::testing::ValuesIn(kRouterRows), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(CLogRouter, WithoutAViewTheFileStillGetsItsLines)
{
    QByteArray file;
    // No clock is given, so the time in the line is not predictable and only its end is compared.
    CLogRouter router(nullptr, {}, [&](const QByteArray& bytes) {
        file += bytes;
    });
    // 0x0B asks for status and window as well. With no view both are skipped, and the file line
    // must still be written.
    router.sendTextInfo(QStringLiteral("Exit"), TextInfoInformation, 0x0B, nullptr);
    EXPECT_TRUE(file.endsWith(" Exit\n"));
}

TEST(CLogRouter, EngineNoticesWaitForTheMainRouter)
{
    // Sent while no main router is installed, so the notice has to be held back and not dropped.
    CLogRouter::sendEngineNotice(QStringLiteral("early problem"), TextInfoWarning);
    CaptureView view;
    QByteArray file;
    {
        // The inner scope ends the router's life before the last check. View and buffer are
        // declared outside it because the router refers to both.
        CLogRouter router(&view, {}, [&](const QByteArray& bytes) {
            file += bytes;
        });
        // Installing the router delivers what was waiting; the early notice is in the window
        // before anything else is sent.
        CLogRouter::setMainRouter(&router);
        EXPECT_TRUE(view.window.endsWith(QStringLiteral("-- early problem\n")));
        CLogRouter::sendEngineNotice(QStringLiteral("later problem"), TextInfoError);
        EXPECT_TRUE(file.endsWith("later problem\n"));
    }
    EXPECT_EQ(CLogRouter::mainRouter(), nullptr); // a destroyed router uninstalls itself
}

using LogRouterFile = PrefsTestHome;

TEST_F(LogRouterFile, TheDefaultSinkIsTheRegistrysLogFile)
{
    // Built without view, clock or sink, so the line has to go to the log file that the registry
    // opens.
    CLogRouter router;
    router.sendTextInfo(QStringLiteral("Session started"), TextInfoInformation, 0x0A, nullptr);
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    ASSERT_TRUE(registry.isLogOpen());
    // The path is read while the log is open. The log is then closed before its contents are read,
    // so that nothing is still held in a buffer.
    const QString path = registry.logFilePath();
    registry.closeLog();
    EXPECT_TRUE(CLogRouter::isLogFileName(QFileInfo(path).fileName()));
    // Two spaces stand before the text because the sender's place between time and message is
    // empty.
    EXPECT_TRUE(readAll(path).endsWith("  Session started\n"));
}

// ---- Removing old log files

namespace {

// How many files to keep and which of the five must then be gone.
struct CleanupRow
{
    const char* name;
    int keep;
    QStringList removed;
};

std::ostream& operator<<(std::ostream& os, const CleanupRow& row)
{
    return os << row.name;
}

// Listed from oldest to newest. Date and time run from the largest unit to the smallest with fixed
// widths, so sorting the names also sorts by age.
const QStringList kLogs = {
    "log_2009-03-10_09-00-00.txt",
    "log_2009-03-11_09-00-00.txt",
    "log_2009-03-12_09-00-00.txt",
    "log_2009-03-13_09-00-00.txt",
    "log_2009-03-14_09-00-00.txt",
};

// With five files, keeping three removes the first two. Zero switches the clean-up off and does
// not mean "keep none", and a count above the number of files removes nothing.
const CleanupRow kCleanupRows[] = {
    {"KeepThree", 3, {kLogs[0], kLogs[1]}},
    {"KeepOne", 1, {kLogs[0], kLogs[1], kLogs[2], kLogs[3]}},
    {"KeepAllWithZero", 0, {}},
    {"KeepMoreThanThereAre", 10, {}},
};

// Adds the parameter through WithParamInterface because PrefsTestHome already brings the test base
// class; TestWithParam would bring a second one.
class LogCleanup : public PrefsTestHome, public ::testing::WithParamInterface<CleanupRow>
{
};

} // namespace

TEST_P(LogCleanup, RemovesOnlyTheOldestLogFiles)
{
    const CleanupRow& row = GetParam();
    const QString folder = home() + QStringLiteral("/Logs");
    QDir().mkpath(folder);
    for (const QString& name : kLogs) {
        ASSERT_TRUE(writeAll(folder + QLatin1Char('/') + name, "log"));
    }
    // Things that look a little like logs, or live beside them, are never touched.
    const QStringList foreign = {
        "notes.txt",
        "log_foreign.txt",
        "log_2009-03-01_09-00-00.txt.bak",
        "Log_2009-03-01_09-00-00.txt",
        "log_2009-03-01_09-00-00.TXT",
    };
    for (const QString& name : foreign) {
        ASSERT_TRUE(writeAll(folder + QLatin1Char('/') + name, "keep"));
    }
    // This folder and the link below have names of the right form and dates older than any real
    // log. A clean-up that went by name alone would pick them first.
    QDir().mkpath(folder + QStringLiteral("/log_2009-03-02_09-00-00.txt")); // a folder
    const QString outside = home() + QStringLiteral("/outside.txt");
    ASSERT_TRUE(writeAll(outside, "keep"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/log_2009-03-03_09-00-00.txt"))); // a link

    // The result counts removed files. The look-alikes must not use up places either: with three
    // to keep, the answer is two however many strangers lie in the folder.
    EXPECT_EQ(CLogRouter::removeExcessLogging(folder, row.keep), row.removed.size());

    for (const QString& name : kLogs) {
        // Checks both directions, that the listed files are gone and that the newer ones are still
        // there.
        EXPECT_EQ(QFileInfo::exists(folder + QLatin1Char('/') + name), !row.removed.contains(name)) << qPrintable(name);
    }
    for (const QString& name : foreign) {
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << qPrintable(name);
    }
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/log_2009-03-02_09-00-00.txt")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/log_2009-03-03_09-00-00.txt")).isSymLink());
    // The link's target has to survive too, since a delete that followed the link would hit a file
    // outside the log folder.
    EXPECT_TRUE(QFileInfo::exists(outside));
}

INSTANTIATE_TEST_SUITE_P(Counts, LogCleanup, ::testing::ValuesIn(kCleanupRows), [](const auto& info) {
    return std::string(info.param.name);
});

TEST_F(LogRouterFile, CleanUpUsesTheRegistrysFolderAndCount)
{
    // Creates the folders first; the files below are written straight into the log folder.
    CBackupContainer::m_globalBackupContainer.checkCreateAppSupportPath();
    const QString folder = CBackupContainer::getLogsPath();
    for (const QString& name : kLogs) {
        ASSERT_TRUE(writeAll(folder + QLatin1Char('/') + name, "log"));
    }
    // A name with a counter, for a second log of the same second, is a log file as well and ranks
    // as newer than the one without.
    ASSERT_TRUE(writeAll(folder + QStringLiteral("/log_2009-03-14_09-00-00_1.txt"), "same second"));
    CBackupContainer::setKeepLogFilesCount(2);
    // Called without arguments, it takes folder and count from the registry: six files with two to
    // keep makes four removed, leaving the pair from the same second.
    EXPECT_EQ(CLogRouter::removeExcessLogging(), 4);
    EXPECT_EQ(
        QDir(folder).entryList(QDir::Files),
        (QStringList {QStringLiteral("log_2009-03-14_09-00-00.txt"), QStringLiteral("log_2009-03-14_09-00-00_1.txt")}));
    // A folder that does not exist is no error and counts as nothing removed.
    EXPECT_EQ(CLogRouter::removeExcessLogging(home() + QStringLiteral("/no-such-folder"), 1), 0);
}
