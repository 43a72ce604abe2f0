#include "WindowStartSupport.h"

#include "Road/RoadSupport.h"
#include "testsupport/ScratchMount.h"

#include <QLabel>

#include <memory>

namespace {

struct Spoil
{
    const char* label;
    CBMethodType method;
    bool readOnly; // else full
    const char* reason; // what the system says of the folder
    bool crash; // started again while the folder is still spoiled, without quitting
};

void PrintTo(const Spoil& spoil, std::ostream* out)
{
    *out << spoil.label;
}

const Spoil kSpoils[] = {
    {"VersionedFull", CBMethodVersioned, false, "No space left on device", false},
    {"FullFull", CBMethodFull, false, "No space left on device", false},
    {"FullFullThenCrash", CBMethodFull, false, "No space left on device", true},
    {"VersionedReadOnly", CBMethodVersioned, true, "Read-only file system", false},
};

} // namespace

// The application's Backups folder on a small file system of its own, which the test fills up or makes
// read-only while the archive folder stays roomy.
class FullBackupsFolder : public WindowStartTest, public ::testing::WithParamInterface<Spoil>
{
protected:
    void SetUp() override
    {
        WindowStartTest::SetUp();
        scratch = std::make_unique<ScratchMount>(QStringLiteral("size=256k"));
        ASSERT_TRUE(QDir().mkpath(Paths::backupsFolder()));
        if (scratch->isMounted()) {
            bound = std::make_unique<BindMount>(scratch->path(), Paths::backupsFolder());
        }
        if (!bound || !bound->isMounted()) {
            GTEST_SKIP() << "mounting a tmpfs is refused here";
        }
    }
    void TearDown() override
    {
        WindowStartTest::TearDown();
        bound.reset();
        scratch.reset();
    }
    void spoil()
    {
        if (GetParam().readOnly) {
            ASSERT_TRUE(scratch->remount(QStringLiteral("ro")));
        } else {
            filler = scratch->fillUp();
            ASSERT_FALSE(filler.isEmpty());
        }
    }
    void mend()
    {
        if (GetParam().readOnly) {
            ASSERT_TRUE(scratch->remount(QStringLiteral("rw")));
        } else {
            ASSERT_TRUE(QFile::remove(filler));
        }
    }
    // The archives that the project files in the Backups folder name, as a start would read them.
    static QStringList namedOnDisk(const QString& name)
    {
        CObjPointer<CBackup> onDisk(new CBackup(name));
        EXPECT_TRUE(onDisk->load(Paths::backupsFolder() + QLatin1Char('/') + name + QStringLiteral(".bif"), false))
            << onDisk->errorString().toStdString();
        QStringList names;
        for (int i = 0; i < onDisk->getArchCount(); ++i) {
            names << onDisk->getArchiveName(i);
        }
        return names;
    }
    QStringList archivesInDest() const
    {
        return QDir(dest() + QStringLiteral("/Work")).entryList(QDir::Files, QDir::Name);
    }
    // The pop-up of the restore sheet, newest first.
    QStringList restorePopUp(const CObjPointer<CBackup>& p)
    {
        IBContentViewController* sheet = coordinator->restoreDetailsViewController();
        sheet->showRestoreDetailsScheetForBackup(p, controller->window());
        QStringList titles;
        for (int i = 0; i < sheet->backupArchives->count(); ++i) {
            titles << p->getArchiveName(sheet->backupArchives->itemData(i).toInt());
        }
        sheet->_restoreDetailsDialog->hide();
        return titles;
    }
    QString source() const
    {
        return dir.filePath(QStringLiteral("src"));
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }

    std::unique_ptr<ScratchMount> scratch;
    std::unique_ptr<BindMount> bound;
    QString filler;
};

// A build whose archive is whole but whose project files cannot be written says so, with the system's
// reason and the folder, and never that it succeeded. What the files on the disk name stays there all
// along: a start after that moment (as after a crash) finds the earlier archive and restores it. Once
// the folder takes files again, quitting records the new archive: after the next start it is in the
// restore sheet's pop-up and restores byte for byte, and a superseded full archive is gone (after a
// crash, the next full build that is recorded supersedes it).
TEST_P(FullBackupsFolder, ABuildThatCannotBeRecordedSaysSoUntilItIs)
{
    const Spoil& spoiled = GetParam();
    writeFile(source() + QStringLiteral("/a.txt"), "first\n");
    writeFile(source() + QStringLiteral("/b.bin"), noise(30000, 5));
    QDir().mkpath(dest());

    ASSERT_NO_FATAL_FAILURE(start());
    {
        CObjPointer<CBackup> p =
            registry().insertNewBackup(QStringLiteral("Work"), registry().getBackupAt(registry().newBackupIndex()));
        ASSERT_FALSE(p.isNull());
        p->m_nFilters = 0;
        p->m_nMethod = spoiled.method;
        p->m_pLocation->fillFromFullPath(dest());
        p->addItemFromDisk(source());
        choose(QStringLiteral("Work"));
        ASSERT_TRUE(buildThroughMainButton()) << logText().toStdString();
        ASSERT_EQ(p->getArchCount(), 1) << logText().toStdString();
    }
    const QString first = registry().findBackup(QStringLiteral("Work"))->getArchiveName(0);
    const Snapshot built = snapshot(source());

    ASSERT_NO_FATAL_FAILURE(spoil());
    writeFile(source() + QStringLiteral("/a.txt"), "second, longer\n");
    const Snapshot changed = snapshot(source());
    QString second;
    {
        CObjPointer<CBackup> p = choose(QStringLiteral("Work"));
        const qsizetype from = logText().size();
        ASSERT_TRUE(buildThroughMainButton());
        const QString log = logText().mid(from);
        second = p->getArchiveName(p->getArchCount() - 1);
        ASSERT_NE(second, first);
        EXPECT_FALSE(log.contains(QStringLiteral("has succeeded"))) << log.toStdString();
        EXPECT_TRUE(log.contains(
            QStringLiteral("Building of backup archive \"%1\" has completed with warnings or errors.").arg(second)))
            << log.toStdString();
        const QString unrecorded =
            QStringLiteral("The archive \"%1\" was built but is not yet recorded in the project");
        EXPECT_TRUE(log.contains(unrecorded.arg(second))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\": %2").arg(Paths::backupsFolder(), spoiled.reason)))
            << log.toStdString();
        const QString status = controller->window()->statusLine()->text();
        EXPECT_TRUE(status.contains(QStringLiteral("has completed with warnings or errors."))) << status.toStdString();
        // Whole on the disk, and still to be saved.
        EXPECT_TRUE(archivesInDest().contains(second)) << archivesInDest().join(' ').toStdString();
        EXPECT_TRUE(p->m_bTreeModified);
    }
    // The files on the disk still name the first archive alone, and it is there.
    EXPECT_EQ(namedOnDisk(QStringLiteral("Work")), QStringList {first});
    EXPECT_TRUE(archivesInDest().contains(first)) << archivesInDest().join(' ').toStdString();

    if (spoiled.crash) {
        // Started again without quitting, as after a crash: the first archive restores as it was built.
        ASSERT_NO_FATAL_FAILURE(start());
        CObjPointer<CBackup> p = choose(QStringLiteral("Work"));
        EXPECT_EQ(restorePopUp(p), QStringList {first});
        const QString into = restoreIntoFolder(p, 0, QStringLiteral("first"));
        EXPECT_EQ(described(snapshot(into + QStringLiteral("/src"))), described(built)) << logText().toStdString();
        // Built once more, with the space back: this one is recorded.
        ASSERT_NO_FATAL_FAILURE(mend());
        const qsizetype from = logText().size();
        ASSERT_TRUE(buildThroughMainButton());
        EXPECT_TRUE(logText().mid(from).contains(QStringLiteral("has succeeded"))) << logText().toStdString();
        ASSERT_EQ(p->getArchCount(), 1);
        second = p->getArchiveName(0);
    } else {
        ASSERT_NO_FATAL_FAILURE(mend());
    }
    ASSERT_NO_FATAL_FAILURE(quit());

    ASSERT_NO_FATAL_FAILURE(start());
    CObjPointer<CBackup> p = choose(QStringLiteral("Work"));
    const QStringList expected = spoiled.method == CBMethodFull ? QStringList {second} : QStringList {second, first};
    EXPECT_EQ(restorePopUp(p), expected);
    EXPECT_EQ(namedOnDisk(QStringLiteral("Work")).size(), expected.size());
    if (spoiled.method == CBMethodFull) {
        EXPECT_FALSE(archivesInDest().contains(first)) << archivesInDest().join(' ').toStdString();
    }
    const QString into = restoreIntoFolder(p, p->getArchCount() - 1, QStringLiteral("newest"));
    EXPECT_EQ(described(snapshot(into + QStringLiteral("/src"))), described(changed)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("Restoration from archive \"%1\" has succeeded").arg(second)))
        << logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Spoiled,
                         FullBackupsFolder,
                         ::testing::ValuesIn(kSpoils),
                         [](const ::testing::TestParamInfo<Spoil>& info) {
                             return std::string(info.param.label);
                         });
