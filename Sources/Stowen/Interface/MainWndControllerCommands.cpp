#include "Stowen/Interface/MainWndController.h"

#include "Platform/Widgets/CommandRouter.h"

// The commands of the backup screen: each is added to the command router with its handler, and its
// validation answers here.

void MainWndController::addCommandHandlers()
{
}

bool MainWndController::validateScreenCommand(const QString& command)
{
    return m_commands->hasCommand(command);
}
