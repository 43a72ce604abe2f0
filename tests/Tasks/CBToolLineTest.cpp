/*
 * Checks how a line written by tar, openssl, split or the volume reader is classified from the
 * tool, the stream and the text. A table feeds single lines straight to classify(), while other
 * tests send raw bytes through LineSplitter, decode() and wholeLines() first, the path that real
 * output takes. Several tests start the installed tar over awkward file names, because a name in a
 * listing can read just like an error message. The last tests check that names come back from
 * tar's escaped output byte for byte.
 */
#include "Platform/Process/LineSplitter.h"
#include "Stowen/Tasks/CBToolLine.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Model/PathNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Tool numbers for classify(). The same text can mean different things: "tar: Error is not
// recoverable: exiting now" is Fatal from Archiver but only a Warning from Encryption.
constexpr int Archiver = 1;
constexpr int Encryption = 2;
constexpr int Splitter = 3;
constexpr int VolumeReader = 4;

struct LineCase
{
    const char* name;
    int tool;
    // The stream matters as well as the tool: "input_file_name" from the volume reader is a
    // VolumeRequest on standard error and a Warning on standard output.
    bool stdError;
    const char* line;
    CBToolLine::Kind kind;
    const char* logText; // nullptr: not checked
};

// Lines captured from tar 1.34, openssl 3.0, split and the volume reader tool on Debian 12.
const LineCase lineCases[] = {
    {"file", Archiver, true, "-rw-r--r-- root/root         6 2026-12-16 11:24 src/a.txt", CBToolLine::Member, nullptr},
    {"folder", Archiver, true, "drwxr-xr-x root/root         0 2026-12-16 11:24 src/sub/", CBToolLine::Member, nullptr},
    {"fileNamedExitingNow", Archiver, true, "-rw-r--r-- root/root         2 2026-12-16 11:24 src/sub/b exiting now",
     CBToolLine::Member, nullptr},
    {"fileNamedNotFound", Archiver, false, "-rw-r--r-- root/root         0 2026-12-16 11:24 src/c: Not found in archive",
     CBToolLine::Member, nullptr},
    {"fileNamedGzip", Archiver, false, "-rw-r--r-- root/root         0 2026-12-16 11:24 x not in gzip format",
     CBToolLine::Member, nullptr},
    {"symlink", Archiver, true, "lrwxrwxrwx root/root         0 2026-12-16 11:26 lnk -> src/a.txt", CBToolLine::Member,
     nullptr},
    {"device", Archiver, true, "crw-rw-rw- root/root       1,3 2026-12-16 11:15 /dev/null", CBToolLine::Member, nullptr},
    {"month13", Archiver, true, "-rw-r--r-- root/root         6 2009-13-01 11:24 src/a.txt", CBToolLine::Unreadable,
     nullptr},
    {"yearZero", Archiver, true, "-rw-r--r-- root/root         6 0-01-01 11:24 src/a.txt", CBToolLine::Unreadable, nullptr},
    {"noPath", Archiver, true, "-rw-r--r-- root/root         6 2009-01-01 11:24", CBToolLine::Unreadable, nullptr},
    {"cannotStat", Archiver, true, "tar: src/missing: Warning: Cannot stat: No such file or directory",
     CBToolLine::Warning, nullptr},
    {"notFound", Archiver, true, "tar: nothere: Not found in archive", CBToolLine::NotFound, " nothere: Not found in archive"},
    {"failureStatus", Archiver, true, "tar: Exiting with failure status due to previous errors", CBToolLine::DelayedExit,
     nullptr},
    {"delayedOld", Archiver, true, "tar: Error exit delayed from previous errors", CBToolLine::DelayedExit, nullptr},
    {"notGzip", Archiver, true, "gzip: stdin: not in gzip format", CBToolLine::FatalGzip, nullptr},
    {"brokenPipe", Archiver, true, "tar: -: Cannot write: Broken pipe", CBToolLine::FatalGzip, nullptr},
    {"pigzNotGzip", Archiver, true, "pigz: skipping: <stdin> unrecognized format", CBToolLine::FatalGzip, nullptr},
    {"pigzBrokenPipe", Archiver, true, "pigz: abort: write error on <stdout> (Broken pipe)", CBToolLine::FatalGzip,
     nullptr},
    {"pigzTruncated", Archiver, true, "pigz: skipping: <stdin>: corrupted -- incomplete deflate data",
     CBToolLine::Warning, nullptr},
    {"pigzNamedFile", Archiver, false, "-rw-r--r-- root/root         0 2026-12-16 11:24 pigz: unrecognized format",
     CBToolLine::Member, nullptr},
    {"childStatus", Archiver, true, "tar: Child returned status 1", CBToolLine::Warning, nullptr},
    {"exitingNow", Archiver, true, "tar: Error is not recoverable: exiting now", CBToolLine::Fatal, nullptr},
    {"stripSlash", Archiver, true, "tar: Removing leading `/' from member names", CBToolLine::Notice, nullptr},
    // A file system without extended attributes or access control lists: nothing of them to lose on a
    // build, and the restore names the files whose lists it lost; an attribute it cannot set is a warning.
    {"noAttributesHere", Archiver, true, "tar: d: Warning: Cannot flistxattr: Operation not supported",
     CBToolLine::Notice, nullptr},
    {"noListsHere", Archiver, true, "tar: acl_set_file_at: Cannot set POSIX ACLs for file './a': Operation not supported",
     CBToolLine::Notice, nullptr},
    {"noDefaultListsHere", Archiver, true,
     "tar: acl_delete_def_file_at: Cannot drop default POSIX ACLs for file '.': Operation not supported",
     CBToolLine::Notice, nullptr},
    {"listRefused", Archiver, true, "tar: acl_set_file_at: Cannot set POSIX ACLs for file './a': Permission denied",
     CBToolLine::Warning, nullptr},
    {"attributeNotSet", Archiver, true,
     "tar: setxattrat: Cannot set 'user.note' extended attribute for file './a': Operation not supported",
     CBToolLine::Warning, nullptr},
    {"listedWithAList", Archiver, false, "-rw-rw----+ root/root         2 2026-12-18 04:36 ./salaries.ods",
     CBToolLine::Member, nullptr},
    {"impliedFolder", Archiver, false, "drwxr-xr-x                  Creating directory: src", CBToolLine::Notice, nullptr},
    {"impliedFolderNamedLikeAListing", Archiver, false,
     "drwxr-xr-x                  Creating directory: 2009-01-01 12:00 evil", CBToolLine::Notice, nullptr},
    {"keyDerivation", Encryption, true, "*** WARNING : deprecated key derivation used.", CBToolLine::Notice, nullptr},
    {"iterHint", Encryption, true, "Using -iter or -pbkdf2 would be better.", CBToolLine::Notice, nullptr},
    {"badDecrypt", Encryption, true, "bad decrypt", CBToolLine::Fatal, nullptr},
    {"providerError", Encryption, true,
     "40F71FA9EB7F0000:error:1C800064:Provider routines:ossl_cipher_unpadblock:bad "
     "decrypt:../providers/implementations/ciphers/ciphercommon_block.c:124:",
     CBToolLine::Fatal, nullptr},
    {"badMagic", Encryption, true, "bad magic number", CBToolLine::Fatal, nullptr},
    {"encryptionTarLikeLine", Encryption, true, "tar: Error is not recoverable: exiting now", CBToolLine::Warning, nullptr},
    {"splitNoFolder", Splitter, true, "split: /nonexistent/x.aaa: No such file or directory", CBToolLine::Fatal, nullptr},
    {"volumeRequest", VolumeReader, true, "input_file_name", CBToolLine::VolumeRequest, nullptr},
    {"volumeMissing", VolumeReader, true, "error_can_not_open_file /b/x.tgz.aab", CBToolLine::Fatal, nullptr},
    {"requestOnOutput", VolumeReader, false, "input_file_name", CBToolLine::Warning, nullptr},
};

class ToolLineTable : public testing::TestWithParam<LineCase>
{
};

TEST_P(ToolLineTable, ClassifiesAsTheStageThatWroteIt)
{
    const LineCase& c = GetParam();
    const CBToolLine result = CBToolLine::classify(c.tool, c.stdError, QString::fromUtf8(c.line));
    EXPECT_EQ(result.kind, c.kind);
    // A parsed listing is there exactly when the kind is Member, so code that has checked the kind
    // can use it. An Unreadable line carries none.
    EXPECT_EQ(result.listing.has_value(), c.kind == CBToolLine::Member);
    if (c.logText) {
        EXPECT_EQ(result.logText, QString::fromUtf8(c.logText));
    }
}

INSTANTIATE_TEST_SUITE_P(Captured, ToolLineTable, testing::ValuesIn(lineCases), [](const auto& info) {
    // The row's name becomes part of the test's name, so it has to be unique and made of letters,
    // digits and underscores.
    return std::string(info.param.name);
});

// One read from one stream of one tool. The bytes may end in the middle of a line or of a
// multibyte character.
struct Piece
{
    int tool;
    bool stdError;
    QByteArray bytes;
};

// What the task runner sees: the process runner cuts each stage's stream at byte level and delivers
// whole decoded lines; the task runner splits them and classifies each.
QStringList classifyAll(const std::vector<Piece>& pieces)
{
    // Each pair of tool and stream has its own splitter, which keeps the unfinished end of a line
    // until the next piece of that stream. With one shared splitter, half a line from tar would be
    // joined to text from openssl.
    std::map<std::pair<int, bool>, LineSplitter> splitters;
    QStringList out;
    for (const Piece& piece : pieces) {
        QByteArray whole;
        for (const QByteArray& line : splitters[{piece.tool, piece.stdError}].append(piece.bytes)) {
            // Lines are gathered as bytes and decoded only when whole. A cut between \xc3 and \xa9
            // therefore does not reach decode() as two broken characters.
            whole += line;
        }
        for (const QString& line : CBToolLine::wholeLines(LineSplitter::decode(whole))) {
            const CBToolLine r = CBToolLine::classify(piece.tool, piece.stdError, line);
            // Tool, stream, kind and text go into one string, so a single comparison covers them
            // all. The line is inserted last, so a percent sign in it cannot be taken for a
            // placeholder.
            out << QStringLiteral("%1/%2/%3:%4").arg(piece.tool).arg(piece.stdError).arg(int(r.kind)).arg(line);
        }
    }
    return out;
}

// The output of one restore, as three streams: tar's standard output, tar's and openssl's standard error.
// The tar listing holds a name that is not UTF-8 and one with a multibyte character, so that cuts fall
// inside a character.
const QByteArray tarOut = QByteArray("-rw-r--r-- root/root         6 2026-12-16 11:24 src/a.txt\n"
                                     "drwxr-xr-x root/root         0 2026-12-16 11:24 src/sub/\n"
                                     "-rw-r--r-- root/root         2 2026-12-16 11:24 src/sub/b exiting now\n"
                                     "-rw-r--r-- root/root         2 2026-12-16 11:24 src/\xc3\xa9t\xc3\xa9\n"
                                     "-rw-r--r-- root/root         2 2026-12-16 11:24 src/bad\xff\xfename\n");
// The empty line before the gzip message must not produce an entry of its own.
const QByteArray tarErr = QByteArray("tar: nothere: Not found in archive\n"
                                     "tar: Exiting with failure status due to previous errors\n"
                                     "\ngzip: stdin: not in gzip format\n");
const QByteArray sslErr = QByteArray("*** WARNING : deprecated key derivation used.\n"
                                     "Using -iter or -pbkdf2 would be better.\nbad decrypt\n");

TEST(LineCutter, SameResultWhateverByteTheReadsEndAt)
{
    // The reference result: each stream arrives in one piece, so the entries stand in stream order
    // and can be picked by index below.
    const QStringList whole = classifyAll({{Archiver, false, tarOut}, {Archiver, true, tarErr}, {Encryption, true, sslErr}});
    // Five listing lines, three tar messages and three openssl messages make 11; the empty line
    // does not count.
    ASSERT_EQ(whole.size(), 11);
    EXPECT_TRUE(whole[3].endsWith(QString::fromUtf8("src/\xc3\xa9t\xc3\xa9")));
    // The bytes \xff\xfe are not valid UTF-8 and decode to the replacement character, but the line
    // is kept.
    EXPECT_TRUE(whole[4].contains(QChar(0xFFFD)));

    for (const QByteArray* stream : {&tarOut, &tarErr, &sslErr}) {
        // The cut runs from 0 to the full size inclusive, so an empty first piece and an empty
        // last piece are tried too.
        for (qsizetype cut = 0; cut <= stream->size(); ++cut) {
            // The same stream cut in two, with pieces of the other streams read in between.
            std::vector<Piece> pieces;
            // Tool and stream follow from which of the three arrays is passed, compared by
            // address.
            auto add = [&](const QByteArray* s, const QByteArray& bytes) {
                const int tool = s == &sslErr ? Encryption : Archiver;
                pieces.push_back({tool, s != &tarOut, bytes});
            };
            add(stream, stream->left(cut));
            for (const QByteArray* other : {&tarOut, &tarErr, &sslErr}) {
                if (other != stream) {
                    add(other, *other);
                }
            }
            add(stream, stream->mid(cut));
            QStringList got = classifyAll(pieces);
            QStringList expected = whole;
            // Pieces of other streams come in between, so entries of different streams change
            // places. Both lists are sorted to compare content and not order.
            got.sort();
            expected.sort();
            // The assertion ends the test at the first bad cut, which keeps one defect from being
            // reported for every later byte.
            ASSERT_EQ(got, expected) << "cut at byte " << cut;
        }
    }
}

TEST(LineCutter, DeliveredTextSplitsWithoutEmptyLines)
{
    // Lines are trimmed, blank ones dropped, "\r\n" counts as one line end, and a last line
    // without a line end is still delivered.
    EXPECT_EQ(CBToolLine::wholeLines("  \n\nout line\n  second\r\nlast rest"),
              QStringList({"out line", "second", "last rest"}));
    EXPECT_TRUE(CBToolLine::wholeLines("\n \n").isEmpty());
}

// Real tar run over awkward names: every listing line is a member, whatever the name says.
TEST(ToolLine, RealArchiverListingOfHostileNamesIsAllMembers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each name copies a message that is classified as something other than a member when a tool
    // writes it. None starts with a dash, so tar takes them all as operands.
    const QStringList names{"x: Not found in archive", "y exiting now", "gzip: stdin: not in gzip format",
                            "tar: Error is not recoverable: exiting now", "bad decrypt", "input_file_name"};
    for (const QString& name : names) {
        // The file object closes at the end of each pass, so the data is on disk before tar
        // starts.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    QProcess tar;
    tar.setWorkingDirectory(dir.path());
    // The archive goes to standard output, so tar prints the listing on standard error, the stream
    // that also carries its messages.
    tar.start(QStringLiteral("tar"), QStringList{"-czvvf", "-", "--no-recursion"} + names);
    ASSERT_TRUE(tar.waitForFinished(-1));
    ASSERT_EQ(tar.exitCode(), 0);
    const QStringList lines = CBToolLine::wholeLines(LineSplitter::decode(tar.readAllStandardError()));
    // One line per name: no name holds a line feed, and the folder itself is not archived.
    ASSERT_EQ(lines.size(), names.size());
    for (const QString& line : lines) {
        EXPECT_EQ(CBToolLine::classify(Archiver, true, line).kind, CBToolLine::Member) << line.toStdString();
    }
}

// The runner starts tar by its full path, and tar signs its messages with the name it was started by.
TEST(ToolLine, RealArchiverStartedByItsPathIsRecognised)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Messages will begin with "/usr/bin/tar:" instead of "tar:", so the full path is registered
    // as the tar tool. The container is global, so the setting outlasts this test.
    CBackupContainer::m_globalBackupContainer.setTarTool(QStringLiteral("/usr/bin/tar"));
    QFile member(dir.filePath("a"));
    ASSERT_TRUE(member.open(QIODevice::WriteOnly));
    member.write("data");
    member.close();

    // Runs tar in the temporary folder and returns the kind and log text of each line on standard
    // error. The exit status is left unchecked, because two of the calls below are meant to fail.
    auto run = [&](const QStringList& args) {
        QProcess tar;
        tar.setWorkingDirectory(dir.path());
        tar.start(QStringLiteral("/usr/bin/tar"), args);
        EXPECT_TRUE(tar.waitForFinished(-1));
        std::vector<std::pair<CBToolLine::Kind, QString>> lines;
        for (const QString& line : CBToolLine::wholeLines(LineSplitter::decode(tar.readAllStandardError()))) {
            const CBToolLine r = CBToolLine::classify(Archiver, true, line);
            lines.emplace_back(r.kind, r.logText);
        }
        return lines;
    };

    // Without v there is no listing, so a successful build leaves standard error empty.
    ASSERT_EQ(run({"-czf", "a.tgz", "a"}).size(), 0u);
    auto lines = run({"-xzvvf", "a.tgz", "--no-wildcards", "nothere"});
    // When extracting, tar lists on standard output, so only the two messages arrive here: the
    // missing name and the delayed exit.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, CBToolLine::NotFound);
    // The log text drops the program's path and its colon but keeps the space after it.
    EXPECT_EQ(lines[0].second, " nothere: Not found in archive");
    EXPECT_EQ(lines[1].first, CBToolLine::DelayedExit);

    // The file "a" holds just the text "data", so gzip complains first, then tar reports its
    // child's status, and then tar gives up.
    lines = run({"-xzvvf", "a"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, CBToolLine::FatalGzip);
    EXPECT_EQ(lines[1].first, CBToolLine::Warning); // "Child returned status 1"
    EXPECT_EQ(lines[2].first, CBToolLine::Fatal);
}

// The listing's names come back as the file system spells them, whatever tar escaped to print them
// and whichever locale it ran in: bytes that are not UTF-8, escapes, control characters, links.
TEST(ToolLine, RealArchiverListingGivesBackTheNamesBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The last name is a backslash followed by the digits 351, just what tar prints for the byte
    // \xe9. It shows that an escaped backslash is told apart from an octal escape.
    const std::vector<QByteArray> names{"latin1-\xe9t\xe9.txt", "caf\xc3\xa9", "a\\b", "line\nfeed", "tab\tx",
                                        "esc\x1b", "del\x7f", "sp ace", "\\351"};
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    for (const QByteArray& name : names) {
        // The files are created with raw bytes through open(), because a name such as
        // "latin1-\xe9t\xe9.txt" is not valid UTF-8 and need not survive a trip through QString.
        const int fd = ::open((root + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The link's target holds such bytes too. The listing prints "name -> target", and only the
    // name belongs in the expected list.
    ASSERT_EQ(::symlink("latin1-\xe9t\xe9.txt", (root + "link \xe0").constData()), 0);
    std::vector<QByteArray> expected = names;
    expected.push_back("link \xe0");
    std::sort(expected.begin(), expected.end());
    // Declared after dir, so its destructor runs first and the folder no longer holds these files
    // when QTemporaryDir removes it. It also runs when an assertion in the loop below returns
    // early.
    struct Cleanup
    {
        // Both references point to locals declared earlier, which outlive this object.
        const QByteArray& root;
        const std::vector<QByteArray>& names;
        ~Cleanup()
        {
            // QTemporaryDir cannot name what is not UTF-8.
            for (const QByteArray& name : names) {
                ::unlink((root + name).constData());
            }
        }
    } cleanup {root, expected};

    // In the C locale tar escapes every byte outside ASCII, while in C.UTF-8 it can print a valid
    // character such as the one in "caf\xc3\xa9" as it is. Both have to lead to the same bytes.
    for (const char* locale : {"C", "C.UTF-8"}) {
        QProcess tar;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        tar.setProcessEnvironment(env);
        tar.setWorkingDirectory(dir.path());
        // With the archive sent to /dev/null the listing goes to standard output, which is why
        // that stream is read and stdError is false below.
        tar.start(QStringLiteral("tar"), QStringList{"-cvvf", "/dev/null", "."});
        ASSERT_TRUE(tar.waitForFinished(-1));
        ASSERT_EQ(tar.exitCode(), 0);
        std::vector<QByteArray> seen;
        for (const QString& line : CBToolLine::wholeLines(LineSplitter::decode(tar.readAllStandardOutput()))) {
            const CBToolLine r = CBToolLine::classify(Archiver, false, line);
            // tar prints the line feed in a name as an escape. Printed raw, it would cut the entry
            // in two, and the second half would not be a member.
            ASSERT_EQ(r.kind, CBToolLine::Member) << line.toStdString();
            // The folder "." is itself listed, as "./", and has no place among the expected names.
            if (!r.listing->isFolder()) {
                const QByteArray bytes = PathNames::encodeFileName(r.listing->fileName);
                ASSERT_TRUE(bytes.startsWith("./")) << line.toStdString();
                // Members of "." are listed with "./" in front, which the names created above do
                // not have.
                seen.push_back(bytes.mid(2));
            }
        }
        // tar lists in the folder's own order, so both sides are sorted before they are compared.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expected) << locale;
    }
}

} // namespace

// The archiver's word that it went on without a listed name gives that name as the list had it; a colon
// inside the name is escaped and does not end it.
TEST(ToolLineSkipped, NamesWhatTheArchiverCouldNotOpen)
{
    // The fourth line shows the unescaping: \n becomes a line feed and \351 the byte \xe9. A file
    // that shrank was still archived, padded with zeros, so it gives no skipped name. Neither does
    // the last line, where the warning text is part of a member's name.
    struct
    {
        const char* line;
        // Bytes and not text, since an unescaped name need not be valid UTF-8. Empty means that
        // the line reports no skipped name.
        QByteArray name;
    } cases[] = {
        {"tar: src/secret: Warning: Cannot open: Permission denied", "src/secret"},
        {"tar: src/gone: Warning: Cannot stat: No such file or directory", "src/gone"},
        {"tar: src/a\\: Warning\\: Cannot open\\: x: Warning: Cannot open: Permission denied",
         "src/a: Warning: Cannot open: x"},
        {"tar: src/line\\nfeed \\351: Warning: Cannot open: Permission denied", "src/line\nfeed \xe9"},
        {"tar: src/shrank: File shrank by 10 bytes; padding with zeros", ""},
        {"-rw-r--r-- root/root 0 2026-12-16 11:24 x: Warning: Cannot open: y", ""},
    };
    for (const auto& c : cases) {
        // Adds the line to a failure message, since all cases share one assertion.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CBToolLine::classify(Archiver, true, QString::fromUtf8(c.line)).skippedName, c.name);
    }
}
