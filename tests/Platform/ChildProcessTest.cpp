#include "Platform/Process/ChildProcess.h"
#include "Platform/Files/FileNames.h"
#include "Platform/Process/StreamReader.h"
#include "Platform/Process/UniqueFd.h"
#include "Platform/Process/WritePipe.h"

#include "testsupport/ProcessFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Runs a program with standard output on a pipe and returns what it wrote.
QByteArray outputOf(ChildProcess& process,
                    const QString& program,
                    const QStringList& arguments,
                    std::vector<ChildProcess::FdMapping> extra = {})
{
    Pipe output;
    EXPECT_TRUE(Pipe::create(output));
    extra.push_back({1, output.writeEnd.get()});
    EXPECT_TRUE(process.start(program, arguments, extra));
    output.writeEnd.reset();
    StreamReader reader(std::move(output.readEnd));
    QByteArray data;
    reader.setHandlers(
        [&](const QByteArray& piece) {
            data += piece;
        },
        nullptr);
    reader.start();
    EXPECT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return reader.hasEnded();
    }));
    EXPECT_TRUE(process.waitForExit(-1));
    return data;
}

} // namespace

TEST(ChildProcessTest, ChildGetsOnlyItsDescriptorsAndDefaultSignals)
{
    // A descriptor of ours that is not close-on-exec, and signals we ignore, must not reach it.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    int leakedHigh = ::dup2(leaked, 57);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ::sigaction(SIGTERM, &ignore, &previous);

    ChildProcess listing;
    const QByteArray fds = outputOf(listing, QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")});
    ChildProcess status;
    const QByteArray statusText = outputOf(status, QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/status")});

    ::sigaction(SIGTERM, &previous, nullptr);
    ::close(leaked);
    ::close(leakedHigh);

    EXPECT_EQ(fds, QByteArray("0\n1\n2\n3\n")); // 3 is the folder ls itself reads
    // No signal a program can use is ignored. (The C library's two internal signals, 32 and 33,
    // are left ignored by posix_spawn itself; no program sends them.)
    const qsizetype at = statusText.indexOf("SigIgn:\t");
    ASSERT_GE(at, 0);
    const quint64 ignored = statusText.mid(at + 8, 16).toULongLong(nullptr, 16);
    EXPECT_EQ(ignored & ~quint64(0x180000000), 0u) << statusText.constData();
    EXPECT_TRUE(statusText.contains("SigBlk:\t0000000000000000"));
}

TEST(ChildProcessTest, ExtraDescriptorReachesTheChildUnderItsNumber)
{
    Pipe secret;
    ASSERT_TRUE(Pipe::create(secret));
    {
        WritePipe writer(std::move(secret.writeEnd));
        ASSERT_TRUE(writer.write("through three"));
    }
    ChildProcess cat;
    const QByteArray data =
        outputOf(cat, QStringLiteral("/bin/cat"), {QStringLiteral("/dev/fd/3")}, {{3, secret.readEnd.get()}});
    EXPECT_EQ(data, QByteArray("through three"));
    EXPECT_EQ(cat.exitStatus(), 0);
}

// An argument reaches the child as the bytes it stands for: a file name that is not UTF-8, kept in the
// program's lossless form, is that very name again (an rsync rule that names such a place matches it).
TEST(ChildProcessTest, ArgumentsReachTheChildAsTheBytesTheyStandFor)
{
    const QList<QByteArray> names = {"plain", "caf\303\251 \\ \"q\"", "M\377dia", "--filter=P /T\376mp/***"};
    QStringList arguments = {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' \"$@\""), QStringLiteral("sh")};
    QByteArray expected;
    for (const QByteArray& name : names) {
        arguments << FileNames::decodeFileName(name);
        expected += name + '\0';
    }
    ChildProcess shell;
    EXPECT_EQ(outputOf(shell, QStringLiteral("/bin/sh"), arguments), expected);
    EXPECT_EQ(shell.exitStatus(), 0);
}

TEST(ChildProcessTest, ReportsRealExitStatusAndSignal)
{
    ChildProcess three;
    ASSERT_TRUE(three.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, {}));
    bool handled = false;
    int reported = -1;
    three.setExitHandler([&](int status) {
        handled = true;
        reported = status;
    });
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return handled;
    }));
    EXPECT_EQ(reported, 3);
    EXPECT_EQ(three.exitStatus(), 3);

    Pipe ready;
    ASSERT_TRUE(Pipe::create(ready));
    ChildProcess stubborn;
    ASSERT_TRUE(stubborn.start(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 30")},
                               {{1, ready.writeEnd.get()}}));
    ready.writeEnd.reset();
    char first = 0;
    ASSERT_EQ(::read(ready.readEnd.get(), &first, 1), 1); // the trap is in place
    EXPECT_TRUE(stubborn.isRunning());
    stubborn.terminate(200); // ignores SIGTERM: killed after the grace period
    EXPECT_TRUE(stubborn.hasExited());
    EXPECT_EQ(stubborn.exitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(ProcessFixtures::childrenOfTest().isEmpty());
}

TEST(ChildProcessTest, MissingProgramIsReportedAndDestroyedChildIsReaped)
{
    ChildProcess missing;
    QString error;
    EXPECT_FALSE(missing.start(QStringLiteral("/nonexistent/tool"), {}, {}, &error));
    EXPECT_FALSE(error.isEmpty());

    {
        ChildProcess sleeper;
        ASSERT_TRUE(sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}));
    }
    EXPECT_TRUE(ProcessFixtures::childrenOfTest().isEmpty());
}

TEST(ChildProcessTest, WritingToAGoneReaderFailsWithoutSignal)
{
    Pipe pipe;
    ASSERT_TRUE(Pipe::create(pipe));
    pipe.readEnd.reset();
    WritePipe writer(std::move(pipe.writeEnd));
    EXPECT_FALSE(writer.write("nobody reads this\n"));
}

// A reader that rests after short reads still hands over every byte in order and sees the end,
// also when the data comes while it rests, while it is paused, or when it is stopped in a rest.
TEST(ChildProcessTest, RestingReaderDeliversEverythingInOrder)
{
    Pipe pipe;
    ASSERT_TRUE(Pipe::create(pipe));
    auto reader = std::make_unique<StreamReader>(std::move(pipe.readEnd));
    reader->setRestAfterShortRead(20);
    QByteArray data;
    int pieces = 0;
    bool ended = false;
    reader->setHandlers(
        [&](const QByteArray& piece) {
            data += piece;
            ++pieces;
        },
        [&] {
            ended = true;
        });
    reader->start();
    ASSERT_EQ(::write(pipe.writeEnd.get(), "one\n", 4), 4);
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return !data.isEmpty();
    }));
    // Written while the reader rests after the short first read, then while it is paused.
    ASSERT_EQ(::write(pipe.writeEnd.get(), "two\n", 4), 4);
    reader->setPaused(true);
    ASSERT_EQ(::write(pipe.writeEnd.get(), "three\n", 6), 6);
    reader->setPaused(false);
    pipe.writeEnd.reset();
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return ended;
    }));
    EXPECT_EQ(data, QByteArray("one\ntwo\nthree\n"));
    EXPECT_LE(pieces, 3);

    // Stopped and destroyed during a rest: nothing is called afterwards.
    Pipe second;
    ASSERT_TRUE(Pipe::create(second));
    auto resting = std::make_unique<StreamReader>(std::move(second.readEnd));
    resting->setRestAfterShortRead(20);
    int calls = 0;
    resting->setHandlers(
        [&](const QByteArray&) {
            ++calls;
        },
        [&] {
            ++calls;
        });
    resting->start();
    ASSERT_EQ(::write(second.writeEnd.get(), "x\n", 2), 2);
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return calls == 1;
    }));
    ASSERT_EQ(::write(second.writeEnd.get(), "y\n", 2), 2);
    resting->stop();
    resting.reset();
    second.writeEnd.reset();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(calls, 1);
}
