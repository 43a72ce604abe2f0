#include "WindowStartSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>

namespace {

struct RenameCase
{
    std::string label;
    QString from;
    QString to;
    bool encrypted = false;
};

void PrintTo(const RenameCase& c, std::ostream* out)
{
    *out << c.label;
}

const QString kPassword = QStringLiteral("kept for the chain");

} // namespace

// The application started again and again on the same home, its projects renamed in the list.
class ProjectRenameWindow : public WindowStartTest
{
protected:
    IVXBookmarkListView* list() const
    {
        return coordinator->backupList.data();
    }
    // Return on the list, the name typed over the proposed one, Return.
    void renameThroughTheList(const QString& name)
    {
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Return);
        auto* editor = qobject_cast<QLineEdit*>(list()->editor());
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasSelectedText());
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Entries of the Backups folder named exactly after a project.
    static QStringList projectFilesNamed(const QString& name)
    {
        QStringList found;
        for (const QString& entry : QDir(CBackupContainer::getBackupsPath()).entryList(QDir::Files | QDir::Hidden)) {
            if (entry.startsWith(name + QLatin1Char('.'))) {
                found << entry;
            }
        }
        return found;
    }
    QString source() const
    {
        return dir.filePath(QStringLiteral("src"));
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }

    KeychainPasswordStore::ScopedReplacement keychain {std::make_unique<MemoryPasswordStore>()};
};

class ProjectRenameAcrossStarts : public ProjectRenameWindow, public ::testing::WithParamInterface<RenameCase>
{
};

// A project of a folder with two files is built, the application started again, the project renamed
// through the list and built again. It stays one project with its tree and history: the build after
// the rename continues the incremental chain, and after the next start the list holds it once, under
// the new name, no project file is left under the old name, and the oldest archive restores its files
// byte for byte through the restore sheet. An encrypted project's kept password serves throughout.
TEST_P(ProjectRenameAcrossStarts, KeepsItsTreeAndHistory)
{
    const RenameCase& c = GetParam();
    writeFile(source() + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(source() + QStringLiteral("/b.bin"), noise(20000, 7));
    letChangesAge();
    QDir().mkpath(dest());

    ASSERT_NO_FATAL_FAILURE(start());
    {
        CObjPointer<CBackup> p =
            registry().insertNewBackup(c.from, registry().getBackupAt(registry().newBackupIndex()));
        ASSERT_FALSE(p.isNull());
        p->m_nFilters = 0;
        p->m_nMethod = CBMethodIncremental;
        p->m_pLocation->fillFromFullPath(dest());
        p->addItemFromDisk(source());
        if (c.encrypted) {
            p->m_nCryptMethod = CBCryptAES256;
            answerPassword(kPassword, true);
        }
        choose(c.from);
        ASSERT_TRUE(buildThroughMainButton()) << logText().toStdString();
        ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    }
    const Snapshot first = snapshot(source());
    ASSERT_NO_FATAL_FAILURE(quit());

    // Started again: the project is read at its top level only; renamed in the list, built again.
    ASSERT_NO_FATAL_FAILURE(start());
    {
        CObjPointer<CBackup> p = choose(c.from);
        ASSERT_FALSE(p.isNull());
        ASSERT_NO_FATAL_FAILURE(renameThroughTheList(c.to));
        EXPECT_EQ(p->getName(), c.to);
        EXPECT_TRUE(projectFilesNamed(c.from).isEmpty()) << projectFilesNamed(c.from).join(' ').toStdString();
        EXPECT_EQ(projectFilesNamed(c.to),
                  (QStringList {c.to + QStringLiteral(".bif"), c.to + QStringLiteral(".bih")}));

        writeFile(source() + QStringLiteral("/b.bin"), noise(20000, 8), false);
        {
            NoPasswordDialog none;
            ASSERT_TRUE(buildThroughMainButton()) << logText().toStdString();
        }
        ASSERT_EQ(p->getArchCount(), 2) << logText().toStdString();
        // Incremental: the new archive (in the archive folder of the new name) holds the changed file only.
        const QString newest = QDir(p->getAbsolutePathName(true, false)).filePath(p->getArchiveName(1));
        const std::optional<QStringList> members = archiveMembers(newest, c.encrypted ? kPassword : QString());
        ASSERT_TRUE(members.has_value());
        EXPECT_TRUE(members->contains(QStringLiteral("src/b.bin"))) << members->join(' ').toStdString();
        EXPECT_FALSE(members->contains(QStringLiteral("src/a.txt"))) << members->join(' ').toStdString();
        if (c.encrypted) {
            MemoryPasswordStore& store = static_cast<MemoryPasswordStore&>(KeychainPasswordStore::shared());
            EXPECT_EQ(store.itemNames(), QStringList {QStringLiteral("VX: ") + c.to});
        }
    }
    ASSERT_NO_FATAL_FAILURE(quit());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(registry().getBackupCount(), 2) << logText().toStdString();
    CObjPointer<CBackup> p = registry().getBackupAt(0);
    EXPECT_EQ(p->getName(), c.to);
    EXPECT_TRUE(projectFilesNamed(c.from).isEmpty()) << projectFilesNamed(c.from).join(' ').toStdString();
    ASSERT_EQ(p->getArchCount(), 2);
    choose(c.to);
    QString into;
    {
        NoPasswordDialog none;
        into = restoreIntoFolder(p, 0, QStringLiteral("into"));
    }
    EXPECT_EQ(snapshot(into + QStringLiteral("/src")), first) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("has succeeded"))) << logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Renames,
                         ProjectRenameAcrossStarts,
                         ::testing::Values(RenameCase {"Plain", QStringLiteral("Docs"), QStringLiteral("Papers")},
                                           RenameCase {
                                               "Encrypted", QStringLiteral("Vault"), QStringLiteral("Safe Box"), true},
                                           RenameCase {"CaseOnly", QStringLiteral("Notes"), QStringLiteral("NOTES")}),
                         [](const ::testing::TestParamInfo<RenameCase>& info) {
                             return info.param.label;
                         });

// Keys sent where the focus is, as the keyboard sends them.
static void typeIntoFocus(const QString& text)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClicks(focus, text);
}

static void pressInFocus(Qt::Key key)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
    QCoreApplication::processEvents();
}

// Return in the list's name editor renames once and closes the editor: what is typed next renames
// nothing, and Escape drops an editor without renaming.
TEST_F(ProjectRenameWindow, ReturnCommitsOnceAndClosesTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const QString& name : {QStringLiteral("Work"), QStringLiteral("Home")}) {
        ASSERT_FALSE(registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex())).isNull());
    }
    coordinator->reloadList();
    const CObjPointer<CBackup> work = choose(QStringLiteral("Work"));
    ASSERT_NO_FATAL_FAILURE(renameThroughTheList(QStringLiteral("Office")));
    EXPECT_EQ(work->getName(), QStringLiteral("Office"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list()->editor(), nullptr);

    // Typed next, then the focus moves on: nothing more is renamed.
    ASSERT_NO_FATAL_FAILURE(typeIntoFocus(QStringLiteral("zz")));
    coordinator->screen()->mainContentView->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(work->getName(), QStringLiteral("Office"));

    // Escape drops the editor; the name stays.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_NE(list()->editor(), nullptr);
    ASSERT_NO_FATAL_FAILURE(typeIntoFocus(QStringLiteral("Dropped")));
    ASSERT_NO_FATAL_FAILURE(pressInFocus(Qt::Key_Escape));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list()->editor(), nullptr);
    EXPECT_EQ(work->getName(), QStringLiteral("Office"));
    EXPECT_EQ(registry().findBackup(QStringLiteral("Home"))->getName(), QStringLiteral("Home"));
}

// An editor opened for one project and left open while the selection or the shown project changes
// ends there: a name typed afterwards and Return rename neither that project nor the one now on top.
TEST_F(ProjectRenameWindow, AnEditorLeftOpenNeverRenamesAnotherProject)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const QString& name : {QStringLiteral("Work"), QStringLiteral("Home")}) {
        ASSERT_FALSE(registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex())).isNull());
    }
    coordinator->reloadList();
    const CObjPointer<CBackup> work = registry().findBackup(QStringLiteral("Work"));
    const CObjPointer<CBackup> home = registry().findBackup(QStringLiteral("Home"));

    const std::vector<std::pair<std::string, std::function<void()>>> changes {
        {"the Down key in the editor",
         [] {
             pressInFocus(Qt::Key_Down);
         }},
        {"the next-project command",
         [this] {
             ASSERT_TRUE(controller->commands()->trigger(QStringLiteral("selectNextackup:")));
         }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        choose(QStringLiteral("Work"));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Return);
        ASSERT_NE(list()->editor(), nullptr);
        change();
        ASSERT_EQ(registry().findFirstSelected(), home);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(list()->editor(), nullptr);

        ASSERT_NO_FATAL_FAILURE(typeIntoFocus(QStringLiteral("Elsewhere")));
        ASSERT_NO_FATAL_FAILURE(pressInFocus(Qt::Key_Return));
        EXPECT_EQ(work->getName(), QStringLiteral("Work"));
        EXPECT_EQ(home->getName(), QStringLiteral("Home"));
        // A Return on the list itself opens an editor for the project now selected: dropped here.
        if (list()->editor()) {
            ASSERT_NO_FATAL_FAILURE(pressInFocus(Qt::Key_Escape));
        }
        EXPECT_EQ(home->getName(), QStringLiteral("Home"));
    }
}

// Switching the window to another function ends an open editor (one left as it was opened would show
// again over the list when the user comes back); back in the backup screen, keys rename nothing.
TEST_F(ProjectRenameWindow, AnotherFunctionEndsTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(registry()
                     .insertNewBackup(QStringLiteral("Work"), registry().getBackupAt(registry().newBackupIndex()))
                     .isNull());
    coordinator->reloadList();
    const CObjPointer<CBackup> work = choose(QStringLiteral("Work"));
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_NE(list()->editor(), nullptr);

    ASSERT_TRUE(controller->commands()->trigger(QStringLiteral("toggleSynchronizeView:")));
    EXPECT_FALSE(list()->isVisible());
    ASSERT_TRUE(controller->commands()->trigger(QStringLiteral("toggleBackupView:")));
    ASSERT_TRUE(list()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list()->editor(), nullptr);
    list()->setFocus();
    ASSERT_NO_FATAL_FAILURE(typeIntoFocus(QStringLiteral("Again")));
    coordinator->screen()->mainContentView->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(work->getName(), QStringLiteral("Work"));
}

// A rename whose files cannot move (a file of the new name lies in the Backups folder) is said in the
// status line and the log; the project keeps its name and files, the other file stays untouched.
TEST_F(ProjectRenameWindow, ARenameThatCannotMoveTheFilesIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(start());
    CObjPointer<CBackup> p =
        registry().insertNewBackup(QStringLiteral("Ledger"), registry().getBackupAt(registry().newBackupIndex()));
    ASSERT_FALSE(p.isNull());
    ASSERT_TRUE(p->save());
    const QString stranger = CBackupContainer::getBackupsPath() + QStringLiteral("/Accounts.bif");
    writeFile(stranger, "a project file that could not be read");
    coordinator->reloadList();
    choose(QStringLiteral("Ledger"));

    ASSERT_NO_FATAL_FAILURE(renameThroughTheList(QStringLiteral("Accounts")));
    EXPECT_EQ(p->getName(), QStringLiteral("Ledger"));
    EXPECT_EQ(projectFilesNamed(QStringLiteral("Ledger")), (QStringList {"Ledger.bif", "Ledger.bih"}));
    QFile file(stranger);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a project file that could not be read"));
    const QString status = controller->window()->statusLine()->text();
    EXPECT_TRUE(status.contains(QStringLiteral("\"Ledger\""))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("Accounts.bif"))) << status.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("Accounts.bif"))) << logText().toStdString();
}
