#include "Platform/Privileged/FoldersBeneath.h"

#include "testsupport/ProcessFixtures.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The folders are made with the mode asked for, whatever the file creation mask; a step that is a link,
// a file or another mount is refused, and nothing is made beyond it or where it leads.
TEST(FoldersBeneathTest, MakesPlainFoldersAndRefusesEveryStepThatIsNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString top = dir.filePath(QStringLiteral("top"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(top));
    ASSERT_TRUE(QDir().mkpath(outside));
    std::string why;
    {
        ProcessFixtures::FileCreationMask mask(077);
        ASSERT_TRUE(
            FoldersBeneath::make(QFile::encodeName(top).toStdString(), "System/Library/CoreServices", 0755, &why))
            << why;
    }
    for (const char* step : {"/System", "/System/Library", "/System/Library/CoreServices"}) {
        EXPECT_EQ(modeOf(top + QLatin1String(step)), mode_t(0755)) << step;
    }
    // Made again: nothing changes.
    EXPECT_TRUE(FoldersBeneath::make(QFile::encodeName(top).toStdString(), "System/Library/CoreServices", 0755, &why));

    struct Row
    {
        const char* name;
        const char* relative;
    };
    ASSERT_TRUE(QFile::link(outside, top + QStringLiteral("/Link")));
    QFile file(top + QStringLiteral("/File"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Row rows[] = {
        {"a link to a folder outside", "Link/Library"},
        {"a link as the last step", "Link"},
        {"a file", "File/Library"},
        {"a dot-dot step", "../outside/x"},
        {"an empty step", "System//Library"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        why.clear();
        EXPECT_FALSE(FoldersBeneath::make(QFile::encodeName(top).toStdString(), row.relative, 0755, &why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(
        QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty());
    // A top reached through a link is refused too.
    EXPECT_FALSE(FoldersBeneath::make(QFile::encodeName(top + QStringLiteral("/Link")).toStdString(), "x", 0755, &why));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/x")));

    // Another file system mounted at a step (as a user may put a FUSE mount there).
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/Mounted")));
    ScratchMount other(QStringLiteral("size=64k"), QStringLiteral("tmpfs"), top + QStringLiteral("/Mounted"));
    if (!other.isMounted()) {
        GTEST_SKIP() << "tmpfs mounting is refused here";
    }
    EXPECT_FALSE(FoldersBeneath::make(QFile::encodeName(top).toStdString(), "Mounted/Library", 0755, &why));
    EXPECT_FALSE(QFile::exists(top + QStringLiteral("/Mounted/Library")));
}

} // namespace
