#include "Shell/ShellSupport.h"

#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/KZLightHeadButton.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

// Rectangles and sizes in failure messages as a person reads them.
static void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
static void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace {

const char* const kButtonNames[3] = {"headCloseButton", "headMinimizeButton", "headResizeButton"};

// The real main window with both functions' screens, driven through its window as a pointer drives
// it: every event goes to the window at a place, and the window hands it to the widget found there.
class HeadButtonsTest : public ShellTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ICommon::setCurrentFunctionKit(1);
        auto list = std::make_unique<ISynchronContainer>();
        auto processor = std::make_unique<ISynchronProcessor>();
        processor->setToolPath(QStringLiteral("/usr/bin/rsync"));
        list->setRunner(std::move(processor));
        sync = std::make_unique<ISynchronizeController>(std::move(list));
        launchWithScreen(viewController, coordinator, sync.get());
        ASSERT_TRUE(waitForStartupTick());
        window = controller->window();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        window->setGeometry(area.x() + 60, area.y() + 40, 760, 600);
        window->show();
        activate();
    }
    void TearDown() override
    {
        if (controller) {
            controller->setSynchronizeController(nullptr);
        }
        sync.reset();
        ShellTest::TearDown();
        ICommon::setCurrentFunctionKit(1);
        g_appClosing = 0;
    }

    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void command(const char* name)
    {
        QAction* action = controller->commands()->action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    KZLightHeadButton* button(int i) const
    {
        return window->contentView() ? window->contentView()->headButton(i) : nullptr;
    }
    // Where a person aims at head button i: its centre, in the window's coordinates.
    QPoint aim(int i) const
    {
        KZLightHeadButton* b = button(i);
        return b->mapTo(window, b->rect().center());
    }
    // A place in the window's body away from the title bar.
    QPoint body() const
    {
        return QPoint(window->width() / 2, window->height() / 3);
    }
    void clickAt(const QPoint& at)
    {
        QTest::mouseMove(window->windowHandle(), at);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    }

    // The widget under each button's centre is that button; the pointer over any of them shows the
    // hover images on all three; a press shows the pressed image and a release away from it does nothing.
    void expectButtonsAnswerThePointer(const char* when)
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(window->isActiveWindow());
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(button(i), nullptr);
            EXPECT_EQ(button(i)->objectName(), QLatin1String(kButtonNames[i]));
            QWidget* under = window->childAt(aim(i));
            EXPECT_EQ(under, button(i)) << kButtonNames[i] << " is covered by "
                                        << (under ? under->objectName().toStdString() + " ("
                                                        + under->metaObject()->className() + ")"
                                                  : std::string("nothing"));
        }
        if (::testing::Test::HasFailure()) {
            return; // a covered button answers nothing: the rest would only repeat it
        }
        const QRect before = window->geometry();
        for (int i = 0; i < 3; ++i) {
            QTest::mouseMove(window->windowHandle(), body());
            EXPECT_FALSE(button(i)->isMOver()) << kButtonNames[i];
            QTest::mouseMove(window->windowHandle(), aim(i));
            for (int k = 0; k < 3; ++k) {
                EXPECT_TRUE(button(k)->isMOver()) << "pointer over " << kButtonNames[i] << ", " << kButtonNames[k];
            }
            EXPECT_TRUE(button(i)->currentStateImage(false).endsWith(QLatin1String("_MOver")))
                << button(i)->currentStateImage(false).toStdString();
            // The list reloads while the pointer rests there (a volume mounted, a project changed).
            window->bookmarkListView()->reloadData();
            EXPECT_TRUE(button(i)->isMOver()) << "after the list reloaded under " << kButtonNames[i];
            if (i < 2) {
                // The gap to the next button still belongs to the row.
                const QPoint gap((aim(i).x() + aim(i + 1).x()) / 2, aim(i).y());
                QTest::mouseMove(window->windowHandle(), gap);
                EXPECT_TRUE(button(0)->isMOver() && button(1)->isMOver() && button(2)->isMOver())
                    << "pointer between " << kButtonNames[i] << " and " << kButtonNames[i + 1];
                QTest::mouseMove(window->windowHandle(), aim(i));
            }

            QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, aim(i));
            EXPECT_TRUE(button(i)->isDown()) << kButtonNames[i];
            EXPECT_TRUE(button(i)->currentStateImage(button(i)->isDown()).endsWith(QLatin1String("_Pressed")));
            QTest::mouseMove(window->windowHandle(), body());
            QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, body());
            EXPECT_FALSE(button(i)->isDown());
        }
        // Leaving the buttons clears the hover; nothing ran.
        QTest::mouseMove(window->windowHandle(), body());
        for (int k = 0; k < 3; ++k) {
            EXPECT_FALSE(button(k)->isMOver()) << kButtonNames[k];
        }
        EXPECT_EQ(window->geometry(), before);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_FALSE(ApplicationLife::shared().isTerminating());
    }

    IBViewController viewController;
    ICoordinator coordinator;
    std::unique_ptr<ISynchronizeController> sync;
    IVXMainWindow* window = nullptr;
};

} // namespace

TEST_P(HeadButtonsTest, TheTitleBarButtonsAnswerThePointerWhereTheyAreDrawn)
{
    command(GetParam());
    const bool backup = QByteArray(GetParam()) == "toggleBackupView:";
    ASSERT_EQ(window->contentView(),
              backup ? static_cast<IVXMainControlsView*>(coordinator.screen())
                     : static_cast<IVXMainControlsView*>(sync->screen()));
    activate();
    expectButtonsAnswerThePointer("as shown");

    // Resized by hand.
    window->resize(window->width() + 90, window->height() + 50);
    expectButtonsAnswerThePointer("after a resize");

    // The project list grows by two tabs.
    if (backup) {
        const int listHeight = window->bookmarkListView()->height();
        registry().addNewBackup(QStringLiteral("One more"));
        registry().addNewBackup(QStringLiteral("And another"));
        coordinator.reloadList();
        ASSERT_GT(window->bookmarkListView()->height(), listHeight);
        expectButtonsAnswerThePointer("after the list grew");
    }

    // Zoom: the window takes the screen's usable area, and the buttons still answer there.
    const QRect normal = window->geometry();
    clickAt(aim(2));
    EXPECT_TRUE(window->isZoomed());
    EXPECT_NE(window->size(), normal.size());
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    expectButtonsAnswerThePointer("zoomed");
    clickAt(aim(2));
    EXPECT_FALSE(window->isZoomed());
    EXPECT_EQ(window->geometry(), normal);

    // Minimise.
    clickAt(aim(1));
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    window->showNormal();
    activate();
    expectButtonsAnswerThePointer("restored after minimising");

    // Close: nothing runs, so the application quits without a question.
    ScriptedAlerts alerts;
    clickAt(aim(0));
    EXPECT_TRUE(ApplicationLife::shared().isTerminating());
    EXPECT_TRUE(MainWndController::isAppClosing());
    EXPECT_TRUE(alerts.asked.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Functions,
                         HeadButtonsTest,
                         ::testing::Values("toggleBackupView:", "toggleCloneView:", "toggleSynchronizeView:"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const QByteArray name(info.param);
                             return name.mid(6, name.size() - 6 - 5).toStdString(); // Backup, Clone, Synchronize
                         });
