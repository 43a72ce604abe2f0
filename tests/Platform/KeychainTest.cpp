/*
 * Plays the same scripted calls against the in-memory password store and the Secret Service one,
 * so both have to give the same answers. keychainCases() holds the scripts as data, the
 * parameterized test makes a new store object for each pairing of store and script, and runStep()
 * turns one step into a call and compares the answer. The steps of a script share one store, so
 * their order matters. Further tests read the service directly through libsecret, check how the
 * shared store is replaced and put back, and pin the strings an item carries.
 */
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Platform/Keychain/SecretServicePasswordStore.h"
#include "testsupport/PrivateKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <libsecret/secret.h>

namespace {
enum class StoreKind
{
    Memory,
    SecretService
};

enum class Op
{
    Has,
    Add,
    Change,
    Delete,
    Read
};

// One call and its expected answer; for Read, `ok` means a password is read and it equals `password`.
struct Step
{
    Op op;
    KeychainItem item;
    // The text to store for Add and Change, the text expected back for Read; Has and Delete do not
    // use it.
    QString password;
    bool ok;
};

struct KeychainCase
{
    // Becomes the end of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    std::vector<Step> steps;
};

// Two accounts for the cases below: items with the same account stand for one project, items with
// different accounts for two.
const QString kUUID1 = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString kUUID2 = QStringLiteral("0B1D8A2E-5C3F-4E7A-9D10-2F6A7C8E9B01");

// Builds the scripts from items that differ in one respect at a time, so that a case shows which
// part of an item tells it from another. Each script assumes a store that holds none of its items
// at the start.
std::vector<KeychainCase> keychainCases()
{
    const KeychainItem alpha = KeychainItem::backupProject(QStringLiteral("Alpha"), kUUID1);
    // Same account as alpha under another name: a lookup that went by name would miss the item
    // after a rename.
    const KeychainItem alphaRenamed = KeychainItem::backupProject(QStringLiteral("Beta"), kUUID1);
    // Same name as alpha under another account: a lookup that went by name would mix up the two
    // projects.
    const KeychainItem other = KeychainItem::backupProject(QStringLiteral("Alpha"), kUUID2);
    const KeychainItem noAccount = KeychainItem::backupProject(QStringLiteral("Alpha"), QString());
    // Name and account equal alpha's and only the kind differs, so the two can be stored side by
    // side only if the kind is part of what identifies an item.
    const KeychainItem sameAccountOtherKind {
        QStringLiteral("VX: Alpha"), QStringLiteral("application password"), kUUID1};
    // Non-ASCII letters, quotes, shell characters, a backslash, a tab and a trailing blank: text
    // that changes if it is trimmed, expanded or converted in the wrong encoding on its way.
    const QString oddPassword = QStringLiteral("p\u00e4ssw\u00f6rd \u2713 \"q\" $HOME `x` \\ \t end ");

    return {
        {"missingItem",
         {{Op::Has, alpha, {}, false},
          {Op::Read, alpha, {}, false},
          {Op::Change, alpha, "x", false},
          {Op::Delete, alpha, {}, false},
          {Op::Has, alpha, {}, false}}},
        {"addThenRead",
         {{Op::Add, alpha, "secret", true}, {Op::Has, alpha, {}, true}, {Op::Read, alpha, "secret", true}}},
        {"addRefusesDuplicate",
         {{Op::Add, alpha, "first", true}, {Op::Add, alpha, "second", false}, {Op::Read, alpha, "first", true}}},
        {"changeReplacesPassword",
         {{Op::Add, alpha, "old", true}, {Op::Change, alpha, "new", true}, {Op::Read, alpha, "new", true}}},
        {"renamedProjectKeepsItsItem",
         {{Op::Add, alpha, "old", true},
          {Op::Has, alphaRenamed, {}, true},
          {Op::Change, alphaRenamed, "new", true},
          {Op::Read, alpha, "new", true},
          {Op::Read, alphaRenamed, "new", true},
          {Op::Delete, alphaRenamed, {}, true},
          {Op::Has, alpha, {}, false}}},
        {"deleteLeavesOtherAccounts",
         {{Op::Add, alpha, "one", true},
          {Op::Add, other, "two", true},
          {Op::Delete, alpha, {}, true},
          {Op::Has, alpha, {}, false},
          {Op::Delete, alpha, {}, false},
          {Op::Read, other, "two", true}}},
        {"kindsAndAccountsAreSeparate",
         {{Op::Add, KeychainItem::adminName(), "root", true},
          {Op::Add, KeychainItem::adminPassword(), "toor", true},
          {Op::Add, alpha, "project", true},
          {Op::Add, sameAccountOtherKind, "other kind", true},
          {Op::Read, KeychainItem::adminName(), "root", true},
          {Op::Read, KeychainItem::adminPassword(), "toor", true},
          {Op::Read, alpha, "project", true},
          {Op::Read, sameAccountOtherKind, "other kind", true}}},
        {"emptyAccountRefused",
         {{Op::Add, noAccount, "pw", false},
          {Op::Has, noAccount, {}, false},
          {Op::Read, noAccount, {}, false},
          {Op::Change, noAccount, "pw", false},
          {Op::Delete, noAccount, {}, false}}},
        {"passwordTextRoundTrips",
         {{Op::Add, alpha, oddPassword, true},
          {Op::Read, alpha, oddPassword, true},
          {Op::Change, alpha, oddPassword + oddPassword, true},
          {Op::Read, alpha, oddPassword + oddPassword, true}}},
        {"deleteThenAddAgain",
         {{Op::Add, alpha, "a", true},
          {Op::Delete, alpha, {}, true},
          {Op::Add, alpha, "b", true},
          {Op::Read, alpha, "b", true}}},
    };
}

void runStep(KeychainPasswordStore& store, const Step& step)
{
    // Starts empty for each step, so a message found after a refused call comes from that call and
    // not from an earlier one.
    QString error;
    switch (step.op) {
    case Op::Has:
        EXPECT_EQ(store.hasItem(step.item, &error), step.ok);
        break;
    case Op::Add:
        EXPECT_EQ(store.addItem(step.item, step.password, &error), step.ok) << error.toStdString();
        break;
    case Op::Change:
        EXPECT_EQ(store.changeItem(step.item, step.password, &error), step.ok) << error.toStdString();
        break;
    case Op::Delete:
        EXPECT_EQ(store.deleteItem(step.item, &error), step.ok) << error.toStdString();
        break;
    case Op::Read: {
        const std::optional<QString> password = store.readItem(step.item, &error);
        // A fatal failure leaves only this function; the loop in the test still goes on to the
        // next step.
        ASSERT_EQ(password.has_value(), step.ok) << error.toStdString();
        // Still empty here when the step expected no password, and then there is nothing to
        // compare.
        if (password) {
            EXPECT_EQ(password->toStdString(), step.password.toStdString());
        }
        break;
    }
    }
    // "No such item" is an answer to Has, not a failure; every other refused call says why.
    if (!step.ok && step.op != Op::Has) {
        EXPECT_FALSE(error.isEmpty()) << "a refused call explains itself";
    }
}

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const KeychainCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

void PrintTo(StoreKind kind, std::ostream* out)
{
    *out << (kind == StoreKind::Memory ? "Memory" : "SecretService");
}

struct FoundItem
{
    QString label;
    QString itemName;
    QString kind;
};

// Every item of the session's Secret Service with this account, whatever wrote it.
std::vector<FoundItem> itemsWithAccount(const QString& account)
{
    // The table is made without destroy functions, so it only borrows its keys and values.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // Kept in a named variable because the table points into its bytes, which have to last until
    // the search has returned.
    const QByteArray accountUtf8 = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(accountUtf8.constData()));
    GError* error = nullptr;
    // Without a schema the search goes by the account alone. SECRET_SEARCH_ALL asks for every
    // match; without it one item at most would come back, and a leftover second item would go
    // unnoticed.
    GList* found = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<FoundItem> items;
    for (GList* entry = found; entry; entry = entry->next) {
        auto* retrievable = SECRET_RETRIEVABLE(entry->data);
        gchar* label = secret_retrievable_get_label(retrievable);
        GHashTable* itemAttributes = secret_retrievable_get_attributes(retrievable);
        // A missing attribute is looked up as null and becomes a null string, so it fails the
        // comparison with the expected text instead of crashing.
        const auto value = [itemAttributes](const char* name) {
            return QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(itemAttributes, name)));
        };
        // fromUtf8 copies the text, so the label and the attribute table can be released right
        // after.
        items.push_back({QString::fromUtf8(label), value("item-name"), value("kind")});
        g_hash_table_unref(itemAttributes);
        g_free(label);
    }
    // The caller owns both the list and a reference to each object in it.
    g_list_free_full(found, g_object_unref);
    return items;
}

using KeychainParam = std::tuple<StoreKind, KeychainCase>;

class KeychainStoreTest : public ::testing::TestWithParam<KeychainParam>
{
};

TEST_P(KeychainStoreTest, Steps)
{
    const auto& [kind, testCase] = GetParam();
    std::unique_ptr<KeychainPasswordStore> store;
    if (kind == StoreKind::Memory) {
        store = std::make_unique<MemoryPasswordStore>();
    } else {
        // Comes before the store is made, and only in this branch: the memory store needs no
        // session.
        VX_RUN_IN_PRIVATE_SESSION();
        store = std::make_unique<SecretServicePasswordStore>();
    }
    for (size_t i = 0; i < testCase.steps.size(); ++i) {
        // The checks sit in runStep(), where a failure shows the same source line for every step;
        // the trace adds which step it was, counted from 1.
        SCOPED_TRACE("step " + std::to_string(i + 1));
        runStep(*store, testCase.steps[i]);
    }
}

// Two stores times ten scripts make twenty tests, with names such as Memory_missingItem and
// SecretService_missingItem.
INSTANTIATE_TEST_SUITE_P(Stores,
                         KeychainStoreTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::SecretService),
                                            ::testing::ValuesIn(keychainCases())),
                         [](const ::testing::TestParamInfo<KeychainParam>& info) {
                             const char* store =
                                 std::get<0>(info.param) == StoreKind::Memory ? "Memory" : "SecretService";
                             return std::string(store) + "_" + std::get<1>(info.param).name;
                         });

TEST(SecretServicePasswordStoreTest, ItemIsLabelledByItsNameAndRenamedInPlace)
{
    VX_RUN_IN_PRIVATE_SESSION();
    SecretServicePasswordStore store;
    ASSERT_TRUE(store.addItem(KeychainItem::backupProject(QStringLiteral("Alpha"), kUUID1), QStringLiteral("pw")));
    std::vector<FoundItem> items = itemsWithAccount(kUUID1);
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, QStringLiteral("VX: Alpha"));
    EXPECT_EQ(items[0].itemName, QStringLiteral("VX: Alpha"));
    EXPECT_EQ(items[0].kind, QStringLiteral("Password for backup project"));

    // The project was renamed: its one item follows, no second item is left behind.
    ASSERT_TRUE(store.changeItem(KeychainItem::backupProject(QStringLiteral("Beta"), kUUID1), QStringLiteral("pw2")));
    // Asks the service again, since the earlier result is a copy taken before the change.
    items = itemsWithAccount(kUUID1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, QStringLiteral("VX: Beta"));
    EXPECT_EQ(items[0].itemName, QStringLiteral("VX: Beta"));
}

TEST(KeychainSharedStoreTest, ScopedReplacementRoutesSharedCallsAndRestores)
{
    const KeychainItem item = KeychainItem::backupProject(QStringLiteral("Alpha"), kUUID1);
    // Only the address is kept, to tell later whether the very same store is back.
    KeychainPasswordStore* const before = &KeychainPasswordStore::shared();
    {
        KeychainPasswordStore::ScopedReplacement outer(std::make_unique<MemoryPasswordStore>());
        ASSERT_TRUE(KeychainPasswordStore::shared().addItem(item, QStringLiteral("outer")));
        {
            KeychainPasswordStore::ScopedReplacement inner(std::make_unique<MemoryPasswordStore>());
            // The item went into the outer store, so not finding it shows that calls now reach the
            // inner one.
            EXPECT_FALSE(KeychainPasswordStore::shared().hasItem(item));
        }
        // The outer store is back with its contents. A missing item reads as an empty string here
        // and fails the comparison.
        EXPECT_EQ(KeychainPasswordStore::shared().readItem(item).value_or(QString()), QStringLiteral("outer"));
    }
    EXPECT_EQ(&KeychainPasswordStore::shared(), before);
    {
        // Without a replacement the program talks to the Secret Service.
        KeychainPasswordStore::ScopedReplacement none(nullptr);
        // The cast gives null for any other type of store, so this checks the actual class behind
        // the reference.
        EXPECT_NE(dynamic_cast<SecretServicePasswordStore*>(&KeychainPasswordStore::shared()), nullptr);
    }
    EXPECT_EQ(&KeychainPasswordStore::shared(), before);
}

TEST(KeychainItemTest, ItemsCarryTheirNamesKindsAndAccounts)
{
    const KeychainItem project = KeychainItem::backupProject(QStringLiteral("My Backup"), kUUID1);
    EXPECT_EQ(project.itemName, QStringLiteral("VX: My Backup"));
    EXPECT_EQ(project.kind, QStringLiteral("Password for backup project"));
    EXPECT_EQ(project.account, kUUID1);
    EXPECT_EQ(KeychainItem::adminName().itemName, QStringLiteral("VX: Master Name"));
    // The two administrator items have different accounts, which keeps the name and the password
    // apart.
    EXPECT_EQ(KeychainItem::adminName().account, QStringLiteral("VXAccount1"));
    EXPECT_EQ(KeychainItem::adminPassword().itemName, QStringLiteral("VX: Master Password"));
    EXPECT_EQ(KeychainItem::adminPassword().account, QStringLiteral("VXAccount2"));
    EXPECT_EQ(KeychainItem::adminPassword().kind, QStringLiteral("application password"));
}
} // namespace
