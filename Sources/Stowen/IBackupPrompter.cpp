/*
 * Keeps the shared prompter pointer without owning it, clears it when the registered prompter is
 * destroyed, and gives the answers used when a subclass doesn't override a question.
 */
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

// Acts as a refusal, so without an override nothing counts as confirmed.
bool IBackupPrompter::confirm(const ConfirmRequest&)
{
    return false;
}

std::optional<QString> IBackupPrompter::askText(const QString&, const QString&)
{
    return std::nullopt;
}

std::optional<QString> IBackupPrompter::askFolder(const OpenRequest&)
{
    return std::nullopt;
}

int IBackupPrompter::waitForLocation(IBLocation*)
{
    return 0;
}
