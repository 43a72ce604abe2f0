#pragma once

#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/IBackupPrompter.h"

class QWidget;

// The questions of the backup engine that the shell answers through alerts: confirmations and the
// missing-file question. The dialogs for passwords, archives, volumes, names and folders come with
// their own screens; until they are installed those questions are declined.
class CShellPrompter : public IBackupPrompter
{
public:
    explicit CShellPrompter(QWidget* window);

    PasswordAnswer askPassword(const PasswordRequest& request) override;
    OpenAnswer askForArchive(const OpenRequest& request) override;
    OpenAnswer askForVolume(const OpenRequest& request) override;
    bool confirm(const ConfirmRequest& request) override;

    // The alert for a file that a step needs and cannot find: Retry, Skip or Abort.
    CBackupContainer::MissingFileAnswer askMissingFile(const QString& message, const QString& information);

private:
    QWidget* m_window; // not owned
};
