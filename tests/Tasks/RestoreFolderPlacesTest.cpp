#include "Stowen/Tasks/RestoreFolderPlaces.h"

#include "Stowen/Model/PathNames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The base folder and the top-level item are reached through links, as a home folder or a project's
// folder may be: both are followed and stay. Below the item, a link to a folder and a link to a file are
// replaced by folders whose targets stay as they were; a plain file, a missing name and what lies below
// them are left as they are; a real folder is entered.
TEST(RestoreFolderPlacesTest, LinksBelowTheTopLevelItemAloneAreReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real"));
    const QString project = dir.filePath(QStringLiteral("project"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_NO_FATAL_FAILURE(writeFile(project + QStringLiteral("/sub/deep/kept.txt"), "kept\n"));
    ASSERT_NO_FATAL_FAILURE(writeFile(project + QStringLiteral("/plain"), "a plain file\n"));
    ASSERT_NO_FATAL_FAILURE(writeFile(elsewhere + QStringLiteral("/own.txt"), "the user's\n"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(project, real + QStringLiteral("/W")));
    const QString base = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QFile::link(real, base));
    ASSERT_TRUE(QFile::link(elsewhere, project + QStringLiteral("/sub/deep/link")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/own.txt"), project + QStringLiteral("/tofile")));

    const RestoreFolderPlaces::Outcome outcome =
        RestoreFolderPlaces::replaceLinks({{base, QStringLiteral("W/sub/deep/link/inner")},
                                           {base, QStringLiteral("W/sub/deep/link")},
                                           {base, QStringLiteral("W/tofile")},
                                           {base, QStringLiteral("W/plain/below")},
                                           {base, QStringLiteral("W/missing/below")},
                                           {base, QStringLiteral("W")}});
    EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.replaced,
              (QStringList {base + QStringLiteral("/W/sub/deep/link"), base + QStringLiteral("/W/tofile")}));
    EXPECT_TRUE(QFileInfo(base).isSymLink());
    EXPECT_TRUE(QFileInfo(real + QStringLiteral("/W")).isSymLink());
    for (const char* replaced : {"/sub/deep/link", "/tofile"}) {
        const QFileInfo info(project + QLatin1String(replaced));
        EXPECT_TRUE(info.isDir() && !info.isSymLink()) << replaced;
        EXPECT_TRUE(QDir(info.filePath()).isEmpty()) << replaced;
    }
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"own.txt"});
    EXPECT_EQ(contentOf(elsewhere + QStringLiteral("/own.txt")), "the user's\n");
    EXPECT_EQ(contentOf(project + QStringLiteral("/plain")), "a plain file\n");
    EXPECT_EQ(contentOf(project + QStringLiteral("/sub/deep/kept.txt")), "kept\n");
    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/missing")));
}

// A top-level item that is a link is followed where it leads to a folder (a folder the user keeps on
// another disk) and left as it is; one that leads nowhere, or to a file, is replaced by a folder and
// named, whether the place is the item itself or lies below it, and the file it led to stays.
TEST(RestoreFolderPlacesTest, ATopLevelLinkIsFollowedOnlyToAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("me"));
    const QString data = dir.filePath(QStringLiteral("data"));
    ASSERT_NO_FATAL_FAILURE(writeFile(data + QStringLiteral("/Docs/x/kept.txt"), "kept\n"));
    ASSERT_NO_FATAL_FAILURE(writeFile(data + QStringLiteral("/file.txt"), "the user's\n"));
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/Docs"), base + QStringLiteral("/Docs")));
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/nowhere"), base + QStringLiteral("/Gone")));
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/file.txt"), base + QStringLiteral("/ToFile")));

    const RestoreFolderPlaces::Outcome outcome =
        RestoreFolderPlaces::replaceLinks({{base, QStringLiteral("Docs/x")},
                                           {base, QStringLiteral("Docs")},
                                           {base, QStringLiteral("Gone")},
                                           {base, QStringLiteral("ToFile/sub")}});
    EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.replaced, (QStringList {base + QStringLiteral("/Gone"), base + QStringLiteral("/ToFile")}));
    EXPECT_EQ(QFile::symLinkTarget(base + QStringLiteral("/Docs")), data + QStringLiteral("/Docs"));
    EXPECT_EQ(contentOf(data + QStringLiteral("/Docs/x/kept.txt")), "kept\n");
    for (const char* replaced : {"/Gone", "/ToFile"}) {
        const QFileInfo info(base + QLatin1String(replaced));
        EXPECT_TRUE(info.isDir() && !info.isSymLink()) << replaced;
    }
    EXPECT_EQ(contentOf(data + QStringLiteral("/file.txt")), "the user's\n");
}

// A folder whose name is not UTF-8 is found by its own bytes: the link below it is replaced too.
TEST(RestoreFolderPlacesTest, FoldersWhoseNamesAreNotUtf8AreWalked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray odd = base + "/W/n\xffx";
    ASSERT_EQ(::mkdir((base + "/W").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_NO_FATAL_FAILURE(writeFile(elsewhere + QStringLiteral("/own.txt"), "the user's\n"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), (odd + "/link").constData()), 0);

    const QString oddName = PathNames::decodeFileName("n\xffx");
    const RestoreFolderPlaces::Outcome outcome = RestoreFolderPlaces::replaceLinks(
        {{dir.path(), QStringLiteral("W/") + oddName + QStringLiteral("/link")}});
    EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    ASSERT_EQ(outcome.replaced.size(), 1);
    struct stat st
    {
    };
    ASSERT_EQ(::lstat((odd + "/link").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"own.txt"});
}
