/*
 * Checks the texts of a job's closing summary (sizes, duration, counts and percentages) and the
 * parsing of one line of a verbose tar listing. The summary tests fill the public counters of
 * CBAnalitics by hand and then ask for the lines, so no job has to run. The listing tests cover
 * both accepted lines and lines with an impossible date.
 */
#include "Stowen/Tasks/CBAnalitics.h"
#include "Stowen/Tasks/CBListingLine.h"

#include <gtest/gtest.h>

namespace {

TEST(Analitics, SizeTextsAtTheirBounds)
{
    EXPECT_EQ(CBAnalitics::progressSizeText(1023), "1023 B");
    EXPECT_EQ(CBAnalitics::progressSizeText(1024), "1.00 KB");
    EXPECT_EQ(CBAnalitics::progressSizeText(1048576), "1.00 MB");
    EXPECT_EQ(CBAnalitics::progressSizeText(1073741824.0 * 2.5), "2.50 GB");
    EXPECT_EQ(CBAnalitics::summarySizeText(1023), "1023 B");
    EXPECT_EQ(CBAnalitics::summarySizeText(1024), "1.00 KB");
    // The unit is chosen from the byte count before rounding: one byte short of 1 MB is still KB,
    // and 1023.999 then rounds to 1024.00.
    EXPECT_EQ(CBAnalitics::summarySizeText(1048575), "1024.00 KB");
    EXPECT_EQ(CBAnalitics::summarySizeText(1048576), "1.00 MB");
    // The summary has no unit above MB, unlike the progress text: 5 * 2^40 bytes are 5 * 2^20 =
    // 5242880 MB.
    EXPECT_EQ(CBAnalitics::summarySizeText(5ull << 40), "5242880.00 MB");
}

TEST(Analitics, DurationFormatsAndBounds)
{
    EXPECT_EQ(CBAnalitics::durationText(59 * 60 + 59), "Duration: 59 min 59 sec");
    EXPECT_EQ(CBAnalitics::durationText(3600), "Duration: 1 hour 0 min 0 sec");
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000000);
    // The result is unsigned, so an end before the start gives 0 instead of wrapping round, and a
    // span beyond 32 bits stops at 4294967295. An invalid date also gives 0.
    EXPECT_EQ(CBAnalitics::durationSeconds(t0, t0.addSecs(-5)), 0u);
    EXPECT_EQ(CBAnalitics::durationSeconds(t0, t0.addSecs(8000000000LL)), 4294967295u);
    EXPECT_EQ(CBAnalitics::durationSeconds(QDateTime(), t0), 0u);
}

TEST(Analitics, SummaryLinesOfAnIncrementalCompressedBuild)
{
    CBAnalitics a;
    a.warningCount = 2;
    a.beginingDate = QDateTime::fromSecsSinceEpoch(1000000);
    a.endingDate = a.beginingDate.addSecs(75);
    a.procFolderCount = 1;
    a.procFileCount = 3;
    a.procSize = 2048;
    a.resultSize = 512;
    a.totalFileCount = 12;
    // The numbers follow from the fields: 75 s is 1 min 15 sec, 1 + 3 = 4 items, 512 of 2048 bytes
    // is 25%, and 3 of 12 files is 25%, with folders left out of that share.
    EXPECT_EQ(a.summaryLines("Docs", true, true),
              QStringList({"Docs backup summary:", "Warnings: 2", "Duration: 1 min 15 sec",
                           "Archived items: 4 (2.00 KB) - 1 folders, 3 files", "Resulting size: 512 B (25.00% of original size)",
                           "Modified or added files: 25.00% (3 out of 12)"}));
    // Other methods print no share of modified files; warnings only when there were some.
    a.warningCount = 0;
    // Four of the six lines remain: the warnings line and the share of modified files are gone.
    EXPECT_EQ(a.summaryLines("Docs", false, false).size(), 4);
}

TEST(Analitics, EmptyRunDividesNothingByZero)
{
    CBAnalitics a;
    const QStringList lines = a.summaryLines("Empty", true, true);
    // With an original size of 0 the percentage is left out altogether, while the share of
    // modified files is printed as 0.00%.
    EXPECT_TRUE(lines.contains("Resulting size: 0 B"));
    EXPECT_TRUE(lines.contains("Modified or added files: 0.00% (0 out of 0)"));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains("inf") || line.contains("nan")) << line.toStdString();
    }
}

TEST(ListingLine, FieldsShortFormAndCompanions)
{
    // The path is everything after the time, so its spaces survive. The short form keeps only the
    // last component and sets a tab before the size.
    const auto line = CBListingLine::parse("-rw-r--r-- root/root     12345 2026-12-16 11:24 /home/u/My Docs/file 1.txt");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, "/home/u/My Docs/file 1.txt");
    EXPECT_EQ(line->sizeValue(), 12345u);
    EXPECT_FALSE(line->isFolder());
    EXPECT_EQ(line->shortForm(), "-rw-r--r-- root/root \t    12345 2026-12-16 11:24 file 1.txt");

    const auto folder = CBListingLine::parse("drwxr-xr-x root/root 0 2026-12-16 11:24 a/b/");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isFolder());
    // The trailing slash that marks a folder does not count as an empty last component.
    EXPECT_EQ(folder->lastComponent(), "b");
    EXPECT_TRUE(CBListingLine::parse("-rw-r--r-- u/g 1 2026-12-16 11:24 a/._b")->isAttributeCompanion());
    // Day 32 and month "1x" make the whole line fail to parse, so the result is empty.
    EXPECT_FALSE(CBListingLine::parse("-rw-r--r-- u/g 1 2026-12-32 11:24 a/b"));
    EXPECT_FALSE(CBListingLine::parse("-rw-r--r-- u/g 1 2026-1x-02 11:24 a/b"));
}

} // namespace
