#pragma once

#include "Platform/Keychain/KeychainPasswordStore.h"

#include <QStringList>

// The user's keychain on the Secret Service of the desktop session (libsecret). Each item carries the
// attributes "item-name", "kind" and "account" of its own schema; it is labelled with its item name and
// kept in the default collection.
class SecretServicePasswordStore : public KeychainPasswordStore
{
public:
    SecretServicePasswordStore() = default;

    [[nodiscard]] bool hasItem(const KeychainItem& item, QString* error = nullptr) override;
    [[nodiscard]] bool addItem(const KeychainItem& item, const QString& password, QString* error = nullptr) override;
    [[nodiscard]] bool changeItem(const KeychainItem& item, const QString& password, QString* error = nullptr) override;
    [[nodiscard]] bool deleteItem(const KeychainItem& item, QString* error = nullptr) override;
    [[nodiscard]] std::optional<QString> readItem(const KeychainItem& item, QString* error = nullptr) override;

private:
    // The item names of all items of this kind and account (normally one); nothing when the search failed.
    std::optional<QStringList> itemNames(const KeychainItem& item, QString* error);
    bool store(const KeychainItem& item, const QString& password, QString* error);
};
