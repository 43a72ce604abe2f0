
#include "PrefsTestHome.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/ModelTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

using namespace modeltest;

namespace {

using Item = CObjPointer<CBackupItem>;

// The build list of the project, one line each.
QStringList listLines(CBackupItemsContainer& container)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    double total = 0;
    container.clearIncludedToStreamFlag();
    container.collectIncludedFilesToStream(stream, false, total);
    std::fclose(stream);
    const QString text = QString::fromUtf8(buffer, qsizetype(size));
    std::free(buffer);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class NeverArchivedTest : public PrefsTestHome
{
protected:
    void TearDown() override
    {
        CBackupContainer::m_globalBackupContainer.closeLog();
        PrefsTestHome::TearDown();
    }
};

} // namespace

// A folder that holds the program's temporary folder, its logs folder, a logs folder of the user's
// choosing with the live log, and the project's own archive folder: the build takes the user's files
// and none of those, whatever the filters say, and counts what it takes. A symbolic link to the archive
// folder is taken as the link it is; the temporary folder chosen as an item of its own is taken.
TEST_F(NeverArchivedTest, WhatIsNoUsersDataNorTheArchivesStaysOut)
{
    const QString chosen = home() + QStringLiteral("/me");
    setDataHome(chosen + QStringLiteral("/.local/share"));
    CBackupContainer::m_globalBackupContainer.checkCreateAppSupportPath();
    ASSERT_TRUE(writeFile(CBackupContainer::getAppSupportPath() + QStringLiteral("/Logs/log_old.txt"), "old\n"));
    ASSERT_TRUE(writeFile(chosen + QStringLiteral("/temporary/tmp.1234"), "list\n"));
    CBackupContainer::setCustomTmpFolderPath(chosen + QStringLiteral("/temporary"));
    CBackupContainer::setUseCustomTmpFolder(true);
    ASSERT_TRUE(writeFile(chosen + QStringLiteral("/mylogs/notes.txt"), "mine\n"));
    PListDict prefs;
    prefs.insert(QStringLiteral("LogFilesFolder"), chosen + QStringLiteral("/mylogs"));
    ASSERT_TRUE(writePrefs(prefs));
    CBackupContainer::m_globalBackupContainer.setCollectLogs(true);
    CBackupContainer::m_globalBackupContainer.traceToLog("line\n");
    const QString liveLog = CBackupContainer::m_globalBackupContainer.logFilePath();
    ASSERT_TRUE(liveLog.startsWith(chosen + QStringLiteral("/mylogs/log_"))) << liveLog.toStdString();
    ASSERT_TRUE(writeFile(chosen + QStringLiteral("/Backups/P/vers_P_2024-01-01_10-00-00.tgz"), "archive"));
    ASSERT_TRUE(writeFile(chosen + QStringLiteral("/Documents/d.txt"), "doc\n"));
    ASSERT_TRUE(QFile::link(chosen + QStringLiteral("/Backups/P"), chosen + QStringLiteral("/archives")));

    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->getLocation()->fillFromFullPath(chosen + QStringLiteral("/Backups"));
    ASSERT_EQ(project->getAbsolutePathName(false, false), chosen + QStringLiteral("/Backups/P"));
    project->addItemFromDisk(chosen);
    project->addItemFromDisk(chosen + QStringLiteral("/temporary"));
    project->refreshFromDisk(project.get(), true, true, true);

    const QString data = QStringLiteral("me/.local/share/Tolvane Software/Varnex 2");
    const QStringList lines = listLines(*project);
    for (const QString& taken : {QStringLiteral("me/Documents/d.txt"),
                                 QStringLiteral("me/mylogs/notes.txt"),
                                 QStringLiteral("me/archives"),
                                 QStringLiteral("me/Backups"),
                                 data,
                                 QStringLiteral("temporary/tmp.1234")}) {
        EXPECT_TRUE(lines.contains(taken)) << taken.toStdString() << "\n" << lines.join('\n').toStdString();
    }
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("me/Backups/P"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("me/temporary"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(data + QStringLiteral("/Logs"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("me/mylogs/log_"))) << line.toStdString();
    }
    // d.txt, notes.txt, the link, the preference file and the temporary item's file.
    EXPECT_EQ(project->computeTotalFileCount(), 5u);

    // The user's choice cannot take them either.
    const Item me = project->findItem(chosen);
    const Item backups = me->findItem(QStringLiteral("Backups"));
    const Item archiveFolder = backups->findItem(QStringLiteral("P"));
    archiveFolder->setIncludeByUser(true);
    EXPECT_FALSE(archiveFolder->isIncluded());
    project->refreshFromDisk(project.get(), true, true, true);
    EXPECT_EQ(listLines(*project).join('\n').toStdString(), lines.join('\n').toStdString());
}

// The tree of a backup of "/", read as the content view reads it (the top level of "/" alone): with
// "Exclude invisible files" unticked, the system's folders are taken and the kernel's virtual file
// systems, the run-time folders and /tmp are not; ticked, the hidden system paths are left out too.
TEST_F(NeverArchivedTest, ABackupOfTheRootLeavesOutTheKernelsAndTheRunTimesFolders)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("System")));
    ASSERT_FALSE(project->m_nFilters & CBFilterInvisible);
    const Item root = project->addItemFromDisk(QStringLiteral("/"));
    ASSERT_FALSE(root.isNull());
    root->addSubItmesFromDisk(project.get(), false, false, false);

    const auto included = [&](const char* name) -> std::optional<bool> {
        const Item item = root->findItem(QString::fromLatin1(name));
        return item.isNull() ? std::nullopt : std::optional<bool>(item->isIncluded());
    };
    for (const char* name : {"proc", "sys", "dev", "run", "tmp"}) {
        EXPECT_EQ(included(name), std::optional<bool>(false)) << name;
    }
    for (const char* name : {"etc", "usr", "home"}) {
        EXPECT_EQ(included(name), std::optional<bool>(true)) << name;
    }
    const QStringList lines = listLines(*project);
    EXPECT_TRUE(lines.contains(QStringLiteral("/etc"))) << lines.join(' ').toStdString();
    for (const char* name : {"/proc", "/sys", "/dev", "/run", "/tmp"}) {
        EXPECT_FALSE(lines.contains(QString::fromLatin1(name))) << name;
    }

    project->setExcludeInvisible(true);
    project->applyFilters(project.get(), true, true);
    for (const char* name : {"etc", "usr", "proc", "tmp"}) {
        EXPECT_EQ(included(name), std::optional<bool>(false)) << name;
    }
    EXPECT_EQ(included("home"), std::optional<bool>(true));
}
