/*
 * Runs vx2_cat as a child process and checks its dialogue: it asks for a file name on standard
 * error, reads one answer per line from standard input and copies the named file to standard
 * output, until a dash or the end of input. One helper connects the three pipes, sends all answers
 * at once and gathers both output streams with the exit status. The tests write volumes into a
 * temporary folder and compare what comes back with those bytes.
 */
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/StreamReader.h"
#include "Platform/Process/UniqueFd.h"
#include "Platform/Process/WritePipe.h"

#include "testsupport/ProcessFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    QByteArray output;
    QByteArray errors;
    int status = -1;
};

// Runs vx2_cat with the given answers on its standard input.
ToolRun runVx2Cat(const QByteArray& answers)
{
    Pipe input, output, errors;
    EXPECT_TRUE(Pipe::create(input) && Pipe::create(output) && Pipe::create(errors));
    ChildProcess tool;
    EXPECT_TRUE(tool.start(ProcessFixtures::bundleResource(QStringLiteral("vx2_cat")),
                           {QStringLiteral("archive-path-ignored")},
                           {{0, input.readEnd.get()}, {1, output.writeEnd.get()}, {2, errors.writeEnd.get()}}));
    // The child holds its own copies of these ends. Were the parent to keep the write ends open,
    // the readers below would never see the end of the streams.
    input.readEnd.reset();
    output.writeEnd.reset();
    errors.writeEnd.reset();
    {
        // The writer lives in this inner scope only, so the input is closed before the output is
        // read; answers without a closing dash rely on that end of input.
        WritePipe writer(std::move(input.writeEnd));
        EXPECT_TRUE(writer.write(answers));
    }
    ToolRun run;
    StreamReader out(std::move(output.readEnd));
    StreamReader err(std::move(errors.readEnd));
    out.setHandlers(
        [&](const QByteArray& data) {
            run.output += data;
        },
        nullptr);
    err.setHandlers(
        [&](const QByteArray& data) {
            run.errors += data;
        },
        nullptr);
    out.start();
    err.start();
    // Both streams are drained together, and before the exit is waited for: a tool stalled on a
    // full pipe would never exit.
    EXPECT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return out.hasEnded() && err.hasEnded();
    }));
    EXPECT_TRUE(tool.waitForExit(-1));
    run.status = tool.exitStatus();
    return run;
}

// Returns the content it wrote, so a caller can keep the expected bytes in the same statement.
QByteArray writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    return content;
}

// The tool asks before it reads, so the dash or the end of input uses up a request too: two
// volumes and a dash make three.
QByteArray requests(int count)
{
    return QByteArray("input_file_name\n").repeated(count);
}

} // namespace

TEST(Vx2CatTest, AnswersDecideWhatIsJoined)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 3145745 bytes: far more than a pipe holds, and with an odd remainder, so that a short last
    // block is copied as well.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        // The second term shifts the pattern by one every 4096 bytes, so neighbouring blocks
        // differ and a swapped or repeated one shows: byte 0 is 0, byte 4096 is 1.
        big[i] = char(i * 7 + i / 4096);
    }
    const QString a = dir.filePath(QStringLiteral("archive.tar.aaa"));
    const QString b = dir.filePath(QStringLiteral("archive.tar.aab"));
    const QByteArray contentA = writeFile(a, big);
    const QByteArray contentB = writeFile(b, "second volume\n");
    QDir().mkpath(dir.filePath(QStringLiteral("folder")));
    const QString missing = dir.filePath(QStringLiteral("archive.tar.aac"));
    // A name with a line feed and backslashes comes escaped: "\\" for a backslash, "\n" for a line feed.
    const QString odd = dir.filePath(QStringLiteral("line\nfeed \\n and \\.aad"));
    const QByteArray contentOdd = writeFile(odd, "odd volume\n");
    // The real line feed becomes a backslash and an n, while the backslash already in the name is
    // doubled, so the two stay distinct.
    const QByteArray oddAnswer = dir.path().toUtf8() + "/line\\nfeed \\\\n and \\\\.aad";

    struct Row
    {
        const char* name;
        QByteArray answers;
        QByteArray output;
        QByteArray errors;
        bool succeeds;
    };
    // A failing answer ends the run: in the missing volume row the first file is copied, the
    // second is reported, and the third is never asked for, hence two requests. The name is
    // reported in the form in which it was answered, still escaped.
    const Row rows[] = {
        {"two volumes then dash",
         (a + '\n' + b + QStringLiteral("\n-\n")).toUtf8(),
         contentA + contentB,
         requests(3),
         true},
        {"input ends without dash", (a + '\n' + b + '\n').toUtf8(), contentA + contentB, requests(3), true},
        {"missing volume",
         (b + '\n' + missing + '\n' + a + '\n').toUtf8(),
         contentB,
         requests(2) + "error_can_not_open_file " + missing.toUtf8() + '\n',
         false},
        {"empty answer", QByteArray("\n"), QByteArray(), requests(1) + "error_can_not_open_file \n", false},
        {"volume that cannot be read",
         (dir.filePath(QStringLiteral("folder")) + '\n').toUtf8(),
         QByteArray(),
         requests(1) + "error_can_not_open_file " + dir.filePath(QStringLiteral("folder")).toUtf8() + '\n',
         false},
        {"nothing to read", QByteArray(), QByteArray(), requests(1), true},
        {"escaped name", oddAnswer + '\n' + b.toUtf8() + "\n-\n", contentOdd + contentB, requests(3), true},
        {"escaped name of a missing volume",
         oddAnswer + "x\n",
         QByteArray(),
         requests(1) + "error_can_not_open_file " + oddAnswer + "x\n",
         false},
        {"backslash before another character",
         b.toUtf8() + "\\x\n",
         QByteArray(),
         requests(1) + "error_can_not_open_file " + b.toUtf8() + "\\x\n",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run = runVx2Cat(row.answers);
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of data.
        EXPECT_TRUE(run.output == row.output) << "output of " << run.output.size() << " bytes";
        EXPECT_EQ(run.errors, row.errors);
        EXPECT_EQ(run.status == 0, row.succeeds) << run.status;
    }
}

TEST(Vx2CatTest, LongPathIsReadWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString folder = dir.path();
    // Each round adds 51 characters. From a temporary path of 20, eleven rounds give 581, and the
    // file name then gets 600 - 581 - 1 = 18. The length is spread over many folders because a
    // single name is limited to 255 bytes on common file systems.
    while (folder.size() < 560) {
        folder += QLatin1Char('/') + QString(50, QLatin1Char('d'));
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QLatin1Char('/') + QString(600 - folder.size() - 1, QLatin1Char('v'));
    ASSERT_EQ(path.size(), 600);
    const QByteArray content = writeFile(path, "volume behind a long path\n");

    const ToolRun run = runVx2Cat((path + QStringLiteral("\n-\n")).toUtf8());
    EXPECT_EQ(run.output, content);
    EXPECT_EQ(run.errors, requests(2));
    EXPECT_EQ(run.status, 0);
}
