#pragma once

#include "Shell/ShellSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXMainWindow.h"
#include "NewInterface/IVXProcessIndicatorView.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>

// The application as the user runs it, started as often as a test wants on the same home: each start
// is a fresh registry and window reading the files that the one before left.
class WindowStartTest : public ShellTest
{
protected:
    void TearDown() override
    {
        ShellTest::TearDown();
        coordinator.reset();
        viewController.reset();
        g_appClosing = 0;
    }

    // One start of the application with its backup screen.
    void start()
    {
        controller.reset();
        coordinator.reset();
        viewController.reset();
        registry().removeAllBackups();
        ApplicationLife::shared().reset();
        g_appClosing = 0;
        viewController = std::make_unique<IBViewController>();
        coordinator = std::make_unique<ICoordinator>();
        ASSERT_TRUE(launchReadyToRun(*viewController, *coordinator));
        QWidget* window = controller->window();
        window->resize(900, 700);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Quit through the application's one way out, which saves the projects.
    void quit()
    {
        ASSERT_TRUE(ApplicationLife::shared().terminate());
    }
    // The project's tab chosen in the list, as a click does.
    CObjPointer<CBackup> choose(const QString& name)
    {
        const CObjPointer<CBackup> project = registry().findBackup(name);
        EXPECT_FALSE(project.isNull()) << name.toStdString();
        EXPECT_TRUE(coordinator->wantSelectRow(coordinator->backupList.data(), registry().getIndexBackup(project)));
        return project;
    }
    bool buildThroughMainButton()
    {
        QTest::keyClick(coordinator->screen()->processIndicator, Qt::Key_Space);
        const bool ended = spinUntil([] {
            return !registry().isRunning();
        });
        return ended && CBackup::m_nTarRunning == 0;
    }
    // A press and release where the window draws the control, as the pointer gives them.
    void clickAt(QWidget* control, QPoint at = QPoint(-1, -1))
    {
        QWidget* top = control->window();
        QWindow* window = top->windowHandle();
        ASSERT_NE(window, nullptr);
        const QPoint place = control->mapTo(top, at.x() < 0 ? control->rect().center() : at);
        QTest::mouseMove(window, place);
        QTest::mouseClick(window, Qt::LeftButton, {}, place);
    }
    // The restore sheet opened with its button, the archive at index chosen, everything restored into
    // a new folder; the folder.
    QString restoreIntoFolder(const CObjPointer<CBackup>& project, int index, const QString& folderName)
    {
        clickAt(coordinator->screen()->btnRestoreBackup);
        IBContentViewController* sheet = coordinator->restoreDetailsViewController();
        auto* dialog = controller->window()->findChild<QDialog*>(QStringLiteral("RestoreDetailsDialog"));
        EXPECT_TRUE(dialog && dialog->isVisible());
        if (!dialog) {
            return {};
        }
        QComboBox* archives = sheet->backupArchives.data();
        const int item = archives->findData(index);
        EXPECT_GE(item, 0);
        archives->setCurrentIndex(item);
        Q_EMIT archives->activated(item);
        EXPECT_EQ(project->m_nSelectedArchiveIndex, index);
        const QString into = dir.filePath(folderName);
        QDir().mkpath(into);
        answerPanel<IOpenDialog>(into);
        clickAt(sheet->_restoreTargetMatrix->button(1));
        clickAt(dialog->findChild<QPushButton*>(QStringLiteral("_restoreAllButton")));
        EXPECT_TRUE(spinUntil([] {
            return !registry().isRunning();
        }));
        return into;
    }

    std::unique_ptr<IBViewController> viewController;
    std::unique_ptr<ICoordinator> coordinator;
};
