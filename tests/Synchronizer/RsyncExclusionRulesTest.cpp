/*
 * Holds RsyncExclusionRules and the patterns of RsyncCommandLine against the real rsync. The first
 * test asks both sides which names of one tree get through a pattern: sentByRsync() reads them
 * from a dry run, sentByRules() walks the tree itself, and both return paths relative to the root
 * so that the sets can be compared. The second test makes a real copy with a file of anchored
 * patterns and checks which names arrive.
 */
#include "Synchronizer/Tasks/RsyncExclusionRules.h"

#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include "RsyncTestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

// A tree with names that the patterns below take apart: extensions, hidden names, the same name as a
// file and as a folder at different depths, wildcard characters and a backslash in names.
void makeTree(const fs::path& root)
{
    // Neighbours tell similar patterns apart: "w*x" as a pattern takes both "w*x" and "wyx", while
    // "/w\*x" takes the first alone. Folders arise from the files placed in them.
    for (const char* file : {"a.txt",
                             "b.app/inner",
                             "c.app",
                             ".hidden",
                             ".hid/x",
                             "docs/a.txt",
                             "docs/deep/a.txt",
                             "docs/deep/keep.md",
                             "notes",
                             "sub/notes/n.txt",
                             "sub/docs/a.txt",
                             "w*x",
                             "wyx",
                             "back\\slash",
                             "[br]",
                             "b",
                             "r9",
                             "tmp/t1",
                             "tmp/sub/t2",
                             "odd name /x"}) {
        writeFile(root / file, "x\n");
    }
}

// What rsync sends from root with this one exclusion given as the application gives it, folders without
// their "/".
QSet<QString> sentByRsync(const fs::path& root, const QString& pattern, const fs::path& nowhere)
{
    // With "-n" nothing is written, so the destination stays missing and rsync lists everything it
    // would send. "%n" prints one relative name per line, with a "/" after folders.
    const RsyncRun run = runTool({rsyncPath(),
                                  QStringLiteral("-r"),
                                  QStringLiteral("-n"),
                                  QStringLiteral("--out-format=%n"),
                                  RsyncCommandLine::literalExclusion(pattern),
                                  QStringLiteral("--"),
                                  QString::fromStdString(root.native()) + QLatin1Char('/'),
                                  QString::fromStdString(nowhere.native())});
    // An ASSERT cannot be used in a function that returns a value, so a failed run is reported and
    // the comparison goes on.
    EXPECT_EQ(run.exitStatus, 0) << run.error.toStdString();
    QSet<QString> names;
    for (QString line : QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('/'))) {
            line.chop(1);
        }
        // The root itself is printed as "./"; the walk in sentByRules() does not yield it, so it
        // is left out here.
        if (line != QLatin1String(".")) {
            names.insert(line);
        }
    }
    return names;
}

// What the rules let through: every name that is not excluded and lies in no excluded folder.
QSet<QString> sentByRules(const fs::path& root, const RsyncExclusionRules& rules)
{
    QSet<QString> names;
    // A folder is visited before what it holds, which lets the verdict on the folder decide about
    // its contents.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).native();
        if (rules.excludes(QByteArray::fromStdString(name), it->is_directory())) {
            // Like rsync, nothing below an excluded folder is considered. With "notes/" the folder
            // sub/notes is left out, and sub/notes/n.txt with it, although the pattern does not
            // match that file.
            it.disable_recursion_pending();
            continue;
        }
        names.insert(QString::fromStdString(name));
    }
    return names;
}

// A QSet has no fixed order; sorting makes the two lists in a failure message comparable by eye.
QString sorted(const QSet<QString>& names)
{
    QStringList list(names.begin(), names.end());
    list.sort();
    return list.join(QLatin1Char(' '));
}

} // namespace

// The rules leave out exactly what rsync leaves out, pattern by pattern.
TEST(RsyncExclusionRules, JudgeNamesAsRsyncDoes)
{
    TempTree dir;
    makeTree(dir.path() / "tree");
    // Pairs differ in one property: "a.txt" matches at any depth but "/a.txt" just at the root,
    // and "notes/" takes the folder sub/notes but leaves the file notes, which "notes" takes too.
    // "**" excludes everything, so both sets must be empty.
    const char* patterns[] = {".*",         "*.app",        "a.txt",         "/a.txt",    "docs/a.txt",
                              "deep/a.txt", "/docs/deep/",  "notes/",        "notes",     "/tmp/*",
                              "tmp/**",     "**/a.txt",     "docs/**/a.txt", "docs/***",  "d*/a.txt",
                              "/w\\*x",     "w?x",          "w*x",           "[br]",      "\\[br]",
                              "[!a-c]*",    "*[[:digit:]]", "back\\slash",   "odd name ", "sub/*/n.txt",
                              "*/a.txt",    "/docs/*.txt",  "/*/a.txt",      "**"};
    for (const char* pattern : patterns) {
        const QString text = QString::fromUtf8(pattern);
        const QSet<QString> expected = sentByRsync(dir.path() / "tree", text, dir.path() / "nowhere");
        const QSet<QString> actual = sentByRules(dir.path() / "tree", RsyncExclusionRules({text}));
        // The message names the pattern, and the loop goes on after a failure, so one run shows
        // every pattern that differs.
        EXPECT_TRUE(actual == expected) << pattern << "\n rsync sends: " << sorted(expected).toStdString()
                                        << "\n the rules let through: " << sorted(actual).toStdString();
    }
}

// The patterns made for names, handed to the real rsync in an exclusion file, leave out exactly those
// names: not their neighbours that differ in a byte that is not UTF-8 or in a wildcard, nor the same
// name deeper down.
TEST(RsyncExclusionRules, AnchoredPatternsLeaveOutTheirOwnNameAlone)
{
    TempTree dir;
    // Besides wildcards and bytes that are not UTF-8, some names test the file format: a line
    // feed, a carriage return, a blank at the end, and "- " or "#" in front, which rsync would
    // otherwise read as a rule or a comment.
    const std::vector<std::string> leftOut = {"w*x", "a[1]", "q?", "back\\slash", "back\\sl*sh", "plain",
                                              "odd\xff*", "d\xc3\xa9j\xe0", "n\xffx", "lat\xe9", "l\nf",
                                              "cr\r", "trail ", "- minus", "#hash", "sub/deep\xff"};
    // Most would be lost to a careless pattern: "wyx" to an unescaped "w*x", "a1" to "a[1]", "cr"
    // to a pattern stripped of its "\r". "sub/n\xffx" would go if the pattern for "n\xffx" were
    // not anchored at the root.
    const std::vector<std::string> sent = {"wyx", "a1", "qz", "back\\sl\\sh", "backXslash", "plainer",
                                           "odd\xfe*", "oddX*", "d\xc3\xa9j\xe1", "nAx", "n\xfex", "latZ",
                                           "lXf", "cr", "trail", "sub/deepA", "sub/n\xffx", "sub/plain"};
    QList<QByteArray> patterns;
    for (const std::string& name : leftOut) {
        writeFile(dir.path() / "src" / name, "left out\n");
        patterns << RsyncCommandLine::anchoredPattern(QByteArray::fromStdString(name));
    }
    for (const std::string& name : sent) {
        // Each file holds its own name, so the comparison at the end also shows that the content
        // arrived under the right name.
        writeFile(dir.path() / "src" / name, name);
    }
    const fs::path file = dir.path() / "rules";
    {
        const QByteArray contents = RsyncCommandLine::exclusionFileContents(patterns);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before rsync opens it.
        std::ofstream(file, std::ios::binary).write(contents.constData(), contents.size());
    }
    EXPECT_EQ(RsyncCommandLine::anchoredPattern("odd\xff*"), QByteArray("/odd\xff\\*"));
    // The backslash is not doubled here: rsync takes it as an escape just in patterns that contain
    // a wildcard, and this one has none.
    EXPECT_EQ(RsyncCommandLine::anchoredPattern("back\\slash"), QByteArray("/back\\slash"));

    const RsyncRun run = runTool(QStringList {rsyncPath(), QStringLiteral("-r")}
                                 + RsyncCommandLine::exclusionFileArguments(QString::fromStdString(file.native()))
                                 + RsyncCommandLine::synchronizeFolders(
                                     QString::fromStdString((dir.path() / "src").native()),
                                     QString::fromStdString((dir.path() / "dst").native())));
    ASSERT_EQ(run.exitStatus, 0) << run.error.toStdString();
    // The folder "sub" is listed too, with empty content, since "sub/deep\xff" is left out without
    // its folder.
    std::map<std::string, std::string> expected = {{"sub", ""}};
    for (const std::string& name : sent) {
        expected[name] = name;
    }
    std::map<std::string, std::string> arrived;
    for (const auto& [name, entry] : snapshot(dir.path() / "dst")) {
        arrived[name] = entry.content;
    }
    // Comparing whole maps catches both a name that is missing and one that should have been left
    // out.
    EXPECT_EQ(arrived, expected);
}
