// The path a user takes on the main window, on the application's own objects under a real X server:
// the window maps, a folder dropped on the list's special row becomes a project, the main button
// builds it with the real archiver, its tab shows the spinner and then its date, the main button's
// track fills and returns to the ready state. Then pixels of the screen are probed where the title
// bar, the selected tab and the main button are drawn. Prints one line per check ("ok ..." or
// "FAILED ...") and ends with 0 only when all passed.
//   vx_window_path OUT.png
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/ICoordinator.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXFuncSelectorView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <cstdio>

namespace {

// Raised by check() and read once at the end of main() for the exit code.
int s_failures = 0;

// Records a result and goes on, so one failure does not hide later ones; main() returns early
// itself where it cannot continue. The flush keeps the lines already printed if the process dies
// later. WindowPathTest searches this output for "FAILED" and for the line about the blue button,
// so the wording matters there.
void check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) {
        ++s_failures;
    }
}

// Runs the event loop until done() is true or the time is up. The callers here ignore the result
// and let the checks that follow report a timeout.
bool spin(const std::function<bool()>& done, int msecs)
{
    return QTest::qWaitFor(done, msecs);
}

// Near in each channel.
bool near(QRgb a, QColor b, int tolerance = 40)
{
    // The tolerance is inclusive and applies to each channel alone: with 20, a red of 0xf0 (240)
    // accepts 220 and upwards.
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

int main(int argc, char* argv[])
{
    // The application's bundle (its tools, art and help) is the one the build made.
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnex 2"));
    QApplication::setQuitOnLastWindowClosed(false);
    // QApplication takes argc by reference and removes the options it knows, so the count is
    // tested after it was built.
    if (argc < 2) {
        std::fprintf(stderr, "usage: vx_window_path OUT.png\n");
        return 2;
    }
    // The source and the archives are written below the home folder, so the driver has to be
    // started with a temporary one, as WindowPathTest does.
    const QString home = QDir::homePath();
    const QString source = home + QStringLiteral("/Holiday");
    const QString dest = home + QStringLiteral("/Archives");
    QDir().mkpath(source + QStringLiteral("/sub"));
    QDir().mkpath(dest);
    // 40 files of 256 KiB give the archiver 10 MiB. A build that ended between two polls would
    // fail the spinner, stop and progress checks below.
    for (int i = 0; i < 40; ++i) {
        QFile file(source + QStringLiteral("/sub/file%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        QByteArray bytes(256 * 1024, char(i));
        // Every 97th byte is changed so that a file is not one repeated value: in file 1, byte 97
        // becomes 97 * 31 + 1 = 3008, which is 192 in a byte.
        for (int k = 0; k < bytes.size(); k += 97) {
            bytes[k] = char(k * 31 + i);
        }
        file.write(bytes);
    }

    // The controllers hold plain pointers to each other, so all are wired before awakeFromNib()
    // and finishLaunching() put them to work.
    MainWndController controller(QStringList {QStringLiteral("Varnex 2")});
    controller.setStartupDelay(10);
    IBViewController viewController;
    ICoordinator coordinator;
    viewController.mainController = &controller;
    coordinator.mainController = &controller;
    coordinator.viewController = &viewController;
    controller.setCoordinator(&coordinator);
    controller.awakeFromNib();
    ApplicationLife::shared().finishLaunching();

    IVXMainWindow* window = controller.window();
    check(QTest::qWaitForWindowExposed(window, 10000), "the window maps");
    spin([&] {
        return controller.isStartupTickDone();
    }, 10000);
    auto* set = coordinator.screen();
    IVXBookmarkListView* list = coordinator.backupList;
    check(set && list && window->contentView() == set, "the backup view set is installed");
    // Everything below goes through these two pointers, so the driver stops here with a failure.
    if (!set || !list) {
        return 1;
    }
    // Taken before the drop, to be compared once the new tab has made the window 20 higher.
    const int heightBefore = window->height();
    const int topBefore = window->geometry().top();

    // A folder dropped on the special row (the lowest tab).
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(source)});
    // Eight above the list's lower edge, since y grows downwards in a widget.
    const QPoint special(60, list->height() - 8);
    // Enter, move and drop follow each other as in a real drag. sendEvent() delivers at once, so
    // drop.isAccepted() holds the list's answer when it is read.
    QDragEnterEvent enter(special, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    QDragMoveEvent move(special, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &move);
    QDropEvent drop(QPointF(special), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    QApplication::processEvents();
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> project = registry.findFirstSelected();
    check(drop.isAccepted() && !project.isNull() && project->getName() == QLatin1String("Holiday"),
          "the dropped folder became the selected project");
    if (project.isNull()) {
        return 1;
    }
    check(window->height() == heightBefore + 20 && window->geometry().top() == topBefore,
          "the window grew by one tab with its top edge in place");
    // The destination, as the settings sheet would set it.
    project->m_pLocation->fillFromFullPath(dest);
    // The location was written straight into the model, so the list is told to read it again
    // before the button is looked at.
    coordinator.reloadList();
    IVXProcessIndicatorView* button = set->processIndicator;
    // repaint() paints immediately, where update() would wait for the event loop.
    button->repaint();
    check(button->buttonState() == IVXProcessIndicatorView::StateReady, "the main button is ready (blue)");

    QTest::mouseClick(button, Qt::LeftButton, {}, button->buttonFrame().center().toPoint());
    const int row = registry.getIndexBackup(project);
    bool spinner = false;
    bool stopState = false;
    int progress = 0;
    QImage busyShot;
    // The busy states are short-lived, so each poll keeps what it has seen: the flags stay true
    // once set and progress keeps its maximum. The archive count is part of the end condition
    // because isRunning() may still be false just after the click, which alone would end the wait
    // before the build began.
    spin([&] {
        if (registry.isRunning()) {
            spinner = spinner || (list->indicatorRowIndex() == row && list->getCircIndicator()->isVisible());
            stopState = stopState || button->buttonState() == IVXProcessIndicatorView::StateStop;
            progress = std::max(progress, button->indicatorState());
            // Only the first moment with visible progress is kept; grab() renders the window
            // itself, not the screen.
            if (busyShot.isNull() && button->indicatorState() > 0) {
                busyShot = window->grab().toImage();
            }
        }
        return !registry.isRunning() && project->getArchCount() > 0;
    }, 60000);
    check(project->getArchCount() == 1, "the build made one archive");
    // Searched through subfolders, because a project's archives lie in a folder of their own below
    // the location.
    check(QDirIterator(dest, QDir::Files, QDirIterator::Subdirectories).hasNext(), "the archive is on disk");
    check(spinner, "the tab showed its spinner while it built");
    check(stopState, "the main button turned to stop (red) while it built");
    check(progress > 0, "the main button's track filled");
    QApplication::processEvents();
    check(!list->getCircIndicator()->isVisible(), "the spinner is gone afterwards");
    QString date;
    coordinator.valuesForColumnIndex(list, 1, row, nullptr, &date, nullptr);
    // A non-empty text is not enough, as "Never done" would also pass.
    check(!date.isEmpty() && date != QLatin1String("Never done"), "the tab shows the build's date");
    check(button->buttonState() == IVXProcessIndicatorView::StateReady, "the main button returned to ready");

    // Pixels on the screen where the chrome draws.
    QTest::qWait(300);
    // Window 0 is the whole screen, so its pixels are addressed by the window's origin plus a
    // point inside the window. This takes one pixel per unit, that is a device pixel ratio of 1.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QPoint origin = window->geometry().topLeft();
    const QPoint title = origin + QPoint(window->width() / 2 + 150, 6);
    check(near(screen.pixel(title), QColor(0xf0, 0xf1, 0xf3), 20), "the title bar's light band");
    const QPoint groove = origin + QPoint(window->width() / 2, 23);
    check(near(screen.pixel(groove), QColor(0x9a, 0xa0, 0xa8), 30), "the groove under the title bar");
    const QPoint button0 = origin + QPoint(15, 12);
    // Either colour passes, since the window may or may not be the active one: red must exceed
    // green by more than 60, or the pixel must be near the grey.
    check(qRed(screen.pixel(button0)) > qGreen(screen.pixel(button0)) + 60
              || near(screen.pixel(button0), QColor(0xc9, 0xcc, 0xd1), 20),
          "the close button (red while active, grey while not)");
    const QPoint listTop = list->mapTo(window, QPoint(list->width() / 2 - 100, 10));
    QColor tab;
    QString ignored;
    coordinator.valuesForColumnIndex(list, 0, row, &tab, &ignored, nullptr);
    // A row without a colour of its own is compared with a light grey, 0.87 or about 222 of 255.
    if (!tab.isValid()) {
        tab = QColor::fromRgbF(0.87f, 0.87f, 0.87f);
    }
    check(near(screen.pixel(origin + listTop), tab, 45), "the selected tab on top of the stack in its colour");
    const QPoint centre = button->mapTo(window, button->buttonFrame().center().toPoint());
    const QRgb blue = screen.pixel(origin + centre);
    check(qBlue(blue) > qRed(blue) + 40, "the main button is blue");
    // Written only when the driver gets this far; WindowPathTest fails if the picture cannot be
    // loaded.
    screen.save(QString::fromLocal8Bit(argv[1]));

    // The other functions through the selector, and back: the top edge stays, the title follows.
    const QRect backupFrame = window->geometry();
    IVXFuncSelectorView* selector = set->funcSelector;
    // Gives the middle of a segment in the selector's coordinates; index counts from 0 and must
    // lie within spans().
    const auto segment = [&](int index) {
        const auto spans = selector->spans();
        return QPoint((spans[index].start + spans[index].end) / 2, selector->height() / 2);
    };
    QTest::mouseClick(selector, Qt::LeftButton, {}, segment(1));
    QTest::qWait(300);
    check(window->title() == QLatin1String("Synchronization") && window->geometry().top() == backupFrame.top(),
          "Clone shows under the same top edge, titled Synchronization");
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1]) + QStringLiteral(".clone.png"));
    // The keyboard way to the third function leaves only a picture; no check looks at it.
    QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1]) + QStringLiteral(".sync.png"));
    // Here 1 means Backup, as currentButton() confirms below, while segment(1) above was the
    // second segment, Clone: the two numberings differ by one.
    controller.funcSelectorNeedChangeFromIndex(ICommon::currentFunctionKit(), 1);
    QTest::qWait(300);
    check(window->contentView() == set && window->geometry() == backupFrame && selector->currentButton() == 1,
          "back to Backup: the backup set and frame return");
    if (!busyShot.isNull()) {
        busyShot.save(QString::fromLocal8Bit(argv[1]) + QStringLiteral(".busy.png"));
    }
    // Set before the return, so the controllers on the stack are destroyed with the flag already
    // up.
    g_appClosing = 1;
    return s_failures == 0 ? 0 : 1;
}
