/*
 * Keeps passwords in the Secret Service through libsecret's blocking calls, which match items by
 * an attribute table built for each call. Searches go by kind and account alone, so an item is
 * found even when its name has changed; the name joins the table only for a write or for clearing
 * one old name. addItem and changeItem first ask itemNames what is there and then share store. A
 * GError from libsecret goes through failed, which hands its text to the caller and frees it.
 */
#include "Platform/Keychain/SecretServicePasswordStore.h"

#include <QCoreApplication>

#include <string.h>

#include <libsecret/secret.h>

namespace {
const char* const kItemNameAttribute = "item-name";
const char* const kKindAttribute = "kind";
const char* const kAccountAttribute = "account";

// The schema is static because its address goes to libsecret and must stay valid. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching, so items stored under another
// schema are not found. The entry with a null name ends the attribute list.
const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = {
        "com.tolvane.varnex2.Password",
        SECRET_SCHEMA_NONE,
        {
            {kItemNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kKindAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Owns a GHashTable of string attributes.
class Attributes
{
public:
    // Kind and account find an item; the item name is added only where a search must tell names apart
    // or where an item is written.
    Attributes(const KeychainItem& item, bool withItemName)
        : m_table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        insert(kKindAttribute, item.kind);
        insert(kAccountAttribute, item.account);
        if (withItemName) {
            insert(kItemNameAttribute, item.itemName);
        }
    }
    ~Attributes()
    {
        g_hash_table_unref(m_table);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table() const
    {
        return m_table;
    }

private:
    // The table frees its keys and values with g_free, so both are duplicated; the UTF-8 buffer of
    // value lives only until the end of the statement.
    void insert(const char* name, const QString& value)
    {
        g_hash_table_insert(m_table, g_strdup(name), g_strdup(value.toUtf8().constData()));
    }

    GHashTable* m_table;
};

// Takes over a GError: answers false and passes its message on.
bool failed(GError* gerror, QString* error)
{
    if (!gerror) {
        return false;
    }
    if (error) {
        *error = QString::fromUtf8(gerror->message);
    }
    // The message belongs to the GError, so it has to be copied before this call.
    g_error_free(gerror);
    return true;
}
} // namespace

// An empty list means that nothing matched, while std::nullopt means that the search failed, so
// callers can tell a missing item from a failed search.
std::optional<QStringList> SecretServicePasswordStore::itemNames(const KeychainItem& item, QString* error)
{
    const Attributes attributes(item, false);
    GError* gerror = nullptr;
    // Without SECRET_SEARCH_LOAD_SECRETS no password leaves the service, and a locked item is still seen.
    GList* found =
        secret_password_searchv_sync(passwordSchema(), attributes.table(), SECRET_SEARCH_ALL, nullptr, &gerror);
    if (failed(gerror, error)) {
        return std::nullopt;
    }
    QStringList names;
    for (GList* entry = found; entry; entry = entry->next) {
        GHashTable* itemAttributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(entry->data));
        const auto* name = static_cast<const char*>(g_hash_table_lookup(itemAttributes, kItemNameAttribute));
        // An item without the name attribute still adds an entry, so the list is empty only when
        // nothing matched.
        names.append(QString::fromUtf8(name ? name : ""));
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return names;
}

bool SecretServicePasswordStore::store(const KeychainItem& item, const QString& password, QString* error)
{
    const Attributes attributes(item, true);
    QByteArray secret = password.toUtf8();
    GError* gerror = nullptr;
    // An item with the very same attributes is replaced, not doubled.
    const gboolean stored = secret_password_storev_sync(passwordSchema(),
                                                        attributes.table(),
                                                        SECRET_COLLECTION_DEFAULT,
                                                        item.itemName.toUtf8().constData(),
                                                        secret.constData(),
                                                        nullptr,
                                                        &gerror);
    // Wiped before the result is looked at, so that success and failure both leave no password in
    // this buffer. The caller's password is not touched.
    explicit_bzero(secret.data(), size_t(secret.size()));
    if (failed(gerror, error)) {
        return false;
    }
    if (!stored) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item could not be stored."));
    }
    return stored;
}

bool SecretServicePasswordStore::hasItem(const KeychainItem& item, QString* error)
{
    if (!isAddressable(item, error)) {
        return false;
    }
    const auto names = itemNames(item, error);
    return names && !names->isEmpty();
}

bool SecretServicePasswordStore::addItem(const KeychainItem& item, const QString& password, QString* error)
{
    if (!isAddressable(item, error)) {
        return false;
    }
    const auto names = itemNames(item, error);
    if (!names) {
        return false;
    }
    // Any item of this kind and account blocks the add, whatever its name: with "A" stored, adding
    // "B" for the same kind and account is refused.
    if (!names->isEmpty()) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item already exists."));
        return false;
    }
    return store(item, password, error);
}

bool SecretServicePasswordStore::changeItem(const KeychainItem& item, const QString& password, QString* error)
{
    if (!isAddressable(item, error)) {
        return false;
    }
    // The names are taken before the write, so the loop below works on the items as they were.
    // With "Old" stored and item named "New", store adds "New" and the loop clears "Old"; with
    // only "New" stored, the write replaces it and the loop clears nothing.
    const auto names = itemNames(item, error);
    if (!names) {
        return false;
    }
    if (names->isEmpty()) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item was not found."));
        return false;
    }
    // Write first, so that a failure leaves the old item as it was; then drop the item under its old name
    // (a renamed project), which the write did not replace.
    if (!store(item, password, error)) {
        return false;
    }
    for (const QString& oldName : *names) {
        if (oldName == item.itemName) {
            continue;
        }
        const KeychainItem old {oldName, item.kind, item.account};
        const Attributes attributes(old, true);
        GError* gerror = nullptr;
        secret_password_clearv_sync(passwordSchema(), attributes.table(), nullptr, &gerror);
        // A failure here comes after the write: the new password is stored already, although the
        // answer is false.
        if (failed(gerror, error)) {
            return false;
        }
    }
    return true;
}

bool SecretServicePasswordStore::deleteItem(const KeychainItem& item, QString* error)
{
    if (!isAddressable(item, error)) {
        return false;
    }
    // The name is left out, so an item stored under another name is removed as well.
    const Attributes attributes(item, false);
    GError* gerror = nullptr;
    const gboolean removed = secret_password_clearv_sync(passwordSchema(), attributes.table(), nullptr, &gerror);
    if (failed(gerror, error)) {
        return false;
    }
    if (!removed) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item was not found."));
    }
    return removed;
}

std::optional<QString> SecretServicePasswordStore::readItem(const KeychainItem& item, QString* error)
{
    if (!isAddressable(item, error)) {
        return std::nullopt;
    }
    const Attributes attributes(item, false);
    GError* gerror = nullptr;
    // The secret arrives in memory that is kept out of swap; the QString made from it below is an
    // ordinary copy that the caller owns.
    gchar* secret = secret_password_lookupv_nonpageable_sync(passwordSchema(), attributes.table(), nullptr, &gerror);
    if (failed(gerror, error)) {
        return std::nullopt;
    }
    if (!secret) {
        setError(error, QT_TRANSLATE_NOOP("KeychainPasswordStore", "The keychain item was not found."));
        return std::nullopt;
    }
    QString password = QString::fromUtf8(secret);
    secret_password_free(secret); // wipes the copy held in locked memory
    return password;
}
