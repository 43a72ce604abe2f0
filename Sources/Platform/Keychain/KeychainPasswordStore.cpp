/*
 * Keeps the one process-wide store in a slot that shared() fills on first use and replaceShared()
 * swaps, and holds the account check and error text that implementations share.
 */
#include "Platform/Keychain/KeychainPasswordStore.h"

#include "Platform/Keychain/SecretServicePasswordStore.h"

#include <QCoreApplication>

namespace {
std::unique_ptr<KeychainPasswordStore>& sharedSlot()
{
    // A local static is made on first call, so the order in which other statics start does not
    // matter.
    static std::unique_ptr<KeychainPasswordStore> store;
    return store;
}
} // namespace

KeychainPasswordStore::~KeychainPasswordStore() = default;

KeychainPasswordStore& KeychainPasswordStore::shared()
{
    auto& store = sharedSlot();
    if (!store) {
        store = std::make_unique<SecretServicePasswordStore>();
    }
    // The reference lasts only while this store stays alive, so don't keep it across a
    // replacement.
    return *store;
}

std::unique_ptr<KeychainPasswordStore>
KeychainPasswordStore::replaceShared(std::unique_ptr<KeychainPasswordStore> store)
{
    auto& slot = sharedSlot();
    // The caller now owns the old store, which is null if shared() had not made one yet.
    std::swap(slot, store);
    return store;
}

bool KeychainPasswordStore::addOrChangeItem(const KeychainItem& item, const QString& password)
{
    return hasItem(item) ? changeItem(item, password) : addItem(item, password);
}

bool KeychainPasswordStore::isAddressable(const KeychainItem& item, QString* error)
{
    // Without an account (a project without an identifier) no item can be told apart from another.
    if (item.account.isEmpty()) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item has no account name."));
        return false;
    }
    return true;
}

void KeychainPasswordStore::setError(QString* error, const char* text)
{
    if (error) {
        *error = QCoreApplication::translate("KeychainPasswordStore", text);
    }
}

KeychainPasswordStore::ScopedReplacement::ScopedReplacement(std::unique_ptr<KeychainPasswordStore> store)
    : m_previous(replaceShared(std::move(store)))
{
}

KeychainPasswordStore::ScopedReplacement::~ScopedReplacement()
{
    // Nested replacements must end in reverse order, or an outer store would be put back too
    // early.
    replaceShared(std::move(m_previous));
}
