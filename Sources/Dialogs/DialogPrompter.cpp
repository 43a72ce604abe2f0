/*
 * Answers the questions of a backup or restore by showing the application's shared dialogs. Each
 * method copies the request into a dialog, runs it and turns the outcome into an answer value. The
 * dialogs are shared between calls, so the request's values are set before each run and the
 * results are read straight after it.
 */
#include "Dialogs/DialogPrompter.h"

#include "Dialogs/IInputDialog.h"
#include "Dialogs/ILocationDialog.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/IPasswordInputDialog.h"
#include "Dialogs/IRestoreOpenDialog.h"

namespace {

// Runs an open panel for a file the restore looks for; a folder holding it will do as well.
IBackupPrompter::OpenAnswer askWith(IOpenDialog* panel, const IBackupPrompter::OpenRequest& request)
{
    panel->setFileName(request.fileName);
    panel->setFileNotFoundMessage(request.notFoundMessage);
    IBackupPrompter::OpenAnswer answer;
    if (panel->executePrompt(request.prompt, request.okButton, request.startFolder, true, true, false)) {
        const QString chosen = panel->filename();
        // An accepted panel with an empty file name leaves chosen unset, just as a cancelled one
        // does.
        if (!chosen.isEmpty()) {
            answer.chosen = chosen;
        }
    }
    // Read whether or not the panel was accepted, so that a skip can be told from a plain cancel.
    answer.skipped = panel->isSkipped();
    return answer;
}

} // namespace

IBackupPrompter::PasswordAnswer DialogPrompter::askPassword(const PasswordRequest& request)
{
    IPasswordInputDialog* dialog = IPasswordInputDialog::sharedPasswordInputDialog();
    dialog->setTitle(request.title);
    dialog->setUUID(request.uuid);
    PasswordAnswer answer;
    // A non-empty archive name selects the short prompt for that archive, and the full password
    // dialog is never reached.
    if (!request.archiveName.isEmpty()) {
        answer.accepted = dialog->executeForArchive(request.archiveName, request.note);
        // This prompt is not given the keychain choice, so the caller gets its own value back
        // unchanged.
        answer.passwordInKeychain = request.passwordInKeychain;
        if (answer.accepted) {
            answer.password = dialog->takePassword();
        }
        return answer;
    }
    dialog->setPasswordInKeychain(request.passwordInKeychain);
    answer.accepted = dialog->executeFull(
        request.full, request.testPasswordMD5, request.canChangePassword, request.incrementalBackup);
    // The check box is read even after a cancel, whereas the password is taken only when the
    // dialog was accepted.
    answer.passwordInKeychain = dialog->isPasswordInKeychainChecked();
    if (answer.accepted) {
        answer.password = dialog->takePassword();
    }
    return answer;
}

IBackupPrompter::OpenAnswer DialogPrompter::askForArchive(const OpenRequest& request)
{
    // The restore's own panel, with its "Skip file" button.
    return askWith(IRestoreOpenDialog::sharedRestoreOpenDialog(), request);
}

IBackupPrompter::OpenAnswer DialogPrompter::askForVolume(const OpenRequest& request)
{
    return askWith(IOpenDialog::sharedOpenDialog(), request);
}

std::optional<QString> DialogPrompter::askText(const QString& comment, const QString& defaultText)
{
    return IInputDialog::sharedInputDialog()->executeTitle(QString(), comment, defaultText, nullptr);
}

// Cancelling and accepting an empty name both return nullopt, so a returned folder is never an
// empty string.
std::optional<QString> DialogPrompter::askFolder(const OpenRequest& request)
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (!panel->executePrompt(request.prompt, request.okButton, request.startFolder, true, false, false)) {
        return std::nullopt;
    }
    const QString chosen = panel->filename();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

int DialogPrompter::waitForLocation(IBLocation* location)
{
    return ILocationDialog::sharedLocationDialog()->executeLocation(location, nullptr);
}
