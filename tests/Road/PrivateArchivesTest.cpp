#include "Road/RoadSupport.h"
#include "testsupport/ProcessFixtures.h"

#include "Stowen/Model/CBArchivePath.h"

namespace {

// The entry's permission bits in octal, as ls and chmod show them.
std::string modeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return "missing";
    }
    return QString::number(st.st_mode & 07777, 8).toStdString();
}

struct PrivateRow
{
    const char* name;
    bool gzip;
    CBCryptMethod cipher;
    quint64 sizeLimitKB;
};

void PrintTo(const PrivateRow& row, std::ostream* out)
{
    *out << row.name;
}

class PrivateArchiveFolders : public RoadTest
{
protected:
    // A folder of the user's: a private file beside files that others may read or run.
    void makePrivateTree(bool big)
    {
        const struct
        {
            const char* name;
            mode_t mode;
        } files[] = {{"s.txt", 0600}, {"p.txt", 0644}, {"g.txt", 0640}, {"run.sh", 0755}};
        for (const auto& file : files) {
            const QString path = src() + QLatin1Char('/') + QLatin1String(file.name);
            writeFile(path, QByteArray(file.name) + '\n');
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), file.mode), 0);
        }
        if (big) {
            // Random data does not compress: 1 MB volumes take three.
            writeFile(src() + QStringLiteral("/big.bin"), noise(2500000, 11));
        }
        setOldTime(src());
    }
};

class PrivateArchives : public PrivateArchiveFolders, public ::testing::WithParamInterface<PrivateRow>
{
};

} // namespace

// In a session whose mask lets everyone read new files, a build makes the project's archive folder and
// every file of its archive (each volume, the encrypted form) for the user alone; a restore gives each
// file the mode it had, the private one included, and the session's mask is what it was.
TEST_P(PrivateArchives, AreTheUsersAloneAndRestoreEveryFilesOwnMode)
{
    const PrivateRow& row = GetParam();
    const ProcessFixtures::FileCreationMask session(022);
    makePrivateTree(row.sizeLimitKB != 0);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Private Docs"));
    p->m_nMethod = CBMethodFull;
    p->m_bCompressed = row.gzip;
    p->m_nCryptMethod = row.cipher;
    p->m_nSizeLimitKB = row.sizeLimitKB;
    if (row.cipher != CBCryptNone) {
        prompts.givePassword(QStringLiteral("s3cret pw"), 2);
    }

    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const QString folder = archiveFolder(p);
    EXPECT_EQ(modeOf(folder), "700");
    const QStringList files = archiveFiles(p);
    ASSERT_EQ(files.size(), row.sizeLimitKB != 0 ? 3 : 1) << files.join(' ').toStdString();
    for (const QString& file : files) {
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + file), "600") << file.toStdString();
    }

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(modeOf(out() + QStringLiteral("/src/s.txt")), "600");
    EXPECT_EQ(modeOf(out() + QStringLiteral("/src/run.sh")), "755");
    EXPECT_EQ(described(snapshot(out() + QStringLiteral("/src"))), described(snapshot(src())));
    EXPECT_EQ(ProcessFixtures::currentFileCreationMask(), mode_t(022));
}

INSTANTIATE_TEST_SUITE_P(Road,
                         PrivateArchives,
                         ::testing::Values(PrivateRow {"FullGzip", true, CBCryptNone, 0},
                                           PrivateRow {"Aes256", false, CBCryptAES256, 0},
                                           PrivateRow {"SplitOneMegabyte", true, CBCryptNone, 1024}),
                         [](const ::testing::TestParamInfo<PrivateRow>& info) {
                             return std::string(info.param.name);
                         });

// An archive folder that was there before (an earlier version made it open to all) keeps its mode: a
// build changes the modes of nothing but what it makes. The new archive in it is the user's alone.
TEST_F(PrivateArchiveFolders, AFolderThatWasThereKeepsItsMode)
{
    const ProcessFixtures::FileCreationMask session(022);
    makePrivateTree(false);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Private Docs"));
    const QString folder = dest() + QStringLiteral("/Private Docs");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(modeOf(folder), "755");
    EXPECT_EQ(modeOf(folder + QLatin1Char('/') + p->getArchiveName(0)), "600");
}

// A disc build makes its archive folder and archive in a build folder of its own: they are as private
// as on any destination when the burner takes them, and the burner reads them.
TEST_F(PrivateArchiveFolders, ADiscBuildFolderHoldsThemForTheUserAlone)
{
    const ProcessFixtures::FileCreationMask session(022);
    makePrivateTree(false);
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    CBackupContainer::setCustomTmpFolderPath(temporary);
    CBackupContainer::setUseCustomTmpFolder(true);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Disc"));
    p->m_pLocation->setDeviceType(CBDeviceTypeDiscRecording);
    FakeBurner burner;
    std::map<QString, std::string> atBurn;
    burner.onBurn = [&] {
        const QString folder = p->getAbsolutePathName(false, false);
        atBurn[QStringLiteral("folder")] = modeOf(folder);
        for (const QString& file : QDir(folder).entryList(QDir::Files)) {
            atBurn[file] = modeOf(folder + QLatin1Char('/') + file);
        }
    };
    registry().makeSingleSelection(p);
    registry().buildSelectedBackups(nullptr);
    // The burn list holds the project until the burner clears it.
    const bool built = spinUntil([] {
        return CBackup::m_nTarRunning == 0 && registry().getProcessingCount() == 0;
    });
    registry().clearBurnBackups();
    CBackupContainer::setUseCustomTmpFolder(false);
    ASSERT_TRUE(built);
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    ASSERT_EQ(atBurn.size(), 4u); // the folder, the archive and the two project files beside it
    for (const auto& [name, mode] : atBurn) {
        EXPECT_EQ(mode, name == QLatin1String("folder") ? "700" : "600") << name.toStdString();
    }
}
