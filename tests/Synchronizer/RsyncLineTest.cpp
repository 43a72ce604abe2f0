/*
 * Checks how one line of rsync's output is turned into a kind, a problem bit and a status, given
 * the stream it came on and the phase the run is in. A table of lines drives one parameterised
 * test. Further tests read the numbers and names a line carries, and walk a run through advance(),
 * where the phase after one line is the input for the next. The same words stand in the table
 * under different streams and phases, because a file may be named like a message of rsync. The
 * split of a link note into name and target is tested apart, as one line can have more than one
 * reading.
 */
#include "Synchronizer/Tasks/RsyncLine.h"

#include <gtest/gtest.h>

namespace {

using Stream = RsyncLine::Stream;
using Phase = RsyncLine::Phase;

// One line, the context it is read in and the result wanted. Kind, problem and status are all
// compared, so a row with two zeros also states that the line reports nothing wrong.
struct LineCase
{
    // Goes into the name of the test through the generator at the end of the table, so it must be
    // unique among the rows and made of characters GoogleTest accepts there: letters and digits,
    // no blanks or dashes.
    const char* name;
    Stream stream;
    Phase phase;
    // Ends in "\n", in "\r" or in neither, as the text may reach the classifier in any of these
    // forms. The line end must not change the result.
    const char* line;
    RsyncLine::Kind kind;
    // Compared as a whole, not bit by bit: a row passes only if the line sets this problem and no
    // other.
    uint32_t problem;
    // What this one line gives, not the state of the run: 0, W or E.
    int status;
};

// Short forms for the table, one flag each. The comparison is exact, so a row with E fails if the
// line sets the warning flag besides the error flag.
constexpr int W = RsyncLine::StatusWarning;
constexpr int E = RsyncLine::StatusError;

// Lines as rsync 3.5 and older releases print them.
const LineCase lineCases[] = {
    {"building", Stream::Output, Phase::Start, "building file list ... \n", RsyncLine::BuildingList, 0, 0},
    {"counter", Stream::Output, Phase::Listing, " 1200 files...\r", RsyncLine::ListCounter, 0, 0},
    {"listDone", Stream::Output, Phase::Listing, "2504 files to consider\n", RsyncLine::ListComplete, 0, 0},
    {"oldListDone", Stream::Output, Phase::Listing, "done\n", RsyncLine::ListComplete, 0, 0},
    {"deletion", Stream::Output, Phase::Deletion, "deleting old/file.txt\n", RsyncLine::Deleting, 0, 0},
    {"keptFolder",
     Stream::Output,
     Phase::Deletion,
     "cannot delete non-empty directory: old\n",
     RsyncLine::Notice,
     0,
     0},
    // On standard output a file of that name prints the same line: the reader weighs it, the line
    // alone sets nothing.
    {"ioErrorNoDelete",
     Stream::Output,
     Phase::Deletion,
     "IO error encountered -- skipping file deletion\n",
     RsyncLine::IoErrorNoDeletion,
     0,
     0},
    {"ioErrorNoDeleteOnErrorStream",
     Stream::Error,
     Phase::Deletion,
     "IO error encountered -- skipping file deletion\n",
     RsyncLine::IoErrorNoDeletion,
     RsyncLine::ProblemDeletionSkipped,
     W},
    {"blankName", Stream::Output, Phase::Transfer, "   \n", RsyncLine::File, 0, 0},
    {"indentedDeletionName", Stream::Output, Phase::Deletion, "  deleting x\n", RsyncLine::File, 0, 0},
    {"progress",
     Stream::Output,
     Phase::Transfer,
     "\r              4 100%    3.91kB/s    0:00:00 (xfr#2, to-chk=9/12)\n",
     RsyncLine::Progress,
     0,
     0},
    {"progressBig",
     Stream::Output,
     Phase::Transfer,
     "    200,013 100%   95.37MB/s    0:00:00 (xfr#1, to-chk=1000/1002)",
     RsyncLine::Progress,
     0,
     0},
    {"progressOld",
     Stream::Output,
     Phase::Transfer,
     "       1234 100%    1.18MB/s    0:00:00 (xfer#3, to-check=7/11)",
     RsyncLine::Progress,
     0,
     0},
    {"progressIncremental",
     Stream::Output,
     Phase::Transfer,
     "          5 100%    4.88kB/s    0:00:00 (xfr#4, ir-chk=1010/1020)",
     RsyncLine::Progress,
     0,
     0},
    {"partial",
     Stream::Output,
     Phase::Transfer,
     "    32,768  16%   31.25kB/s    0:00:05  \r",
     RsyncLine::PartialProgress,
     0,
     0},
    {"partialUnknownTime",
     Stream::Output,
     Phase::Transfer,
     "     0   0%    0.00kB/s    ??:??:??\r",
     RsyncLine::PartialProgress,
     0,
     0},
    {"file", Stream::Output, Phase::Transfer, "docs/a.txt\n", RsyncLine::File, 0, 0},
    {"folder", Stream::Output, Phase::Transfer, "docs/\n", RsyncLine::Folder, 0, 0},
    {"unsafeLink",
     Stream::Output,
     Phase::Transfer,
     "ignoring unsafe symlink \"outlink\" -> \"/etc/passwd\"\n",
     RsyncLine::UnsafeLink,
     0,
     0},
    // Without "-l" rsync names each symbolic link it leaves out, right after the list is complete: a
    // note, no problem.
    {"skippedLink",
     Stream::Output,
     Phase::Deletion,
     "skipping non-regular file \"latest\"\n",
     RsyncLine::Notice,
     0,
     0},
    {"statistic",
     Stream::Output,
     Phase::Statistics,
     "Number of files: 12 (reg: 7, dir: 3, link: 2)\n",
     RsyncLine::Statistic,
     0,
     0},
    {"summary",
     Stream::Output,
     Phase::Statistics,
     "sent 609 bytes  received 216 bytes  1,650.00 bytes/sec\n",
     RsyncLine::Summary,
     0,
     0},
    // File names that look like rsync's own lines stay file lines on the output stream.
    {"fileNamedRsync", Stream::Output, Phase::Transfer, "rsync notes.txt\n", RsyncLine::File, 0, 0},
    {"fileNamedRsyncError",
     Stream::Output,
     Phase::Transfer,
     "rsync error: error in file IO (code 11)\n",
     RsyncLine::File,
     0,
     0},
    {"fileNamedVanished", Stream::Output, Phase::Transfer, "file has vanished: x\n", RsyncLine::File, 0, 0},
    {"fileNamedCounter", Stream::Output, Phase::Transfer, "12 files...\n", RsyncLine::File, 0, 0},
    {"fileNamedDeleting", Stream::Output, Phase::Transfer, "deleting me.txt\n", RsyncLine::File, 0, 0},
    {"fileNamedStatistic", Stream::Output, Phase::Transfer, "Number of files: 3\n", RsyncLine::File, 0, 0},
    {"fileNamedIoError",
     Stream::Output,
     Phase::Transfer,
     "IO error encountered -- skipping file deletion\n",
     RsyncLine::File,
     0,
     0},
    {"fileNamedProgress",
     Stream::Output,
     Phase::Transfer,
     "4 100% 3.91kB/s 0:00:00 (xfr#x, to-chk=9/12)",
     RsyncLine::File,
     0,
     0},
    {"fileNamedBuilding", Stream::Output, Phase::Transfer, "building file list ... x\n", RsyncLine::File, 0, 0},
    // rsync's messages on the error stream, with and without the role of the process.
    {"noSpace",
     Stream::Error,
     Phase::Transfer,
     "rsync: [receiver] write failed on \"/tmp/small/big\": No space left on device (28)\n",
     RsyncLine::Message,
     RsyncLine::ProblemNoSpace,
     E},
    {"mkstempRole",
     Stream::Error,
     Phase::Transfer,
     "rsync: [receiver] mkstemp \"/tmp/ro/.f1.IWhUQ2\" failed: Read-only file system (30)\n",
     RsyncLine::Message,
     RsyncLine::ProblemTemporaryFile,
     E},
    {"mkstempOld",
     Stream::Error,
     Phase::Transfer,
     "rsync: mkstemp \"/tmp/ro/.f1.IWhUQ2\" failed: Read-only file system (30)",
     RsyncLine::Message,
     RsyncLine::ProblemTemporaryFile,
     E},
    {"mkdirRole",
     Stream::Error,
     Phase::Transfer,
     "rsync: [generator] recv_generator: mkdir \"/tmp/ro/sub\" failed: Read-only file system (30)\n",
     RsyncLine::Message,
     RsyncLine::ProblemMakeFolder,
     E},
    {"protocol",
     Stream::Error,
     Phase::Transfer,
     "rsync error: error in rsync protocol data stream (code 12) at io.c(228)",
     RsyncLine::Message,
     RsyncLine::ProblemProtocol,
     E},
    {"fileIO",
     Stream::Error,
     Phase::Transfer,
     "rsync error: error in file IO (code 11) at receiver.c(657) [receiver=3.5.0]",
     RsyncLine::Message,
     RsyncLine::ProblemFileIO,
     E},
    {"deviceIO",
     Stream::Error,
     Phase::Transfer,
     "rsync: [sender] read errors mapping \"/mnt/x\": Input/output error (5)",
     RsyncLine::Message,
     RsyncLine::ProblemDeviceIO,
     E},
    {"vanishedWarning",
     Stream::Error,
     Phase::Statistics,
     "rsync warning: some files vanished before they could be transferred (code 24) at main.c(1338)",
     RsyncLine::Message,
     RsyncLine::ProblemVanished,
     W},
    {"partialOld",
     Stream::Error,
     Phase::Statistics,
     "rsync error: some files could not be transferred (code 23) at main.c(977)",
     RsyncLine::Message,
     RsyncLine::ProblemNotTransferred,
     E},
    {"partialNew",
     Stream::Error,
     Phase::Statistics,
     "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at main.c(1394) "
     "[sender=3.5.0]",
     RsyncLine::Message,
     RsyncLine::ProblemNotTransferred,
     E},
    {"otherMessage",
     Stream::Error,
     Phase::Transfer,
     "rsync: [generator] failed to set permissions on \"/tmp/ro/.\": Read-only file system (30)",
     RsyncLine::Message,
     0,
     W},
    {"vanished",
     Stream::Error,
     Phase::Transfer,
     "file has vanished: \"/tmp/src/gone\"\n",
     RsyncLine::Vanished,
     RsyncLine::ProblemVanished,
     W},
    {"sendFilesOld",
     Stream::Error,
     Phase::Transfer,
     "send_files failed to open /tmp/src/f9: Permission denied",
     RsyncLine::CopyNote,
     0,
     0},
    {"skipping",
     Stream::Error,
     Phase::Transfer,
     "*** Skipping any contents from this failed directory ***",
     RsyncLine::OtherError,
     0,
     W},
    {"errorStreamFileLike", Stream::Error, Phase::Transfer, "deleting x", RsyncLine::OtherError, 0, W},
    // Joined streams: rsync's prefixes decide.
    {"mergedMessage",
     Stream::Merged,
     Phase::Transfer,
     "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at main.c(1394)",
     RsyncLine::Message,
     RsyncLine::ProblemNotTransferred,
     E},
    {"mergedFile", Stream::Merged, Phase::Transfer, "rsync notes.txt", RsyncLine::File, 0, 0},
    {"mergedProgress",
     Stream::Merged,
     Phase::Transfer,
     "   4 100%    3.91kB/s    0:00:00 (xfr#2, to-chk=9/12)",
     RsyncLine::Progress,
     0,
     0},
};

// Holds no state. classify() is given stream and phase as arguments, so the rows depend neither on
// each other nor on their order.
class RsyncLineTest : public ::testing::TestWithParam<LineCase>
{
};

// Runs once for each row. The checks are EXPECTs, so a row that goes wrong shows at once which of
// kind, problem and status differ.
TEST_P(RsyncLineTest, Classifies)
{
    const LineCase& c = GetParam();
    const RsyncLine line = RsyncLine::classify(QString::fromUtf8(c.line), c.stream, c.phase);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.problem, c.problem);
    EXPECT_EQ(line.status, c.status);
    // Only the end of the text is looked at. The row "progress" also starts with "\r", and what
    // becomes of that one is told by its kind alone.
    EXPECT_FALSE(line.text.endsWith(QLatin1Char('\n')) || line.text.endsWith(QLatin1Char('\r')));
}

// Names the tests after the rows, so that a failure reads Lines/RsyncLineTest.Classifies/noSpace
// and not a bare index that shifts whenever a row is put in.
INSTANTIATE_TEST_SUITE_P(Lines,
                         RsyncLineTest,
                         ::testing::ValuesIn(lineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

// Reads the values a line carries besides its kind. One variable is assigned again and again, so
// each check speaks of the latest classify() call.
TEST(RsyncLineFields, ProgressAndStatisticValues)
{
    // The size at the front has a thousands separator and the bracket has numbers of its own. The
    // values must come from the bracket: xfr#17 gives transfer 17, to-chk=40/1002 gives left 40
    // and total 1002.
    RsyncLine line =
        RsyncLine::classify(QStringLiteral("    200,013 100%   95.37MB/s    0:00:00 (xfr#17, to-chk=40/1002)"),
                            Stream::Output,
                            Phase::Transfer);
    // Stops the test here if the kind is wrong, because the three fields below are then not those
    // of a progress line.
    ASSERT_EQ(line.kind, RsyncLine::Progress);
    EXPECT_EQ(line.transfer, 17u);
    EXPECT_EQ(line.left, 40);
    EXPECT_EQ(line.total, 1002);

    // The key is the text before the colon. The number loses its separator and its unit: "200,028
    // bytes" becomes 200028.
    line = RsyncLine::classify(QStringLiteral("Total file size: 200,028 bytes"), Stream::Output, Phase::Statistics);
    ASSERT_EQ(line.kind, RsyncLine::Statistic);
    EXPECT_EQ(line.key, QStringLiteral("Total file size"));
    EXPECT_EQ(line.number, 200028u);

    // The counter printed while the list is built uses the same field as a statistic. The blank in
    // front and the dots behind are not part of the number.
    line = RsyncLine::classify(QStringLiteral(" 2500 files..."), Stream::Output, Phase::Listing);
    EXPECT_EQ(line.number, 2500u);

    // An item keeps its name as printed.
    line = RsyncLine::classify(QStringLiteral("  two blanks first\n"), Stream::Output, Phase::Transfer);
    // Only the line end is cut. Were the blanks in front trimmed too, the text would name a
    // different file.
    EXPECT_EQ(line.text, QStringLiteral("  two blanks first"));
}

// Walks one run from the start to its statistics. The steps form a chain: a wrong phase at one of
// them is carried into those after it, so the first failure is the one to look at.
TEST(RsyncLineFields, PhasesFollowTheRun)
{
    Phase phase = Phase::Start;
    // The order matters, as the same text means different things along the way. "deleting zz"
    // leaves the run in the deletion phase, "f1" starts the transfer, and "deleting me.txt" after
    // it is a file name. "Number of files: 3" changes nothing either, until an empty line on the
    // output stream opens the statistics. An empty line on the error stream moves no phase.
    const struct
    {
        const char* line;
        Stream stream;
        // The phase once the line has been read, and so the one in which the next line is
        // classified.
        Phase after;
    } steps[] = {
        {"building file list ... ", Stream::Output, Phase::Listing},
        {" 100 files...", Stream::Output, Phase::Listing},
        {"", Stream::Error, Phase::Listing},
        {"12 files to consider", Stream::Output, Phase::Deletion},
        {"deleting zz", Stream::Output, Phase::Deletion},
        {"rsync: [sender] opendir \"/x\" failed: Permission denied (13)", Stream::Error, Phase::Deletion},
        {"f1", Stream::Output, Phase::Transfer},
        {"", Stream::Error, Phase::Transfer},
        {"deleting me.txt", Stream::Output, Phase::Transfer},
        {"   ", Stream::Output, Phase::Transfer}, // a name of blanks is no empty line
        {"Number of files: 3", Stream::Output, Phase::Transfer},
        {"", Stream::Output, Phase::Statistics},
        {"Number of files: 12", Stream::Output, Phase::Statistics},
    };
    for (const auto& step : steps) {
        // The line is classified in the phase before it, and only then does advance() give the
        // next one. "12 files to consider" is read in Listing and leads to Deletion. Were the new
        // phase used for the line itself, the line that ends a phase would be read by the rules of
        // the phase it opens.
        phase = RsyncLine::classify(QString::fromUtf8(step.line), step.stream, phase).advance(phase);
        EXPECT_EQ(phase, step.after) << step.line;
    }
}

// rsync's note on a link it kept back names the link and its target in quotes, bytes it does not print as
// "\#ooo"; the separator may stand in either, so every reading is given.
TEST(RsyncLine, UnsafeLinkReadings)
{
    // Writes each reading as name|target to make the lists easy to compare. It works on bytes,
    // because an escape can stand for a byte that is not valid UTF-8, such as \xff below.
    const auto readings = [](const char* line) {
        QList<QByteArray> out;
        for (const RsyncLine::LinkReading& reading : RsyncLine::unsafeLinkReadings(QString::fromUtf8(line))) {
            out << reading.name + '|' + reading.target;
        }
        return out;
    };
    // One separator in the line gives one reading, without the quotes.
    EXPECT_EQ(readings("ignoring unsafe symlink \"docs/abs\" -> \"/home/u/cv.txt\""),
              (QList<QByteArray> {"docs/abs|/home/u/cv.txt"}));
    // The three digits are octal: \#012 is byte 10, a line feed, and \#377 is byte 255. The tab is
    // printed as it is and stays.
    EXPECT_EQ(readings("ignoring unsafe symlink \"a\tb\" -> \"/tmp/odd\\#012name\\#377\""),
              (QList<QByteArray> {"a\tb|/tmp/odd\nname\xff"}));
    // Here the separator occurs twice, so there are two readings in the order of the cuts: name x
    // with the rest as target, then the longer name with target /z. The line alone cannot tell
    // which one is meant.
    EXPECT_EQ(readings("ignoring unsafe symlink \"x\" -> \"y\" -> \"/z\""),
              (QList<QByteArray> {"x|y\" -> \"/z", "x\" -> \"y|/z"}));
    // Without a separator there is no target, and the list is empty instead of holding a reading
    // with half its parts.
    EXPECT_TRUE(readings("ignoring unsafe symlink \"no target\"").isEmpty());
}

} // namespace
