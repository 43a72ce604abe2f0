#include "Shell/ShellSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/IPasswordInputDialog.h"
#include "Dialogs/PasswordDigest.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

bool decryptsWith(const QString& archive, const QString& password)
{
    return archiveMembers(archive, password).has_value();
}

class EncryptedBackupPath : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(launchReadyToRun(viewController, coordinator));
    }

    // An encrypted project of one folder, before the new-project entry.
    CObjPointer<CBackup> addProject(const QString& name, CBMethodType method)
    {
        writeFile(source() + QStringLiteral("/a.txt"), "alpha\n");
        writeFile(source() + QStringLiteral("/sub/data.bin"), noise(20000, 5));
        QDir().mkpath(dest());
        CObjPointer<CBackup> p = registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
        p->m_nFilters = 0;
        p->m_nMethod = method;
        p->m_nCryptMethod = CBCryptAES256;
        p->m_pLocation->fillFromFullPath(dest());
        p->addItemFromDisk(source());
        registry().makeSingleSelection(p);
        coordinator.reloadList();
        return p;
    }
    // The restore commands take the archive chosen in the list of archives.
    bool restore(const CObjPointer<CBackup>& p, int index)
    {
        p->setSelectedArchiveIndex(index);
        return command("restoreFromBackupToOriginal:");
    }
    bool command(const char* name)
    {
        const bool done = controller->commands()->trigger(QString::fromLatin1(name));
        return done && spinUntil([] {
            return !registry().isRunning();
        });
    }
    QString source() const
    {
        return dir.filePath(QStringLiteral("Project files"));
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    QString archive(const CObjPointer<CBackup>& p, int index) const
    {
        return p->getAbsolutePathName(true, false) + QLatin1Char('/') + p->getArchiveName(index);
    }
    // The restore's password question ("Continue Restore"); the other questions (restoring over files
    // that exist) are answered with their default button.
    int continueQuestions() const
    {
        return int(std::count_if(alerts.asked.begin(), alerts.asked.end(), [](const AlertRequest& asked) {
            return asked.buttons == QStringList({"Continue Restore", "Re-enter Password"});
        }));
    }
    static bool digestIs(const CObjPointer<CBackup>& p, const QString& password)
    {
        return std::memcmp(p->passwordMD5(), digestOf(password).data(), 16) == 0;
    }

    KeychainPasswordStore::ScopedReplacement m_keychain {std::make_unique<MemoryPasswordStore>()};
    ScriptedAlerts alerts;
    IBViewController viewController;
    ICoordinator coordinator;
};

} // namespace

// The whole path through the window: the first build asks for a new password twice, the restore asks
// for it again, and what comes back is what was saved.
TEST_F(EncryptedBackupPath, BuildAndRestoreThroughThePasswordDialog)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Secret"), CBMethodFull);
    const Snapshot before = snapshot(source());

    answerPassword(QStringLiteral("Tr0ub4dor & 3"));
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_TRUE(digestIs(p, QStringLiteral("Tr0ub4dor & 3")));
    EXPECT_TRUE(decryptsWith(archive(p, 0), QStringLiteral("Tr0ub4dor & 3")));

    QDir(source()).removeRecursively();
    answerPassword(QStringLiteral("Tr0ub4dor & 3"));
    ASSERT_TRUE(restore(p, 0));
    EXPECT_EQ(snapshot(source()), before) << logText().toStdString();
}

// A build whose password differs: the note about the incremental chain, "Yes" takes the new password,
// the new archive decrypts with it and the digest follows. A password kept in the keychain follows too.
TEST_F(EncryptedBackupPath, ChangingThePasswordAtABuildStartsANewChain)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Chain"), CBMethodIncremental);
    answerPassword(QStringLiteral("old one"), true);
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(p->getArchCount(), 1);
    const KeychainItem item = KeychainItem::backupProject(p->getName(), p->projectUUID());
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("old one"));

    // The kept password matches: the next build asks nothing.
    writeFile(source() + QStringLiteral("/b.txt"), "beta\n", false);
    {
        NoPasswordDialog none;
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 2);

    // The kept password no longer matches what the user wants: another one is typed and confirmed.
    ASSERT_TRUE(KeychainPasswordStore::shared().changeItem(item, QStringLiteral("forgotten")));
    writeFile(source() + QStringLiteral("/c.txt"), "gamma\n", false);
    alerts.answers = {0};
    answerPassword(QStringLiteral("new one"), true);
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_TRUE(alerts.asked[0].informativeText.startsWith(QStringLiteral("NOTE: If you chose to change the password")));
    EXPECT_TRUE(digestIs(p, QStringLiteral("new one")));
    ASSERT_EQ(p->getArchCount(), 3);
    const QString newest = archive(p, 2);
    // A new chain: the archive holds every file again, not only the one changed since.
    const std::optional<QStringList> members = archiveMembers(newest, QStringLiteral("new one"));
    ASSERT_TRUE(members);
    const QString listing = members->join(QLatin1Char('\n'));
    EXPECT_TRUE(listing.contains(QStringLiteral("a.txt"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("c.txt"))) << listing.toStdString();
    EXPECT_FALSE(decryptsWith(newest, QStringLiteral("old one")));
    // Changed in place: one item, with the new password.
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("new one"));
}

// A restore with a password that does not match the stored digest offers "Continue Restore". With
// the archive's own password the files come back; with a wrong one the restore fails and leaves the
// target as it was.
TEST_F(EncryptedBackupPath, ContinueRestoreTakesTheTypedPassword)
{
    for (const bool right : {true, false}) {
        CObjPointer<CBackup> p = addProject(right ? QStringLiteral("Right") : QStringLiteral("Wrong"), CBMethodFull);
        answerPassword(QStringLiteral("first"));
        ASSERT_TRUE(command("buildBackup:"));
        ASSERT_EQ(p->getArchCount(), 1);
        const Snapshot before = snapshot(source());
        // The stored digest is stale (the password was changed elsewhere).
        const IPasswordInputDialog::Digest stale = digestOf(QStringLiteral("something else"));
        p->setPasswordMD5(stale.data());
        if (right) {
            QDir(source()).removeRecursively();
        } else {
            writeFile(source() + QStringLiteral("/a.txt"), "changed since\n", false);
        }
        const Snapshot target = snapshot(source());
        alerts.asked.clear();
        answerPassword(right ? QStringLiteral("first") : QStringLiteral("wrong"));
        ASSERT_TRUE(restore(p, 0));
        EXPECT_EQ(continueQuestions(), 1);
        EXPECT_EQ(snapshot(source()), right ? before : target) << (right ? "right" : "wrong");
        QDir(source()).removeRecursively();
    }
}

// The project's password is changed after two archives were made with the earlier one, and the new one
// is kept in the keychain. Through the restore sheet, the oldest archive asks for its own password and
// says that the kept one does not open it; given it, the archive restores byte for byte into a folder.
// A wrong password, or Cancel, ends the restore before anything is extracted, and the log says so. The
// newest archive restores without a question, and the kept password stays the new one throughout.
TEST_F(EncryptedBackupPath, AnOlderArchiveThatTheKeptPasswordDoesNotOpenAsksForItsOwn)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Rekeyed"), CBMethodVersioned);
    answerPassword(QStringLiteral("earlier pw"), true);
    ASSERT_TRUE(command("buildBackup:"));
    const Snapshot oldest = snapshot(source());
    writeFile(source() + QStringLiteral("/b.txt"), "beta\n", false);
    {
        NoPasswordDialog none;
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 2) << logText().toStdString();

    // Settings: the password no longer kept. The next build asks, and the user gives a new one, kept.
    IBSettingsViewController* settings = IBSettingsViewController::sharedSettingsController();
    controller->commands()->trigger(QStringLiteral("showProperties:"));
    ASSERT_TRUE(settings->isVisible());
    auto* keep = settings->findChild<QCheckBox*>(QStringLiteral("chkPasswordInKeychain"));
    ASSERT_TRUE(keep->isChecked());
    keep->click();
    settings->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    ASSERT_FALSE(p->isPasswordInKeychain());
    writeFile(source() + QStringLiteral("/c.txt"), "gamma\n", false);
    alerts.answers = {0};
    answerPassword(QStringLiteral("later pw"), true);
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(p->getArchCount(), 3) << logText().toStdString();
    const Snapshot newest = snapshot(source());
    const KeychainItem item = KeychainItem::backupProject(p->getName(), p->projectUUID());
    ASSERT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("later pw"));
    ASSERT_TRUE(decryptsWith(archive(p, 0), QStringLiteral("earlier pw")));

    // The restore sheet, the archive of index, Restore All into a new folder; the password dialog, should
    // it show, is answered by answer. What the restore logged goes to restoreLog.
    IBContentViewController* sheet = coordinator.restoreDetailsViewController();
    QString restoreLog;
    const auto restoreInto = [&](int index, const QString& name, const std::function<void(QDialog*)>& answer) {
        controller->commands()->trigger(QStringLiteral("restoreFromBackupButton:"));
        EXPECT_TRUE(sheet->_restoreDetailsDialog->isVisible());
        const int row = sheet->backupArchives->findData(index);
        sheet->backupArchives->setCurrentIndex(row);
        Q_EMIT sheet->backupArchives->activated(row);
        const QString into = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(into));
        sheet->_restoreTargetMatrix->button(1)->click();
        whenShown<IOpenDialog>(
            [into](IOpenDialog* panel) {
                panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(into);
                panel->accept();
            },
            QStringLiteral("IOpenDialog"));
        if (answer) {
            whenShown<QDialog>(answer, QStringLiteral("wSmallDlg"));
        }
        const qsizetype logged = logText().size();
        sheet->_restoreAllButton->click();
        EXPECT_TRUE(spinUntil([] {
            return !registry().isRunning();
        }));
        restoreLog = logText().mid(logged);
        return into;
    };
    QString note;
    bool boxShown = true;
    int questions = 0;
    const auto typeInto = [&](const QString& password) {
        return [&note, &boxShown, &questions, password](QDialog* window) {
            ++questions;
            if (auto* label = window->findChild<QLabel*>(QStringLiteral("tfSmallNote"))) {
                note = label->text();
            }
            boxShown = window->findChild<QCheckBox*>(QStringLiteral("chkPasswordInKeychainSmall"))->isVisible();
            QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("tfSmallPassword")), password);
            window->findChild<QPushButton*>(QStringLiteral("btnSmallOk"))->click();
        };
    };

    QString into = restoreInto(0, QStringLiteral("oldest"), typeInto(QStringLiteral("earlier pw")));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(note.contains(
        QStringLiteral("kept in your keychain does not open the archive \"%1\"").arg(p->getArchiveName(0))))
        << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("earlier password"))) << note.toStdString();
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(snapshot(into + QStringLiteral("/Project files")), oldest) << restoreLog.toStdString();
    EXPECT_TRUE(restoreLog.contains(QStringLiteral("has succeeded"))) << restoreLog.toStdString();
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("later pw"));

    // A wrong password: nothing is extracted, and the log says why instead of the tools.
    into = restoreInto(0, QStringLiteral("wrong"), typeInto(QStringLiteral("not it")));
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(QDir(into).isEmpty());
    EXPECT_TRUE(restoreLog.contains(QStringLiteral("The password entered does not open the archive \"%1\" either: "
                                                   "nothing was restored.")
                                        .arg(p->getArchiveName(0))))
        << restoreLog.toStdString();
    EXPECT_FALSE(restoreLog.contains(QStringLiteral("gzip"))) << restoreLog.toStdString();
    EXPECT_FALSE(restoreLog.contains(QStringLiteral("has succeeded")));

    // Cancel: nothing is extracted, and the log says so.
    into = restoreInto(0, QStringLiteral("cancelled"), [&questions](QDialog* window) {
        ++questions;
        window->findChild<QPushButton*>(QStringLiteral("btnSmallCancel"))->click();
    });
    EXPECT_EQ(questions, 3);
    EXPECT_TRUE(QDir(into).isEmpty());
    EXPECT_TRUE(
        restoreLog.contains(QStringLiteral("No password was given for the archive \"%1\": nothing was restored.")
                                .arg(p->getArchiveName(0))))
        << restoreLog.toStdString();
    EXPECT_FALSE(restoreLog.contains(QStringLiteral("has succeeded")));

    // The newest archive opens with the kept password: no question.
    {
        NoPasswordDialog none;
        into = restoreInto(2, QStringLiteral("newest"), {});
    }
    EXPECT_EQ(snapshot(into + QStringLiteral("/Project files")), newest) << restoreLog.toStdString();
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("later pw"));
    EXPECT_TRUE(digestIs(p, QStringLiteral("later pw")));
    EXPECT_TRUE(p->isPasswordInKeychain());
}
