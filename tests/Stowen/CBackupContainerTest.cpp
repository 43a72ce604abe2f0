/*
 * Runs CBackupContainer against a test home and checks what it leaves on disk and reports through
 * its getters. A typical test writes a preferences file or other files, loads or calls the
 * registry under its alias Registry, then reads the files back. Some settings are static members
 * of the registry, so they outlast the object that loaded them, and tests that build several
 * registries in a row have to allow for that. The later parts cover the folders, the main window
 * controller, temporary entries, archive volumes, the missing-file question and the log file.
 */
#include "Stowen/Registry/CBackupContainer.h"

#include "PrefsTestHome.h"
#include "Stowen/Log/ILogView.h"
#include "Stowen/Tasks/IBackupHost.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Registry = CBackupContainer;

// Turns a preference key into the value the registry holds for it now, so that one table can drive
// the checks for all keys. Three of the getters are static (KeepLogFilesCount, UseCustomTmpFolder
// and CustomTmpFolder); for those the registry passed in makes no difference.
QVariant currentValue(const Registry& r, const QString& key)
{
    if (key == QLatin1String("ScheduleEnabled"))
        return r.isScheduleEnabled();
    if (key == QLatin1String("UseAgent"))
        return r.isUseAgent();
    if (key == QLatin1String("CollectLogs"))
        return r.isCollectLogs();
    if (key == QLatin1String("LogDetailsLevel"))
        return r.getLogDetailsLevel();
    if (key == QLatin1String("KeepLogFilesCount"))
        return Registry::getKeepLogFilesCount();
    if (key == QLatin1String("ViewFilesAsAdmin"))
        return r.isViewFilesAsAdmin();
    if (key == QLatin1String("AdminInfoSaveToKeychain"))
        return r.isAdminInfoSaveToKeychain();
    if (key == QLatin1String("HideCloneWarning"))
        return r.isHideCloneWarning();
    if (key == QLatin1String("UseCustomTmpFolder"))
        return Registry::useCustomTmpFolder();
    if (key == QLatin1String("CustomTmpFolder"))
        return Registry::customTmpFolderPath();
    if (key == QLatin1String("CaptureExcludePatternRule"))
        return r.getCaptureExcludePatternRule();
    if (key == QLatin1String("CombineExcludePattern"))
        return r.isCombineExcludePattern();
    if (key == QLatin1String("ResolveBundlesAsDir"))
        return r.isResolveBundlesAsDir();
    // A key without a branch gives an invalid QVariant, which converts to false, 0 or an empty
    // string. A new table row whose branch was forgotten therefore fails as soon as it expects
    // true or a non-zero value.
    return {};
}

// One preference key with the values to try on it. A new row needs a branch in currentValue() as
// well.
struct PrefRow
{
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* key;
    QVariant byDefault;
    QVariant stored; // a value of the right type that differs from the default
    // In several rows the text reads like the stored value: "3" for LogDetailsLevel, where 3 is
    // stored and 1 is the default. A loader that converted types would report 3 and fail the last
    // block of the test.
    QVariant wrongType;
    // Whether the registry takes this key from the fallback domain's file. When false, the default
    // is expected even though that file holds the key.
    bool fromDomain;
};

// googletest prints a failing parameter with this operator. It sits in the same namespace as
// PrefRow so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const PrefRow& row)
{
    return os << row.key;
}

// Columns: key, default, stored value, value of a wrong type, and whether the fallback domain
// supplies the key. The stored value has to differ from the default, or a load that did nothing
// would pass.
const PrefRow kPrefRows[] = {
    {"ScheduleEnabled", true, false, QStringLiteral("NO"), true},
    {"UseAgent", false, true, QStringLiteral("YES"), true},
    {"CollectLogs", true, false, QStringLiteral("0"), true},
    {"LogDetailsLevel", 1, 3, QStringLiteral("3"), true},
    {"KeepLogFilesCount", 50, 7, QStringLiteral("7"), true},
    {"ViewFilesAsAdmin", false, true, QStringLiteral("1"), true},
    {"AdminInfoSaveToKeychain", false, true, QVariantList {true}, true},
    {"HideCloneWarning", false, true, QStringLiteral("true"), true},
    {"UseCustomTmpFolder", false, true, QStringLiteral("YES"), true},
    {"CustomTmpFolder", QStringLiteral("/tmp"), QStringLiteral("/var"), qint64(5), true},
    {"CaptureExcludePatternRule", 0, 2, QStringLiteral("2"), true},
    {"CombineExcludePattern", true, false, QStringLiteral("NO"), true},
    {"ResolveBundlesAsDir", true, false, QStringLiteral("NO"), false},
};

// Compares numbers by value whatever their integer type.
void expectSame(const QVariant& actual, const QVariant& expected)
{
    // The type of the expected value picks the comparison, not that of the actual one. An int 3
    // from the table thus equals a 3 read as a 64-bit integer, but a getter that changed its
    // return type would go unnoticed here.
    if (expected.metaType().id() == QMetaType::QString) {
        EXPECT_EQ(actual.toString(), expected.toString());
    } else if (expected.metaType().id() == QMetaType::Bool) {
        EXPECT_EQ(actual.toBool(), expected.toBool());
    } else {
        EXPECT_EQ(actual.toLongLong(), expected.toLongLong());
    }
}

class PreferenceTable : public PrefsTestHome, public ::testing::WithParamInterface<PrefRow>
{
};

} // namespace

// The four blocks build on one another within one home: the first needs it empty, and no step here
// removes the domain file written in the second. Their order matters.
TEST_P(PreferenceTable, LoadsOnlyValuesOfTheRightType)
{
    const PrefRow& row = GetParam();
    const QString key = QString::fromLatin1(row.key);

    {
        SCOPED_TRACE("no file, no domain: the default stays");
        Registry r;
        // False means that nothing was read; the getters are usable all the same and give the
        // defaults.
        EXPECT_FALSE(r.loadPreferences());
        expectSame(currentValue(r, key), row.byDefault);
    }
    {
        SCOPED_TRACE("only the fallback domain");
        PListDict domain;
        domain.insert(key, row.stored);
        // Written straight through PropertyList and not through writePrefs(), because this is the
        // second place the registry looks, not its own file.
        ASSERT_TRUE(PropertyList::writeFile(CBackupContainer::getPreferencesPath()
                                                + QStringLiteral("/com.tolvane.varnex2.plist"),
                                            QVariant::fromValue(domain)));
        Registry r;
        EXPECT_TRUE(r.loadPreferences());
        expectSame(currentValue(r, key), row.fromDomain ? row.stored : row.byDefault);
        // The static settings would survive r. Without the reset the next block could find the
        // stored value already in place and pass even if its load read nothing.
        resetStatics();
    }
    {
        SCOPED_TRACE("the file with a value of the right type");
        PListDict dict;
        dict.insert(key, row.stored);
        ASSERT_TRUE(writePrefs(dict));
        Registry r;
        EXPECT_TRUE(r.loadPreferences());
        expectSame(currentValue(r, key), row.stored);
        // The next block expects the defaults again. KeepLogFilesCount, for example, now stands at
        // 7 in a static member and has to go back to 50.
        resetStatics();
    }
    {
        SCOPED_TRACE("the file with a value of another type: the default stays");
        PListDict dict;
        dict.insert(key, row.wrongType);
        ASSERT_TRUE(writePrefs(dict));
        Registry r;
        // The load still succeeds: one value of a wrong type costs that key alone, not the whole
        // file.
        EXPECT_TRUE(r.loadPreferences());
        // The domain file from the second block still holds the stored value, yet the default is
        // expected. A key unusable in the registry's own file is not looked up in the fallback.
        expectSame(currentValue(r, key), row.byDefault);
    }
}

// Names the tests after their keys, such as
// Keys/PreferenceTable.LoadsOnlyValuesOfTheRightType/UseAgent, so that a single key can be run
// with a filter.
INSTANTIATE_TEST_SUITE_P(Keys, PreferenceTable, ::testing::ValuesIn(kPrefRows), [](const auto& info) {
    return std::string(info.param.key);
});

using Preferences = PrefsTestHome;

// Covers the merge done by a save: keys the registry owns are rewritten from memory, and the two
// it does not own come through from the old file.
TEST_F(Preferences, SavingRewritesTheRegistryKeysAndKeepsEveryOtherKey)
{
    PListDict dict;
    dict.insert(QStringLiteral("vxShowLog"), false);
    // A list of mixed types, to show that a foreign value need not be a simple one to be kept.
    dict.insert(QStringLiteral("SomethingNewer"), QVariantList {qint64(1), QStringLiteral("two")});
    dict.insert(QStringLiteral("AppVersion"), QStringLiteral("0.9"));
    ASSERT_TRUE(writePrefs(dict));

    Registry r;
    ASSERT_TRUE(r.loadPreferences());
    EXPECT_EQ(r.getAppVersion(), QStringLiteral("2.0.0")); // the running version replaces the stored one
    r.setScheduleEnabled(false);
    r.setLogDetailsLevel(3);
    Registry::setCustomTmpFolderPath(QStringLiteral("/var")); // not in use: "/tmp" is written
    ASSERT_TRUE(r.savePreferences());

    const PListDict saved = readPrefs();
    EXPECT_EQ(saved.value(QStringLiteral("vxShowLog")), QVariant(false));
    EXPECT_EQ(saved.value(QStringLiteral("SomethingNewer")).toList().size(), 2);
    // The type is checked as well as the value, since a load ignores a value of another type: a
    // flag saved as an integer would fall back to its default at the next start.
    EXPECT_EQ(saved.value(QStringLiteral("ScheduleEnabled")).metaType().id(), QMetaType::Bool);
    EXPECT_FALSE(saved.value(QStringLiteral("ScheduleEnabled")).toBool());
    EXPECT_EQ(saved.value(QStringLiteral("LogDetailsLevel")).toInt(), 3);
    EXPECT_EQ(saved.value(QStringLiteral("CustomTmpFolder")).toString(), QStringLiteral("/tmp"));
    EXPECT_EQ(saved.value(QStringLiteral("AppVersion")).toString(), QStringLiteral("2.0.0"));
    EXPECT_EQ(saved.value(QStringLiteral("AppFullPath")).toString(), QDir::cleanPath(QStringLiteral(VX_BUNDLE_DIR)));
    // This key was neither in the file nor set here, so the save writes settings that still have
    // their defaults too.
    EXPECT_TRUE(saved.contains(QStringLiteral("ResolveBundlesAsDir")));
}

// Saving does not create the preferences file: with none on disk it returns false and leaves the
// path empty.
TEST_F(Preferences, SavingWithoutAFileWritesNothing)
{
    Registry r;
    EXPECT_FALSE(r.savePreferences());
    EXPECT_FALSE(QFileInfo::exists(prefsPath()));
}

// An unknown key holding an integer above the signed 64-bit range keeps its value through a rewrite (and
// a negative one stays negative).
TEST_F(Preferences, UnknownKeysAboveTheSignedRangeKeepTheirValue)
{
    QDir().mkpath(CBackupContainer::getAppSupportPath());
    // The numbers are 2^64 - 1, 2^63 (one more than a signed 64-bit integer holds) and -1. Read as
    // signed, the first would turn into -1 and be the same as the third. The file is raw text so
    // that the input does not depend on the writer under test.
    ASSERT_TRUE(writeAll(prefsPath(),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>Huge</key><integer>18446744073709551615</integer>"
                         "<key>JustAbove</key><integer>9223372036854775808</integer>"
                         "<key>MinusOne</key><integer>-1</integer></dict></plist>\n"));
    Registry r;
    ASSERT_TRUE(r.loadPreferences());
    r.setLogDetailsLevel(2);
    ASSERT_TRUE(r.savePreferences());

    const QByteArray text = readAll(prefsPath());
    // The text is searched as well as parsed, because a reader and a writer with the same mistake
    // about the sign would agree with each other.
    EXPECT_TRUE(text.contains("<integer>18446744073709551615</integer>")) << text.constData();
    EXPECT_TRUE(text.contains("<integer>9223372036854775808</integer>"));
    EXPECT_TRUE(text.contains("<integer>-1</integer>"));
    const PListDict saved = readPrefs();
    EXPECT_EQ(saved.value(QStringLiteral("Huge")), QVariant(qulonglong(18446744073709551615ULL)));
    EXPECT_EQ(saved.value(QStringLiteral("MinusOne")), QVariant(qint64(-1)));
}

// Files that do not read as a dictionary, among them lists whose strings or keys hold a NUL character
// (which the property-list library would abort the process on), are moved aside with a log line and
// never replaced.
TEST_F(Preferences, AnUnreadableFileIsMovedAsideAndNeverReplaced)
{
    // Each NUL is appended as a single character or comes from hex digits: a QByteArray made from
    // a plain string literal would end at the first NUL, and the row would hold less than it
    // shows.
    const std::pair<const char*, QByteArray> rows[] = {
        {"truncated XML", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>Sched")},
        {"NUL in an XML string",
         QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Name</key><string>x") + '\0'
             + QByteArray("y</string></dict></plist>\n")},
        {"NUL in an XML key",
         QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Na") + '\0'
             + QByteArray("me</key><string>xy</string></dict></plist>\n")},
        {"NUL in a binary string",
         QByteArray::fromHex("62706c6973743030d201020304544e616d655f100f5363686564756c65456e61626c65646400780000007900e9"
                             "08080d12242d000000000000010100000000000000050000000000000000000000000000002e")},
        {"NUL in a binary key",
         QByteArray::fromHex("62706c6973743030d20102030464004b00e9000000795f100f5363686564756c65456e61626c655176"
                             "08080d16282a000000000000010100000000000000050000000000000000000000000000002b")},
        {"NUL in an ASCII binary string",
         QByteArray::fromHex("62706c6973743030d10102516153780079080b0d00000000000001010000000000000003"
                             "00000000000000000000000000000011")},
        {"NUL in an ASCII binary key",
         QByteArray::fromHex("62706c6973743030d1010253610062527879080b0f000000000000010100000000000000"
                             "0300000000000000000000000000000012")},
    };
    for (const auto& [what, garbage] : rows) {
        SCOPED_TRACE(what);
        // Clears away the file set aside by the row before; otherwise the count of exactly one
        // such file below would fail from the second row on.
        QDir(CBackupContainer::getAppSupportPath()).removeRecursively();
        QDir().mkpath(CBackupContainer::getAppSupportPath());
        ASSERT_TRUE(writeAll(prefsPath(), garbage));

        // Gathers what the log view is given. The router below has a second outlet for bytes, and
        // the name of the file set aside has to turn up in both.
        struct Capture : ILogView
        {
            void setStatusText(const QString&) override
            {
            }
            void appendLog(const QString& text) override
            {
                lines += text;
            }
            QString lines;
        } view;
        QByteArray fileLines;
        CLogRouter router(&view, {}, [&](const QByteArray& bytes) {
            fileLines += bytes;
        });
        // The router is a local of this loop pass, so it is taken out again at the end of the
        // pass, before it is destroyed.
        CLogRouter::setMainRouter(&router);

        Registry r;
        // Differs from the default, which is true, so a failed load that reset the settings would
        // show.
        r.setScheduleEnabled(false);
        EXPECT_FALSE(r.loadPreferences());
        EXPECT_FALSE(r.isScheduleEnabled()); // nothing was read, nothing changed
        EXPECT_EQ(readAll(prefsPath()), garbage); // reading leaves the file alone

        // It is the save, not the load, that moves the file aside. It reports failure and puts no
        // new file in its place.
        EXPECT_FALSE(r.savePreferences());
        EXPECT_FALSE(QFileInfo::exists(prefsPath()));
        const QStringList aside =
            QDir(CBackupContainer::getAppSupportPath()).entryList({QStringLiteral("VX2Prefs.plist.unreadable-*")});
        // Must stop the test when it fails, because the next lines take the first entry of the
        // list.
        ASSERT_EQ(aside.size(), 1);
        // The content is compared byte by byte: what the user had is kept for rescue under the new
        // name.
        EXPECT_EQ(readAll(CBackupContainer::getAppSupportPath() + QLatin1Char('/') + aside.first()), garbage);
        EXPECT_TRUE(view.lines.contains(aside.first()));
        EXPECT_TRUE(fileLines.contains(aside.first().toUtf8()));
        CLogRouter::setMainRouter(nullptr);
    }
}

TEST_F(Preferences, AFailingWriteLeavesTheOldFileWhole)
{
    // A small file system of its own can be made read-only without touching the rest of the
    // machine. Where mounting is not permitted the test is skipped, not failed.
    ScratchMount scratch(QStringLiteral("size=256k"));
    if (!scratch.isMounted()) {
        GTEST_SKIP() << "mounting a scratch file system is not allowed here";
    }
    // From here on the registry's paths lie on the scratch file system, so this has to come before
    // the first write.
    setDataHome(scratch.path());
    PListDict dict;
    dict.insert(QStringLiteral("Unknown"), QStringLiteral("kept"));
    dict.insert(QStringLiteral("ScheduleEnabled"), true);
    ASSERT_TRUE(writePrefs(dict));
    const QByteArray before = readAll(prefsPath());

    Registry r;
    ASSERT_TRUE(r.loadPreferences());
    r.setScheduleEnabled(false);
    // Done after the load, so that the save is the first step to meet the read-only file system.
    ASSERT_TRUE(scratch.remount(QStringLiteral("ro")));
    EXPECT_FALSE(r.savePreferences());
    EXPECT_EQ(readAll(prefsPath()), before);
}

TEST_F(Preferences, AKilledWriterLeavesAWholeFile)
{
    PListDict dict;
    // The long value makes a torn write visible: a file cut off part way either does not parse or
    // gives fewer than 20,000 characters.
    dict.insert(QStringLiteral("Unknown"), QString(20000, QLatin1Char('x')));
    ASSERT_TRUE(writePrefs(dict));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child does not load before it saves. The unknown key still has to survive, so a save
        // takes foreign keys from the file on disk and not from an earlier load.
        Registry r;
        // Runs until the signal ends it. The child must not leave this loop, or it would go on as
        // a second copy of the test program.
        for (int i = 0;; ++i) {
            r.setLogDetailsLevel(i);
            r.savePreferences();
        }
    }
    ::usleep(100 * 1000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone, and no write is under way, before the file
    // is read.
    int status = 0;
    ::waitpid(child, &status, 0);

    // Read without the registry, which would hide a broken file behind its defaults.
    const std::optional<QVariant> read = PropertyList::readFile(prefsPath());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value<PListDict>().value(QStringLiteral("Unknown")).toString().size(), 20000);
}

TEST_F(Preferences, ToolPathsFollowTheBundle)
{
    struct Row
    {
        const char* name;
        // An invalid value means that the bundle's information has no such key at all.
        QVariant rqTarTool;
        QString expected; // "%b" stands for the bundle
    };
    // The third row relies on the test machine having no /usr/bin/gnutar. A tool that is named but
    // does not exist falls back to the one inside the bundle, the same as no name at all.
    const Row rows[] = {
        {"existing tool", QStringLiteral("/usr/bin/tar"), QStringLiteral("/usr/bin/tar")},
        {"missing tool", QStringLiteral("/nonexistent/gtar"), QStringLiteral("%b/Contents/MacOS/gnutar")},
        {"no key, no /usr/bin/gnutar", QVariant(), QStringLiteral("%b/Contents/MacOS/gnutar")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PListDict info;
        info.insert(QStringLiteral("Pref identifier"), QStringLiteral("com.example.test"));
        if (row.rqTarTool.isValid()) {
            info.insert(QStringLiteral("RQTarTool"), row.rqTarTool);
        }
        const QString bundle = makeBundle(info);
        Registry r;
        // The result is not checked: there is no preferences file here, and the tool paths have to
        // be set regardless.
        r.loadPreferences();
        QString expected = row.expected;
        // The path of the bundle is known only once it has been made, hence the placeholder in the
        // table.
        expected.replace(QStringLiteral("%b"), QDir::cleanPath(bundle));
        EXPECT_EQ(r.getTarTool(), expected);
        EXPECT_EQ(r.getAppFullPath(), QDir::cleanPath(bundle));
        EXPECT_EQ(r.getSplitTool(), QStringLiteral("/usr/bin/split"));
        EXPECT_EQ(r.getOpensslTool(), QStringLiteral("/usr/bin/openssl"));
    }
}

TEST_F(Preferences, NoDomainNameReadsNothing)
{
    PListDict dict;
    dict.insert(QStringLiteral("UseAgent"), true);
    ASSERT_TRUE(writePrefs(dict));
    // A bundle whose information is empty has no "Pref identifier". The load then fails although a
    // valid file with UseAgent set lies in place, and the setting keeps its default.
    makeBundle(PListDict());
    Registry r;
    EXPECT_FALSE(r.loadPreferences());
    EXPECT_FALSE(r.isUseAgent());
}

// ---- Folders

using Folders = PrefsTestHome;

// Starts from a legacy folder with two files, a hidden file and a subfolder, and follows them
// through the first and a later call of checkCreateAppSupportPath().
TEST_F(Folders, CreatesTheFoldersAndMovesTheLegacyProjectsOnce)
{
    const QString legacy = CBackupContainer::getOstrelBackupsPath();
    QDir().mkpath(legacy + QStringLiteral("/Sub"));
    ASSERT_TRUE(writeAll(legacy + QStringLiteral("/Mail.bif"), "bif"));
    ASSERT_TRUE(writeAll(legacy + QStringLiteral("/Mail.bih"), "bih"));
    ASSERT_TRUE(writeAll(legacy + QStringLiteral("/.hidden"), "h"));

    Registry r;
    r.checkCreateAppSupportPath();
    for (const QString& folder : {CBackupContainer::getAppSupportPath(),
                                  CBackupContainer::getBackupsPath(),
                                  CBackupContainer::getAppSupportPath() + QStringLiteral("/Logs"),
                                  CBackupContainer::getAppSupportPath() + QStringLiteral("/Syncs"),
                                  CBackupContainer::getPreferencesPath()}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << qPrintable(folder);
    }
    const QString backups = CBackupContainer::getBackupsPath();
    EXPECT_EQ(readAll(backups + QStringLiteral("/Mail.bif")), QByteArray("bif"));
    // A listing that leaves out names starting with a dot would strand this file, and the legacy
    // folder could then not be removed.
    EXPECT_EQ(readAll(backups + QStringLiteral("/.hidden")), QByteArray("h"));
    EXPECT_TRUE(QFileInfo(backups + QStringLiteral("/Sub")).isDir());
    EXPECT_FALSE(QFileInfo::exists(legacy));

    // A later start leaves a legacy folder that turns up again alone.
    QDir().mkpath(legacy);
    ASSERT_TRUE(writeAll(legacy + QStringLiteral("/Late.bif"), "late"));
    r.checkCreateAppSupportPath();
    EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/Late.bif")));
    EXPECT_FALSE(QFileInfo::exists(backups + QStringLiteral("/Late.bif")));
}

// One entry that cannot be moved must not hold up the others: Mail.bif arrives, while Busy stays
// where it is and keeps the legacy folder alive.
TEST_F(Folders, AnEntryThatCannotMoveKeepsItsFolder)
{
    const QString legacy = CBackupContainer::getOstrelBackupsPath();
    const QString busy = legacy + QStringLiteral("/Busy");
    QDir().mkpath(busy);
    ASSERT_TRUE(writeAll(legacy + QStringLiteral("/Mail.bif"), "bif"));
    // A mount point cannot be renamed.
    if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(busy).constData(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    Registry r;
    r.checkCreateAppSupportPath();
    ::umount2(QFile::encodeName(busy).constData(), MNT_DETACH);

    // Checked after the unmount, so the lines below see the real folder and not the file system
    // mounted over it.
    EXPECT_TRUE(QFileInfo::exists(CBackupContainer::getBackupsPath() + QStringLiteral("/Mail.bif")));
    EXPECT_TRUE(QFileInfo(busy).isDir());
    EXPECT_FALSE(QFileInfo::exists(CBackupContainer::getBackupsPath() + QStringLiteral("/Busy")));
}

// ---- The main window controller

// The registry keeps the controller it last reported to; one that has gone must never be called again
// (a window closed and opened anew in one process left the registry calling the old one).
TEST(RegistryHost, AHostThatGoesIsForgotten)
{
    struct Host : IBackupHost
    {
        void eventChangedProjectStatus(IBackup*) override
        {
        }
    };
    // The process-wide registry is used, not a local one, because it is the one that outlives the
    // window controllers. The scope below ends the host's life while the registry goes on.
    Registry& registry = Registry::m_globalBackupContainer;
    {
        Host host;
        IBackupHost* previous = IBackupHost::setShared(&host);
        registry.buildSelectedBackups(&host); // nothing selected: the queue ends at once
        EXPECT_EQ(registry.getMainWndCtrl(), &host);
        // Put back while the host is still alive, so the shared pointer does not refer to a
        // destroyed object.
        IBackupHost::setShared(previous);
    }
    // Nothing told the registry directly; the end of the host's scope has to be enough to clear
    // the pointer.
    EXPECT_EQ(registry.getMainWndCtrl(), nullptr);
}

// ---- Temporary names, hidden paths, files

using RegistryFiles = PrefsTestHome;

// An empty or non-existent folder gives an invalid result and not a name elsewhere. Otherwise the
// entry exists on disk as soon as the call returns, so nobody else can take the name in between.
TEST_F(RegistryFiles, TemporaryNamesAreNewPrivateEntries)
{
    EXPECT_FALSE(Registry::tempName(QString()).isValid());
    EXPECT_TRUE(Registry::tempFolderName(QString()).isEmpty());

    const QString folder = home();
    QSet<QString> seen;
    for (int i = 0; i < 3; ++i) {
        // Comes back with an open descriptor that the caller owns and has to close, as the end of
        // the loop does.
        FileUtils::TempFile file = Registry::tempName(folder);
        ASSERT_TRUE(file.isValid());
        EXPECT_TRUE(file.path.startsWith(folder + QStringLiteral("/tmp.")));
        EXPECT_EQ(Registry::lastTempName(), file.path);
        struct stat st
        {
        };
        ASSERT_EQ(::fstat(file.fd, &st), 0);
        // The mask also covers the set-id and sticky bits, so the mode must be exactly read and
        // write for the owner. The folder further down has 0700, because a folder needs the
        // execute bit to be entered.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_FALSE(seen.contains(file.path));
        seen.insert(file.path);
        ::close(file.fd);
    }
    const QString dir = Registry::tempFolderName(folder);
    ASSERT_FALSE(dir.isEmpty());
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(Registry::tempName(home() + QStringLiteral("/missing")).isValid());
}

TEST_F(RegistryFiles, TemporaryFolderAndHiddenPaths)
{
    EXPECT_EQ(Registry::getTmpFolderPath(), QStringLiteral("/tmp"));
    Registry::setCustomTmpFolderPath(home());
    EXPECT_EQ(Registry::getTmpFolderPath(), QStringLiteral("/tmp")); // not in use yet
    // The same path is expected to be hidden in the table below. The difference is the call that
    // switches the custom folder on, not the folder's existence.
    EXPECT_FALSE(Registry::isHiddenByPath(home()));
    Registry::setUseCustomTmpFolder(true);
    EXPECT_EQ(Registry::getTmpFolderPath(), home());

    struct Row
    {
        QString path;
        bool hidden;
    };
    // Hiding goes by the exact absolute path: "/usr" is hidden, but neither "/usr/bin" below it
    // nor "usr" without the slash. The last row is hidden because it is the custom temporary
    // folder in use.
    const Row rows[] = {
        {QStringLiteral("/tmp"), true},
        {QStringLiteral("/usr"), true},
        {QStringLiteral("/private"), true},
        {QStringLiteral("/usr/bin"), false},
        {QStringLiteral("usr"), false},
        {QStringLiteral("/home"), false},
        {home(), true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Registry::isHiddenByPath(row.path), row.hidden) << qPrintable(row.path);
    }

    Registry::setCustomTmpFolderPath(QString()); // null changes nothing
    EXPECT_EQ(Registry::customTmpFolderPath(), home());
    // A folder that does not exist is accepted as the setting, but the path actually used falls
    // back to /tmp.
    Registry::setCustomTmpFolderPath(home() + QStringLiteral("/gone"));
    EXPECT_EQ(Registry::getTmpFolderPath(), QStringLiteral("/tmp"));
}

// A name ending in .cntN stands for N volumes with the endings aaa, aab, aac and so on. The
// volumes here have 300, 40 and 5 bytes, with aac left out on purpose.
TEST_F(RegistryFiles, SizesOfArchivesCountEveryVolume)
{
    const QString dir = home();
    ASSERT_TRUE(writeAll(dir + QStringLiteral("/a.tgz"), QByteArray(10, 'a')));
    ASSERT_TRUE(writeAll(dir + QStringLiteral("/s.tgz.aes256.aaa"), QByteArray(300, 's')));
    ASSERT_TRUE(writeAll(dir + QStringLiteral("/s.tgz.aes256.aab"), QByteArray(40, 's')));
    ASSERT_TRUE(writeAll(dir + QStringLiteral("/s.tgz.aes256.aad"), QByteArray(5, 's')));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/a.tgz"), dir + QStringLiteral("/link.tgz")));

    struct Row
    {
        QString name;
        quint64 size;
    };
    // A volume that is not there counts as 0 and the sum goes on: cnt2 is 300 + 40 = 340, cnt3
    // adds the absent aac and stays at 340, cnt4 reaches aad and gives 345. A link counts with the
    // size of its target.
    const Row rows[] = {
        {QStringLiteral("a.tgz"), 10},
        {QStringLiteral("link.tgz"), 10},
        {QStringLiteral("missing.tgz"), 0},
        {QStringLiteral("s.tgz.aes256.cnt2"), 340},
        {QStringLiteral("s.tgz.aes256.cnt3"), 340}, // the third volume is missing
        {QStringLiteral("s.tgz.aes256.cnt4"), 345},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Registry::getSizeOfFiles(dir + QLatin1Char('/') + row.name), row.size) << qPrintable(row.name);
    }
    EXPECT_EQ(Registry::getSizeOfFiles(QString()), 0u);
}

// Run with administrator rights for a user, the program gives a finished archive, every volume of a split
// one, back to that user: the archive is the user's alone, and the user must still be able to read it.
// Run as plain root (no user behind it), nothing changes hands.
TEST_F(RegistryFiles, FinishedArchivesAreHandedBackToTheUserTheProgramRunsFor)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    const QString dir = home();
    // Three volumes exist, but the name used below says cnt2, so the third shows whether the
    // change of owner stops at the count.
    const QStringList files = {QStringLiteral("a.tgz"),
                               QStringLiteral("s.tgz.aes256.aaa"),
                               QStringLiteral("s.tgz.aes256.aab"),
                               QStringLiteral("s.tgz.aes256.aac")};
    for (const QString& file : files) {
        ASSERT_TRUE(writeAll(dir + QLatin1Char('/') + file, "x"));
    }
    const auto ownerOf = [&](const QString& file) {
        struct stat st
        {
        };
        // A file that cannot be examined gives uid -1, which matches neither root nor the user
        // expected below.
        return ::lstat(QFile::encodeName(dir + QLatin1Char('/') + file).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    };

    Registry::setNormalOwnerToFiles(dir + QStringLiteral("/a.tgz"));
    EXPECT_EQ(ownerOf(QStringLiteral("a.tgz")), 0u);

    // The environment belongs to the whole process, so it is restored for later tests. A null
    // value means the variable was not set, which differs from set but empty.
    const QByteArray saved = qgetenv("PKEXEC_UID");
    qputenv("PKEXEC_UID", "65534");
    Registry::setNormalOwnerToFiles(dir + QStringLiteral("/a.tgz"));
    Registry::setNormalOwnerToFiles(dir + QStringLiteral("/s.tgz.aes256.cnt2"));
    if (saved.isNull()) {
        qunsetenv("PKEXEC_UID");
    } else {
        qputenv("PKEXEC_UID", saved);
    }
    EXPECT_EQ(ownerOf(QStringLiteral("a.tgz")), 65534u);
    EXPECT_EQ(ownerOf(QStringLiteral("s.tgz.aes256.aaa")), 65534u);
    EXPECT_EQ(ownerOf(QStringLiteral("s.tgz.aes256.aab")), 65534u);
    EXPECT_EQ(ownerOf(QStringLiteral("s.tgz.aes256.aac")), 0u); // not one of the two volumes
}

// Results of checkFileExisting() as used here: 0 when the file is there, 1 when it is not and is
// skipped, 2 when the user aborts.
TEST_F(RegistryFiles, CheckFileExistingAsksUntilTheUserDecides)
{
    Registry r;
    const QString present = home() + QStringLiteral("/present");
    ASSERT_TRUE(writeAll(present, "x"));
    const QString missing = home() + QStringLiteral("/missing");

    int asked = 0;
    QString information;
    QList<Registry::MissingFileAnswer> answers;
    // Plays the user by handing out prepared answers in order. takeFirst() needs a non-empty list,
    // so a test step must queue an answer for each question it expects.
    r.setMissingFilePrompt([&](const QString& message, const QString& info) {
        ++asked;
        information = info;
        EXPECT_TRUE(message.contains(missing) || message.contains(QStringLiteral("/Volumes/")));
        const Registry::MissingFileAnswer answer = answers.takeFirst();
        // The file comes back only when Retry is the last answer queued. With Retry and Abort
        // queued it stays away, so the same question is put a second time.
        if (answer == Registry::MissingFileAnswer::Retry && answers.isEmpty()) {
            writeAll(missing, "now"); // the user brought the file back
        }
        return answer;
    });

    EXPECT_EQ(r.checkFileExisting(present, true), 0);
    // With false as the second argument the caller gets the answer at once, and the user is not
    // asked.
    EXPECT_EQ(r.checkFileExisting(missing, false), 1);
    EXPECT_EQ(asked, 0);

    answers = {Registry::MissingFileAnswer::Retry, Registry::MissingFileAnswer::Abort};
    EXPECT_EQ(r.checkFileExisting(missing, true), 2);
    EXPECT_EQ(asked, 2);
    answers = {Registry::MissingFileAnswer::Skip};
    EXPECT_EQ(r.checkFileExisting(missing, true), 1);
    EXPECT_EQ(information, QStringLiteral("Make sure the file is located in specified directory"));
    answers = {Registry::MissingFileAnswer::Skip};
    // For a path under /Volumes/ the information text gains the hint about changing the disc.
    EXPECT_EQ(r.checkFileExisting(QStringLiteral("/Volumes/Backup Disc/a.tgz"), true), 1);
    EXPECT_TRUE(information.endsWith(QStringLiteral("\nMaybe you have to change the disc.")));
    answers = {Registry::MissingFileAnswer::Retry};
    // One Retry creates the file, and the second look finds it, so the result is 0 with no further
    // question.
    EXPECT_EQ(r.checkFileExisting(missing, true), 0);
}

// ---- Log file

namespace {

// Stands in for the clock, so the names of the log files are known beforehand: this time gives
// log_2009-03-14_18-30-05.txt.
QDateTime fixedTime()
{
    return QDateTime(QDate(2009, 3, 14), QTime(18, 30, 5));
}

// Hidden and system entries are included, so a stray file or a dangling link would show up too.
// The list is sorted by name and can be compared directly.
QStringList logFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace

using LogFile = PrefsTestHome;

TEST_F(LogFile, CollectLogsOffFromTheStartMakesNoFile)
{
    PListDict dict;
    dict.insert(QStringLiteral("CollectLogs"), false);
    ASSERT_TRUE(writePrefs(dict));
    Registry r;
    r.traceToLog("Loading recent backups...\n"); // before anyone loaded the preferences
    EXPECT_FALSE(r.isLogOpen());
    EXPECT_TRUE(logFiles(CBackupContainer::getLogsPath()).isEmpty());
    // Writing a log line loads the preferences by itself when nobody has done so. Otherwise the
    // first line would be judged by the default, which is to collect logs.
    EXPECT_TRUE(r.arePreferencesLoaded());
}

TEST_F(LogFile, LinesGoToOneFileInOrderAndTwoStartsInOneSecondKeepBoth)
{
    Registry first;
    first.setLogClock(fixedTime);
    first.traceToLog("one\n");
    first.traceToLog(QByteArray("two\n"));
    // A null pointer is accepted and adds nothing to the file.
    first.traceToLog(static_cast<const char*>(nullptr));

    // The name for this second is taken, so the second registry gets the ending _1 and does not
    // append to the first one's file.
    Registry second; // another launch within the same second
    second.setLogClock(fixedTime);
    second.traceToLog("other\n");

    const QString logs = CBackupContainer::getAppSupportPath() + QStringLiteral("/Logs");
    EXPECT_EQ(
        logFiles(logs),
        (QStringList {QStringLiteral("log_2009-03-14_18-30-05.txt"), QStringLiteral("log_2009-03-14_18-30-05_1.txt")}));
    EXPECT_EQ(readAll(logs + QStringLiteral("/log_2009-03-14_18-30-05.txt")), QByteArray("one\ntwo\n"));
    EXPECT_EQ(readAll(logs + QStringLiteral("/log_2009-03-14_18-30-05_1.txt")), QByteArray("other\n"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(first.logFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Switching the preference off later keeps the open file; after closing, the next line starts anew.
    first.setCollectLogs(false);
    first.traceToLog("three\n");
    EXPECT_EQ(readAll(logs + QStringLiteral("/log_2009-03-14_18-30-05.txt")), QByteArray("one\ntwo\nthree\n"));
    first.closeLog();
    first.setCollectLogs(true);
    // One minute later, so the reopened log gets a name of its own, 18-31-05.
    first.setLogClock([] {
        return fixedTime().addSecs(60);
    });
    first.traceToLog("again\n");
    EXPECT_EQ(readAll(logs + QStringLiteral("/log_2009-03-14_18-31-05.txt")), QByteArray("again\n"));
}

TEST_F(LogFile, NeverFollowsALinkAtTheLogName)
{
    Registry r;
    r.loadPreferences();
    const QString logs = CBackupContainer::getLogsPath();
    const QString victim = home() + QStringLiteral("/victim");
    ASSERT_TRUE(writeAll(victim, "precious"));
    // The link occupies the name the log would take. Opening it for writing would put log lines
    // into the file it points to.
    ASSERT_TRUE(QFile::link(victim, logs + QStringLiteral("/log_2009-03-14_18-30-05.txt")));
    r.setLogClock(fixedTime);
    r.traceToLog("line\n");
    EXPECT_EQ(readAll(victim), QByteArray("precious"));
    // The occupied name is passed over, and the next free number is used.
    EXPECT_EQ(r.logFilePath(), logs + QStringLiteral("/log_2009-03-14_18-30-05_1.txt"));
}

TEST_F(LogFile, TheLogsFolderPreference)
{
    const QString defaultLogs = CBackupContainer::getAppSupportPath() + QStringLiteral("/Logs");
    const QString chosen = home() + QStringLiteral("/chosen");
    QDir().mkpath(chosen);

    PListDict dict;
    dict.insert(QStringLiteral("LogFilesFolder"), home() + QStringLiteral("/does-not-exist"));
    ASSERT_TRUE(writePrefs(dict));
    // A chosen folder that does not exist gives way to the default one. No registry has loaded
    // anything here, so the static getLogsPath() looks up the preference by itself.
    EXPECT_EQ(CBackupContainer::getLogsPath(), defaultLogs);

    dict.insert(QStringLiteral("LogFilesFolder"), chosen);
    ASSERT_TRUE(writePrefs(dict));
    EXPECT_EQ(CBackupContainer::getLogsPath(), chosen);
    Registry r;
    r.traceToLog("x\n");
    EXPECT_EQ(QFileInfo(r.logFilePath()).absolutePath(), chosen);
}
