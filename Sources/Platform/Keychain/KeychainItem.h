#pragma once

#include <QString>

// Names one generic password item of the user's keychain. An item is identified by its kind and its
// account; the item name is its visible title and follows the item when it is rewritten (a renamed
// project keeps its one item).
struct KeychainItem
{
    QString itemName;
    QString kind;
    QString account;

    // The item that remembers a backup project's password; the account is the project's identifier.
    static KeychainItem backupProject(const QString& projectName, const QString& projectUUID);
    // The two items that keep the administrator's name and password.
    static KeychainItem adminName();
    static KeychainItem adminPassword();
};
