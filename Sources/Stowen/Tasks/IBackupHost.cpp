/*
 * Keeps the shared main window controller in SharedInstance; a dying one withdraws there first,
 * then from the global backup container too.
 */
#include "Stowen/Tasks/IBackupHost.h"

#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/SharedInstance.h"

IBackupHost::~IBackupHost()
{
    SharedInstance<IBackupHost>::release(this);
    CBackupContainer::m_globalBackupContainer.forgetMainWndCtrl(this);
}

IBackupHost* IBackupHost::shared()
{
    return SharedInstance<IBackupHost>::get();
}

IBackupHost* IBackupHost::setShared(IBackupHost* host)
{
    return SharedInstance<IBackupHost>::set(host);
}
