#pragma once

#include "Stowen/Tasks/IBackupPrompter.h"

// The engine's questions answered by the application's dialogs: names through the input sheet,
// folders and volumes through the open panel, a missing destination through the location dialog,
// confirmations through a critical alert. The password dialog and the restore open panel install
// their own answers by deriving from this class.
class DialogPrompter : public IBackupPrompter
{
public:
    PasswordAnswer askPassword(const PasswordRequest& request) override;
    OpenAnswer askForArchive(const OpenRequest& request) override;
    OpenAnswer askForVolume(const OpenRequest& request) override;
    bool confirm(const ConfirmRequest& request) override;
    std::optional<QString> askText(const QString& comment, const QString& defaultText) override;
    std::optional<QString> askFolder(const OpenRequest& request) override;
    int waitForLocation(IBLocation* location) override;
};
