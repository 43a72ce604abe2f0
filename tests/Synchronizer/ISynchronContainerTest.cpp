/*
 * Runs the project list against real property-list files in a temporary home, with a recording
 * host and a recording runner in the place of the user and of real copying. A typical test builds
 * a list, adds projects between fresh folders, lets the list act (by hand or by a schedule tick)
 * and then looks at what the fakes recorded. What was stored is checked by reading the file
 * directly or by building a second list from it. A run stays open until the test ends it through
 * the runner and passes the project to the list's run-ended method, so overlapping runs and
 * waiting projects can be played step by step. The clock is a fixture member that tests move
 * forward themselves.
 */
#include "Synchronizer/Registry/ISynchronContainer.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Cloning/CloneCommandLine.h"
#include "testsupport/ProcessFixtures.h"
#include "testsupport/SynchronFakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

namespace {

// Each test gets empty data and config folders, the Synchronize function shown and a clock it sets.
class ISynchronContainerTest : public ::testing::Test
{
protected:
    // The old environment, function kit, property scheme and clone warning setting belong to the
    // whole process, so they are noted before anything overwrites them. A test that changes
    // further global state, such as the schedule switch, has to put it back itself.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        QDir().mkpath(m_home.filePath(QStringLiteral("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        m_oldKit = ICommon::currentFunctionKit();
        ICommon::setCurrentFunctionKit(3);
        m_oldScheme = curPropScheme();
        m_oldHideClone = CBackupContainer::m_globalBackupContainer.isHideCloneWarning();
        // At noon, the shifts of up to a minute that the tests make stay within this day.
        m_now = QDateTime(QDate(2026, 3, 6), QTime(12, 0));
    }
    void TearDown() override
    {
        // A variable that was unset comes back as an empty one; the XDG base directory rules read
        // both the same way.
        qputenv("XDG_DATA_HOME", m_oldData);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        ICommon::setCurrentFunctionKit(m_oldKit);
        setCurPropScheme(m_oldScheme);
        CBackupContainer::m_globalBackupContainer.setHideCloneWarning(m_oldHideClone);
    }

    // Builds a list from whatever files are on disk at this moment, so a test puts its files in
    // place first. The clock function reads m_now through the fixture, so a later change of m_now
    // is seen by lists that already exist. Each call points m_runner at the newest list's runner.
    std::unique_ptr<ISynchronContainer> makeList()
    {
        auto list = std::make_unique<ISynchronContainer>([this] {
            return m_now;
        });
        list->setInterfaceController(&m_host);
        auto runner = std::make_unique<RecordingSynchronRunner>();
        // The plain pointer has to be taken before the move, which hands the runner to the list
        // and leaves the local pointer empty.
        m_runner = runner.get();
        list->setRunner(std::move(runner));
        return list;
    }

    // Calling it again with the same name gives the same path, since mkpath also succeeds on an
    // existing folder. Tests rely on this to compute an expected path after the project was made.
    QString folder(const QString& name)
    {
        const QString path = m_home.filePath(QStringLiteral("folders/") + name);
        QDir().mkpath(path);
        return path;
    }

    // A synchronisation project between two fresh folders, added to the list.
    CObjPointer<ISynchron> addProject(ISynchronContainer& list, const QString& name)
    {
        // The folder names come from the project name: "Docs" gets folders/Docs-a and
        // folders/Docs-b. Two projects of the same name would therefore share their ends.
        CObjPointer<ISynchron> p = list.createNewSynchron(name, ISynchronTypeSynchronize);
        p->setFirstFolder(folder(name + QStringLiteral("-a")));
        p->setSecondFolder(folder(name + QStringLiteral("-b")));
        return p;
    }

    // Gives the names in list order over both types, with the two new-project rows included, so
    // one comparison checks contents and order together.
    QStringList names(const ISynchronContainer& list) const
    {
        QStringList out;
        for (int i = 0; i < list.countOfSynchrons(); ++i) {
            out.append(list.synchronByIndex(i)->name());
        }
        return out;
    }

    // Reads the stored file past the list object, to show what is on disk and not what the list
    // holds in memory. Nothing comes back if the file can't be read; a root that is no dictionary
    // gives an empty one.
    std::optional<PListDict> readFile() const
    {
        const std::optional<QVariant> v = PropertyList::readFile(ISynchronContainer::projectsFilePath());
        if (!v) {
            return std::nullopt;
        }
        return v->value<PListDict>();
    }

    QTemporaryDir m_home;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
    int m_oldKit = 0;
    int m_oldScheme = 0;
    bool m_oldHideClone = false;
    QDateTime m_now;
    RecordingSynchronHost m_host;
    // Not owned here: it belongs to the list made last and must not be used once that list is
    // gone.
    RecordingSynchronRunner* m_runner = nullptr;
};

const QString kSyncPlaceholder = QStringLiteral("New synchronize project");
const QString kClonePlaceholder = QStringLiteral("New cloning project");

} // namespace

// With no stored file the list consists of the two new-project rows. Building it, choosing the
// first projects and asking for defaults must not create a file, which the last check proves.
TEST_F(ISynchronContainerTest, FreshInstallation)
{
    auto list = makeList();
    EXPECT_EQ(ISynchronContainer::sharedSynchronContainer(), list.get());
    EXPECT_EQ(names(*list), (QStringList {kSyncPlaceholder, kClonePlaceholder}));
    list->initFirstSynchron();
    // The index counts within one type, so the first synchronisation and the first clone are both
    // 0 although they are rows 0 and 1 of the whole list.
    EXPECT_EQ(list->currentSynchronIndexByType(0), 0);
    EXPECT_EQ(list->currentSynchronIndexByType(1), 0);
    EXPECT_TRUE(list->isCurrentNewSynchron(0));
    EXPECT_TRUE(list->synchronByIndex(0)->isOptionConsiderModDate());
    // The clone defaults come from the bundle information all the same.
    EXPECT_TRUE(list->defaultExcludesList().contains(QStringLiteral("/proc/*")));
    EXPECT_TRUE(list->defaultHiddensList().contains(QStringLiteral("/proc")));
    EXPECT_TRUE(list->defaultHiddensList().contains(QStringLiteral("/lost+found")));
    EXPECT_FALSE(QFile::exists(ISynchronContainer::projectsFilePath()));
}

// The first list lives in an inner block, so it is gone before the second one reads the file.
// Whatever the second list knows can then only have come from disk.
TEST_F(ISynchronContainerTest, ListFileRoundTrip)
{
    {
        auto list = makeList();
        addProject(*list, QStringLiteral("Docs"));
        CObjPointer<ISynchron> clone = list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone);
        addProject(*list, QStringLiteral("Music"))->setScheduled(true);
        // New projects are put before the two rows, in the order they were made, whatever their
        // type.
        EXPECT_EQ(names(*list), (QStringList {"Docs", "Disk", "Music", kSyncPlaceholder, kClonePlaceholder}));
        // Index 1 of type 0 is "Music": the clone "Disk" stands between the two synchronisations
        // in the list but isn't counted.
        ASSERT_TRUE(list->setCurrentSynchronByIndex(1, 0));
        // Every change is already on disk; no explicit save.
    }
    const std::optional<PListDict> root = readFile();
    ASSERT_TRUE(root);
    const PListDict prefs = root->value(QStringLiteral("Preferences")).value<PListDict>();
    EXPECT_EQ(prefs.value(QStringLiteral("SynchronizePropertyScheme")).toInt(), 1);
    // The list shows five entries but stores three, because the new-project rows are left out of
    // the file.
    EXPECT_EQ(root->value(QStringLiteral("Synchrons")).toList().size(), 3);

    // Moves the global scheme away from the stored 1, so that finding 1 again after loading proves
    // that it was read from the file.
    setCurPropScheme(0);
    auto list = makeList();
    EXPECT_EQ(names(*list), (QStringList {"Docs", "Disk", "Music", kSyncPlaceholder, kClonePlaceholder}));
    EXPECT_EQ(curPropScheme(), 1);
    EXPECT_EQ(list->synchronByIndex(1)->synchronType(), ISynchronTypeClone);
    EXPECT_TRUE(list->synchronByIndex(2)->isScheduled());
    EXPECT_EQ(list->synchronByIndex(0)->secondFolder(), folder(QStringLiteral("Docs-b")));
    list->initFirstSynchron();
    // The chosen project is remembered for each type separately; "Music" is the one selected
    // before the first list went away.
    EXPECT_EQ(list->currentSynchronByType(0)->name(), QStringLiteral("Music"));
    EXPECT_EQ(list->currentSynchronByType(1)->name(), QStringLiteral("Disk"));
}

// Goes through three lists: the first meets a broken file, the second reads what the first stored
// afterwards, and the third checks that an explicit save of a good file kept its contents.
TEST_F(ISynchronContainerTest, UnreadableFileIsMovedAsideAndGoodFileSurvivesSave)
{
    QDir().mkpath(Paths::syncsFolder());
    QFile bad(ISynchronContainer::projectsFilePath());
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The text breaks off inside the first project, so none of the opened elements is closed.
    bad.write("<plist><dict><key>Synchrons</key><array><dict>");
    bad.close();
    {
        auto list = makeList();
        EXPECT_EQ(list->countOfSynchrons(), 2);
        // The name of the moved file ends in a varying part, so it is looked up by pattern;
        // exactly one match means that it was moved once.
        const QStringList aside =
            QDir(Paths::syncsFolder()).entryList({QStringLiteral("Projects.plist.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(Paths::syncsFolder() + QLatin1Char('/') + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("<plist><dict><key>Synchrons</key><array><dict>"));
        // The old name must be free, so that the save caused by the next added project makes a new
        // file and leaves the kept bytes as they were.
        EXPECT_FALSE(QFile::exists(ISynchronContainer::projectsFilePath()));
        addProject(*list, QStringLiteral("Kept"));
    }
    {
        auto list = makeList();
        EXPECT_EQ(names(*list), (QStringList {"Kept", kSyncPlaceholder, kClonePlaceholder}));
        EXPECT_TRUE(list->save());
    }
    auto list = makeList();
    EXPECT_EQ(names(*list), (QStringList {"Kept", kSyncPlaceholder, kClonePlaceholder}));
}

// (The named pipe in the place of the list is tried in a child below.)
TEST_F(ISynchronContainerTest, DeepListIsMovedAsideAtOnce)
{
    QDir().mkpath(Paths::syncsFolder());
    const QString path = ISynchronContainer::projectsFilePath();
    // One million nested arrays, each opened and closed properly, about 15 MB. The text is well
    // formed, so it is the depth, not a syntax error, that the list has to turn down.
    const QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(1000000)
        + QByteArray("</array>").repeated(1000000) + "</plist>";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(deep);
    file.close();
    // Started after the file is written, so only building the list counts towards the limit of one
    // second.
    QElapsedTimer timer;
    timer.start();
    auto list = makeList();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(list->countOfSynchrons(), 2);
    EXPECT_FALSE(QFile::exists(path));
}

// One project with an absurd date must not keep the whole list from being saved. The file is put
// together by hand as a binary property list, which can hold any floating-point number of seconds
// as a date.
TEST_F(ISynchronContainerTest, AListWithADateOutOfRangeIsSavedAgain)
{
    QDir().mkpath(Paths::syncsFolder());
    // A binary list {"Synchrons": [{"Name": "Odd", "LastDate": <date 1e20 s>}]}, object by object.
    const double seconds = 1e20;
    // Copying the bytes gives the bit pattern of the number without reading it through a pointer
    // of another type, which C++ doesn't allow.
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    QByteArray date(1, char(0x33));
    // Shifting from the top byte down writes the number most significant byte first, as the format
    // wants, whatever the byte order of the machine.
    for (int i = 7; i >= 0; --i) {
        date += char((bits >> (8 * i)) & 0xff);
    }
    // Containers refer to their members by position in this list, so an entry inserted or moved in
    // the middle changes what the references mean.
    const QList<QByteArray> objects = {
        QByteArray("\xD1\x01\x02", 3),
        QByteArray("\x59Synchrons"),
        QByteArray("\xA1\x03", 2),
        QByteArray("\xD2\x04\x05\x06\x07", 5),
        QByteArray("\x54Name"),
        QByteArray("\x58LastDate"),
        QByteArray("\x53Odd"),
        date,
    };
    QByteArray data = "bplist00";
    QByteArray table;
    // Each object's start is noted before the object is appended. The header is 8 bytes and the
    // first object 3, so the table begins 8, 11, and the table itself starts at 55. One byte for
    // each offset is enough only while the data stays below 256 bytes.
    for (const QByteArray& object : objects) {
        table += char(data.size());
        data += object;
    }
    const int tableOffset = int(data.size());
    data += table;
    // From here on comes the 32-byte trailer: six unused bytes, the sizes of an offset and of a
    // reference (one byte each), then three 8-byte numbers for the object count, the root object
    // and the table's position. Each big number is written as seven zero bytes and one value byte,
    // so it must stay below 256.
    data += QByteArray(6, '\0');
    data += char(1);
    data += char(1);
    data += QByteArray(7, '\0') + char(objects.size());
    data += QByteArray(8, '\0');
    data += QByteArray(7, '\0') + char(tableOffset);
    QFile file(ISynchronContainer::projectsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();

    auto list = makeList();
    addProject(*list, QStringLiteral("After"));
    EXPECT_TRUE(list->save());
    auto again = makeList();
    // Only the added project is looked for; the test leaves open what becomes of "Odd".
    EXPECT_TRUE(names(*again).contains(QStringLiteral("After")));
}

// A named pipe, or a link to a device that never ends, in the place of the list file is no list: the
// list starts with its placeholders instead of waiting or reading for ever; the pipe is moved aside at
// once. (Run in a child with a time and memory limit, so that a fault fails the test instead of hanging
// it.)
TEST_F(ISynchronContainerTest, ListStartsWithAPipeOrAnEndlessDeviceInPlaceOfItsFile)
{
    for (const char* kind : {"pipe", "link to /dev/zero"}) {
        // Clears what the previous round left, including a pipe that was moved aside, so that each
        // kind starts from an empty folder.
        QDir(Paths::syncsFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Paths::syncsFolder()));
        const QString path = ISynchronContainer::projectsFilePath();
        const bool pipe = QByteArray(kind) == "pipe";
        if (pipe) {
            // Opening a pipe for reading normally waits until someone opens it for writing, and
            // here nobody does. A plain open of the list file would therefore hang.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
        }
        // The child reports by number, so the value in a failure message tells which check went
        // wrong. The last argument is 2 to the power of 30, which keeps endless reading from
        // /dev/zero from filling the memory.
        const int result = ProcessFixtures::resultInChild(
            [this, pipe, path] {
                QElapsedTimer timer;
                timer.start();
                auto list = makeList();
                if (list->countOfSynchrons() != 2) {
                    return 1;
                }
                // Time and moving aside are checked for the pipe alone; for the device link it is
                // enough that the list comes up with its two rows.
                if (pipe && timer.elapsed() >= 1000) {
                    return 2; // not at once
                }
                if (pipe && QFile::exists(path)) {
                    return 3; // not moved aside
                }
                return 0;
            },
            10,
            size_t(1) << 30);
        EXPECT_EQ(result, 0) << kind;
    }
}

// With no project file in place, the list is taken over from the preference domain, an older form
// that stores fewer keys. Saving then writes it to the new file with the keys that were missing.
TEST_F(ISynchronContainerTest, OlderListInPreferenceDomain)
{
    const QString a = folder(QStringLiteral("old-a"));
    const QString b = folder(QStringLiteral("old-b"));
    PListDict old;
    old.insert(QStringLiteral("FirstFolder"), a);
    old.insert(QStringLiteral("SecondFolder"), b);
    old.insert(QStringLiteral("Name"), QStringLiteral("Old"));
    // The stored number is 1 and yet the project must come back as a synchronisation. In the type
    // arguments of the list's methods, 1 selects clones, so the two numberings must not be mixed.
    old.insert(QStringLiteral("SynchronizeType"), 1);
    // The older form stored a new-project row like any project. It has to be recognised and not
    // doubled: two entries go in and three come out, "Old" and the two rows.
    PListDict placeholder;
    placeholder.insert(QStringLiteral("Name"), kClonePlaceholder);
    PListDict prefs;
    // Only one of the two selections is stored, which leaves the clone selection without a key.
    prefs.insert(QStringLiteral("SelectedSynchronIndex"), 0);
    PListDict domain;
    domain.insert(QStringLiteral("Preferences"), QVariant::fromValue(prefs));
    domain.insert(QStringLiteral("Synchrons"),
                  QVariantList {QVariant::fromValue(old), QVariant::fromValue(placeholder)});
    ASSERT_TRUE(PropertyList::writeFile(Paths::domainFile(CBackup::mainPrefId()), QVariant::fromValue(domain)));

    auto list = makeList();
    EXPECT_EQ(names(*list), (QStringList {"Old", kSyncPlaceholder, kClonePlaceholder}));
    EXPECT_EQ(list->synchronByIndex(0)->synchronType(), ISynchronTypeSynchronize);
    EXPECT_EQ(list->synchronByIndex(0)->firstFolder(), a);
    list->initFirstSynchron();
    EXPECT_EQ(list->currentSynchronByType(1)->name(), kClonePlaceholder); // the missing key reads as -1
    ASSERT_TRUE(list->save());
    const std::optional<PListDict> root = readFile();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value(QStringLiteral("Preferences"))
                  .value<PListDict>()
                  .value(QStringLiteral("SynchronizePropertyScheme"))
                  .toInt(),
              1);
    const PListDict saved = root->value(QStringLiteral("Synchrons")).toList().at(0).value<PListDict>();
    // The older entry had plain folder paths and no such key, so finding it shows that the project
    // was written in the newer form.
    EXPECT_TRUE(saved.contains(QStringLiteral("FirstLocation")));
}

// Follows a new-project row as it becomes a real project, then checks cancelling, removing and
// resetting. The order of the steps matters, since each expected list builds on the one before.
TEST_F(ISynchronContainerTest, NamingPlaceholdersAndKeepingThemLast)
{
    auto list = makeList();
    addProject(*list, QStringLiteral("Docs"));
    addProject(*list, QStringLiteral("Docs1"));
    list->initFirstSynchron();
    // Among the synchronisations "Docs" is 0 and "Docs1" is 1, so the row is 2.
    CObjPointer<ISynchron> placeholder = list->synchronByIndex(2, 0);
    ASSERT_TRUE(list->isNewSynchron(placeholder.get()));
    // The proposed name is the last part of the first folder's path. "Docs" and "Docs1" are taken,
    // so the project ends up as "Docs2".
    placeholder->setFirstFolder(folder(QStringLiteral("Docs")));
    placeholder->setSecondFolder(folder(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(list->prepareFirstSynchronize(placeholder));
    EXPECT_EQ(m_host.proposals, QStringList {QStringLiteral("Docs")});
    EXPECT_EQ(placeholder->name(), QStringLiteral("Docs2"));
    EXPECT_EQ(list->currentSynchronByType(0), placeholder);
    // The row itself turned into the project and a fresh synchronisation row was added at the end,
    // which is why the clone row now comes first of the two.
    EXPECT_EQ(names(*list), (QStringList {"Docs", "Docs1", "Docs2", kClonePlaceholder, kSyncPlaceholder}));

    // A cancelled name changes nothing.
    m_host.nameAnswer = [](const QString&) {
        return QString();
    };
    // Index 4 is the fresh synchronisation row. A null name from the host stands for a cancelled
    // question.
    EXPECT_FALSE(list->prepareFirstSynchronize(list->synchronByIndex(4)));
    EXPECT_EQ(list->countOfSynchrons(), 5);

    // Removing keeps the placeholders last; removing a placeholder resets it.
    ASSERT_TRUE(list->deleteCurrentSynchronByType(0));
    EXPECT_EQ(names(*list), (QStringList {"Docs", "Docs1", kClonePlaceholder, kSyncPlaceholder}));
    EXPECT_EQ(list->currentSynchronIndexByType(0), 0);
    list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone);
    EXPECT_EQ(names(*list), (QStringList {"Docs", "Docs1", "Disk", kClonePlaceholder, kSyncPlaceholder}));
    EXPECT_EQ(list->currentSynchronByType(1)->name(), QStringLiteral("Disk"));
    ASSERT_TRUE(list->setCurrentSynchronByIndex(2, 0));
    // The pointer is kept across the deletion below, to show that the same object is reset and not
    // replaced. The count therefore stays at five: three projects and two rows.
    CObjPointer<ISynchron> syncPlaceholder = list->currentSynchronByType(0);
    syncPlaceholder->setExcludeApplications(true);
    ASSERT_TRUE(list->deleteCurrentSynchronByType(0));
    EXPECT_EQ(list->countOfSynchrons(), 5);
    EXPECT_EQ(syncPlaceholder->excludeBits(), 10u); // Finder data and links: names beginning with "." stay in

    auto reread = makeList();
    // The rows aren't stored but made anew on loading, so they are back in their starting order,
    // synchronisation first.
    EXPECT_EQ(names(*reread), (QStringList {"Docs", "Docs1", "Disk", kSyncPlaceholder, kClonePlaceholder}));
}

// A new cloning project deletes on its destination what its source lacks, whether the create action made
// it or it grew from the new-project row, and the row keeps that when it is reset. A new synchronisation
// deletes nothing; the row's copies only newer files, until it is reset.
TEST_F(ISynchronContainerTest, NewCloningProjectsDeleteAndNewSynchronisationsDoNot)
{
    auto list = makeList();
    list->initFirstSynchron();
    // Finds the current row of a type as the last one of that type, which holds because rows stay
    // behind all projects. After a row has been named, the same call gives its successor.
    const auto placeholder = [&list](int type) {
        return list->synchronByIndex(list->countOfSynchronsByType(type) - 1, type);
    };
    const CObjPointer<ISynchron> firstClonePlaceholder = placeholder(ISynchronTypeClone);
    ASSERT_TRUE(list->prepareFirstSynchronize(firstClonePlaceholder));
    // The entries of a braced list are evaluated from first to last, so the projects are made and
    // the rows fetched in the order written. The clone row was already named above, so "next clone
    // placeholder" is its successor.
    const struct
    {
        const char* what;
        CObjPointer<ISynchron> project;
        bool deletes;
        bool newerOnly;
    } cases[] = {
        {"made clone", list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone), true, false},
        {"named clone placeholder", firstClonePlaceholder, true, false},
        {"next clone placeholder", placeholder(ISynchronTypeClone), true, false},
        {"made synchronisation",
         list->createNewSynchron(QStringLiteral("Docs"), ISynchronTypeSynchronize),
         false,
         false},
        {"synchronisation placeholder", placeholder(ISynchronTypeSynchronize), false, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.project) << c.what;
        EXPECT_EQ(c.project->isOptionDelete(), c.deletes) << c.what;
        EXPECT_EQ(c.project->isOptionConsiderModDate(), c.newerOnly) << c.what;
    }

    // Resetting the rows: the cloning one deletes again, the synchronisation one as it was reset.
    for (const int type : {ISynchronTypeClone, ISynchronTypeSynchronize}) {
        const CObjPointer<ISynchron> row = placeholder(type);
        // Deleting acts on the current project of the type, so the row has to be selected first.
        ASSERT_TRUE(list->setCurrentSynchronByIndex(list->countOfSynchronsByType(type) - 1, type));
        // Sets the opposite of what the reset should give: off for the clone, on for the
        // synchronisation. Without this the check below would pass even if the reset did nothing.
        row->setOptionDelete(type == ISynchronTypeSynchronize);
        ASSERT_TRUE(list->deleteCurrentSynchronByType(type));
        EXPECT_EQ(row->isOptionDelete(), type == ISynchronTypeClone) << type;
        EXPECT_FALSE(row->isOptionConsiderModDate()) << type;
    }

    // "Never delete anything" stays as saved.
    firstClonePlaceholder->setOptionDelete(false);
    ASSERT_TRUE(list->save());
    auto reread = makeList();
    // The named row stands before "Disk" and so is the first clone; the name check below makes
    // sure that the right project is tested.
    CObjPointer<ISynchron> read = reread->synchronByIndex(0, ISynchronTypeClone);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), firstClonePlaceholder->name());
    EXPECT_FALSE(read->isOptionDelete());
}

// Two projects are due at once but only one run may go on, so one starts and the other waits. The
// test then walks through further ticks, the end of the run and a start by hand.
TEST_F(ISynchronContainerTest, DueProjectQueuedOnceAndStartsAfterRunningOne)
{
    auto list = makeList();
    CObjPointer<ISynchron> first = addProject(*list, QStringLiteral("First"));
    CObjPointer<ISynchron> second = addProject(*list, QStringLiteral("Second"));
    for (const CObjPointer<ISynchron>& p : {first, second}) {
        p->setScheduled(true);
        p->setScheduleIntervalType(1);
        p->setNextProcessDate(m_now.addSecs(-60));
    }

    list->scheduleProcess();
    ASSERT_EQ(m_runner->started.size(), 1);
    EXPECT_EQ(m_runner->started.at(0), first);
    // The started project has left the queue, so only the waiting one is in it.
    EXPECT_EQ(list->processingList(), QList<CObjPointer<ISynchron>> {second});
    EXPECT_EQ(second->currentOperation(), 6);
    // The started project's next date moved on (tomorrow at its hour).
    EXPECT_GT(first->getNextProcessDate(), m_now);
    EXPECT_TRUE(m_host.texts().contains(QStringLiteral("Synchronize started")));

    // Further ticks while the run goes on queue nothing twice and start nothing.
    m_now = m_now.addSecs(10);
    list->scheduleProcess();
    EXPECT_EQ(m_runner->started.size(), 1);
    EXPECT_EQ(list->processingList().size(), 1);

    // Ending the run takes two parts: the runner fake gives up its project, and the callback tells
    // the list. Until the list has been told, it counts the run as still going.
    m_runner->finish([&list](ISynchron* p) {
        list->synchronRunEnded(p);
    });
    EXPECT_EQ(m_runner->started.size(), 1); // nothing starts before the next tick
    m_now = m_now.addSecs(10);
    list->scheduleProcess();
    ASSERT_EQ(m_runner->started.size(), 2);
    EXPECT_EQ(m_runner->started.at(1), second);
    EXPECT_TRUE(list->processingList().isEmpty());

    // Runs the schedule started may not ask anyone; a run the user starts may.
    m_runner->finish([&list](ISynchron* p) {
        list->synchronRunEnded(p);
    });
    // Putting a project in the queue by hand and starting the next one is the user's way; it goes
    // past the schedule and is recorded as interactive, unlike the two runs before.
    list->addSynchronToProcessingList(first);
    m_now = m_now.addSecs(10);
    list->synchronizeNext();
    ASSERT_EQ(m_runner->started.size(), 3);
    EXPECT_EQ(m_runner->startedInteractive, (QList<bool> {false, false, true}));
}

TEST_F(ISynchronContainerTest, SchedulingOffStartsNoScheduledCloneOrSynchronisation)
{
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    // This switch lives in the global registry and isn't among the values that the fixture
    // restores, so the test puts it back at its end.
    const bool wasEnabled = registry.isScheduleEnabled();
    auto list = makeList();
    CObjPointer<ISynchron> sync = addProject(*list, QStringLiteral("Sync"));
    CObjPointer<ISynchron> clone = list->createNewSynchron(QStringLiteral("Clone"), ISynchronTypeClone);
    clone->setFirstFolder(folder(QStringLiteral("clone-a")));
    clone->setSecondFolder(folder(QStringLiteral("clone-b")));
    // Both types are made due in the same way, so the empty queue below can only come from the
    // switch.
    for (const CObjPointer<ISynchron>& p : {sync, clone}) {
        p->setScheduled(true);
        p->setScheduleIntervalType(1);
        p->setNextProcessDate(m_now.addSecs(-60));
    }

    registry.setScheduleEnabled(false);
    EXPECT_FALSE(list->isHaveToScheduledSynchronize());
    list->scheduleProcess();
    EXPECT_TRUE(m_runner->started.isEmpty());
    // With the switch off, due projects aren't even queued; otherwise they would start later as
    // leftovers.
    EXPECT_TRUE(list->processingList().isEmpty());

    // Switched on again, the due synchronisation is queued and started.
    registry.setScheduleEnabled(true);
    list->scheduleProcess();
    EXPECT_FALSE(m_runner->started.isEmpty());
    // The checks above are of the EXPECT kind, which go on after a failure, so this line is
    // reached. A failing ASSERT would leave the test before it.
    registry.setScheduleEnabled(wasEnabled);
}

// The first project keeps the runner busy so that the second stays in the queue, where it can be
// removed.
TEST_F(ISynchronContainerTest, ProjectRemovedWhileQueuedLeavesQueue)
{
    auto list = makeList();
    CObjPointer<ISynchron> running = addProject(*list, QStringLiteral("Running"));
    CObjPointer<ISynchron> waiting = addProject(*list, QStringLiteral("Waiting"));
    list->addSynchronToProcessingList(running);
    list->synchronizeNext();
    list->addSynchronToProcessingList(waiting);
    // Adding the same project twice must leave a single entry, or it would run twice.
    list->addSynchronToProcessingList(waiting);
    EXPECT_EQ(list->processingList().size(), 1);

    list->initFirstSynchron();
    ASSERT_TRUE(list->setCurrentSynchronByIndex(1, 0));
    ASSERT_TRUE(list->deleteCurrentSynchronByType(0));
    EXPECT_TRUE(list->processingList().isEmpty());
    // The test still holds the removed project, so it can check that the waiting state was cleared
    // as well.
    EXPECT_FALSE(waiting->isInProcess());
    m_runner->finish([&list](ISynchron* p) {
        list->synchronRunEnded(p);
    });
    list->scheduleProcess();
    // The count is still that of the first run: the removed project was not started when the
    // runner became free.
    EXPECT_EQ(m_runner->started.size(), 1);

    // Aborting the current waiting project takes it out of the queue too.
    list->addSynchronToProcessingList(running);
    ASSERT_TRUE(list->setCurrentSynchronByIndex(0, 0));
    // Aborting acts on the current project, hence the selection just before. After the removal
    // "Running" is the only real synchronisation left, at index 0.
    list->abortProcessCurrentSynchron();
    EXPECT_TRUE(list->processingList().isEmpty());
    EXPECT_FALSE(running->isInProcess());
}

// The test never calls save itself, so whatever it finds in the file was written by the list in
// answer to a setter or to the end of a run.
TEST_F(ISynchronContainerTest, ChangesAndRunEndsAreSaved)
{
    auto list = makeList();
    CObjPointer<ISynchron> p = addProject(*list, QStringLiteral("Saved"));
    p->setExcludePattern(QStringLiteral("*.bak"));
    std::optional<PListDict> root = readFile();
    ASSERT_TRUE(root);
    PListDict saved = root->value(QStringLiteral("Synchrons")).toList().at(0).value<PListDict>();
    EXPECT_EQ(
        saved.value(QStringLiteral("Filters")).value<PListDict>().value(QStringLiteral("ExcludePattern")).toString(),
        QStringLiteral("*.bak"));

    list->addSynchronToProcessingList(p);
    list->synchronizeNext();
    p->setLastSyncDate(m_now);
    m_runner->finish([&list](ISynchron* q) {
        list->synchronRunEnded(q);
    });
    root = readFile();
    ASSERT_TRUE(root);
    saved = root->value(QStringLiteral("Synchrons")).toList().at(0).value<PListDict>();
    EXPECT_EQ(saved.value(QStringLiteral("LastDate")).toDateTime(), m_now);
}

// The question comes before any other step of a clone start. A refusal ends it without a log line,
// which is why the number of lines is noted beforehand.
TEST_F(ISynchronContainerTest, CloneStartNeedsConfirmation)
{
    ICommon::setCurrentFunctionKit(2);
    // If the warning were hidden, the host would not be asked at all, as the second half shows:
    // the counter stays at 1.
    CBackupContainer::m_globalBackupContainer.setHideCloneWarning(false);
    auto list = makeList();
    list->initFirstSynchron();
    CObjPointer<ISynchron> clone = list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone);
    ASSERT_EQ(list->currentSynchronByType(1), clone);
    m_host.confirmClone = false;
    const int lines = int(m_host.lines.size());
    list->processCurrentSynchron();
    EXPECT_EQ(m_host.cloneConfirmations, 1);
    EXPECT_TRUE(m_runner->started.isEmpty());
    EXPECT_EQ(m_host.lines.size(), lines);

    CBackupContainer::m_globalBackupContainer.setHideCloneWarning(true);
    list->processCurrentSynchron();
    EXPECT_EQ(m_host.cloneConfirmations, 1);
    EXPECT_TRUE(m_runner->started.isEmpty()); // no ends: not ready
}

// The current project is the new-project row, so starting it asks for a name first. Unlike a
// refused clone, a cancelled name leaves a line in the log.
TEST_F(ISynchronContainerTest, CancelledPlaceholderNameIsLogged)
{
    auto list = makeList();
    list->initFirstSynchron();
    m_host.nameAnswer = [](const QString&) {
        return QString();
    };
    list->processCurrentSynchron();
    EXPECT_TRUE(m_runner->started.isEmpty());
    EXPECT_TRUE(m_host.texts().contains(QStringLiteral("Terminated by user")));
}

TEST_F(ISynchronContainerTest, CloneExclusionFileIsWrittenAndReplaced)
{
    auto list = makeList();
    CObjPointer<ISynchron> clone = list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone);
    // With "/" as the source, the default exclusions are added after the project's own paths.
    clone->setFirstFolder(QStringLiteral("/"));
    clone->addPathToExcludePathList(QStringLiteral("/home/u/big[1]"));
    // Starts at the opposite of the expected answer, so the check shows that the call really set
    // it.
    bool nothing = true;
    ASSERT_TRUE(clone->saveExcludesIntoTmpFile(&nothing));
    EXPECT_FALSE(nothing);
    const QString first = clone->excludesTmpFileName();
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Each rule is "- ", the path and a zero byte, and the "[" is escaped so that rsync takes it
    // literally and not as a set of characters. The length 28 has to be given because the text
    // contains zero bytes: 18 for the first rule with its end and 10 for the second.
    EXPECT_TRUE(bytes.startsWith(QByteArray("- /home/u/big\\[1]\0- /proc/*\0", 28)));
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), QFile::Permissions());
    file.close();

    ASSERT_TRUE(clone->saveExcludesIntoTmpFile(&nothing));
    EXPECT_NE(clone->excludesTmpFileName(), first);
    EXPECT_FALSE(QFile::exists(first)); // the previous file is gone
    // The name has to be fetched while the project still exists.
    const QString second = clone->excludesTmpFileName();
    // The test's own pointer has to go too, because the file lasts as long as the project does.
    clone = nullptr;
    ASSERT_TRUE(list->deleteCurrentSynchronByType(1));
    EXPECT_FALSE(QFile::exists(second)); // released with its project

    // Nothing to exclude at all: no file.
    list.reset();
    // Made without a list, a folder or paths of its own, so there is no rule to write.
    CObjPointer<ISynchron> lone = ISynchron::create();
    ASSERT_TRUE(lone->saveExcludesIntoTmpFile(&nothing));
    EXPECT_TRUE(nothing);
    EXPECT_TRUE(lone->excludesTmpFileName().isNull());
}

// The bundle's default exclusions name the running system's own folders: a clone of the start-up
// volume leaves them out, a clone of any other volume copies its folders of those names like the rest.
struct CloneExclusionRow
{
    const char* name;
    bool startupVolume; // the source is "/", else a data volume's folder
    const char* unticked; // below the source, or null
    bool defaultsExpected;
};

// GoogleTest finds this by argument type and uses it to show the parameter; without it the struct
// would be printed as raw bytes.
void PrintTo(const CloneExclusionRow& row, std::ostream* out)
{
    *out << row.name;
}

// Adds only the parameter interface, because the fixture is already a GoogleTest test class.
class CloneExclusionArgumentsTest : public ISynchronContainerTest,
                                    public ::testing::WithParamInterface<CloneExclusionRow>
{
};

// Builds the expected rules next to the project's settings, then compares them with the file and
// with the rsync arguments. For a plain data volume both must be absent: no rule, no file, no
// option.
TEST_P(CloneExclusionArgumentsTest, DefaultExclusionsOnlyForTheStartupVolume)
{
    const CloneExclusionRow& row = GetParam();
    auto list = makeList();
    ASSERT_TRUE(list->defaultExcludesList().contains(QStringLiteral("/dev/*")));
    const QString source = row.startupVolume ? QStringLiteral("/") : folder(QStringLiteral("data"));
    CObjPointer<ISynchron> clone = list->createNewSynchron(QStringLiteral("Disk"), ISynchronTypeClone);
    clone->setFirstFolder(source);
    QStringList rules;
    if (row.unticked) {
        const QString below = QLatin1String(row.unticked);
        // The project takes the full path but the rule is relative to the source: an unticked
        // "/dev/old" on a data volume is stored as source plus "/dev/old" and written as
        // "/dev/old".
        clone->addPathToExcludePathList(row.startupVolume ? below : source + below);
        rules << below;
    }
    if (row.defaultsExpected) {
        rules += list->defaultExcludesList();
    }
    bool nothing = false;
    ASSERT_TRUE(clone->saveExcludesIntoTmpFile(&nothing));
    // An empty name stands for no file and is passed on as it is, so the argument builder must
    // then leave the option out.
    const QString file = nothing ? QString() : clone->excludesTmpFileName();
    const QStringList arguments =
        CloneCommandLine::arguments(QStringLiteral("rsync"), true, file, source, QStringLiteral("/destination"));
    EXPECT_EQ(arguments.contains(QStringLiteral("--exclude-from=") + file), !rules.isEmpty())
        << arguments.join(u' ').toStdString();
    QStringList written;
    if (!file.isEmpty()) {
        QFile rulesFile(file);
        ASSERT_TRUE(rulesFile.open(QIODevice::ReadOnly));
        for (const QByteArray& rule : rulesFile.readAll().split('\0')) {
            // The zero byte that ends the last rule leaves an empty piece after splitting, which
            // is no rule.
            if (!rule.isEmpty()) {
                ASSERT_TRUE(rule.startsWith("- ")) << rule.constData();
                written << QString::fromUtf8(rule.mid(2));
            }
        }
    }
    // Rules are compared as written, in order, own paths before defaults. A new row whose path
    // holds a character that gets escaped, such as "[", would need the escaped form in its
    // expected rules.
    EXPECT_EQ(written.join(u' ').toStdString(), rules.join(u' ').toStdString());
}

// The row names become part of the test names, so they may hold only letters and digits and must
// differ. The last row's folder lies below a name that the defaults cover, to show that its own
// rule is written and the default isn't.
INSTANTIATE_TEST_SUITE_P(
    Sources,
    CloneExclusionArgumentsTest,
    ::testing::Values(CloneExclusionRow {"StartupVolume", true, nullptr, true},
                      CloneExclusionRow {"StartupVolumeWithAnUntickedFolder", true, "/home/u/big", true},
                      CloneExclusionRow {"DataVolume", false, nullptr, false},
                      CloneExclusionRow {"DataVolumeWithAnUntickedFolder", false, "/dev/old", false}),
    [](const ::testing::TestParamInfo<CloneExclusionRow>& info) {
        return std::string(info.param.name);
    });

// The one test here that lets real time pass: the event loop drives the check, while the list's
// own clock stands still with the project already a second overdue.
TEST_F(ISynchronContainerTest, ScheduleTimerRunsTheCheck)
{
    auto list = makeList();
    CObjPointer<ISynchron> p = addProject(*list, QStringLiteral("Timed"));
    p->setScheduled(true);
    p->setNextProcessDate(m_now.addSecs(-1));
    list->startScheduleTimer(1);
    EXPECT_TRUE(list->isScheduleTimerActive());
    QElapsedTimer waited;
    waited.start();
    // Sleeps until an event comes (the schedule tick, or this timer's) instead of polling without pause.
    QTimer wake;
    // Wakes the waiting loop every 10 ms, so the limit of five seconds is looked at even if the
    // schedule tick never comes; without it the wait could block for good.
    wake.start(10);
    while (m_runner->started.isEmpty() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    EXPECT_EQ(m_runner->started.size(), 1);
    list->stopScheduleTimer();
    EXPECT_FALSE(list->isScheduleTimerActive());
}

// Reading the file through the static function must leave it alone, whereas building a list moves
// an unreadable file aside. It also tells the three states apart: readable, unreadable and
// missing.
TEST_F(ISynchronContainerTest, ReadingWithoutTheListTouchesNothing)
{
    {
        auto list = makeList();
        addProject(*list, QStringLiteral("Nightly"))->setScheduled(true);
    }
    ISynchronContainer::FileContents contents;
    ASSERT_EQ(ISynchronContainer::readProjectsFile(ISynchronContainer::projectsFilePath(), &contents),
              ISynchronContainer::FileState::Readable);
    ASSERT_EQ(contents.projects.size(), 1);
    EXPECT_TRUE(contents.projects.at(0)->isScheduled());
    EXPECT_EQ(contents.scheme, 1);

    QFile file(ISynchronContainer::projectsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("garbage");
    file.close();
    QString error;
    EXPECT_EQ(ISynchronContainer::readProjectsFile(file.fileName(), &contents, &error),
              ISynchronContainer::FileState::Unreadable);
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The broken file is still in its place with the same bytes.
    EXPECT_EQ(file.readAll(), QByteArray("garbage"));
    EXPECT_EQ(ISynchronContainer::readProjectsFile(file.fileName() + QStringLiteral(".none"), &contents),
              ISynchronContainer::FileState::Missing);
}

// A list written before keeps each project's exclusion bits as they were stored, whatever a new project
// starts with now; a project stored without them leaves invisible files out, as every earlier version
// read it. A new project and the new-project row take the names that begin with ".".
TEST_F(ISynchronContainerTest, StoredExclusionsStayAsTheyWereAndNewProjectsTakeHiddenNames)
{
    const QString golden = QStringLiteral(VX_TEST_DATA_DIR "/Synchronizer/Projects.plist");
    // Names, order and bits must match the stored file. Bit 1 stands for invisible files, 2 for
    // Finder data and 8 for aliases, so 11 is all three together. "Older list" has no stored bits
    // and is expected to read as 1.
    const std::vector<std::pair<QString, uint32_t>> stored = {
        {QStringLiteral("Hidden left out"), 1u},
        {QStringLiteral("Everything"), 0u},
        {QStringLiteral("Reset row"), 11u},
        {QStringLiteral("Older list"), 1u},
    };
    // With this variable set, the test first writes the stored file anew from the table above and
    // then goes on to check it. In a normal run the file is only read.
    if (qEnvironmentVariableIsSet("VX_WRITE_GOLDEN")) {
        auto list = makeList();
        for (const auto& [name, bits] : stored) {
            CObjPointer<ISynchron> p = list->createNewSynchron(name, ISynchronTypeSynchronize);
            p->setExcludeInvisible(bits & 1);
            p->setExcludeFinderData(bits & 2);
            p->setExcludeAliases(bits & 8);
        }
        ASSERT_TRUE(list->save());
        std::optional<PListDict> root = readFile();
        ASSERT_TRUE(root);
        // The last project stands for a list of a version that wrote no exclusion keys.
        QVariantList projects = root->value(QStringLiteral("Synchrons")).toList();
        PListDict older = projects.last().value<PListDict>();
        older.remove(QStringLiteral("Filters"));
        projects.last() = QVariant::fromValue(older);
        root->insert(QStringLiteral("Synchrons"), projects);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(golden).path()));
        ASSERT_TRUE(PropertyList::writeFile(golden, QVariant::fromValue(*root)));
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ISynchronContainer::projectsFilePath()).path()));
    // QFile::copy doesn't overwrite, so a list left by the step above has to go first.
    QFile::remove(ISynchronContainer::projectsFilePath());
    ASSERT_TRUE(QFile::copy(golden, ISynchronContainer::projectsFilePath()));

    {
        auto list = makeList();
        ASSERT_EQ(names(*list).mid(0, 4), (QStringList {"Hidden left out", "Everything", "Reset row", "Older list"}));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list->synchronByIndex(i)->excludeBits(), stored[size_t(i)].second)
                << stored[size_t(i)].first.toStdString();
        }
        CObjPointer<ISynchron> made = list->createNewSynchron(QStringLiteral("Made"), ISynchronTypeSynchronize);
        EXPECT_EQ(made->excludeBits(), 0u);
        list->initFirstSynchron();
        // The row is the last of the synchronisations, after the four stored ones and "Made".
        const CObjPointer<ISynchron> row = list->synchronByIndex(list->countOfSynchronsByType(0) - 1, 0);
        ASSERT_TRUE(list->isNewSynchron(row.get()));
        EXPECT_EQ(row->excludeBits(), 0u);
        ASSERT_TRUE(list->save());
    }
    // Written again by this version and read back: the same bits.
    auto reread = makeList();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reread->synchronByIndex(i)->excludeBits(), stored[size_t(i)].second)
            << stored[size_t(i)].first.toStdString();
    }
    // Index 4 is "Made". Its 0 has to be stored explicitly, since a project without the keys would
    // be read back as 1.
    EXPECT_EQ(reread->synchronByIndex(4)->excludeBits(), 0u);
}
