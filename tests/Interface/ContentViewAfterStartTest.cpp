#include "OutlineRows.h"
#include "TemplateFile.h"
#include "WindowStartSupport.h"

#include "NewInterface/BackupContentModel.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IBackupItem.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "NewInterface/ITemplateTool.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Widgets/CommandRouter.h"
#include "Road/RoadSupport.h"
#include "Stowen/Model/CBackupItem.h"

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

// Collects what the model testers find wrong while it lives (they report as warnings of their category)
// and fails the test when they found anything.
class ModelTesterReports
{
public:
    ModelTesterReports()
    {
        s_reports.clear();
        s_previous = qInstallMessageHandler(&ModelTesterReports::handle);
    }
    ~ModelTesterReports()
    {
        qInstallMessageHandler(s_previous);
        EXPECT_TRUE(s_reports.isEmpty()) << s_reports.join('\n').toStdString();
    }
    ModelTesterReports(const ModelTesterReports&) = delete;
    ModelTesterReports& operator=(const ModelTesterReports&) = delete;

    // A tester that checks the whole model now and after each of its changes.
    static void watch(QTreeView* view)
    {
        new QAbstractItemModelTester(view->model(), QAbstractItemModelTester::FailureReportingMode::Warning, view);
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0) {
            s_reports << text;
        } else if (s_previous) {
            s_previous(type, context, text);
        }
    }
    static inline QStringList s_reports;
    static inline QtMessageHandler s_previous = nullptr;
};

// The names of the members of an archive, as tar lists them.
QStringList tarMembers(const QString& archive)
{
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-tf"), archive});
    tar.waitForFinished(30000);
    EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    return QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Projects saved by an earlier run, read at their top level only when the application starts, as the
// user then sees and edits them in the backup screen of the real window.
class ContentViewAfterStart : public WindowStartTest
{
protected:
    QString folder(const QString& name) const
    {
        return dir.filePath(QStringLiteral("src/") + name);
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    // A project of these folders (each holding a file) written to the Backups folder by an earlier run,
    // with the archives that run listed.
    void saveEarlier(const QString& name, const QStringList& names, const QStringList& archives = {})
    {
        registry().checkCreateAppSupportPath();
        registry().removeAllBackups();
        registry().addNewBackupSlot();
        CObjPointer<CBackup> p = registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
        p->m_nFilters = 0;
        p->m_nMethod = CBMethodFull;
        QDir().mkpath(dest());
        p->m_pLocation->fillFromFullPath(dest());
        for (const QString& each : names) {
            writeFile(folder(each) + QStringLiteral("/data.txt"), each.toUtf8() + '\n');
            p->addItemFromDisk(folder(each));
        }
        for (const QString& archive : archives) {
            p->addArchName(archive);
        }
        ASSERT_TRUE(p->save()) << p->errorString().toStdString();
        registry().removeAllBackups();
    }
    // One start of the application with its backup screen; the first project is chosen in the list.
    CObjPointer<CBackup> start()
    {
        WindowStartTest::start();
        EXPECT_TRUE(coordinator->wantSelectRow(coordinator->backupList.data(), 0));
        return registry().getBackupAt(0);
    }
    QTreeView* main() const
    {
        return coordinator->screen()->mainContentView;
    }
    QTreeView* details() const
    {
        return coordinator->detailedContentDrawerController()->m_contentView;
    }
    void watchOutlines() const
    {
        ModelTesterReports::watch(main());
        ModelTesterReports::watch(details());
    }
    // Every row of the outline (those shown below open folders too) stands for an item of the project.
    static void expectOwnRows(QTreeView* view, const CObjPointer<CBackup>& project, const QModelIndex& parent = {})
    {
        auto* model = qobject_cast<BackupContentModel*>(view->model());
        for (int i = 0; i < model->rowCount(parent); ++i) {
            const QModelIndex index = model->index(i, 0, parent);
            IBackupItem* row = model->companionAt(index);
            ASSERT_TRUE(row && row->getBackupItem());
            if (!row->isTemplate()) {
                CObjPointer<CBackupItem> top(row->getBackupItem());
                while (!top->getParent().isNull()) {
                    top = top->getParent();
                }
                const auto& items = project->items();
                EXPECT_TRUE(std::find(items.begin(), items.end(), top) != items.end())
                    << index.data().toString().toStdString() << " is not the project's";
            }
            expectOwnRows(view, project, index);
        }
    }
};

// Built once (which reads the whole project), a folder unchecked in the list stays out of the next
// archive and out of the project file.
TEST_F(ContentViewAfterStart, AFolderUncheckedAfterABuildStaysOutOfTheNextOne)
{
    saveEarlier(QStringLiteral("Twice"), {QStringLiteral("keep"), QStringLiteral("drop")});
    CObjPointer<CBackup> p = start();
    ASSERT_EQ(p->getName(), QStringLiteral("Twice"));
    EXPECT_EQ(p->m_nLoadLevel, 1);
    ModelTesterReports reports;
    watchOutlines();
    ASSERT_TRUE(buildThroughMainButton());
    ASSERT_EQ(p->getArchCount(), 1);
    const QString first = p->getArchiveName(0);
    expectOwnRows(main(), p);
    expectOwnRows(details(), p);

    const QModelIndex drop = outlineRowNamed(main(), QStringLiteral("drop"));
    ASSERT_TRUE(drop.isValid());
    clickIncludedBox(main(), drop);
    EXPECT_EQ(outlineIncluded(outlineRowNamed(main(), QStringLiteral("drop"))), Qt::Unchecked);
    EXPECT_FALSE(p->findItem(folder(QStringLiteral("drop")))->isIncluded());
    QTest::qWait(1000); // archive names count whole seconds: the next build gets a name of its own
    ASSERT_TRUE(buildThroughMainButton());
    const QString newest = p->getArchiveName(p->getArchCount() - 1);
    ASSERT_NE(newest, first) << logText().toStdString();

    const QStringList members = tarMembers(QDir(p->getAbsolutePathName(true, false)).filePath(newest));
    EXPECT_TRUE(members.contains(QStringLiteral("keep/data.txt"))) << members.join(' ').toStdString();
    EXPECT_TRUE(members.filter(QStringLiteral("drop")).isEmpty()) << members.join(' ').toStdString();
    CObjPointer<CBackup> stored(new CBackup(QStringLiteral("Twice")));
    ASSERT_TRUE(stored->load(p->makeBifFileName(), false)) << stored->errorString().toStdString();
    EXPECT_FALSE(stored->findItem(folder(QStringLiteral("drop")))->isIncluded());
    EXPECT_TRUE(stored->findItem(folder(QStringLiteral("keep")))->isIncluded());
}

// A save reads a project read at its top level only whole before it writes: the outlines then show the
// items it read, not those it replaced.
TEST_F(ContentViewAfterStart, ASaveThatReadsTheWholeProjectRenewsTheRows)
{
    saveEarlier(QStringLiteral("Saved"), {QStringLiteral("keep"), QStringLiteral("more")});
    CObjPointer<CBackup> p = start();
    ASSERT_EQ(p->m_nLoadLevel, 1);
    ModelTesterReports reports;
    watchOutlines();
    ASSERT_TRUE(p->save()) << p->errorString().toStdString();
    EXPECT_EQ(p->m_nLoadLevel, 2);
    expectOwnRows(main(), p);
    expectOwnRows(details(), p);
    EXPECT_EQ(outlineNamesBelow(main()), (QStringList {QStringLiteral("keep"), QStringLiteral("more")}));
}

// Unchecked before any build and saved when the application quits, the folder is still unchecked at
// the next start.
TEST_F(ContentViewAfterStart, AFolderUncheckedBeforeAnyBuildStaysUncheckedAfterARestart)
{
    saveEarlier(QStringLiteral("Kept"), {QStringLiteral("keep"), QStringLiteral("drop")});
    CObjPointer<CBackup> p = start();
    EXPECT_EQ(p->m_nLoadLevel, 1);
    clickIncludedBox(main(), outlineRowNamed(main(), QStringLiteral("drop")));
    EXPECT_EQ(outlineIncluded(outlineRowNamed(main(), QStringLiteral("drop"))), Qt::Unchecked);
    EXPECT_TRUE(ApplicationLife::shared().terminate());

    p = start();
    ASSERT_EQ(p->getName(), QStringLiteral("Kept"));
    EXPECT_EQ(outlineIncluded(outlineRowNamed(main(), QStringLiteral("drop"))), Qt::Unchecked);
    EXPECT_EQ(outlineIncluded(outlineRowNamed(main(), QStringLiteral("keep"))), Qt::Checked);
    EXPECT_FALSE(p->findItem(folder(QStringLiteral("drop")))->isIncluded());
}

// The restore sheet opened and closed leaves the main outlines' template rows as they were: a click on
// a template's folder in the details outline selects that folder, and Delete removes exactly it.
TEST_F(ContentViewAfterStart, TheRestoreSheetLeavesTheTemplateRowsOfTheMainOutlines)
{
    const QString pics = folder(QStringLiteral("pics2"));
    const QString snaps = folder(QStringLiteral("snaps2"));
    ITemplateTool tool(writeTemplates(dir.path(), pics, snaps));
    saveEarlier(QStringLiteral("Folded"),
                {QStringLiteral("other2"), QStringLiteral("pics2"), QStringLiteral("snaps2")},
                {QStringLiteral("full_Folded_2026-01-02_03-04-05.tgz")});
    CObjPointer<CBackup> p = start();
    coordinator->contentViewController()->m_TT = &tool;
    coordinator->restoreDetailsViewController()->m_TT = &tool;
    ModelTesterReports reports;
    watchOutlines();

    // The details read the whole project and fold the template.
    coordinator->screen()->_viewContentButton->click();
    ASSERT_EQ(outlineNamesBelow(main()), (QStringList {QStringLiteral("other2"), QStringLiteral("Pair")}));
    coordinator->screen()->btnRestoreBackup->click();
    auto* sheet = controller->window()->findChild<QDialog*>(QStringLiteral("RestoreDetailsDialog"));
    ASSERT_TRUE(sheet && sheet->isVisible());
    auto* restoreOutline = sheet->findChild<QTreeView*>(QStringLiteral("restoreContentView"));
    ModelTesterReports::watch(restoreOutline);
    EXPECT_EQ(outlineNamesBelow(restoreOutline), (QStringList {QStringLiteral("other2"), QStringLiteral("Pair")}));
    sheet->findChild<QPushButton*>(QStringLiteral("restoreCancelButton"))->click();
    ASSERT_FALSE(sheet->isVisible());

    const QModelIndex pair = outlineRowNamed(details(), QStringLiteral("Pair"));
    details()->expand(pair);
    const QModelIndex member = outlineRowNamed(details(), QStringLiteral("pics2"), pair);
    ASSERT_TRUE(member.isValid());
    EXPECT_EQ(details()->model()->parent(member), pair);
    clickOutlineRow(details(), member);
    const QModelIndexList selected = details()->selectionModel()->selectedRows(0);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), QStringLiteral("pics2"));
    EXPECT_EQ(selected.first().parent(), pair);
    QTest::keyClick(details(), Qt::Key_Delete);

    EXPECT_TRUE(p->findItem(pics)->m_bRemoved);
    EXPECT_FALSE(p->findItem(snaps)->m_bRemoved);
    EXPECT_FALSE(p->findItem(folder(QStringLiteral("other2")))->m_bRemoved);
    EXPECT_EQ(outlineNamesBelow(main()), (QStringList {QStringLiteral("other2"), QStringLiteral("snaps2")}));
    details()->expandAll();
    for (QTreeView* view : {main(), details(), static_cast<QTreeView*>(restoreOutline)}) {
        ModelTesterReports::watch(view);
    }
}

// The first Delete after the start removes the chosen row at once.
TEST_F(ContentViewAfterStart, TheFirstDeleteAfterTheStartRemovesTheRow)
{
    saveEarlier(QStringLiteral("First"), {QStringLiteral("keep"), QStringLiteral("gone")});
    CObjPointer<CBackup> p = start();
    EXPECT_EQ(p->m_nLoadLevel, 1);
    clickOutlineRow(main(), outlineRowNamed(main(), QStringLiteral("gone")));
    QTest::keyClick(main(), Qt::Key_Delete);
    EXPECT_EQ(outlineNamesBelow(main()), QStringList {QStringLiteral("keep")});
    EXPECT_TRUE(p->findItem(folder(QStringLiteral("gone")))->m_bRemoved);
    EXPECT_FALSE(p->findItem(folder(QStringLiteral("keep")))->m_bRemoved);
    expectOwnRows(main(), p);
}

// The "−" button removes the rows chosen in the open details outline when none are chosen in the list.
TEST_F(ContentViewAfterStart, TheRemoveButtonTakesTheRowsChosenInTheDetails)
{
    saveEarlier(QStringLiteral("Drawer"), {QStringLiteral("keep"), QStringLiteral("gone")});
    CObjPointer<CBackup> p = start();
    coordinator->screen()->_viewContentButton->click();
    ASSERT_TRUE(details()->isVisible());
    main()->clearSelection();
    clickOutlineRow(details(), outlineRowNamed(details(), QStringLiteral("gone")));
    ASSERT_FALSE(main()->selectionModel()->hasSelection());

    coordinator->screen()->deleteContentSegment->click();

    EXPECT_TRUE(p->findItem(folder(QStringLiteral("gone")))->m_bRemoved);
    EXPECT_FALSE(p->findItem(folder(QStringLiteral("keep")))->m_bRemoved);
    EXPECT_EQ(outlineNamesBelow(main()), QStringList {QStringLiteral("keep")});
}
