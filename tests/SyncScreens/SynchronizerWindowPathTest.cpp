#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IInputDialog.h"
#include "Interface/OutlineRows.h"
#include "NewInterface/IVXMainWindow.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Interface/CloneContentModel.h"
#include "Synchronizer/Interface/IClonePropertiesController.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ProcessFixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

// Every file and folder below root with its contents (folders as "/"), without lost+found.
QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative.startsWith(QLatin1String("lost+found"))) {
            continue;
        }
        entries[relative] = QFileInfo(path).isDir() ? QByteArray("/") : readFile(path);
    }
    return entries;
}

// The same as one line of text, for a failure that reads well.
std::string listing(const QMap<QString, QByteArray>& entries)
{
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        lines << it.key() + QLatin1Char('=') + QString::fromUtf8(it.value());
    }
    return lines.join(QStringLiteral("; ")).toStdString();
}

class SynchronizerWindowPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(Paths::applicationSupport()).removeRecursively();
        ApplicationLife::shared().reset();
        g_appClosing = 0;
        registry().setScheduleEnabled(true);
        registry().setHideCloneWarning(false);
        Alert::setPresenter(&m_alerts);
    }
    void TearDown() override
    {
        if (m_main) {
            m_main->setSynchronizeController(nullptr);
        }
        m_sync.reset();
        m_main.reset();
        Alert::setPresenter(nullptr);
        ApplicationLife::shared().reset();
        g_appClosing = 0;
        ICommon::setCurrentFunctionKit(1);
    }
    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }
    void launch()
    {
        m_main = std::make_unique<MainWndController>(QStringList {QStringLiteral("Varnex 2")});
        m_main->setStartupDelay(10);
        auto list = std::make_unique<ISynchronContainer>();
        auto processor = std::make_unique<ISynchronProcessor>();
        processor->setToolPath(QStringLiteral("/usr/bin/rsync"));
        list->setRunner(std::move(processor));
        m_sync = std::make_unique<ISynchronizeController>(std::move(list));
        m_main->setSynchronizeController(m_sync.get());
        m_main->awakeFromNib();
        m_main->window()->resize(960, 720);
        m_main->window()->move(100, 60);
        m_main->window()->show();
    }
    void command(const char* name)
    {
        QAction* action = m_main->commands()->action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    SynchronizerScreenView* screen() const
    {
        return m_sync->screen();
    }
    bool waitForRunEnd()
    {
        return ProcessFixtures::runEventLoopUntil(
            [this] {
                ISynchronContainer* list = m_sync->synchronContainer();
                const CObjPointer<ISynchron> p = list->currentSynchronByType(ISynchronContainer::currentSyncType());
                return !list->isProcessing() && p && !p->isInProcess();
            },
            60000);
    }
    // Mounts this test's two volumes, the ends of its clones; empty when it can clone here, else why not.
    QString mountVolumes(const QString& sourceLabel, const QString& destinationLabel)
    {
        if (::geteuid() != 0) {
            return QStringLiteral("cloning runs as root");
        }
        m_source = std::make_unique<LoopVolume>(sourceLabel, 16);
        m_destination = std::make_unique<LoopVolume>(destinationLabel, 16);
        if (!m_source->isMounted() || !m_destination->isMounted()) {
            return QStringLiteral("loop devices not available");
        }
        return QString();
    }
    void answerName(const QString& name)
    {
        whenShown<IInputDialog>([name](IInputDialog* sheet) {
            auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("sfInputString"));
            field->clear();
            QTest::keyClicks(field, name);
            sheet->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
        });
    }
    // The mounted volumes chosen in the source and destination pop-ups, as the user picks them.
    void chooseVolumes()
    {
        m_sync->eventDeviceListChanged();
        ASSERT_TRUE(chooseVolume(screen()->ppbChooseSourceDisk, m_source->mountPoint()));
        ASSERT_TRUE(chooseVolume(screen()->ppbChooseDestinationDisk, m_destination->mountPoint()));
    }
    // The window launched and turned to the Clone function, from this test's source volume to its
    // destination volume.
    void launchClone()
    {
        launch();
        command("toggleCloneView:");
        ASSERT_NO_FATAL_FAILURE(chooseVolumes());
    }
    // The window closed and launched again, turned to the Clone function: the project list is read back.
    void relaunchClone()
    {
        m_main->setSynchronizeController(nullptr);
        m_sync.reset();
        m_main.reset();
        ApplicationLife::shared().reset();
        launch();
        command("toggleCloneView:");
    }
    // Ticks "Never delete anything" (unticked until now) in the clone's settings sheet and closes it with OK.
    void tickNeverDelete()
    {
        whenShown<IClonePropertiesController>([](IClonePropertiesController* sheet) {
            QCheckBox* never = sheet->findChild<QCheckBox*>(QStringLiteral("optionDelete"));
            EXPECT_FALSE(never->isChecked());
            never->click();
            sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        command("actShowCloningProperties:");
    }
    // Clicks the main button; whether the run it starts ends in time.
    bool runFromMainButton()
    {
        clickMainButton(screen()->viewProcessIndicator);
        return waitForRunEnd();
    }
    // The first run of a new clone from the main button: Continue in the confirmation before it starts,
    // name as the project's name.
    void runNewClone(const QString& name)
    {
        m_alerts.answers = {0};
        answerName(name);
        ASSERT_TRUE(isMainButtonLive(screen()->viewProcessIndicator))
            << screen()->tvCloneParamsStatus->property("plainText").toString().toStdString();
        ASSERT_TRUE(runFromMainButton());
    }

    QTemporaryDir m_dir;
    ScriptedAlerts m_alerts;
    std::unique_ptr<MainWndController> m_main;
    std::unique_ptr<ISynchronizeController> m_sync;
    std::unique_ptr<LoopVolume> m_source;
    std::unique_ptr<LoopVolume> m_destination;
};

} // namespace

// Mounts the test's two volumes, or skips the test where it cannot clone here.
#define VX_MOUNT_VOLUMES_OR_SKIP(sourceLabel, destinationLabel)                                                        \
    do {                                                                                                               \
        if (const QString why = mountVolumes(sourceLabel, destinationLabel); !why.isEmpty()) {                         \
            GTEST_SKIP() << why.toStdString();                                                                         \
        }                                                                                                              \
    } while (false)

TEST_F(SynchronizerWindowPathTest, CloneWithoutAFolderThenATwoWaySynchronisation)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("PATHSRC"), QStringLiteral("PATHDST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/keep/deep")));
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/skip/inner")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/keep/deep/a.txt"), "kept"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/skip/inner/b.txt"), "left out"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/top.txt"), "top"));

    launch();
    const int top = m_main->window()->geometry().top();

    // Clone: the two volumes in the pop-ups, "skip" unchecked in the tree, run from the main button.
    command("toggleCloneView:");
    ASSERT_EQ(m_main->window()->contentView(), screen());
    ASSERT_EQ(m_main->window()->bookmarkListView(), screen()->bmlSynchronList);
    EXPECT_FALSE(m_main->window()->statusLine()->isVisible());
    EXPECT_EQ(screen()->tvSyncModeContaiter->currentIndex(), 1);
    ASSERT_NO_FATAL_FAILURE(chooseVolumes());
    QTreeView* tree = screen()->ovDiskContent;
    const QModelIndex skip = m_sync->cloneContentModel()->indexForPath(s + QStringLiteral("/skip"));
    ASSERT_TRUE(skip.isValid());
    tree->setFocus();
    tree->setCurrentIndex(skip.siblingAtColumn(CloneContentModel::ColumnIncluded));
    QTest::keyClick(tree, Qt::Key_Space);
    ASSERT_EQ(skip.siblingAtColumn(CloneContentModel::ColumnIncluded).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("System copy")));
    QMap<QString, QByteArray> expected = contents(s);
    expected.remove(QStringLiteral("skip"));
    expected.remove(QStringLiteral("skip/inner"));
    expected.remove(QStringLiteral("skip/inner/b.txt"));
    EXPECT_EQ(contents(d), expected);
    const int cloneRow = m_sync->selectedRowIndexInBookmarkListView(nullptr);

    // Synchronize: a two-way project of two folders dropped on the top panel.
    command("toggleSynchronizeView:");
    EXPECT_EQ(screen()->tvSyncModeContaiter->currentIndex(), 0);
    const QString a = m_dir.filePath(QStringLiteral("A"));
    const QString b = m_dir.filePath(QStringLiteral("B"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    ASSERT_TRUE(writeFile(a + QStringLiteral("/from-a.txt"), "a1"));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/from-b.txt"), "b1"));
    command("newSynchron:");
    IVXSynchronizerTopPanel* panel = screen()->viewTopPanel;
    ASSERT_TRUE(dropOn(panel, QPoint(60, panel->height() - 20), {QUrl::fromLocalFile(a)}));
    ASSERT_TRUE(dropOn(panel, QPoint(panel->width() - 60, panel->height() - 20), {QUrl::fromLocalFile(b)}));
    panel->directionMenu()->actions().at(2)->trigger();
    answerName(QStringLiteral("Both ways"));
    ASSERT_TRUE(runFromMainButton());
    EXPECT_EQ(contents(a), contents(b));

    // A change on each side, then a run: both sides hold both changes and nothing is gone.
    ASSERT_TRUE(writeFile(a + QStringLiteral("/from-a.txt"), "a2"));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/from-b.txt"), "b2"));
    setFileTime(a + QStringLiteral("/from-a.txt"), 2000000000);
    setFileTime(b + QStringLiteral("/from-b.txt"), 2000000000);
    ASSERT_TRUE(runFromMainButton());
    for (const QString& side : {a, b}) {
        EXPECT_EQ(readFile(side + QStringLiteral("/from-a.txt")), QByteArray("a2")) << side.toStdString();
        EXPECT_EQ(readFile(side + QStringLiteral("/from-b.txt")), QByteArray("b2")) << side.toStdString();
        EXPECT_EQ(contents(side).size(), 2);
    }

    // Switching function keeps the window's top edge and each function's selection.
    const int syncRow = m_sync->selectedRowIndexInBookmarkListView(nullptr);
    command("toggleBackupView:");
    EXPECT_EQ(m_main->window()->geometry().top(), top);
    command("toggleCloneView:");
    EXPECT_EQ(m_sync->selectedRowIndexInBookmarkListView(nullptr), cloneRow);
    EXPECT_EQ(m_main->window()->geometry().top(), top);
    command("toggleSynchronizeView:");
    EXPECT_EQ(m_sync->selectedRowIndexInBookmarkListView(nullptr), syncRow);
    EXPECT_EQ(m_main->window()->geometry().top(), top);
}

// A clone made from the window's new-project row removes from the destination what the source lacks, as
// the confirmation before it says. With "Never delete anything" ticked in its settings the confirmation
// says that such files are kept, and they are.
TEST_F(SynchronizerWindowPathTest, CloneFromTheNewProjectRowDeletesWhatTheSourceLacksUnlessToldNever)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("DELSRC"), QStringLiteral("DELDST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    // rsync deletes as root here: both ends are this test's own volumes.
    ASSERT_TRUE(d.startsWith(QDir::tempPath() + QLatin1Char('/'))) << d.toStdString();
    ASSERT_TRUE(s.startsWith(QDir::tempPath() + QLatin1Char('/'))) << s.toStdString();
    ASSERT_NE(s, d);
    ASSERT_TRUE(writeFile(s + QStringLiteral("/a.txt"), "from the source"));
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/old")));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/old/stale.txt"), "only on the destination"));

    ASSERT_NO_FATAL_FAILURE(launchClone());
    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Disk copy")));
    ASSERT_EQ(m_alerts.asked.size(), 1);
    EXPECT_TRUE(m_alerts.asked[0].informativeText.startsWith(
        QStringLiteral("Note that this will delete files on the destination disk")));
    EXPECT_EQ(readFile(d + QStringLiteral("/a.txt")), QByteArray("from the source"));
    EXPECT_FALSE(QFileInfo::exists(d + QStringLiteral("/old"))) << "a stale folder survived the clone";
    const CObjPointer<ISynchron> project = m_sync->synchronContainer()->currentSynchronByType(ISynchronTypeClone);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name(), QStringLiteral("Disk copy"));
    EXPECT_TRUE(project->lastSyncDate().isValid());

    // "Never delete anything" in the clone's settings, then another clone.
    tickNeverDelete();
    EXPECT_FALSE(project->isOptionDelete());
    ASSERT_TRUE(writeFile(d + QStringLiteral("/stale.txt"), "only on the destination"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/b.txt"), "new on the source"));
    ILogDrawerController::sharedLogWindowController()->clearView();
    m_alerts.answers = {0};
    ASSERT_TRUE(runFromMainButton());
    ASSERT_EQ(m_alerts.asked.size(), 2);
    EXPECT_FALSE(m_alerts.asked[1].informativeText.contains(QStringLiteral("delete")))
        << m_alerts.asked[1].informativeText.toStdString();
    EXPECT_EQ(readFile(d + QStringLiteral("/b.txt")), QByteArray("new on the source"));
    EXPECT_EQ(readFile(d + QStringLiteral("/stale.txt")), QByteArray("only on the destination"));
    const QString log = ILogDrawerController::sharedLogWindowController()->text();
    EXPECT_TRUE(log.contains(QStringLiteral("No file is deleted in this run"))) << log.toStdString();
}

// A clone with "Never delete anything" ticked, onto a destination whose file has the name of a source
// folder: the destination's file stays, the name is logged with both kinds and the clone warns.
TEST_F(SynchronizerWindowPathTest, CloneThatNeverDeletesKeepsTheDestinationsFileWhereTheSourceHasAFolder)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("KINDSRC"), QStringLiteral("KINDDST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    ASSERT_TRUE(s.startsWith(QDir::tempPath() + QLatin1Char('/'))) << s.toStdString();
    ASSERT_TRUE(d.startsWith(QDir::tempPath() + QLatin1Char('/'))) << d.toStdString();
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/conflict")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/conflict/inside.txt"), "in the source's folder"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/new.txt"), "new on the source"));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/conflict"), "the destination's file"));

    ASSERT_NO_FATAL_FAILURE(launchClone());
    tickNeverDelete();
    ILogDrawerController::sharedLogWindowController()->clearView();
    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Keeping copy")));
    ASSERT_EQ(m_alerts.asked.size(), 1);
    EXPECT_FALSE(m_alerts.asked[0].informativeText.contains(QStringLiteral("delete")))
        << m_alerts.asked[0].informativeText.toStdString();

    EXPECT_EQ(readFile(d + QStringLiteral("/conflict")), QByteArray("the destination's file"));
    EXPECT_EQ(readFile(d + QStringLiteral("/new.txt")), QByteArray("new on the source"));
    const QString log = ILogDrawerController::sharedLogWindowController()->text();
    EXPECT_TRUE(
        log.contains(QStringLiteral("\"conflict\" is a folder in %1 and a file in %2: left as it is").arg(s, d)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Cloning was successful with some warnings."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("No file is deleted in this run"))) << log.toStdString();
}

// The same with a name that is not UTF-8: t\xff, a folder on the source and a file on the destination,
// leaves out itself alone. The ordinary tA beside it arrives, and the destination's t\xff stays a file.
TEST_F(SynchronizerWindowPathTest, CloneThatNeverDeletesLeavesOutOnlyTheConflictWhoseNameIsNotUtf8)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("BYTESRC"), QStringLiteral("BYTEDST"));
    const std::string s = QFile::encodeName(m_source->mountPoint()).toStdString();
    const std::string d = QFile::encodeName(m_destination->mountPoint()).toStdString();
    const auto write = [](const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    };
    ASSERT_EQ(::mkdir((s + "/t\xff").c_str(), 0755), 0);
    write(s + "/t\xff/inside.txt", "in the source's folder");
    write(s + "/tA", "ticked and ordinary");
    write(d + "/t\xff", "the destination's file");

    ASSERT_NO_FATAL_FAILURE(launchClone());
    tickNeverDelete();
    ILogDrawerController::sharedLogWindowController()->clearView();
    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Byte names")));

    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
    };
    EXPECT_EQ(read(d + "/tA"), "ticked and ordinary");
    struct stat info = {};
    ASSERT_EQ(::lstat((d + "/t\xff").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read(d + "/t\xff"), "the destination's file");
    const QString log = ILogDrawerController::sharedLogWindowController()->text();
    EXPECT_TRUE(log.contains(QStringLiteral("\"t\\377\" is a folder in %1 and a file in %2: left as it is")
                                 .arg(m_source->mountPoint(), m_destination->mountPoint())))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Cloning was successful with some warnings."))) << log.toStdString();
}

// The clone tree's check boxes, clicked as a user does: keep unticked, then opened, G opened and g1.txt
// ticked. The tree shows keep and G mixed and only g1.txt of them ticked; the clone copies exactly that,
// the project leaves out other.txt and g2.txt, and the tree shows the same once the project is read back
// by a new start.
TEST_F(SynchronizerWindowPathTest, CloneCopiesWhatTheTreeShowsAndShowsItAgainAfterARestart)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("TICKSRC"), QStringLiteral("TICKDST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    ASSERT_TRUE(QDir().mkpath(s + QStringLiteral("/keep/G")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/keep/other.txt"), "other"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/keep/G/g1.txt"), "g1"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/keep/G/g2.txt"), "g2"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/top.txt"), "top"));

    ASSERT_NO_FATAL_FAILURE(launchClone());
    const int included = CloneContentModel::ColumnIncluded;
    const auto row = [this](const QString& path) {
        return m_sync->cloneContentModel()->indexForPath(path);
    };
    const auto shown = [&] {
        QStringList out;
        for (const char* name : {"keep", "keep/other.txt", "keep/G", "keep/G/g1.txt", "keep/G/g2.txt", "top.txt"}) {
            const QModelIndex index = row(s + QLatin1Char('/') + QLatin1String(name));
            out << QStringLiteral("%1=%2")
                       .arg(QLatin1String(name))
                       .arg(index.isValid() ? outlineIncluded(index, included) : -1);
        }
        return out.join(u' ');
    };
    QTreeView* tree = screen()->ovDiskContent;
    ASSERT_TRUE(row(s + QStringLiteral("/keep")).isValid());
    clickIncludedBox(tree, row(s + QStringLiteral("/keep")), included);
    clickOutlineBranch(tree, row(s + QStringLiteral("/keep")));
    ASSERT_TRUE(row(s + QStringLiteral("/keep/G")).isValid());
    clickOutlineBranch(tree, row(s + QStringLiteral("/keep/G")));
    ASSERT_TRUE(row(s + QStringLiteral("/keep/G/g1.txt")).isValid());
    clickIncludedBox(tree, row(s + QStringLiteral("/keep/G/g1.txt")), included);
    const QString ticks = QStringLiteral("keep=1 keep/other.txt=0 keep/G=1 keep/G/g1.txt=2 keep/G/g2.txt=0 top.txt=2");
    ASSERT_EQ(shown().toStdString(), ticks.toStdString());

    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Ticks")));
    QMap<QString, QByteArray> expected;
    expected[QStringLiteral("keep")] = "/";
    expected[QStringLiteral("keep/G")] = "/";
    expected[QStringLiteral("keep/G/g1.txt")] = "g1";
    expected[QStringLiteral("top.txt")] = "top";
    EXPECT_EQ(listing(contents(d)), listing(expected));
    const CObjPointer<ISynchron> project = m_sync->synchronContainer()->currentSynchronByType(ISynchronTypeClone);
    ASSERT_TRUE(project);
    QStringList excluded = project->excludePathListArray();
    excluded.sort();
    EXPECT_EQ(excluded.join(u' ').toStdString(),
              (s + QStringLiteral("/keep/G/g2.txt ") + s + QStringLiteral("/keep/other.txt")).toStdString());

    // A new start reads the project back.
    ASSERT_NO_FATAL_FAILURE(relaunchClone());
    ASSERT_EQ(m_sync->synchronContainer()->currentSynchronByType(ISynchronTypeClone)->name(), QStringLiteral("Ticks"));
    tree = screen()->ovDiskContent;
    ASSERT_TRUE(row(s + QStringLiteral("/keep")).isValid());
    clickOutlineBranch(tree, row(s + QStringLiteral("/keep")));
    ASSERT_TRUE(row(s + QStringLiteral("/keep/G")).isValid());
    clickOutlineBranch(tree, row(s + QStringLiteral("/keep/G")));
    EXPECT_EQ(shown().toStdString(), ticks.toStdString());
}

// A folder whose name is not UTF-8 (the byte 0xFE) shows in the clone tree as a folder with its date and
// an arrow to open it; unticked, the clone leaves it out while its ticked neighbour arrives, and a new start
// shows it unticked again.
TEST_F(SynchronizerWindowPathTest, AFolderWhoseNameIsNotUtf8IsLeftOutWhenUnticked)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("UNTICKSRC"), QStringLiteral("UNTICKDST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    const QByteArray folder = QFile::encodeName(s) + "/u\xfe";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const int fd = ::open((folder + "/inner.txt").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "inner", 5), 5);
    ::close(fd);
    ASSERT_TRUE(writeFile(s + QStringLiteral("/plain.txt"), "plain"));
    struct stat folderInfo = {};
    ASSERT_EQ(::stat(folder.constData(), &folderInfo), 0);
    const QString folderDate = QDateTime::fromSecsSinceEpoch(folderInfo.st_mtim.tv_sec, Qt::UTC)
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    ASSERT_NO_FATAL_FAILURE(launchClone());
    QTreeView* tree = screen()->ovDiskContent;
    // The row shows the byte as a replacement character.
    const QString shownName = QStringLiteral("u\uFFFD");
    QModelIndex row = outlineRowNamed(tree, shownName);
    ASSERT_TRUE(row.isValid()) << outlineNamesBelow(tree).join(u' ').toStdString();
    EXPECT_EQ(row.siblingAtColumn(CloneContentModel::ColumnKind).data().toString().toStdString(), "--");
    EXPECT_EQ(row.siblingAtColumn(CloneContentModel::ColumnDateModified).data().toString().toStdString(),
              folderDate.toStdString());
    EXPECT_TRUE(tree->model()->hasChildren(row));
    const auto iconImage = [](const QIcon& icon) {
        return icon.pixmap(16, 16).toImage();
    };
    const QFileIconProvider icons;
    ASSERT_NE(iconImage(icons.icon(QAbstractFileIconProvider::Folder)),
              iconImage(icons.icon(QAbstractFileIconProvider::File)));
    EXPECT_TRUE(iconImage(row.data(Qt::DecorationRole).value<QIcon>())
                == iconImage(icons.icon(QAbstractFileIconProvider::Folder)))
        << "the row does not show the folder icon";
    clickOutlineBranch(tree, row);
    EXPECT_TRUE(tree->isExpanded(row));
    EXPECT_EQ(outlineNamesBelow(tree, row).join(u' ').toStdString(), "inner.txt");
    clickIncludedBox(tree, row, CloneContentModel::ColumnIncluded);
    ASSERT_EQ(outlineIncluded(row, CloneContentModel::ColumnIncluded), Qt::Unchecked);

    tickNeverDelete();
    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Bytes")));
    EXPECT_EQ(readFile(d + QStringLiteral("/plain.txt")), QByteArray("plain"));
    const QByteArray cloned = QFile::encodeName(d) + "/u\xfe";
    EXPECT_NE(::access(cloned.constData(), F_OK), 0) << "the unticked folder was cloned";
    EXPECT_EQ(contents(d).size(), 1) << listing(contents(d));

    // A new start reads the project back.
    ASSERT_NO_FATAL_FAILURE(relaunchClone());
    ASSERT_EQ(m_sync->synchronContainer()->currentSynchronByType(ISynchronTypeClone)->name(), QStringLiteral("Bytes"));
    tree = screen()->ovDiskContent;
    row = outlineRowNamed(tree, shownName);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(outlineIncluded(row, CloneContentModel::ColumnIncluded), Qt::Unchecked);
    EXPECT_EQ(outlineIncluded(outlineRowNamed(tree, QStringLiteral("plain.txt")), CloneContentModel::ColumnIncluded),
              Qt::Checked);
}

// A data volume's own dev/, run/, tmp/ (and proc/, sys/, a swap file) are the user's files: the tree
// lists them and the clone copies them byte for byte, also over older copies on the destination. The
// file system's lost+found stays hidden.
TEST_F(SynchronizerWindowPathTest, ADataVolumesSystemNamedFoldersAreListedAndCloned)
{
    VX_MOUNT_VOLUMES_OR_SKIP(QStringLiteral("DATASRC"), QStringLiteral("DATADST"));
    const QString s = m_source->mountPoint();
    const QString d = m_destination->mountPoint();
    ASSERT_TRUE(QDir(s).exists(QStringLiteral("lost+found")));
    for (const char* folder : {"dev", "run/user", "tmp", "proc", "sys"}) {
        ASSERT_TRUE(QDir().mkpath(s + QLatin1Char('/') + QLatin1String(folder)));
    }
    ASSERT_TRUE(writeFile(s + QStringLiteral("/dev/project.c"), "int main() { return 0; }\n"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/run/user/r.txt"), "run"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/tmp/t.txt"), "tmp"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/proc/p.txt"), "proc"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/sys/s.txt"), "sys"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/swapfile"), "not a swap file"));
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/dev")));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/dev/project.c"), "an older copy"));

    ASSERT_NO_FATAL_FAILURE(launchClone());
    QStringList names = outlineNamesBelow(screen()->ovDiskContent);
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), "dev proc run swapfile sys tmp");

    ASSERT_NO_FATAL_FAILURE(runNewClone(QStringLiteral("Data disk")));
    EXPECT_EQ(listing(contents(d)), listing(contents(s)));
}

// A new synchronisation of a home folder, every setting as it comes, copies the hidden folders where the
// mail, the keys and the settings live; "Exclude invisible files" ticked in its settings sheet leaves
// them out of the next run, as it always did.
TEST_F(SynchronizerWindowPathTest, NewSynchronisationCopiesTheHiddenFilesUnlessTheBoxIsTicked)
{
    const QString home = m_dir.filePath(QStringLiteral("home/me"));
    const QString mirror = m_dir.filePath(QStringLiteral("home/Mirror"));
    for (const char* relative : {".ssh/id_ed25519",
                                 ".thunderbird/prof/Inbox",
                                 ".local/share/evolution/mail/box",
                                 ".bashrc",
                                 "Documents/d.txt"}) {
        const QString path = home + QLatin1Char('/') + QLatin1String(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeFile(path, QByteArray(relative) + '\n'));
    }
    ASSERT_TRUE(QDir().mkpath(mirror));

    launch();
    command("toggleSynchronizeView:");
    command("newSynchron:");
    IVXSynchronizerTopPanel* panel = screen()->viewTopPanel;
    ASSERT_TRUE(dropOn(panel, QPoint(60, panel->height() - 20), {QUrl::fromLocalFile(home)}));
    ASSERT_TRUE(dropOn(panel, QPoint(panel->width() - 60, panel->height() - 20), {QUrl::fromLocalFile(mirror)}));
    answerName(QStringLiteral("me"));
    ASSERT_TRUE(runFromMainButton());
    EXPECT_EQ(listing(contents(mirror)), listing(contents(home)));
    EXPECT_EQ(contents(mirror).size(), 13);

    bool shownTicked = true;
    whenShown<ISynchronPropertiesController>([&shownTicked](ISynchronPropertiesController* sheet) {
        QCheckBox* box = sheet->excludeInvisible();
        shownTicked = box->isChecked();
        const QPoint at = box->mapTo(sheet, QPoint(8, box->height() / 2));
        QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {}, at);
        QPushButton* ok = sheet->findChild<QPushButton*>(QStringLiteral("okButton"));
        QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {}, ok->mapTo(sheet, ok->rect().center()));
    });
    screen()->btnProperties->click();
    EXPECT_FALSE(shownTicked);
    ASSERT_TRUE(QDir(mirror).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(mirror));
    ASSERT_TRUE(runFromMainButton());
    const QMap<QString, QByteArray> documents {{QStringLiteral("Documents"), QByteArray("/")},
                                              {QStringLiteral("Documents/d.txt"), QByteArray("Documents/d.txt\n")}};
    EXPECT_EQ(listing(contents(mirror)), listing(documents));
}
