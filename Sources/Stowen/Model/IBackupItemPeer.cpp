/*
 * Keeps one process-wide factory that setFactory replaces and make calls.
 */
#include "Stowen/Model/IBackupItemPeer.h"

namespace {

IBackupItemPeer::Factory& factory()
{
    // Constructed on first use, so even another file's static initialiser can set it.
    static IBackupItemPeer::Factory s_factory;
    return s_factory;
}

} // namespace

void IBackupItemPeer::setFactory(Factory f)
{
    factory() = std::move(f);
}

std::unique_ptr<IBackupItemPeer> IBackupItemPeer::make(CBackupItem* item)
{
    return factory() ? factory()(item) : nullptr;
}
