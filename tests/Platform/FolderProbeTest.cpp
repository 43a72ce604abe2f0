#include "Platform/Volumes/FolderProbe.h"

#include "testsupport/FuseVolume.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// What the probe learns of each disk format through its FUSE driver: none keeps a mode given to it;
// exFAT and FAT32 find a name in the other case; the modes each driver shows for everything new.
struct ProbeRow
{
    FuseVolume::Format format;
    bool namesWithoutCase;
    mode_t fileMode;
    mode_t folderMode;
};

void PrintTo(const ProbeRow& row, std::ostream* out)
{
    *out << FuseVolume::name(row.format);
}

class FolderProbeOnDisks : public ::testing::TestWithParam<ProbeRow>
{
};

} // namespace

TEST_P(FolderProbeOnDisks, LearnsWhatTheDriverKeeps)
{
    const ProbeRow& row = GetParam();
    FuseVolume disk(row.format);
    if (!disk.isMounted()) {
        GTEST_SKIP() << disk.skipReason().toStdString();
    }
    const FolderProbe probe = FolderProbe::probe(disk.mountPoint());
    EXPECT_TRUE(probe.made);
    EXPECT_FALSE(probe.keepsModes);
    EXPECT_EQ(probe.namesWithoutCase, row.namesWithoutCase);
    EXPECT_EQ(probe.fileMode, row.fileMode);
    EXPECT_EQ(probe.folderMode, row.folderMode);
    EXPECT_TRUE(QDir(disk.mountPoint()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         FolderProbeOnDisks,
                         ::testing::Values(ProbeRow {FuseVolume::ExFat, true, 0777, 0777},
                                           ProbeRow {FuseVolume::Ntfs, false, 0777, 0777},
                                           ProbeRow {FuseVolume::Fat32, true, 0700, 0700}),
                         [](const ::testing::TestParamInfo<ProbeRow>& info) {
                             return std::string(FuseVolume::name(info.param.format));
                         });

// A POSIX file system keeps what it is given and tells names apart by case; a folder that nothing can
// be made in tells nothing.
TEST(FolderProbe, APosixFolderKeepsModesAndAReadOnlyOneTellsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FolderProbe local = FolderProbe::probe(dir.path());
    EXPECT_TRUE(local.made);
    EXPECT_TRUE(local.keepsModes);
    EXPECT_FALSE(local.namesWithoutCase);
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    ScratchMount readOnly(QStringLiteral("size=64k,ro"));
    if (!readOnly.isMounted()) {
        GTEST_SKIP() << "tmpfs mounts need root and are refused here";
    }
    const FolderProbe nothing = FolderProbe::probe(readOnly.path());
    EXPECT_FALSE(nothing.made);
    EXPECT_TRUE(nothing.keepsModes);
}
