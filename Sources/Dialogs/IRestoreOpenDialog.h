#pragma once

#include "Dialogs/IOpenDialog.h"

class QPushButton;

// The open panel that asks a restore for a missing archive file: the plain open panel with a
// "Skip file" button beside Cancel. Skip ends the run like Cancel, with isSkipped() true.
class IRestoreOpenDialog : public IOpenDialog
{
    Q_OBJECT

public:
    explicit IRestoreOpenDialog(QWidget* parent = nullptr);

    // The one panel of the process; each request clears its parent window.
    static IRestoreOpenDialog* sharedRestoreOpenDialog();

    QPushButton* skipButton = nullptr;
    QPushButton* cancelButton = nullptr;

public Q_SLOTS:
    void skip();

protected:
    void prepareStandardDialog() override;
};
