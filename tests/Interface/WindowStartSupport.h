#pragma once

#include "Shell/ShellSupport.h"

#include "NewInterface/IVXMainWindow.h"

#include <QTest>
#include <QWidget>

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

    std::unique_ptr<IBViewController> viewController;
    std::unique_ptr<ICoordinator> coordinator;
};
