/*
 * Stores one factory for the whole process and makes project peers through it.
 */
#include "Stowen/Model/IBackupPeer.h"

namespace {

IBackupPeer::Factory& factory()
{
    static IBackupPeer::Factory s_factory;
    return s_factory;
}

} // namespace

void IBackupPeer::setFactory(Factory f)
{
    factory() = std::move(f);
}

std::unique_ptr<IBackupPeer> IBackupPeer::make(CBackup* project)
{
    // Calling an empty std::function would throw, so it is tested first.
    return factory() ? factory()(project) : nullptr;
}
