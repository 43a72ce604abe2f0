#include "Shell/ShellSupport.h"

#include "Dialogs/DialogPrompter.h"
#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/IPasswordInputDialog.h"
#include "Dialogs/PasswordDigest.h"
#include "Interface/OutlineRows.h"
#include "NewInterface/BackupContentModel.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Model/CBArchivePath.h"
#include "testsupport/ProcessFixtures.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <optional>

namespace {

// A press and release where the control's window draws it, as the pointer gives them.
void clickAt(QWidget* control)
{
    QWidget* top = control->window();
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << top->objectName().toStdString();
    const QPoint at = control->mapTo(top, control->rect().center());
    QTest::mouseMove(window, at);
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

// A click into the field and the keys of text, as a person types them.
void typeInto(QLineEdit* field, const QString& text)
{
    clickAt(field);
    QTest::keyClicks(field, text);
}

// Answers every password dialog that shows while it lives, as a person does: the short one with
// password typed and OK, the full one with password typed into both fields and OK, each pressed where the
// dialog draws it; the "Remember" box set as remember says. Keeps each dialog's name and prompt.
class PasswordAnswers
{
public:
    explicit PasswordAnswers(const QString& password, bool remember = false)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, password, remember] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<QDialog*>(widget);
                const QString name = window ? window->objectName() : QString();
                const bool full = name == QLatin1String("wFullDlg");
                if (!window || !window->isVisible() || (!full && name != QLatin1String("wSmallDlg"))) {
                    continue;
                }
                asked << name + QLatin1Char(' ')
                        + window->findChild<QLabel*>(full ? "tfFullPrompt" : "tfSmallPrompt")->text();
                auto* box =
                    window->findChild<QCheckBox*>(full ? "chkPasswordInKeychainFull" : "chkPasswordInKeychainSmall");
                if (box->isVisible() && box->isChecked() != remember) {
                    clickAt(box);
                }
                typeInto(window->findChild<QLineEdit*>(full ? "tfFullPassword" : "tfSmallPassword"), password);
                if (full) {
                    typeInto(window->findChild<QLineEdit*>("tfFullVerifyPassword"), password);
                }
                clickAt(window->findChild<QPushButton*>(full ? "btnFullOk" : "btnSmallOk"));
            }
        });
        m_timer.start(10);
    }
    QStringList asked;

private:
    QTimer m_timer;
};

// The commands of the README's section on restoring an archive by hand: the pipeline, and the decryption
// command of each archive ending (".bfe" and so on).
struct ByHandCommands
{
    QString pipeline;
    QMap<QString, QString> decryption;
};

std::optional<ByHandCommands> readmeCommands()
{
    QFile file(QStringLiteral(VX_SOURCE_DIR "/README.md"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Restoring an archive by hand\n"));
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    ByHandCommands commands;
    for (const QString& line : text.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'))) {
        const QString command = line.trimmed();
        if (!line.startsWith(QLatin1String("    "))) {
            continue;
        }
        if (command.startsWith(QLatin1String("cat "))) {
            commands.pipeline = command;
        } else if (command.startsWith(QLatin1Char('.'))) {
            const qsizetype space = command.indexOf(QLatin1Char(' '));
            commands.decryption.insert(command.left(space), command.mid(space).trimmed());
        }
    }
    return commands;
}

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// The entry's permission bits in octal, as ls and chmod show them.
std::string modeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return "missing";
    }
    return QString::number(st.st_mode & 07777, 8).toStdString();
}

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
    // The restore sheet opened from the window, showing the archive of index.
    IBContentViewController* openSheetAt(int index)
    {
        IBContentViewController* sheet = coordinator.restoreDetailsViewController();
        controller->commands()->trigger(QStringLiteral("restoreFromBackupButton:"));
        EXPECT_TRUE(sheet->_restoreDetailsDialog->isVisible());
        const int row = sheet->backupArchives->findData(index);
        sheet->backupArchives->setCurrentIndex(row);
        Q_EMIT sheet->backupArchives->activated(row);
        return sheet;
    }
    // The sheet's row of the item at relative below the project's folder.
    static QModelIndex sheetRow(IBContentViewController* sheet, const QString& relative)
    {
        QTreeView* outline = sheet->restoreContentView;
        QModelIndex row = outlineRowNamed(outline, QStringLiteral("Project files"));
        for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            row = outlineRowNamed(outline, name, row);
        }
        return row;
    }
    static bool markedPresent(IBContentViewController* sheet, const QString& relative)
    {
        const QModelIndex row = sheetRow(sheet, relative).siblingAtColumn(BackupContentModel::ColumnLocation);
        return !row.data(Qt::DecorationRole).value<QPixmap>().isNull();
    }
    // On the open sheet: everything, or the row of the item at relative, into a new folder named name,
    // chosen in the folder panel. Answers that folder; the log of the restore goes to restoreLog.
    QString restoreFromSheet(IBContentViewController* sheet, const QString& name, const QString& relative = {})
    {
        const QString into = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(into));
        clickAt(sheet->_restoreTargetMatrix->button(1));
        whenShown<IOpenDialog>(
            [into](IOpenDialog* panel) {
                panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(into);
                panel->accept();
            },
            QStringLiteral("IOpenDialog"));
        if (!relative.isEmpty()) {
            clickOutlineRow(sheet->restoreContentView, sheetRow(sheet, relative));
        }
        const qsizetype logged = logText().size();
        clickAt(relative.isEmpty() ? sheet->_restoreAllButton : sheet->_restoreSelectedButton);
        EXPECT_TRUE(spinUntil([] {
            return !registry().isRunning();
        }));
        restoreLog = logText().mid(logged);
        return into;
    }

    KeychainPasswordStore::ScopedReplacement m_keychain {std::make_unique<MemoryPasswordStore>()};
    ScriptedAlerts alerts;
    QString restoreLog;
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

// A build whose password differs: the note about the incremental chain, "Yes" and the new password typed
// twice; the new archive decrypts with it and the digest follows. A password kept in the keychain follows
// too.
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
    {
        PasswordAnswers answers(QStringLiteral("new one"), true);
        ASSERT_TRUE(command("buildBackup:"));
        EXPECT_EQ(answers.asked,
                  QStringList({QStringLiteral("wSmallDlg Enter the password to secure backup"),
                               QStringLiteral("wFullDlg Enter the password to secure backup")}));
    }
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

// "Yes" to changing the password at a build brings the full dialog, which takes the new password only
// typed twice alike; its Cancel builds nothing and keeps the old password.
TEST_F(EncryptedBackupPath, ChangingThePasswordAsksForTheNewOneTwice)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Twice"), CBMethodIncremental);
    p->m_nCryptMethod = CBCryptAES128;
    {
        PasswordAnswers first(QStringLiteral("first-1"));
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    writeFile(source() + QStringLiteral("/b.txt"), "beta\n", false);

    // The new password in the short dialog, Return; the question's default answer is "Yes".
    const auto typeNewPasswordAndReturn = [] {
        whenShown<QDialog>(
            [](QDialog* window) {
                auto* field = window->findChild<QLineEdit*>(QStringLiteral("tfSmallPassword"));
                typeInto(field, QStringLiteral("second-2"));
                QTest::keyClick(field, Qt::Key_Return);
            },
            QStringLiteral("wSmallDlg"));
    };
    const QString changeQuestion = QStringLiteral("The password you entered doesn't match the current password for "
                                                  "this backup. Do you want to change the password for this backup "
                                                  "project?");

    typeNewPasswordAndReturn();
    bool fullShown = false;
    whenShown<QDialog>(
        [&fullShown](QDialog* window) {
            fullShown = true;
            EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("tfFullPassword"))->text().isEmpty());
            clickAt(window->findChild<QPushButton*>(QStringLiteral("btnFullCancel")));
        },
        QStringLiteral("wFullDlg"));
    qsizetype logged = logText().size();
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].messageText, changeQuestion);
    ASSERT_TRUE(fullShown) << "the build ran with the password typed once";
    EXPECT_EQ(p->getArchCount(), 1);
    EXPECT_TRUE(digestIs(p, QStringLiteral("first-1")));
    EXPECT_TRUE(logText().mid(logged).contains(QStringLiteral("Failed to start building of backup \"Twice\".")))
        << logText().mid(logged).toStdString();

    // Fields that differ are refused; typed alike, the new password is taken.
    typeNewPasswordAndReturn();
    bool refused = false;
    whenShown<QDialog>(
        [&refused](QDialog* window) {
            auto* password = window->findChild<QLineEdit*>(QStringLiteral("tfFullPassword"));
            auto* verify = window->findChild<QLineEdit*>(QStringLiteral("tfFullVerifyPassword"));
            auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnFullOk"));
            typeInto(password, QStringLiteral("second-2"));
            typeInto(verify, QStringLiteral("second-3"));
            clickAt(ok);
            QTest::keyClick(verify, Qt::Key_Return);
            refused = window->isVisible() && !ok->isEnabled();
            QTest::keyClick(verify, Qt::Key_Backspace);
            QTest::keyClicks(verify, QStringLiteral("2"));
            clickAt(ok);
        },
        QStringLiteral("wFullDlg"));
    logged = logText().size();
    ASSERT_TRUE(command("buildBackup:"));
    EXPECT_TRUE(refused);
    ASSERT_EQ(p->getArchCount(), 2) << logText().mid(logged).toStdString();
    EXPECT_TRUE(digestIs(p, QStringLiteral("second-2")));
    ASSERT_EQ(alerts.asked.size(), 2);
    EXPECT_EQ(alerts.asked[1].messageText, changeQuestion);
}

// After a password change the next build begins a chain of its own: restoring its newest archive, whole or
// one chosen file, asks for the new password once and reads no archive of the old chain, and the restore
// sheet marks only what that chain holds. The oldest archive still restores with its own password.
TEST_F(EncryptedBackupPath, AChainStartedByAPasswordChangeRestoresWithItsPasswordAlone)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Sec"), CBMethodIncremental);
    p->m_nCryptMethod = CBCryptAES128;
    const QString gone = source() + QStringLiteral("/gone.txt");
    writeFile(gone, "only in the first build\n");
    {
        PasswordAnswers first(QStringLiteral("first-1"));
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    const Snapshot build1 = snapshot(source());

    QFile::remove(gone);
    writeFile(source() + QStringLiteral("/b.txt"), "beta 2\n", false);
    {
        PasswordAnswers second(QStringLiteral("second-2"));
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 2) << logText().toStdString();
    ASSERT_TRUE(digestIs(p, QStringLiteral("second-2")));
    writeFile(source() + QStringLiteral("/a.txt"), "alpha 3\n", false);
    {
        PasswordAnswers second(QStringLiteral("second-2"));
        ASSERT_TRUE(command("buildBackup:"));
        EXPECT_EQ(second.asked.size(), 1) << second.asked.join(QLatin1Char('\n')).toStdString();
    }
    ASSERT_EQ(p->getArchCount(), 3) << logText().toStdString();
    const Snapshot build3 = snapshot(source());
    // The build after the change took every file again and began a chain; the one after it did not.
    EXPECT_FALSE(p->getArchivePath(0).startsChain);
    EXPECT_TRUE(p->getArchivePath(1).startsChain);
    EXPECT_FALSE(p->getArchivePath(2).startsChain);

    // Every item of the project, also those the newest archive's build no longer found: the file gone
    // before the change is in no archive of the new chain.
    IBContentViewController* sheet = openSheetAt(2);
    clickAt(sheet->chbNotUseHistoryData);
    ASSERT_FALSE(p->m_bUseHistory);
    EXPECT_TRUE(markedPresent(sheet, QStringLiteral("a.txt")));
    EXPECT_TRUE(markedPresent(sheet, QStringLiteral("b.txt")));
    EXPECT_FALSE(markedPresent(sheet, QStringLiteral("gone.txt")));
    clickAt(sheet->chbNotUseHistoryData);
    ASSERT_TRUE(p->m_bUseHistory);

    {
        PasswordAnswers second(QStringLiteral("second-2"));
        const QString into = restoreFromSheet(sheet, QStringLiteral("newest"));
        EXPECT_EQ(second.asked.size(), 1) << second.asked.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(snapshot(into + QStringLiteral("/Project files")), build3) << restoreLog.toStdString();
        EXPECT_TRUE(restoreLog.contains(QStringLiteral("has succeeded"))) << restoreLog.toStdString();
        EXPECT_FALSE(restoreLog.contains(p->getArchiveName(0))) << restoreLog.toStdString();
    }
    {
        PasswordAnswers second(QStringLiteral("second-2"));
        const QString into = restoreFromSheet(openSheetAt(2), QStringLiteral("one file"), QStringLiteral("a.txt"));
        EXPECT_EQ(second.asked.size(), 1) << second.asked.join(QLatin1Char('\n')).toStdString();
        const Snapshot got = snapshot(into);
        EXPECT_EQ(got.size(), 2u) << restoreLog.toStdString();
        EXPECT_EQ(got.count(QStringLiteral("/Project files/a.txt")) ? got.at(QStringLiteral("/Project files/a.txt"))
                                                                    : Entry {},
                  build3.at(QStringLiteral("/a.txt")))
            << restoreLog.toStdString();
    }
    {
        // The typed password is not the project's: the restore asks whether to go on with it, and does.
        PasswordAnswers first(QStringLiteral("first-1"));
        alerts.asked.clear();
        const QString into = restoreFromSheet(openSheetAt(0), QStringLiteral("oldest"));
        EXPECT_EQ(first.asked.size(), 1) << first.asked.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(continueQuestions(), 1);
        EXPECT_EQ(snapshot(into + QStringLiteral("/Project files")), build1) << restoreLog.toStdString();
    }
    EXPECT_TRUE(digestIs(p, QStringLiteral("second-2")));
}

// A new password longer than openssl reads from its descriptor (1,023 bytes in UTF-8) is refused with the
// limit named, and a shorter one is taken.
TEST_F(EncryptedBackupPath, ANewPasswordLongerThanOpensslReadsIsRefused)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Long"), CBMethodFull);
    QString tooLong;
    while (tooLong.size() < 1100) {
        tooLong += QStringLiteral("correct horse ");
    }
    tooLong.truncate(1100);
    bool emptied = false;
    whenShown<QDialog>(
        [&](QDialog* window) {
            auto* password = window->findChild<QLineEdit*>(QStringLiteral("tfFullPassword"));
            auto* verify = window->findChild<QLineEdit*>(QStringLiteral("tfFullVerifyPassword"));
            auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnFullOk"));
            typeInto(password, tooLong);
            typeInto(verify, tooLong);
            clickAt(ok);
            emptied = window->isVisible() && password->text().isEmpty() && verify->text().isEmpty();
            typeInto(password, QStringLiteral("short enough"));
            typeInto(verify, QStringLiteral("short enough"));
            clickAt(ok);
        },
        QStringLiteral("wFullDlg"));
    ASSERT_TRUE(command("buildBackup:"));
    ASSERT_EQ(alerts.asked.size(), 1) << "the long password was taken";
    EXPECT_TRUE(alerts.asked[0].messageText.contains(QStringLiteral("1,023 bytes in UTF-8")))
        << alerts.asked[0].messageText.toStdString();
    EXPECT_TRUE(emptied);
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    EXPECT_TRUE(digestIs(p, QStringLiteral("short enough")));
}

// An archive that an earlier version built with a password longer than openssl reads (it took the first
// 1,023 bytes) still restores through the window with that password typed whole.
TEST_F(EncryptedBackupPath, AnArchiveBuiltWithALongerPasswordStillRestores)
{
    CObjPointer<CBackup> p = addProject(QStringLiteral("Earlier"), CBMethodFull);
    const QString longPassword = QString(1100, QLatin1Char('w'));
    {
        // The earlier version's dialog took it.
        struct EarlierDialog : DialogPrompter
        {
            using DialogPrompter::DialogPrompter;
            PasswordAnswer askPassword(const PasswordRequest&) override
            {
                return {true, password, false};
            }
            QString password;
        } earlier(nullptr);
        earlier.password = longPassword;
        IBackupPrompter* previous = IBackupPrompter::setShared(&earlier);
        const bool built = command("buildBackup:");
        IBackupPrompter::setShared(previous);
        ASSERT_TRUE(built);
    }
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    ASSERT_TRUE(digestIs(p, longPassword));
    const Snapshot before = snapshot(source());
    QDir(source()).removeRecursively();

    PasswordAnswers answers(longPassword);
    ASSERT_TRUE(restore(p, 0));
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(snapshot(source()), before) << logText().toStdString();
    EXPECT_EQ(continueQuestions(), 0);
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
    {
        PasswordAnswers answers(QStringLiteral("later pw"), true);
        ASSERT_TRUE(command("buildBackup:"));
    }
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

namespace {

struct ByHandRow
{
    const char* name;
    CBCryptMethod crypt;
    bool compressed;
    quint64 sizeLimitKB;
};

void PrintTo(const ByHandRow& row, std::ostream* out)
{
    *out << row.name;
}

class ByHandRestore : public EncryptedBackupPath, public ::testing::WithParamInterface<ByHandRow>
{
};

} // namespace

// The README's command restores an archive that the program built, on its own: volumes joined with cat,
// decrypted by openssl with the password from a file, unpacked by tar. Built in a session whose mask lets
// everyone read new files, the archive folder and every file of the archive are the user's alone.
TEST_P(ByHandRestore, TheReadmeCommandRestoresTheArchiveWithItsPasswordFromAFile)
{
    const ByHandRow& row = GetParam();
    const ProcessFixtures::FileCreationMask session(022);
    CObjPointer<CBackup> p = addProject(QString::fromLatin1(row.name), CBMethodFull);
    p->m_nCryptMethod = row.crypt;
    p->m_bCompressed = row.compressed;
    p->m_nSizeLimitKB = row.sizeLimitKB;
    if (row.sizeLimitKB != 0) {
        writeFile(source() + QStringLiteral("/sub/more.bin"), noise(150000, 9));
    }
    const QString password = QStringLiteral("pass word & 'quoted' \\ $HOME");
    {
        PasswordAnswers answers(password);
        ASSERT_TRUE(command("buildBackup:"));
    }
    ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    QString name = p->getArchiveName(0);
    if (row.sizeLimitKB != 0) {
        ASSERT_GT(extToSplittedArcCount(name.section(QLatin1Char('.'), -1)), 1) << name.toStdString();
        name = name.section(QLatin1Char('.'), 0, -2);
    }
    EXPECT_EQ(name.section(QLatin1Char('.'), -2, -2), row.compressed ? "tgz" : "tar");
    const QString folder = p->getAbsolutePathName(true, false);
    EXPECT_EQ(modeOf(folder), "700");
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(files.size(), row.sizeLimitKB != 0 ? extToSplittedArcCount(p->getArchiveName(0).section('.', -1)) : 1);
    for (const QString& file : files) {
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + file), "600") << file.toStdString();
    }

    const std::optional<ByHandCommands> readme = readmeCommands();
    ASSERT_TRUE(readme && !readme->pipeline.isEmpty()) << "the README says nothing of restoring by hand";
    const QString ending = QLatin1Char('.') + name.section(QLatin1Char('.'), -1);
    ASSERT_TRUE(readme->decryption.contains(ending)) << ending.toStdString();
    QStringList stages = readme->pipeline.split(QStringLiteral(" | "));
    ASSERT_EQ(stages.size(), 3) << readme->pipeline.toStdString();
    // This ending's decryption, reading the password as the pipeline says.
    const qsizetype passAt = stages[1].indexOf(QStringLiteral(" -pass "));
    ASSERT_GE(passAt, 0) << readme->pipeline.toStdString();
    stages[1] = readme->decryption.value(ending) + stages[1].mid(passAt);
    if (!row.compressed) {
        stages[2].replace(QStringLiteral("tar -xzf -"), QStringLiteral("tar -xf -"));
    }
    const QString passwordFile = dir.filePath(QStringLiteral("password.txt"));
    writeFile(passwordFile, password.toUtf8() + '\n');
    QString line = stages.join(QStringLiteral(" | "));
    line.replace(QStringLiteral("PASSWORD-FILE"), shellQuoted(passwordFile));
    line.replace(QStringLiteral("NAME"), shellQuoted(p->getAbsolutePathName(true, false) + QLatin1Char('/') + name));

    const QString out = dir.filePath(QStringLiteral("by hand"));
    ASSERT_TRUE(QDir().mkpath(out));
    QProcess shell;
    shell.setWorkingDirectory(out);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // pipefail: a stage that fails fails the line, as a person would see from its message.
    shell.start(QStringLiteral("/bin/bash"),
                {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), line});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QString printed = QString::fromUtf8(shell.readAll());
    EXPECT_EQ(shell.exitCode(), 0) << line.toStdString() << "\n" << printed.toStdString();
    EXPECT_EQ(snapshot(out + QStringLiteral("/Project files")), snapshot(source())) << line.toStdString() << "\n"
                                                                                    << printed.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ciphers,
                         ByHandRestore,
                         ::testing::Values(ByHandRow {"Blowfish", CBCryptBlowfish, true, 0},
                                           ByHandRow {"TripleDES", CBCryptTripleDES, false, 40},
                                           ByHandRow {"AES128", CBCryptAES128, true, 40},
                                           ByHandRow {"AES256", CBCryptAES256, false, 0}),
                         [](const ::testing::TestParamInfo<ByHandRow>& info) {
                             return std::string(info.param.name);
                         });
