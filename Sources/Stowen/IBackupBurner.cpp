/*
 * Keeps one process-wide burner pointer without owning it; setShared() returns the previous one,
 * and destroying the registered burner clears it.
 */
#include "Stowen/IBackupBurner.h"

namespace {
IBackupBurner* g_burner = nullptr;
}

IBackupBurner::~IBackupBurner()
{
    if (g_burner == this) {
        g_burner = nullptr;
    }
}

IBackupBurner* IBackupBurner::shared()
{
    return g_burner;
}

IBackupBurner* IBackupBurner::setShared(IBackupBurner* burner)
{
    IBackupBurner* previous = g_burner;
    g_burner = burner;
    return previous;
}
