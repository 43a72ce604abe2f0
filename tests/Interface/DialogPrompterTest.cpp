/*
 * Runs the engine's questions to the user through real dialogs and checks the answers that come
 * back. Each test first registers a handler with whenShown, then makes the call that opens the
 * dialog; the handler reads and answers it, and what it noted in local variables is checked once
 * the call has returned.
 */
#include "BackupScreenTestSupport.h"

#include "Dialogs/DialogPrompter.h"
#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IInputDialog.h"
#include "Dialogs/ILocationDialog.h"
#include "Dialogs/IOpenDialog.h"
#include "Stowen/Locations/IBLocation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The engine's own naming loop, served by the input sheet: "a/b" typed for the new-project entry
// names it "a|b", and a fresh new-project entry follows it.
TEST_F(BackupScreenTest, EngineNamesTheNewProjectThroughTheInputSheet)
{
    DialogPrompter prompter(nullptr);
    // The prompter lives on this test's stack, so the previous one is kept here and put back
    // before the test ends.
    IBackupPrompter* previous = IBackupPrompter::setShared(&prompter);
    const CObjPointer<CBackup> slot = registry().getBackupAt(registry().newBackupIndex());
    const QString source = dir.filePath(QStringLiteral("Report.txt"));
    // The temporary QFile creates an empty file and closes it at the end of the statement, so the
    // source exists before it is added.
    QFile(source).open(QIODevice::WriteOnly);
    slot->addItemFromDisk(source);
    QString proposed;
    whenShown<IInputDialog>([&](IInputDialog* sheet) {
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("sfInputString"));
        proposed = field->text();
        // The field already holds the proposed name, and typed keys would otherwise be mixed into
        // it.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("a/b"));
        sheet->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
    });
    EXPECT_TRUE(coordinator.renameBackupByUser(slot->getBackupPeer()));
    IBackupPrompter::setShared(previous);
    EXPECT_EQ(proposed, QStringLiteral("Report"));
    EXPECT_EQ(slot->getName(), QStringLiteral("a|b"));
    // The two entries are the project just named and the fresh new-project entry at index 1.
    EXPECT_EQ(registry().getBackupCount(), 2);
    EXPECT_TRUE(registry().isNewBackupSlot(registry().getBackupAt(1).get()));
    EXPECT_GT(host.currentChanges, 0);
}

// Folder questions go to a folders-only open panel; a missing destination to the volume wait.
TEST_F(BackupScreenTest, PrompterFolderAndLocationQuestions)
{
    DialogPrompter prompter(nullptr);
    IBackupPrompter::OpenRequest request;
    request.prompt = QStringLiteral("Choose folder where backup should be stored");
    request.okButton = QStringLiteral("Choose");
    request.startFolder = dir.path();
    // The folder must exist before the panel is accepted, as a directory panel refuses a missing
    // one.
    QDir().mkpath(dir.filePath(QStringLiteral("Target")));
    QString prompt;
    bool foldersOnly = false;
    whenShown<IOpenDialog>([&](IOpenDialog* panel) {
        prompt = panel->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
        foldersOnly = panel->fileMode() == QFileDialog::Directory;
        panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(dir.filePath(QStringLiteral("Target")));
        panel->accept();
    });
    const std::optional<QString> folder = prompter.askFolder(request);
    // Stops here on an empty answer, since the next line dereferences it.
    ASSERT_TRUE(folder.has_value());
    // Both sides are cleaned so that a trailing or doubled slash makes no difference.
    EXPECT_EQ(QDir::cleanPath(*folder), QDir::cleanPath(dir.filePath(QStringLiteral("Target"))));
    EXPECT_EQ(prompt, request.prompt);
    EXPECT_TRUE(foldersOnly);

    const CObjPointer<IBLocation> location = IBLocation::create();
    location->setURLStr(QStringLiteral("smb://vx-absent-server/share"));
    whenShown<ILocationDialog>([](ILocationDialog* wait) {
        wait->clickCancel();
    });
    EXPECT_EQ(prompter.waitForLocation(location.get()), ILocationDialog::Cancelled);
}
