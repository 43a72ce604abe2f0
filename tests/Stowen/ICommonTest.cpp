/*
 * Checks ICommon's static helpers: size texts, the loggable form of a command line, the function
 * kit number, and loading and saving of main preferences. The text and kit tests compare return
 * values directly. The preference tests use the PrefsTestHome fixture, write through ICommon or
 * straight to disk, and then compare what the load calls answer with what the file holds. They
 * share one rule: a preference file that exists is the sole source for reads, and the domain plist
 * counts while there is none. CLogWindowPrefs is covered here too, as its visibility flag must
 * survive from one call to the next.
 */
#include "Stowen/Registry/ICommon.h"

#include "PrefsTestHome.h"
#include "Stowen/Log/CLogWindowPrefs.h"
#include "Stowen/Log/ILogView.h"
#include "testsupport/ScratchMount.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(ICommon, SizeTexts)
{
    struct Row
    {
        quint64 bytes;
        const char* text;
    };
    // Part kilobytes round up: 1025 / 1024 is just over 1 and gives 2 KB. The unit follows from
    // the byte count before rounding, so 1048575 stays at 1024 KB. There is no unit above MB: 5 *
    // 1024 gives 5120.0 MB.
    const Row sizes[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {quint64(5) * 1073741824, "5120.0 MB"},
    };
    for (const Row& row : sizes) {
        EXPECT_EQ(ICommon::sizeDescriptionWithFileSize(row.bytes), QString::fromLatin1(row.text)) << row.bytes;
    }

    struct SpaceRow
    {
        double bytes;
        const char* text;
    };
    // This text has two decimals, rounds to nearest and goes up to GB. The unit is again chosen
    // first: 1048575 / 1024 is 1023.999, which prints as 1024.00 KB and not as 1.00 MB.
    const SpaceRow spaces[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5.5 * 1073741824, "5.50 GB"},
    };
    for (const SpaceRow& row : spaces) {
        EXPECT_EQ(ICommon::spaceToString(row.bytes), QString::fromLatin1(row.text)) << row.bytes;
    }
}

TEST(ICommon, LoggableCommandLineMasksSecrets)
{
    struct Row
    {
        const char* name;
        QStringList args;
        QString line;
    };
    // Two spaces stand before each argument, the first included. In the openssl rows the last
    // argument is masked even when it is just -d, while the other tool's -v after its key file
    // stays readable. With openssl alone the tool name is also the last argument, and it must not
    // be masked.
    const Row rows[] = {
        {"empty", {}, QString()},
        {"plain tool",
         {"/usr/bin/tar", "-czvvf", "-", "--no-recursion", "-PT", "/tmp/list"},
         "  /usr/bin/tar  -czvvf  -  --no-recursion  -PT  /tmp/list"},
        {"openssl with -k", {"/usr/bin/openssl", "enc", "-k", "secret"}, "  /usr/bin/openssl  enc  -k  *********"},
        {"openssl, password source last",
         {"/usr/bin/openssl", "enc", "-aes-256-cbc", "-md", "md5", "-pass", "fd:3"},
         "  /usr/bin/openssl  enc  -aes-256-cbc  -md  md5  -pass  *********"},
        {"-pass in the middle",
         {"/usr/bin/openssl", "enc", "-pass", "pass:hunter2", "-d"},
         "  /usr/bin/openssl  enc  -pass  *********  *********"},
        {"-kfile of another tool",
         {"/opt/x/crypt", "-kfile", "/home/u/key", "-v"},
         "  /opt/x/crypt  -kfile  *********  -v"},
        {"openssl alone", {"openssl"}, "  openssl"},
        {"not openssl", {"/usr/bin/split", "-b", "650k"}, "  /usr/bin/split  -b  650k"},
    };
    for (const Row& row : rows) {
        const QString line = ICommon::commandLineFromArgsArray(row.args);
        EXPECT_EQ(line, row.line) << row.name;
        // QString compares a null and an empty string as equal, so the check above can't tell them
        // apart. An empty argument list must give a null string.
        EXPECT_EQ(line.isNull(), row.line.isNull()) << row.name;
        // Looks for the secrets themselves, so a wrong expected line in the table can't hide a
        // leak.
        EXPECT_FALSE(line.contains(QStringLiteral("secret")) || line.contains(QStringLiteral("hunter2"))
                     || line.contains(QStringLiteral("/home/u/key")))
            << row.name;
    }
}

TEST(ICommon, CurrentFunctionKit)
{
    // The kit number outlives this test, so the value found here is put back before the end. The
    // last check therefore speaks of that value and not of 3.
    const int old = ICommon::currentFunctionKit();
    ICommon::setCurrentFunctionKit(3);
    EXPECT_EQ(ICommon::currentFunctionKit(), 3);
    ICommon::setCurrentFunctionKit(old);
    EXPECT_FALSE(ICommon::isTigetCurrent());
}

using PreferenceStore = PrefsTestHome;

TEST_F(PreferenceStore, WritesCreateTheFileAndKeepOtherKeys)
{
    // An invalid value is refused, and the refusal must not leave a new file behind.
    EXPECT_FALSE(ICommon::saveMainPrefValue(QVariant(), QStringLiteral("Nothing")));
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));

    ASSERT_TRUE(ICommon::saveMainPrefIntValue(2, QStringLiteral("SelectedFunctionKit")));
    EXPECT_EQ(readPrefs().keys(), QStringList {QStringLiteral("SelectedFunctionKit")});
    ASSERT_TRUE(ICommon::saveMainPrefValue(QStringLiteral("/opt/app/Varnex 2"), QStringLiteral("VXLastRunningPath")));
    ASSERT_TRUE(ICommon::saveMainPrefBoolValue(false, QStringLiteral("vxShowLog")));
    // Saving a key again replaces its value: 2 becomes 3, and the key list below still has three
    // entries.
    ASSERT_TRUE(ICommon::saveMainPrefIntValue(3, QStringLiteral("SelectedFunctionKit")));

    const PListDict dict = readPrefs();
    EXPECT_EQ(dict.keys(),
              (QStringList {QStringLiteral("SelectedFunctionKit"),
                            QStringLiteral("VXLastRunningPath"),
                            QStringLiteral("vxShowLog")}));
    int kit = 0;
    EXPECT_TRUE(ICommon::loadMainPrefValueForKey(QStringLiteral("SelectedFunctionKit"), &kit));
    EXPECT_EQ(kit, 3);
    // Starts as the opposite of the stored value, so a load that returns true without setting it
    // would be noticed.
    bool show = true;
    EXPECT_TRUE(ICommon::loadMainPrefValueForKey(QStringLiteral("vxShowLog"), &show));
    EXPECT_FALSE(show);

    // A key stored as a string is no number: the caller's default stays.
    int index = -1;
    EXPECT_FALSE(ICommon::loadMainPrefValueForKey(QStringLiteral("VXLastRunningPath"), &index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(ICommon::loadMainPrefValueForKey(QStringLiteral("Absent"), &index));
    EXPECT_EQ(index, -1);
}

TEST_F(PreferenceStore, TheDomainServesOnlyWhileThereIsNoFile)
{
    PListDict domain;
    domain.insert(QStringLiteral("BackupIndex"), qint64(4));
    ASSERT_TRUE(
        PropertyList::writeFile(CBackupContainer::getPreferencesPath() + QStringLiteral("/com.tolvane.varnex2.plist"),
                                QVariant::fromValue(domain)));
    int index = -1;
    EXPECT_TRUE(ICommon::loadMainPrefValueForKey(QStringLiteral("BackupIndex"), &index));
    EXPECT_EQ(index, 4);

    ASSERT_TRUE(ICommon::saveMainPrefBoolValue(true, QStringLiteral("vxShowLog")));
    // The first save created the file, which from now on hides the domain. The domain's keys are
    // not copied into it, so BackupIndex is gone for readers.
    EXPECT_FALSE(ICommon::loadMainPrefValueForKey(QStringLiteral("BackupIndex")).isValid());
    // The domain is never written.
    const std::optional<QVariant> after =
        PropertyList::readFile(CBackupContainer::getPreferencesPath() + QStringLiteral("/com.tolvane.varnex2.plist"));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->value<PListDict>().keys(), QStringList {QStringLiteral("BackupIndex")});
}

TEST_F(PreferenceStore, AnUnreadableFileIsMovedAsideBeforeAWrite)
{
    QDir().mkpath(CBackupContainer::getAppSupportPath());
    // The bytes start like a binary property list but have no valid body, so the file exists and
    // yet can't be parsed.
    const QByteArray garbage("bplist00 broken");
    ASSERT_TRUE(writeAll(prefsPath(), garbage));
    PListDict domain;
    domain.insert(QStringLiteral("vxShowLog"), false);
    ASSERT_TRUE(
        PropertyList::writeFile(CBackupContainer::getPreferencesPath() + QStringLiteral("/com.tolvane.varnex2.plist"),
                                QVariant::fromValue(domain)));

    // Reads answer nothing (no fallback while the file exists).
    EXPECT_FALSE(ICommon::loadMainPrefValueForKey(QStringLiteral("vxShowLog")).isValid());
    // True is the answer when no key is found. Had the domain been asked, its false would show
    // here.
    EXPECT_TRUE(CLogWindowPrefs::showAtLaunch());

    QByteArray fileLines;
    // Gathers what the router passes to this callback; the last check looks there for the new name
    // of the moved file.
    CLogRouter router(nullptr, {}, [&](const QByteArray& bytes) {
        fileLines += bytes;
    });
    CLogRouter::setMainRouter(&router);
    ASSERT_TRUE(ICommon::saveMainPrefValue(QStringLiteral("/opt/Varnex 2"), QStringLiteral("VXLastRunningPath")));

    const QStringList aside =
        QDir(CBackupContainer::getAppSupportPath()).entryList({QStringLiteral("VX2Prefs.plist.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(CBackupContainer::getAppSupportPath() + QLatin1Char('/') + aside.first()), garbage);
    // The new file starts empty and holds just the saved key; nothing is taken over from the
    // domain.
    EXPECT_EQ(readPrefs().keys(), QStringList {QStringLiteral("VXLastRunningPath")});
    EXPECT_TRUE(fileLines.contains(aside.first().toUtf8()));
}

TEST_F(PreferenceStore, AFailingWriteLeavesTheOldFileWhole)
{
    ScratchMount scratch(QStringLiteral("size=256k"));
    if (!scratch.isMounted()) {
        GTEST_SKIP() << "mounting a scratch file system is not allowed here";
    }
    // From here on prefsPath() lies on the scratch mount, so the first save and the failing one
    // hit the same file.
    setDataHome(scratch.path());
    ASSERT_TRUE(ICommon::saveMainPrefIntValue(1, QStringLiteral("BackupIndex")));
    const QByteArray before = readAll(prefsPath());
    // A read-only mount refuses writes even to root, which permission bits would not do.
    ASSERT_TRUE(scratch.remount(QStringLiteral("ro")));
    EXPECT_FALSE(ICommon::saveMainPrefIntValue(2, QStringLiteral("BackupIndex")));
    EXPECT_EQ(readAll(prefsPath()), before);
}

TEST_F(PreferenceStore, LogWindowVisibility)
{
    EXPECT_TRUE(CLogWindowPrefs::showAtLaunch()); // first launch: no key
    CLogWindowPrefs::windowToggled(false); // hidden with the menu command
    EXPECT_FALSE(CLogWindowPrefs::showAtLaunch());
    CLogWindowPrefs::windowShown();
    EXPECT_TRUE(CLogWindowPrefs::showAtLaunch());
    CLogWindowPrefs::windowWillClose(true); // closing while quitting changes nothing
    EXPECT_TRUE(CLogWindowPrefs::showAtLaunch());
    CLogWindowPrefs::windowWillClose(false);
    EXPECT_FALSE(CLogWindowPrefs::showAtLaunch());
}
