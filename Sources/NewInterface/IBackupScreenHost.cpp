#include "NewInterface/IBackupScreenHost.h"

#include "Stowen/Tasks/IBackupHost.h"

IBackupHost* IBackupScreenHost::backupHost()
{
    return IBackupHost::shared();
}
