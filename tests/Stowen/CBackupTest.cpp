/*
 * Exercises the backup project model from the outside: its starting values, the modified mark,
 * comparison, files on disk, keychain items and top-level entries. Each test builds its own
 * projects, and those that touch the disk work below a temporary folder which goes away with the
 * test. Where saving is involved, a TestRegistry is first pointed at such a folder, because that
 * is where save() puts its files. Notices and log lines are read back through ScopedPeers, which
 * is created before the projects whose output it records.
 */
#include "Stowen/Model/CBackup.h"

#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/MemoryPasswordStore.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/ModelTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace modeltest;

TEST(CBackup, NewProjectDefaults)
{
    // Set up before the project is constructed, so that peer() further down has something to
    // return.
    ScopedPeers peers;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("New")));
    EXPECT_EQ(project->m_nMethod, CBMethodVersioned);
    EXPECT_TRUE(project->m_bCompressed);
    EXPECT_EQ(project->m_nSizeLimitKB, 0u);
    EXPECT_EQ(project->m_nCryptMethod, CBCryptNone);
    EXPECT_EQ(project->m_nFilters, uint32_t(CBFilterFinderData)); // names beginning with "." are taken
    EXPECT_FALSE(project->m_bScheduled);
    EXPECT_EQ(project->m_nIntervalType, CBSchedWeekly);
    EXPECT_EQ(project->m_nTimeHH, 18);
    EXPECT_EQ(project->m_nTimeMM, 30);
    EXPECT_EQ(project->m_nWeekDay, 5);
    EXPECT_EQ(project->m_nMonthDay, 1);
    EXPECT_EQ(project->m_nDataVersion, 16);
    EXPECT_EQ(project->m_nSelectedArchiveIndex, -1);
    EXPECT_EQ(project->m_nLoadLevel, 0);
    EXPECT_TRUE(project->m_bModified);
    EXPECT_TRUE(project->m_bTreeModified);
    EXPECT_EQ(project->m_aPasswordMD5, (std::array<unsigned char, 16> {}));
    EXPECT_EQ(project->getColor(), CBColor());
    EXPECT_NE(project->peer(), nullptr);

    // Upper-case hex with a fixed 1 at the start of the third group, which is the version digit of
    // a time-based UUID. The anchors make braces or any other extra text fail the match.
    static const QRegularExpression uuidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-1[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuidForm.match(project->getUUID()).hasMatch()) << project->getUUID().toStdString();
    // A second call must give another value, otherwise two projects could share one identity.
    EXPECT_NE(CBackup::generateUUID(), project->getUUID());
}

// The setters fall into groups: some mark the project when the value differs, one marks it on each
// call shown, and some leave the mark alone. A setter moved from one group to another changes when
// a project counts as modified.
TEST(CBackup, SettersMarkModifiedOnlyOnAChange)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Docs")));
    // Clears the mark before running the change, so the result tells about that single call and
    // not about the ones before it.
    auto marks = [&](auto&& change) {
        project->m_bModified = false;
        change();
        return project->m_bModified;
    };
    const QDateTime date(QDate(2020, 5, 1), QTime(10, 0));
    // Names are compared without regard to letter case for the mark, yet the new spelling is still
    // stored: "Docs" becomes "DOCS" while the project stays unmodified.
    EXPECT_FALSE(marks([&] { project->setName(QStringLiteral("DOCS")); }));
    EXPECT_EQ(project->getName(), QStringLiteral("DOCS"));
    EXPECT_TRUE(marks([&] { project->setName(QStringLiteral("Other")); }));
    EXPECT_TRUE(marks([&] { project->setExcludePattern(QStringLiteral("*.o")); }));
    // The pattern follows the same case-blind comparison, so "*.O" after "*.o" is no change.
    // Clearing it with a null string on the next line is one.
    EXPECT_FALSE(marks([&] { project->setExcludePattern(QStringLiteral("*.O")); }));
    EXPECT_TRUE(marks([&] { project->setExcludePattern(QString()); }));
    EXPECT_TRUE(marks([&] { project->setLastBuiltDate(date); }));
    EXPECT_FALSE(marks([&] { project->setLastBuiltDate(date); }));
    EXPECT_TRUE(marks([&] { project->setNextProcessDate(date); }));
    // Unlike the last built date, the next process date marks the project even when the same value
    // is set again.
    EXPECT_TRUE(marks([&] { project->setNextProcessDate(date); }));
    // Identity, destination and, further down, selection are set without touching the mark.
    EXPECT_FALSE(marks([&] { project->setUUID(QStringLiteral("X")); }));
    EXPECT_FALSE(marks([&] { project->setDestPath(QStringLiteral("/tmp")); }));
    EXPECT_TRUE(marks([&] { project->setExcludeInvisible(true); }));
    EXPECT_FALSE(marks([&] { project->setExcludeInvisible(true); }));
    EXPECT_TRUE(marks([&] { project->setExcludeAliases(true); }));
    // 11 is binary 1011, so three filter bits are set: the one a new project starts with and the
    // two just added. Setting a filter must therefore combine with the existing bits and not
    // replace them.
    EXPECT_EQ(project->m_nFilters, 11u);
    EXPECT_TRUE(marks([&] { project->setColor(CBColor {1, 0, 0, 1}); }));
    EXPECT_FALSE(marks([&] { project->setColor(CBColor {1, 0, 0, 1}); }));
    EXPECT_FALSE(marks([&] { project->setSelection(true); }));

    const auto digest = CBackup::passwordDigest(QStringLiteral("pw"));
    EXPECT_TRUE(marks([&] { project->setPasswordMD5(digest.data()); }));
    EXPECT_FALSE(marks([&] { project->setPasswordMD5(digest.data()); }));

    // Going from no name to a first name counts as a change, so the case-blind comparison must not
    // treat a null name as equal to "x".
    CObjPointer<CBackup> nameless(new CBackup(QString()));
    nameless->m_bModified = false;
    nameless->setName(QStringLiteral("x"));
    EXPECT_TRUE(nameless->m_bModified);
}

// The marks say what an archive listing contained, so they are dropped with a real change of
// method but must survive setting the method already in use.
TEST(CBackup, MethodChangeResetsTheInArchiveMarks)
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    CObjPointer<CBackupItem> top = project->insertNewItem(QStringLiteral("/a"), {});
    CObjPointer<CBackupItem> child = top->insertNewItem(QStringLiteral("b"), top);
    // The mark sits on a child and not on the top item, so the reset passes only if it walks down
    // the tree.
    child->m_nFlags |= CBackupItem::FlagInArchiveListing;
    project->m_bModified = false;
    // Versioned is already the method of a new project, which makes this call one without effect:
    // neither the mark nor the modified state may move.
    project->setBackupMethod(CBMethodVersioned);
    EXPECT_TRUE(child->m_nFlags & CBackupItem::FlagInArchiveListing);
    EXPECT_FALSE(project->m_bModified);
    project->setBackupMethod(CBMethodFull);
    EXPECT_FALSE(child->m_nFlags & CBackupItem::FlagInArchiveListing);
    EXPECT_TRUE(project->m_bModified);
    EXPECT_EQ(project->m_nMethod, CBMethodFull);
}

TEST(CBackup, IdentityDigestAndComparison)
{
    const auto hex = [](const std::array<unsigned char, 16>& digest) {
        return QByteArray(reinterpret_cast<const char*>(digest.data()), 16).toHex();
    };
    // A null password is digested like any other input and yields a fixed value, so it needs no
    // special handling by the caller.
    EXPECT_EQ(hex(CBackup::passwordDigest(QString())), QByteArray("d47674ac2c7e54972b55dccb0338e717"));
    // The umlauts and the euro sign pin down the text encoding used before hashing. With another
    // encoding the digest would differ and stored digests would no longer match the same password.
    EXPECT_EQ(hex(CBackup::passwordDigest(QStringLiteral("pässwörd €"))), QByteArray("ef814ec51fa24f72d6fbd3bfbeef27e6"));

    CObjPointer<CBackup> a(new CBackup(QStringLiteral("My Docs")));
    CObjPointer<CBackup> b(new CBackup(QStringLiteral("my docs")));
    CObjPointer<CBackup> nameless(new CBackup(QString()));
    // Equality goes by name, ignoring case. The two projects are separate objects with UUIDs of
    // their own and still compare equal.
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a != *b);
    EXPECT_FALSE(*a == *nameless);
    // A project without a name equals nothing, not even itself, so a search by equality cannot
    // find it.
    EXPECT_TRUE(*nameless != *nameless);
}

TEST(CBackup, CloseRemovesFilesAndTheKeychainItem)
{
    // Swaps the shared password store for one in memory while this object lives, so the test
    // leaves the user's keychain alone.
    KeychainPasswordStore::ScopedReplacement keychain(std::make_unique<MemoryPasswordStore>());
    QTemporaryDir dir;
    TestRegistry registry;
    registry.backups = dir.path();
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Closing")));
    // The item is keyed by name and UUID together. Both stay unchanged during the test, so this
    // one key keeps finding the item.
    const KeychainItem item = KeychainItem::backupProject(project->getName(), project->getUUID());
    ASSERT_TRUE(KeychainPasswordStore::shared().addItem(item, QStringLiteral("secret")));

    // Never saved: nothing to delete, the keychain item goes all the same.
    project->close();
    EXPECT_FALSE(KeychainPasswordStore::shared().hasItem(item));

    // Saving after close() works: closing removes what was stored outside but leaves the object
    // usable. One save writes two files, .bif and .bih, and the next close has to remove both.
    ASSERT_TRUE(project->save());
    ASSERT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/Closing.bif")));
    ASSERT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/Closing.bih")));
    project->close();
    EXPECT_TRUE(treeOf(dir.path()).isEmpty());

    // Turning the keychain flag off deletes the item as well.
    ASSERT_TRUE(KeychainPasswordStore::shared().addItem(item, QStringLiteral("secret")));
    // Turning the flag on does not store a password by itself; the item found here is the one
    // added above, and it must be left in place.
    project->setPasswordInKeychain(true);
    EXPECT_TRUE(KeychainPasswordStore::shared().hasItem(item));
    project->setPasswordInKeychain(false);
    EXPECT_FALSE(KeychainPasswordStore::shared().hasItem(item));
}

TEST(CBackup, ProjectNamesThatCannotNameFilesAreRefused)
{
    QTemporaryDir dir;
    TestRegistry registry;
    // The project folder is one level below the temporary one, so a file saved as "../escape"
    // would land beside it, still inside the area that is cleaned up. The last check looks at
    // exactly that spot.
    registry.backups = dir.path() + QStringLiteral("/Backups");
    // Covers path separators, the parent folder, a control character and a null name. A refusal
    // shows as a null path from the name builders and false from save().
    for (const QString& name : {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("tab\there"), QString()}) {
        CObjPointer<CBackup> project(new CBackup(name));
        EXPECT_TRUE(project->makeBifFileName().isNull()) << name.toStdString();
        EXPECT_FALSE(project->save()) << name.toStdString();
        EXPECT_TRUE(project->getAbsolutePathName(true, true).isNull());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/escape.bif")));
}

TEST(CBackup, ArchiveFolderIsNeverCreatedAtOrAboveTheMountPoint)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    project->getLocation()->setDeviceType(CBDeviceTypeDiscRecording);
    project->getLocation()->setMountPoint(dir.path() + QStringLiteral("/volume"));
    // The destination lies one folder below the mount point, which gives the test both a part that
    // may be created and a part that may not.
    project->setDestPath(dir.path() + QStringLiteral("/volume/build"));
    // The path is returned complete although the mount point is missing, so a non-null result does
    // not prove that the folder exists. Creating it now would put the archive on the disk
    // underneath instead of on the volume that is to be mounted there.
    const QString folder = project->getAbsolutePathName(true, true);
    EXPECT_EQ(folder, dir.path() + QStringLiteral("/volume/build/P"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/volume")));

    // Once the mount point exists, the same call creates the missing levels below it, "build" and
    // "P".
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/volume")));
    EXPECT_TRUE(QFileInfo(project->getAbsolutePathName(true, true)).isDir());

    // Without a destination there is no archive folder at all.
    CObjPointer<CBackup> nowhere(new CBackup(QStringLiteral("Q")));
    nowhere->getLocation()->setDeviceType(CBDeviceTypeDiscRecording);
    EXPECT_TRUE(nowhere->getAbsolutePathName(true, true).isNull());
    EXPECT_TRUE(nowhere->getAbsoluteNewArchiveName(true).isNull());
}

TEST(CBackup, TemporaryFilesGoWhenTheJobEnds)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    const QString list = dir.path() + QStringLiteral("/list");
    const QString folder = dir.path() + QStringLiteral("/forks");
    ASSERT_TRUE(writeFile(list, "x"));
    // The folder holds a file, so removing it takes a recursive delete; a plain rmdir would fail.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/f"), "x"));
    project->addTmpFile(list);
    project->addTmpFile(folder);
    // A null path and a path that was never created are both accepted, so callers may register a
    // file before they know that it will be made.
    project->addTmpFile(QString());
    project->addTmpFile(dir.path() + QStringLiteral("/never-made"));
    // This member names a file that is about to be deleted. It must be reset along with the list,
    // or a later job would be handed a path to nothing.
    project->m_sFilesFrom = list;
    project->deleteTmpFiles();
    EXPECT_TRUE(treeOf(dir.path()).isEmpty());
    EXPECT_TRUE(project->m_sFilesFrom.isNull());
    EXPECT_TRUE(project->m_aTmpFiles.isEmpty());
}

// The archive stores a top-level item by its name alone, so a second top-level item of exactly that
// name is refused, whether the first is in the list or removed from it (its archives still hold it);
// the message names both. Names are compared exactly, in every sibling order.
TEST(CBackup, ATopLevelItemOfAnotherItemsNameIsRefused)
{
    // One case: what the project holds, what is then added from disk, and whether that is refused.
    // Paths are relative to the temporary folder.
    struct Row
    {
        const char* what;
        QStringList present; // relative to the folder; a leading "-" marks an item removed from the list
        const char* added;
        bool refused;
    };
    const Row rows[] = {
        {"same name in another folder", {QStringLiteral("Docs/Work")}, "Other/Work", true},
        {"a name another one of the pair bears",
         {QStringLiteral("Docs/Work"), QStringLiteral("Other/Work")},
         "Third/Work",
         true},
        {"same name, removed from the list", {QStringLiteral("-Docs/Work")}, "Other/Work", true},
        {"a folder inside one of its name", {QStringLiteral("Docs")}, "Docs/Docs", true},
        {"other letter case", {QStringLiteral("Docs/README")}, "Other/Readme", false},
        {"a longer name", {QStringLiteral("Docs/Work")}, "Other/Work2", false},
        {"the same path again", {QStringLiteral("Docs/Work")}, "Docs/Work/", false},
        {"the removed item itself again", {QStringLiteral("-Docs/Work")}, "Docs/Work", false},
    };
    // The sort order changed in the loop is a static shared by the items of every project, so the
    // guard is taken before the first change.
    SortOrderGuard guard;
    ScopedPeers peers;
    QTemporaryDir dir;
    for (const char* folder :
         {"Docs/Work", "Docs/README", "Docs/Docs", "Other/Work", "Other/Work2", "Other/Readme", "Third/Work"}) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QString::fromLatin1(folder))));
    }
    // Drops the leading removal sign, so "-Docs/Work" and "Docs/Work" give the same path on disk.
    const auto pathOf = [&dir](const QString& entry) {
        return dir.filePath(entry.startsWith(QLatin1Char('-')) ? entry.mid(1) : entry);
    };
    // The search for an equal name has to work for each sibling order, since the order decides
    // where an item stands among its siblings.
    for (const int order : {1, -1, 0}) {
        CBackupItem::m_nSortOrder = order;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", order " + std::to_string(order));
            CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
            for (const QString& entry : row.present) {
                // Inserted as a project file of an earlier version may hold them.
                project->insertNewItem(pathOf(entry), {})->m_bRemoved = entry.startsWith(QLatin1Char('-'));
            }
            // Taken after the present items are in, and followed by clearing the marks and
            // records, so what is checked below comes from addItemFromDisk alone.
            const int before = project->getItemCount();
            project->m_bTreeModified = false;
            peers.log->lines.clear();
            peers.log->changes.clear();

            const QString added = dir.filePath(QString::fromLatin1(row.added));
            const CObjPointer<CBackupItem> item = project->addItemFromDisk(added);
            if (!row.refused) {
                ASSERT_FALSE(item.isNull());
                // The cleaned path is expected because one row adds "Docs/Work/": its trailing
                // slash must not make it a different item.
                EXPECT_EQ(item->getAbsolutePath(), QDir::cleanPath(added));
                // Adding a removed item again brings it back into the list.
                EXPECT_FALSE(item->m_bRemoved);
                EXPECT_TRUE(peers.log->lines.isEmpty()) << peers.log->lines.join('\n').toStdString();
                continue;
            }
            EXPECT_TRUE(item.isNull());
            // A refusal leaves no trace in the tree: same count, no modified mark and no change
            // notice to the peers.
            EXPECT_EQ(project->getItemCount(), before);
            EXPECT_FALSE(project->m_bTreeModified);
            EXPECT_TRUE(peers.log->changes.empty());
            ASSERT_EQ(peers.log->lines.size(), 1);
            const QString& line = peers.log->lines.front();
            EXPECT_TRUE(line.contains(added)) << line.toStdString();
            // Where two present items bear the name, either may be the one reported, so a single
            // match is enough. The quotes make sure that the whole path is named and not just the
            // beginning of a longer one.
            EXPECT_TRUE(std::any_of(row.present.begin(), row.present.end(), [&](const QString& entry) {
                return line.contains(QLatin1Char('"') + pathOf(entry) + QLatin1Char('"'));
            })) << line.toStdString();
            // The types are not cleared along with the lines above, so the last entry is the one
            // that belongs to this message.
            EXPECT_EQ(peers.log->types.back(), TextInfoError);
        }
    }
}
