#include "ContentViewTestSupport.h"

#include "Dialogs/DialogPrompter.h"
#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/IRestoreOpenDialog.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Road/RoadSupport.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ScratchMount.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace {

// Takes the local pages that the application asks the desktop to open, in place of the browser.
class PageCatcher : public QObject
{
    Q_OBJECT

public:
    PageCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~PageCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url)
    {
        opened.append(url);
    }
};

// The application's dialogs, with the password given through the engine's password question and the
// restore confirmation answered.
struct SheetPrompter : DialogPrompter
{
    SheetPrompter()
        : DialogPrompter(nullptr)
    {
        previous = setShared(this);
    }
    ~SheetPrompter() override
    {
        setShared(previous);
    }
    PasswordAnswer askPassword(const PasswordRequest& request) override
    {
        ++passwordQuestions;
        if (realDialog) {
            return DialogPrompter::askPassword(request);
        }
        return PasswordAnswer {true, password, false};
    }
    bool confirm(const ConfirmRequest&) override
    {
        ++confirms;
        return true;
    }
    OpenAnswer askForArchive(const OpenRequest& request) override
    {
        ++archiveQuestions;
        return panels ? DialogPrompter::askForArchive(request) : OpenAnswer {};
    }
    OpenAnswer askForVolume(const OpenRequest& request) override
    {
        ++volumeQuestions;
        return panels ? DialogPrompter::askForVolume(request) : OpenAnswer {};
    }
    QString password = QStringLiteral("sheet pw");
    // Without the panels, a question for an archive or a volume is counted and cancelled at once.
    bool panels = true;
    int archiveQuestions = 0;
    int volumeQuestions = 0;
    // The application's own password dialog asks instead.
    bool realDialog = false;
    int passwordQuestions = 0;
    int confirms = 0;
    IBackupPrompter* previous = nullptr;
};

// One ustar member: header and data padded to whole blocks.
QByteArray tarMember(const QByteArray& name, char type, const QByteArray& data = {}, const QByteArray& link = {})
{
    QByteArray header(512, '\0');
    const auto put = [&header](int offset, int width, const QByteArray& value) {
        std::memcpy(header.data() + offset, value.constData(), std::min<qsizetype>(value.size(), width));
    };
    const auto octal = [&put](int offset, int width, qint64 value) {
        put(offset, width, QByteArray::number(value, 8).rightJustified(width - 1, '0'));
    };
    put(0, 100, name);
    octal(100, 8, type == '5' ? 0755 : 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, data.size());
    octal(136, 12, 1700000000);
    put(148, 8, "        ");
    header[156] = type;
    put(157, 100, link);
    put(257, 6, QByteArray("ustar", 6));
    put(263, 2, "00");
    int sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    put(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

} // namespace

class RestoreSheetTest : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ContentViewTest::SetUp();
        registry().setTarTool(QStringLiteral("/usr/bin/tar"));
        QDir().mkpath(dest());
        sheet = coordinator.restoreDetailsViewController();
    }
    void TearDown() override
    {
        registry().stopTar();
        spinUntil([] { return !registry().isRunning(); });
        if (sheet->_restoreDetailsDialog) {
            sheet->_restoreDetailsDialog->hide();
        }
        ContentViewTest::TearDown();
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    CObjPointer<CBackup> project(const QString& name)
    {
        CObjPointer<CBackup> p = addProject(name);
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dest());
        coordinator.setCurrentBackupIndex(registry().getIndexBackup(p));
        return p;
    }
    // Files dropped on the main content list, as the user drags them there.
    void drop(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls << QUrl::fromLocalFile(path);
        }
        data.setUrls(urls);
        const QPoint at = main->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main->viewport(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main->viewport(), &dropped);
    }
    bool build(const CObjPointer<CBackup>& p)
    {
        registry().makeSingleSelection(p);
        QTest::keyClick(coordinator.screen()->processIndicator, Qt::Key_Space);
        return spinUntil([] { return !registry().isRunning(); }) && CBackup::m_nTarRunning == 0;
    }
    // An incremental project of the folder src, built once.
    CObjPointer<CBackup> buildIncremental(const QString& name, const QString& src)
    {
        const CObjPointer<CBackup> p = project(name);
        p->m_nMethod = CBMethodIncremental;
        drop({src});
        EXPECT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
        return p;
    }
    // A project of the folder top, encrypted and split into 40 KB volumes, built once.
    CObjPointer<CBackup> buildEncryptedSplit(const QString& name, const QString& top)
    {
        const CObjPointer<CBackup> p = project(name);
        p->m_nCryptMethod = CBCryptAES256;
        p->m_nSizeLimitKB = 40;
        drop({top});
        EXPECT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
        return p;
    }
    QPushButton* button(const char* name) const
    {
        return sheet->_restoreDetailsDialog->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void chooseTarget(int tag)
    {
        sheet->_restoreTargetMatrix->button(tag)->click();
    }
    // Answers the folder panel with folder once it shows.
    void answerFolderPanel(const QString& folder)
    {
        whenShown<IOpenDialog>(
            [folder](IOpenDialog* panel) {
                EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
                panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
                panel->accept();
            },
            QStringLiteral("IOpenDialog"));
    }
    bool waitForRestore()
    {
        return spinUntil([] { return !registry().isRunning(); }) && CBackup::m_nTarRunning == 0;
    }
    // A restore with the button into folder, answered in the folder panel, logged from a clear record;
    // whether it ended.
    bool restoreIntoFolder(const char* buttonName, const QString& folder)
    {
        chooseTarget(1);
        answerFolderPanel(folder);
        rec.fileLines.clear();
        button(buttonName)->click();
        return waitForRestore();
    }
    // The top-level row of the item at path; invalid when none.
    static QModelIndex topRowOf(QTreeView* outline, const QString& path)
    {
        for (int row = 0; row < outline->model()->rowCount(); ++row) {
            const QModelIndex index = outline->model()->index(row, 0);
            if (modelOf(outline)->companionAt(index)->getBackupItem()->getAbsolutePath() == path) {
                return index;
            }
        }
        return {};
    }
    // A project file as an earlier version wrote it, with the given top-level items and all below them,
    // opened in the window and made the current project.
    CObjPointer<CBackup> openOlderProjectFile(const QString& name, const QStringList& paths)
    {
        const QString file = dir.filePath(name + QStringLiteral(".bif"));
        {
            CObjPointer<CBackup> old(new CBackup(name));
            old->m_nFilters = 0;
            old->m_pLocation->fillFromFullPath(dest());
            for (const QString& path : paths) {
                old->insertNewItem(path, {})->refreshFromDisk(old.get(), true, false, false);
            }
            EXPECT_TRUE(old->saveTo(file, true));
        }
        const CObjPointer<CBackup> p = viewController.openProjectFile(file);
        if (!p.isNull()) {
            coordinator.setCurrentBackupIndex(registry().getIndexBackup(p));
        }
        return p;
    }
    // The top-level row of removed taken off the list in the window, then a build.
    void removeAndBuild(const CObjPointer<CBackup>& p, const QString& removed)
    {
        select(main, topRowOf(main, removed));
        content->removeSelectedBy(main);
        ASSERT_TRUE(p->findItem(removed)->m_bRemoved);
        ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
        ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    }
    // Opens the restore sheet, with "Also restore items that the selected archive does not hold"
    // checked when everyItem is set.
    void showSheet(const CObjPointer<CBackup>& p, bool everyItem)
    {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        if (everyItem) {
            sheet->chbNotUseHistoryData->click();
            ASSERT_FALSE(p->m_bUseHistory);
        }
    }
    // With kept changed since the archive was built: everything back to the original places, then the
    // row of kept into a new folder. Each time kept comes back byte for byte and the restore says it
    // succeeded; untouched is never written to. With everyItem, the sheet's "Also restore items that the
    // selected archive does not hold" is checked, untouched is changed as well, its row is chosen beside
    // kept's, and the two rows are also restored to the original places: there the restore names
    // untouched as not restored and ends with warnings.
    void restoreOnlyKept(const CObjPointer<CBackup>& p,
                         const QString& kept,
                         const QString& untouched,
                         bool everyItem = false)
    {
        const Snapshot keptBefore = snapshot(kept);
        const auto changeKept = [&] {
            writeFile(kept + QStringLiteral("/a.txt"), "changed since\n");
            for (const QString& name : QDir(kept).entryList({QStringLiteral("only-*")}, QDir::Files)) {
                QFile::remove(kept + QLatin1Char('/') + name);
            }
            ASSERT_NE(snapshot(kept), keptBefore);
        };
        if (everyItem) {
            writeFile(untouched + QStringLiteral("/a.txt"), "the user's own, changed since\n");
        }
        const Snapshot untouchedBefore = snapshot(untouched);
        const auto chooseRows = [&] {
            const QModelIndex row = topRowOf(sheet->contentView, kept);
            ASSERT_TRUE(row.isValid());
            select(sheet->contentView, row);
            if (everyItem) {
                select(sheet->contentView, topRowOf(sheet->contentView, untouched));
            }
        };
        const auto expectVerdict = [&](bool untouchedNamed) {
            EXPECT_EQ(snapshot(untouched), untouchedBefore);
            EXPECT_TRUE(rec.fileLines.last().contains(untouchedNamed ? QStringLiteral("has completed with warnings")
                                                                     : QStringLiteral("has succeeded")))
                << rec.fileLines.join('\n').toStdString();
            EXPECT_EQ(rec.fileLines.filter(QStringLiteral("\"%1\" is not restored").arg(untouched)).size(),
                      untouchedNamed ? 1 : 0);
        };

        for (const bool chosenRows : everyItem ? std::vector {false, true} : std::vector {false}) {
            ASSERT_NO_FATAL_FAILURE(changeKept());
            showSheet(p, everyItem);
            if (chosenRows) {
                ASSERT_NO_FATAL_FAILURE(chooseRows());
            }
            chooseTarget(2);
            rec.fileLines.clear();
            button(chosenRows ? "_restoreSelectedButton" : "_restoreAllButton")->click();
            ASSERT_TRUE(waitForRestore());
            EXPECT_EQ(snapshot(kept), keptBefore) << rec.fileLines.join('\n').toStdString();
            expectVerdict(chosenRows);
        }

        showSheet(p, everyItem);
        ASSERT_NO_FATAL_FAILURE(chooseRows());
        const QString into = makeFolder(QStringLiteral("into"));
        ASSERT_TRUE(restoreIntoFolder("_restoreSelectedButton", into));
        EXPECT_EQ(snapshot(into + QStringLiteral("/Work")), keptBefore) << rec.fileLines.join('\n').toStdString();
        // Both rows stand for the one name "Work" in the folder, which the archive gives.
        expectVerdict(false);
    }

    // The project saved beside its archives (Save a Copy into its archive folder), then gone from this
    // home as on a new machine.
    void saveBesideArchivesAndForget(const CObjPointer<CBackup>& p)
    {
        const QString name = p->getName();
        EXPECT_TRUE(
            p->saveTo(p->getAbsolutePathName(false, false) + QLatin1Char('/') + name + QStringLiteral(".bif"), false));
        EXPECT_TRUE(registry().removeBackup(p));
        for (const char* extension : {".bif", ".bih"}) {
            QFile::remove(CBackupContainer::getBackupsPath() + QLatin1Char('/') + name + QLatin1String(extension));
        }
    }
    // The project file opened from its archive folder below destination, made the current project.
    CObjPointer<CBackup> openFromArchiveFolder(const QString& destination, const QString& name)
    {
        const CObjPointer<CBackup> opened = viewController.openProjectFile(
            destination + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".bif"));
        if (!opened.isNull()) {
            coordinator.setCurrentBackupIndex(registry().getIndexBackup(opened));
        }
        return opened;
    }
    // As above, with the folder that held the destination's contents (the disk) now at moved.
    CObjPointer<CBackup> reopenFromMovedDisk(const CObjPointer<CBackup>& p, const QString& moved)
    {
        saveBesideArchivesAndForget(p);
        EXPECT_TRUE(QDir().rename(dest(), moved));
        return openFromArchiveFolder(moved, p->getName());
    }
    // The sheet on archive k of count (the pop-up lists the newest first).
    void showSheetAt(const CObjPointer<CBackup>& p, int k)
    {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        auto* archives = sheet->backupArchives.data();
        const int count = p->getArchCount();
        archives->setCurrentIndex(count - 1 - k);
        Q_EMIT archives->activated(count - 1 - k);
        ASSERT_EQ(p->m_nSelectedArchiveIndex, k);
    }
    // Archive k of p restored into new folders, everything and then the row of file in the top folder
    // top: the sheet marks no archive as not available, the first restore gives state, the second that
    // file alone, and both succeed.
    void expectRestoredAsBuilt(
        const CObjPointer<CBackup>& p, int k, const QString& top, const Snapshot& state, const QString& file)
    {
        ASSERT_NO_FATAL_FAILURE(showSheetAt(p, k));
        EXPECT_TRUE(archiveTitles().filter(QStringLiteral("(N/A)")).isEmpty())
            << archiveTitles().join('\n').toStdString();
        const QString all = makeFolder(QStringLiteral("all-%1-%2").arg(p->getName()).arg(k));
        ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", all));
        EXPECT_EQ(described(snapshot(all + QLatin1Char('/') + top)), described(state))
            << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
            << rec.fileLines.join('\n').toStdString();

        ASSERT_NO_FATAL_FAILURE(showSheetAt(p, k));
        select(sheet->contentView, rowNamed(sheet->contentView, file, rowNamed(sheet->contentView, top)));
        const QString one = makeFolder(QStringLiteral("one-%1-%2").arg(p->getName()).arg(k));
        ASSERT_TRUE(restoreIntoFolder("_restoreSelectedButton", one));
        const Snapshot onlyFile {{QLatin1Char('/') + file, state.at(QLatin1Char('/') + file)}};
        EXPECT_EQ(described(snapshot(one + QLatin1Char('/') + top)), described(onlyFile))
            << rec.fileLines.join('\n').toStdString();
        EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
            << rec.fileLines.join('\n').toStdString();
    }
    QStringList archiveTitles() const
    {
        QStringList titles;
        for (int i = 0; i < sheet->backupArchives->count(); ++i) {
            titles << sheet->backupArchives->itemText(i);
        }
        return titles;
    }

    Recorder rec;
    SheetPrompter prompts;
    IBContentViewController* sheet = nullptr;
};

// The whole road through the window: two folders dropped on the content list, one file unchecked in
// the details outline, Backup Now, the sources deleted, the restore sheet: one archive, one subfolder,
// a new folder. Exactly that subfolder arrives, without the unchecked file.
TEST_F(RestoreSheetTest, WholeRoadRestoresOneSubfolderIntoANewFolder)
{
    const QString a = makeFolder(QStringLiteral("src/Alpha"));
    const QString b = makeFolder(QStringLiteral("src/Beta"));
    touch(a + QStringLiteral("/Docs/keep.txt"), "keep me\n");
    touch(a + QStringLiteral("/Docs/secret.txt"), "leave me out\n");
    touch(a + QStringLiteral("/Docs/Deeper/note.md"), "deeper\n");
    touch(a + QStringLiteral("/Other/o.txt"), "other\n");
    touch(b + QStringLiteral("/b.txt"), "beta\n");
    const CObjPointer<CBackup> p = project(QStringLiteral("Road"));
    drop({a, b});
    ASSERT_EQ(namesBelow(main), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    coordinator.detailedContentDrawerController()->showWindowForParentWindow(screenWidget);
    const QModelIndex docs = rowNamed(details, QStringLiteral("Docs"), rowNamed(details, QStringLiteral("Alpha")));
    const QModelIndex secret = rowNamed(details, QStringLiteral("secret.txt"), docs);
    ASSERT_TRUE(secret.isValid());
    details->model()->setData(secret.siblingAtColumn(BackupContentModel::ColumnIncluded), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(included(secret), Qt::Unchecked);

    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 1);
    QDir(dir.filePath(QStringLiteral("src"))).removeRecursively();

    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    ASSERT_TRUE(sheet->_restoreDetailsDialog->isVisible());
    auto* archives = sheet->_restoreDetailsDialog->findChild<QComboBox*>(QStringLiteral("backupArchives"));
    ASSERT_EQ(archives->count(), 1);
    EXPECT_TRUE(archives->itemText(0).startsWith(QStringLiteral("vers: "))) << archives->itemText(0).toStdString();
    EXPECT_FALSE(archives->itemText(0).contains(QStringLiteral("(N/A)")));
    archives->setCurrentIndex(0);
    Q_EMIT archives->activated(0);
    QTreeView* outline = sheet->_restoreDetailsDialog->findChild<QTreeView*>(QStringLiteral("restoreContentView"));
    const QModelIndex restoreDocs = rowNamed(outline, QStringLiteral("Docs"), rowNamed(outline, QStringLiteral("Alpha")));
    ASSERT_TRUE(restoreDocs.isValid());
    EXPECT_FALSE(restoreDocs.siblingAtColumn(BackupContentModel::ColumnLocation).data(Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_FALSE(button("_restoreSelectedButton")->isEnabled());
    select(outline, restoreDocs);
    ASSERT_TRUE(button("_restoreSelectedButton")->isEnabled());

    const QString target = makeFolder(QStringLiteral("restored here"));
    chooseTarget(1);
    answerFolderPanel(target);
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    EXPECT_FALSE(sheet->_restoreDetailsDialog->isVisible());
    const Snapshot got = snapshot(target);
    QStringList names;
    for (const auto& [path, entry] : got) {
        names << path;
    }
    EXPECT_EQ(names,
              (QStringList {QStringLiteral("/Alpha"),
                            QStringLiteral("/Alpha/Docs"),
                            QStringLiteral("/Alpha/Docs/Deeper"),
                            QStringLiteral("/Alpha/Docs/Deeper/note.md"),
                            QStringLiteral("/Alpha/Docs/keep.txt")}))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(got.at(QStringLiteral("/Alpha/Docs/keep.txt")).data, QByteArray("keep me\n"));
    EXPECT_EQ(sheet->getRestoreTargetFolder(), target);
}

// A project without archives: "Not found", both restore buttons off, no box for the selected archive.
TEST_F(RestoreSheetTest, SheetForAProjectWithoutArchives)
{
    const CObjPointer<CBackup> p = project(QStringLiteral("Empty"));
    drop({makeFolder(QStringLiteral("e"))});
    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    auto* archives = sheet->_restoreDetailsDialog->findChild<QComboBox*>(QStringLiteral("backupArchives"));
    ASSERT_EQ(archives->count(), 1);
    EXPECT_EQ(archives->itemText(0), QStringLiteral("Not found"));
    EXPECT_EQ(archives->itemData(0).toInt(), -1);
    EXPECT_FALSE(sheet->hasSelectedArchive());
    EXPECT_FALSE(button("_restoreAllButton")->isEnabled());
    EXPECT_FALSE(button("_restoreSelectedButton")->isEnabled());
    EXPECT_TRUE(sheet->chbFromSelectedArchive->isHidden());
    // Cancel restores nothing and closes the sheet.
    button("restoreCancelButton")->click();
    EXPECT_FALSE(sheet->_restoreDetailsDialog->isVisible());
    EXPECT_FALSE(registry().isRunning());
}

// The help button opens the sheet's own page of the bundle's help in the browser; the sheet stays.
TEST_F(RestoreSheetTest, HelpButtonOpensTheRestorePage)
{
    PageCatcher pages;
    const CObjPointer<CBackup> p = project(QStringLiteral("Helped"));
    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    QPushButton* help = button("helpButton");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisibleTo(sheet->_restoreDetailsDialog));
    help->click();
    ASSERT_EQ(pages.opened.size(), 1);
    const QString page = pages.opened.first().toLocalFile();
    EXPECT_EQ(page, Bundle::main().helpPagePath(QStringLiteral("restore_vx.html")));
    EXPECT_TRUE(page.startsWith(Bundle::main().resourcesPath() + QLatin1Char('/')));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<h1>Restore</h1>"));
    EXPECT_TRUE(sheet->_restoreDetailsDialog->isVisible());
}

// The archive pop-up: newest first, tags are the archive indices, split archives say so, and an archive
// that cannot be reached is marked "(N/A)" (and stays selectable).
TEST_F(RestoreSheetTest, ArchivePopUpTitlesAndTags)
{
    const CObjPointer<CBackup> p = project(QStringLiteral("Pop"));
    drop({makeFolder(QStringLiteral("pop"))});
    const QString folder = p->getAbsolutePathName(false, true);
    touch(folder + QStringLiteral("/full_Pop_2009-05-01_18-30-00.tgz"));
    touch(folder + QStringLiteral("/incr_Pop_2009-05-02_18-30-00.tgz"));
    touch(folder + QStringLiteral("/incr_Pop_2009-05-03_18-30-00.tgz.aaa"));
    touch(folder + QStringLiteral("/incr_Pop_2009-05-03_18-30-00.tgz.aab"));
    p->fillArchivesArrayFromTargetFolder();
    p->addArchName(QStringLiteral("incr_Pop_2009-05-04_18-30-00.tgz"));
    p->setLastBuiltDate(QDateTime::currentDateTime());
    ASSERT_EQ(p->getArchCount(), 4);

    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    auto* archives = sheet->backupArchives.data();
    ASSERT_EQ(archives->count(), 4);
    const QStringList expected {QStringLiteral("(N/A) incr: 2009-05-04 18:30:00"),
                                QStringLiteral("incr: 2009-05-03 18:30:00 multi-volume"),
                                QStringLiteral("incr: 2009-05-02 18:30:00"),
                                QStringLiteral("full: 2009-05-01 18:30:00")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(archives->itemText(i), expected.at(i));
        EXPECT_EQ(archives->itemData(i).toInt(), 3 - i);
    }
    // The newest is selected and is the project's selected archive; an incremental one shows the box.
    EXPECT_EQ(p->m_nSelectedArchiveIndex, 3);
    EXPECT_FALSE(sheet->chbFromSelectedArchive->isHidden());
    archives->setCurrentIndex(3);
    Q_EMIT archives->activated(3);
    EXPECT_EQ(p->m_nSelectedArchiveIndex, 0);
    EXPECT_TRUE(sheet->chbFromSelectedArchive->isHidden());
    EXPECT_TRUE(button("_restoreAllButton")->isEnabled());
}

// An archive in a folder on a file system that the volume list leaves out (a tmpfs here) can be reached
// while that file system is mounted: it is not marked "(N/A)".
TEST_F(RestoreSheetTest, ArchiveOnAnUnlistedFileSystemIsReachable)
{
    ScratchMount tmpfs(QStringLiteral("size=1m"));
    if (!tmpfs.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    const QString folder = tmpfs.path() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    const CObjPointer<CBackup> p = project(QStringLiteral("Tmp"));
    ASSERT_TRUE(p->m_pLocation->fillFromFullPath(folder));
    drop({makeFolder(QStringLiteral("tmp"))});
    const QString archive = p->getAbsolutePathName(false, true) + QStringLiteral("/full_Tmp_2009-05-01_18-30-00.tgz");
    touch(archive);
    p->addArchNameWithCompletedBackup(archive);
    ASSERT_EQ(p->getArchivePath(0).deviceType, int(CBDeviceTypeLocalVolume));

    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    ASSERT_EQ(sheet->backupArchives->count(), 1);
    EXPECT_EQ(sheet->backupArchives->itemText(0).toStdString(), "full: 2009-05-01 18:30:00");
}

// Chosen items of an encrypted split project, into a folder and then to their original places after
// their top folder was deleted; a volume moved away is supplied from another folder.
TEST_F(RestoreSheetTest, EncryptedSplitProjectRestoresChosenItems)
{
    const QString top = makeFolder(QStringLiteral("data/Top"));
    writeFile(top + QStringLiteral("/one/big.bin"), noise(90000, 11));
    writeFile(top + QStringLiteral("/one/small.txt"), "small\n");
    writeFile(top + QStringLiteral("/two/other.bin"), noise(30000, 12));
    writeFile(top + QStringLiteral("/loose.txt"), "loose\n");
    const CObjPointer<CBackup> p = buildEncryptedSplit(QStringLiteral("Vault"), top);
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_TRUE(isArchiveFileSplited(p->getArchiveName(0)));
    const Snapshot before = snapshot(top);

    // Two chosen rows into a folder.
    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    EXPECT_TRUE(sheet->backupArchives->itemText(0).endsWith(QStringLiteral("multi-volume")));
    QTreeView* outline = sheet->contentView;
    const QModelIndex topRow = rowNamed(outline, QStringLiteral("Top"));
    select(outline, rowNamed(outline, QStringLiteral("one"), topRow));
    select(outline, rowNamed(outline, QStringLiteral("loose.txt"), topRow));
    const QString into = makeFolder(QStringLiteral("into"));
    chooseTarget(1);
    answerFolderPanel(into);
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore()) << rec.fileLines.join('\n').toStdString();
    Snapshot expected;
    for (const auto& [path, entry] : before) {
        if (!path.startsWith(QStringLiteral("/two"))) {
            expected[QStringLiteral("/Top") + path] = entry;
        }
    }
    expected[QStringLiteral("/Top")] = Entry {'d', 0, 0, {}};
    Snapshot got = snapshot(into);
    got[QStringLiteral("/Top")].mode = 0;
    expected[QStringLiteral("/Top")].mode = 0;
    EXPECT_EQ(got, expected) << rec.fileLines.join('\n').toStdString();
    EXPECT_GT(prompts.passwordQuestions, 0);

    // The top folder and the folder that held it deleted; one volume moved to another folder.
    QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
    const QString archive = p->getAbsolutePathName(false, false) + QLatin1Char('/')
        + PathNames::deletingExtension(p->getArchiveName(0));
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::rename(archive + QStringLiteral(".aab"), elsewhere + QStringLiteral("/")
                                                                      + QFileInfo(archive).fileName() + QStringLiteral(".aab")));
    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    select(sheet->contentView, rowNamed(sheet->contentView, QStringLiteral("Top")));
    chooseTarget(2);
    QString asked;
    whenShown<IOpenDialog>(
        [&](IOpenDialog* panel) {
            asked = panel->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(elsewhere);
            panel->accept();
        },
        QStringLiteral("IOpenDialog"));
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore()) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral(".aab"))) << asked.toStdString();
    EXPECT_EQ(snapshot(top), before) << rec.fileLines.join('\n').toStdString();
}

// A missing archive of a restore chain is asked for with the restore panel: Skip goes on with the rest
// of the chain, Cancel ends the restore.
TEST_F(RestoreSheetTest, MissingArchiveSkippedOrCancelled)
{
    const QString src = makeFolder(QStringLiteral("chain/src"));
    writeFile(src + QStringLiteral("/first.txt"), "first\n");
    letChangesAge();
    const CObjPointer<CBackup> p = buildIncremental(QStringLiteral("Chain"), src);
    writeFile(src + QStringLiteral("/second.txt"), "second\n", false);
    ASSERT_TRUE(build(p));
    ASSERT_EQ(p->getArchCount(), 2);
    ASSERT_TRUE(isArchiveFileIncremental(p->getArchiveName(1)));
    const QString folder = p->getAbsolutePathName(false, false);
    const QString moved = makeFolder(QStringLiteral("moved"));
    ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + p->getArchiveName(0), moved + QLatin1Char('/') + p->getArchiveName(0)));

    for (const bool skip : {true, false}) {
        const QString into = makeFolder(skip ? QStringLiteral("skipped") : QStringLiteral("cancelled"));
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        EXPECT_TRUE(sheet->backupArchives->itemText(1).startsWith(QStringLiteral("(N/A) ")));
        EXPECT_EQ(p->m_nSelectedArchiveIndex, 1);
        chooseTarget(1);
        answerFolderPanel(into);
        bool skipShown = false;
        whenShown<IRestoreOpenDialog>(
            [&](IRestoreOpenDialog* panel) {
                skipShown = panel->skipButton && panel->skipButton->isVisible();
                if (skip) {
                    panel->skipButton->click();
                } else {
                    panel->cancelButton->click();
                }
            },
            QStringLiteral("IRestoreOpenDialog"));
        rec.fileLines.clear();
        button("_restoreAllButton")->click();
        ASSERT_TRUE(waitForRestore());
        EXPECT_TRUE(skipShown);
        EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/src/first.txt")));
        EXPECT_EQ(QFileInfo::exists(into + QStringLiteral("/src/second.txt")), skip) << (skip ? "skip" : "cancel");
        // Whatever ran, the verdict is no success, and a skipped archive is named where the user looks.
        const QString log = rec.fileLines.join('\n');
        EXPECT_FALSE(log.contains(QStringLiteral("has succeeded"))) << log.toStdString();
        if (skip) {
            ASSERT_FALSE(rec.fileLines.isEmpty());
            for (const QString& verdict : {rec.fileLines.last(), p->getBackupPeer()->lastStatusString()}) {
                EXPECT_TRUE(verdict.contains(p->getArchiveName(0))) << verdict.toStdString();
                EXPECT_TRUE(verdict.contains(QStringLiteral("skipped"))) << verdict.toStdString();
                EXPECT_TRUE(verdict.contains(QStringLiteral("may be older"))) << verdict.toStdString();
            }
        }
    }
}

// A split, encrypted project restored to its original places while one volume is missing: the volume is
// asked for before anything is extracted, so Cancel leaves every file of the user byte for byte as it
// was. Given the volume, the restore puts the backup back byte for byte; a damaged volume still ends it
// part way, and the log says so and names the member that was being written.
TEST_F(RestoreSheetTest, MissingVolumeIsAskedForBeforeAnythingIsExtracted)
{
    const QString top = makeFolder(QStringLiteral("data/Top"));
    writeFile(top + QStringLiteral("/big1.bin"), noise(400000, 21));
    writeFile(top + QStringLiteral("/small.txt"), "small\n");
    const CObjPointer<CBackup> p = buildEncryptedSplit(QStringLiteral("Volumes"), top);
    ASSERT_EQ(p->getArchCount(), 1);
    const Snapshot built = snapshot(top);
    writeFile(top + QStringLiteral("/big1.bin"), noise(400000, 22), false);
    writeFile(top + QStringLiteral("/small.txt"), "changed since\n", false);
    const Snapshot current = snapshot(top);
    const QString volume = p->getAbsolutePathName(false, false) + QLatin1Char('/')
        + PathNames::deletingExtension(p->getArchiveName(0)) + QStringLiteral(".aae");
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere")) + QLatin1Char('/') + QFileInfo(volume).fileName();
    ASSERT_TRUE(QFile::rename(volume, elsewhere));

    const auto restoreAll = [&](const std::function<void(IOpenDialog*)>& answer) {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        chooseTarget(2);
        if (answer) {
            whenShown<IOpenDialog>(answer, QStringLiteral("IOpenDialog"));
        }
        rec.fileLines.clear();
        button("_restoreAllButton")->click();
        return waitForRestore();
    };

    QString asked;
    ASSERT_TRUE(restoreAll([&](IOpenDialog* panel) {
        asked = panel->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
        panel->reject();
    }));
    EXPECT_TRUE(asked.contains(QStringLiteral(".aae"))) << asked.toStdString();
    EXPECT_EQ(snapshot(top), current) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("nothing was restored"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));

    ASSERT_TRUE(restoreAll([&](IOpenDialog* panel) {
        panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(elsewhere).path());
        panel->accept();
    }));
    EXPECT_EQ(snapshot(top), built) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded")));

    // The volume back in place, but damaged half way.
    QFile damaged(elsewhere);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    QByteArray bytes = damaged.readAll();
    damaged.close();
    std::fill(bytes.begin() + bytes.size() / 2, bytes.end(), '\0');
    writeFile(volume, bytes);
    ASSERT_TRUE(restoreAll({}));
    EXPECT_TRUE(rec.logged(QStringLiteral("is incomplete"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("\"Top/big1.bin\""))) << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
}

// Chosen items of an incremental chain: a file that a later archive no longer holds, and a folder
// together with a file inside it. Each archive is asked only for what it holds, so every file is put in
// place in its latest state, and the restore says it succeeded.
TEST_F(RestoreSheetTest, ChosenItemsOfAChainRestoreWithSuccess)
{
    const QString src = makeFolder(QStringLiteral("chosen/src"));
    writeFile(src + QStringLiteral("/a.txt"), "a first\n");
    writeFile(src + QStringLiteral("/b.txt"), "b first\n");
    writeFile(src + QStringLiteral("/sub/c.txt"), "c first\n");
    writeFile(src + QStringLiteral("/sub/d.txt"), "d first\n");
    setOldTime(src + QStringLiteral("/sub"));
    setOldTime(src);
    const CObjPointer<CBackup> p = buildIncremental(QStringLiteral("Chosen"), src);
    writeFile(src + QStringLiteral("/a.txt"), "a second\n", false);
    ASSERT_TRUE(build(p));
    writeFile(src + QStringLiteral("/sub/c.txt"), "c third\n", false);
    ASSERT_TRUE(build(p));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();
    const Snapshot state = snapshot(src);

    const auto chooseRows = [&] {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        EXPECT_EQ(p->m_nSelectedArchiveIndex, 2);
        QTreeView* outline = sheet->contentView;
        const QModelIndex srcRow = rowNamed(outline, QStringLiteral("src"));
        const QModelIndex sub = rowNamed(outline, QStringLiteral("sub"), srcRow);
        select(outline, rowNamed(outline, QStringLiteral("a.txt"), srcRow));
        select(outline, sub);
        select(outline, rowNamed(outline, QStringLiteral("c.txt"), sub));
        // The file inside the chosen folder comes with it.
        EXPECT_EQ(sheet->restoreSelectionList(false),
                  (QStringList {QStringLiteral("src/a.txt"), QStringLiteral("src/sub")}));
        rec.fileLines.clear();
    };
    const auto expectSuccess = [&] {
        const QString log = rec.fileLines.join('\n');
        EXPECT_FALSE(log.contains(QStringLiteral("Not found in archive"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("has failed"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("warnings or errors"))) << log.toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(p->getArchiveName(2))))
            << log.toStdString();
    };

    chooseRows();
    const QString into = makeFolder(QStringLiteral("into"));
    chooseTarget(1);
    answerFolderPanel(into);
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    Snapshot expected = state;
    expected.erase(QStringLiteral("/b.txt"));
    EXPECT_EQ(snapshot(into + QStringLiteral("/src")), expected) << rec.fileLines.join('\n').toStdString();
    expectSuccess();

    // The same choice to the original places, over a file changed since and one deleted since.
    writeFile(src + QStringLiteral("/a.txt"), "a changed since\n", false);
    ASSERT_TRUE(QFile::remove(src + QStringLiteral("/sub/d.txt")));
    chooseRows();
    chooseTarget(2);
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    EXPECT_EQ(snapshot(src), state) << rec.fileLines.join('\n').toStdString();
    expectSuccess();
}

// A file that became a folder and then a file again over three incremental builds, restored through the
// sheet. Each archive's check marks and each restore give that build's state: everything and the row of
// the changing name, into new folders, from the newest and from the middle archive; the newest to the
// original places over the unchanged disk leaves every file as it was. Each restore succeeds.
TEST_F(RestoreSheetTest, ANameThatChangedKindRestoresEachBuildsState)
{
    const QString src = makeFolder(QStringLiteral("kinds/Work"));
    const QString sub = src + QStringLiteral("/sub");
    writeFile(src + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(sub, "a file first\n");
    setOldTime(src);
    const CObjPointer<CBackup> p = buildIncremental(QStringLiteral("Kinds"), src);
    std::vector<Snapshot> states {snapshot(src)};
    ASSERT_TRUE(QFile::remove(sub));
    writeFile(sub + QStringLiteral("/s.txt"), "inside the folder\n", false);
    ASSERT_TRUE(build(p));
    states.push_back(snapshot(src));
    ASSERT_TRUE(QDir(sub).removeRecursively());
    writeFile(sub, "a file again\n", false);
    ASSERT_TRUE(build(p));
    states.push_back(snapshot(src));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();

    // The sheet on archive k (the pop-up lists the newest first).
    const auto openAt = [&](int k) {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        auto* archives = sheet->backupArchives.data();
        archives->setCurrentIndex(2 - k);
        Q_EMIT archives->activated(2 - k);
        ASSERT_EQ(p->m_nSelectedArchiveIndex, k);
    };
    const auto row = [&](const QString& name) {
        return rowNamed(sheet->contentView, name, rowNamed(sheet->contentView, QStringLiteral("Work")));
    };
    const auto marked = [&](const QString& name) {
        return !row(name)
                    .siblingAtColumn(BackupContentModel::ColumnLocation)
                    .data(Qt::DecorationRole)
                    .value<QPixmap>()
                    .isNull();
    };
    const auto expectSuccess = [&] {
        EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
            << rec.fileLines.join('\n').toStdString();
        EXPECT_FALSE(rec.logged(QStringLiteral("Cannot open"))) << rec.fileLines.join('\n').toStdString();
    };
    const auto below = [](const Snapshot& state, const QString& prefix) {
        Snapshot part;
        for (const auto& [path, entry] : state) {
            if (path == prefix || path.startsWith(prefix + QLatin1Char('/'))) {
                part[path] = entry;
            }
        }
        return part;
    };

    for (const int k : {2, 1}) {
        SCOPED_TRACE("archive " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(openAt(k));
        EXPECT_TRUE(marked(QStringLiteral("a.txt")));
        EXPECT_TRUE(marked(QStringLiteral("sub")));
        const QString all = makeFolder(QStringLiteral("all-%1").arg(k));
        ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", all));
        EXPECT_EQ(snapshot(all + QStringLiteral("/Work")), states[size_t(k)]) << rec.fileLines.join('\n').toStdString();
        expectSuccess();

        ASSERT_NO_FATAL_FAILURE(openAt(k));
        select(sheet->contentView, row(QStringLiteral("sub")));
        const QString chosen = makeFolder(QStringLiteral("chosen-%1").arg(k));
        ASSERT_TRUE(restoreIntoFolder("_restoreSelectedButton", chosen));
        EXPECT_EQ(snapshot(chosen + QStringLiteral("/Work")), below(states[size_t(k)], QStringLiteral("/sub")))
            << rec.fileLines.join('\n').toStdString();
        expectSuccess();
    }

    ASSERT_NO_FATAL_FAILURE(openAt(2));
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreAllButton")->click();
    ASSERT_TRUE(waitForRestore());
    EXPECT_EQ(snapshot(src), states[2]) << rec.fileLines.join('\n').toStdString();
    expectSuccess();
}

// "Also restore items that the selected archive does not hold": a file deleted before the chosen
// incremental archive was built has no check mark and stays away without the box; with it, it has one
// and comes back from the archive that holds it, while every other file keeps the chosen archive's state.
TEST_F(RestoreSheetTest, ItemsTheChosenArchiveDoesNotHold)
{
    const QString src = makeFolder(QStringLiteral("held/src"));
    writeFile(src + QStringLiteral("/keep.txt"), "keep first\n");
    writeFile(src + QStringLiteral("/gone.txt"), "deleted later\n");
    setOldTime(src);
    const CObjPointer<CBackup> p = buildIncremental(QStringLiteral("Held"), src);
    ASSERT_TRUE(QFile::remove(src + QStringLiteral("/gone.txt")));
    writeFile(src + QStringLiteral("/keep.txt"), "keep second\n", false);
    ASSERT_TRUE(build(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();

    const auto row = [&](const QString& name) {
        return rowNamed(sheet->contentView, name, rowNamed(sheet->contentView, QStringLiteral("src")));
    };
    const auto marked = [&](const QString& name) {
        EXPECT_TRUE(row(name).isValid()) << name.toStdString();
        return !row(name)
                    .siblingAtColumn(BackupContentModel::ColumnLocation)
                    .data(Qt::DecorationRole)
                    .value<QPixmap>()
                    .isNull();
    };
    // Opens the sheet with the box as asked and restores into a new folder what it has.
    const auto restore = [&](bool also, const QString& chosen) {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        if (also) {
            sheet->chbNotUseHistoryData->click();
        }
        EXPECT_TRUE(marked(QStringLiteral("keep.txt")));
        EXPECT_EQ(marked(QStringLiteral("gone.txt")), also);
        if (!chosen.isEmpty()) {
            select(sheet->contentView, row(chosen));
        }
        const QString into = makeFolder(QStringLiteral("%1-%2").arg(also).arg(chosen));
        EXPECT_TRUE(restoreIntoFolder(chosen.isEmpty() ? "_restoreAllButton" : "_restoreSelectedButton", into));
        return snapshot(into);
    };
    for (const bool also : {false, true}) {
        SCOPED_TRACE(also ? "box checked" : "box unchecked");
        Snapshot got = restore(also, QString());
        const QString log = rec.fileLines.join('\n');
        ASSERT_EQ(got.count(QStringLiteral("/src/keep.txt")), 1u) << log.toStdString();
        EXPECT_EQ(got.at(QStringLiteral("/src/keep.txt")).data, QByteArray("keep second\n"));
        EXPECT_EQ(got.count(QStringLiteral("/src/gone.txt")), also ? 1u : 0u) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("has succeeded"))) << log.toStdString();

        // Restore Selected of the deleted file alone brings back what its check mark says.
        got = restore(also, QStringLiteral("gone.txt"));
        EXPECT_EQ(got.count(QStringLiteral("/src/gone.txt")), also ? 1u : 0u) << rec.fileLines.join('\n').toStdString();
        EXPECT_EQ(got.count(QStringLiteral("/src/keep.txt")), 0u);
        EXPECT_TRUE(rec.logged(also ? QStringLiteral("has succeeded") : QStringLiteral("hold nothing")))
            << rec.fileLines.join('\n').toStdString();
    }
}

// An incremental project takes every file that changed since its last build, whatever its date says: a
// final report moved over the draft (a move keeps the report's own, older date), an older version put
// back with its date kept (as cp -p does) and a mode change all go into the next archive, while a file
// that nobody touched stays out. The sheet marks what the newest archive holds; the whole chain gives
// the state of that build, modes included, and the report's row alone gives the final report.
TEST_F(RestoreSheetTest, IncrementalTakesFilesChangedUnderAnOlderDate)
{
    const QString home = makeFolder(QStringLiteral("home"));
    const QString docs = home + QStringLiteral("/Docs");
    writeFile(docs + QStringLiteral("/report.txt"), "draft report\n");
    writeFile(docs + QStringLiteral("/notes.txt"), "notes v2\n");
    writeFile(docs + QStringLiteral("/sub/run.sh"), "#!/bin/sh\necho run\n");
    writeFile(docs + QStringLiteral("/untouched.txt"), "nobody touches me\n");
    ASSERT_EQ(::chmod(QFile::encodeName(docs + QStringLiteral("/sub/run.sh")).constData(), 0644), 0);
    for (const char* name : {"report.txt", "notes.txt", "sub/run.sh", "untouched.txt", "sub", ""}) {
        setOldTime(docs + QLatin1Char('/') + QLatin1String(name), 3 * 86400);
    }
    letChangesAge();
    const CObjPointer<CBackup> p = buildIncremental(QStringLiteral("Docs"), docs);
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

    const QString downloaded = home + QStringLiteral("/Downloads/report.txt");
    writeFile(downloaded, "final report\n");
    setOldTime(downloaded, 2 * 86400);
    ASSERT_EQ(::rename(QFile::encodeName(downloaded).constData(),
                       QFile::encodeName(docs + QStringLiteral("/report.txt")).constData()),
              0);
    const QString older = home + QStringLiteral("/copy/notes.txt");
    writeFile(older, "notes v1\n");
    setOldTime(older, 5 * 86400);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"),
                                {QStringLiteral("-p"), older, docs + QStringLiteral("/notes.txt")}),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(docs + QStringLiteral("/sub/run.sh")).constData(), 0755), 0);
    const Snapshot built = snapshot(docs);
    ASSERT_EQ(built.at(QStringLiteral("/report.txt")).data, QByteArray("final report\n"));
    ASSERT_EQ(built.at(QStringLiteral("/sub/run.sh")).mode, 0755u);
    rec.fileLines.clear();
    ASSERT_TRUE(build(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    const std::optional<QStringList> members =
        archiveMembers(p->getAbsolutePathName(false, false) + QLatin1Char('/') + p->getArchiveName(1));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->join(QLatin1Char(' ')).toStdString(),
              "Docs/ Docs/notes.txt Docs/report.txt Docs/sub/ Docs/sub/run.sh");

    // With "Restore from the selected archive only" the sheet marks exactly what the newest archive holds.
    ASSERT_NO_FATAL_FAILURE(showSheetAt(p, 1));
    QCheckBox* onlySelected = sheet->chbFromSelectedArchive;
    ASSERT_TRUE(onlySelected->isVisible());
    QStyleOptionButton box;
    box.initFrom(onlySelected);
    const QRect indicator = onlySelected->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, onlySelected);
    QTest::mouseClick(sheet->_restoreDetailsDialog->windowHandle(),
                      Qt::LeftButton,
                      {},
                      onlySelected->mapTo(sheet->_restoreDetailsDialog, indicator.center()));
    ASSERT_TRUE(onlySelected->isChecked());
    const QModelIndex top = rowNamed(sheet->contentView, QStringLiteral("Docs"));
    const auto marked = [&](const QModelIndex& row) {
        EXPECT_TRUE(row.isValid());
        return !row.siblingAtColumn(BackupContentModel::ColumnLocation)
                    .data(Qt::DecorationRole)
                    .value<QPixmap>()
                    .isNull();
    };
    const QModelIndex report = rowNamed(sheet->contentView, QStringLiteral("report.txt"), top);
    EXPECT_TRUE(marked(report));
    EXPECT_TRUE(marked(rowNamed(sheet->contentView, QStringLiteral("notes.txt"), top)));
    EXPECT_TRUE(marked(rowNamed(
        sheet->contentView, QStringLiteral("run.sh"), rowNamed(sheet->contentView, QStringLiteral("sub"), top))));
    EXPECT_FALSE(marked(rowNamed(sheet->contentView, QStringLiteral("untouched.txt"), top)));
    clickOutlineRow(sheet->contentView, report);
    const QString alone = makeFolder(QStringLiteral("alone"));
    ASSERT_TRUE(restoreIntoFolder("_restoreSelectedButton", alone));
    EXPECT_EQ(described(snapshot(alone + QStringLiteral("/Docs"))),
              described({{QStringLiteral("/report.txt"), built.at(QStringLiteral("/report.txt"))}}))
        << rec.fileLines.join('\n').toStdString();

    // The chain, everything and then the report's row alone.
    ASSERT_NO_FATAL_FAILURE(expectRestoredAsBuilt(p, 1, QStringLiteral("Docs"), built, QStringLiteral("report.txt")));
}

// A password typed for a restore serves that restore only. A wrong one taken with "Continue Restore"
// fails its restore; the next restore asks again and, given the right one, restores byte for byte. The
// wrong password never reaches the keychain, the right one does, and then the restore asks nothing.
TEST_F(RestoreSheetTest, AMistypedPasswordServesItsRestoreOnly)
{
    KeychainPasswordStore::ScopedReplacement keychain {std::make_unique<MemoryPasswordStore>()};
    ScriptedAlerts alerts;
    const QString src = makeFolder(QStringLiteral("locked/src"));
    writeFile(src + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(src + QStringLiteral("/sub/b.bin"), noise(30000, 4));
    const CObjPointer<CBackup> p = project(QStringLiteral("Locked"));
    p->m_nCryptMethod = CBCryptAES256;
    drop({src});
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    const Snapshot saved = snapshot(src);
    const KeychainItem item = KeychainItem::backupProject(p->getName(), p->projectUUID());

    prompts.realDialog = true;
    const auto restoreInto = [&](const QString& name) {
        sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
        const QString into = makeFolder(name);
        chooseTarget(1);
        answerFolderPanel(into);
        rec.fileLines.clear();
        prompts.passwordQuestions = 0;
        alerts.asked.clear();
        button("_restoreAllButton")->click();
        EXPECT_TRUE(waitForRestore());
        return into;
    };

    // "Continue Restore" is the question's default button.
    answerPassword(QStringLiteral("sheet pq"), true);
    QString into = restoreInto(QStringLiteral("first"));
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked[0].buttons, QStringList({"Continue Restore", "Re-enter Password"}));
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has failed"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/src/sub/b.bin")));
    EXPECT_FALSE(KeychainPasswordStore::shared().readItem(item).has_value());

    answerPassword(QStringLiteral("sheet pw"), true);
    into = restoreInto(QStringLiteral("second"));
    EXPECT_EQ(prompts.passwordQuestions, 1);
    EXPECT_TRUE(alerts.asked.isEmpty());
    EXPECT_EQ(snapshot(into + QStringLiteral("/src")), saved) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")));
    EXPECT_EQ(KeychainPasswordStore::shared().readItem(item), QStringLiteral("sheet pw"));

    // The kept password matches the project's: no dialog shows (one would be left unanswered).
    into = restoreInto(QStringLiteral("third"));
    EXPECT_EQ(snapshot(into + QStringLiteral("/src")), saved) << rec.fileLines.join('\n').toStdString();
}

// A chosen row that no archive of the restore holds (a file made after the last build) is named in the
// log as not restored and the restore ends with warnings, for a single archive as for a chain; a restore
// of rows that the archives hold still succeeds.
TEST_F(RestoreSheetTest, AChosenRowThatNoArchiveHoldsIsNamedAndWarnedOf)
{
    for (const bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "chain" : "single archive");
        const QString name = chain ? QStringLiteral("Chain") : QStringLiteral("Single");
        const QString src = makeFolder(name + QStringLiteral("/src"));
        writeFile(src + QStringLiteral("/held.txt"), "held first\n");
        writeFile(src + QStringLiteral("/other.txt"), "other\n");
        setOldTime(src);
        const CObjPointer<CBackup> p = project(name);
        p->m_nMethod = chain ? CBMethodIncremental : CBMethodFull;
        drop({src});
        ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
        if (chain) {
            writeFile(src + QStringLiteral("/held.txt"), "held second\n", false);
            ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
            ASSERT_EQ(p->getArchCount(), 2);
        }
        writeFile(src + QStringLiteral("/new.txt"), "made since\n");

        const auto restoreRows = [&](const QStringList& rows) {
            sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
            const QModelIndex srcRow = rowNamed(sheet->contentView, QStringLiteral("src"));
            for (const QString& row : rows) {
                const QModelIndex index = rowNamed(sheet->contentView, row, srcRow);
                EXPECT_TRUE(index.isValid()) << row.toStdString();
                select(sheet->contentView, index);
            }
            const QString into = makeFolder(name + QStringLiteral("/into-") + rows.join(QLatin1Char('-')));
            EXPECT_TRUE(restoreIntoFolder("_restoreSelectedButton", into));
            return snapshot(into);
        };
        const QString notRestored = QStringLiteral("\"src/new.txt\" is not restored");

        Snapshot got = restoreRows({QStringLiteral("held.txt"), QStringLiteral("new.txt")});
        QString log = rec.fileLines.join('\n');
        ASSERT_EQ(got.count(QStringLiteral("/src/held.txt")), 1u) << log.toStdString();
        EXPECT_EQ(got.at(QStringLiteral("/src/held.txt")).data, chain ? QByteArray("held second\n") : QByteArray("held first\n"));
        EXPECT_EQ(got.count(QStringLiteral("/src/new.txt")), 0u);
        EXPECT_EQ(rec.fileLines.filter(notRestored).size(), 1) << log.toStdString();
        EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has completed with warnings or errors")))
            << log.toStdString();

        got = restoreRows({QStringLiteral("held.txt")});
        log = rec.fileLines.join('\n');
        EXPECT_EQ(got.count(QStringLiteral("/src/held.txt")), 1u) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("is not restored"))) << log.toStdString();
        EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded"))) << log.toStdString();
    }
}

// Restores that start nothing say why in the log and on the status line.
TEST_F(RestoreSheetTest, RestoreOfNothingSaysWhy)
{
    const CObjPointer<CBackup> p = project(QStringLiteral("Nothing"));
    drop({makeFolder(QStringLiteral("n"))});
    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    sheet->restoreSelectionToTargetFolder(dir.path());
    EXPECT_TRUE(host.lines.filter(QStringLiteral("Nothing is selected")).size() == 1) << host.lines.join('\n').toStdString();
    sheet->restoreSelectionToOriginal();
    EXPECT_EQ(host.lines.filter(QStringLiteral("Nothing is selected")).size(), 2);
}

// The restore panel's "Skip file" ends it with NO and isSkipped; Cancel with NO and not skipped.
// An incremental project of three builds, saved into its archive folder, opened on another machine where
// its disk shows up at another path: the archives are found in the archive folder there, with no
// question, and the newest and the oldest archive give their builds' states; one archive taken away is
// still asked for, with the panel opened in that folder. Nothing on the disk is written meanwhile.
TEST_F(RestoreSheetTest, ProjectOpenedFromItsMovedArchiveFolderFindsItsArchivesThere)
{
    const QString src = makeFolder(QStringLiteral("docs/Docs"));
    writeFile(src + QStringLiteral("/a.txt"), "a first\n");
    writeFile(src + QStringLiteral("/sub/b.txt"), "b first\n");
    setOldTime(src + QStringLiteral("/sub"));
    setOldTime(src);
    const CObjPointer<CBackup> built = buildIncremental(QStringLiteral("Docs"), src);
    std::vector<Snapshot> states {snapshot(src)};
    writeFile(src + QStringLiteral("/a.txt"), "a second\n", false);
    ASSERT_TRUE(build(built));
    states.push_back(snapshot(src));
    writeFile(src + QStringLiteral("/sub/b.txt"), "b third\n", false);
    writeFile(src + QStringLiteral("/c.txt"), "c third\n", false);
    ASSERT_TRUE(build(built));
    states.push_back(snapshot(src));
    ASSERT_EQ(built->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();

    const QString moved = dir.filePath(QStringLiteral("mntB"));
    const CObjPointer<CBackup> p = reopenFromMovedDisk(built, moved);
    ASSERT_FALSE(p.isNull());
    ASSERT_EQ(p->getArchCount(), 3);
    const QString folder = moved + QStringLiteral("/Docs");
    ASSERT_EQ(QDir::cleanPath(p->getAbsolutePathName(false, false)), folder);
    const Snapshot disk = snapshot(folder);
    prompts.panels = false;

    for (const int k : {2, 0}) {
        SCOPED_TRACE("archive " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(
            expectRestoredAsBuilt(p, k, QStringLiteral("Docs"), states[size_t(k)], QStringLiteral("a.txt")));
    }
    EXPECT_EQ(prompts.archiveQuestions, 0);
    EXPECT_EQ(snapshot(folder), disk);

    // The middle archive gone from the folder: marked, and asked for in the archive folder.
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + p->getArchiveName(1)));
    ASSERT_NO_FATAL_FAILURE(showSheetAt(p, 2));
    EXPECT_EQ(archiveTitles().filter(QStringLiteral("(N/A)")).size(), 1) << archiveTitles().join('\n').toStdString();
    EXPECT_TRUE(archiveTitles().value(1).startsWith(QStringLiteral("(N/A) ")));
    prompts.panels = true;
    QString askedIn;
    QString asked;
    whenShown<IRestoreOpenDialog>(
        [&](IRestoreOpenDialog* panel) {
            askedIn = panel->directory().absolutePath();
            asked = panel->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
            panel->cancelButton->click();
        },
        QStringLiteral("IRestoreOpenDialog"));
    const QString none = makeFolder(QStringLiteral("none"));
    ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", none));
    EXPECT_EQ(prompts.archiveQuestions, 1);
    EXPECT_TRUE(asked.contains(p->getArchiveName(1))) << asked.toStdString();
    EXPECT_EQ(askedIn.toStdString(), folder.toStdString());
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
}

// An encrypted versioned project split into 1 MB volumes, saved into its archive folder and opened where
// its disk shows up at another path: each archive's volumes are read from the archive folder there with
// no question, and a volume taken away is still asked for, with the panel opened in that folder.
TEST_F(RestoreSheetTest, SplitProjectOpenedFromItsMovedArchiveFolderFindsItsVolumesThere)
{
    const QString top = makeFolder(QStringLiteral("data/Vault"));
    writeFile(top + QStringLiteral("/big.bin"), noise(1500000, 31));
    writeFile(top + QStringLiteral("/small.txt"), "small first\n");
    setOldTime(top);
    const CObjPointer<CBackup> built = project(QStringLiteral("Vault"));
    built->m_nMethod = CBMethodVersioned;
    built->m_nCryptMethod = CBCryptAES256;
    built->m_nSizeLimitKB = 1024;
    drop({top});
    ASSERT_TRUE(build(built)) << rec.fileLines.join('\n').toStdString();
    std::vector<Snapshot> states {snapshot(top)};
    writeFile(top + QStringLiteral("/big.bin"), noise(1500000, 32), false);
    writeFile(top + QStringLiteral("/small.txt"), "small second\n", false);
    ASSERT_TRUE(build(built)) << rec.fileLines.join('\n').toStdString();
    states.push_back(snapshot(top));
    ASSERT_EQ(built->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(isArchiveFileSplited(built->getArchiveName(1)));

    const QString moved = dir.filePath(QStringLiteral("mntB"));
    const CObjPointer<CBackup> p = reopenFromMovedDisk(built, moved);
    ASSERT_FALSE(p.isNull());
    const QString folder = moved + QStringLiteral("/Vault");
    const auto volume = [&](int k, const char* suffix) {
        return folder + QLatin1Char('/') + PathNames::deletingExtension(p->getArchiveName(k)) + QLatin1String(suffix);
    };
    ASSERT_TRUE(QFileInfo::exists(volume(0, ".aab")));
    ASSERT_TRUE(QFileInfo::exists(volume(1, ".aab")));
    const Snapshot disk = snapshot(folder);
    prompts.panels = false;

    for (const int k : {1, 0}) {
        SCOPED_TRACE("archive " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(
            expectRestoredAsBuilt(p, k, QStringLiteral("Vault"), states[size_t(k)], QStringLiteral("small.txt")));
    }
    EXPECT_EQ(prompts.volumeQuestions, 0);
    EXPECT_EQ(prompts.archiveQuestions, 0);
    EXPECT_EQ(snapshot(folder), disk);

    // The second volume of the newest archive gone: asked for in the archive folder.
    ASSERT_TRUE(QFile::remove(volume(1, ".aab")));
    ASSERT_NO_FATAL_FAILURE(showSheetAt(p, 1));
    prompts.panels = true;
    QString askedIn;
    QString asked;
    whenShown<IOpenDialog>(
        [&](IOpenDialog* panel) {
            askedIn = panel->directory().absolutePath();
            asked = panel->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
            panel->reject();
        },
        [](const IOpenDialog* panel) {
            return panel->fileMode() != QFileDialog::Directory;
        });
    const QString none = makeFolder(QStringLiteral("none"));
    ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", none));
    EXPECT_EQ(prompts.volumeQuestions, 1);
    EXPECT_TRUE(asked.contains(QFileInfo(volume(1, ".aab")).fileName())) << asked.toStdString();
    EXPECT_EQ(askedIn.toStdString(), folder.toStdString());
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
}

// A project split into 1 MB volumes in a destination whose path is about 1,000 bytes long: Backup Now,
// then the restore sheet's Restore Selected into a new folder gives the chosen row back byte for byte.
TEST_F(RestoreSheetTest, SplitArchiveInADeepDestinationRestoresTheChosenRow)
{
    const QString top = makeFolder(QStringLiteral("data/Deep"));
    writeFile(top + QStringLiteral("/big.bin"), noise(2500000, 41));
    writeFile(top + QStringLiteral("/small.txt"), "small\n");
    QString destination = dir.filePath(QStringLiteral("far"));
    while (destination.size() < 1000) {
        destination += QLatin1Char('/') + QString(250, QLatin1Char('f'));
    }
    ASSERT_TRUE(QDir().mkpath(destination));
    const CObjPointer<CBackup> p = project(QStringLiteral("Far"));
    p->m_pLocation->fillFromFullPath(destination);
    p->m_nSizeLimitKB = 1024;
    drop({top});
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(extToSplittedArcCount(PathNames::extension(p->getArchiveName(0))), 3);
    ASSERT_TRUE(p->getAbsolutePathName(false, false).startsWith(destination));

    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    select(sheet->contentView, rowNamed(sheet->contentView, QStringLiteral("Deep")));
    const QString into = makeFolder(QStringLiteral("into"));
    ASSERT_TRUE(restoreIntoFolder("_restoreSelectedButton", into));
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    const Snapshot restored = snapshot(into + QStringLiteral("/Deep"));
    EXPECT_EQ(restored.size(), 2u);
    EXPECT_TRUE(restored == snapshot(top));
}

// The same on a real disk, whose archive records name its volume by URL: the volume mounted again at
// another path.
TEST_F(RestoreSheetTest, ProjectOpenedFromItsArchiveFolderOnARemountedDiskFindsItsArchives)
{
    LoopVolume disk(QStringLiteral("Backups"));
    if (!disk.isMounted()) {
        GTEST_SKIP() << "no loop volume can be mounted here";
    }
    const QString src = makeFolder(QStringLiteral("docs/Docs"));
    writeFile(src + QStringLiteral("/a.txt"), "a first\n");
    setOldTime(src);
    const CObjPointer<CBackup> built = project(QStringLiteral("Docs"));
    built->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(built->m_pLocation->fillFromFullPath(disk.mountPoint()));
    drop({src});
    ASSERT_TRUE(build(built)) << rec.fileLines.join('\n').toStdString();
    writeFile(src + QStringLiteral("/b.txt"), "b second\n", false);
    ASSERT_TRUE(build(built)) << rec.fileLines.join('\n').toStdString();
    const Snapshot state = snapshot(src);
    ASSERT_EQ(built->getArchCount(), 2);
    ASSERT_EQ(built->getArchivePath(0).deviceType, int(CBDeviceTypeLocalVolume));

    saveBesideArchivesAndForget(built);
    ASSERT_TRUE(disk.moveMount());
    const CObjPointer<CBackup> p = openFromArchiveFolder(disk.mountPoint(), QStringLiteral("Docs"));
    ASSERT_FALSE(p.isNull());
    prompts.panels = false;
    ASSERT_NO_FATAL_FAILURE(expectRestoredAsBuilt(p, 1, QStringLiteral("Docs"), state, QStringLiteral("b.txt")));
    EXPECT_EQ(prompts.archiveQuestions, 0);
}

TEST(IRestoreOpenDialogTest, SkipAndCancel)
{
    for (const bool skip : {true, false}) {
        IRestoreOpenDialog* panel = IRestoreOpenDialog::sharedRestoreOpenDialog();
        EXPECT_EQ(panel, IRestoreOpenDialog::sharedRestoreOpenDialog());
        whenShown<IRestoreOpenDialog>([skip](IRestoreOpenDialog* shown) {
            ASSERT_NE(shown->skipButton, nullptr);
            EXPECT_EQ(shown->skipButton->text(), QStringLiteral("Skip file"));
            (skip ? shown->skipButton : shown->cancelButton)->click();
        });
        EXPECT_FALSE(panel->executePrompt(QStringLiteral("Where?"), QStringLiteral("Choose"), QDir::tempPath(), true, true, false));
        EXPECT_EQ(panel->isSkipped(), skip);
    }
}

// A restore into a folder never writes outside it, whatever names the archive holds: a member that
// climbs out with "..", and links to places outside followed by members stored through them.
TEST_F(RestoreSheetTest, HostileArchiveStaysInsideTheTargetFolder)
{
    const QString a = makeFolder(QStringLiteral("src/Alpha"));
    touch(a + QStringLiteral("/keep.txt"), "keep\n");
    const CObjPointer<CBackup> p = project(QStringLiteral("Hostile"));
    drop({a});
    ASSERT_TRUE(build(p));
    ASSERT_EQ(p->getArchCount(), 1);
    QString archive;
    for (const QFileInfo& info : QDir(dest() + QStringLiteral("/Hostile")).entryInfoList({QStringLiteral("*.tgz")})) {
        archive = info.filePath();
    }
    ASSERT_FALSE(archive.isEmpty());

    // The same archive with hostile members among the real ones.
    const QString outside = makeFolder(QStringLiteral("outside"));
    const QByteArray outsideName = QFile::encodeName(outside);
    QByteArray tar = tarMember("Alpha/", '5') + tarMember("Alpha/keep.txt", '0', "keep\n")
                     + tarMember("Alpha/../../escape.txt", '0', "climbed\n")
                     + tarMember("Alpha/link", '2', {}, outsideName)
                     + tarMember("Alpha/link/through-absolute.txt", '0', "through\n")
                     + tarMember("Alpha/up", '2', {}, "../../outside")
                     + tarMember("Alpha/up/through-relative.txt", '0', "through\n");
    tar += QByteArray(1024, '\0');
    const QString plain = dir.filePath(QStringLiteral("hostile.tar"));
    touch(plain, tar);
    QProcess gzip;
    gzip.setStandardOutputFile(archive, QIODevice::Truncate);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-nc"), plain});
    ASSERT_TRUE(gzip.waitForFinished() && gzip.exitCode() == 0);
    QFile::remove(plain);

    sheet->showRestoreDetailsScheetForBackup(p, screenWidget);
    auto* archives = sheet->_restoreDetailsDialog->findChild<QComboBox*>(QStringLiteral("backupArchives"));
    archives->setCurrentIndex(0);
    Q_EMIT archives->activated(0);
    QTreeView* outline = sheet->_restoreDetailsDialog->findChild<QTreeView*>(QStringLiteral("restoreContentView"));
    const QModelIndex alpha = rowNamed(outline, QStringLiteral("Alpha"));
    ASSERT_TRUE(alpha.isValid());
    select(outline, alpha);
    const QString target = makeFolder(QStringLiteral("restored here"));
    chooseTarget(1);
    answerFolderPanel(target);
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());

    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << rec.fileLines.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escape.txt"))));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/escape.txt")));
    EXPECT_EQ(snapshot(target).at(QStringLiteral("/Alpha/keep.txt")).data, QByteArray("keep\n"));
    // tar refused the members it would not write, and the restore says it failed.
    EXPECT_EQ(rec.fileLines.filter(QStringLiteral("has failed")).size(), 1) << rec.fileLines.join('\n').toStdString();
}

namespace {

// Two folders of one name, "Docs/Work" and "Other/Work", each with a file of a shared name and one of
// its own.
struct Namesakes
{
    QString docs;
    QString other;
};

Namesakes makeNamesakes(const QString& root)
{
    Namesakes n {root + QStringLiteral("/Docs/Work"), root + QStringLiteral("/Other/Work")};
    writeFile(n.docs + QStringLiteral("/a.txt"), "docs a\n");
    writeFile(n.docs + QStringLiteral("/only-docs.txt"), "only in docs\n");
    writeFile(n.other + QStringLiteral("/a.txt"), "other a\n");
    writeFile(n.other + QStringLiteral("/only-other.txt"), "only in other\n");
    return n;
}

} // namespace

// Folders of one name dropped together: the second is refused and the message names both; the one
// added is archived alone and comes back byte for byte, to its original place and into a folder,
// while the refused one is never touched.
TEST_F(RestoreSheetTest, ASecondFolderOfOneNameIsRefusedAndNeverMixed)
{
    const Namesakes n = makeNamesakes(dir.filePath(QStringLiteral("src")));
    StatusLineView status;
    rec.router.setView(&status);
    const CObjPointer<CBackup> p = project(QStringLiteral("Twins"));
    drop({n.docs, n.other});
    EXPECT_EQ(namesBelow(main), QStringList {QStringLiteral("Work")});
    EXPECT_EQ(p->getItemCount(), 1);
    EXPECT_TRUE(p->findItem(n.other).isNull());
    const QStringList refusals = rec.fileLines.filter(n.other).filter(n.docs);
    EXPECT_EQ(refusals.size(), 1) << rec.fileLines.join('\n').toStdString();
    // The refusal stays on the status line: the content view sends no empty line to clear it.
    EXPECT_TRUE(status.status.contains(n.other) && status.status.contains(n.docs)) << status.status.toStdString();
    ASSERT_FALSE(host.lines.isEmpty());
    EXPECT_FALSE(host.lines.last().isEmpty()) << host.lines.join('\n').toStdString();
    rec.router.setView(nullptr);

    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 1);
    restoreOnlyKept(p, n.docs, n.other);
}

// A project file that already holds two folders of one name builds nothing and names both; once one
// is removed from the list, the build goes on, and the other comes back byte for byte to its own place
// (never to the removed one's) and into a folder.
TEST_F(RestoreSheetTest, AProjectFileWithFoldersOfOneNameBuildsNothingUntilOneIsRemoved)
{
    const Namesakes n = makeNamesakes(dir.filePath(QStringLiteral("src")));
    const CObjPointer<CBackup> p = openOlderProjectFile(QStringLiteral("Twins"), {n.docs, n.other});
    ASSERT_FALSE(p.isNull());
    ASSERT_EQ(p->getItemCount(), 2);
    EXPECT_EQ(namesBelow(main), (QStringList {QStringLiteral("Work"), QStringLiteral("Work")}));

    StatusLineView status;
    rec.router.setView(&status);
    ASSERT_TRUE(build(p));
    rec.router.setView(nullptr);
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(rec.fileLines.filter(n.docs).filter(n.other).size(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start building of backup \"Twins\"")))
        << rec.fileLines.join('\n').toStdString();
    // The status line keeps the reason.
    EXPECT_TRUE(status.status.contains(n.docs) && status.status.contains(n.other)) << status.status.toStdString();

    // The row of the first folder (the one a restore list would name first) removed from the list.
    ASSERT_NO_FATAL_FAILURE(removeAndBuild(p, n.docs));
    restoreOnlyKept(p, n.other, n.docs);
}

// With "Also restore items that the selected archive does not hold", the folder removed from the list
// is still never written to: the archive built after the removal holds the kept folder's files, which
// go back to the kept folder alone, and into a chosen folder with both rows chosen, each time with
// success.
TEST_F(RestoreSheetTest, EveryItemRestoresOnlyTheKeptOfTwoFoldersOfOneName)
{
    const Namesakes n = makeNamesakes(dir.filePath(QStringLiteral("src")));
    const CObjPointer<CBackup> p = openOlderProjectFile(QStringLiteral("Twins"), {n.docs, n.other});
    ASSERT_FALSE(p.isNull());
    ASSERT_NO_FATAL_FAILURE(removeAndBuild(p, n.docs));
    restoreOnlyKept(p, n.other, n.docs, true);
}

// An archive built while both folders of one name were in the list holds the files of both under that
// name, and its history places both in it: with the box unchecked or checked, a restore from it
// refuses before anything is written, naming both folders, and neither folder nor the chosen one
// changes.
TEST_F(RestoreSheetTest, AnArchiveThatMixedFoldersOfOneNameRestoresNeither)
{
    const Namesakes n = makeNamesakes(dir.filePath(QStringLiteral("src")));
    const CObjPointer<CBackup> p = openOlderProjectFile(QStringLiteral("Twins"), {n.docs, n.other});
    ASSERT_FALSE(p.isNull());
    ASSERT_NO_FATAL_FAILURE(removeAndBuild(p, n.docs));
    // The archive and the history as an earlier version left them.
    ASSERT_TRUE(writeMixedFirstArchive(p, {n.docs, n.other}));
    writeFile(n.docs + QStringLiteral("/a.txt"), "docs changed since\n", false);
    writeFile(n.other + QStringLiteral("/a.txt"), "other changed since\n", false);
    const Snapshot docs = snapshot(n.docs);
    const Snapshot other = snapshot(n.other);

    StatusLineView status;
    rec.router.setView(&status);
    for (const bool everyItem : {false, true}) {
        SCOPED_TRACE(everyItem ? "box checked" : "box unchecked");
        rec.fileLines.clear();
        showSheet(p, everyItem);
        chooseTarget(2);
        button("_restoreAllButton")->click();
        ASSERT_TRUE(waitForRestore());
        const QString log = rec.fileLines.join('\n');
        EXPECT_EQ(snapshot(n.docs), docs) << log.toStdString();
        EXPECT_EQ(snapshot(n.other), other) << log.toStdString();
        EXPECT_EQ(rec.fileLines.filter(n.docs).filter(n.other).size(), 1) << log.toStdString();
        EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start restoration of backup \"Twins\""))) << log.toStdString();
        EXPECT_TRUE(status.status.contains(n.docs) && status.status.contains(n.other)) << status.status.toStdString();

        rec.fileLines.clear();
        showSheet(p, everyItem);
        select(sheet->contentView, topRowOf(sheet->contentView, n.other));
        const QString into = makeFolder(everyItem ? QStringLiteral("into-every") : QStringLiteral("into"));
        chooseTarget(1);
        answerFolderPanel(into);
        button("_restoreSelectedButton")->click();
        ASSERT_TRUE(waitForRestore());
        EXPECT_TRUE(QDir(into).isEmpty()) << rec.fileLines.join('\n').toStdString();
        EXPECT_EQ(rec.fileLines.filter(n.docs).filter(n.other).size(), 1) << rec.fileLines.join('\n').toStdString();
        EXPECT_EQ(snapshot(n.docs), docs);
        EXPECT_EQ(snapshot(n.other), other);
    }
    rec.router.setView(nullptr);
}

// The user keeps Documents on a second disk, links it into the home folder and drops the link on the
// content list, as the file panel hands it over. The details outline shows the notes under the item, and
// Backup Now archives them. The row of Documents restored to the original places writes into the folder
// on the second disk and keeps the link; everything restored into a new folder gives a real folder.
TEST_F(RestoreSheetTest, AChosenLinkToAFolderIsBackedUpAndRestoredAsThatFolder)
{
    const QString data = makeFolder(QStringLiteral("second disk/Documents"));
    writeFile(data + QStringLiteral("/d1.txt"), "first note\n");
    writeFile(data + QStringLiteral("/d2.txt"), "second note\n");
    writeFile(data + QStringLiteral("/d3.txt"), "third note\n");
    const QString link = makeFolder(QStringLiteral("home")) + QStringLiteral("/Documents");
    ASSERT_TRUE(QFile::link(data, link));
    const Snapshot built = snapshot(data);
    const CObjPointer<CBackup> p = project(QStringLiteral("Linked"));
    drop({link});
    coordinator.detailedContentDrawerController()->showWindowForParentWindow(screenWidget);
    EXPECT_EQ(namesBelow(details, rowNamed(details, QStringLiteral("Documents"))),
              (QStringList {QStringLiteral("d1.txt"), QStringLiteral("d2.txt"), QStringLiteral("d3.txt")}));
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Archived items: 4"))) << rec.fileLines.join('\n').toStdString();

    writeFile(data + QStringLiteral("/d1.txt"), "changed since\n", false);
    ASSERT_TRUE(QFile::remove(data + QStringLiteral("/d2.txt")));
    showSheet(p, false);
    select(sheet->contentView, rowNamed(sheet->contentView, QStringLiteral("Documents")));
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    EXPECT_EQ(QFile::symLinkTarget(link), data);
    EXPECT_EQ(snapshot(data), built) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
        << rec.fileLines.join('\n').toStdString();

    showSheet(p, false);
    const QString into = makeFolder(QStringLiteral("into"));
    ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", into));
    EXPECT_FALSE(QFileInfo(into + QStringLiteral("/Documents")).isSymLink());
    EXPECT_EQ(snapshot(into + QStringLiteral("/Documents")), built) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has succeeded")))
        << rec.fileLines.join('\n').toStdString();
}

// The folder of the project lies on a file system that has become read-only since the build, and a
// link in it leads to a folder of the user's elsewhere: the link cannot be replaced, so nothing is read
// from the archive. The log names the link and why, the restore fails, and nothing behind the link
// changes.
TEST_F(RestoreSheetTest, ALinkThatCannotBeReplacedStopsItsArchive)
{
    ScratchMount scratch(QStringLiteral("size=1m"));
    if (!scratch.isMounted()) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    const QString top = scratch.path() + QStringLiteral("/W");
    writeFile(top + QStringLiteral("/dir/d.txt"), "d1\n");
    const CObjPointer<CBackup> p = project(QStringLiteral("ReadOnly"));
    drop({top});
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    const QString elsewhere = makeFolder(QStringLiteral("Elsewhere"));
    writeFile(elsewhere + QStringLiteral("/d.txt"), "user's own d\n");
    const Snapshot theirs = snapshot(elsewhere);
    ASSERT_TRUE(QDir(top + QStringLiteral("/dir")).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, top + QStringLiteral("/dir")));
    ASSERT_TRUE(scratch.remount(QStringLiteral("ro")));

    showSheet(p, false);
    const QModelIndex dirRow
        = rowNamed(sheet->contentView, QStringLiteral("dir"), rowNamed(sheet->contentView, QStringLiteral("W")));
    select(sheet->contentView, rowNamed(sheet->contentView, QStringLiteral("d.txt"), dirRow));
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    const QString log = rec.fileLines.join('\n');
    EXPECT_EQ(snapshot(elsewhere), theirs) << log.toStdString();
    EXPECT_TRUE(QFileInfo(top + QStringLiteral("/dir")).isSymLink());
    EXPECT_EQ(rec.fileLines
                  .filter(QStringLiteral("ERROR: The symbolic link \"%1/dir\" stands where the archive holds a folder "
                                         "and could not be replaced by that folder (Read-only file system)")
                              .arg(top))
                  .size(),
              1)
        << log.toStdString();
    EXPECT_FALSE(rec.logged(QStringLiteral("command line:"))) << log.toStdString();
    EXPECT_TRUE(rec.fileLines.last().contains(QStringLiteral("has failed"))) << log.toStdString();
    EXPECT_TRUE(scratch.remount(QStringLiteral("rw")));
}

namespace {

struct LinkCase
{
    const char* name;
    CBMethodType method;
    // The folder that becomes a link, and the file below it, relative to the top-level folder W.
    const char* linked;
    const char* file;
};

} // namespace

class RestoreThroughLinkTest : public RestoreSheetTest, public ::testing::WithParamInterface<LinkCase>
{
};

// A folder below a top-level item, replaced since the builds by a symbolic link to a folder of the
// user's own that holds a file of the same name. Restore Selected of that file and Restore of
// everything to the original places each replace the link by the archive's folder and say so; nothing
// behind the link changes, the file and then the whole folder come back as built, and each restore
// succeeds. Two builds each: the incremental restore reads a chain of two archives.
TEST_P(RestoreThroughLinkTest, ALinkWhereTheArchiveHoldsAFolderIsReplacedNeverWrittenThrough)
{
    const LinkCase& c = GetParam();
    const QString top = makeFolder(QStringLiteral("links/W"));
    const QString linked = top + QLatin1Char('/') + QLatin1String(c.linked);
    const QString file = top + QLatin1Char('/') + QLatin1String(c.file);
    writeFile(top + QStringLiteral("/dir/d.txt"), "d1\n");
    writeFile(top + QStringLiteral("/sub/in.txt"), "in\n");
    writeFile(top + QStringLiteral("/sub/deep/x.txt"), "x1\n");
    const CObjPointer<CBackup> p = project(QStringLiteral("Links"));
    p->m_nMethod = c.method;
    drop({top});
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    writeFile(file, "changed for the second build\n", false);
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
    const Snapshot built = snapshot(top);

    const QString elsewhere = makeFolder(QStringLiteral("Elsewhere"));
    writeFile(elsewhere + QLatin1Char('/') + PathNames::lastComponent(file), "user's own d\n");
    writeFile(elsewhere + QStringLiteral("/own.txt"), "only the user's\n");
    const Snapshot theirs = snapshot(elsewhere);
    const auto plantLink = [&] {
        ASSERT_TRUE(QDir(linked).removeRecursively());
        ASSERT_TRUE(QFile::link(elsewhere, linked));
    };
    const auto expectReplaced = [&] {
        const QString log = rec.fileLines.join('\n');
        EXPECT_EQ(snapshot(elsewhere), theirs) << log.toStdString();
        EXPECT_FALSE(QFileInfo(linked).isSymLink()) << log.toStdString();
        EXPECT_TRUE(QFileInfo(linked).isDir()) << log.toStdString();
        EXPECT_EQ(
            rec.fileLines
                .filter(QStringLiteral("The symbolic link \"%1\" stood where the archive holds a folder").arg(linked))
                .size(),
            1)
            << log.toStdString();
        EXPECT_TRUE(rec.fileLines.last().contains(
            QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(p->getArchiveName(1))))
            << log.toStdString();
    };

    ASSERT_NO_FATAL_FAILURE(plantLink());
    showSheet(p, false);
    QModelIndex row = rowNamed(sheet->contentView, QStringLiteral("W"));
    for (const QString& name : QString::fromLatin1(c.file).split(QLatin1Char('/'))) {
        row = rowNamed(sheet->contentView, name, row);
        ASSERT_TRUE(row.isValid()) << name.toStdString();
    }
    select(sheet->contentView, row);
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreSelectedButton")->click();
    ASSERT_TRUE(waitForRestore());
    expectReplaced();
    const Snapshot got = snapshot(top);
    const QString key = QLatin1Char('/') + QLatin1String(c.file);
    ASSERT_EQ(got.count(key), 1u) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(got.at(key), built.at(key));
    EXPECT_EQ(QDir(linked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {PathNames::lastComponent(file)});

    ASSERT_NO_FATAL_FAILURE(plantLink());
    showSheet(p, false);
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreAllButton")->click();
    ASSERT_TRUE(waitForRestore());
    expectReplaced();
    EXPECT_EQ(snapshot(top), built) << rec.fileLines.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    RestoreThroughLinkTest,
    ::testing::Values(LinkCase {"VersionedDepthOne", CBMethodVersioned, "dir", "dir/d.txt"},
                      LinkCase {"VersionedDepthTwo", CBMethodVersioned, "sub/deep", "sub/deep/x.txt"},
                      LinkCase {"IncrementalDepthOne", CBMethodIncremental, "dir", "dir/d.txt"},
                      LinkCase {"IncrementalDepthTwo", CBMethodIncremental, "sub/deep", "sub/deep/x.txt"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A disk mounted by hand, dropped on the content list and built from the main button; unplugged, its
// next build builds nothing and keeps the archive, the sheet's restore to the original places says which
// disk is missing and writes nothing into its empty mount point, and a restore into a chosen folder gives
// the disk's files.
TEST_F(RestoreSheetTest, TheBackupOfAnUnpluggedDiskIsKeptAndRestoresIntoAChosenFolder)
{
    LoopVolume disk(QStringLiteral("usb"));
    if (!disk.isMounted()) {
        GTEST_SKIP() << "no loop volume can be mounted here";
    }
    writeFile(disk.mountPoint() + QStringLiteral("/Photos/p1.jpg"), "photo one");
    writeFile(disk.mountPoint() + QStringLiteral("/top.txt"), "top");
    const Snapshot photos = snapshot(disk.mountPoint());
    const CObjPointer<CBackup> p = project(QStringLiteral("Usb"));
    p->m_nMethod = CBMethodFull;
    drop({disk.mountPoint()});
    ASSERT_TRUE(build(p)) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const QStringList archives = QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files);

    ASSERT_TRUE(disk.unplug());
    rec.fileLines.clear();
    ASSERT_TRUE(build(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("Warning: Project item \"volume\" was not found!")))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Files for backup are not found"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(p->getArchCount(), 1);
    EXPECT_EQ(QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files), archives);

    showSheet(p, false);
    chooseTarget(2);
    rec.fileLines.clear();
    button("_restoreAllButton")->click();
    ASSERT_TRUE(waitForRestore());
    EXPECT_TRUE(rec.logged(QStringLiteral("the volume \"usb\" that held \"%1\" is not mounted").arg(disk.mountPoint())))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(QDir(disk.mountPoint()).isEmpty());

    showSheet(p, false);
    const QString into = makeFolder(QStringLiteral("into"));
    ASSERT_TRUE(restoreIntoFolder("_restoreAllButton", into));
    EXPECT_EQ(described(snapshot(into + QStringLiteral("/volume"))), described(photos))
        << rec.fileLines.join('\n').toStdString();
}

#include "RestoreSheetTest.moc"
