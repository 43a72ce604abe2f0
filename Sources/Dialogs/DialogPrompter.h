#pragma once

#include "Stowen/Interface/CShellPrompter.h"

// The engine's questions answered by the application's dialogs: the password through the password
// dialog, names through the input sheet,
// folders and volumes through the open panel, a missing destination through the location dialog,
// confirmations and missing files through the shell's alerts.
class DialogPrompter : public CShellPrompter
{
public:
    using CShellPrompter::CShellPrompter;

    PasswordAnswer askPassword(const PasswordRequest& request) override;
    OpenAnswer askForArchive(const OpenRequest& request) override;
    OpenAnswer askForVolume(const OpenRequest& request) override;
    std::optional<QString> askText(const QString& comment, const QString& defaultText) override;
    std::optional<QString> askFolder(const OpenRequest& request) override;
    int waitForLocation(IBLocation* location) override;
};
