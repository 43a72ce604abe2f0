#include "Stowen/IBackupHost.h"

namespace {
IBackupHost* g_host = nullptr;
}

IBackupHost::~IBackupHost()
{
    if (g_host == this) {
        g_host = nullptr;
    }
}

IBackupHost* IBackupHost::shared()
{
    return g_host;
}

IBackupHost* IBackupHost::setShared(IBackupHost* host)
{
    IBackupHost* previous = g_host;
    g_host = host;
    return previous;
}
