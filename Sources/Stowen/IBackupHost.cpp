/*
 * Hands registration, lookup and release of the shared host to SharedInstance<IBackupHost>, so
 * this class keeps no pointer itself.
 */
#include "Stowen/IBackupHost.h"

#include "Stowen/SharedInstance.h"

IBackupHost::~IBackupHost()
{
    SharedInstance<IBackupHost>::release(this);
}

IBackupHost* IBackupHost::shared()
{
    return SharedInstance<IBackupHost>::get();
}

IBackupHost* IBackupHost::setShared(IBackupHost* host)
{
    return SharedInstance<IBackupHost>::set(host);
}
