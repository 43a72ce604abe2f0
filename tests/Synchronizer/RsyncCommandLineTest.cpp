/*
 * Pins down the rsync argument lists that RsyncCommandLine builds. Most tests compare lists
 * without starting anything: project() supplies one fixed pair of folders, and a test varies
 * direction, options, exclusions or the ends. The table of EndsRow values puts each expected list
 * together from shared pieces, in the order in which rsync gets them. The last two tests fill
 * temporary trees, run the real rsync with the built arguments and judge the result by a snapshot
 * of the destination, because a list can look right and still be read differently by the tool.
 */
#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include "RsyncTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

// The first folder has no "/" at its end and the second has one, so the tests see both cases of
// the slash handling: as a source "/home/u/First" becomes "/home/u/First/", while
// "/media/u/Second/" stays as it is. Both ends keep their defaults unless a test sets them
// afterwards.
RsyncCommandLine::Synchronization
project(int direction, uint32_t options, uint32_t exclude, const QString& pattern = {})
{
    RsyncCommandLine::Synchronization result;
    result.toolPath = QStringLiteral("/bundle/rsync3");
    result.firstFolder = QStringLiteral("/home/u/First");
    result.secondFolder = QStringLiteral("/media/u/Second/");
    result.direction = direction;
    result.options = options;
    result.exclude = exclude;
    result.excludePattern = pattern;
    return result;
}

// The whole list is compared, so a change of order fails as well as a missing argument. Order
// matters for the exclusions, since rsync acts on the first rule that matches a name.
TEST(RsyncCommandLine, OneWayHasEveryPieceInOrder)
{
    const QStringList arguments = RsyncCommandLine::synchronizeArguments(
        project(RsyncCommandLine::FirstToSecond,
                RsyncCommandLine::OptionDelete | RsyncCommandLine::OptionConsiderModDate,
                RsyncCommandLine::ExcludeInvisible | RsyncCommandLine::ExcludeFinderData
                    | RsyncCommandLine::ExcludeApplications | RsyncCommandLine::ExcludeByPattern,
                QStringLiteral("*.tmp")),
        1);
    // The user's pattern alone gets "- " in front: rsync then reads what follows as a plain
    // pattern, even if it looks like a rule itself. The "--" ends the options, so what follows can
    // be nothing but folders.
    EXPECT_EQ(arguments,
              (QStringList {"/bundle/rsync3",
                            "-X",
                            "-A",
                            "-t",
                            "-S",
                            "-v",
                            "-pgo",
                            "-r",
                            "--no-inc-recursive",
                            "-u",
                            "--progress",
                            "--stats",
                            "--delete-before",
                            "--safe-links",
                            "-l",
                            "-H",
                            "--exclude=.*",
                            "--exclude=.DS_Store",
                            "--exclude=*.app",
                            "--exclude=- *.tmp",
                            "--",
                            "/home/u/First/",
                            "/media/u/Second/"}));
    // One way is a single pass, so asking for pass 2 gives an empty list, without even the tool
    // path.
    EXPECT_TRUE(RsyncCommandLine::synchronizeArguments(project(0, 0, 0), 2).isEmpty());
}

TEST(RsyncCommandLine, DirectionsChooseSourceAndDestination)
{
    // The last three arguments are "--", the source and the destination; counting from the end
    // keeps the check independent of the options before them.
    const QStringList reverse =
        RsyncCommandLine::synchronizeArguments(project(RsyncCommandLine::SecondToFirst, 0, 0), 1);
    // The source keeps its one "/" and gets no second; the destination is passed unchanged.
    EXPECT_EQ(reverse.mid(reverse.size() - 3), (QStringList {"--", "/media/u/Second/", "/home/u/First"}));

    // The delete option is set on purpose, to show that it has no effect both ways. ExcludeAliases
    // is what takes "-l" and "-H" out of both passes.
    const auto both = project(RsyncCommandLine::BothWays,
                              RsyncCommandLine::OptionDelete | RsyncCommandLine::OptionConsiderModDate,
                              RsyncCommandLine::ExcludeAliases);
    const QStringList first = RsyncCommandLine::synchronizeArguments(both, 1);
    const QStringList second = RsyncCommandLine::synchronizeArguments(both, 2);
    EXPECT_EQ(first.mid(first.size() - 2), (QStringList {"/home/u/First/", "/media/u/Second/"}));
    EXPECT_EQ(second.mid(second.size() - 2), (QStringList {"/media/u/Second/", "/home/u/First"}));
    // With "-u" rsync skips a file that is newer at the destination. Without it, pass 1 would
    // overwrite newer files of the second folder before pass 2 could carry them back.
    for (const QStringList& pass : {first, second}) {
        EXPECT_TRUE(pass.contains(QStringLiteral("-u")));
        // Both ways never deletes, whatever the stored option says.
        EXPECT_FALSE(pass.contains(QStringLiteral("--delete-before")));
        EXPECT_FALSE(pass.contains(QStringLiteral("-l")));
        EXPECT_FALSE(pass.contains(QStringLiteral("-H")));
    }
}

// The argument lists of every pass, with and without an end on a share or a disk of another system (a
// file system that keeps no permissions, owners, extended attributes or links). Two local folders keep
// the full list, and so does a pass from such an end onto a local folder for links ("-l -H"); a pass
// onto it carries no links at all, and asks for the modes it shows; an end on FAT compares times to
// 2 seconds.
struct EndsRow
{
    // Becomes the last part of the test's name, so it must be unique among the rows and hold just
    // letters and digits.
    const char* name;
    // 0 copies first to second, 1 second to first, 2 both ways.
    int direction;
    // Belongs to the first folder, not to the source: with direction 1, or in pass 2 of direction
    // 2, this end is the destination.
    RsyncEnd first;
    RsyncEnd second;
    // 2 makes sense with direction 2 alone; the one-way rows use 1.
    int pass;
    QStringList expected; // after the tool path
};

// The defaults stand for an end that keeps everything, so two of these give the full list.
const RsyncEnd kLocal;
// Modes and owners, but no access control lists (ramfs, many network and FUSE file systems).
const RsyncEnd kNoLists {.keepsAcls = false};
// No modes are given for new files and folders, so a pass onto this end falls back to access for
// the owner alone, as in kOntoShare.
const RsyncEnd kShare {.keepsAttributes = false};
// A FAT disk whose probe showed rwx for the owner alone (fusefat), an exFAT one rwx for all.
const RsyncEnd kFat {.keepsAttributes = false,
                     .keepsTimesTo2Seconds = true,
                     .namesWithoutCase = true,
                     .newFileMode = 0700,
                     .newFolderMode = 0700};
// Unlike kFat it keeps exact times, so no "--modify-window" is expected. That names are compared
// without case leaves no trace in the argument lists.
const RsyncEnd kExFat {.keepsAttributes = false, .namesWithoutCase = true, .newFileMode = 0777, .newFolderMode = 0777};

// GoogleTest finds this by the type of its argument and prints a failing row by name instead of as
// raw bytes.
void PrintTo(const EndsRow& row, std::ostream* out)
{
    *out << row.name;
}

class RsyncCommandLineEnds : public ::testing::TestWithParam<EndsRow>
{
};

// Deletion is requested in every row, so the two-way rows also prove that it is dropped there.
// Nothing is excluded, so where "-l -H" is missing, the destination's end is the reason.
TEST_P(RsyncCommandLineEnds, ArgumentList)
{
    const EndsRow& row = GetParam();
    auto settings = project(row.direction, RsyncCommandLine::OptionDelete | RsyncCommandLine::OptionConsiderModDate, 0);
    settings.firstEnd = row.first;
    settings.secondEnd = row.second;
    // Compared as text, so that a failing row shows both lists readably.
    EXPECT_EQ(RsyncCommandLine::synchronizeArguments(settings, row.pass).join(QLatin1Char(' ')).toStdString(),
              (QStringList {"/bundle/rsync3"} + row.expected).join(QLatin1Char(' ')).toStdString());
}

// Each expected list is a head up to "-u", then this, then a tail ending in "--", then the two
// folders.
const QStringList kTail {"--progress", "--stats"};
const QStringList kOneWayTail {"--delete-before", "--safe-links", "-l", "-H", "--"};
const QStringList kTwoWayTail {"--safe-links", "-l", "-H", "--"};
// Differs from kOneWayTail by "-l -H" alone, as links are not carried onto such an end.
const QStringList kOneWayTailOntoShare {"--delete-before", "--safe-links", "--"};
const QStringList kTwoWayTailOntoShare {"--safe-links", "--"};
const QStringList kFull {"-X", "-A", "-t", "-S", "-v", "-pgo", "-r", "--no-inc-recursive", "-u"};
// Just "-A" is gone. The rows expect this whether the end without lists is the source or the
// destination, since both sides have to support them.
const QStringList kWithoutLists {"-X", "-t", "-S", "-v", "-pgo", "-r", "--no-inc-recursive", "-u"};
// "-X", "-A" and "-pgo" give way to a "--chmod" that asks for rwx for the owner and nothing for
// others. The destination decides: with a share at both ends this form is expected, not
// kFromShare.
const QStringList kOntoShare {"-t", "-S", "-v", "--chmod=u=rwx,go=", "-r", "--no-inc-recursive", "-u"};
// The modes shown by the source mean nothing here, so folders ask for rwx and files for rw.
// Without "-p" the umask still applies to new entries: with 022 they end up as 755 and 644.
const QStringList kFromShare {"-t", "-S", "-v", "--chmod=Dugo=rwx,Fugo=rw", "-r", "--no-inc-recursive", "-u"};
// D700 and F700 come from kFat's newFolderMode and newFileMode. The window lets times one second
// apart count as equal: a file of 12:00:05 stored as 12:00:04 is not copied again.
const QStringList kOntoFat {
    "-t", "--modify-window=1", "-S", "-v", "--chmod=D700,F700", "-r", "--no-inc-recursive", "-u"};
// The window is needed in this direction too, since the times read from the disk are the rounded
// ones.
const QStringList kFromFat {
    "-t", "--modify-window=1", "-S", "-v", "--chmod=Dugo=rwx,Fugo=rw", "-r", "--no-inc-recursive", "-u"};
const QStringList kOntoExFat {"-t", "-S", "-v", "--chmod=D777,F777", "-r", "--no-inc-recursive", "-u"};
// A "/" after the source makes rsync copy what is in the folder; without it the copy would land in
// /media/u/Second/First.
const QStringList kFirstToSecond {"/home/u/First/", "/media/u/Second/"};
const QStringList kSecondToFirst {"/media/u/Second/", "/home/u/First"};

INSTANTIATE_TEST_SUITE_P(
    Rows,
    RsyncCommandLineEnds,
    ::testing::Values(
        EndsRow {"LocalOneWay", 0, kLocal, kLocal, 1, kFull + kTail + kOneWayTail + kFirstToSecond},
        EndsRow {"LocalReverse", 1, kLocal, kLocal, 1, kFull + kTail + kOneWayTail + kSecondToFirst},
        EndsRow {"LocalTwoWayPass1", 2, kLocal, kLocal, 1, kFull + kTail + kTwoWayTail + kFirstToSecond},
        EndsRow {"LocalTwoWayPass2", 2, kLocal, kLocal, 2, kFull + kTail + kTwoWayTail + kSecondToFirst},
        EndsRow {
            "ShareAsDestination", 0, kLocal, kShare, 1, kOntoShare + kTail + kOneWayTailOntoShare + kFirstToSecond},
        EndsRow {"ShareAsSource", 0, kShare, kLocal, 1, kFromShare + kTail + kOneWayTail + kFirstToSecond},
        EndsRow {"ReverseOntoShare", 1, kShare, kLocal, 1, kOntoShare + kTail + kOneWayTailOntoShare + kSecondToFirst},
        EndsRow {"ReverseFromShare", 1, kLocal, kShare, 1, kFromShare + kTail + kOneWayTail + kSecondToFirst},
        EndsRow {"TwoWaySecondOnSharePass1",
                 2,
                 kLocal,
                 kShare,
                 1,
                 kOntoShare + kTail + kTwoWayTailOntoShare + kFirstToSecond},
        EndsRow {"TwoWaySecondOnSharePass2", 2, kLocal, kShare, 2, kFromShare + kTail + kTwoWayTail + kSecondToFirst},
        EndsRow {"TwoWayFirstOnSharePass1", 2, kShare, kLocal, 1, kFromShare + kTail + kTwoWayTail + kFirstToSecond},
        EndsRow {"TwoWayFirstOnSharePass2",
                 2,
                 kShare,
                 kLocal,
                 2,
                 kOntoShare + kTail + kTwoWayTailOntoShare + kSecondToFirst},
        EndsRow {"BothOnShares", 0, kShare, kShare, 1, kOntoShare + kTail + kOneWayTailOntoShare + kFirstToSecond},
        EndsRow {"OntoFat", 0, kLocal, kFat, 1, kOntoFat + kTail + kOneWayTailOntoShare + kFirstToSecond},
        EndsRow {"FromFat", 0, kFat, kLocal, 1, kFromFat + kTail + kOneWayTail + kFirstToSecond},
        EndsRow {"TwoWayExFatPass1", 2, kLocal, kExFat, 1, kOntoExFat + kTail + kTwoWayTailOntoShare + kFirstToSecond},
        EndsRow {"TwoWayExFatPass2", 2, kLocal, kExFat, 2, kFromShare + kTail + kTwoWayTail + kSecondToFirst},
        EndsRow {"OntoEndWithoutLists", 0, kLocal, kNoLists, 1, kWithoutLists + kTail + kOneWayTail + kFirstToSecond},
        EndsRow {"FromEndWithoutLists", 0, kNoLists, kLocal, 1, kWithoutLists + kTail + kOneWayTail + kFirstToSecond}),
    [](const ::testing::TestParamInfo<EndsRow>& info) {
        return std::string(info.param.name);
    });

// Pieces end at "|" or at a line break. Blanks in front of a piece are dropped, blanks after it
// stay because a name may end in one, and empty pieces vanish.
TEST(RsyncCommandLine, PatternPieces)
{
    EXPECT_EQ(RsyncCommandLine::patternPieces(QStringLiteral("*.tmp|  cache |")), (QStringList {"*.tmp", "cache "}));
    EXPECT_EQ(RsyncCommandLine::patternPieces(QStringLiteral("a\n\n\t b|c")), (QStringList {"a", "b", "c"}));
    EXPECT_TRUE(RsyncCommandLine::patternPieces(QStringLiteral(" | \n")).isEmpty());
    // The pattern counts only while exclusion by pattern is on.
    EXPECT_TRUE(RsyncCommandLine::synchronizeExclusions(0, QStringLiteral("*.tmp")).isEmpty());
}

// In a bare "--exclude", rsync would read "+ keep*" as an include rule and "!" as an order to
// forget the rules before it. The real tool shows that both act as names here.
TEST(RsyncCommandLine, UserPiecesAreTakenLiterally)
{
    TempTree dir;
    const fs::path source = dir.path() / "src";
    for (const char* name : {"+ keep1", "keep2", "!", "- dash", "x.tmp", "y.txt"}) {
        writeFile(source / name, "x\n");
    }
    // Four pieces, each meant to take one file: "+ keep1", "!", "- dash" and "x.tmp". That leaves
    // keep2 and y.txt; keep2 also shows that the "+ " counts as part of the pattern.
    auto settings = project(0, 0, RsyncCommandLine::ExcludeByPattern, QStringLiteral("+ keep*|!|- dash|*.tmp"));
    settings.toolPath = rsyncPath();
    settings.firstFolder = QString::fromStdString(source.native());
    settings.secondFolder = dir.qpath() + QStringLiteral("/dst");
    const RsyncRun run = runTool(RsyncCommandLine::synchronizeArguments(settings, 1));
    ASSERT_EQ(run.exitStatus, 0) << run.error.constData();
    const auto copied = snapshot(dir.path() / "dst");
    // The count rules out surplus files, which the two lookups below would not notice.
    EXPECT_EQ(copied.size(), 2u);
    EXPECT_TRUE(copied.count("keep2"));
    EXPECT_TRUE(copied.count("y.txt"));
}

// A folder kept out keeps its place, empty, whatever its name holds; a protected folder of the
// destination loses nothing to a deleting run, while the rest of the destination is mirrored.
TEST(RsyncCommandLine, KeptOutAndProtectedFoldersWithTheRealRsync)
{
    TempTree dir;
    const fs::path source = dir.path() / "src";
    const fs::path destination = dir.path() / "dst";
    // Unescaped, "[x]" would match a single x, where this name has a "[", so the pattern would
    // miss its own folder.
    const std::string odd = "odd [x]*\\name";
    writeFile(source / odd / "inside", "not copied\n");
    writeFile(source / "oddX" / "inside", "copied\n");
    writeFile(source / "disk" / "new", "new\n");
    // The source has no such file, so a deleting run would remove it if "disk" were not protected;
    // "gone" below proves that deletion is really in force.
    writeFile(destination / "disk" / "precious", "kept\n");
    writeFile(destination / "gone" / "old", "deleted\n");
    const QString file = dir.qpath() + QStringLiteral("/rules");
    {
        // The inner block closes the stream, so the rules are completely on disk before rsync
        // reads them.
        std::ofstream rules(file.toStdString(), std::ios::binary);
        const QByteArray contents = RsyncCommandLine::exclusionFileContents(
            {RsyncCommandLine::contentsPattern(QByteArray::fromStdString(odd))});
        rules.write(contents.constData(), contents.size());
    }
    QStringList arguments {rsyncPath(), QStringLiteral("-r"), QStringLiteral("--delete-before")};
    arguments += RsyncCommandLine::exclusionFileArguments(file);
    arguments += RsyncCommandLine::protectionArguments({QByteArrayLiteral("disk")});
    arguments += RsyncCommandLine::synchronizeFolders(QString::fromStdString(source.native()),
                                                      QString::fromStdString(destination.native()));
    const RsyncRun run = runTool(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.error.constData();
    const auto copied = snapshot(destination);
    // The pattern takes the folder's contents and not the folder, so the folder arrives empty.
    EXPECT_EQ(copied.count(odd), 1u);
    EXPECT_EQ(copied.count(odd + "/inside"), 0u);
    EXPECT_EQ(copied.count("oddX/inside"), 1u);
    // Protection stops deletion but not copying: new files still reach the protected folder.
    EXPECT_EQ(copied.count("disk/new"), 1u);
    EXPECT_EQ(copied.count("disk/precious"), 1u);
    EXPECT_EQ(copied.count("gone"), 0u);
}

} // namespace
