#include "Platform/Files/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A path's links are resolved on its bytes as far as it exists, as the kernel would resolve them; the rest
// follows as written, cleaned of "." and ".." and of repeated and trailing slashes.
TEST(FileNames, ResolvedPathFollowsLinksAsFarAsThePathExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray top = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Real")));
    ASSERT_EQ(::mkdir(top + "/Real/M\377dia", 0755), 0);
    ASSERT_EQ(::symlink("Real", top + "/Link"), 0);
    ASSERT_EQ(::symlink("M\377dia", top + "/Real/To m\351dia"), 0);
    ASSERT_EQ(::symlink("nowhere", top + "/Dangling"), 0);
    const int file = ::open(top + "/Real/file.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);

    const auto resolved = [](const QByteArray& path) {
        return FileNames::printableName(
                   FileNames::encodeFileName(FileNames::resolvedPath(FileNames::decodeFileName(path))))
            .toStdString();
    };
    const std::string real = FileNames::printableName(top).toStdString() + "/Real";
    EXPECT_EQ(resolved(top + "/Link/M\377dia"), real + "/M\\377dia");
    EXPECT_EQ(resolved(top + "/Real/To m\351dia/p1.jpg"), real + "/M\\377dia/p1.jpg");
    EXPECT_EQ(resolved(top + "/Link/Not there/Deeper/"), real + "/Not there/Deeper");
    EXPECT_EQ(resolved(top + "//Link/./x/../y//"), real + "/y");
    EXPECT_EQ(resolved(top + "/Real/file.txt/inside"), real + "/file.txt/inside");
    EXPECT_EQ(resolved(top + "/Dangling/x"), FileNames::printableName(top).toStdString() + "/Dangling/x");
    EXPECT_EQ(resolved("/"), "/");
    EXPECT_EQ(resolved("/.."), "/");
    EXPECT_TRUE(FileNames::resolvedPath(QStringLiteral("Real/x")).isNull());
    EXPECT_TRUE(FileNames::resolvedPath(QString()).isNull());
}
