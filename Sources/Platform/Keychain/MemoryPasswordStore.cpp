/*
 * Keeps keychain items in a vector in memory, with passwords that are overwritten before they are
 * let go. Lookups go through find, which compares kind and account; reading, changing and deleting
 * share findExisting, which also fills in the error. Passwords enter and leave as separate
 * buffers, so wiping one copy leaves the others intact.
 */
#include "Platform/Keychain/MemoryPasswordStore.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
void wipe(QString& secret)
{
    // clear() alone would release the buffer with the text still in it. fill() detaches a shared
    // buffer first, so only an unshared one is really overwritten.
    secret.fill(QChar(0));
    secret.clear();
}

// Like the real keychain, the store keeps and hands out buffers of its own: a caller that wipes its
// copy never wipes the store's, nor the store another caller's.
QString ownCopy(const QString& password)
{
    // A plain QString copy would share the buffer; building from pointer and length copies the
    // characters.
    return QString(password.constData(), password.size());
}
} // namespace

MemoryPasswordStore::~MemoryPasswordStore()
{
    for (Entry& entry : m_entries) {
        wipe(entry.password);
    }
}

std::vector<MemoryPasswordStore::Entry>::iterator MemoryPasswordStore::find(const KeychainItem& item)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [&item](const Entry& entry) {
        // The item name is not compared, so a renamed project still finds its item.
        return entry.item.kind == item.kind && entry.item.account == item.account;
    });
}

std::vector<MemoryPasswordStore::Entry>::iterator MemoryPasswordStore::findExisting(const KeychainItem& item,
                                                                                  QString* error)
{
    // Both failures return end(); only the error text tells them apart.
    if (!isAddressable(item, error)) {
        return m_entries.end();
    }
    const auto it = find(item);
    if (it == m_entries.end()) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item was not found."));
    }
    return it;
}

bool MemoryPasswordStore::hasItem(const KeychainItem& item, QString* error)
{
    // A missing item is a plain false here and sets no error, unlike in findExisting.
    return isAddressable(item, error) && find(item) != m_entries.end();
}

bool MemoryPasswordStore::addItem(const KeychainItem& item, const QString& password, QString* error)
{
    if (!isAddressable(item, error)) {
        return false;
    }
    if (find(item) != m_entries.end()) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item already exists."));
        return false;
    }
    m_entries.push_back({item, ownCopy(password)});
    return true;
}

bool MemoryPasswordStore::changeItem(const KeychainItem& item, const QString& password, QString* error)
{
    const auto it = findExisting(item, error);
    if (it == m_entries.end()) {
        return false;
    }
    // Wiped first, because the assignment would only drop the old buffer. The entry keeps its
    // place in the vector.
    wipe(it->password);
    *it = {item, ownCopy(password)};
    return true;
}

bool MemoryPasswordStore::deleteItem(const KeychainItem& item, QString* error)
{
    const auto it = findExisting(item, error);
    if (it == m_entries.end()) {
        return false;
    }
    wipe(it->password);
    // Erasing invalidates the iterator, so the wipe has to come before it.
    m_entries.erase(it);
    return true;
}

std::optional<QString> MemoryPasswordStore::readItem(const KeychainItem& item, QString* error)
{
    const auto it = findExisting(item, error);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    return ownCopy(it->password);
}

QStringList MemoryPasswordStore::itemNames() const
{
    // Names come in the order the items were added.
    QStringList names;
    for (const Entry& entry : m_entries) {
        names.append(entry.item.itemName);
    }
    return names;
}
