#include "Platform/Bundle/Bundle.h"
#include "Platform/Lock/LockFile.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Privileged/RootRelaunch.h"
#include "Platform/Widgets/ApplicationLife.h"
#include "Platform/Widgets/SingleInstance.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/CAgentHandOver.h"
#include "Stowen/Interface/CRootLauncher.h"
#include "Stowen/Interface/IAuthorizer.h"
#include "NewInterface/ICoordinator.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Synchronizer/Interface/ISynchronizeController.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QTimer>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnex 2"));
    QApplication::setOrganizationName(QStringLiteral("Tolvane Software"));
    // Closing the main window goes through the quit path; the application decides when it ends.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();

    // A second launch brings the running one forward and ends.
    if (SingleInstance::forwardToRunning(arguments.mid(1))) {
        return 0;
    }

    // The administrator's name and password that the user keeps come from the authoriser.
    PrivilegedRunner::shared().setCredentialSource(IAuthorizer::sharedAuthorizator());

    // Administrator rights are decided before any window exists; a failed relaunch runs on as the user.
    const bool rootInstance = RootRelaunch::isRelaunchedInstance();
    {
        CRootLauncher launcher(arguments);
        if (!rootInstance && ::geteuid() != 0 && launcher.NeedRootRights() && launcher.RunAsRoot()) {
            return 0;
        }
    }

    SingleInstance instance;
    instance.listen();
    // Held while the application runs: the agent waits while it is held and the application stops
    // only an agent it finds through the agent's own lock.
    LockFile applicationLock(LockFile::applicationLockName());
    QString lockError;
    if (!applicationLock.tryLock(true, &lockError)) {
        qWarning().noquote() << lockError;
    }

    const QPixmap icon = SkinImages::pixmap(QStringLiteral("AppIcon"), QSize(64, 64));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(QIcon(icon));
    }

    ApplicationLife& life = ApplicationLife::shared();
    life.installSignalHandlers();
    life.watchSessionManager();

    MainWndController controller(arguments);
    controller.setRootInstance(rootInstance);
    // The backup screen: the coordinator and the project list controller behind it.
    IBViewController backupsViewController;
    ICoordinator coordinator;
    backupsViewController.mainController = &controller;
    coordinator.mainController = &controller;
    coordinator.viewController = &backupsViewController;
    controller.setCoordinator(&coordinator);
    // The synchroniser and cloner screen with the list of their projects.
    ISynchronizeController synchronizeController;
    controller.setSynchronizeController(&synchronizeController);
    CAgentHandOver agentHandOver(IAgentTool::sharedAgentTool());
    controller.setAgentHandOver(&agentHandOver);
    CAgentHandOver::installConsentQuestion();
    QObject::connect(&instance, &SingleInstance::activated, &controller, [&controller](const QStringList& forwarded) {
        controller.activateFromOtherInstance(forwarded);
    });
    controller.awakeFromNib();
    life.finishLaunching();
    // The first instance waits for this before it ends.
    QTimer::singleShot(0, [] {
        RootRelaunch::reportReady();
    });
    return app.exec();
}
