/*
 * Checks the layer between the engine and its windows: the hold that keeps job output back while a
 * dialog is up, alerts, menu commands, skin images, stored window frames, the single instance
 * socket and the libraries the engine links. The tests of the hold let data arrive while a hold or
 * dialog is active and then run the loop again, to show that the data is delayed, kept in order
 * and not lost. Since modal calls block, whatever has to happen during a dialog is set up
 * beforehand with a timer or a callback.
 */
#include "Shell/ShellSupport.h"

#include "Platform/Process/ModalHold.h"
#include "Platform/Process/StreamReader.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/SingleInstance.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/WindowGeometry.h"
#include "Stowen/Tasks/ITaskWrapper.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <string>

#include <unistd.h>

namespace {

// Runs the event loop for a while, as a dialog's own loop would.
void runLoopFor(int msecs)
{
    QDeadlineTimer deadline(msecs);
    // The loop sleeps until an event comes; the ticking timer wakes it to look at the deadline.
    QTimer tick;
    // A tick every 20 ms limits how far the wait can run past its deadline.
    tick.start(20);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Gathers the text of all deliveries and counts the end reports instead of setting a flag, so that
// a job reported twice shows up as 2.
struct JobRecorder : ITaskWrapperController
{
    QString output;
    int finished = 0;
    void processFinished() override
    {
        ++finished;
    }
    void processStarted() override
    {
    }
    void appendOutput(const QString& text, int, bool, WritePipe*, int) override
    {
        output += text;
    }
};

} // namespace

TEST(ModalHoldTest, OutputArrivingDuringAModalRunWaitsAndComesInOrder)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The reader takes over the read end. The test keeps the write end and has to close it itself,
    // since the reader sees the end of the stream only then.
    StreamReader reader {UniqueFd(fds[0])};
    QByteArray received;
    bool ended = false;
    reader.setHandlers(
        [&](const QByteArray& data) {
            received += data;
        },
        [&] {
            ended = true;
        });
    reader.start();
    {
        ModalHold::Guard hold;
        ASSERT_EQ(::write(fds[1], "one\n", 4), 4);
        // The bytes already lie in the pipe while the loop runs, so without the hold the handler
        // would be called here.
        runLoopFor(100);
        ASSERT_EQ(::write(fds[1], "two\n", 4), 4);
        ::close(fds[1]);
        // Now the end of the stream is waiting as well; it must be held back just like the data.
        runLoopFor(100);
        EXPECT_TRUE(received.isEmpty());
        EXPECT_FALSE(ended);
    }
    ASSERT_TRUE(spinUntil([&] {
        return ended;
    }));
    // The wait stopped at the end signal, so both pieces were delivered before it and in the order
    // they were written.
    EXPECT_EQ(received, QByteArray("one\ntwo\n"));
}

TEST(ModalHoldTest, AJobThatEndsDuringAModalDialogIsReportedOnceAfterIt)
{
    JobRecorder recorder;
    ITaskWrapper runner(
        &recorder,
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo first; echo second >&2")},
        1,
        {},
        0,
        {},
        0,
        1,
        0,
        1);
    ScriptedAlerts alerts;
    // Runs inside Alert::run in place of a visible box, so the job starts and ends while the alert
    // still counts as open.
    alerts.onShow = [&](const AlertRequest&) {
        runner.startProcess();
        // The tool writes and ends while the alert is up: nothing reaches the controller.
        runLoopFor(1300);
        EXPECT_TRUE(recorder.output.isEmpty());
        EXPECT_EQ(recorder.finished, 0);
    };
    AlertRequest request;
    request.messageText = QStringLiteral("A question");
    Alert::run(request);
    ASSERT_TRUE(spinUntil([&] {
        return recorder.finished > 0;
    }));
    // Looked for one by one, since nothing fixes the order in which text from stdout and stderr
    // arrives.
    EXPECT_TRUE(recorder.output.contains(QStringLiteral("first\n")));
    EXPECT_TRUE(recorder.output.contains(QStringLiteral("second\n")));
    // Gives a second end report time to arrive before the count is checked.
    runLoopFor(300);
    EXPECT_EQ(recorder.finished, 1);
}

// A controller that opens a real dialog from inside an output delivery, as the volume question of a
// restore does: further output and the end of the job wait until the dialog closes, whether the dialog
// holds engine work (a question) or keeps it live (a countdown or a burn's progress).
class DialogInsideDeliveryTest : public ::testing::TestWithParam<ModalSession::Work>
{
};

TEST_P(DialogInsideDeliveryTest, FurtherOutputAndTheEndWaitUntilTheDialogCloses)
{
    // depth is the number of appendOutput calls now on the stack and deepest the highest it
    // reached; 1 means that no delivery ever started inside another. The two counters with
    // DuringDialog in their names go up only for calls that arrive while depth is above 0.
    struct Controller : ITaskWrapperController
    {
        QStringList pieces;
        int finished = 0;
        int depth = 0;
        int deepest = 0;
        int finishedDuringDialog = 0;
        int piecesDuringDialog = 0;
        bool dialogShown = false;
        ModalSession::Work work = ModalSession::Work::Held;
        void processFinished() override
        {
            ++finished;
            if (depth > 0) {
                ++finishedDuringDialog;
            }
        }
        void processStarted() override
        {
        }
        void appendOutput(const QString& text, int, bool, WritePipe* input, int) override
        {
            if (depth > 0) {
                ++piecesDuringDialog;
            }
            pieces << text;
            // Raised before the dialog opens and lowered after it has closed. A delivery that
            // slipped in during the dialog would find depth at 1 and push deepest to 2.
            deepest = std::max(deepest, ++depth);
            if (!dialogShown && text.contains(QStringLiteral("ask"))) {
                dialogShown = true;
                // The script waits in "read" until it gets this line. Answering before the dialog
                // opens lets it write the rest and end while the dialog is up.
                if (input) {
                    (void)input->writeLine(QStringLiteral("go"));
                }
                // The tool goes on writing and ends while the dialog is up.
                QDialog dialog;
                // Set before run(), which blocks. With the dialog as its context the timer cannot
                // fire once the dialog is gone.
                QTimer::singleShot(1500, &dialog, &QDialog::accept);
                ModalSession::run(&dialog, work);
            }
            --depth;
        }
    } controller;
    controller.work = GetParam();
    // Everything goes to stderr, so the three lines share one stream and keep their order. The
    // answer "go" comes back as "after go", which proves that the input reached the script.
    ITaskWrapper runner(&controller,
                        {QStringLiteral("/bin/sh"),
                         QStringLiteral("-c"),
                         QStringLiteral("echo ask >&2; read answer; echo \"after $answer\" >&2; echo last >&2")},
                        1,
                        {},
                        0,
                        {},
                        0,
                        1,
                        0,
                        1);
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] {
        return controller.finished > 0;
    }));
    EXPECT_EQ(controller.deepest, 1);
    EXPECT_EQ(controller.piecesDuringDialog, 0);
    EXPECT_EQ(controller.finishedDuringDialog, 0);
    // Joined before comparing, because the output may be cut into pieces at any point.
    EXPECT_EQ(controller.pieces.join(QString()), QStringLiteral("ask\nafter go\nlast\n"));
    runLoopFor(300);
    EXPECT_EQ(controller.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(ModalHold,
                         DialogInsideDeliveryTest,
                         ::testing::Values(ModalSession::Work::Held, ModalSession::Work::KeptLive),
                         [](const ::testing::TestParamInfo<ModalSession::Work>& info) {
                             // The text becomes the end of the test's name, so a failure tells
                             // which kind of dialog work was running.
                             return std::string(info.param == ModalSession::Work::Held ? "Held" : "KeptLive");
                         });

TEST(ModalHoldTest, DialogRunsUnderTheHold)
{
    bool heldInside = false;
    QDialog dialog;
    // The slot runs in the dialog's own event loop, so it sees the state during the modal run; the
    // check after run() shows that the hold is given back.
    QTimer::singleShot(50, &dialog, [&] {
        heldInside = ModalHold::isHeld();
        dialog.accept();
    });
    EXPECT_EQ(ModalSession::run(&dialog), QDialog::Accepted);
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(ModalHold::isHeld());
}

TEST(AlertTest, MessageBoxHasTheButtonsInOrderWithTheFirstAsDefault)
{
    QWidget window;
    AlertRequest request;
    request.style = AlertRequest::Style::Critical;
    request.messageText = QStringLiteral("Title");
    request.informativeText = QStringLiteral("Details");
    request.buttons = {QStringLiteral("Exit"), QStringLiteral("Continue")};
    request.window = &window;
    // The box is built but not run, so its buttons can be looked at without a modal loop. The
    // number in a button's object name is its index in the request.
    std::unique_ptr<QMessageBox> box = MessageBoxAlertPresenter::makeBox(request);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    auto* first = box->findChild<QPushButton*>(QStringLiteral("alertButton0"));
    auto* second = box->findChild<QPushButton*>(QStringLiteral("alertButton1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Exit"));
    EXPECT_EQ(second->text(), QStringLiteral("Continue"));
    EXPECT_EQ(box->defaultButton(), first);
    // The roles follow the position and not the text: Enter takes the first button, and Escape the
    // second, which here means "Continue".
    EXPECT_EQ(box->escapeButton(), second);
}

TEST(AlertTest, RealBoxAnswersTheClickedButtonAndShowsAHiddenParent)
{
    QWidget window;
    AlertRequest request;
    request.messageText = QStringLiteral("Quit?");
    request.buttons = {QStringLiteral("Terminate and Quit"), QStringLiteral("Cancel")};
    request.window = &window;
    // Set before run() blocks. run() does not hand out its box, so the timer looks for a visible
    // message box among the top-level widgets.
    QTimer::singleShot(100, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                box->findChild<QPushButton*>(QStringLiteral("alertButton1"))->click();
            }
        }
    });
    MessageBoxAlertPresenter boxes;
    // The answer is the index of the clicked button: alertButton1 gives 1.
    EXPECT_EQ(boxes.run(request), 1);
    // The test never shows this window, so the presenter must have done it before opening the box
    // on it.
    EXPECT_TRUE(window.isVisible());
}

TEST(CommandRouterTest, ValidationRunsWhenTheMenuShowsAndAgainWhenTheCommandFires)
{
    QWidget window;
    CommandRouter router(&window);
    int runs = 0;
    // Captured by reference, so the test can change the validator's answer without installing a
    // new one.
    bool allowed = false;
    router.addCommand(QStringLiteral("go:"), QStringLiteral("Go"), QKeySequence(Qt::CTRL | Qt::Key_G), [&] {
        ++runs;
    });
    router.setValidator([&](const QString&, QAction*) {
        return allowed;
    });
    QMenu bar;
    QMenu* menu = router.addMenu(&bar, QStringLiteral("File"), {QStringLiteral("go:")});
    // The menu's signals are sent by hand, so no popup has to open. The validator says no, and the
    // action is greyed out while the menu is up.
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(router.action(QStringLiteral("go:"))->isEnabled());
    // Closing the menu has to enable the action again, because Qt does not fire the shortcut of a
    // disabled action.
    Q_EMIT menu->aboutToHide();
    // A shortcut reaches the command, which validates again.
    EXPECT_TRUE(router.action(QStringLiteral("go:"))->isEnabled());
    router.action(QStringLiteral("go:"))->trigger();
    // The action was enabled, yet the handler did not run: the validator was asked again at the
    // moment of the trigger.
    EXPECT_EQ(runs, 0);
    allowed = true;
    router.action(QStringLiteral("go:"))->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(router.trigger(QStringLiteral("unknown:")));
    EXPECT_EQ(router.action(QStringLiteral("go:"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
}

TEST(SkinImagesTest, SharedImagesAreTheProjectsOwnAndSizesAreKnown)
{
    // Drops whatever earlier tests loaded, so the images are loaded afresh here.
    SkinImages::reset();
    SkinImages::loadGraphics();
    for (const QString& name : SkinImages::sharedNames()) {
        EXPECT_TRUE(SkinImages::exists(name)) << name.toStdString();
    }
    EXPECT_EQ(SkinImages::size(QStringLiteral("blankImage")), QSize(1, 1));
    EXPECT_EQ(SkinImages::size(QStringLiteral("VX_blue_but")), QSize(72, 72));
    // With no size asked for, the image's own 72 x 72 at scale 2.0 gives 144 x 144 device pixels,
    // so (72, 72) below is the centre.
    const QPixmap button = SkinImages::pixmap(QStringLiteral("VX_blue_but"), QSize(), 2.0);
    EXPECT_EQ(button.size(), QSize(144, 144));
    const QImage image = button.toImage();
    EXPECT_NE(image.pixelColor(72, 72).alpha(), 0); // painted in the middle
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0); // transparent outside the circle
    EXPECT_FALSE(SkinImages::exists(QStringLiteral("no such image")));
    // An unknown name gives a null pixmap and no substitute picture.
    EXPECT_TRUE(SkinImages::pixmap(QStringLiteral("no such image")).isNull());
}

TEST(WindowGeometryTest, BottomLeftConversionAndStoredFrames)
{
    const QRect area(0, 0, 1280, 800);
    // Only y changes: height of the area minus y minus height of the rectangle, here 800 - 0 - 50
    // = 750. Applying it twice gives the start again: 800 - 7 - 30 = 763, then 800 - 763 - 30 = 7.
    EXPECT_EQ(WindowGeometry::flipped(QRect(10, 0, 100, 50), area), QRect(10, 750, 100, 50));
    EXPECT_EQ(WindowGeometry::flipped(WindowGeometry::flipped(QRect(3, 7, 20, 30), area), area), QRect(3, 7, 20, 30));

    // A domain of its own keeps the test away from the frames the program stores. Its file is
    // removed first as well, in case an aborted run left one behind.
    const QString domain = QStringLiteral("com.tolvane.varnex2.geometrytest");
    QFile::remove(Paths::domainFile(domain));
    EXPECT_FALSE(WindowGeometry::loadFrame(domain, QStringLiteral("MainWindowFrame")));
    ASSERT_TRUE(WindowGeometry::saveFrame(domain, QStringLiteral("MainWindowFrame"), QRect(40, 50, 600, 500)));
    EXPECT_EQ(WindowGeometry::loadFrame(domain, QStringLiteral("MainWindowFrame")), QRect(40, 50, 600, 500));
    // A frame without width is ignored.
    ASSERT_TRUE(WindowGeometry::saveFrame(domain, QStringLiteral("MainWindowFrame"), QRect(40, 50, 0, 500)));
    // Saving the frame succeeded; it is loading that turns down the width of 0 and gives no frame.
    EXPECT_FALSE(WindowGeometry::loadFrame(domain, QStringLiteral("MainWindowFrame")));
    QFile::remove(Paths::domainFile(domain));
}

TEST(SingleInstanceTest, TheSocketBelongsToTheUsersFolders)
{
    const QString name = SingleInstance::serverName();
    // The uid is part of the name, so two users on one machine get different sockets.
    EXPECT_TRUE(name.contains(QStringLiteral("varnex2-%1-").arg(::getuid())));
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Another data folder must give another name, so instances with separate folders do not find
    // each other.
    qputenv("XDG_DATA_HOME", saved + "/other");
    EXPECT_NE(SingleInstance::serverName(), name);
    qputenv("XDG_DATA_HOME", saved);
    // The first name comes back with the old folder, so it is worked out from the environment at
    // each call and not remembered.
    EXPECT_EQ(SingleInstance::serverName(), name);
}

TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirstAndEnds)
{
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    SingleInstance another;
    // The name is already taken, even though both objects live in the same process.
    EXPECT_FALSE(another.listen());
    QStringList forwarded;
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activated, [&](const QStringList& arguments) {
        forwarded = arguments;
        ++activations;
    });

    // The real program, started a second time with the same folders.
    QProcess second;
    // Copies the test's own environment, data folder included, so the program arrives at the
    // socket name that "first" listens on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VX_BUNDLE_DIR "/Contents/MacOS/Varnex 2"), {QStringLiteral("-hide")});
    ASSERT_TRUE(second.waitForStarted(10000));
    // The test's event loop has to keep running here, because "first" needs it to receive the
    // arguments while the second program is waiting.
    ASSERT_TRUE(spinUntil([&] {
        return second.state() == QProcess::NotRunning;
    }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(activations, 1);
    // Only the arguments are passed on, without the program's name.
    EXPECT_EQ(forwarded, QStringList {QStringLiteral("-hide")});
    // It never opened a session of its own.
    EXPECT_FALSE(QFileInfo::exists(Paths::logsFolder()) && !QDir(Paths::logsFolder()).isEmpty()
                 && QDir(Paths::logsFolder()).entryList(QDir::Files).size() > 1);
}

TEST(EngineLinksTest, TheEngineNeverLinksQtWidgets)
{
    const QString engine = QStringLiteral(VX_ENGINE_LINKS);
    // Shows that the list set at build time is really filled; with an empty one the two checks
    // below would pass without proving anything.
    EXPECT_TRUE(engine.contains(QStringLiteral("Qt6::Core")));
    EXPECT_FALSE(engine.contains(QStringLiteral("Widgets"))) << engine.toStdString();
    EXPECT_FALSE(engine.contains(QStringLiteral("Qt6::Gui"))) << engine.toStdString();
#ifdef VX_SYNCHRONIZER_LINKS
    const QString synchronizer = QStringLiteral(VX_SYNCHRONIZER_LINKS);
    EXPECT_FALSE(synchronizer.contains(QStringLiteral("Widgets"))) << synchronizer.toStdString();
#endif
}
