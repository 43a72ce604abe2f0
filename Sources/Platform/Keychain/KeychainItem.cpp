/*
 * Builds the keys under which passwords are kept. Changing a kind or account text here would leave
 * items already stored under the old one unfound.
 */
#include "Platform/Keychain/KeychainItem.h"

KeychainItem KeychainItem::backupProject(const QString& projectName, const QString& projectUUID)
{
    return {QStringLiteral("VX: %1").arg(projectName), QStringLiteral("Password for backup project"), projectUUID};
}

KeychainItem KeychainItem::adminName()
{
    return {QStringLiteral("VX: Master Name"), QStringLiteral("application password"), QStringLiteral("VXAccount1")};
}

KeychainItem KeychainItem::adminPassword()
{
    return {
        QStringLiteral("VX: Master Password"), QStringLiteral("application password"), QStringLiteral("VXAccount2")};
}
