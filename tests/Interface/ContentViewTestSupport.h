/*
 * Fixture for tests that drive the content outlines of the backup screen and read them back. A
 * test usually makes folders and files under the temporary directory, puts them into a fresh
 * current project with currentWith, then finds rows by name and changes them through the view's
 * model or the controller.
 */
#pragma once

#include "BackupScreenTestSupport.h"
#include "OutlineRows.h"

#include "NewInterface/BackupContentModel.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IBackupItem.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "NewInterface/ITemplateTool.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/IBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTreeView>

// The backup screen made, with its main content controller and the details outline.
class ContentViewTest : public BackupScreenTest
{
protected:
    void SetUp() override
    {
        BackupScreenTest::SetUp();
        screenWidget = coordinator.contentView();
        content = coordinator.contentViewController();
        details = coordinator.detailedContentDrawerController()->m_contentView;
        main = coordinator.screen()->mainContentView;
    }
    void TearDown() override
    {
        delete screenWidget;
        // The sort order is static, so a test that left it at -1 would hand descending rows to the
        // next test in the same process.
        CBackupItem::m_nSortOrder = 1;
        BackupScreenTest::TearDown();
    }

    QString makeFolder(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(path);
        return path;
    }
    // Missing parent folders are made first, because opening a file for writing does not create
    // them. An existing file is truncated.
    static void touch(const QString& path, const QByteArray& data = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(data);
    }
    // addFilesToContent takes no project, so the new one has to be made current before the paths
    // are added.
    CObjPointer<CBackup> currentWith(const QString& name, const QStringList& paths)
    {
        CObjPointer<CBackup> project = addProject(name);
        coordinator.setCurrentBackupIndex(registry().getIndexBackup(project));
        coordinator.addFilesToContent(paths);
        return project;
    }
    // Gives null when the view's model is of another class; callers dereference the result
    // unchecked.
    static BackupContentModel* modelOf(QTreeView* view)
    {
        return qobject_cast<BackupContentModel*>(view->model());
    }
    // The index of the row named name below parent (fetching the parent's children first).
    static QModelIndex rowNamed(QTreeView* view, const QString& name, const QModelIndex& parent = QModelIndex())
    {
        return outlineRowNamed(view, name, parent);
    }
    static QStringList namesBelow(QTreeView* view, const QModelIndex& parent = QModelIndex())
    {
        return outlineNamesBelow(view, parent);
    }
    static Qt::CheckState included(const QModelIndex& row)
    {
        return outlineIncluded(row);
    }
    // Adds to the selection without clearing it, so two calls leave two rows selected for one
    // removal.
    static void select(QTreeView* view, const QModelIndex& row)
    {
        view->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QWidget* screenWidget = nullptr;
    IBContentViewController* content = nullptr;
    QTreeView* details = nullptr;
    QTreeView* main = nullptr;
};
