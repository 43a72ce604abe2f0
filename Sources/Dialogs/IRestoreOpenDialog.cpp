/*
 * Adds a third answer to the open panel: the button goes in when the panel is prepared, and a
 * click on it records the skip before ending the run as a rejection.
 */
#include "Dialogs/IRestoreOpenDialog.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>

IRestoreOpenDialog::IRestoreOpenDialog(QWidget* parent)
    : IOpenDialog(parent)
{
    setObjectName(QStringLiteral("IRestoreOpenDialog"));
    m_canCreateFolder = false;
}

IRestoreOpenDialog* IRestoreOpenDialog::sharedRestoreOpenDialog()
{
    // QPointer turns null when the panel is deleted elsewhere, so the next request builds a new
    // one.
    static QPointer<IRestoreOpenDialog> panel;
    if (!panel) {
        panel = new IRestoreOpenDialog;
    }
    panel->setParentWindow(nullptr);
    return panel;
}

void IRestoreOpenDialog::prepareStandardDialog()
{
    IOpenDialog::prepareStandardDialog();
    // The panel can be prepared again for a later run; the button is added once.
    if (skipButton) {
        return;
    }
    // The panel's Cancel button lives in its button box; "Skip file" goes right beside it.
    auto* box = findChild<QDialogButtonBox*>();
    if (!box) {
        return;
    }
    cancelButton = box->button(QDialogButtonBox::Cancel);
    skipButton = new QPushButton(tr("Skip file"), box);
    skipButton->setObjectName(QStringLiteral("skipButton"));
    skipButton->setAutoDefault(false);
    box->addButton(skipButton, QDialogButtonBox::ActionRole);
    connect(skipButton, &QPushButton::clicked, this, &IRestoreOpenDialog::skip);
}

void IRestoreOpenDialog::skip()
{
    setSkipped(true);
    reject();
}
