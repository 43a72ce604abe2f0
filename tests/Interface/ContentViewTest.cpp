#include "ContentViewTestSupport.h"
#include "TemplateFile.h"
#include "Tasks/TaskTestSupport.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTest>

TEST(ITemplateToolTest, ReadsTheBundlesTemplatesInStoredOrder)
{
    ITemplateTool bundled;
    ASSERT_EQ(bundled.count(), 5);
    EXPECT_EQ(bundled.templateName(0), QStringLiteral("iPhoto"));
    EXPECT_EQ(bundled.templateName(4), QStringLiteral("Address Book"));
    for (const char* name : {"iPhoto", "Mailbox", "iTunes", "Documents", "Address Book"}) {
        EXPECT_GT(bundled.templateContentCount(QString::fromLatin1(name)), 0) << name;
        EXPECT_FALSE(bundled.templateIcon(QString::fromLatin1(name)).isNull()) << name;
    }
    EXPECT_EQ(bundled.templateContent(QStringLiteral("Documents")), QStringList {QStringLiteral("~/Documents")});
    EXPECT_EQ(bundled.templateContent(QStringLiteral("Documents"), 0), QDir::homePath() + QStringLiteral("/Documents"));
    EXPECT_TRUE(bundled.templateContent(QStringLiteral("Nothing")).isEmpty());
    EXPECT_EQ(bundled.templateContentCount(QStringLiteral("Nothing")), 0);

    ITemplateTool missing(QStringLiteral("/nonexistent/TemplateContent.plist"));
    EXPECT_EQ(missing.count(), 0);
    EXPECT_TRUE(missing.templateName(0).isNull());
}

// A template folds into one row only while every one of its folders is a top-level item; "~" counts as
// the home folder. Unchecking the template row excludes all its folders.
TEST_F(ContentViewTest, TemplateFoldingWithAllFoldersAndWithOneMissing)
{
    const QString first = makeFolder(QStringLiteral("pics"));
    const QString homeFolder = QDir::homePath() + QStringLiteral("/pairHome");
    QDir().mkpath(homeFolder);
    const QString other = makeFolder(QStringLiteral("other"));
    ITemplateTool tool(writeTemplates(dir.path(), first, QStringLiteral("~/pairHome")));
    content->m_TT = &tool;

    for (const bool allThere : {true, false}) {
        QStringList paths {other, first};
        if (allThere) {
            paths << homeFolder;
        }
        CObjPointer<CBackup> project = currentWith(allThere ? QStringLiteral("All") : QStringLiteral("Some"), paths);
        const QStringList rows = namesBelow(main);
        if (!allThere) {
            EXPECT_EQ(rows, (QStringList {QStringLiteral("other"), QStringLiteral("pics")}));
            continue;
        }
        ASSERT_EQ(rows, (QStringList {QStringLiteral("other"), QStringLiteral("Pair")}));
        const QModelIndex templateRow = main->model()->index(1, 0);
        EXPECT_EQ(templateRow.siblingAtColumn(BackupContentModel::ColumnSize).data().toString(),
                  QStringLiteral("template"));
        EXPECT_FALSE(templateRow.data(Qt::DecorationRole).value<QPixmap>().isNull());
        EXPECT_FALSE(main->model()->hasChildren(templateRow));
        // The details outline opens it to its folders.
        const QModelIndex detailsRow = rowNamed(details, QStringLiteral("Pair"));
        ASSERT_TRUE(detailsRow.isValid());
        EXPECT_EQ(namesBelow(details, detailsRow), (QStringList {QStringLiteral("pics"), QStringLiteral("pairHome")}));

        project->m_bTreeModified = false;
        details->model()->setData(
            detailsRow.siblingAtColumn(BackupContentModel::ColumnIncluded), Qt::Unchecked, Qt::CheckStateRole);
        EXPECT_TRUE(project->m_bTreeModified);
        EXPECT_FALSE(project->findItem(first)->isIncluded());
        EXPECT_FALSE(project->findItem(homeFolder)->isIncluded());
        EXPECT_TRUE(project->findItem(other)->isIncluded());
        EXPECT_EQ(included(detailsRow), Qt::Unchecked);

        // Deleting one of the folders unfolds the template again.
        content->fullReloadContentData(project->getBackupPeer());
        const QModelIndex pics = rowNamed(details, QStringLiteral("pics"), rowNamed(details, QStringLiteral("Pair")));
        details->setFocus();
        select(details, pics);
        content->removeSelectedBy(details);
        EXPECT_EQ(namesBelow(main), (QStringList {QStringLiteral("other"), QStringLiteral("pairHome")}));
    }
}

// A child of an excluded folder shows an unchecked box although it is itself included.
TEST_F(ContentViewTest, IncludedUnderAnExcludedParent)
{
    const QString src = makeFolder(QStringLiteral("src"));
    touch(src + QStringLiteral("/sub/file.txt"));
    CObjPointer<CBackup> project = currentWith(QStringLiteral("Inc"), {src});
    const QModelIndex top = rowNamed(details, QStringLiteral("src"));
    const QModelIndex sub = rowNamed(details, QStringLiteral("sub"), top);
    ASSERT_TRUE(sub.isValid());
    details->model()->setData(sub.siblingAtColumn(BackupContentModel::ColumnIncluded), Qt::Unchecked, Qt::CheckStateRole);
    const QModelIndex file = rowNamed(details, QStringLiteral("file.txt"), sub);
    ASSERT_TRUE(file.isValid());
    IBackupItem* companion = modelOf(details)->companionAt(file);
    EXPECT_TRUE(companion->getBackupItem()->m_nFlags & CBackupItem::FlagIncludedByDefault);
    EXPECT_EQ(included(file), Qt::Unchecked);
    EXPECT_EQ(included(top), Qt::Checked);
    // Checking the folder again shows the child checked.
    details->model()->setData(sub.siblingAtColumn(BackupContentModel::ColumnIncluded), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(included(file), Qt::Checked);
    // The main outline is flat.
    EXPECT_FALSE(main->model()->hasChildren(main->model()->index(0, 0)));
}

// A deleted top-level row stays in the project with its removed mark; a nested row that is neither on
// disk nor in an archive leaves its folder, any other nested row is only excluded.
TEST_F(ContentViewTest, DeletingATopLevelRowAndNestedRows)
{
    const QString a = makeFolder(QStringLiteral("a"));
    const QString b = makeFolder(QStringLiteral("b"));
    touch(b + QStringLiteral("/kept.txt"));
    touch(b + QStringLiteral("/gone.txt"));
    CObjPointer<CBackup> project = currentWith(QStringLiteral("Del"), {a, b});
    const QModelIndex folder = rowNamed(details, QStringLiteral("b"));
    QModelIndex gone = rowNamed(details, QStringLiteral("gone.txt"), folder);
    ASSERT_TRUE(gone.isValid());
    modelOf(details)->companionAt(gone)->getBackupItem()->m_nFlags &=
        ~(CBackupItem::FlagExists | CBackupItem::FlagInArchiveListing);
    select(details, gone);
    select(details, rowNamed(details, QStringLiteral("kept.txt"), folder));
    int notices = 0;
    QObject::connect(content, &IBContentViewController::contentChanged, [&notices] { ++notices; });
    content->removeSelectedBy(details);
    const CObjPointer<CBackupItem> bItem = project->findItem(b);
    ASSERT_FALSE(bItem.isNull());
    EXPECT_TRUE(bItem->findItem(QStringLiteral("gone.txt")).isNull());
    ASSERT_FALSE(bItem->findItem(QStringLiteral("kept.txt")).isNull());
    EXPECT_FALSE(bItem->findItem(QStringLiteral("kept.txt"))->isIncluded());
    EXPECT_EQ(notices, 1);

    select(main, main->model()->index(0, 0));
    content->removeSelectedBy(main);
    EXPECT_EQ(project->getItemCount(), 2);
    EXPECT_TRUE(project->findItem(a)->m_bRemoved);
    EXPECT_EQ(namesBelow(main), QStringList {QStringLiteral("b")});
    EXPECT_FALSE(coordinator.hasContent() && namesBelow(main).isEmpty());
    EXPECT_EQ(notices, 2);

    // The restore sheet still shows the removed row, to restore it from the archives.
    IBContentViewController* restore = coordinator.restoreDetailsViewController();
    restore->showRestoreDetailsScheetForBackup(project, nullptr);
    EXPECT_EQ(namesBelow(restore->contentView), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    restore->_restoreDetailsDialog->hide();
}

// Clicks on the name column of the details outline alternate the order; names order without regard
// to case and items stay distinct by their exact names.
TEST_F(ContentViewTest, SortToggleKeepsIdentityAndOrdersWithoutCase)
{
    const QString src = makeFolder(QStringLiteral("src"));
    for (const char* name : {"b", "A", "a", "C", "README", "Readme"}) {
        touch(src + QLatin1Char('/') + QString::fromLatin1(name));
    }
    currentWith(QStringLiteral("Sort"), {src});
    details->show();
    const QModelIndex top = rowNamed(details, QStringLiteral("src"));
    const QStringList ascending = namesBelow(details, top);
    ASSERT_EQ(ascending.size(), 6);
    EXPECT_EQ(ascending.mid(0, 2).join(QString()).toLower(), QStringLiteral("aa"));
    EXPECT_EQ(ascending.mid(2, 2), (QStringList {QStringLiteral("b"), QStringLiteral("C")}));
    EXPECT_TRUE(ascending.contains(QStringLiteral("README")) && ascending.contains(QStringLiteral("Readme")));

    const QPoint header = details->header()->sectionViewportPosition(0) == 0
        ? QPoint(10, details->header()->height() / 2)
        : QPoint(details->header()->sectionViewportPosition(0) + 10, details->header()->height() / 2);
    QTest::mouseClick(details->header()->viewport(), Qt::LeftButton, {}, header);
    EXPECT_EQ(CBackupItem::m_nSortOrder, -1);
    EXPECT_EQ(details->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QStringList descending = namesBelow(details, rowNamed(details, QStringLiteral("src")));
    QStringList reversed = ascending;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(descending, reversed);
    QTest::mouseClick(details->header()->viewport(), Qt::LeftButton, {}, header);
    EXPECT_EQ(CBackupItem::m_nSortOrder, 1);
    EXPECT_EQ(namesBelow(details, rowNamed(details, QStringLiteral("src"))), ascending);
    // Clicks on the main outline's header change nothing.
    QTest::mouseClick(main->header()->viewport(), Qt::LeftButton, {}, QPoint(10, main->header()->height() / 2));
    EXPECT_EQ(CBackupItem::m_nSortOrder, 1);
}

// The models stay consistent through additions, removals, refreshes from disk and re-sorting.
TEST_F(ContentViewTest, ModelsPassTheModelTester)
{
    const QString src = makeFolder(QStringLiteral("src"));
    for (int i = 0; i < 30; ++i) {
        touch(src + QStringLiteral("/d%1/f%2.txt").arg(i % 5).arg(i));
    }
    auto* mainTester = new QAbstractItemModelTester(main->model(), QAbstractItemModelTester::FailureReportingMode::Fatal, main);
    auto* detailsTester =
        new QAbstractItemModelTester(details->model(), QAbstractItemModelTester::FailureReportingMode::Fatal, details);
    Q_UNUSED(mainTester);
    Q_UNUSED(detailsTester);
    CObjPointer<CBackup> project = currentWith(QStringLiteral("Tester"), {src, makeFolder(QStringLiteral("more"))});
    details->show();
    const QModelIndex top = rowNamed(details, QStringLiteral("src"));
    details->expand(top);
    const QModelIndex d1 = rowNamed(details, QStringLiteral("d1"), top);
    details->expand(d1);
    EXPECT_EQ(details->model()->rowCount(d1), 6);
    // Files change on disk; collapsing and expanding reads the folder again.
    QFile::remove(src + QStringLiteral("/d1/f1.txt"));
    touch(src + QStringLiteral("/d1/new.txt"));
    details->collapse(d1);
    details->expand(rowNamed(details, QStringLiteral("d1"), rowNamed(details, QStringLiteral("src"))));
    const QModelIndex d1Again = rowNamed(details, QStringLiteral("d1"), rowNamed(details, QStringLiteral("src")));
    EXPECT_TRUE(namesBelow(details, d1Again).contains(QStringLiteral("new.txt")));
    // A file gone from disk stays as an item, no longer shown on disk.
    const QModelIndex f1 = rowNamed(details, QStringLiteral("f1.txt"), d1Again);
    ASSERT_TRUE(f1.isValid());
    EXPECT_TRUE(modelOf(details)->companionAt(f1)->getLocationImageName().isEmpty());
    // Removing it frees its item: every outline lets go of it first.
    select(details, f1);
    content->removeSelectedBy(details);
    EXPECT_FALSE(rowNamed(details, QStringLiteral("f1.txt"), rowNamed(details, QStringLiteral("d1"), rowNamed(details, QStringLiteral("src")))).isValid());
    // Removal, addition, re-sort and a reload of the whole tree from the project files.
    select(details, rowNamed(details, QStringLiteral("d2"), rowNamed(details, QStringLiteral("src"))));
    content->removeSelectedBy(details);
    coordinator.addFilesToContent({makeFolder(QStringLiteral("third"))});
    content->changeSortOrder();
    content->changeSortOrder();
    details->expandAll();
    project->m_pLocation->fillFromFullPath(makeFolder(QStringLiteral("dest")));
    ASSERT_TRUE(project->save());
    ASSERT_TRUE(project->reload());
    coordinator.changedCurrentBackupContent();
    details->expandAll();
    EXPECT_EQ(namesBelow(main).size(), 3);
}

// A template's folder whose name a top-level item already bears is refused, as is the second of two
// folders of one name within the template; the others are added and every refusal names both.
TEST_F(ContentViewTest, TemplateFoldersOfATakenNameAreRefused)
{
    Recorder rec;
    const QString documents = makeFolder(QStringLiteral("elsewhere/Documents"));
    const QString songs = makeFolder(QStringLiteral("music/Songs"));
    const QString homeDocuments = QDir::homePath() + QStringLiteral("/Documents");
    const QString homeSongs = QDir::homePath() + QStringLiteral("/Songs");
    const QString homeLetters = QDir::homePath() + QStringLiteral("/Letters");
    for (const QString& folder : {homeDocuments, homeSongs, homeLetters}) {
        QDir().mkpath(folder);
    }
    CObjPointer<CBackup> project = currentWith(QStringLiteral("Tpl"), {documents});
    coordinator.setTemplateResolver([&](const QString&) {
        return QStringList {
            QStringLiteral("~/Documents"), songs, QStringLiteral("~/Letters"), QStringLiteral("~/Songs")};
    });
    coordinator.addTemplateToContent(QStringLiteral("Mixed"));

    EXPECT_EQ(namesBelow(main),
              (QStringList {QStringLiteral("Documents"), QStringLiteral("Letters"), QStringLiteral("Songs")}));
    EXPECT_EQ(project->findItem(songs)->getAbsolutePath(), songs);
    EXPECT_TRUE(project->findItem(homeDocuments).isNull());
    EXPECT_TRUE(project->findItem(homeSongs).isNull());
    EXPECT_EQ(rec.fileLines.filter(homeDocuments).filter(documents).size(), 1)
        << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(rec.fileLines.filter(homeSongs).filter(songs).size(), 1) << rec.fileLines.join('\n').toStdString();
}
