/*
 * Checks how volume facts are read and how they decide whether a clone may go ahead. Text answers
 * run through IDiskutil::parseAnswer into a key/value map, IDiskutil turns that map into yes/no
 * properties, and factsFrom packs those into CloneDisks::Facts for the status table. The first two
 * tests work mainly on fixed answers and need no volume. The last two mount loop volumes to check
 * refused destinations and the bundled tool itself, and skip where loop devices cannot be had.
 */
#include "Synchronizer/Cloning/CloneDisks.h"
#include "Synchronizer/Cloning/IDiskutil.h"

#include "testsupport/LoopVolume.h"
#include "testsupport/ProcessFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Answers as the stand-in prints them.
const char* const kExt4Answer = "   Device Node: /dev/loop3\n"
                                "   Volume Name: Data\n"
                                "   File System Personality: Case-sensitive EXT4\n"
                                "   Type (Bundle): ext4\n"
                                "   Volume UUID: 0B7C1E2A-4C8E-4F0E-9D52-7A1C2B3D4E5F\n"
                                "   Unix Metadata: Yes\n"
                                "   Read-Only Volume: No\n"
                                "   Bootable: Not bootable\n"
                                "   OS Can Be Installed: No\n";
// The carriage returns have to be stripped by the parser. There is no "Read-Only Volume" line and
// no "Bootable" line here, so the defaults for missing keys are used as well.
const char* const kVfatAnswer = "   Device Node: /dev/sdb1\r\n"
                                "   File System Personality: VFAT\r\n"
                                "   Unix Metadata: No\r\n";
// An answer of the older system with a bootable system volume.
const char* const kBootableHfsAnswer = "File System Personality: Case-sensitive Journaled HFS+\n"
                                       "Bootable:      Is bootable\n"
                                       "Volume UUID: 11111111-2222-3333-4444-555555555555\n";

// Feeds the answer in through setFacts, so no tool is run. refusedAsDestination is not set here; a
// test that needs it changes its own copy.
CloneDisks::Facts factsFrom(const char* answer, uint64_t totalMB, uint64_t freeMB, bool system = false)
{
    IDiskutil diskutil;
    diskutil.setFacts(IDiskutil::parseAnswer(answer));
    CloneDisks::Facts facts;
    // HFS+ counts by its personality, because kBootableHfsAnswer carries no "Unix Metadata" line.
    facts.unixMetadata = diskutil.keepsUnixMetadata() || diskutil.isHFSp();
    facts.caseSensitive = diskutil.isCaseSensitive();
    facts.bootable = diskutil.isBootable();
    // Only the exact word "Yes" makes a volume read-only, so an answer without this line counts as
    // writable.
    facts.writable = diskutil.strForKey(QStringLiteral("Read-Only Volume")) != QLatin1String("Yes");
    facts.system = system;
    facts.totalMB = totalMB;
    facts.freeMB = freeMB;
    return facts;
}

TEST(IDiskutilTest, AnswerLinesBecomeFacts)
{
    // "A" is first 1, then the later line replaces it with 2, trimmed of blanks and the carriage
    // return. The line without a colon, the one with an empty key and "B" with no value are
    // dropped. "C" is split at its first colon only, which leaves two entries.
    const QMap<QString, QString> facts = IDiskutil::parseAnswer("  A: 1\nno colon\n: empty key\nB:\nA:  2  \r\nC: x: y\n");
    EXPECT_EQ(facts.value(QStringLiteral("A")), QStringLiteral("2"));
    EXPECT_FALSE(facts.contains(QStringLiteral("B")));
    EXPECT_EQ(facts.value(QStringLiteral("C")), QStringLiteral("x: y"));
    EXPECT_EQ(facts.size(), 2);

    IDiskutil diskutil;
    diskutil.setFacts(IDiskutil::parseAnswer(kBootableHfsAnswer));
    EXPECT_TRUE(diskutil.isBootable());
    EXPECT_TRUE(diskutil.isHFSp());
    EXPECT_TRUE(diskutil.isCaseSensitive());
    // setFacts replaces the earlier answer as a whole, so nothing of "Is bootable" remains. This
    // answer also uses the shorter key "File System", and its value comes back in capitals.
    diskutil.setFacts(IDiskutil::parseAnswer("OS Can Be Installed: No\nFile System: hfs\n"));
    EXPECT_FALSE(diskutil.isBootable());
    EXPECT_EQ(diskutil.fileSystem(), QStringLiteral("HFS"));

    // Without the tool there are no facts at all.
    diskutil.setToolPath(QStringLiteral("/nonexistent/diskutil"));
    EXPECT_FALSE(diskutil.getDiskInfo(QStringLiteral("/")));
    // The facts set a few lines above must be gone: a failed lookup that kept them would describe
    // this volume with the answer of another one.
    EXPECT_TRUE(diskutil.facts().isEmpty());
    EXPECT_FALSE(diskutil.isBootable());
}

TEST(CloneChecksTest, TableGivesTheFirstRowThatApplies)
{
    // 100000 MB in all less 20000 MB free gives 80000 MB to copy, exactly the whole size of
    // ext4Small. The table expects a warning there, so an equal size is not enough.
    const CloneDisks::Facts ext4Big = factsFrom(kExt4Answer, 100000, 20000);
    const CloneDisks::Facts ext4Small = factsFrom(kExt4Answer, 80000, 80000);
    const CloneDisks::Facts vfat = factsFrom(kVfatAnswer, 100000, 100000);
    // Each copy of ext4Big below changes a single field, so its row depends on that one check.
    CloneDisks::Facts readOnly = ext4Big;
    readOnly.writable = false;
    CloneDisks::Facts refused = ext4Big;
    refused.refusedAsDestination = true;
    CloneDisks::Facts insensitive = ext4Big;
    insensitive.caseSensitive = false;
    // The same answer with and without the system flag: a source must be bootable and the system
    // volume to count as bootable, while bootDestination passes without the flag.
    const CloneDisks::Facts bootSystem = factsFrom(kBootableHfsAnswer, 100000, 90000, true);
    const CloneDisks::Facts bootNoSystem = factsFrom(kBootableHfsAnswer, 100000, 90000, false);
    const CloneDisks::Facts bootDestination = factsFrom(kBootableHfsAnswer, 200000, 200000);

    struct Row
    {
        int sourceTag;
        int destinationTag;
        const CloneDisks::Facts* source;
        const CloneDisks::Facts* destination;
        // When set, a VFAT destination gets past the file system check, and a destination
        // answering "Not bootable" can still give "Clone may be bootable".
        bool tiger;
        const char* text;
        CloneDisks::Icon icon;
        // Independent of the icon: too little space is a warning with true, equal tags are an
        // error with false, and an inaccessible volume is an error with true.
        bool result;
    };
    // Several conditions can hold at once and the earliest check wins. ext4Big to ext4Small also
    // has a source that is not bootable, yet the text about space is expected.
    const Row rows[] = {
        {1000, 1, nullptr, &ext4Big, false, "Source or destination is not accessible", CloneDisks::IconError, true},
        {0, 1001, &ext4Big, nullptr, false, "Source or destination is not accessible", CloneDisks::IconError, true},
        {1005, 1, nullptr, &ext4Big, false, "Select source and destination", CloneDisks::IconWarning, false},
        {1, 1, &ext4Big, &ext4Big, false, "Source and destination must differ", CloneDisks::IconError, false},
        {0, 1, &ext4Big, &refused, false, "This volume cannot be a clone destination", CloneDisks::IconError, false},
        {0, 1, &ext4Big, &vfat, false,
         "A Linux file system (such as ext4) is required for source and destination", CloneDisks::IconError, false},
        {0, 1, &vfat, &ext4Big, false,
         "A Linux file system (such as ext4) is required for source and destination", CloneDisks::IconError, false},
        {0, 1, &ext4Big, &readOnly, false, "Destination is read only", CloneDisks::IconError, false},
        // 80 000 MB used against 80 000 MB in all.
        {0, 1, &ext4Big, &ext4Small, false, "Destination has insufficient space", CloneDisks::IconWarning, true},
        {0, 1, &ext4Big, &vfat, true, "Clone will not be bootable (Source is not bootable)", CloneDisks::IconWarning, true},
        {0, 1, &bootSystem, &ext4Big, true, "Clone may be bootable", CloneDisks::IconOk, true},
        // Case-sensitive source, destination not: even when both could start the computer.
        {0, 1, &bootSystem, &insensitive, false,
         "Case-sensitive HFS+ recommended for destination", CloneDisks::IconWarning, true},
        // Every Linux volume answers "Not bootable".
        {0, 1, &ext4Big, &ext4Big, false, "Clone will not be bootable (Source is not bootable)", CloneDisks::IconWarning, true},
        {0, 1, &bootNoSystem, &bootDestination, false,
         "Clone will not be bootable (Source is not bootable)", CloneDisks::IconWarning, true},
        {0, 1, &bootSystem, &ext4Big, false,
         "Clone will not be bootable (Destination is not bootable)", CloneDisks::IconWarning, true},
        {0, 1, &bootSystem, &bootDestination, false, "Clone may be bootable", CloneDisks::IconOk, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        // The facts pointer is null for the tags from 1000 up, so those tags must be answered
        // before any facts are read.
        const CloneDisks::Status status =
            CloneDisks::defineCloneParamsStatus(row.sourceTag, row.destinationTag, row.source, row.destination, row.tiger);
        EXPECT_EQ(status.text, QString::fromUtf8(row.text)) << "row " << index;
        EXPECT_EQ(status.icon, row.icon) << "row " << index;
        EXPECT_EQ(status.result, row.result) << "row " << index;
        ++index;
    }
}

TEST(CloneChecksTest, SystemAndSourceVolumesAreNeverDestinations)
{
    QString reason;
    EXPECT_TRUE(CloneDisks::isRefusedDestination(QStringLiteral("/"), QString(), &reason));
    EXPECT_FALSE(reason.isEmpty());
    // A path that does not exist is refused too, and the reason argument may be left out.
    EXPECT_TRUE(CloneDisks::isRefusedDestination(QStringLiteral("/nonexistent-volume"), QString()));

    LoopVolume source(QStringLiteral("SRC"));
    LoopVolume destination(QStringLiteral("DST"));
    // The skip comes after the checks above, so those still run on a machine without loop devices.
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    // An unrelated loop volume is accepted, which shows that the refusals below come from the
    // source and not from the kind of volume.
    EXPECT_FALSE(CloneDisks::isRefusedDestination(destination.mountPoint(), source.mountPoint()));
    EXPECT_TRUE(CloneDisks::isRefusedDestination(source.mountPoint(), source.mountPoint()));
    // The source mounted a second time elsewhere is still the source.
    const QString bind = source.bindElsewhere();
    ASSERT_FALSE(bind.isEmpty());
    // The two paths differ here, so comparing path strings alone would let the source through.
    EXPECT_TRUE(CloneDisks::isRefusedDestination(bind, source.mountPoint()));
}

TEST(CloneChecksTest, StandInDiskutilAnswersForARealVolume)
{
    LoopVolume volume(QStringLiteral("Clone Data"));
    if (!volume.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    IDiskutil diskutil;
    // The path must be set before findDiskutil, so that the bundled tool is the one tested. The
    // two asserts after it stop the test early, since every later check needs its facts.
    diskutil.setToolPath(ProcessFixtures::bundleResource(QStringLiteral("diskutil")));
    ASSERT_TRUE(diskutil.findDiskutil());
    ASSERT_TRUE(diskutil.getDiskInfo(volume.mountPoint()));
    EXPECT_EQ(diskutil.strForKey(QStringLiteral("Volume Name")), QStringLiteral("Clone Data"));
    EXPECT_EQ(diskutil.strForKey(QStringLiteral("Mount Point")), volume.mountPoint());
    EXPECT_FALSE(diskutil.volumeUUID().isEmpty());
    EXPECT_TRUE(diskutil.keepsUnixMetadata());
    EXPECT_TRUE(diskutil.isCaseSensitive());
    EXPECT_FALSE(diskutil.isBootable());
    EXPECT_FALSE(diskutil.isHFSp());

    // A user who may not open the disk device still gets the UUID.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(volume.mountPoint()).absolutePath()).constData(), 0755), 0);
    QProcess asNobody;
    // The arguments go as a list without a shell, so a blank in the mount point does no harm.
    // Clearing the supplementary groups matters because one of them could still grant access to
    // the device.
    asNobody.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=nobody"),
                    QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"),
                    diskutil.diskutilTollPath(),
                    QStringLiteral("info"),
                    volume.mountPoint()});
    // Also false when setpriv could not be started; the limit is 30 seconds.
    ASSERT_TRUE(asNobody.waitForFinished(30000));
    const QMap<QString, QString> facts = IDiskutil::parseAnswer(asNobody.readAllStandardOutput());
    if (QFile::exists(QStringLiteral("/run/udev/data")) || QFile::exists(QStringLiteral("/dev/disk/by-uuid"))) {
        // Either place can supply the UUID without opening the device, so it must equal the one
        // read above under the test's own user.
        EXPECT_EQ(facts.value(QStringLiteral("Volume UUID")), diskutil.volumeUUID());
    } else {
        // No udev here: nothing but the device itself knows the UUID.
        EXPECT_EQ(facts.value(QStringLiteral("Mount Point")), volume.mountPoint());
    }

    // Answers of the wrong kind.
    QProcess wrong;
    wrong.start(diskutil.diskutilTollPath(), {QStringLiteral("info"), QStringLiteral("/nonexistent")});
    ASSERT_TRUE(wrong.waitForFinished(30000));
    // A path that is not there has to be reported through the exit code, which is only meaningful
    // once the process has finished.
    EXPECT_EQ(wrong.exitCode(), 1);
}

} // namespace
