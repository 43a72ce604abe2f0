#include "Stowen/IBackupPrompter.h"

namespace {
IBackupPrompter* g_prompter = nullptr;
}

IBackupPrompter::~IBackupPrompter()
{
    if (g_prompter == this) {
        g_prompter = nullptr;
    }
}

IBackupPrompter* IBackupPrompter::shared()
{
    return g_prompter;
}

IBackupPrompter* IBackupPrompter::setShared(IBackupPrompter* prompter)
{
    IBackupPrompter* previous = g_prompter;
    g_prompter = prompter;
    return previous;
}
