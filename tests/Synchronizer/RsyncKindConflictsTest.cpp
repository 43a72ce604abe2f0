#include "Synchronizer/Tasks/RsyncKindConflicts.h"

#include "Synchronizer/Tasks/RsyncExclusionRules.h"
#include "testsupport/ScratchMount.h"

#include "RsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;
using Kind = RsyncKindConflicts::Kind;

QString text(const fs::path& path)
{
    return QString::fromStdString(path.native());
}

QStringList described(const RsyncKindConflicts::Result& result)
{
    static const char* kinds[] = {"folder", "file", "link", "other"};
    QStringList lines;
    for (const RsyncKindConflicts::Conflict& conflict : result.conflicts) {
        lines << QStringLiteral("%1 %2/%3")
                     .arg(QFile::decodeName(conflict.bytes),
                          QLatin1String(kinds[conflict.sourceKind]),
                          QLatin1String(kinds[conflict.destinationKind]));
    }
    return lines;
}

QStringList described(const QList<RsyncKindConflicts::CaseGroup>& groups)
{
    QStringList lines;
    for (const RsyncKindConflicts::CaseGroup& group : groups) {
        QStringList names;
        for (const QByteArray& name : group.names) {
            names << QString::fromUtf8(name.toPercentEncoding("/"));
        }
        QStringList there;
        for (const QByteArray& name : group.destinationNames) {
            there << QString::fromUtf8(name);
        }
        lines << QStringLiteral("%1 copied:%2 there:%3")
                     .arg(names.join(u' '), QString::fromUtf8(group.copied), there.join(u' '));
    }
    return lines;
}

} // namespace

// Every name that is a folder on one side and anything else on the other is found, at any depth; names
// of the same kind, names on one side only and what the exclusions leave out are not.
TEST(RsyncKindConflicts, FindsFoldersFacingOtherKindsBelowWhatBothSidesHold)
{
    TempTree dir;
    const fs::path s = dir.path() / "S";
    const fs::path d = dir.path() / "D";
    writeFile(s / "notes" / "draft.txt", "folder in S\n");
    writeFile(d / "notes", "file in D\n");
    writeFile(s / "sub" / "inner", "file in S\n");
    writeFile(d / "sub" / "inner" / "kept", "folder in D\n");
    writeFile(s / "sub" / "deeper" / "x" / "y", "folder in S\n");
    writeFile(d / "sub" / "deeper" / "x", "file in D\n");
    fs::create_directories(d / "ln");
    fs::create_directory_symlink("notes", s / "ln");
    fs::create_directories(s / "fifo");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    writeFile(s / "same" / "a", "same kinds\n");
    writeFile(d / "same" / "a", "same kinds\n");
    writeFile(s / "onlyS" / "c" / "x", "only in S\n");
    writeFile(d / "onlyD" / "c", "only in D\n");
    // Left out by the exclusions: the source's entry decides, as rsync sends or keeps it.
    writeFile(s / ".hidden" / "x", "excluded\n");
    writeFile(d / ".hidden", "excluded\n");
    writeFile(s / "cache", "a file: a folders-only pattern does not take it\n");
    writeFile(d / "cache" / "x", "folder in D\n");
    writeFile(s / "tmpd" / "x", "a folder: the folders-only pattern takes it\n");
    writeFile(d / "tmpd", "file in D\n");
    writeFile(s / "skip" / "x" / "y", "below an excluded folder\n");
    writeFile(d / "skip" / "x", "below an excluded folder\n");

    const RsyncKindConflicts::Result result = RsyncKindConflicts::find(
        text(s),
        text(d),
        RsyncExclusionRules(
            {QStringLiteral(".*"), QStringLiteral("cache/"), QStringLiteral("tmpd/"), QStringLiteral("/skip")}));

    EXPECT_EQ(described(result),
              (QStringList {"cache file/folder",
                            "fifo folder/other",
                            "ln link/folder",
                            "notes folder/file",
                            "sub/inner file/folder",
                            "sub/deeper/x folder/file"}));
    EXPECT_TRUE(result.unlisted.isEmpty());

    // Without exclusions the excluded names are conflicts as well; nothing below a conflict is looked at.
    EXPECT_EQ(RsyncKindConflicts::find(text(s), text(d), RsyncExclusionRules()).conflicts.size(), 9);
}

// rsync crosses into the file systems mounted in the source, and so does the comparison; one that the run
// keeps out by its exclusions is not looked into.
TEST(RsyncKindConflicts, AFolderOfAnotherFileSystemInTheSourceIsComparedUnlessExcluded)
{
    TempTree dir;
    const fs::path s = dir.path() / "S";
    const fs::path d = dir.path() / "D";
    fs::create_directories(s / "mnt");
    writeFile(d / "mnt" / "m", "file in D\n");
    ScratchMount other(QStringLiteral("size=1m"));
    if (!other.isMounted()) {
        GTEST_SKIP() << "mounting is refused here";
    }
    fs::create_directories(fs::path(other.path().toStdString()) / "m");
    BindMount bound(other.path(), text(s / "mnt"));
    ASSERT_TRUE(bound.isMounted());
    const QList<RsyncKindConflicts::Conflict> found =
        RsyncKindConflicts::find(text(s), text(d), RsyncExclusionRules()).conflicts;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].bytes, QByteArray("mnt/m"));
    EXPECT_TRUE(RsyncKindConflicts::find(text(s), text(d), RsyncExclusionRules({QStringLiteral("/mnt/*")}))
                    .conflicts.isEmpty());
}

TEST(RsyncKindConflicts, AMissingSideIsNamed)
{
    TempTree dir;
    writeFile(dir.path() / "S" / "a", "a\n");
    const RsyncKindConflicts::Result result =
        RsyncKindConflicts::find(text(dir.path() / "S"), text(dir.path() / "missing"), RsyncExclusionRules());
    EXPECT_TRUE(result.conflicts.isEmpty());
    ASSERT_EQ(result.unlisted.size(), 1);
    EXPECT_EQ(result.unlisted[0].folder, text(dir.path() / "missing"));
    EXPECT_FALSE(result.unlisted[0].reason.isEmpty());
}

// Against a destination that compares names without case, the names of each source folder that differ
// only in case are grouped: by Unicode's simple case folding for UTF-8 names, by ASCII letters for the
// rest. Of a group, the one the destination holds by that very name is copied, or none is. Each other
// name meets the destination's entry in whatever case that has: a folder is looked into there, and a
// kind that differs is a conflict. What the exclusions leave out makes no group.
TEST(RsyncKindConflicts, NamesThatDifferOnlyInCaseAgainstADestinationThatComparesWithoutCase)
{
    TempTree dir;
    const fs::path s = dir.path() / "S";
    const fs::path d = dir.path() / "D";
    writeFile(s / "README.txt", "upper\n");
    writeFile(s / "Readme.txt", "mixed\n");
    writeFile(d / "Readme.txt", "the destination's\n");
    writeFile(s / "Photos" / "a.jpg", "p1\n");
    writeFile(s / "photos" / "a.jpg", "p2\n");
    writeFile(s / "\xc3\x84rger.txt", "upper umlaut\n"); // "Ärger"
    writeFile(s / "\xc3\xa4rger.txt", "lower umlaut\n");
    writeFile(d / "\xc3\xa4RGER.TXT", "the destination's\n");
    writeFile(s
                  / "n\xff"
                    "A",
              "not UTF-8\n");
    writeFile(s
                  / "n\xff"
                    "a",
              "not UTF-8\n");
    writeFile(s / "docs" / "X", "upper\n");
    writeFile(s / "docs" / "x", "lower\n");
    writeFile(d / "DOCS" / "x", "the destination's\n");
    writeFile(s / "notes" / "draft", "a folder in S\n");
    writeFile(d / "NOTES", "a file in D\n");
    writeFile(s / ".cache", "excluded\n");
    writeFile(s / ".CACHE", "excluded\n");
    writeFile(s
                  / "stra\xc3\x9f"
                    "e",
              "sharp s\n");
    writeFile(s / "STRASSE", "no simple folding makes these one\n");

    const RsyncKindConflicts::Result result =
        RsyncKindConflicts::find(text(s), text(d), RsyncExclusionRules({QStringLiteral(".*")}), true);

    EXPECT_EQ(described(result.caseGroups).join(u'|').toStdString(),
              (QStringList {"n%FFA n%FFa copied: there:",
                            "Photos photos copied: there:",
                            "README.txt Readme.txt copied:Readme.txt there:Readme.txt",
                            "%C3%84rger.txt %C3%A4rger.txt copied: there:\xc3\xa4RGER.TXT",
                            "docs/X docs/x copied:docs/x there:DOCS/x"})
                  .join(u'|')
                  .toStdString());
    EXPECT_EQ(described(result), QStringList {"notes folder/file"});
    EXPECT_TRUE(result.unlisted.isEmpty());

    // Compared byte for byte, as against any other destination, none of them is a group.
    const RsyncKindConflicts::Result exact = RsyncKindConflicts::find(text(s), text(d), RsyncExclusionRules());
    EXPECT_TRUE(exact.caseGroups.isEmpty());
    EXPECT_TRUE(exact.conflicts.isEmpty());
}
