#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"

#include "Dialogs/DialogTestSupport.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Synchronizer/RsyncTestSupport.h"
#include "testsupport/FuseVolume.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>

namespace {

constexpr time_t kOld = 946684800; // 2000: older than anything the test makes now

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The names below a folder, bytes as the file system holds them, with the contents of the files.
std::map<std::string, std::string> entriesOf(const QString& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& [name, entry] : RsyncTestSupport::snapshot(QFile::encodeName(folder).toStdString())) {
        entries[name] = entry.type == 'd' ? std::string("/") : entry.content;
    }
    return entries;
}

// Synchronisations made on the Synchronize screen with one end on a disk in a format of another system
// (exFAT, NTFS, FAT32), mounted through its FUSE driver, run with the real rsync from the main button.
class SynchronizeDiskFormatTest : public SyncScreenTest
{
protected:
    // Mounting the disks reloads the screen, whose status line then says "Ready" in place of the verdict.
    void SetUp() override
    {
        m_mountsWereBlocked = MountWatcher::shared()->blockSignals(true);
        SyncScreenTest::SetUp();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_volume.reset(); // unmounted before the temporary folders go
        SyncScreenTest::TearDown();
        MountWatcher::shared()->blockSignals(m_mountsWereBlocked);
    }

    // Mounts a disk of the format and makes the screen; the reason when the disk cannot be had here.
    QString mountDisk(FuseVolume::Format format)
    {
        m_volume = std::make_unique<FuseVolume>(format);
        if (!m_volume->isMounted()) {
            return m_volume->skipReason();
        }
        make();
        return {};
    }
    QString onDisk(const QString& name) const
    {
        const QString path = m_volume->mountPoint() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    void dropFolders(const QString& first, const QString& second, int direction)
    {
        ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(first, second));
        pickDirection(direction);
        ASSERT_EQ(current()->direction(), direction);
    }
    // The numbers of files that the passes of a run transferred, as its log shows them.
    static QList<int> transferred(const QString& log)
    {
        QList<int> counts;
        static const QRegularExpression line(QStringLiteral("Number of regular files transferred: (\\d+)"));
        for (auto it = line.globalMatch(log); it.hasNext();) {
            counts << it.next().captured(1).toInt();
        }
        return counts;
    }

    std::unique_ptr<FuseVolume> m_volume;
    bool m_mountsWereBlocked = false;
};

#define VX_MOUNT_DISK_OR_SKIP(format)                                                                                  \
    do {                                                                                                               \
        if (const QString why = mountDisk(format); !why.isEmpty()) {                                                   \
            GTEST_SKIP() << why.toStdString();                                                                         \
        }                                                                                                              \
    } while (false)

class SynchronizeDiskFormatEachTest : public SynchronizeDiskFormatTest,
                                      public ::testing::WithParamInterface<FuseVolume::Format>
{
};

} // namespace

// A two-way synchronisation between a local folder and a folder on the disk, then a one-way run onto the
// disk and one from it into a new local folder: the local side's modes never change, what arrives
// locally gets the modes of anything made there, and what arrives on the disk gets the driver's own. A
// run with nothing changed copies nothing.
TEST_P(SynchronizeDiskFormatEachTest, RunsWithTheDiskKeepTheLocalModesAndCopyNothingTwice)
{
    VX_MOUNT_DISK_OR_SKIP(GetParam());
    const QString a = folder(QStringLiteral("A"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/b.txt"), "beta"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/run.sh"), "#!/bin/sh\n"));
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/sub/c.txt"), "gamma"));
    const std::map<QString, mode_t> localModes = {
        {QStringLiteral("a.txt"), 0644},
        {QStringLiteral("b.txt"), 0600},
        {QStringLiteral("run.sh"), 0755},
        {QStringLiteral("sub"), 0750},
        {QStringLiteral("sub/c.txt"), 0640},
        {QString(), 0700},
    };
    for (const auto& [name, mode] : localModes) {
        ASSERT_EQ(::chmod(QFile::encodeName(a + QLatin1Char('/') + name).constData(), mode), 0);
    }
    const QString s = onDisk(QStringLiteral("S"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/from disk.txt"), "from the disk"));
    setFileTime(s + QStringLiteral("/from disk.txt"), kOld);

    dropFolders(a, s, ISynchronBothWays);
    const QString log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    for (const auto& [name, mode] : localModes) {
        EXPECT_EQ(modeOf(a + QLatin1Char('/') + name), mode) << name.toStdString();
    }
    EXPECT_EQ(modeOf(a + QStringLiteral("/from disk.txt")), 0666 & ~currentUmask());
    EXPECT_EQ(readFile(a + QStringLiteral("/from disk.txt")), QByteArray("from the disk"));
    EXPECT_EQ(entriesOf(s),
              (std::map<std::string, std::string> {{"a.txt", "alpha"},
                                                   {"b.txt", "beta"},
                                                   {"from disk.txt", "from the disk"},
                                                   {"run.sh", "#!/bin/sh\n"},
                                                   {"sub", "/"},
                                                   {"sub/c.txt", "gamma"}}));

    // fusefat gives a file the time of its renaming in place of the time rsync set, so that a pass from
    // the disk may find its files newer than the local ones: the run with nothing changed goes onto it.
    dropFolders(a, s, ISynchronFirstToSecond);
    const QString again = runFromButton();
    EXPECT_EQ(transferred(again), QList<int> {0}) << again.toStdString();
    EXPECT_TRUE(again.contains(QStringLiteral("Synchronization was successful."))) << again.toStdString();

    // From the disk into a new local folder: the folder keeps its mode, and nothing takes the disk's.
    const QString n = folder(QStringLiteral("N"));
    ASSERT_EQ(::chmod(QFile::encodeName(n).constData(), 0750), 0);
    dropFolders(s, n, ISynchronFirstToSecond);
    const QString fromDisk = runFromButton();
    EXPECT_TRUE(fromDisk.contains(QStringLiteral("Synchronization was successful."))) << fromDisk.toStdString();
    EXPECT_EQ(modeOf(n), 0750u);
    EXPECT_EQ(modeOf(n + QStringLiteral("/sub")), 0777 & ~currentUmask());
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("run.sh"), QStringLiteral("sub/c.txt")}) {
        EXPECT_EQ(modeOf(n + QLatin1Char('/') + name), 0666 & ~currentUmask()) << name.toStdString();
    }
    EXPECT_EQ(readFile(n + QStringLiteral("/sub/c.txt")), QByteArray("gamma"));
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         SynchronizeDiskFormatEachTest,
                         ::testing::Values(FuseVolume::ExFat, FuseVolume::Ntfs, FuseVolume::Fat32),
                         [](const ::testing::TestParamInfo<FuseVolume::Format>& info) {
                             return std::string(FuseVolume::name(info.param));
                         });

// A one-way run onto exFAT from a folder whose names differ only in case: each group is named, the run
// warns, and what lands is the one of a group that the disk holds by that very name, or none. The
// disk's own file is replaced by nothing but a newer file of its own name.
TEST_F(SynchronizeDiskFormatTest, OneWayOntoExFatNamesEachCaseGroupAndReplacesNoFileByATwin)
{
    VX_MOUNT_DISK_OR_SKIP(FuseVolume::ExFat);
    const QString a = folder(QStringLiteral("A"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/README.txt"), "upper"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/Readme.txt"), "mixed"));
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/Photos")));
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/photos")));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/Photos/a.jpg"), "p1"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/photos/a.jpg"), "p2"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/plain.txt"), "plain"));
    const QString s = onDisk(QStringLiteral("S"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/Readme.txt"), "the disk's older readme"));
    setFileTime(s + QStringLiteral("/Readme.txt"), kOld);

    dropFolders(a, s, ISynchronFirstToSecond);
    const QString log = runFromButton();

    EXPECT_EQ(entriesOf(s), (std::map<std::string, std::string> {{"Readme.txt", "mixed"}, {"plain.txt", "plain"}}));
    EXPECT_TRUE(log.contains(QStringLiteral("\"README.txt\", \"Readme.txt\" in %1 differ only in case, which %2 "
                                            "does not tell apart: only \"Readme.txt\" is copied, as %2 holds it "
                                            "by that name")
                                 .arg(a, s)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"Photos\", \"photos\" in %1 differ only in case, which %2 does not "
                                            "tell apart: none of them is copied")
                                 .arg(a, s)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.toStdString();
    EXPECT_EQ(screen()->tfStatus->text(), QStringLiteral("Synchronization was successful with some warnings."));

    // A run that deletes what the source lacks: a twin left out does not make the disk's file of that
    // name go, and what else the disk held goes as it always did.
    ASSERT_TRUE(QFile::remove(s + QStringLiteral("/Readme.txt")));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/readme.TXT"), "the user's own readme"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/old.txt"), "not in the source"));
    ASSERT_NO_FATAL_FAILURE(allowDeleting());
    const QString mirror = runFromButton();
    EXPECT_EQ(entriesOf(s),
              (std::map<std::string, std::string> {{"plain.txt", "plain"}, {"readme.TXT", "the user's own readme"}}));
    EXPECT_TRUE(mirror.contains(QStringLiteral("\"README.txt\", \"Readme.txt\" in %1 differ only in case, which %2 "
                                               "does not tell apart: none of them is copied, and \"readme.TXT\" "
                                               "there is left as it is")
                                    .arg(a, s)))
        << mirror.toStdString();
    EXPECT_TRUE(mirror.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << mirror.toStdString();
}

// Both ways with the disk as the first end: the pass onto the disk is the second one, and it compares
// case just the same. The local twins stay as they are; the group is named once.
TEST_F(SynchronizeDiskFormatTest, BothWaysWithAFat32DiskComparesCaseOnThePassOntoTheDisk)
{
    VX_MOUNT_DISK_OR_SKIP(FuseVolume::Fat32);
    const QString a = folder(QStringLiteral("A"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/Notes.txt"), "first"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/NOTES.txt"), "second"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/plain.txt"), "plain"));
    const QString s = onDisk(QStringLiteral("S"));
    ASSERT_TRUE(writeFile(s + QStringLiteral("/disk.txt"), "from the disk"));

    dropFolders(s, a, ISynchronBothWays);
    const QString log = runFromButton();

    EXPECT_EQ(entriesOf(s),
              (std::map<std::string, std::string> {{"disk.txt", "from the disk"}, {"plain.txt", "plain"}}));
    EXPECT_EQ(readFile(a + QStringLiteral("/Notes.txt")), QByteArray("first"));
    EXPECT_EQ(readFile(a + QStringLiteral("/NOTES.txt")), QByteArray("second"));
    EXPECT_EQ(readFile(a + QStringLiteral("/disk.txt")), QByteArray("from the disk"));
    EXPECT_EQ(log.count(QStringLiteral("\"NOTES.txt\", \"Notes.txt\" in %1 differ only in case, which %2 does not "
                                       "tell apart: none of them is copied")
                            .arg(a, s)),
              1)
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful with some warnings.")))
        << log.toStdString();
}

// NTFS through ntfs-3g tells names apart by case: every twin lands, and the run is a plain success.
TEST_F(SynchronizeDiskFormatTest, OneWayOntoNtfsCopiesEveryTwin)
{
    VX_MOUNT_DISK_OR_SKIP(FuseVolume::Ntfs);
    const QString a = folder(QStringLiteral("A"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/README.txt"), "upper"));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/Readme.txt"), "mixed"));
    const QString s = onDisk(QStringLiteral("S"));

    dropFolders(a, s, ISynchronFirstToSecond);
    const QString log = runFromButton();

    EXPECT_EQ(entriesOf(s), (std::map<std::string, std::string> {{"README.txt", "upper"}, {"Readme.txt", "mixed"}}));
    EXPECT_FALSE(log.contains(QStringLiteral("differ only in case"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
}
