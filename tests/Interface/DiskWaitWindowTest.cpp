#include "WindowStartSupport.h"

#include "NewInterface/IVXFuncSelectorView.h"
#include "Platform/Files/FileUtils.h"
#include "Road/RoadSupport.h"
#include "testsupport/DiskWaitWatch.h"

#include <QLabel>
#include <QScopeGuard>

namespace {

// How long every flush of the disk is held, as a slow disk holds it.
constexpr int kHoldMsecs = 2500;
// A click on the window during the wait comes this long after the status line tells of it.
constexpr int kClickMsecs = 300;

// What the user does while a run waits for the disk.
enum class Act
{
    Selector, // clicks Synchronize on the function selector
    Stop, // clicks the main button, which shows Stop
    Quit, // quits the application, and confirms
};

struct WaitRow
{
    const char* name;
    Act act;
};

void PrintTo(const WaitRow& row, std::ostream* out)
{
    *out << row.name;
}

// Notes the first time something of a window is drawn after a moment, and whether a run still ran then.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && from && !painted && widget && widget->window() == m_window) {
            painted = true;
            whileRunning = CBackupContainer::m_globalBackupContainer.isRunning();
        }
        return QObject::eventFilter(watched, event);
    }
    bool from = false;
    bool painted = false;
    bool whileRunning = false;

private:
    QWidget* m_window;
};

// The application with one project, Work, built once into dest: every flush of the disk is then held for
// a while, as a slow USB disk holds it, and the user acts through the window meanwhile.
class DiskWaitWindow : public WindowStartTest
{
protected:
    void SetUp() override
    {
        WindowStartTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        writeFile(source() + QStringLiteral("/a.txt"), "alpha\n");
        writeFile(source() + QStringLiteral("/big.bin"), noise(300000, 5));
        QDir().mkpath(dest());
        project =
            registry().insertNewBackup(QStringLiteral("Work"), registry().getBackupAt(registry().newBackupIndex()));
        ASSERT_FALSE(project.isNull());
        project->m_nFilters = 0;
        project->m_nMethod = CBMethodFull;
        project->m_pLocation->fillFromFullPath(dest());
        project->addItemFromDisk(source());
        coordinator->reloadList();
        choose(QStringLiteral("Work"));
        ASSERT_TRUE(buildThroughMainButton()) << logText().toStdString();
        ASSERT_EQ(project->getArchCount(), 1) << logText().toStdString();
        previous = project->getArchiveName(0);
        // Quitting closes the log file and forgets its name.
        logPath = registry().logFilePath();
        FileUtils::setFlushHold(kHoldMsecs);
    }
    void TearDown() override
    {
        FileUtils::setFlushHold(0);
        WindowStartTest::TearDown();
    }

    QString source() const
    {
        return dir.filePath(QStringLiteral("src"));
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    QStringList archivesOnDisk() const
    {
        return QDir(dest() + QStringLiteral("/Work")).entryList(QDir::Files, QDir::Name);
    }
    QLabel* statusLine() const
    {
        return controller->window()->statusLine();
    }
    IVXProcessIndicatorView* mainButton() const
    {
        return coordinator->screen()->processIndicator;
    }
    void clickMainButton()
    {
        clickAt(mainButton(), mainButton()->buttonFrame().center().toPoint());
    }
    IVXFuncSelectorView* shownSelector() const
    {
        for (IVXFuncSelectorView* selector : controller->window()->findChildren<IVXFuncSelectorView*>()) {
            if (selector->isVisible()) {
                return selector;
            }
        }
        return nullptr;
    }
    // A watch for the wait of the run about to start, that acts kClickMsecs into it; while the action
    // runs it notes whether the run still waited.
    std::unique_ptr<DiskWaitWatch> watchWait(std::function<void()> action)
    {
        return std::make_unique<DiskWaitWatch>(
            statusLine(),
            [this] {
                return statusLine()->text().contains(QLatin1String("to the disk"));
            },
            [this, action] {
                actedWhileWaiting = registry().isRunning();
                action();
            },
            kClickMsecs);
    }
    // After the action: the run has ended, and a while later no other run has started.
    void waitUntilSettled(const DiskWaitWatch& watch)
    {
        ASSERT_TRUE(spinUntil([&] {
            return watch.ranAt() >= 0 && !registry().isRunning();
        })) << log().toStdString();
        ASSERT_TRUE(spinUntil([&, until = watch.now() + 500] {
            return watch.now() >= until;
        }));
        ASSERT_TRUE(spinUntil([] {
            return !registry().isRunning();
        }));
    }
    QString log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int countInLog(const QString& text) const
    {
        return log().count(text);
    }

    CObjPointer<CBackup> project;
    QString previous;
    QString logPath;
    bool actedWhileWaiting = false;
};

class DiskWaitWindowBuild : public DiskWaitWindow, public ::testing::WithParamInterface<WaitRow>
{
};

} // namespace

// A second full build waits for the disk to take its archive. A click meanwhile is answered at once: the
// window never stands still for a second. A click on the function selector changes the function and the
// build ends as it would have; Stop, or Quit confirmed, ends it as a stopped build ends (its archive
// deleted, nothing recorded, the previous full archive kept), and no other build starts after it.
TEST_P(DiskWaitWindowBuild, TheWindowAnswersWhileABuildWaitsForTheDisk)
{
    const WaitRow row = GetParam();
    writeFile(source() + QStringLiteral("/a.txt"), "alpha, changed\n", false);
    const int buildsBefore = countInLog(QStringLiteral("Building backup\n"));
    ScriptedAlerts alerts;
    PaintWatch windowPaints(controller->window());
    std::unique_ptr<DiskWaitWatch> watch = watchWait([&] {
        switch (row.act) {
        case Act::Selector: {
            IVXFuncSelectorView* selector = shownSelector();
            const IVXFuncSelectorView::Span span = selector->spans()[2];
            windowPaints.from = true;
            clickAt(selector, QPoint((span.start + span.end) / 2, selector->height() / 2));
            break;
        }
        case Act::Stop:
            clickMainButton();
            break;
        case Act::Quit:
            (void)ApplicationLife::shared().terminate(ApplicationDelegate::QuitReason::Command);
            break;
        }
    });
    clickMainButton();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled(*watch));
    watch->stop();
    const std::string shown = log().toStdString();

    ASSERT_TRUE(watch->waitSeen()) << shown;
    EXPECT_TRUE(actedWhileWaiting) << "the click came " << watch->answerDelay() << " ms after it was made, when the "
                                   << "build had ended\n"
                                   << shown;
    EXPECT_LT(watch->answerDelay(), 1000);
    EXPECT_EQ(countInLog(QStringLiteral("Building backup\n")), buildsBefore + 1) << shown;
    if (row.act == Act::Selector) {
        EXPECT_EQ(ICommon::currentFunctionKit(), 3);
        EXPECT_TRUE(windowPaints.painted && windowPaints.whileRunning) << "the window was not drawn during the wait";
        EXPECT_LT(watch->longestStall(), 1000) << shown;
        EXPECT_EQ(countInLog(QStringLiteral("has succeeded")), 2) << shown;
        ASSERT_EQ(project->getArchCount(), 1);
        EXPECT_NE(project->getArchiveName(0), previous);
        EXPECT_EQ(archivesOnDisk().join(' ').toStdString(), project->getArchiveName(0).toStdString());
        return;
    }
    if (row.act == Act::Quit) {
        ASSERT_EQ(alerts.asked.size(), 1) << shown;
        EXPECT_EQ(alerts.asked.front().messageText,
                  QStringLiteral("Some processes are still running, quitting the program will terminate them."));
    }
    EXPECT_EQ(countInLog(QStringLiteral("Terminated by user")), 1) << shown;
    EXPECT_EQ(countInLog(QStringLiteral("has succeeded")), 1) << shown;
    ASSERT_EQ(project->getArchCount(), 1);
    EXPECT_EQ(project->getArchiveName(0).toStdString(), previous.toStdString());
    EXPECT_EQ(archivesOnDisk().join(' ').toStdString(), previous.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Acts,
                         DiskWaitWindowBuild,
                         ::testing::Values(WaitRow {"Selector", Act::Selector},
                                           WaitRow {"Stop", Act::Stop},
                                           WaitRow {"Quit", Act::Quit}),
                         [](const ::testing::TestParamInfo<WaitRow>& info) {
                             return std::string(info.param.name);
                         });

// A restore through the restore sheet waits for the disk to take the restored files: Stop meanwhile ends
// it as a stopped restore ends, and no run starts after it.
TEST_F(DiskWaitWindow, StopWhileARestoreWaitsForTheDiskStartsNoOtherRun)
{
    const int buildsBefore = countInLog(QStringLiteral("Building backup\n"));
    std::unique_ptr<DiskWaitWatch> watch = watchWait([this] {
        clickMainButton();
    });
    clickAt(coordinator->screen()->btnRestoreBackup);
    IBContentViewController* sheet = coordinator->restoreDetailsViewController();
    auto* dialog = controller->window()->findChild<QDialog*>(QStringLiteral("RestoreDetailsDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    const QString into = dir.filePath(QStringLiteral("into"));
    QDir().mkpath(into);
    answerPanel<IOpenDialog>(into);
    clickAt(sheet->_restoreTargetMatrix->button(1));
    clickAt(dialog->findChild<QPushButton*>(QStringLiteral("_restoreAllButton")));
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled(*watch));
    const std::string shown = log().toStdString();

    ASSERT_TRUE(watch->waitSeen()) << shown;
    EXPECT_TRUE(actedWhileWaiting) << "the click came " << watch->answerDelay() << " ms after it was made, when the "
                                   << "restore had ended\n"
                                   << shown;
    EXPECT_LT(watch->answerDelay(), 1000);
    EXPECT_EQ(countInLog(QStringLiteral("Restoration from archive \"%1\" has failed").arg(previous)), 1) << shown;
    EXPECT_EQ(countInLog(QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(previous)), 0) << shown;
    EXPECT_EQ(countInLog(QStringLiteral("Building backup\n")), buildsBefore) << shown;
    EXPECT_EQ(project->getArchCount(), 1);
}
