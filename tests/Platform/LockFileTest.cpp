/*
 * Checks who counts as the holder of a named lock: the process whose id is in the file, and only
 * while the file is really locked and that process exists. The fixture removes the support folder
 * around each test, so a test starts without lock files and makes the folder itself or has
 * tryLock() make it. The last test needs no files and maps executable paths to their bundles.
 */
#include "Platform/Lock/LockFile.h"
#include "Platform/Paths/Paths.h"

#include "testsupport/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class LockFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(Paths::applicationSupport()).removeRecursively();
    }
    void TearDown() override
    {
        QDir(Paths::applicationSupport()).removeRecursively();
    }
};

TEST_F(LockFileTest, HolderIsThisProcessWhileHeldAndNobodyAfter)
{
    LockFile lock(QStringLiteral("Test"));
    QString error;
    ASSERT_TRUE(lock.tryLock(true, &error)) << error.toStdString();
    EXPECT_TRUE(lock.isLocked());
    // The folder must not be readable by other users.
    EXPECT_EQ(QFileInfo(LockFile::folder()).permissions() & QFileDevice::ReadOther, 0);

    const std::optional<LockFile::Holder> holder = LockFile::holder(QStringLiteral("Test"));
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, ::getpid());
    EXPECT_EQ(holder->uid, ::getuid());
    EXPECT_EQ(holder->executable, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());

    // A second taker in the same process is refused as well: the lock belongs to the open file.
    LockFile second(QStringLiteral("Test"));
    EXPECT_FALSE(second.tryLock(true, &error));
    EXPECT_FALSE(second.isLocked());

    lock.unlock();
    EXPECT_FALSE(LockFile::holder(QStringLiteral("Test")).has_value());
    // The same object that was refused before can take the lock once the first has let go.
    EXPECT_TRUE(second.tryLock(true));
}

TEST_F(LockFileTest, LeftoverFileOfAGoneProcessNamesNobody)
{
    ASSERT_TRUE(QDir().mkpath(LockFile::folder()));
    QFile file(LockFile::filePath(QStringLiteral("Test")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written in the form the lock uses, a process id and a line feed, but without taking the
    // lock.
    file.write(QByteArray::number(qint64(::getpid())) + '\n');
    file.close();
    // Our own pid, but nobody holds the lock: a file left behind is no holder.
    EXPECT_FALSE(LockFile::holder(QStringLiteral("Test")).has_value());

    // Held, but naming a pid that is no process: no holder either.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock() locks belong to the open file and not to the process, so this one counts as held
    // even for a check made from the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Empties the file first, so that no digits of the earlier id stay behind the new text.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    // Ten digits and a line feed make 11 bytes. The number lies far above the highest process id
    // Linux gives out.
    ASSERT_EQ(::write(fd, "2147483000\n", 11), 11);
    EXPECT_FALSE(LockFile::holder(QStringLiteral("Test")).has_value());
    ::close(fd);
}

TEST_F(LockFileTest, NeverMakesTheSupportFolderUnlessAsked)
{
    LockFile lock(QStringLiteral("Test"));
    EXPECT_FALSE(lock.tryLock(false));
    EXPECT_FALSE(QFileInfo::exists(Paths::applicationSupport()));
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    // The first refusal was only about the missing folder: the same object succeeds once the
    // folder is there.
    EXPECT_TRUE(lock.tryLock(false));
}

TEST_F(LockFileTest, LinkAtTheLockNameIsNotFollowed)
{
    ASSERT_TRUE(QDir().mkpath(LockFile::folder()));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // The link's target does not exist, so opening through the link with leave to create would
    // make it, and the last check would find it.
    ASSERT_TRUE(QFile::link(target, LockFile::filePath(QStringLiteral("Test"))));
    LockFile lock(QStringLiteral("Test"));
    EXPECT_FALSE(lock.tryLock(true));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(LockFileBundle, BundleOfExecutable)
{
    struct Row
    {
        const char* executable;
        const char* bundle;
    };
    const Row rows[] = {
        {"/opt/A B/Varnex 2.app/Contents/MacOS/Varnex 2", "/opt/A B/Varnex 2.app"},
        {"/x/VarnexAgent.app/Contents/MacOS/VarnexAgent", "/x/VarnexAgent.app"},
        {"/usr/bin/sleep", ""},
        {"/x/Contents/bin/prog", ""},
        {"", ""},
    };
    // A bundle is named only for a program in Contents/MacOS of an .app folder; a Contents folder
    // alone, a plain program and an empty path give an empty string.
    for (const Row& row : rows) {
        EXPECT_EQ(LockFile::bundleOfExecutable(QString::fromUtf8(row.executable)), QString::fromUtf8(row.bundle))
            << row.executable;
    }
}

} // namespace
