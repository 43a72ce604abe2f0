#pragma once

#include "Tasks/TaskTestSupport.h"

#include "NewInterface/ICoordinator.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Interface/MainWndSeams.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

// An agent installation that records what the controller asked of it.
struct FakeAgent : IAgentHandOver
{
    bool loginItem = true;
    bool prepareResult = true;
    QStringList calls;
    std::function<void()> onPrepare;

    void killAgent() override
    {
        calls << "kill";
    }
    bool getAutostart() override
    {
        calls << "autostart";
        return loginItem;
    }
    bool prepareWorkingAgent() override
    {
        calls << "prepare";
        if (onPrepare) {
            onPrepare();
        }
        return prepareResult;
    }
    void addLoginItem() override
    {
        calls << "add";
        loginItem = true;
    }
    void removeLoginItem() override
    {
        calls << "remove";
        loginItem = false;
    }
    void launchAgent() override
    {
        calls << "launch";
    }
};

// Runs a program under a private X server (xvfb-run with a screen of the given size) with its home and
// folders in home, and answers its exit status (-1 when it could not start); output gets what it
// printed. Two servers started at the same moment may pick the same display: it tries again then.
inline int runUnderXvfb(const QString& home, const QString& screen, const QStringList& program, QByteArray* output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    int exitCode = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("xvfb-run"),
                  QStringList {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 %1x24").arg(screen)}
                      + program);
        if (!run.waitForStarted(10000) || !spinUntil([&] {
                return run.state() == QProcess::NotRunning;
            })) {
            return -1;
        }
        *output = run.readAll();
        exitCode = run.exitCode();
        if (!output->contains("Xvfb failed to start")) {
            break;
        }
    }
    return exitCode;
}

// A fresh application-support folder for each test, and the controller of one launch.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        cleanHome();
        ApplicationLife::shared().reset();
        registry().setScheduleEnabled(true);
    }
    void TearDown() override
    {
        registry().stopTar();
        spinUntil([] {
            return !registry().isRunning();
        });
        controller.reset();
        registry().removeAllBackups();
        registry().closeLog();
        ApplicationLife::shared().reset();
    }

    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }
    static void cleanHome()
    {
        QDir(Paths::applicationSupport()).removeRecursively();
        QFile::remove(Paths::domainFile(QStringLiteral("com.tolvane.varnex2")));
    }

    MainWndController& launch(QStringList arguments = {QStringLiteral("Varnex 2")})
    {
        controller = std::make_unique<MainWndController>(arguments);
        controller->setStartupDelay(10);
        if (agent) {
            controller->setAgentHandOver(agent.get());
        }
        controller->awakeFromNib();
        return *controller;
    }
    // One launch with the real backup screen's controllers wired to it, as the application's main does.
    MainWndController& launchWithScreen(IBViewController& viewController,
                                        ICoordinator& coordinator,
                                        IShellSyncController* sync = nullptr)
    {
        controller = std::make_unique<MainWndController>(QStringList {QStringLiteral("Varnex 2")});
        controller->setStartupDelay(10);
        viewController.mainController = controller.get();
        coordinator.mainController = controller.get();
        coordinator.viewController = &viewController;
        controller->setCoordinator(&coordinator);
        if (sync) {
            controller->setSynchronizeController(sync);
        }
        controller->awakeFromNib();
        return *controller;
    }
    bool waitForStartupTick()
    {
        return spinUntil([this] {
            return controller->isStartupTickDone();
        });
    }
    // launchWithScreen with its start-up tick done and the real tar chosen, ready for builds and
    // restores from the window; false when the tick never came.
    bool launchReadyToRun(IBViewController& viewController, ICoordinator& coordinator)
    {
        launchWithScreen(viewController, coordinator);
        if (!waitForStartupTick()) {
            return false;
        }
        registry().setTarTool(QStringLiteral("/usr/bin/tar"));
        return true;
    }

    QString logText() const
    {
        QFile file(registry().logFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }
    static QString prefsPath()
    {
        return Paths::preferencesFile();
    }
    static ino_t inodeOf(const QString& path)
    {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<MainWndController> controller;
};
