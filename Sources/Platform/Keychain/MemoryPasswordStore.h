#pragma once

#include "Platform/Keychain/KeychainPasswordStore.h"

#include <QStringList>

#include <vector>

// A keychain that lives in memory only, for tests. Follows the same rules as the real store.
class MemoryPasswordStore : public KeychainPasswordStore
{
public:
    MemoryPasswordStore() = default;
    ~MemoryPasswordStore() override;

    [[nodiscard]] bool hasItem(const KeychainItem& item, QString* error = nullptr) override;
    [[nodiscard]] bool addItem(const KeychainItem& item, const QString& password, QString* error = nullptr) override;
    [[nodiscard]] bool changeItem(const KeychainItem& item, const QString& password, QString* error = nullptr) override;
    [[nodiscard]] bool deleteItem(const KeychainItem& item, QString* error = nullptr) override;
    [[nodiscard]] std::optional<QString> readItem(const KeychainItem& item, QString* error = nullptr) override;

    // The names of the items held, in the order they were added (what a keychain viewer lists).
    QStringList itemNames() const;

private:
    struct Entry
    {
        KeychainItem item;
        QString password;
    };

    std::vector<Entry>::iterator find(const KeychainItem& item);
    // The entry of an addressable item that exists; end(), with the reason in error, otherwise.
    std::vector<Entry>::iterator findExisting(const KeychainItem& item, QString* error);

    std::vector<Entry> m_entries;
};
