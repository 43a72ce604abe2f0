/*
 * Runs rsync on scratch trees, or hands over prepared lines, and checks what the reader makes of
 * them: log lines, progress, statistics, status and problem bits. A fixture records what the
 * reader's callbacks receive and feeds a run whole or in pieces. For the verdict the path goes on:
 * status and problems from the lines are first completed by the exit status and then turned into
 * detail lines and a closing line, in that order. A table checks these last two steps without
 * running rsync. The tests that need a mount of their own or root rights are skipped where these
 * are not to be had.
 */
#include "Synchronizer/Tasks/RsyncOutputReader.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "Synchronizer/Tasks/RsyncVerdict.h"

#include "Platform/Process/LineSplitter.h"
#include "Stowen/Log/TextInfoType.h"
#include "testsupport/ScratchMount.h"

#include "RsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

// One call of the reader's log callback, kept in the order of the calls so that two runs can be
// compared line by line.
struct Logged
{
    QString text;
    int type;
    // A set of bits, tested with & against TextTargetLogWindow below.
    int target;
    // False for the lines that name an item of the run; fileLines() picks them by this flag.
    bool withSender;
};

// A reader whose clock moves on by more than the screen interval at every look, so that every
// progress line reaches the screen.
struct ReaderFixture
{
    std::vector<Logged> lines;
    std::vector<double> progress;
    // The clock's time, moved by the reader's own looks at it. The start value does not matter,
    // only the distance between two looks.
    uint32_t ticks = 1000;
    // The three callbacks hold the address of this fixture. A fixture that is copied or moved
    // afterwards would still write to the old place, so it must be fed where it was made and only
    // read later.
    RsyncOutputReader reader {[this](const QString& text, int type, int target, bool withSender) {
                                  lines.push_back({text, type, target, withSender});
                              },
                              [this](double percent) {
                                  progress.push_back(percent);
                              },
                              [this] {
                                  // 31 is the smallest step that lets an update through:
                                  // ScreenUpdatesWaitHalfASecond shows that 30 ticks still hold
                                  // one back.
                                  return ticks += 31;
                              }};

    // Feeds a run's output as the process runner would: one stream at a time, in pieces of `piece`
    // characters (0: whole).
    void feed(const RsyncRun& run, qsizetype piece = 0)
    {
        // Opens the pass before the first text; finishPass() below closes it. Both belong to each
        // feed, whatever the size of the pieces.
        reader.startPass(true);
        // The bytes are decoded before they are cut, so a piece can end inside a line but not
        // between the bytes of one character. The whole output comes before the errors, which is
        // not the order in which a live run mixes them.
        const struct
        {
            QString text;
            RsyncLine::Stream stream;
        } streams[] = {{LineSplitter::decode(run.output), RsyncLine::Stream::Output},
                       {LineSplitter::decode(run.error), RsyncLine::Stream::Error}};
        for (const auto& stream : streams) {
            if (piece == 0) {
                reader.append(stream.text, stream.stream);
                continue;
            }
            // The last piece may be shorter: 10 characters in pieces of 7 are handed over as 7 and
            // 3.
            for (qsizetype at = 0; at < stream.text.size(); at += piece) {
                reader.append(stream.text.mid(at, piece), stream.stream);
            }
        }
        // Called only when both streams are through. A line the reader still holds back can be
        // settled now, as no further text will decide it.
        reader.finishPass();
    }

    // The item lines in the order they were logged. Messages that carry a sender are left out, so
    // a name found here was taken for a file and not for a note of rsync.
    QStringList fileLines() const
    {
        QStringList result;
        for (const Logged& line : lines) {
            if (!line.withSender) {
                result << line.text;
            }
        }
        return result;
    }
};

// Takes the arguments from the program's own builder, so that the tests read the output of the
// options the program uses. The list begins with the tool itself, which is why another command can
// be put in front of it, as the test with the unreadable source does.
QStringList syncArguments(const QString& source, const QString& destination, uint32_t options = 0, uint32_t exclude = 0)
{
    RsyncCommandLine::Synchronization project;
    project.toolPath = rsyncPath();
    project.firstFolder = source;
    project.secondFolder = destination;
    project.options = options;
    project.exclude = exclude;
    return RsyncCommandLine::synchronizeArguments(project, 1);
}

// Reads the path's bytes as UTF-8. It suits the names used here; one that is not UTF-8 would not
// come through unchanged.
QString pathOf(const fs::path& path)
{
    return QString::fromStdString(path.native());
}

// A real run over names made to be mistaken for messages. It ties the reader's counts to what is
// on the disk afterwards and then repeats the reading with the same output cut into pieces.
TEST(RsyncOutputReader, HostileTreeGivesRightCountsAndNamesTheLinkKeptBack)
{
    TempTree dir;
    const fs::path source = dir.path() / "src";
    const fs::path destination = dir.path() / "dst";
    makeHostileTree(source);
    fs::create_directory(destination);
    // Stands on the destination only, so the deleting run has exactly one file to remove: hence
    // one deleted file and one announcement below.
    writeFile(destination / "stale.txt", "old\n");

    const RsyncRun run = runTool(syncArguments(pathOf(source), pathOf(destination), RsyncCommandLine::OptionDelete));
    ASSERT_EQ(run.exitStatus, 0) << run.error.constData();

    // The link out of the tree that --safe-links keeps back is the run's one warning, and is named.
    ReaderFixture whole;
    whole.feed(run);
    // Both checks are exact. Were a name such as "file has vanished: x" taken for a message, it
    // would add a bit of its own and fail here.
    EXPECT_EQ(whole.reader.status(), int(RsyncLine::StatusWarning));
    EXPECT_EQ(whole.reader.problems(), uint32_t(RsyncLine::ProblemUnsafeLink));
    bool named = false;
    for (const Logged& line : whole.lines) {
        // Once true it stays true. Only the start of the text is compared, so the wording after
        // the target is left open.
        named = named
            || (line.type == TextInfoWarning
                && line.text.startsWith(QLatin1String("\"outside link\" was not copied: it is a symbolic link to "
                                                      "\"/etc/hostname\"")));
    }
    EXPECT_TRUE(named);

    const RsyncStatistics& stats = whole.reader.statistics();
    // Without the statistics block the counts below would say nothing about the run, so the test
    // ends here.
    ASSERT_TRUE(stats.seen);
    auto copied = snapshot(destination);
    // "Number of files" counts the source's entries and its top folder; the outside link is left out.
    EXPECT_EQ(stats.files, snapshot(source).size() + 1);
    // The destination's top folder was there before and its one old file is gone, so each entry
    // found in it now was created by this run.
    EXPECT_EQ(stats.createdFiles, copied.size());
    EXPECT_EQ(stats.deletedFiles, 1u);
    EXPECT_FALSE(copied.count("outside link"));

    // Names that look like rsync's own lines are file lines, and the one deletion is announced once.
    const QStringList files = whole.fileLines();
    for (const char* name :
         {"rsync notes.txt", "deleting me.txt", "12 files...", "file has vanished: x", "Number of files: 3"}) {
        EXPECT_TRUE(files.contains(QString::fromUtf8(name))) << name;
    }
    // Adds the result of a comparison, which counts as 0 or 1. The number matters: an announcement
    // for each deleted file, or one set off by the name "deleting me.txt", would raise it.
    int announcements = 0;
    for (const Logged& line : whole.lines) {
        announcements += line.text == QStringLiteral("Deleting unnecessary files on Destination ...");
    }
    EXPECT_EQ(announcements, 1);

    // Pieces cut anywhere, even inside a line or between "\r" and "\n", are read the same.
    for (qsizetype piece : {1, 7, 64}) {
        // A new reader for each size, so no state is left from the round before. With pieces of
        // one character each line end arrives in a call of its own.
        ReaderFixture cut;
        cut.feed(run, piece);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(cut.lines.size(), whole.lines.size()) << piece;
        for (size_t i = 0; i < whole.lines.size(); ++i) {
            EXPECT_EQ(cut.lines[i].text, whole.lines[i].text) << piece;
        }
        // The clock passes the interval at each look, so the list does not depend on how many
        // calls the text was spread over.
        EXPECT_EQ(cut.progress, whole.progress);
        EXPECT_EQ(cut.reader.statistics().createdFiles, stats.createdFiles);
    }
}

// Two trees synchronised the same way, one with names that look like rsync's own lines and one with
// plain names in the same order: the reader must give the same verdict and the same log for both.
TEST(RsyncOutputReader, NamesLikeRsyncLinesReadLikePlainNames)
{
    // In rsync's sort order, so that both runs print their items in the same places.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"   ", "a0"}, // blanks only: no empty line, no statistics
        {"IO error encountered -- skipping file deletion", "a1"},
        {"Number of files: 3", "a2"},
        {"Number of regular files transferred: 99", "a3"},
        {"deleting x", "a4"},
    };
    TempTree dir;
    // One of the two trees with a reader for each pass over it. Passes with the same index are
    // compared with each other.
    struct Side
    {
        fs::path source;
        fs::path destination;
        // Grows by one for each run. Growing may move the fixtures already there, whose callbacks
        // keep the old address, so a pass must be fed completely before the next one is added.
        std::vector<ReaderFixture> passes;
    };
    Side hostile {dir.path() / "hs", dir.path() / "hd", {}};
    Side plain {dir.path() / "ps", dir.path() / "pd", {}};
    for (Side* side : {&hostile, &plain}) {
        for (const auto& [odd, usual] : names) {
            writeFile(side->source / (side == &hostile ? odd : usual), "1\n");
        }
        // Has the same name on both sides and sorts behind all the others. With it a source holds
        // six files, which with the top folder make the 7 expected as the number of files below.
        writeFile(side->source / "zz plain", "z\n");
        writeFile(side->destination / "stale", "s\n");
    }
    // Runs rsync once and reads its output with a new reader. Nothing may stand on the error
    // stream, so whatever the reader finds wrong can only come from a name it has misread.
    const auto runPass = [](Side& side) {
        const RsyncRun run =
            runTool(syncArguments(pathOf(side.source), pathOf(side.destination), RsyncCommandLine::OptionDelete));
        EXPECT_EQ(run.exitStatus, 0) << run.error.constData();
        EXPECT_TRUE(run.error.isEmpty());
        // Made in place first and fed afterwards, so that the callbacks write into the element
        // that stays in the vector.
        side.passes.emplace_back();
        side.passes.back().feed(run);
    };
    // The first pass copies everything; the second only the file that changed, which then comes
    // right after "N files to consider", where rsync's notes of the deletion phase stand.
    for (const char* changed : {"", "IO error encountered -- skipping file deletion", "deleting x"}) {
        for (Side* side : {&hostile, &plain}) {
            // The empty string stands for the first pass, where nothing is changed because all
            // files are still to be copied.
            if (*changed) {
                std::string name = changed;
                // Finds the plain side's name for the same file: "deleting x" is a4 there. On the
                // other side the name stays as it is.
                for (const auto& [odd, usual] : names) {
                    if (side == &plain && odd == changed) {
                        name = usual;
                    }
                }
                // Longer than the "1" written at first, so rsync sees the change by the size even
                // if both writes fall into the same second. The content is the same on both sides,
                // which keeps the transfers alike.
                writeFile(side->source / name, std::string("1\nmore ") + changed + "\n");
            }
            runPass(*side);
        }
    }

    // Swaps a text only when all of it is one of the odd names. A message that merely contains
    // such a name stays as it is and would show up as a difference.
    const auto plainText = [&](QString text) {
        for (const auto& [odd, usual] : names) {
            if (text == QString::fromStdString(odd)) {
                return QString::fromStdString(usual);
            }
        }
        return text;
    };
    ASSERT_EQ(hostile.passes.size(), plain.passes.size());
    for (size_t pass = 0; pass < hostile.passes.size(); ++pass) {
        const ReaderFixture& h = hostile.passes[pass];
        const ReaderFixture& p = plain.passes[pass];
        EXPECT_EQ(h.reader.status(), 0) << pass;
        EXPECT_EQ(h.reader.problems(), 0u) << pass;
        // Catches a file name read as a statistic: "Number of regular files transferred: 99" would
        // set 99 on one side only.
        EXPECT_EQ(h.reader.statistics().transferredFiles, p.reader.statistics().transferredFiles) << pass;
        EXPECT_EQ(h.reader.statistics().files, 7u) << pass;
        // Copies, because applyExitStatus() writes to both through the pointers.
        int status = h.reader.status();
        uint32_t problems = h.reader.problems();
        // False means that the run did not fail; with exit status 0 and nothing noted, the verdict
        // must be a plain success.
        EXPECT_FALSE(RsyncVerdict::applyExitStatus(0, &status, &problems));
        const RsyncVerdict::Report report =
            RsyncVerdict::report(RsyncVerdict::Synchronization, false, status, problems, false, false);
        EXPECT_EQ(report.finalLine, QStringLiteral("Synchronization was successful.")) << pass;
        EXPECT_TRUE(report.details.isEmpty()) << report.details.join(u'|').toStdString();

        // Guards the loop, which reads both lists with one index.
        ASSERT_EQ(h.lines.size(), p.lines.size()) << pass;
        for (size_t i = 0; i < h.lines.size(); ++i) {
            const Logged& a = h.lines[i];
            const Logged& b = p.lines[i];
            EXPECT_EQ(a.type, b.type) << pass << ": " << a.text.toStdString();
            EXPECT_EQ(a.target, b.target) << pass << ": " << a.text.toStdString();
            EXPECT_EQ(a.withSender, b.withSender) << pass << ": " << a.text.toStdString();
            // Item lines and what reaches the log window are the same once the names are swapped
            // (rates and byte counts of the statistics may differ).
            if (!a.withSender || (a.target & TextTargetLogWindow)) {
                EXPECT_EQ(plainText(a.text), b.text) << pass;
            }
        }
        // The last item may be one of the odd names, so it is swapped before the comparison like
        // the lines above.
        EXPECT_EQ(plainText(h.reader.lastFileName()), p.reader.lastFileName()) << pass;
    }
}

// Checks the course of the progress over a real run: it starts near zero, never falls and ends
// near the full value.
TEST(RsyncOutputReader, ProgressRisesToTheEndOverManyFiles)
{
    TempTree dir;
    const fs::path source = dir.path() / "src";
    for (int i = 0; i < 400; ++i) {
        // Spreads the files over seven folders by the remainder: file 0 goes to d0, file 8 to d1.
        writeFile(source / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), std::to_string(i));
    }
    const RsyncRun run = runTool(syncArguments(pathOf(source), dir.qpath() + QStringLiteral("/dst")));
    ASSERT_EQ(run.exitStatus, 0);

    ReaderFixture fixture;
    fixture.feed(run);
    // A lower bound and not 400, since a progress line need not move the display: the one with
    // nothing left to check does not. It also makes sure that front() and back() exist.
    ASSERT_GE(fixture.progress.size(), 300u);
    EXPECT_LT(fixture.progress.front(), 2.0);
    EXPECT_GT(fixture.progress.back(), 99.0);
    for (size_t i = 1; i < fixture.progress.size(); ++i) {
        // Equal neighbours are allowed, only a step back is not.
        EXPECT_GE(fixture.progress[i], fixture.progress[i - 1]);
    }
    EXPECT_EQ(fixture.reader.totalCount(), 408.0); // the files, the 7 folders and the top folder
}

// Sets the clock by hand, to find the exact distance at which a new value may go to the screen.
TEST(RsyncOutputReader, ScreenUpdatesWaitHalfASecond)
{
    std::vector<double> progress;
    // Read by reference at each look, so the test moves time on between two calls of append().
    uint32_t now = 5000;
    RsyncOutputReader reader([](const QString&, int, int, bool) {},
                             [&](double percent) {
                                 progress.push_back(percent);
                             },
                             [&] {
                                 return now;
                             });
    reader.startPass(true);
    // Three of four entries are left, which makes 25 percent. It is the first value and goes out
    // at once.
    reader.append(QStringLiteral("f1\n  1 100%  1.00kB/s  0:00:00 (xfr#1, to-chk=3/4)\n"), RsyncLine::Stream::Output);
    now += 30;
    // 50 percent, but only 30 ticks after the last update, so it is held back.
    reader.append(QStringLiteral("f2\n  1 100%  1.00kB/s  0:00:00 (xfr#2, to-chk=2/4)\n"), RsyncLine::Stream::Output);
    now += 1;
    // One tick more makes 31 since the value shown last, and 75 percent goes out. The distance
    // counts from the last update shown, not from the one held back.
    reader.append(QStringLiteral("f3\n  1 100%  1.00kB/s  0:00:00 (xfr#3, to-chk=1/4)\n"), RsyncLine::Stream::Output);
    // The last file's line has nothing left to check: it moves nothing.
    now += 100;
    reader.append(QStringLiteral("f4\n  1 100%  1.00kB/s  0:00:00 (xfr#4, to-chk=0/4)\n"), RsyncLine::Stream::Output);
    EXPECT_EQ(progress, (std::vector<double> {25.0, 75.0}));
    // Stays at 3, from the line with one of four left. The name in the next check moves on to f4
    // all the same.
    EXPECT_EQ(reader.processedCount(), 3.0);
    EXPECT_EQ(reader.lastFileName(), QStringLiteral("f4"));
}

// What one run gave. Status and problems are those read from the lines, before the exit status is
// worked in; the report is made after it.
struct FailureRun
{
    int exitStatus;
    int status;
    uint32_t problems;
    RsyncVerdict::Report report;
};

// Takes a finished run the whole way to its verdict. Whether the two folders can still be reached
// is looked up here, after the run, so the trees and mounts must still exist when this is called.
FailureRun judge(const RsyncRun& run, const QString& source, const QString& destination)
{
    ReaderFixture fixture;
    fixture.feed(run);
    FailureRun result {run.exitStatus, fixture.reader.status(), fixture.reader.problems(), {}};
    // Works on copies, so that the result keeps what the lines alone said. A test can then tell a
    // problem that was read from one added by the exit status.
    int status = result.status;
    uint32_t problems = result.problems;
    const bool failed = RsyncVerdict::applyExitStatus(run.exitStatus, &status, &problems);
    result.report = RsyncVerdict::report(RsyncVerdict::Synchronization,
                                         failed,
                                         status,
                                         problems,
                                         !QFileInfo(source).isDir(),
                                         !QFileInfo(destination).isDir());
    return result;
}

// Lets a real write fail for lack of space and follows the message to the closing line.
TEST(RsyncOutputReader, FullDestinationSaysNoSpace)
{
    ScratchMount small(QStringLiteral("size=64k"));
    // Mounting needs rights that a test machine may refuse. The test then counts as skipped and
    // not as failed.
    if (!small.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    TempTree dir;
    const fs::path source = dir.path() / "src";
    // 400 KiB for a file system of 64 KiB: the copy cannot succeed, however much of that space is
    // free.
    writeFile(source / "big.bin", std::string(400 * 1024, 'x'));
    writeFile(source / "small.txt", "small\n");
    const FailureRun result = judge(runTool(syncArguments(pathOf(source), small.path())), pathOf(source), small.path());
    EXPECT_EQ(result.exitStatus, 11);
    EXPECT_TRUE(result.problems & RsyncLine::ProblemNoSpace);
    EXPECT_TRUE(result.status & RsyncLine::StatusError);
    EXPECT_TRUE(result.report.details.contains(QStringLiteral("Not enough space on Destination.")));
    EXPECT_EQ(result.report.finalLine, QStringLiteral("Synchronize failed"));
}

// The tree needs both files and folders, because each fails in its own way: a file when its
// temporary copy is made, a folder at mkdir.
TEST(RsyncOutputReader, ReadOnlyDestinationFails)
{
    ScratchMount readOnly(QStringLiteral("size=1m"));
    if (!readOnly.isMounted() || !readOnly.remount(QStringLiteral("ro"))) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    TempTree dir;
    const fs::path source = dir.path() / "src";
    makeHostileTree(source);
    const FailureRun result =
        judge(runTool(syncArguments(pathOf(source), readOnly.path())), pathOf(source), readOnly.path());
    EXPECT_EQ(result.exitStatus, 23);
    EXPECT_TRUE(result.problems & RsyncLine::ProblemTemporaryFile);
    EXPECT_TRUE(result.problems & RsyncLine::ProblemMakeFolder);
    // Exit status 23 alone would only bring warnings, as the verdict table shows. The temporary
    // files that could not be made turn it into a failure.
    EXPECT_EQ(result.report.finalLine, QStringLiteral("Synchronize failed"));
}

TEST(RsyncOutputReader, UnreadableSourceSkipsDeletionWithAWarning)
{
    // Root can read a folder whatever its permissions, so rsync has to run as someone else, and
    // only root can start it that way.
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "needs root and setpriv to run rsync as another user";
    }
    TempTree dir;
    // The new user must be able to pass through the scratch folder to reach both trees. The call
    // replaces all permission bits, so the owner's are given again.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path base = dir.path();
    writeFile(base / "src" / "a.txt", "a\n");
    writeFile(base / "src" / "locked" / "x", "x\n");
    writeFile(base / "dst" / "stale.txt", "stale\n");
    // Leaves a folder that rsync can see but not list. Set only after the file inside was written.
    fs::permissions(base / "src" / "locked", fs::perms::none);
    // Open to everybody, so that stale.txt could be deleted as far as rights go. If it stays, the
    // reading error is the reason.
    fs::permissions(base / "dst", fs::perms::all);
    QStringList argv {QStringLiteral("/usr/bin/setpriv"),
                      QStringLiteral("--reuid=nobody"),
                      QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups")};
    // setpriv takes its own options first and then the command to run, so rsync's arguments have
    // to follow them.
    argv += syncArguments(pathOf(base / "src"), pathOf(base / "dst"), RsyncCommandLine::OptionDelete);
    const RsyncRun run = runTool(argv);
    const FailureRun result = judge(run, pathOf(base / "src"), pathOf(base / "dst"));
    EXPECT_EQ(result.exitStatus, 23);
    EXPECT_TRUE(result.problems & RsyncLine::ProblemDeletionSkipped);
    // Looks at the disk as well: the message that deletion was skipped must agree with what
    // happened.
    EXPECT_TRUE(fs::exists(base / "dst" / "stale.txt"));
    EXPECT_TRUE(result.report.details.contains(
        QStringLiteral("Nothing was deleted on Destination because of input/output errors.")));
    EXPECT_NE(result.report.finalLine, QStringLiteral("Synchronization was successful."));
}

// One row for the last two steps: what the lines gave, how rsync ended and which folders are gone,
// with the sentences the user should then read.
struct VerdictCase
{
    const char* name;
    RsyncVerdict::Kind kind;
    // Takes the place of rsync's own exit code; the row "crashed" has -1, which no exit code can
    // be.
    int exitStatus;
    int status; // from the lines
    uint32_t problems; // from the lines
    bool sourceGone;
    bool destinationGone;
    const char* finalLine;
    const char* detail; // nullptr: no detail line expected
};

constexpr int W = RsyncLine::StatusWarning;
// Both flags together, as they add up over a run that printed errors as well as warnings.
constexpr int E = RsyncLine::StatusError | RsyncLine::StatusWarning;
constexpr auto Sync = RsyncVerdict::Synchronization;
constexpr auto Clone = RsyncVerdict::Clone;

// The rows come in near pairs that show where the border runs. Exit status 23 with
// ProblemNotTransferred alone ends in warnings; with ProblemTemporaryFile added, or with exit
// status 1 instead, it is a failure. A failing exit without any line still needs a detail, so it
// points to the log. A clone whose status is a warning without a problem bit counts as successful,
// while one with a problem such as ProblemKindConflict ends with warnings.
const VerdictCase verdictCases[] = {
    {"clean", Sync, 0, 0, 0, false, false, "Synchronization was successful.", nullptr},
    {"vanishedLineExitZero",
     Sync,
     0,
     W,
     RsyncLine::ProblemVanished,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some files vanished before they could be transferred."},
    {"vanishedExit",
     Sync,
     24,
     0,
     0,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some files vanished before they could be transferred."},
    {"notTransferredOnly",
     Sync,
     23,
     E,
     RsyncLine::ProblemNotTransferred,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some files could not be transferred."},
    {"partialWithoutLines",
     Sync,
     23,
     0,
     0,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some files could not be transferred."},
    {"readOnly",
     Sync,
     23,
     E,
     RsyncLine::ProblemTemporaryFile | RsyncLine::ProblemNotTransferred,
     false,
     false,
     "Synchronize failed",
     "Some files could not be transferred."},
    {"noSpace",
     Sync,
     11,
     E,
     RsyncLine::ProblemNoSpace | RsyncLine::ProblemFileIO,
     false,
     false,
     "Synchronize failed",
     "Not enough space on Destination."},
    {"destinationGone",
     Sync,
     23,
     E,
     RsyncLine::ProblemNotTransferred,
     false,
     true,
     "Synchronize failed",
     "Destination is unavailable. Input/Output error."},
    {"sourceGone", Sync, 23, E, RsyncLine::ProblemFileIO, true, false, "Synchronize failed", "Source is unavailable."},
    // Nothing said, yet rsync failed: never a success.
    {"silentFailure", Sync, 12, 0, 0, false, false, "Synchronize failed", "See full log for details."},
    {"crashed", Sync, -1, 0, 0, false, false, "Synchronize failed", "See full log for details."},
    {"failedExitNotSoftened",
     Sync,
     1,
     E,
     RsyncLine::ProblemNotTransferred,
     false,
     false,
     "Synchronize failed",
     "Some files could not be transferred."},
    {"cloneClean", Clone, 0, 0, 0, false, false, "Cloning was successful.", nullptr},
    {"cloneBootWarning", Clone, 0, W, 0, false, false, "Cloning was successful.", nullptr},
    // Names left out because they are a folder on one side only: a warning, for a clone too.
    {"kindConflicts",
     Sync,
     0,
     W,
     RsyncLine::ProblemKindConflict,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some names are a folder on one side and not on the other: they were left as they are."},
    {"cloneKindConflicts",
     Clone,
     0,
     W,
     RsyncLine::ProblemKindConflict,
     false,
     false,
     "Cloning was successful with some warnings.",
     "Some names are a folder on one side and not on the other: they were left as they are."},
    // Twins left out before a destination that compares names without case: a warning too.
    {"caseGroups",
     Sync,
     0,
     W,
     RsyncLine::ProblemCaseConflict,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some names differ only in case, and the destination does not tell them apart: not all of them were "
     "copied."},
    // The place of a disk that is not mounted, left as it is.
    {"diskNotMounted",
     Sync,
     0,
     W,
     RsyncLine::ProblemDiskNotMounted,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some disks that are mounted inside the folders are not mounted now: their folders were left as they are "
     "on both sides."},
    // A file system mounted inside a clone's destination, left as it is: a clone with warnings.
    {"mountInDestination",
     Clone,
     0,
     W,
     RsyncLine::ProblemMountInDestination,
     false,
     false,
     "Cloning was successful with some warnings.",
     "Some file systems mounted inside the destination were left as they are."},
    {"kindConflictsAndNotTransferred",
     Sync,
     23,
     E,
     RsyncLine::ProblemKindConflict | RsyncLine::ProblemNotTransferred,
     false,
     false,
     "Synchronization was successful with some warnings.",
     "Some files could not be transferred."},
    {"cloneFailed",
     Clone,
     11,
     E,
     RsyncLine::ProblemNoSpace,
     false,
     false,
     "Cloning failed.",
     "Not enough space on Destination."},
};

// Without state of its own; each row brings all that the two calls need.
class RsyncVerdictTest : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(RsyncVerdictTest, Judges)
{
    const VerdictCase& c = GetParam();
    // Copies of the row's values: the table is const and applyExitStatus() changes what it is
    // given.
    int status = c.status;
    uint32_t problems = c.problems;
    // Must come before report(). In the row "vanishedExit" the lines gave nothing, and only exit
    // status 24 brings in the warning; without this step the report would be a clean success.
    const bool failed = RsyncVerdict::applyExitStatus(c.exitStatus, &status, &problems);
    const RsyncVerdict::Report report =
        RsyncVerdict::report(c.kind, failed, status, problems, c.sourceGone, c.destinationGone);
    EXPECT_EQ(report.finalLine, QString::fromUtf8(c.finalLine));
    // A row with a detail asks only that it be among the lines, so others may stand beside it. A
    // row with nullptr asks that there be none.
    if (c.detail) {
        EXPECT_TRUE(report.details.contains(QString::fromUtf8(c.detail))) << report.details.join(u'|').toStdString();
    } else {
        EXPECT_TRUE(report.details.isEmpty());
    }
}

// Names the tests after the rows, so these names too must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Verdicts,
                         RsyncVerdictTest,
                         ::testing::ValuesIn(verdictCases),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                             return std::string(info.param.name);
                         });

// A note on a link kept back counts only when the source holds that link; a file named like the note is
// a file line, before the transfer (where it is held back until its progress comes) and during it.
TEST(RsyncOutputReader, AnUnsafeLinkNoteCountsOnlyForALinkOfTheSource)
{
    ReaderFixture fixture;
    // Answers in place of a look at the source: one link exists there, with exactly this target.
    // Set before the pass starts, so that it is there for the first note.
    fixture.reader.setLinkCheck([](const QByteArray& name, const QByteArray& target) {
        return name == "docs/abs" && target == "/home/u/cv.txt";
    });
    fixture.reader.startPass(true);
    // The first note comes before the transfer and is refused by the check, so it has to end up as
    // a file line. "docs/" then starts the transfer, and the second note, now in the place of a
    // file name, is confirmed and counts as a warning.
    fixture.reader.append(QStringLiteral("building file list ... \n3 files to consider\n"
                                         "ignoring unsafe symlink \"fake\" -> \"/x\"\n"
                                         "docs/\n"
                                         "ignoring unsafe symlink \"docs/abs\" -> \"/home/u/cv.txt\"\n"),
                          RsyncLine::Stream::Output);
    // No progress line follows the second note, so the end of the pass is the last chance to
    // settle it before the checks.
    fixture.reader.finishPass();
    EXPECT_EQ(fixture.reader.problems(), uint32_t(RsyncLine::ProblemUnsafeLink));
    EXPECT_EQ(fixture.reader.status(), int(RsyncLine::StatusWarning));
    EXPECT_TRUE(fixture.fileLines().contains(QStringLiteral("ignoring unsafe symlink \"fake\" -> \"/x\"")));
    int warnings = 0;
    for (const Logged& line : fixture.lines) {
        warnings += line.type == TextInfoWarning ? 1 : 0;
    }
    // Exactly one: the refused note gives no warning, and the confirmed one is not reported twice.
    EXPECT_EQ(warnings, 1);
}

} // namespace
