#include "OutlineRows.h"
#include "Shell/ShellSupport.h"
#include "TemplateFile.h"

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

#include <memory>

namespace {

// Counts what the model testers find wrong while it lives (they report as warnings of their category).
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
    }
    ModelTesterReports(const ModelTesterReports&) = delete;
    ModelTesterReports& operator=(const ModelTesterReports&) = delete;

    static const QStringList& reports()
    {
        return s_reports;
    }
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

} // namespace

// Projects saved by an earlier run, read at their top level only when the application starts, as the
// user then sees and edits them in the backup screen of the real window.
class ContentViewAfterStart : public ShellTest
{
protected:
    void TearDown() override
    {
        ShellTest::TearDown();
        coordinator.reset();
        viewController.reset();
        g_appClosing = 0;
    }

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
        controller.reset();
        coordinator.reset();
        viewController.reset();
        registry().removeAllBackups();
        ApplicationLife::shared().reset();
        g_appClosing = 0;
        viewController = std::make_unique<IBViewController>();
        coordinator = std::make_unique<ICoordinator>();
        launchWithScreen(*viewController, *coordinator);
        EXPECT_TRUE(waitForStartupTick());
        registry().setTarTool(QStringLiteral("/usr/bin/tar"));
        QWidget* window = controller->window();
        window->resize(900, 700);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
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
    std::unique_ptr<IBViewController> viewController;
    std::unique_ptr<ICoordinator> coordinator;
};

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
    ModelTesterReports::watch(main());
    ModelTesterReports::watch(details());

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
    EXPECT_TRUE(ModelTesterReports::reports().isEmpty()) << ModelTesterReports::reports().join('\n').toStdString();
}
