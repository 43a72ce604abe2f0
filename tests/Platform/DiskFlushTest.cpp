#include "Platform/Files/DiskFlush.h"

#include "Platform/Files/FileUtils.h"
#include "testsupport/ProcessFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

struct Result
{
    bool flushed = false;
    QString problem;
};

class DiskFlushTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        FileUtils::setFlushHold(0);
    }
    QString path(const char* name) const
    {
        return m_dir.filePath(QString::fromLatin1(name));
    }
    QString makeFile(const char* name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("archive data\n");
        return file.fileName();
    }
    // Runs one flush to its end on the event loop.
    std::optional<Result> flush(const DiskFlush::Request& request)
    {
        std::optional<Result> result;
        DiskFlush flush(request, [&result](bool flushed, const QString& problem) {
            result = Result {flushed, problem};
        });
        EXPECT_FALSE(result.has_value()) << "the result came before the event loop ran";
        ProcessFixtures::runEventLoopUntil([&result] {
            return result.has_value();
        });
        return result;
    }
    // Waits until every one of the paths is gone, or the limit has passed.
    static bool goneWithin(const QStringList& paths, int msecs)
    {
        return ProcessFixtures::runEventLoopUntil(
            [&paths] {
                for (const QString& file : paths) {
                    if (FileUtils::entryExists(file)) {
                        return false;
                    }
                }
                return true;
            },
            msecs);
    }

    QTemporaryDir m_dir;
};

} // namespace

// A place that is not there, a link that leads nowhere or round in a loop, and a file where a folder was
// named are passed over: nothing was written through them. The files of a request are written out.
TEST_F(DiskFlushTest, PlacesThatCannotBeOpenedAsFoldersArePassedOver)
{
    ASSERT_TRUE(QFile::link(path("loopb"), path("loopa")));
    ASSERT_TRUE(QFile::link(path("loopa"), path("loopb")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    QDir().mkpath(path("written"));
    const DiskFlush::Request request {
        {makeFile("volume.1"), makeFile("volume.2")},
        {path("written"), path("missing/deeper"), path("loopa"), path("dangling"), makeFile("plain")}};
    const std::optional<Result> result = flush(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->flushed) << result->problem.toStdString();
    EXPECT_TRUE(result->problem.isEmpty());
}

// A file of the request that is not there fails the flush, with its path and the system's reason.
TEST_F(DiskFlushTest, AFileThatIsNotThereFailsTheFlushWithItsPath)
{
    const std::optional<Result> result = flush({{makeFile("volume.1"), path("volume.2")}, {}});
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->flushed);
    EXPECT_EQ(result->problem, path("volume.2") + QStringLiteral(": No such file or directory"));
}

// While the disk takes its time (the flush held, as a slow disk holds it), the event loop goes on: a
// timer fires meanwhile, and the result comes after the hold.
TEST_F(DiskFlushTest, TheEventLoopGoesOnWhileTheDiskTakesItsTime)
{
    FileUtils::setFlushHold(1500);
    QElapsedTimer clock;
    clock.start();
    qint64 ticked = -1;
    QTimer::singleShot(100, [&] {
        ticked = clock.elapsed();
    });
    const std::optional<Result> result = flush({{makeFile("archive.tgz")}, {}});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->flushed) << result->problem.toStdString();
    EXPECT_GE(clock.elapsed(), 1500);
    ASSERT_GE(ticked, 0);
    EXPECT_LT(ticked, 1000);
}

// A flush given up before its result (the run was stopped): the handler is never called, and the
// flushing process removes the new files nobody took, but not a file that was put in the place of one
// meanwhile. A flush of files that are not new leaves them.
TEST_F(DiskFlushTest, AFlushGivenUpRemovesTheNewFilesNobodyTook)
{
    FileUtils::setFlushHold(600);
    const QString first = makeFile("archive.1");
    const QString second = makeFile("archive.2");
    const QString kept = makeFile("kept");
    bool called = false;
    {
        DiskFlush unclaimed({{first, second}, {}, true}, [&called](bool, const QString&) {
            called = true;
        });
        DiskFlush notNew({{kept}, {}}, [&called](bool, const QString&) {
            called = true;
        });
    }
    // The flushing process has the files open well before its hold ends.
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        200);
    ASSERT_TRUE(QFile::remove(second));
    makeFile("archive.2");
    EXPECT_TRUE(goneWithin({first}, 10000));
    ProcessFixtures::runEventLoopUntil(
        [] {
            return false;
        },
        300);
    EXPECT_FALSE(called);
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(kept));
}

// The program is killed while the disk takes the new files (as a desktop forces a program to quit): the
// flushing process finds nobody to take its result and removes them.
TEST_F(DiskFlushTest, AProgramKilledDuringTheWaitLeavesNoNewFile)
{
    FileUtils::setFlushHold(500);
    const QStringList files {makeFile("archive.1"), makeFile("archive.2")};
    const int result = ProcessFixtures::resultInChild(
        [&files] {
            DiskFlush flush({files, {}, true}, [](bool, const QString&) {});
            ::raise(SIGKILL);
            return 0;
        },
        10,
        size_t(256) << 20);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(goneWithin(files, 10000));
}
