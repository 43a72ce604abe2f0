/*
 * Supplies the shared backup host and one do-nothing screen host, built when first needed.
 */
#include "NewInterface/IBackupScreenHost.h"

#include "Stowen/Tasks/IBackupHost.h"

IBackupHost* IBackupScreenHost::backupHost()
{
    return IBackupHost::shared();
}

IBackupScreenHost& IBackupScreenHost::none()
{
    static IBackupScreenHost host;
    return host;
}
