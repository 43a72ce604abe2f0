#pragma once

#include "Dialogs/IPasswordInputDialog.h"
#include "Stowen/Tasks/IBackup.h"

#include <QString>

// The digest a backup keeps of its password, as the password dialog compares it.
inline IPasswordInputDialog::Digest digestOf(const QString& password)
{
    IPasswordInputDialog::Digest digest;
    IBackup::stringToMd5(password, digest.data());
    return digest;
}
