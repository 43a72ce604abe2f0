#pragma once

#include "Platform/Keychain/KeychainItem.h"

#include <QString>

#include <memory>
#include <optional>

// The user's keychain of generic password items. Items are found by kind and account; an item with an
// empty account is never stored or found. Implementations never log a password and keep it in memory
// no longer than a call needs. Main thread only: calls block until the keychain answers.
class KeychainPasswordStore
{
public:
    KeychainPasswordStore() = default;
    virtual ~KeychainPasswordStore();
    KeychainPasswordStore(const KeychainPasswordStore&) = delete;
    KeychainPasswordStore& operator=(const KeychainPasswordStore&) = delete;

    // True when an item of this kind and account exists. Reads no password.
    [[nodiscard]] virtual bool hasItem(const KeychainItem& item, QString* error = nullptr) = 0;
    // Adds a new item; fails when one of this kind and account exists already.
    [[nodiscard]] virtual bool addItem(const KeychainItem& item, const QString& password, QString* error = nullptr) = 0;
    // Replaces the password (and the item name) of an existing item; fails when there is none.
    [[nodiscard]] virtual bool
    changeItem(const KeychainItem& item, const QString& password, QString* error = nullptr) = 0;
    // Deletes the item; false when there was none or it could not be deleted.
    [[nodiscard]] virtual bool deleteItem(const KeychainItem& item, QString* error = nullptr) = 0;
    // The item's password, or nothing when the item is missing or cannot be read.
    [[nodiscard]] virtual std::optional<QString> readItem(const KeychainItem& item, QString* error = nullptr) = 0;
    // Changes the item in place when it exists, else adds it: the keychain never holds two of one item.
    [[nodiscard]] bool addOrChangeItem(const KeychainItem& item, const QString& password);

    // The process-wide store: the Secret Service unless a test replaced it.
    static KeychainPasswordStore& shared();
    // Installs another process-wide store and answers the previous one; nullptr restores the default.
    static std::unique_ptr<KeychainPasswordStore> replaceShared(std::unique_ptr<KeychainPasswordStore> store);

    // Puts a store in place for the life of a scope (a test), then restores the previous one.
    class ScopedReplacement
    {
    public:
        explicit ScopedReplacement(std::unique_ptr<KeychainPasswordStore> store);
        ~ScopedReplacement();
        ScopedReplacement(const ScopedReplacement&) = delete;
        ScopedReplacement& operator=(const ScopedReplacement&) = delete;

    private:
        std::unique_ptr<KeychainPasswordStore> m_previous;
    };

protected:
    // Checks what every operation needs; fills the error when the item cannot be addressed.
    static bool isAddressable(const KeychainItem& item, QString* error);
    // Puts the translated text (marked with QT_TRANSLATE_NOOP in "KeychainPasswordStore") in error, if given.
    static void setError(QString* error, const char* text);
};
