// The content outline over a project of 100,000 items (first argument; 10,000 of them in one folder):
// the tree read from disk, the outline's top level opened and shown, the 10,000-child folder expanded
// and scrolled to its end. Prints the times and the peak memory; it asserts nothing.
#include "BenchSupport.h"
#include "NewInterface/BackupContentModel.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IBackupItem.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/IBackup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The files stay empty, since the bench measures a tree of items and not file data. One that
// cannot be opened is passed over without a message.
void makeFiles(const QString& folder, int count)
{
    QDir().mkpath(folder);
    // The folder is encoded once, so that the loop only appends bytes to it for each name.
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < count; ++i) {
        const QByteArray path = base + "/file" + QByteArray::number(i) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Runs several passes because an event handled in one pass, such as a layout, can queue further
// work for the next. No pass waits for new events, so an idle loop adds almost nothing to a
// measured time.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the QApplication is constructed, which chooses its platform plugin then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    // With 5,000 items in total the big folder takes them all, rest is 0 and the loop below makes
    // no other folder.
    const int bigFolder = std::min(10000, total);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    makeFiles(root + QStringLiteral("/big"), bigFolder);
    const int rest = total - bigFolder;
    const int perFolder = 1000;
    // The last folder takes what is left: a total of 12,500 leaves 2,500, spread as 1,000, 1,000
    // and 500.
    for (int f = 0; f * perFolder < rest; ++f) {
        makeFiles(root + QStringLiteral("/folder%1").arg(f), std::min(perFolder, rest - f * perFolder));
    }

    IBackupItem::installFactory();
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> project = registry.addNewBackup(QStringLiteral("Bench"));
    project->m_nFilters = 0;
    project->addItemFromDisk(root);
    registry.makeSingleSelection(project);

    QElapsedTimer clock;
    clock.start();
    project->refreshFromDisk(project.get(), true, false, false);
    std::printf("tree of %d files read from disk: %lld ms\n", total, qint64(clock.elapsed()));

    IBContentViewController controller;
    QTreeView view;
    view.resize(900, 700);
    controller.setContentView(&view);
    controller.setupView();
    view.show();
    settle();

    // The settle before the clock is read puts the events that the reload queued, painting among
    // them, into the time.
    clock.restart();
    controller.fullReloadContentData(project->getBackupPeer());
    settle();
    std::printf("top level opened and shown: %lld ms\n", qint64(clock.elapsed()));

    auto* model = qobject_cast<BackupContentModel*>(view.model());
    const QModelIndex top = model->index(0, 0);
    clock.restart();
    view.expand(top);
    settle();
    std::printf("top folder expanded (%d folders): %lld ms\n", model->rowCount(top), qint64(clock.elapsed()));

    // The folder is found by its shown name, so the order of the rows does not matter, and before
    // the clock restarts, so the search is not timed.
    QModelIndex big;
    for (int i = 0; i < model->rowCount(top); ++i) {
        if (model->index(i, 0, top).data().toString() == QLatin1String("big")) {
            big = model->index(i, 0, top);
        }
    }
    clock.restart();
    view.expand(big);
    settle();
    std::printf("folder of %d children expanded and shown: %lld ms\n", model->rowCount(big), qint64(clock.elapsed()));

    clock.restart();
    view.scrollToBottom();
    // repaint paints at once where update would only queue it.
    view.viewport()->repaint();
    settle();
    std::printf("scrolled to its end and painted: %lld ms\n", qint64(clock.elapsed()));

    clock.restart();
    view.collapse(big);
    // big.row() only reads the number stored in the old index; the index to expand is asked of the
    // model again after the collapse.
    view.expand(model->index(big.row(), 0, top));
    settle();
    std::printf("collapsed and expanded again (folder read again): %lld ms\n", qint64(clock.elapsed()));
    std::printf("peak memory: %ld KB\n", BenchSupport::peakKB());
    return 0;
}
