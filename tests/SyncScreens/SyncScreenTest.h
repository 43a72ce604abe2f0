#pragma once

#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Dialogs/IInputDialog.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "testsupport/ProcessFixtures.h"

#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The Synchronize screen with a project list of its own, run with the real rsync, in the synchronisation
// function with an empty projects folder; alerts are answered by script.
class SyncScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(Paths::syncsFolder()).removeRecursively();
        QDir().mkpath(Paths::syncsFolder());
        ICommon::setCurrentFunctionKit(3);
        g_appClosing = 0;
        Alert::setPresenter(&m_alerts);
    }
    void TearDown() override
    {
        m_controller.reset();
        g_appClosing = 0;
        Alert::setPresenter(nullptr);
        ICommon::setCurrentFunctionKit(1);
    }

    // Makes the screen's controller and shows the screen at a size where every control has room.
    ISynchronizeController& make()
    {
        auto list = std::make_unique<ISynchronContainer>();
        auto processor = std::make_unique<ISynchronProcessor>();
        processor->setToolPath(QStringLiteral("/usr/bin/rsync"));
        list->setRunner(std::move(processor));
        m_controller = std::make_unique<ISynchronizeController>(std::move(list));
        m_controller->setMode(ICommon::currentFunctionKit());
        screen()->resize(900, 640);
        screen()->show();
        return *m_controller;
    }
    SynchronizerScreenView* screen() const
    {
        return m_controller->screen();
    }
    ISynchronContainer& list() const
    {
        return *m_controller->synchronContainer();
    }
    CObjPointer<ISynchron> current() const
    {
        return list().currentSynchronByType(ISynchronContainer::currentSyncType());
    }
    // A folder of the test, made when missing.
    QString folder(const QString& name) const
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // The top panel's direction menu, as the user picks from it.
    void pickDirection(int direction)
    {
        screen()->viewTopPanel->directionMenu()->actions().at(direction)->trigger();
    }
    bool waitForRunEnd(int limitMsecs = 60000)
    {
        return ProcessFixtures::runEventLoopUntil(
            [this] {
                return !list().isProcessing() && current() && !current()->isInProcess();
            },
            limitMsecs);
    }
    // Drops the two folders on the top panel's ends, as the user does.
    void dropOnPanelEnds(const QString& first, const QString& second)
    {
        IVXSynchronizerTopPanel* panel = screen()->viewTopPanel;
        panel->resize(700, 80);
        ASSERT_TRUE(dropOn(panel, QPoint(80, 50), {QUrl::fromLocalFile(first)}));
        ASSERT_TRUE(dropOn(panel, QPoint(620, 50), {QUrl::fromLocalFile(second)}));
    }
    // Clears "Never delete anything" in the current project's settings sheet, as the user does.
    void allowDeleting()
    {
        whenShown<ISynchronPropertiesController>([](ISynchronPropertiesController* sheet) {
            QCheckBox* never = sheet->findChild<QCheckBox*>(QStringLiteral("optionDelete"));
            EXPECT_TRUE(never->isChecked());
            never->click();
            sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        screen()->btnProperties->click();
        ASSERT_TRUE(current()->isOptionDelete());
    }
    // One run from the main button, naming the project on its first run; what the log window showed.
    QString runFromButton(int limitMsecs = 60000)
    {
        ILogDrawerController::sharedLogWindowController()->clearView();
        if (list().isCurrentNewSynchron(ISynchronContainer::currentSyncType())) {
            whenShown<IInputDialog>([](IInputDialog* sheet) {
                sheet->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
            });
        }
        EXPECT_TRUE(isMainButtonLive(screen()->viewProcessIndicator));
        clickMainButton(screen()->viewProcessIndicator);
        EXPECT_TRUE(waitForRunEnd(limitMsecs));
        return ILogDrawerController::sharedLogWindowController()->text();
    }

    QTemporaryDir m_dir;
    ScriptedAlerts m_alerts;
    std::unique_ptr<ISynchronizeController> m_controller;
};
