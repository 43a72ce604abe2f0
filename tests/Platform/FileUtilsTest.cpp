#include "Platform/Files/FileUtils.h"

#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FileUtils, AtomicWriteReplacesAndKeepsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs"));
    ASSERT_TRUE(FileUtils::writeAtomically(path, "one"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ::chmod(QFile::encodeName(path).constData(), 0640);
    ASSERT_TRUE(FileUtils::writeAtomically(path, "two"));
    EXPECT_EQ(readAll(path), QByteArray("two"));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("prefs")});
}

TEST(FileUtils, AtomicWriteReplacesALinkInsteadOfFollowingIt)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("system file"));
    ASSERT_TRUE(FileUtils::writeAtomically(victim, "keep", nullptr, 0644));
    const QString path = dir.filePath(QStringLiteral("prefs"));
    ASSERT_TRUE(QFile::link(victim, path));

    ASSERT_TRUE(FileUtils::writeAtomically(path, "new"));
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("system file")});
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(path), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FileUtils, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    ScratchMount mount(QStringLiteral("size=32k"));
    if (!mount.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString path = mount.path() + QStringLiteral("/file");
    ASSERT_TRUE(FileUtils::writeAtomically(path, "old contents"));

    QString error;
    EXPECT_FALSE(FileUtils::writeAtomically(path, QByteArray(256 * 1024, 'x'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("old contents"));
    EXPECT_EQ(QDir(mount.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("file")});

    ASSERT_TRUE(mount.remount(QStringLiteral("ro")));
    EXPECT_FALSE(FileUtils::writeAtomically(path, "new", &error));
    EXPECT_EQ(readAll(path), QByteArray("old contents"));
}

TEST(FileUtils, TempFilesAreExclusiveAndPrivate)
{
    QTemporaryDir dir;
    const QString pattern = dir.filePath(QStringLiteral("list_XXXXXX.txt"));
    const FileUtils::TempFile a = FileUtils::createTempFile(pattern, 4);
    const FileUtils::TempFile b = FileUtils::createTempFile(pattern, 4);
    ASSERT_TRUE(a.isValid());
    ASSERT_TRUE(b.isValid());
    EXPECT_NE(a.path, b.path);
    EXPECT_TRUE(a.path.endsWith(QStringLiteral(".txt")));
    struct stat st {};
    ASSERT_EQ(::fstat(a.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(::write(a.fd, "x", 1), 1);
    ::close(a.fd);
    ::close(b.fd);

    QString error;
    EXPECT_FALSE(FileUtils::createTempFile(dir.filePath(QStringLiteral("missing/x_XXXXXX")), 0, &error).isValid());
    EXPECT_FALSE(error.isEmpty());
}
