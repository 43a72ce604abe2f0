// The list files of a build and of a restore, read by the real archiver.
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/ModelTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace modeltest;

namespace {

// The default quoting of "tar -t": backslash sequences for these bytes.
QString escapedLikeTar(const QString& name)
{
    // The switch turns four characters into two-character sequences and copies the rest unchanged:
    // a tab becomes a backslash and "t", and a backslash becomes two. Non-ASCII letters pass
    // through as they are, so the comparison with the listing needs an archiver that prints them
    // unescaped.
    QString out;
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The outcome of one archiver run. The tests compare exitCode with 0 before they look at anything
// the run produced, and print err when the two differ.
struct TarRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

TarRun tar(const QStringList& arguments)
{
    // The arguments go to the archiver as a list with no shell between, so a name such as
    // "dollar$HOME" can only be changed by the archiver itself. The call blocks for up to 60
    // seconds.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/tar"), arguments);
    process.waitForFinished(60000);
    // A run that a signal ended has no meaningful exit code; it is reported as -1, which fails the
    // comparison with 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Names a shell, the archiver's option parser or its unquoting would otherwise take apart.
const QStringList kHostileNames = {
    QStringLiteral("plain"),
    QStringLiteral("with space"),
    QStringLiteral("quote\"d"),
    QStringLiteral("single'q"),
    QStringLiteral("back\\slash"),
    QStringLiteral("trailing\\"),
    QStringLiteral("dollar$HOME"),
    QStringLiteral("back`tick`"),
    QStringLiteral("line\nfeed"),
    QStringLiteral("carriage\rreturn"),
    QStringLiteral("tab\tname"),
    QStringLiteral("-leading dash"),
    QStringLiteral("--"),
    QStringLiteral("-C"),
    QStringLiteral(" leading blank"),
    QStringLiteral("\tleading tab"),
    QStringLiteral("glob*[a]?"),
    QStringLiteral("\\n literal"),
    QStringLiteral("ünïcödé"),
};

} // namespace

// One tree goes through the whole round trip: written to disk, listed for the build, archived,
// listed by the archiver, then extracted through the restore list and compared by name and
// content.
TEST(TarListFiles, HostileNamesAreArchivedAndRestoredExactly)
{
    QTemporaryDir dir;
    // The folder of the top-level items is hostile too: it lands in the "-C" line.
    const QString parent = dir.path() + QStringLiteral("/src \"$x`y\\z\n\t");
    const QString top = parent + QStringLiteral("/Top -folder");
    // mkpath makes the missing levels above "-sub" as well, so this one call creates the parent
    // folder and the top folder too.
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/-sub")));
    for (const QString& name : kHostileNames) {
        // Each file holds its own name as content, so two names that were swapped on the way would
        // show when the restored files are read.
        ASSERT_TRUE(writeFile(top + QLatin1Char('/') + name, name.toUtf8())) << name.toStdString();
    }
    ASSERT_TRUE(writeFile(top + QStringLiteral("/-sub/-inner"), "inner"));
    ASSERT_TRUE(writeFile(parent + QStringLiteral("/-top file"), "top file"));

    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Hostile")));
    project->m_nFilters = 0; // the names with a leading blank are not invisible, but keep every one
    // Only the folder and the one file beside it are inserted. Everything below the folder has to
    // come from the disk.
    project->insertNewItem(top, {});
    project->insertNewItem(parent + QStringLiteral("/-top file"), {});
    project->refreshFromDisk(project.get(), true, false, false);

    const QString listPath = dir.path() + QStringLiteral("/build.list");
    FILE* list = std::fopen(QFile::encodeName(listPath).constData(), "w");
    ASSERT_NE(list, nullptr);
    double total = 0;
    const uint32_t lines = project->collectIncludedFilesToStream(list, false, total);
    // Closing writes out the buffered text. The archiver opens the list by its path in another
    // process and would otherwise read a shortened or empty list.
    std::fclose(list);
    // 19 names and 4 more entries make 23. The count covers archive entries, so the "-C" line is
    // not part of it.
    EXPECT_EQ(lines, uint32_t(kHostileNames.size() + 4)); // the names, -sub, -inner, the folder, the top file

    const QString archive = dir.path() + QStringLiteral("/a.tgz");
    // The list names every entry itself, so --no-recursion keeps the archiver from adding the
    // folder's content a second time. In "-PT" the T takes the next argument, so listPath must
    // follow directly; P leaves member names as given. With --ignore-failed-read an unreadable
    // file does not fail the run, so the member comparison below has to catch its absence.
    const TarRun build = tar({QStringLiteral("-czvvf"),
                              archive,
                              QStringLiteral("--no-recursion"),
                              QStringLiteral("--ignore-failed-read"),
                              QStringLiteral("-PT"),
                              listPath});
    ASSERT_EQ(build.exitCode, 0) << build.err.toStdString();

    QStringList expected;
    // Only a member name that itself begins with a dash carries "./". "Top -folder/-sub" begins
    // with a "T", so it needs no prefix although a later part starts with a dash.
    expected << QStringLiteral("./-top file") << QStringLiteral("Top -folder") << QStringLiteral("Top -folder/-sub")
             << QStringLiteral("Top -folder/-sub/-inner");
    for (const QString& name : kHostileNames) {
        expected << QStringLiteral("Top -folder/") + name;
    }
    const TarRun listing = tar({QStringLiteral("-tzf"), archive});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    // Splitting at line feeds works because the archiver prints a line feed inside a name as a
    // backslash and "n"; each output line is therefore one member.
    QStringList members = QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& member : members) {
        // Folders are listed with a closing slash, which the expected names do not have.
        if (member.endsWith(QLatin1Char('/'))) {
            member.chop(1);
        }
    }
    QStringList escaped;
    for (const QString& name : expected) {
        escaped << escapedLikeTar(name);
    }
    // The order of members is not part of the test, so both sides are sorted, after escaping
    // because that can change the order. They stay lists and not sets, so a member archived twice
    // still fails.
    escaped.sort();
    members.sort();
    EXPECT_EQ(members, escaped);

    // The restore list of every item extracts exactly the same tree into another folder.
    const QString restorePath = dir.path() + QStringLiteral("/restore.list");
    FILE* restore = std::fopen(QFile::encodeName(restorePath).constData(), "w");
    ASSERT_NE(restore, nullptr);
    const uint32_t restoreLines = project->collectItemsForRestoreToStream(restore, true, false, 0, false);
    std::fclose(restore);
    EXPECT_EQ(restoreLines, lines);

    const QString target = dir.path() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    // --no-wildcards makes "glob*[a]?" match only itself. With --no-recursion the line for "Top
    // -folder" brings back the bare folder, so each entry below it needs a line of its own. The
    // archiver also fails when a listed name matches no member, so exit code 0 shows that each
    // line was understood.
    const TarRun extract = tar({QStringLiteral("-xzf"),
                                archive,
                                QStringLiteral("-C"),
                                target,
                                QStringLiteral("--no-wildcards"),
                                QStringLiteral("--no-recursion"),
                                QStringLiteral("-T"),
                                restorePath});
    ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
    QSet<QString> wanted;
    for (const QString& name : expected) {
        // On disk the "./" prefix vanishes: "./-top file" is extracted as "-top file".
        wanted.insert(name.startsWith(QLatin1String("./")) ? name.mid(2) : name);
    }
    EXPECT_EQ(treeOf(target), wanted);
    for (const QString& name : kHostileNames) {
        EXPECT_EQ(readFile(target + QStringLiteral("/Top -folder/") + name), name.toUtf8()) << name.toStdString();
    }
}

TEST(TarListFiles, EscapingOfNamesAndFolders)
{
    struct Row
    {
        const char* name;
        const char* line;
    };
    // The first character alone decides about the "./" prefix: a dash, a blank or a tab gets it,
    // while "/-abs" starts with a slash and does not. Backslashes and control characters are
    // escaped wherever they stand, so a tab followed by x gives "./", a backslash, "t" and "x".
    // Pattern characters stay as they are.
    const Row rows[] = {
        {"plain", "plain"},
        {"-x", "./-x"},
        {" x", "./ x"},
        {"\tx", "./\\tx"},
        {"/-abs", "/-abs"},
        {"a\\b", "a\\\\b"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"*?[", "*?["},
        {"x", "x"},
    };
    for (const Row& row : rows) {
        // Both modes must give the same line for these names; otherwise a restore list could not
        // match what the build list stored.
        EXPECT_EQ(CBackupItem::makePathStringForTar(QString::fromUtf8(row.name), WildcardSafeModeBackup),
                  QByteArray(row.line))
            << row.name;
        EXPECT_EQ(CBackupItem::makePathStringForTar(QString::fromUtf8(row.name), WildcardSafeModeRestore),
                  QByteArray(row.line))
            << row.name;
    }
    // The folder stands in double quotes, so a quote, a dollar sign and a backtick get one
    // backslash each. A backslash becomes four, which two rounds of unquoting reduce to two and
    // then to one. The line feed becomes one backslash and "n".
    EXPECT_EQ(CBackupItem::makeChangeDirLine(QStringLiteral("/a \"b\" $c `d` \\e\nf")),
              QByteArray("-C \"/a \\\"b\\\" \\$c \\`d\\` \\\\\\\\e\\nf\""));
}

// Top-level links with names the archiver's name transformation would otherwise take apart (its
// delimiters, "&", backslashes, regular-expression characters, line feeds), each leading to a file whose
// name is as hostile, two of them to files of one name: each is archived as its file under the link's
// own name. A link whose name holds every delimiter the transformation can take is archived as the link
// itself, with a warning. A link to a folder holds the folder's entries under the link's name.
TEST(TarListFiles, TopLevelLinksAreStoredUnderTheirOwnNames)
{
    QTemporaryDir dir;
    // Its log collects the warning that is looked up once the list is written.
    ScopedPeers peers;
    const QString links = dir.path() + QStringLiteral("/links");
    const QString targets = dir.path() + QStringLiteral("/targets");
    // QFile::link makes no folders, so the folder of the links must exist first. The target
    // folders are left to writeFile.
    ASSERT_TRUE(QDir().mkpath(links));
    QStringList names = kHostileNames;
    // "&" and a backslash with a digit have a meaning in the replacement part of a transformation,
    // the second name holds pattern characters, and the third uses up several possible delimiters
    // but leaves others, such as "!", free.
    names << QStringLiteral("amp&er\\1sand") << QStringLiteral("dots.and[brackets]*^$")
          << QStringLiteral("s,a|b#c%d@e");
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Links")));
    project->m_nFilters = 0;
    for (const QString& name : names) {
        ASSERT_TRUE(writeFile(targets + QLatin1Char('/') + name, name.toUtf8())) << name.toStdString();
        ASSERT_TRUE(QFile::link(targets + QLatin1Char('/') + name, links + QLatin1Char('/') + name))
            << name.toStdString();
        project->insertNewItem(links + QLatin1Char('/') + name, {});
    }
    // This link and the one called "plain" lead to different files that are both named "plain".
    // The differing content shows whether each link got its own file.
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/other/plain"), "the other plain"));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/other/plain"), links + QStringLiteral("/second")));
    const QString odd = QStringLiteral("odd,|#%@!;:~=+");
    ASSERT_TRUE(QFile::link(targets + QStringLiteral("/plain"), links + QLatin1Char('/') + odd));
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/folder/inside"), "inside"));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/folder"), links + QStringLiteral("/Folder link")));
    for (const QString& name : {QStringLiteral("second"), odd, QStringLiteral("Folder link")}) {
        project->insertNewItem(links + QLatin1Char('/') + name, {});
    }
    project->refreshFromDisk(project.get(), true, false, false);

    const QString listPath = dir.path() + QStringLiteral("/build.list");
    FILE* list = std::fopen(QFile::encodeName(listPath).constData(), "w");
    ASSERT_NE(list, nullptr);
    double total = 0;
    project->collectIncludedFilesToStream(list, false, total);
    std::fclose(list);
    // Of the 25 links only the one named by odd may warn; a second warning would mean that another
    // name found no usable transformation.
    EXPECT_EQ(project->m_nWarnCount, 1u);
    EXPECT_TRUE(
        peers.log->lines.contains(QStringLiteral("Warning: \"%1/%2\" is a symbolic link: the archive holds only "
                                                 "the link, not the file it leads to.")
                                      .arg(links, odd)));

    const QString archive = dir.path() + QStringLiteral("/a.tgz");
    QStringList arguments {QStringLiteral("-czvvf"), archive};
    // The transformations are read after the list has been written. Each is passed as one argument
    // of its own, so its special characters need no shell quoting.
    for (const QString& transform : project->m_aListTransforms) {
        arguments << QStringLiteral("--transform=") + transform;
    }
    arguments << QStringLiteral("--no-recursion") << QStringLiteral("--ignore-failed-read") << QStringLiteral("-PT")
              << listPath;
    const TarRun build = tar(arguments);
    ASSERT_EQ(build.exitCode, 0) << build.err.toStdString();

    const QString target = dir.path() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    const TarRun extract = tar({QStringLiteral("-xzf"), archive, QStringLiteral("-C"), target});
    ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
    // These four entries and the 22 in names make 26: one for each of the 25 links, and the file
    // inside the linked folder.
    QSet<QString> wanted {
        QStringLiteral("second"), odd, QStringLiteral("Folder link"), QStringLiteral("Folder link/inside")};
    for (const QString& name : names) {
        wanted.insert(name);
        const QFileInfo info(target + QLatin1Char('/') + name);
        // isFile follows links and the original targets still exist, so a restored link would pass
        // that check and the content check too. Only isSymLink tells that the file itself was
        // stored.
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << name.toStdString();
        EXPECT_EQ(readFile(info.filePath()), name.toUtf8()) << name.toStdString();
    }
    EXPECT_EQ(treeOf(target), wanted);
    EXPECT_EQ(readFile(target + QStringLiteral("/second")), "the other plain");
    EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + odd).isSymLink());
    // The original folder is still there, so reading "inside" through a restored link would
    // succeed as well; this check rules that out.
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/Folder link")).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/Folder link/inside")), "inside");
}
