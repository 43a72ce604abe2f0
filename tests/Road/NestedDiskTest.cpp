#include "Road/RoadSupport.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "testsupport/FstabScope.h"
#include "testsupport/LoopVolume.h"

#include <QScopeGuard>

#include <memory>

namespace {

struct NestedDiskCase
{
    const char* name;
    CBMethodType method;
};

void PrintTo(const NestedDiskCase& row, std::ostream* out)
{
    *out << row.name;
}

// Backups of Home, a folder on the system disk, where a second disk (an ext4 volume in the test's folder)
// is mounted by hand at Home/Photos; built and restored with the real tar. Unmounted, the disk leaves
// Home/Photos behind as its empty mount point, which is never taken for the disk's contents.
class NestedDiskFixture : public RoadTest
{
protected:
    void TearDown() override
    {
        RoadTest::TearDown();
        m_disk.reset();
    }
    QString home() const
    {
        return dir.filePath(QStringLiteral("Home"));
    }
    QString photos() const
    {
        return home() + QStringLiteral("/Photos");
    }
    // Home with its notes and the disk with the photos; the reason when a disk cannot be mounted here.
    QString plugDisk()
    {
        writeFile(home() + QStringLiteral("/notes.txt"), "notes one");
        m_disk = std::make_unique<LoopVolume>(QStringLiteral("usb"), 8, QStringLiteral("ext4"), photos());
        if (!m_disk->isMounted()) {
            return m_disk->skipReason();
        }
        writeFile(photos() + QStringLiteral("/p1.jpg"), "photo one");
        writeFile(photos() + QStringLiteral("/p2.jpg"), "photo two");
        writeFile(photos() + QStringLiteral("/p3.jpg"), "photo three");
        setOldTime(photos());
        letChangesAge();
        return {};
    }
    std::string log() const
    {
        return rec.fileLines.join('\n').toStdString();
    }
    bool namesTheDisk() const
    {
        return rec.logged(QStringLiteral("The disk of \"%1\" is not mounted").arg(photos()));
    }
    // Whether the archive at index holds the photos.
    bool holdsPhotos(const CObjPointer<CBackup>& p, int index) const
    {
        const std::optional<QStringList> members =
            archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(index)));
        return members && members->contains(QStringLiteral("Home/Photos/p2.jpg"));
    }

    std::unique_ptr<LoopVolume> m_disk;
};

class NestedDiskTest : public NestedDiskFixture, public ::testing::WithParamInterface<NestedDiskCase>
{
};

} // namespace

// Build 1 takes the photos. With the disk unmounted, builds 2 and 3 name it and end with warnings: a
// full project keeps build 1's archive, the only one with the photos, in its list and on the disk (and
// replaces build 2's); an incremental one does not take the photos for deleted, so that its chain still
// gives them. That archive restores the photos byte for byte into a chosen folder; a restore to the
// original places leaves the empty mount point empty and names it. With the disk mounted again, build 4
// ends as a build ends: a full project keeps only its newest archive, and an incremental one does not
// take the unchanged photos again.
TEST_P(NestedDiskTest, AnUnmountedDiskInsideAnItemKeepsAnArchiveOfItsFiles)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    const bool full = GetParam().method == CBMethodFull;
    const Snapshot photoFiles = snapshot(photos());
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = GetParam().method;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();
    ASSERT_TRUE(holdsPhotos(p, 0)) << log();

    ASSERT_TRUE(m_disk->unplug());
    ASSERT_TRUE(QDir(photos()).isEmpty());
    for (const QByteArray notes : {"notes two", "notes three"}) {
        writeFile(home() + QStringLiteral("/notes.txt"), notes);
        rec.fileLines.clear();
        ASSERT_TRUE(buildNow(p));
        EXPECT_TRUE(namesTheDisk()) << log();
        EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors."))) << log();
        EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << log();
    }
    ASSERT_EQ(p->getArchCount(), full ? 2 : 3) << log();
    EXPECT_EQ(archiveFiles(p).size(), full ? 2 : 3) << archiveFiles(p).join(' ').toStdString();
    EXPECT_TRUE(holdsPhotos(p, 0)) << log();

    // The archive that gives the photos: the kept full one, or the newest of the chain.
    const int holder = full ? 0 : 2;
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, holder, out()));
    EXPECT_EQ(described(snapshot(out() + QStringLiteral("/Home/Photos"))), described(photoFiles)) << log();

    // Also after a restart, which reads the project files again.
    registry().saveAllBackups();
    registry().removeAllBackups();
    registry().loadRecentBackups();
    p = registry().findBackup(QStringLiteral("Home"));
    ASSERT_FALSE(p.isNull());
    ASSERT_TRUE(QFile::remove(home() + QStringLiteral("/notes.txt")));
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, holder, QString()));
    EXPECT_TRUE(QDir(photos()).isEmpty()) << QDir(photos()).entryList().join(' ').toStdString();
    EXPECT_TRUE(namesTheDisk()) << log();
    EXPECT_TRUE(QFileInfo::exists(home() + QStringLiteral("/notes.txt"))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors"))) << log();

    ASSERT_TRUE(m_disk->plugIn());
    writeFile(home() + QStringLiteral("/notes.txt"), "notes four");
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_FALSE(namesTheDisk()) << log();
    if (full) {
        ASSERT_EQ(p->getArchCount(), 1) << log();
        EXPECT_EQ(archiveFiles(p).size(), 1) << archiveFiles(p).join(' ').toStdString();
        EXPECT_TRUE(holdsPhotos(p, 0)) << log();
    } else {
        ASSERT_EQ(p->getArchCount(), 4) << log();
        EXPECT_FALSE(holdsPhotos(p, 3)) << log();
    }
}

// Disk A is mounted at Home/A and disk C at a folder of A, Home/A/C. Both go (build 2 names A); A alone
// comes back: build 3 names Home/A/C, whose empty mount point is on A now, and ends with warnings. A full
// project keeps build 1's archive, the only one with c.txt; an incremental one never takes c.txt for
// deleted, so that its chain still gives it. With C back, build 4 ends as a build ends.
TEST_P(NestedDiskTest, ADiskInsideAnotherDiskStaysKnownWhileThatDiskIsAway)
{
    const QString a = home() + QStringLiteral("/A");
    const QString c = a + QStringLiteral("/C");
    writeFile(home() + QStringLiteral("/notes.txt"), "notes one");
    auto diskA = std::make_unique<LoopVolume>(QStringLiteral("diska"), 8, QStringLiteral("ext4"), a);
    if (!diskA->isMounted()) {
        GTEST_SKIP() << diskA->skipReason().toStdString();
    }
    auto diskC = std::make_unique<LoopVolume>(QStringLiteral("diskc"), 8, QStringLiteral("ext4"), c);
    const auto unmountBoth = qScopeGuard([&] {
        diskC.reset();
        diskA.reset();
    });
    if (!diskC->isMounted()) {
        GTEST_SKIP() << diskC->skipReason().toStdString();
    }
    writeFile(a + QStringLiteral("/a.txt"), "disk a");
    writeFile(c + QStringLiteral("/c.txt"), "disk c, inside disk a");
    setOldTime(a);
    setOldTime(c);
    letChangesAge();
    const bool full = GetParam().method == CBMethodFull;
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = GetParam().method;
    const auto holdsC = [&](int index) {
        const std::optional<QStringList> members =
            archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(index)));
        return members && members->contains(QStringLiteral("Home/A/C/c.txt"));
    };
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();
    ASSERT_TRUE(holdsC(0)) << log();

    ASSERT_TRUE(diskC->unplug());
    ASSERT_TRUE(diskA->unplug());
    writeFile(home() + QStringLiteral("/notes.txt"), "notes two");
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("The disk of \"%1\" is not mounted").arg(a))) << log();

    ASSERT_TRUE(diskA->plugIn());
    ASSERT_TRUE(QDir(c).exists());
    writeFile(home() + QStringLiteral("/notes.txt"), "notes three");
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("The disk of \"%1\" is not mounted").arg(c))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors."))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("is replaced by the new one"))) << log();
    ASSERT_EQ(p->getArchCount(), full ? 2 : 3) << log();
    if (full) {
        EXPECT_TRUE(holdsC(0)) << log();
    }
    // Build 3 does not take c.txt for deleted.
    CObjPointer<CBackupItem> cFile = p->findItem(home());
    for (const char* name : {"A", "C", "c.txt"}) {
        cFile = cFile.isNull() ? cFile : cFile->findItem(QString::fromLatin1(name));
    }
    ASSERT_FALSE(cFile.isNull());
    EXPECT_TRUE(cFile->existedAtArchive(uint16_t(p->getArchCount() - 1))) << log();
    // What the project gives of C: the kept full archive, or the chain up to build 3.
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, full ? 0 : 2, out()));
    QFile restored(out() + QStringLiteral("/Home/A/C/c.txt"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly)) << log();
    EXPECT_EQ(restored.readAll(), QByteArray("disk c, inside disk a"));

    ASSERT_TRUE(diskC->plugIn());
    writeFile(home() + QStringLiteral("/notes.txt"), "notes four");
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("is not mounted"))) << log();
    if (full) {
        ASSERT_EQ(p->getArchCount(), 1) << log();
        EXPECT_EQ(archiveFiles(p).size(), 1) << archiveFiles(p).join(' ').toStdString();
        EXPECT_TRUE(holdsC(0)) << log();
        EXPECT_TRUE(p->nestedDisks().keptArchives().isEmpty());
    } else {
        ASSERT_EQ(p->getArchCount(), 4) << log();
        EXPECT_FALSE(holdsC(3)) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Methods,
                         NestedDiskTest,
                         ::testing::Values(NestedDiskCase {"Full", CBMethodFull},
                                           NestedDiskCase {"Incremental", CBMethodIncremental}),
                         [](const ::testing::TestParamInfo<NestedDiskCase>& info) {
                             return std::string(info.param.name);
                         });

// A place where the system's configuration mounts a disk counts though no build has seen the disk there:
// while nothing is mounted at it, its empty folder is not archived, and the build names it and ends with
// warnings.
TEST_F(NestedDiskTest, APlaceThatFstabMountsIsMissingWhileNothingIsMountedThere)
{
    writeFile(home() + QStringLiteral("/notes.txt"), "notes");
    ASSERT_TRUE(QDir().mkpath(photos()));
    const QString fstab = dir.filePath(QStringLiteral("fstab"));
    writeFile(fstab, "LABEL=usb " + QFile::encodeName(photos()) + " ext4 noauto,nofail 0 2\n");
    const FstabScope configured(fstab);

    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = CBMethodFull;
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(namesTheDisk()) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors."))) << log();
    ASSERT_EQ(p->getArchCount(), 1) << log();
    const std::optional<QStringList> members = archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(0)));
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->contains(QStringLiteral("Home/notes.txt"))) << members->join('\n').toStdString();
    EXPECT_FALSE(members->contains(QStringLiteral("Home/Photos/"))) << members->join('\n').toStdString();
}

namespace {

// The system's mount table with disks claimed at folders of the test's: the engine takes each for an
// ext4 volume of its own mounted there, though it is a folder of the disk that holds the test's folder.
class ClaimedDisks
{
public:
    ~ClaimedDisks()
    {
        if (m_mounter) {
            CVolumeMounter::setSharedVolumeMounter(m_previous == &g_volumeMounter ? nullptr : m_previous);
        }
    }
    void claim(const QStringList& places)
    {
        QFile system(QStringLiteral("/proc/self/mountinfo"));
        ASSERT_TRUE(system.open(QIODevice::ReadOnly));
        QByteArray table = system.readAll();
        for (const QString& place : places) {
            table += QByteArray::number(9000 + m_nextId) + " 1 0:99 / " + PathNames::encodeFileName(place)
                + " rw,relatime - ext4 /dev/vxclaimed" + QByteArray::number(m_nextId) + " rw\n";
            ++m_nextId;
        }
        writeFile(m_dir.filePath(QStringLiteral("proc/self/mountinfo")), table, false);
        VolumeRoots roots;
        roots.proc = m_dir.filePath(QStringLiteral("proc"));
        auto mounter = std::make_unique<CVolumeMounter>(roots, nullptr);
        CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(mounter.get());
        if (!m_mounter) {
            m_previous = previous;
        }
        m_mounter = std::move(mounter);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CVolumeMounter> m_mounter;
    CVolumeMounter* m_previous = nullptr;
    int m_nextId = 0;
};

} // namespace

// Two disks inside Home, A and B (a name that is not UTF-8), go away one after the other and come back
// in the same order: each full build keeps the newest archive of each missing disk's files and no other
// older one, whatever lies between them in the list; each archive's history stays its own.
TEST_F(NestedDiskTest, EachMissingDiskKeepsTheNewestArchiveOfItsFiles)
{
    const QString a = home() + QStringLiteral("/A");
    const QString b = home() + QLatin1Char('/') + PathNames::decodeFileName("B\xff");
    writeFile(home() + QStringLiteral("/notes.txt"), "notes");
    writeFile(a + QStringLiteral("/a.txt"), "disk a");
    ASSERT_EQ(::mkdir(PathNames::encodeFileName(b).constData(), 0755), 0);
    writeFile(dir.filePath(QStringLiteral("b.txt")), "disk b");
    // Files go in and out of the disks' folders by the bytes of their names.
    const auto move = [](const QString& from, const QString& to) {
        ASSERT_EQ(::rename(PathNames::encodeFileName(from).constData(), PathNames::encodeFileName(to).constData()), 0);
    };
    const auto unplug = [&](const QString& disk, const QString& file) {
        move(disk + QLatin1Char('/') + file, dir.filePath(file));
    };
    const auto plugIn = [&](const QString& disk, const QString& file) {
        move(dir.filePath(file), disk + QLatin1Char('/') + file);
    };
    ASSERT_NO_FATAL_FAILURE(plugIn(b, QStringLiteral("b.txt")));
    ClaimedDisks disks;
    ASSERT_NO_FATAL_FAILURE(disks.claim({a, b}));
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = CBMethodFull;
    const auto holds = [&](int index, const char* member) {
        const std::optional<QStringList> members =
            archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(index)));
        return members && members->contains(QString::fromLatin1(member));
    };
    const auto inArchive = [&](const char* name, int index) {
        CObjPointer<CBackupItem> item = p->findItem(home());
        for (const QString& part : PathNames::decodeFileName(name).split(QLatin1Char('/'))) {
            item = item.isNull() ? item : item->findItem(part);
        }
        return !item.isNull() && item->isInsertedInArchive(uint16_t(index));
    };
    ASSERT_TRUE(buildNow(p));

    ASSERT_NO_FATAL_FAILURE(disks.claim({b}));
    ASSERT_NO_FATAL_FAILURE(unplug(a, QStringLiteral("a.txt")));
    ASSERT_TRUE(buildNow(p));
    ASSERT_NO_FATAL_FAILURE(disks.claim({}));
    ASSERT_NO_FATAL_FAILURE(unplug(b, QStringLiteral("b.txt")));
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("The disk of \"%1/B\\377\" is not mounted").arg(home()))) << log();
    ASSERT_EQ(p->getArchCount(), 3) << log();
    EXPECT_EQ(archiveFiles(p).size(), 3);
    EXPECT_TRUE(holds(0, "Home/A/a.txt"));
    EXPECT_TRUE(holds(1, "Home/B\\377/b.txt"));

    // Rows chosen for a restore to the original places: the one on A is left out and A named.
    ASSERT_TRUE(QFile::remove(home() + QStringLiteral("/notes.txt")));
    p->setSelectedArchiveIndex(0);
    registry().makeSingleSelection(p);
    rec.fileLines.clear();
    registry().restoreSelectedBackups(
        nullptr, QString(), {QStringLiteral("-C"), dir.path(), "Home/A/a.txt", "Home/notes.txt"}, false);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(home() + QStringLiteral("/notes.txt"))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("The disk of \"%1\" is not mounted").arg(a))) << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("The disk of \"%1/B\\377\" is not mounted").arg(home()))) << log();
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors"))) << log();

    // A is back: the archive kept for it goes, the one kept for B stays, and the new one holds A.
    ASSERT_NO_FATAL_FAILURE(disks.claim({a}));
    ASSERT_NO_FATAL_FAILURE(plugIn(a, QStringLiteral("a.txt")));
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << log();
    EXPECT_EQ(archiveFiles(p).size(), 2);
    EXPECT_TRUE(holds(0, "Home/B\\377/b.txt"));
    EXPECT_FALSE(holds(0, "Home/A/a.txt"));
    EXPECT_TRUE(holds(1, "Home/A/a.txt"));
    EXPECT_FALSE(holds(1, "Home/B\\377/b.txt"));
    EXPECT_TRUE(inArchive("notes.txt", 0));
    EXPECT_TRUE(inArchive("notes.txt", 1));
    EXPECT_TRUE(inArchive("B\xff/b.txt", 0));
    EXPECT_FALSE(inArchive("B\xff/b.txt", 1));
    EXPECT_FALSE(inArchive("A/a.txt", 0));
    EXPECT_TRUE(inArchive("A/a.txt", 1));

    ASSERT_NO_FATAL_FAILURE(disks.claim({a, b}));
    ASSERT_NO_FATAL_FAILURE(plugIn(b, QStringLiteral("b.txt")));
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    ASSERT_EQ(p->getArchCount(), 1) << log();
    EXPECT_EQ(archiveFiles(p).size(), 1);
    EXPECT_TRUE(holds(0, "Home/A/a.txt"));
    EXPECT_TRUE(holds(0, "Home/B\\377/b.txt"));
    EXPECT_TRUE(p->nestedDisks().keptArchives().isEmpty());
}

namespace {

struct ElsewhereCase
{
    const char* name;
    enum Move
    {
        Rename,
        NewDestination,
        SaveACopy,
    } move;
};

void PrintTo(const ElsewhereCase& row, std::ostream* out)
{
    *out << row.name;
}

class ArchivesElsewhereTest : public NestedDiskFixture
{
protected:
    // A full project of Home, built with the disk at Home/Photos plugged in and again with it away: the
    // first archive is kept for the disk's files beside the second.
    void buildWhileTheDiskIsAway(CObjPointer<CBackup>* project)
    {
        CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
        p->m_nMethod = CBMethodFull;
        ASSERT_TRUE(buildNow(p));
        ASSERT_TRUE(m_disk->unplug());
        writeFile(home() + QStringLiteral("/notes.txt"), "notes two");
        ASSERT_TRUE(buildNow(p));
        ASSERT_EQ(p->getArchCount(), 2) << log();
        *project = p;
    }
};

class ArchivesElsewhereCases : public ArchivesElsewhereTest, public ::testing::WithParamInterface<ElsewhereCase>
{
};

} // namespace

// A full project of Home keeps build 1's archive while the disk at Home/Photos is away (build 2). Then its
// archives come to lie outside its archive folder: it is renamed, its destination changes, or it is a copy
// made with Save a Copy whose original still names them. Build 3 (the disk still away) and build 4 (the
// disk back) drop the two archives from the list but never remove them nor call them replaced: each is
// named once, with the folder where it stays.
TEST_P(ArchivesElsewhereCases, AnArchiveOutsideTheArchiveFolderStaysAndIsNamedWithItsFolder)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    CObjPointer<CBackup> p;
    ASSERT_NO_FATAL_FAILURE(buildWhileTheDiskIsAway(&p));
    const QString oldFolder = archiveFolder(p);
    const QStringList oldArchives = {p->getArchiveName(0), p->getArchiveName(1)};
    ASSERT_EQ(archiveFiles(p), oldArchives);

    switch (GetParam().move) {
    case ElsewhereCase::Rename:
        ASSERT_TRUE(registry().renameBackup(p, QStringLiteral("Renamed"))) << log();
        break;
    case ElsewhereCase::NewDestination:
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("dest2"))));
        p->m_pLocation->fillFromFullPath(dir.filePath(QStringLiteral("dest2")));
        break;
    case ElsewhereCase::SaveACopy: {
        const QString copy = dir.filePath(QStringLiteral("Twin.bif"));
        ASSERT_TRUE(p->saveTo(copy, false)) << log();
        // Opened as the list opens a project file that lies outside its archive folder.
        CObjPointer<CBackup> twin = registry().addNewBackup(QStringLiteral("Twin"));
        ASSERT_FALSE(twin.isNull());
        ASSERT_TRUE(twin->load(copy, false));
        twin->setName(QStringLiteral("Twin"));
        ASSERT_EQ(twin->getArchCount(), 2);
        p = twin;
        break;
    }
    }
    ASSERT_NE(archiveFolder(p), oldFolder);

    rec.fileLines.clear();
    writeFile(home() + QStringLiteral("/notes.txt"), "notes three");
    ASSERT_TRUE(buildNow(p));
    ASSERT_TRUE(m_disk->plugIn());
    writeFile(home() + QStringLiteral("/notes.txt"), "notes four");
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();
    EXPECT_TRUE(holdsPhotos(p, 0)) << log();
    EXPECT_EQ(archiveFiles(p).size(), 1) << archiveFiles(p).join(' ').toStdString();
    EXPECT_EQ(QDir(oldFolder).entryList(QDir::Files, QDir::Name), oldArchives);
    EXPECT_FALSE(rec.logged(QStringLiteral("is replaced by the new one"))) << log();
    for (const QString& archive : oldArchives) {
        const QString stays = QStringLiteral("The previous archive \"%1\" stays in \"%2\": it lies outside this "
                                             "project's archive folder.")
                                  .arg(archive, oldFolder);
        EXPECT_EQ(rec.fileLines.filter(stays).size(), 1) << stays.toStdString() << "\n" << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Moves,
                         ArchivesElsewhereCases,
                         ::testing::Values(ElsewhereCase {"Rename", ElsewhereCase::Rename},
                                           ElsewhereCase {"NewDestination", ElsewhereCase::NewDestination},
                                           ElsewhereCase {"SaveACopy", ElsewhereCase::SaveACopy}),
                         [](const ::testing::TestParamInfo<ElsewhereCase>& info) {
                             return std::string(info.param.name);
                         });

// A split archive kept for a disk that is away, and replaced once the disk is back: the messages name it
// as the build's verdict does, by its volumes ("….tgz.*"), never by the name the list records.
TEST_F(ArchivesElsewhereTest, AKeptSplitArchiveIsNamedAsTheVerdictNamesIt)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Home"), home());
    p->m_nMethod = CBMethodFull;
    setArchiveOptions(p, true, CBCryptNone, true);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << log();
    const QString recorded = p->getArchiveName(0);
    ASSERT_TRUE(isArchiveFileSplited(recorded)) << recorded.toStdString();
    const QString shown = recorded.left(recorded.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".*");
    ASSERT_TRUE(rec.logged(QStringLiteral("Building of backup archive \"%1\"").arg(shown))) << log();

    ASSERT_TRUE(m_disk->unplug());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("The archive \"%1\" is kept: it alone holds the files of a disk").arg(shown)))
        << log();
    ASSERT_TRUE(m_disk->plugIn());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("The archive \"%1\", kept while a disk was not mounted, is replaced by the "
                                          "new one.")
                               .arg(shown)))
        << log();
    EXPECT_EQ(p->getArchCount(), 1) << log();
    EXPECT_EQ(archiveFiles(p).filter(recorded.left(recorded.lastIndexOf(QLatin1Char('.')))).size(), 0);
}

// The archive folder moved by hand with the destination: the archives lie in the project's archive folder,
// though their records name the old place, and go as they always did.
TEST_F(ArchivesElsewhereTest, ArchivesMovedWithTheArchiveFolderGoFromThere)
{
    if (const QString why = plugDisk(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    CObjPointer<CBackup> p;
    ASSERT_NO_FATAL_FAILURE(buildWhileTheDiskIsAway(&p));
    const QString kept = p->getArchiveName(0);
    const QString moved = dir.filePath(QStringLiteral("dest2"));
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_TRUE(QDir().rename(archiveFolder(p), moved + QStringLiteral("/Home")));
    p->m_pLocation->fillFromFullPath(moved);

    ASSERT_TRUE(m_disk->plugIn());
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log();
    EXPECT_TRUE(
        rec.logged(QStringLiteral("The archive \"%1\", kept while a disk was not mounted, is replaced").arg(kept)))
        << log();
    EXPECT_FALSE(rec.logged(QStringLiteral("stays in"))) << log();
    ASSERT_EQ(p->getArchCount(), 1) << log();
    EXPECT_EQ(archiveFiles(p), QStringList {p->getArchiveName(0)});
}
