/*
 * Answers the backup engine's questions for the shell. Confirmations and missing files are put to
 * the user as alerts, and the number of the pressed button becomes the engine's answer. Password,
 * archive and volume questions get a default-made answer at once, with no window.
 */
#include "Stowen/Interface/CShellPrompter.h"

#include "Platform/Widgets/Alert.h"

#include <QCoreApplication>

namespace {

// The translation context is given by hand here; text without a translation comes back unchanged.
QString tr(const char* text)
{
    return QCoreApplication::translate("CShellPrompter", text);
}

} // namespace

CShellPrompter::CShellPrompter(QWidget* window)
    : m_window(window)
{
}

IBackupPrompter::PasswordAnswer CShellPrompter::askPassword(const PasswordRequest&)
{
    return PasswordAnswer {};
}

IBackupPrompter::OpenAnswer CShellPrompter::askForArchive(const OpenRequest&)
{
    return OpenAnswer {};
}

IBackupPrompter::OpenAnswer CShellPrompter::askForVolume(const OpenRequest&)
{
    return OpenAnswer {};
}

bool CShellPrompter::confirm(const ConfirmRequest& request)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Critical;
    alert.messageText = request.message;
    alert.informativeText = request.information;
    alert.buttons = QStringList {request.defaultButton.isEmpty() ? tr("OK") : request.defaultButton,
                                 request.otherButton.isEmpty() ? tr("Cancel") : request.otherButton};
    alert.window = m_window;
    // Button 0 is the confirming one; every other result counts as a no.
    return Alert::run(alert) == 0;
}

CBackupContainer::MissingFileAnswer CShellPrompter::askMissingFile(const QString& message, const QString& information)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = message;
    alert.informativeText = information;
    alert.buttons = QStringList {tr("Retry"), tr("Abort"), tr("Skip")};
    alert.window = m_window;
    // The cases follow the order of the button list above, so both must change together.
    switch (Alert::run(alert)) {
    case 0:
        return CBackupContainer::MissingFileAnswer::Retry;
    case 1:
        return CBackupContainer::MissingFileAnswer::Abort;
    default:
        return CBackupContainer::MissingFileAnswer::Skip;
    }
}
