/*
 * Hands installing, looking up and, on destruction, releasing the shared burner to SharedInstance,
 * so this class holds no pointer itself.
 */
#include "Stowen/Tasks/IBackupBurner.h"

#include "Stowen/Registry/SharedInstance.h"

IBackupBurner::~IBackupBurner()
{
    SharedInstance<IBackupBurner>::release(this);
}

IBackupBurner* IBackupBurner::shared()
{
    return SharedInstance<IBackupBurner>::get();
}

IBackupBurner* IBackupBurner::setShared(IBackupBurner* burner)
{
    return SharedInstance<IBackupBurner>::set(burner);
}
