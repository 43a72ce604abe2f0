/*
 * Writes project files to disk and opens them through the view controller, checking which
 * destination the project gets and when a file is turned away. Files are made from projects that
 * never enter the registry, so that opening is what adds them. A successful open places the
 * project before the new-project entry and saves it to the Backups folder, while a refused one
 * returns a null pointer and leaves the registry's count unchanged.
 */
#include "BackupScreenTestSupport.h"

#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Locations/IBLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Leaves an empty file behind. Its name is all that matters to the test, and the file closes when
// the object goes out of scope.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

// A project file beside the archives it made (in the project's own archive folder) takes that folder's
// parent as destination; an exported copy elsewhere keeps the destination it was saved with. Either
// way the project lands in the Backups folder through the registry's save, and the choice is logged.
TEST_F(BackupScreenTest, OpenedFileTakesItsDestinationOnlyFromItsArchiveFolder)
{
    const QString storedDest = dir.filePath(QStringLiteral("Stored"));
    const QString movedDest = dir.filePath(QStringLiteral("Moved"));
    // The folder bears the project's name, which makes "Moved" the destination expected from its
    // parent.
    const QString archiveFolder = movedDest + QStringLiteral("/My Work");
    const QString exported = dir.filePath(QStringLiteral("Exports"));
    QDir().mkpath(storedDest);
    QDir().mkpath(archiveFolder);
    QDir().mkpath(exported);
    // Spaces of the project name appear as underscores in the archive's name. The file is empty,
    // yet it is the one archive counted after opening.
    touch(archiveFolder + QStringLiteral("/full_My_Work_2026-01-02_03-04-05.tgz"));
    {
        // The block drops this object before the files are opened, so the results below come from
        // disk.
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("My Work")));
        project->m_pLocation->fillFromFullPath(storedDest);
        project->addItemFromDisk(dir.path());
        // Both copies come from one project with "Stored" as its destination, so they differ only
        // in where they lie.
        ASSERT_TRUE(project->saveTo(archiveFolder + QStringLiteral("/My Work.bif"), true));
        ASSERT_TRUE(project->saveTo(exported + QStringLiteral("/My Work.bif"), true));
    }

    CObjPointer<CBackup> opened = viewController.openProjectFile(archiveFolder + QStringLiteral("/My Work.bif"));
    ASSERT_FALSE(opened.isNull());
    // Both paths are normalised, so a trailing or doubled separator makes no difference.
    EXPECT_EQ(QDir::cleanPath(opened->getDestPath()), QDir::cleanPath(movedDest));
    EXPECT_EQ(opened->getArchCount(), 1);
    EXPECT_EQ(opened->getItemCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(CBackupContainer::getBackupsPath() + QStringLiteral("/My Work.bif")));
    // The registry's save writes this companion file next to the project file.
    EXPECT_TRUE(QFileInfo::exists(CBackupContainer::getBackupsPath() + QStringLiteral("/My Work.bih")));
    EXPECT_TRUE(registry().isNewBackupSlot(registry().getBackupAt(registry().getBackupCount() - 1).get()));
    ASSERT_FALSE(host.lines.isEmpty());
    EXPECT_TRUE(host.lines.last().contains(QStringLiteral("archive folder")));

    // The other copy has the same name and would be refused as a duplicate while the first one is
    // still listed.
    ASSERT_TRUE(registry().removeBackup(opened));
    opened = viewController.openProjectFile(exported + QStringLiteral("/My Work.bif"));
    ASSERT_FALSE(opened.isNull());
    EXPECT_EQ(QDir::cleanPath(opened->getDestPath()), QDir::cleanPath(storedDest));
    EXPECT_TRUE(host.lines.last().contains(QStringLiteral("keeps its destination")));
}

// A file named like a listed project, whatever the case, is refused with the duplicate alert.
TEST_F(BackupScreenTest, DuplicateNameRaisesTheAlertAndOpensNothing)
{
    const QString file = dir.filePath(QStringLiteral("work.bif"));
    {
        // Saved but never registered, so the listed "Work" added below is the only project it can
        // collide with.
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("work")));
        project->m_pLocation->fillFromFullPath(dir.path());
        ASSERT_TRUE(project->saveTo(file, true));
    }
    addProject(QStringLiteral("Work"));
    ScriptedAlerts alerts;
    EXPECT_TRUE(viewController.openProjectFile(file).isNull());
    ASSERT_EQ(alerts.asked.size(), 1);
    // The alert quotes the name from the file, in lower case, and not that of the listed project.
    EXPECT_EQ(alerts.asked.first().messageText, QStringLiteral("Backup Project 'work' has already opened."));
    EXPECT_EQ(alerts.asked.first().informativeText,
              QStringLiteral("You can not use several Backup Projects with the same name simultaneously."));
    // The listed project and the new-project entry, the same as before the attempt.
    EXPECT_EQ(registry().getBackupCount(), 2);
}

TEST_F(BackupScreenTest, UnreadableFileLeavesTheRegistryAsItWas)
{
    const QString file = dir.filePath(QStringLiteral("Broken.bif"));
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a project");
    // Flushes the text to disk; otherwise the open below could see an empty file.
    broken.close();
    QString error;
    EXPECT_TRUE(viewController.openProjectFile(file, &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    // Only the new-project entry: a file that cannot be read must not leave a half-made project
    // behind.
    EXPECT_EQ(registry().getBackupCount(), 1);
    // This file was never created and has another suffix. The call also shows that the error
    // argument may be left out.
    EXPECT_TRUE(viewController.openProjectFile(dir.filePath(QStringLiteral("notes.txt"))).isNull());
}
