#include "Synchronizer/Tasks/RsyncExclusionRules.h"

#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include "RsyncTestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

// A tree with names that the patterns below take apart: extensions, hidden names, the same name as a
// file and as a folder at different depths, wildcard characters and a backslash in names.
void makeTree(const fs::path& root)
{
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
    const RsyncRun run = runTool({rsyncPath(),
                                  QStringLiteral("-r"),
                                  QStringLiteral("-n"),
                                  QStringLiteral("--out-format=%n"),
                                  RsyncCommandLine::literalExclusion(pattern),
                                  QStringLiteral("--"),
                                  QString::fromStdString(root.native()) + QLatin1Char('/'),
                                  QString::fromStdString(nowhere.native())});
    EXPECT_EQ(run.exitStatus, 0) << run.error.toStdString();
    QSet<QString> names;
    for (QString line : QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('/'))) {
            line.chop(1);
        }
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
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).native();
        if (rules.excludes(QByteArray::fromStdString(name), it->is_directory())) {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(QString::fromStdString(name));
    }
    return names;
}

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
        EXPECT_TRUE(actual == expected) << pattern << "\n rsync sends: " << sorted(expected).toStdString()
                                        << "\n the rules let through: " << sorted(actual).toStdString();
    }
}

// The pattern made for one name matches that name and, for a name that is not UTF-8, only the names that
// differ from it in the bytes that belong to no character.
TEST(RsyncExclusionRules, AnchoredPatternsMatchTheirOwnName)
{
    for (const char* name :
         {"w*x", "a[1]", "q?", "back\\slash", "back\\sl*sh", "plain", "odd\xff*", "d\xc3\xa9j\xe0"}) {
        const QString pattern = RsyncCommandLine::anchoredPattern(name);
        const RsyncExclusionRules rules({pattern});
        EXPECT_TRUE(rules.excludes(name, false)) << name << " " << pattern.toStdString();
        EXPECT_FALSE(rules.excludes(QByteArray("sub/") + name, false)) << name;
    }
    EXPECT_EQ(RsyncCommandLine::anchoredPattern("odd\xff*"), QStringLiteral("/odd?\\*"));
    EXPECT_FALSE(RsyncExclusionRules({RsyncCommandLine::anchoredPattern("w*x")}).excludes("wyx", false));
    EXPECT_FALSE(RsyncExclusionRules({RsyncCommandLine::anchoredPattern("a[1]")}).excludes("a1", false));
    EXPECT_FALSE(RsyncExclusionRules({RsyncCommandLine::anchoredPattern("odd\xff*")}).excludes("odd\xffx", false));
    EXPECT_TRUE(RsyncExclusionRules({RsyncCommandLine::anchoredPattern("odd\xff*")}).excludes("odd\xfe*", false));
}
