#include "WindowStartSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IInputDialog.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Road/RoadSupport.h"
#include "Stowen/Interface/IBSettingsViewController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a user's mail, keys and settings live in a home folder, beside a plain document.
const std::vector<std::pair<QString, QByteArray>> kHomeFiles = {
    {QStringLiteral(".ssh/id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n"},
    {QStringLiteral(".thunderbird/prof/Inbox"), "From a@b\nSubject: hi\n\nmail\n"},
    {QStringLiteral(".local/share/evolution/mail/box"), "evolution mail\n"},
    {QStringLiteral(".bashrc"), "alias ll='ls -l'\n"},
    {QStringLiteral("Documents/d.txt"), "doc\n"},
};

// The application run by a user whose home folder is home/me of the test's folder: the program's data
// folder (its projects, its logs) lies inside the folder that the user backs up.
class HomeFolderBackup : public WindowStartTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            m_savedEnvironment.emplace_back(name, qgetenv(name));
        }
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home() + QStringLiteral("/.local/share")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + QStringLiteral("/.config")));
        for (const auto& [relative, bytes] : kHomeFiles) {
            writeFile(home() + QLatin1Char('/') + relative, bytes);
        }
        QFile::setPermissions(home() + QStringLiteral("/.ssh/id_ed25519"), QFile::ReadOwner | QFile::WriteOwner);
        WindowStartTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override
    {
        WindowStartTest::TearDown();
        for (const auto& [name, value] : m_savedEnvironment) {
            qputenv(name, value);
        }
    }
    QString home() const
    {
        return dir.filePath(QStringLiteral("home/me"));
    }

    // The main button clicked where it is drawn; whether the build it starts has ended.
    bool clickMainButton()
    {
        IVXProcessIndicatorView* button = coordinator->screen()->processIndicator;
        button->repaint();
        clickAt(button, button->buttonFrame().center().toPoint());
        return spinUntil([] {
            return !registry().isRunning();
        });
    }
    // A new project as a user makes one, every setting as it comes: "+" on the new-project entry with
    // folder chosen in the panel, the main button, Return on the proposed name, destination chosen in
    // the panel. The first build has run when this returns.
    CObjPointer<CBackup> newProjectThroughTheWindow(const QString& folder, const QString& destination)
    {
        EXPECT_TRUE(registry().isNewBackupSlot(registry().findFirstSelected().get()));
        answerPanel<IOpenDialog>(folder);
        clickAt(coordinator->screen()->addContentSegment);
        const CObjPointer<CBackup> project = registry().findFirstSelected();
        EXPECT_EQ(project->getItemCount(), 1);
        whenShown<IInputDialog>([](IInputDialog* sheet) {
            QTest::keyClick(sheet->findChild<QLineEdit*>(QStringLiteral("sfInputString")), Qt::Key_Return);
        });
        answerPanel<IOpenDialog>(destination);
        EXPECT_TRUE(clickMainButton());
        return project;
    }
    // The project's archive of index, by its path.
    static QString archive(const CObjPointer<CBackup>& project, int index)
    {
        return QDir(project->getAbsolutePathName(true, false)).filePath(project->getArchiveName(index));
    }

    std::vector<std::pair<const char*, QByteArray>> m_savedEnvironment;
};

} // namespace

// A new project of a home folder, its destination a folder inside it and every setting as it comes:
// each of three builds takes the hidden folders where the mail, the keys and the settings live, ends
// "has succeeded" without a warning (the program's live log lies in the folder), and holds neither its
// own earlier archives nor the program's logs. The last archive restores the files byte for byte.
TEST_F(HomeFolderBackup, NewProjectTakesTheHiddenFilesAndNeverItsOwnArchives)
{
    const QString destination = home() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(destination));
    const qsizetype logStart = logText().size();
    const CObjPointer<CBackup> project = newProjectThroughTheWindow(home(), destination);
    ASSERT_EQ(project->getName(), QStringLiteral("me"));
    ASSERT_EQ(project->getArchCount(), 1) << logText().toStdString();
    for (int build = 2; build <= 3; ++build) {
        QThread::msleep(1100); // each archive's name carries the second it was made
        ASSERT_TRUE(clickMainButton());
        ASSERT_EQ(project->getArchCount(), build) << logText().toStdString();
    }

    const QString log = logText().mid(logStart);
    EXPECT_EQ(log.count(QStringLiteral("has succeeded")), 3) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Warning"), Qt::CaseInsensitive)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("warnings or errors"))) << log.toStdString();
    const QString logs = QStringLiteral("me/.local/share/Tolvane Software/Varnex 2/Logs");
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const std::optional<QStringList> members = archiveMembers(archive(project, index));
        ASSERT_TRUE(members.has_value());
        for (const auto& [relative, bytes] : kHomeFiles) {
            EXPECT_TRUE(members->contains(QStringLiteral("me/") + relative)) << members->join(' ').toStdString();
        }
        EXPECT_TRUE(members->contains(QStringLiteral("me/Backups/"))) << members->join(' ').toStdString();
        for (const QString& member : *members) {
            EXPECT_FALSE(member.startsWith(QStringLiteral("me/Backups/me"))) << member.toStdString();
            EXPECT_FALSE(member.startsWith(logs)) << member.toStdString();
        }
    }

    const QString into = restoreIntoFolder(project, 2, QStringLiteral("restored"));
    for (const auto& [relative, bytes] : kHomeFiles) {
        EXPECT_EQ(readFile(into + QStringLiteral("/me/") + relative), bytes) << relative.toStdString();
    }
    EXPECT_EQ(QFile::permissions(into + QStringLiteral("/me/.ssh/id_ed25519")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// "Exclude invisible files" ticked in the settings sheet leaves the names that begin with "." out of
// the next archive, as it always did.
TEST_F(HomeFolderBackup, TheTickedBoxLeavesTheHiddenFilesOut)
{
    const QString destination = dir.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(destination));
    const CObjPointer<CBackup> project = newProjectThroughTheWindow(home(), destination);
    ASSERT_EQ(project->getArchCount(), 1) << logText().toStdString();

    clickAt(coordinator->screen()->_propertiesButton);
    IBSettingsViewController* sheet = IBSettingsViewController::sharedSettingsController();
    ASSERT_TRUE(sheet->isVisible());
    auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("settingsTabView"));
    tabs->setCurrentWidget(sheet->findChild<QWidget*>(QStringLiteral("Filters")));
    QCheckBox* box = sheet->excludeInvisible();
    EXPECT_FALSE(box->isChecked());
    clickAt(box, QPoint(8, box->height() / 2));
    ASSERT_TRUE(box->isChecked());
    clickAt(sheet->findChild<QPushButton*>(QStringLiteral("okButton")));
    ASSERT_FALSE(sheet->isVisible());

    QThread::msleep(1100);
    ASSERT_TRUE(clickMainButton());
    ASSERT_EQ(project->getArchCount(), 2) << logText().toStdString();
    const std::optional<QStringList> members = archiveMembers(archive(project, 1));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(*members, (QStringList {"me/", "me/Documents/", "me/Documents/d.txt"}))
        << members->join(' ').toStdString();
}
