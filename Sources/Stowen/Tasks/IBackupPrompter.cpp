/*
 * Routes the shared prompter through SharedInstance and gives the optional questions answers that
 * decline at once, without asking.
 */
#include "Stowen/Tasks/IBackupPrompter.h"

#include "Stowen/Registry/SharedInstance.h"

IBackupPrompter::~IBackupPrompter()
{
    SharedInstance<IBackupPrompter>::release(this);
}

IBackupPrompter* IBackupPrompter::shared()
{
    return SharedInstance<IBackupPrompter>::get();
}

IBackupPrompter* IBackupPrompter::setShared(IBackupPrompter* prompter)
{
    return SharedInstance<IBackupPrompter>::set(prompter);
}

bool IBackupPrompter::confirm(const ConfirmRequest&)
{
    return false;
}

std::optional<QString> IBackupPrompter::askText(const QString&, const QString&)
{
    return std::nullopt;
}

std::optional<QString> IBackupPrompter::askFolder(const OpenRequest&)
{
    return std::nullopt;
}

// 0 means cancelled, so a caller does not take it for -1, the countdown that ran out; the location
// is not looked at.
int IBackupPrompter::waitForLocation(IBLocation*)
{
    return 0;
}
