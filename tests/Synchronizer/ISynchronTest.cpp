/*
 * Exercises a synchronise or clone project through its public calls: default values, the
 * dictionary it is stored as, the pairs of end folders it accepts, its schedule, the exclude rules
 * it writes for rsync, and the status it reports to a host. Most cases make a project with
 * ISynchron::create(), change it through setters, then ask it directly or hand the dictionary from
 * saveToDict to loadFromDict of a second project and compare the two. The property scheme, the
 * function kit and the shared volume mounter are process-wide, so a test that changes one must put
 * the old value back. Cases built on loop or bind mounts skip themselves where mounting is not
 * possible.
 */
#include "Synchronizer/Model/ISynchron.h"

#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Volumes/FakeNetworkMounter.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ScratchMount.h"
#include "testsupport/SynchronFakes.h"
#include "testsupport/VolumeFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A missing key gives an invalid QVariant, whose toString() and toList() are empty, so a lost key
// shows up as a failed comparison rather than a crash.
QVariant dictValue(const PListDict& dict, const char* key)
{
    return dict.value(QLatin1String(key));
}

// A missing key or a value of another type yields an empty dictionary, so a following check of
// keys() fails cleanly.
PListDict subDict(const PListDict& dict, const char* key)
{
    return dictValue(dict, key).value<PListDict>();
}

// Runs the property scheme a test needs and restores the one found.
class SchemeScope
{
public:
    // m_old is filled in the initialiser list, before the body sets the new scheme; reading it
    // afterwards would save the new value as the old one.
    explicit SchemeScope(int scheme)
        : m_old(curPropScheme())
    {
        setCurPropScheme(scheme);
    }
    // Runs on an early return too, so a failed ASSERT in the test body does not leave its scheme
    // to the tests that follow.
    ~SchemeScope()
    {
        setCurPropScheme(m_old);
    }

private:
    int m_old;
};

} // namespace

// Covers two different starting points: a freshly created project and one passed through
// setToDefault(). They do not agree on the exclusion bits, which are 1 for the new project and 10
// after the reset.
TEST(ISynchronTest, NewProjectAndResetValues)
{
    CObjPointer<ISynchron> p = ISynchron::create();
    EXPECT_EQ(p->name(), QStringLiteral("New synchronize project"));
    EXPECT_EQ(p->excludeBits(), 1u); // what a stored project without exclusion keys reads as
    EXPECT_EQ(p->getScheduleIntervalType(), 2);
    EXPECT_EQ(p->getScheduleTimeHH(), 18);
    EXPECT_EQ(p->getScheduleTimeMM(), 30);
    EXPECT_EQ(p->getScheduleWeekDay(), 5);
    EXPECT_EQ(p->getScheduleMonthDay(), 1);
    EXPECT_EQ(p->lastStatusString(), QStringLiteral(""));
    // QString compares null and empty as equal, so the check above passes for both; only this one
    // proves that the string is empty but not null.
    EXPECT_FALSE(p->lastStatusString().isNull());

    // Moves values away from their defaults first, so that the reset below has something to undo.
    p->setName(QStringLiteral("Docs"));
    p->setSynchronType(ISynchronTypeClone);
    p->setDirection(1);
    p->setOptionDelete(true);
    p->setScheduled(true);
    p->setExcludePattern(QStringLiteral("*.o"));
    p->setLastSyncDate(QDateTime::currentDateTimeUtc());
    p->addPathToExcludePathList(QStringLiteral("/x"));
    p->setToDefault();
    // The reset leaves the name, the type and the list of excluded paths alone; direction,
    // options, exclusion bits, pattern, schedule switch and last date go back.
    EXPECT_EQ(p->name(), QStringLiteral("Docs"));
    EXPECT_EQ(p->synchronType(), ISynchronTypeClone);
    EXPECT_EQ(p->direction(), 0);
    EXPECT_EQ(p->options(), 0u);
    // The bits are those seen in the round trip test, so 10 is 2 (Finder data) plus 8 (aliases).
    EXPECT_EQ(p->excludeBits(), 10u); // Finder data and links: names beginning with "." stay in
    EXPECT_FALSE(p->isScheduled());
    EXPECT_TRUE(p->getExcludePattern().isNull());
    EXPECT_TRUE(p->lastSyncDate().isNull());
    EXPECT_EQ(p->excludePathListArray(), QStringList {QStringLiteral("/x")});
}

// Delete and two ways exclude each other. The setter path is checked first, then a dictionary that
// already holds both.
TEST(ISynchronTest, TwoWayNeverDeletes)
{
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setOptionDelete(true);
    // Delete was switched on one line earlier, so this call has to cancel it; it also turns on the
    // comparison of modification dates.
    p->setDirection(ISynchronBothWays);
    EXPECT_FALSE(p->isOptionDelete());
    EXPECT_TRUE(p->isOptionConsiderModDate());

    // A file may hold two ways together with delete: kept as read, but never used by a run.
    SchemeScope scheme(1);
    PListDict dict;
    dict.insert(QStringLiteral("Name"), QStringLiteral("Both"));
    dict.insert(QStringLiteral("Direction"), 2);
    // 4 | 8 is 12, the value a project saves when both delete and the modification date option are
    // on.
    dict.insert(QStringLiteral("Options"), 4 | 8);
    CObjPointer<ISynchron> read = ISynchron::create();
    ASSERT_TRUE(read->loadFromDict(dict));
    EXPECT_EQ(read->direction(), 2);
    // options() returns the bits as they were read, while isOptionDelete() gives what is in
    // effect, so the two may disagree for a two-way project.
    EXPECT_EQ(read->options(), 12u);
    EXPECT_FALSE(read->isOptionDelete());
    // Leaving two ways never switches on a delete that was not in effect (nor shown).
    read->setDirection(0);
    // The raw bits read 12 before the direction changed. If the direction were all that held the
    // delete back, it would come alive here and a run could remove files without the user having
    // asked for it.
    EXPECT_FALSE(read->isOptionDelete());
}

TEST(ISynchronTest, DictionaryRoundTripKeepsEveryField)
{
    QTemporaryDir dir;
    // The end folders have to exist before they are chosen, because the setters refuse a missing
    // folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("one")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("two")));
    const QString one = dir.path() + QStringLiteral("/one");
    const QString two = dir.path() + QStringLiteral("/two");

    CObjPointer<ISynchron> p = ISynchron::create();
    p->setName(QStringLiteral("Photos \"raw\""));
    p->setFirstFolder(one);
    p->setSecondFolder(two);
    // Only the second end gets automount, so a mix-up of the two ends shows in the checks after
    // loading.
    p->secondLocation()->setAutomount(true);
    p->setDirection(1);
    p->setOptionDelete(true);
    p->setOptionConsiderModDate(true);
    // Whole seconds in UTC, so that equality after loading depends neither on milliseconds nor on
    // the time zone of the machine.
    const QDateTime last = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime next = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    p->setLastSyncDate(last);
    p->setNextProcessDate(next);
    // The five switches are mixed on purpose: finder data, applications and pattern on, invisible
    // and aliases off. With all of them equal, swapped keys would go unnoticed.
    p->setExcludeInvisible(false);
    p->setExcludeFinderData(true);
    p->setExcludeApplications(true);
    p->setExcludeAliases(false);
    p->setExcludeByPattern(true);
    // The trailing space belongs to the pattern and must come back, so neither saving nor loading
    // may trim it.
    p->setExcludePattern(QStringLiteral("*.tmp|cache "));
    p->setScheduled(true);
    p->setScheduleIntervalType(3);
    p->setScheduleTimeHH(7);
    p->setScheduleTimeMM(5);
    p->setScheduleWeekDay(2);
    // Day 31 does not occur in each month, yet it is stored as given and not cut down to a shorter
    // month.
    p->setScheduleMonthDay(31);
    // These fractions are exact in binary floating point, so the colour can be compared with plain
    // equality after the round trip.
    p->setColor(CBColor {0.25f, 0.5f, 0.75f, 1.0f});
    p->addPathToExcludePathList(QStringLiteral("/a b/c"));
    p->addPathToExcludePathList(QStringLiteral("/d"));

    PListDict dict;
    p->saveToDict(dict);
    // The lists are compared in order, and this one is not alphabetical: the dictionary has to
    // keep the order of insertion, and moving a key in saveToDict breaks the check. No disks below
    // the ends were set, so their keys are absent.
    EXPECT_EQ(dict.keys(),
              (QStringList {"Name",
                            "LastDate",
                            "NextDate",
                            "FirstLocation",
                            "SecondLocation",
                            "Direction",
                            "Options",
                            "Color",
                            "Filters",
                            "Schedule",
                            "SynchronizeType",
                            "ExcludePathList"}));
    // A synchronise project stores no volume label here; a clone project adds VolumeLabel to its
    // location.
    EXPECT_EQ(subDict(dict, "FirstLocation").keys(),
              (QStringList {
                  "URL", "PathFromMountPoint", "DisplayName", "VolumeUUID", "MountPoint", "Automount", "DeviceType"}));
    EXPECT_EQ(subDict(dict, "Filters").keys(),
              (QStringList {"ExcludeInvisible",
                            "ExcludeFinderData",
                            "ExcludeApplications",
                            "ExcludeAliases",
                            "ExcludeByPattern",
                            "ExcludePattern"}));
    EXPECT_EQ(subDict(dict, "Schedule").keys(),
              (QStringList {"UseScheduled", "ScheduleIntervalType", "TimeHH", "TimeMM", "WeekDay", "MonthDay"}));

    // Scheme 1 makes loading take the ends from FirstLocation and SecondLocation; under scheme 0
    // they come from FirstFolder and SecondFolder.
    SchemeScope scheme(1);
    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));
    EXPECT_EQ(r->name(), p->name());
    EXPECT_EQ(r->firstFolder(), one);
    EXPECT_EQ(r->secondFolder(), two);
    EXPECT_TRUE(r->secondLocation()->isAutomount());
    EXPECT_FALSE(r->firstLocation()->isAutomount());
    EXPECT_EQ(r->direction(), 1);
    EXPECT_EQ(r->options(), 12u);
    EXPECT_EQ(r->lastSyncDate(), last);
    EXPECT_EQ(r->getNextProcessDate(), next);
    // 2 is Finder data, 4 applications and 16 the pattern, together 22; the bits for invisible
    // files (1) and aliases (8) stay clear as set above.
    EXPECT_EQ(r->excludeBits(), uint32_t(2 | 4 | 16));
    EXPECT_EQ(r->getExcludePattern(), QStringLiteral("*.tmp|cache "));
    EXPECT_TRUE(r->isScheduled());
    EXPECT_EQ(r->getScheduleIntervalType(), 3);
    EXPECT_EQ(r->getScheduleTimeHH(), 7);
    EXPECT_EQ(r->getScheduleTimeMM(), 5);
    EXPECT_EQ(r->getScheduleWeekDay(), 2);
    EXPECT_EQ(r->getScheduleMonthDay(), 31);
    EXPECT_EQ(r->getColor(), (CBColor {0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(r->excludePathListArray(), (QStringList {"/a b/c", "/d"}));
    EXPECT_EQ(r->synchronType(), ISynchronTypeSynchronize);
    // Status is never saved.
    EXPECT_FALSE(r->isInProcess());
    EXPECT_EQ(r->indicatorPosition(), 0.0);
}

// Saves a project without ends, then spoils some entries and loads it again. A bad value falls
// back to its default and the rest still loads; only a bad name refuses the whole project.
TEST(ISynchronTest, MissingEndsAndBadValues)
{
    CObjPointer<ISynchron> p = ISynchron::create();
    PListDict dict;
    p->saveToDict(dict);
    const PListDict first = subDict(dict, "FirstLocation");
    for (const char* key : {"URL", "PathFromMountPoint", "DisplayName", "VolumeUUID", "MountPoint"}) {
        // An end that was never chosen is written with "-" in its text fields rather than left
        // out. Loading must turn that back into empty text, which the checks on the mount point
        // and the folder below confirm.
        EXPECT_EQ(dictValue(first, key).toString(), QStringLiteral("-")) << key;
    }
    EXPECT_EQ(dictValue(first, "Automount").toBool(), false);
    EXPECT_EQ(dictValue(first, "DeviceType").toInt(), 0);
    // An unset date and an empty path list leave no key at all, so a reader has to take the
    // missing key as "none".
    EXPECT_FALSE(dict.contains(QStringLiteral("LastDate")));
    EXPECT_FALSE(dict.contains(QStringLiteral("ExcludePathList")));

    SchemeScope scheme(1);
    // Wrong kinds are skipped; an unknown colour encoding counts as missing.
    dict.insert(QStringLiteral("Direction"), 7);
    // Text "4" is not converted to the number 4: the options stay 0. Direction 7 above is a number
    // but out of range, and reads as 0.
    dict.insert(QStringLiteral("Options"), QStringLiteral("4"));
    dict.insert(QStringLiteral("Color"), QByteArray("archived by another platform"));
    dict.insert(QStringLiteral("SynchronizeType"), 5);
    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));
    EXPECT_EQ(r->direction(), 0);
    EXPECT_EQ(r->options(), 0u);
    EXPECT_EQ(r->getColor(), CBColor());
    EXPECT_EQ(r->synchronType(), 0);
    // The location object exists even though all its text fields were placeholders. ASSERT is used
    // because the next lines dereference it.
    ASSERT_TRUE(r->firstLocation());
    EXPECT_EQ(r->firstLocation()->getDeviceType(), 0);
    EXPECT_TRUE(r->firstLocation()->getMountPoint().isEmpty());
    EXPECT_TRUE(r->firstFolder().isEmpty());
    // Loading succeeds without ends; it is the readiness check that rejects them.
    EXPECT_FALSE(r->isReadyForInterface());

    PListDict unnamed;
    // A number in place of the name makes loadFromDict return false.
    unnamed.insert(QStringLiteral("Name"), 12);
    EXPECT_FALSE(ISynchron::create()->loadFromDict(unnamed));
}

TEST(ISynchronTest, OlderSchemeReadsPlainFolders)
{
    QTemporaryDir dir;
    const QString a = dir.path();
    // By default a QTemporaryDir is made inside QDir::tempPath(), so the first folder lies within
    // the second. Loading takes such a pair as it stands; nesting is judged only when readiness is
    // asked for.
    const QString b = QDir::tempPath();
    PListDict dict;
    dict.insert(QStringLiteral("Name"), QStringLiteral("Old"));
    dict.insert(QStringLiteral("FirstFolder"), a);
    dict.insert(QStringLiteral("SecondFolder"), b);
    // A decoy: if scheme 0 looked at the location dictionary, the first folder would come out as
    // /elsewhere instead of the plain path.
    PListDict ignored;
    ignored.insert(QStringLiteral("URL"), QStringLiteral("file:///elsewhere/"));
    dict.insert(QStringLiteral("FirstLocation"), QVariant::fromValue(ignored));
    dict.insert(QStringLiteral("SynchronizeType"), 1);

    SchemeScope scheme(0);
    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));
    EXPECT_EQ(r->synchronType(), ISynchronTypeSynchronize);
    EXPECT_EQ(r->firstFolder(), a);
    EXPECT_EQ(r->secondFolder(), b);
}

// Which pairs of folders a synchronisation accepts.
struct EndsRow
{
    // Serves twice, as the text of a failure and, with its spaces replaced, as the name of the
    // test case. The names must therefore stay distinct.
    const char* name;
    // Both ends are relative to the temporary folder that the test creates.
    const char* first;
    const char* second;
    // The expected answer of isReadyForInterface(); a refusal must also come with a reason.
    bool ready;
};

class ISynchronEndsTest : public ::testing::TestWithParam<EndsRow>
{
};

// Runs once for each row with a new project, so that no end carries over from one row to the next;
// only the folder tree is shared.
TEST_P(ISynchronEndsTest, EqualOrNestedEndsAreRefused)
{
    // Static, so the tree is built once and outlives the single rows. It must be declared before
    // the flag below, whose initialiser already uses its path.
    static QTemporaryDir dir;
    static bool made = [] {
        QDir d(dir.path());
        // Creating a/b creates a as well. The link points to a, so link/b is a/b under another
        // name.
        return d.mkpath(QStringLiteral("a/b")) && d.mkpath(QStringLiteral("ab")) && d.mkpath(QStringLiteral("c"))
            && QFile::link(dir.path() + QStringLiteral("/a"), dir.path() + QStringLiteral("/link"));
    }();
    ASSERT_TRUE(made);
    const EndsRow row = GetParam();
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setFirstFolder(dir.path() + QLatin1Char('/') + QLatin1String(row.first));
    // A setter refuses a folder that does not exist and leaves the end as it was, so for
    // "link/b/new" the second end stays empty and the pair is not ready.
    p->setSecondFolder(dir.path() + QLatin1Char('/') + QLatin1String(row.second));
    QString reason;
    EXPECT_EQ(p->isReadyForInterface(&reason), row.ready) << row.name;
    // The reason must be empty exactly when the pair is accepted, so that a refusal is never
    // silent.
    EXPECT_EQ(reason.isEmpty(), row.ready) << qPrintable(reason);
}

// Nested pairs appear in both orders, since the check must be symmetric. "a" and "ab" guards
// against comparing paths as plain text: "ab" begins with "a" but is not inside it.
INSTANTIATE_TEST_SUITE_P(Pairs,
                         ISynchronEndsTest,
                         ::testing::Values(EndsRow {"separate", "a", "c", true},
                                           EndsRow {"sibling with a longer name", "a", "ab", true},
                                           EndsRow {"equal", "a", "a", false},
                                           EndsRow {"second inside first", "a", "a/b", false},
                                           EndsRow {"first inside second", "a/b", "a", false},
                                           EndsRow {"equal through a link", "link", "a", false},
                                           EndsRow {"nested through a link", "link", "a/b", false},
                                           EndsRow {"inside through a link", "link/b", "a", false},
                                           EndsRow {"missing folder inside", "a", "link/b/new", false}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "second inside first" becomes
                             // "second_inside_first".
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 // Passing a negative char to isalnum is undefined, hence the
                                 // cast.
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

// The same folder reached through a second mount, or a folder inside the other end reached that
// way, is refused like a plain nested pair; folders that only lie side by side are not.
TEST(ISynchronTest, EndsNestedThroughABindMountAreRefused)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("A/sub/deeper")) && QDir(base).mkpath(QStringLiteral("C"))
                && QDir(base).mkpath(QStringLiteral("N")) && QDir(base).mkpath(QStringLiteral("M"))
                && QDir(base).mkpath(QStringLiteral("W")));
    // The mounts are declared after dir, so they are destroyed before the temporary tree is
    // removed. Keep that order when adding one.
    BindMount subOfA(base + QStringLiteral("A/sub"), base + QStringLiteral("N")); // N is A/sub
    BindMount wholeA(base + QStringLiteral("A"), base + QStringLiteral("M")); // M is A
    BindMount apart(base + QStringLiteral("C"), base + QStringLiteral("W")); // W is C
    if (!subOfA.isMounted() || !wholeA.isMounted() || !apart.isMounted()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    // Each row can be worked out by replacing the mount points: M/sub/deeper is A/sub/deeper and N
    // is A/sub, so the first lies inside the second. W and N are C and A/sub, which share only the
    // base folder, so they are accepted.
    const struct
    {
        const char* first;
        const char* second;
        bool ready;
    } rows[] = {
        {"A", "N", false}, // the pair: the second end is A/sub
        {"N", "A", false},
        {"A", "M", false}, // the same folder twice
        {"M", "A/sub", false},
        {"N/deeper", "M", false},
        {"M/sub/deeper", "N", false},
        {"A", "W", true},
        {"W", "N", true},
    };
    for (const auto& row : rows) {
        CObjPointer<ISynchron> p = ISynchron::create();
        p->setFirstFolder(base + QLatin1String(row.first));
        p->setSecondFolder(base + QLatin1String(row.second));
        QString reason;
        EXPECT_EQ(p->isReadyForInterface(&reason), row.ready) << row.first << " / " << row.second;
        // All folders exist here, so the stricter check before a run has to give the same answer
        // as the one for the interface.
        EXPECT_EQ(p->isReady(), row.ready) << row.first << " / " << row.second;
        if (!row.ready) {
            EXPECT_TRUE(reason.contains(QStringLiteral("the same or one lies inside the other"))) << qPrintable(reason);
        }
    }
}

// An end that cannot be stored (its name is not valid UTF-8: the list file holds text) or that does
// not exist is refused when chosen, with its name in the log; it never becomes "/", and an end chosen
// before stays as it was. For a clone source "/" would mean cloning the system.
TEST(ISynchronTest, FolderThatCannotBeStoredIsRefusedNeverTurnedIntoRoot)
{
    QTemporaryDir dir;
    // The name is kept as raw bytes and created with mkdir(), because a QString passed through
    // Qt's file name encoding could not produce the bytes ff fe.
    const QByteArray oddBytes = QFile::encodeName(dir.path()).append("/bad\xff\xfe name");
    ASSERT_EQ(::mkdir(oddBytes.constData(), 0755), 0);
    // Removes the folder by its exact bytes. The guard is made only after mkdir() has succeeded,
    // and it is destroyed before dir, so the odd folder is gone when dir clears its tree, after a
    // failed ASSERT as well.
    struct RemoveOdd
    {
        QByteArray path;
        ~RemoveOdd()
        {
            ::rmdir(path.constData());
        }
    } removeOdd {oddBytes};
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("good")));
    // As a folder panel hands it over: decoded, the bytes that are not UTF-8 replaced.
    const QString odd = QFile::decodeName(oddBytes);
    // Proves the premise of the test: once decoded, the name no longer encodes to the same bytes.
    // Without this the refusals below would say nothing about names that cannot be stored.
    ASSERT_NE(QFile::encodeName(odd), oddBytes);
    const QString good = dir.path() + QStringLiteral("/good");
    const QString missing = dir.path() + QStringLiteral("/not there");

    ISynchronContainer list;
    RecordingSynchronHost host;
    list.setInterfaceController(&host);
    // The project is never added to the list, yet its messages are expected at the host that was
    // given to the container.
    for (int type : {ISynchronTypeSynchronize, ISynchronTypeClone}) {
        CObjPointer<ISynchron> p = ISynchron::create();
        p->setSynchronType(type);
        for (const QString& refused : {odd, missing}) {
            // Cleared in each round so that the log check further down cannot be met by a message
            // about the previous name.
            host.lines.clear();
            p->setFirstFolder(refused);
            EXPECT_TRUE(p->firstFolder().isEmpty()) << qPrintable(p->firstFolder());
            // The two ends cover the two cases: the first was never set and must stay empty, the
            // second already holds a good folder and must keep it.
            p->setSecondFolder(good);
            p->setSecondFolder(refused);
            EXPECT_EQ(p->secondFolder(), good);
            const QString logged = host.texts().join(u'\n');
            EXPECT_TRUE(logged.contains(refused)) << qPrintable(logged);
        }
        QString reason;
        // The same refusals through the return value and the reason. The text is reused, so each
        // check also shows that the call has replaced the earlier reason.
        EXPECT_FALSE(p->setFirstFolder(odd, &reason));
        EXPECT_TRUE(reason.contains(QStringLiteral("not valid UTF-8"))) << qPrintable(reason);
        EXPECT_FALSE(p->setFirstFolder(missing, &reason));
        EXPECT_TRUE(reason.contains(missing)) << qPrintable(reason);
        // After several refusals the end still accepts a valid folder.
        EXPECT_TRUE(p->setFirstFolder(good, &reason));
        EXPECT_NE(p->firstFolder(), QStringLiteral("/"));
    }
}

// Contrasts the two checks: isReadyForInterface() accepts ends that were chosen properly, while
// isReady() also looks whether the folders exist at that moment.
TEST(ISynchronTest, ReadyNeedsExistingFoldersToRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("src")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("later")));
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setFirstFolder(dir.path() + QStringLiteral("/src"));
    p->setSecondFolder(dir.path() + QStringLiteral("/later"));
    // The folder is removed only after it was chosen, because the setter would have refused it
    // otherwise.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("later")));
    EXPECT_TRUE(p->isReadyForInterface());
    QString reason;
    EXPECT_FALSE(p->isReady(&reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("later")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("later")));
    // Recreating the folder is enough, without choosing it again, so isReady() must look at the
    // disk on each call and not keep an earlier answer.
    EXPECT_TRUE(p->isReady());
}

// An end on a disk keeps the disk's UUID in the list file. Unplugged, the disk leaves an empty folder at
// its mount point: the end is not ready to run, and says which disk is missing; mounted at another
// place, the disk is found there by a project read back from the list.
TEST(ISynchronTest, AnEndOnADiskIsNotReadyWithoutItAndFollowsItElsewhere)
{
    LoopVolume disk(QStringLiteral("usb"));
    if (!disk.isMounted()) {
        GTEST_SKIP() << "loop-mounted volumes are not available here";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Mirror")));
    CObjPointer<ISynchron> p = ISynchron::create();
    ASSERT_TRUE(p->setFirstFolder(disk.mountPoint()));
    ASSERT_TRUE(p->setSecondFolder(dir.path() + QStringLiteral("/Mirror")));
    // The UUID is recorded when the folder is chosen, while the disk is mounted; it is what finds
    // the disk again later.
    const QString uuid = p->firstLocation()->getVolumeUUID();
    EXPECT_FALSE(uuid.isEmpty());
    EXPECT_TRUE(p->isReady());
    PListDict dict;
    p->saveToDict(dict);
    EXPECT_EQ(subDict(dict, "FirstLocation").value(QStringLiteral("VolumeUUID")).toString(), uuid);
    SchemeScope scheme(1);
    // From here on the test uses the project read from the dictionary, so what it knows of the
    // disk comes from the stored entry alone.
    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));

    ASSERT_TRUE(disk.unplug());
    QString reason;
    // A missing disk does not make the project invalid, only unable to run: the interface check
    // still passes while isReady() fails.
    EXPECT_TRUE(r->isReadyForInterface());
    EXPECT_FALSE(r->isFirstFolderEnabled());
    EXPECT_FALSE(r->isReady(&reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("\"usb\"")) && reason.contains(disk.mountPoint())) << qPrintable(reason);
    // With the disk mounted nowhere there is nothing to follow, so the call returns false.
    EXPECT_FALSE(r->followMovedVolumes());

    ASSERT_TRUE(disk.moveMount());
    // Mounting the disk elsewhere is not enough by itself. The stored folder still names the old
    // place until followMovedVolumes() rewrites it, so that call has to come before isReady().
    EXPECT_FALSE(r->isReady());
    EXPECT_TRUE(r->followMovedVolumes());
    EXPECT_EQ(r->firstFolder(), disk.mountPoint());
    EXPECT_TRUE(r->isReady());
    EXPECT_EQ(r->firstLocation()->getVolumeUUID(), uuid);
}

TEST(ISynchronTest, PassedNextDateIsDueUntilMoved)
{
    CObjPointer<ISynchron> p = ISynchron::create();
    // 6 March 2026 is a Friday, so the 6, 5, 12, 0 passed along are the day of the month, the
    // weekday, the hour and the minute of this moment.
    const QDateTime now = QDateTime(QDate(2026, 3, 6), QTime(12, 0));
    EXPECT_FALSE(p->isTimeToSynchronize(now, 6, 5, 12, 0)); // not scheduled
    p->setScheduled(true);
    p->setScheduleIntervalType(1);
    p->setScheduleTimeHH(11);
    p->setScheduleTimeMM(0);
    // The question itself fills in the missing next date. At 12:00 the 11:00 of today has passed,
    // so the date becomes 7 March 11:00 and nothing is due.
    EXPECT_FALSE(p->isTimeToSynchronize(now, 6, 5, 12, 0)); // next date computed: tomorrow 11:00
    EXPECT_EQ(p->getNextProcessDate(), QDateTime(QDate(2026, 3, 7), QTime(11, 0)));
    p->setNextProcessDate(now.addSecs(-60));
    EXPECT_TRUE(p->isTimeToSynchronize(now, 6, 5, 12, 0));
    // Asking again still gives true: the query does not move a date that has passed, so whoever
    // starts the run must set a new one.
    EXPECT_TRUE(p->isTimeToSynchronize(now.addSecs(10), 6, 5, 12, 0));
    // The next date is 11:59:00 and so is the moment passed in; the comparison is strict.
    EXPECT_FALSE(p->isTimeToSynchronize(now.addSecs(-60), 6, 5, 12, 0)); // equal is not yet due
}

TEST(ISynchronTest, ExcludePathListQueries)
{
    CObjPointer<ISynchron> p = ISynchron::create();
    EXPECT_FALSE(p->isPathInExcludePathList(QStringLiteral("/a")));
    p->addPathToExcludePathList(QStringLiteral("/a/b"));
    // Adding the same path twice and adding a null path change nothing, which leaves one entry.
    p->addPathToExcludePathList(QStringLiteral("/a/b"));
    p->addPathToExcludePathList(QString());
    EXPECT_EQ(p->excludePathListArray().size(), 1);
    EXPECT_TRUE(p->isPathInExcludePathList(QStringLiteral("/a/b")));
    // True when some entry lies below the given path. The path itself does not count as its own
    // child, as the next check shows.
    EXPECT_TRUE(p->isPathChildInExcludePathList(QStringLiteral("/a")));
    EXPECT_FALSE(p->isPathChildInExcludePathList(QStringLiteral("/a/b")));
    // The query expects a folder without a trailing slash; "/a/" finds nothing although "/a" does.
    EXPECT_FALSE(p->isPathChildInExcludePathList(QStringLiteral("/a/")));
    p->removePathFromExcludePathList(QStringLiteral("/a/b"));
    EXPECT_FALSE(p->isPathInExcludePathList(QStringLiteral("/a/b")));
}

TEST(ISynchronTest, ExcludeFileBytes)
{
    // Builds the expected bytes: "- ", the path, then a NUL in place of a line end, which is the
    // form rsync reads with --from0.
    const auto rules = [](std::initializer_list<const char*> lines) {
        QByteArray out;
        for (const char* line : lines) {
            out += "- ";
            out += line;
            // Appended as a single char; a string literal "\0" would count as empty and add
            // nothing.
            out += '\0';
        }
        return out;
    };
    const QStringList defaults {QStringLiteral("/proc/*")};
    // Source "/": entries unchanged.
    EXPECT_EQ(ISynchron::excludeFileContents(QStringLiteral("/"), {QStringLiteral("/Users/x")}, defaults),
              rules({"/Users/x", "/proc/*"}));
    // Inside the source only, at a folder boundary; wildcard characters escaped.
    const QStringList entries {QStringLiteral("/media/u/SRC/Users/x"),
                               QStringLiteral("/media/u/SRC2/x"),
                               QStringLiteral("/media/u/SRC/we[ir]d*dir"),
                               QStringLiteral("/media/u/SRC/back\\slash"),
                               QStringLiteral("/media/u/SRC/star\\*"),
                               QStringLiteral("/media/u/SRC"),
                               QStringLiteral("/other/y")};
    // Rsync takes a backslash literally in a pattern without wildcards, so back\slash is
    // unchanged. In star\* there is a star to escape, so the backslash must be doubled too, giving
    // star\\\*. The slash at the end of the source makes no difference to the rules.
    EXPECT_EQ(ISynchron::excludeFileContents(QStringLiteral("/media/u/SRC/"), entries, {}),
              rules({"/Users/x", "/we\\[ir]d\\*dir", "/back\\slash", "/star\\\\\\*"}));
    EXPECT_TRUE(ISynchron::excludeFileContents(QStringLiteral("/media/u/SRC"), {}, {}).isEmpty());
}

// The exclusion list as the project list stores it: a path whose bytes are UTF-8 as the path it is (also
// one that looks like an escape), one with bytes that are not UTF-8 as a file URL of its bytes; both read
// back as the same bytes, and entries of the old form read as they are.
TEST(ISynchronTest, ExcludePathListKeepsTheBytesOfEveryName)
{
    // Unlike QFile::decodeName, this decoding has to keep bytes that are not UTF-8
    // distinguishable, which the lookups further down rely on.
    const auto path = [](const QByteArray& bytes) {
        return PathNames::decodeFileName(bytes);
    };
    struct Case
    {
        QString entry;
        QString stored;
    };
    // The literal %FE of the first case is not escaped, because a plain path is stored as it is.
    // Once a name needs the URL form all of it is escaped, so in the last case the space becomes
    // %20 and the percent sign %25.
    const std::vector<Case> cases {
        {QStringLiteral("/media/SRC/caf\u00e9 b%FE"), QStringLiteral("/media/SRC/caf\u00e9 b%FE")},
        {QStringLiteral("/media/SRC/old \uFFFD"), QStringLiteral("/media/SRC/old \uFFFD")},
        {path("/media/SRC/u\xfe"), QStringLiteral("file:///media/SRC/u%FE")},
        {path("/media/SRC/caf\xc3\xa9/a b\xff%\xe9"), QStringLiteral("file:///media/SRC/caf%C3%A9/a%20b%FF%25%E9")},
    };
    CObjPointer<ISynchron> p = ISynchron::create();
    QStringList entries;
    for (const Case& c : cases) {
        p->addPathToExcludePathList(c.entry);
        entries << c.entry;
    }
    PListDict dict;
    p->setName(QStringLiteral("Bytes"));
    p->saveToDict(dict);
    QStringList stored;
    for (const QVariant& v : dictValue(dict, "ExcludePathList").toList()) {
        stored << v.toString();
    }
    // ASSERT, because the loop below indexes the stored list by the number of cases.
    ASSERT_EQ(stored.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[qsizetype(i)].toStdString(), cases[i].stored.toStdString());
    }

    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));
    EXPECT_EQ(r->excludePathListArray(), entries);
    EXPECT_TRUE(r->isPathInExcludePathList(path("/media/SRC/u\xfe")));
    // fe, ff and U+FFFD must stay three different names; if they fell together, an exclusion would
    // apply to the wrong file.
    EXPECT_FALSE(r->isPathInExcludePathList(path("/media/SRC/u\xff")));
    EXPECT_FALSE(r->isPathInExcludePathList(QStringLiteral("/media/SRC/u\uFFFD")));
    // The entry below this folder was stored as a URL, so the child query must work on the decoded
    // path.
    EXPECT_TRUE(r->isPathChildInExcludePathList(QStringLiteral("/media/SRC/caf\u00e9")));

    // The clone's rules name the exact bytes.
    QByteArray expected;
    // The source prefix is cut off and the raw bytes follow, with neither percent escapes nor
    // replacement characters, because rsync matches them against the names on disk.
    for (const char* rule : {"/caf\xc3\xa9 b%FE", "/old \xef\xbf\xbd", "/u\xfe", "/caf\xc3\xa9/a b\xff%\xe9"}) {
        expected += QByteArray("- ") + rule + '\0';
    }
    EXPECT_EQ(ISynchron::excludeFileContents(QStringLiteral("/media/SRC"), r->excludePathListArray(), {}), expected);
}

// The disks found below each end go through the list file and back, names of any bytes too; a list
// without them (every older one) reads as no disks, and a name that would lead out of its end's folder is
// dropped. A cloning project keeps none. Choosing another folder for an end forgets that end's disks.
TEST(ISynchronTest, TheDisksBelowTheEndsGoThroughTheListFile)
{
    QTemporaryDir dir;
    for (const char* name : {"one", "two", "three"}) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QLatin1String(name)));
    }
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setName(QStringLiteral("Home"));
    ASSERT_TRUE(p->setFirstFolder(dir.path() + QStringLiteral("/one")));
    ASSERT_TRUE(p->setSecondFolder(dir.path() + QStringLiteral("/two")));
    // Names are relative to the end's folder and may be nested. The third is valid UTF-8 with a
    // literal %FE, the last has a byte that is not UTF-8.
    const QList<QByteArray> first {"Photos", "Photos/Raw", "caf\xc3\xa9 b%FE", "u\xfe"};
    // True selects the first end, false the second.
    p->setDisksBelowEnd(true, first);
    p->setDisksBelowEnd(false, {"Disk"});

    PListDict dict;
    p->saveToDict(dict);
    QStringList stored;
    for (const QVariant& v : dictValue(dict, "FirstEndDisks").toList()) {
        stored << v.toString();
    }
    // Only the name that is not UTF-8 takes the URL form. As it is relative, it follows the two
    // slashes directly.
    EXPECT_EQ(stored,
              (QStringList {"Photos", "Photos/Raw", QStringLiteral("caf\u00e9 b%FE"), QStringLiteral("file://u%FE")}));
    // Builds a whole list file around the saved project, with the scheme in its preferences, so
    // that the names pass through the real file format and not just a dictionary in memory.
    PListDict root;
    root.insert(QStringLiteral("Synchrons"), QVariantList {QVariant::fromValue(dict)});
    PListDict prefs;
    prefs.insert(QStringLiteral("SynchronizePropertyScheme"), 1);
    root.insert(QStringLiteral("Preferences"), QVariant::fromValue(prefs));
    const QString file = dir.path() + QStringLiteral("/Projects.plist");
    ASSERT_TRUE(PropertyList::writeFile(file, QVariant::fromValue(root)));
    SchemeScope scheme(1);
    ISynchronContainer::FileContents contents;
    ASSERT_EQ(ISynchronContainer::readProjectsFile(file, &contents), ISynchronContainer::FileState::Readable);
    // ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(contents.projects.size(), 1);
    const CObjPointer<ISynchron> r = contents.projects.first();
    EXPECT_EQ(r->disksBelowEnd(true), first);
    EXPECT_EQ(r->disksBelowEnd(false), QList<QByteArray> {"Disk"});
    EXPECT_EQ(r->firstFolder(), p->firstFolder());

    // An older list: no such keys.
    dict.remove(QStringLiteral("FirstEndDisks"));
    dict.remove(QStringLiteral("SecondEndDisks"));
    CObjPointer<ISynchron> old = ISynchron::create();
    ASSERT_TRUE(old->loadFromDict(dict));
    EXPECT_TRUE(old->disksBelowEnd(true).isEmpty());
    EXPECT_EQ(old->secondFolder(), p->secondFolder());

    // Each bad entry is dropped by itself and the load still succeeds. Refused are "..", "." and
    // empty steps anywhere in the name, an absolute path, an empty name and a value that is not
    // text; only "ok/fine" has none of these.
    dict.insert(QStringLiteral("FirstEndDisks"),
                QVariantList {"..", "/etc", "a//b", "a/../b", "", "./a", 5, "ok/fine", "a/"});
    CObjPointer<ISynchron> bad = ISynchron::create();
    ASSERT_TRUE(bad->loadFromDict(dict));
    EXPECT_EQ(bad->disksBelowEnd(true), QList<QByteArray> {"ok/fine"});

    dict.insert(QStringLiteral("SynchronizeType"), ISynchronTypeClone);
    CObjPointer<ISynchron> clone = ISynchron::create();
    ASSERT_TRUE(clone->loadFromDict(dict));
    EXPECT_TRUE(clone->disksBelowEnd(true).isEmpty());
    PListDict cloneDict;
    // The list is set by hand after loading, so that saving has something to leave out; otherwise
    // the check below would pass for an empty list as well.
    clone->setDisksBelowEnd(true, {"Photos"});
    clone->saveToDict(cloneDict);
    EXPECT_FALSE(cloneDict.contains(QStringLiteral("FirstEndDisks")));

    // Choosing the folder the end already has counts as no change and keeps its disks; only a
    // different folder clears them, and only for that end.
    ASSERT_TRUE(r->setFirstFolder(r->firstFolder()));
    EXPECT_EQ(r->disksBelowEnd(true), first);
    ASSERT_TRUE(r->setFirstFolder(dir.path() + QStringLiteral("/three")));
    EXPECT_TRUE(r->disksBelowEnd(true).isEmpty());
    EXPECT_EQ(r->disksBelowEnd(false), QList<QByteArray> {"Disk"});
}

// A name whose own bytes spell U+FFFD is written in the form that keeps bytes, so that it is never taken
// for what an earlier version wrote in place of a name it could not read (bytes that are not UTF-8 became
// U+FFFD): such an entry names no place that can be found again, and is dropped when the list is read.
TEST(ISynchronTest, ADiskNameWrittenWithoutItsBytesIsDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("one")) && QDir(dir.path()).mkpath(QStringLiteral("two")));
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setName(QStringLiteral("Home"));
    ASSERT_TRUE(p->setFirstFolder(dir.path() + QStringLiteral("/one")));
    ASSERT_TRUE(p->setSecondFolder(dir.path() + QStringLiteral("/two")));
    // The octal escapes are the bytes ef bf bd. With hexadecimal ones the "d" that follows would
    // be read as another digit.
    const QList<QByteArray> names {"M\357\277\275dia", "Photos"};
    p->setDisksBelowEnd(true, names);
    PListDict dict;
    p->saveToDict(dict);
    // The name is valid UTF-8 and still takes the URL form, unlike an excluded path, where U+FFFD
    // is stored as plain text.
    EXPECT_EQ(dictValue(dict, "FirstEndDisks").toList(),
              (QVariantList {QStringLiteral("file://M%EF%BF%BDdia"), QStringLiteral("Photos")}));
    CObjPointer<ISynchron> read = ISynchron::create();
    ASSERT_TRUE(read->loadFromDict(dict));
    EXPECT_EQ(read->disksBelowEnd(true), names);

    // The same name as plain text is the ambiguous form: it is dropped, while its neighbour is
    // kept.
    dict.insert(QStringLiteral("FirstEndDisks"), QVariantList {QStringLiteral("M\uFFFDdia"), QStringLiteral("Photos")});
    CObjPointer<ISynchron> older = ISynchron::create();
    ASSERT_TRUE(older->loadFromDict(dict));
    EXPECT_EQ(older->disksBelowEnd(true), QList<QByteArray> {"Photos"});
}

// Gives the generated rules to the real rsync, to check that its reading of the escapes and
// anchors agrees with the bytes tested above.
TEST(ISynchronTest, ExcludeFileIsObeyedByRsync)
{
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/SRC");
    const QString dst = dir.path() + QStringLiteral("/DST");
    QDir d(dir.path());
    // Each excluded folder has a neighbour that a wrong rule would hit: weXdYdir if the brackets
    // and star acted as wildcards, SRC/x if the entry for SRC2/x lost its prefix.
    for (const char* folder :
         {"SRC/we[ir]d*dir", "SRC/weXdYdir", "SRC/keep/x", "SRC/x", "SRC/proc/1", "SRC2/x", "DST"}) {
        ASSERT_TRUE(d.mkpath(QLatin1String(folder)));
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/file"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList entries {
        dir.path() + QStringLiteral("/SRC2/x"), src + QStringLiteral("/we[ir]d*dir"), src + QStringLiteral("/keep/x")};
    QFile rules(dir.path() + QStringLiteral("/rules"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(ISynchron::excludeFileContents(src, entries, {QStringLiteral("/proc/*")}));
    // Closed before rsync starts, so that no rule is left in the write buffer.
    rules.close();

    QProcess rsync;
    // The option --from0 must match the NUL separators of the file. The slash after the source
    // makes its content the root of the transfer, which is where rules beginning with "/" are
    // anchored; without it the paths would start with /SRC and the rules would miss.
    rsync.start(QStringLiteral("rsync"),
                {QStringLiteral("-r"),
                 QStringLiteral("--from0"),
                 QStringLiteral("--exclude-from=") + rules.fileName(),
                 QStringLiteral("--"),
                 src + QLatin1Char('/'),
                 dst});
    // Also false when rsync could not be started, so the test needs it installed.
    ASSERT_TRUE(rsync.waitForFinished(30000));
    ASSERT_EQ(rsync.exitCode(), 0) << rsync.readAllStandardError().constData();

    const auto exists = [&dst](const char* rel) {
        return QFileInfo::exists(dst + QLatin1Char('/') + QLatin1String(rel));
    };
    EXPECT_FALSE(exists("we[ir]d*dir"));
    EXPECT_TRUE(exists("weXdYdir/file")); // the pattern characters are not wildcards
    EXPECT_FALSE(exists("keep/x"));
    EXPECT_TRUE(exists("keep"));
    EXPECT_TRUE(exists("x/file")); // "/SRC2/x" lies outside the source
    EXPECT_TRUE(exists("proc"));
    EXPECT_FALSE(exists("proc/1"));
}

TEST(ISynchronTest, CloneEndsAreBoundToTheirVolumes)
{
    LoopVolume source(QStringLiteral("SRC"));
    LoopVolume destination(QStringLiteral("DST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop-mounted volumes are not available here";
    }
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setSynchronType(ISynchronTypeClone);
    p->setFirstFolder(source.mountPoint());
    p->setSecondFolder(destination.mountPoint());
    // Choosing the folder records the identity of the volume mounted there: UUID, label and size.
    const ISynchronVolumeIdentity recorded = p->secondVolumeIdentity();
    EXPECT_FALSE(recorded.uuid.isEmpty());
    EXPECT_EQ(recorded.label, QStringLiteral("DST"));
    EXPECT_GT(recorded.sizeBytes, 0u);
    EXPECT_EQ(p->secondLocation()->getVolumeUUID(), recorded.uuid);
    QString reason;
    EXPECT_TRUE(p->isReadyForInterface(&reason)) << qPrintable(reason);
    EXPECT_TRUE(p->isReady());

    // The binding is saved and read back.
    PListDict dict;
    p->saveToDict(dict);
    EXPECT_EQ(subDict(dict, "SecondLocation").value(QStringLiteral("VolumeLabel")).toString(), QStringLiteral("DST"));
    SchemeScope scheme(1);
    CObjPointer<ISynchron> r = ISynchron::create();
    ASSERT_TRUE(r->loadFromDict(dict));
    // The whole identity has to survive the dictionary, since readiness compares it with the
    // volume found at the mount point.
    EXPECT_EQ(r->secondVolumeIdentity(), recorded);
    EXPECT_TRUE(r->isReady());

    // Another volume with the same name mounted in the same place is not the chosen one.
    ASSERT_TRUE(destination.reformat(QStringLiteral("DST")));
    EXPECT_FALSE(r->isReady(&reason));
    EXPECT_TRUE(reason.contains(destination.mountPoint())) << qPrintable(reason);
    // For a clone even the interface check looks at the volume, while a synchronise project with a
    // missing disk still passes it.
    EXPECT_FALSE(p->isReadyForInterface());

    // The same volume at both ends, also through a second mount, is refused.
    CObjPointer<ISynchron> same = ISynchron::create();
    same->setSynchronType(ISynchronTypeClone);
    same->setFirstFolder(source.mountPoint());
    same->setSecondFolder(source.mountPoint());
    EXPECT_FALSE(same->isReadyForInterface());
    const QString bound = source.bindElsewhere();
    // An empty result means that the second mount could not be made; this part is then left out
    // without failing the test.
    if (!bound.isEmpty()) {
        same->setSecondFolder(bound);
        EXPECT_FALSE(same->isReadyForInterface());
    }
}

TEST(ISynchronTest, AutomountMountsNetworkEndsAndLogsFailures)
{
    VolumeFixture fx;
    // The fixture supplies the mount table that the mounter reads, so the test neither touches
    // real mounts nor needs a network.
    fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
    const QString share = fx.makeFolder(QStringLiteral("share"));
    auto fake = std::make_shared<FakeNetworkMounter>();
    // Stands for the mount command. For a "good" address it adds the share to the fixture's table
    // before returning true, so that the mounter can find the mount point; other addresses fail.
    fake->onMount = [&fx, &share](const QString& url) {
        if (!url.contains(QLatin1String("good"))) {
            return false;
        }
        fx.addMount(share, QStringLiteral("cifs"), QStringLiteral("//good/share"));
        return true;
    };
    CVolumeMounter mounter(fx.roots(), fake);
    // The project reaches the mounter through this shared pointer, so the local one is installed
    // for the length of the test.
    CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(&mounter);

    // Describes a network end that is not mounted yet: automount on, inactive and without a mount
    // point, which is the state in which doAutomount() has to act.
    const auto networkEnd = [](const QString& url) {
        CObjPointer<IBLocation> end = IBLocation::create();
        end->setURLStr(url);
        end->setMountPoint(QString());
        end->setDeviceType(CBDeviceTypeNetworkVolume);
        end->setAutomount(true);
        end->setActive(false);
        return end;
    };
    ISynchronContainer list;
    RecordingSynchronHost host;
    list.setInterfaceController(&host);
    CObjPointer<ISynchron> p = ISynchron::create();
    p->setName(QStringLiteral("Net"));
    // The failing end is the first one, which shows that its error does not stop the attempt for
    // the second.
    p->setFirstLocation(networkEnd(QStringLiteral("smb://bad/share")));
    p->setSecondLocation(networkEnd(QStringLiteral("smb://good/share")));
    p->doAutomount();
    EXPECT_EQ(fake->mounted, (QStringList {"smb://bad/share", "smb://good/share"}));
    EXPECT_EQ(host.texts(), QStringList {QStringLiteral("Left Target automount error")});
    EXPECT_EQ(host.lines.at(0).type, TextInfoError);
    EXPECT_EQ(host.lines.at(0).target, TextTargetLogWindow);
    // The end had no mount point before; it has taken the one that the mount table gained.
    EXPECT_EQ(p->secondLocation()->getMountPoint(), share);
    // A network end with automount on counts as there for a run.
    EXPECT_TRUE(p->isReady());

    // The local mounter is about to be destroyed, so it must not stay installed; null is passed
    // when the previous one was the global default. Keep to EXPECT above this line, because an
    // ASSERT would return without getting here.
    CVolumeMounter::setSharedVolumeMounter(previous == &g_volumeMounter ? nullptr : previous);
}

TEST(ISynchronTest, StatusChangesReachTheScreen)
{
    const int oldKit = ICommon::currentFunctionKit();
    ICommon::setCurrentFunctionKit(3);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a")) && QDir(dir.path()).mkpath(QStringLiteral("b")));
    ISynchronContainer list;
    RecordingSynchronHost host;
    list.setInterfaceController(&host);
    list.initFirstSynchron();
    // The project comes from the container, which makes it the selected and current one; a project
    // straight from create() would not take part in the screen state.
    CObjPointer<ISynchron> p = list.currentSynchronByType(0);
    EXPECT_TRUE(p->isSelected());
    EXPECT_TRUE(p->isCurrent());
    EXPECT_EQ(p->mainButtonState(), 0);
    // Dropped so that the count below covers only the two folder changes, one notice for each end.
    host.statusChanges.clear();
    p->setFirstFolder(dir.path() + QStringLiteral("/a"));
    p->setSecondFolder(dir.path() + QStringLiteral("/b"));
    EXPECT_EQ(host.statusChanges.size(), 2);
    EXPECT_EQ(p->lastStateChange(), ISynchronChangeEnd);
    // The button state goes from 0 without ends to 1 when the pair is ready and 2 during a run.
    EXPECT_EQ(p->mainButtonState(), 1);

    host.statusChanges.clear();
    p->setInProcess(true, 7);
    EXPECT_EQ(host.statusChanges.size(), 2); // busy, and busy while current
    // Of the two notices from one call, the one for the current project comes last, so it is the
    // one remembered.
    EXPECT_EQ(p->lastStateChange(), ISynchronChangeBusyCurrent);
    EXPECT_EQ(p->mainButtonState(), 2);
    p->setIndicatorPosition(40);
    EXPECT_EQ(p->lastStateChange(), ISynchronChangeProgress);
    // A text for the status line is both kept in the project as its last status and passed on to
    // the host with the project's name as sender.
    p->sendTextInfo(QStringLiteral("copying"), TextInfoStatusOnly, TextTargetStatusLine, p.get());
    EXPECT_EQ(p->lastStatusString(), QStringLiteral("copying"));
    EXPECT_EQ(host.lines.last().sender, p->name());
    p->setInProcess(false, 7);
    // Ending the run puts the indicator back from 40 to 0 and the button from 2 to 1.
    EXPECT_EQ(p->indicatorPosition(), 0.0);
    EXPECT_EQ(p->mainButtonState(), 1);
    ICommon::setCurrentFunctionKit(oldKit);
}
