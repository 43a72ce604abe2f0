#include "Road/RoadSupport.h"
#include "testsupport/DiskCopy.h"
#include "testsupport/LoopVolume.h"

#include "Platform/Files/FileUtils.h"
#include "Stowen/Log/ILogView.h"
#include "Stowen/Model/CBArchivePath.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

namespace {

// Sees every text of the status line and the log window, and every change a project reports, at the
// moment it goes out; the road test's recorder still gets them all.
struct RunWatch : ILogView, IBackupHost
{
    explicit RunWatch(Recorder& recorder)
        : rec(recorder)
    {
        previousRouter = CLogRouter::mainRouter();
        CLogRouter::setMainRouter(&router);
        previousHost = IBackupHost::setShared(this);
    }
    ~RunWatch() override
    {
        CLogRouter::setMainRouter(previousRouter);
        IBackupHost::setShared(previousHost);
    }
    void setStatusText(const QString& text) override
    {
        if (onText) {
            onText(text);
        }
    }
    void appendLog(const QString& text) override
    {
        if (onText) {
            onText(text);
        }
    }
    void eventChangedProjectStatus(IBackup* peer) override
    {
        rec.eventChangedProjectStatus(peer);
        if (onChange) {
            onChange();
        }
    }

    Recorder& rec;
    std::function<void(const QString&)> onText;
    std::function<void()> onChange;
    CLogRouter router {this, {}, [this](const QByteArray& line) {
                           rec.fileLines << QString::fromUtf8(line);
                       }};
    CLogRouter* previousRouter = nullptr;
    IBackupHost* previousHost = nullptr;
};

// Writes out everything the volume's file system holds in memory, as a test does before the moment it
// looks at.
void flushVolume(const LoopVolume& volume)
{
    const int fd = ::open(QFile::encodeName(volume.mountPoint()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::syncfs(fd), 0);
    ::close(fd);
}

// The files of a recorded archive: each volume of a split one.
QStringList recordedFiles(const QString& recordedName)
{
    const int volumes = extToSplittedArcCount(PathNames::extension(recordedName));
    if (volumes == 0) {
        return {recordedName};
    }
    const QString base = recordedName.left(recordedName.lastIndexOf(QLatin1Char('.')));
    QStringList files;
    for (int n = 0; n < volumes; ++n) {
        files << base + QLatin1Char('.') + getMultivolumeArchiveExtensionByNumber(n);
    }
    return files;
}

struct BuildRow
{
    const char* name;
    CBMethodType method;
    CBCryptMethod cipher;
    bool split;
};

class FlushedBuildTest : public RoadTest, public ::testing::WithParamInterface<BuildRow>
{
};

} // namespace

// A second build onto a volume: whenever the project records the new archive, and when the run says it
// succeeded, a copy of the disk (what a power cut or a disk pulled out at that moment leaves) holds the
// new archive whole; after the verdict it holds exactly the archives the project names, the previous full
// archive no longer among them.
TEST_P(FlushedBuildTest, WhatARunRecordsAndCallsASuccessIsOnTheDisk)
{
    const BuildRow row = GetParam();
    LoopVolume volume(QStringLiteral("Flush"), 32);
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    // Random data does not compress, so 40 KB volumes split this tree into several.
    makeTree(120000);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Flush"));
    p->m_pLocation->fillFromFullPath(volume.mountPoint());
    p->m_nMethod = row.method;
    setArchiveOptions(p, true, row.cipher, row.split);
    if (row.cipher != CBCryptNone) {
        prompts.givePassword(QStringLiteral("s3cret pw"));
    }
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const QString first = p->getArchiveName(0);
    flushVolume(volume);
    writeFile(src() + "/a.txt", "alpha, changed\n", false);

    const QString liveFolder = archiveFolder(p);
    const QString folder = liveFolder.mid(volume.mountPoint().size());
    const QString copyPath = dir.filePath(QStringLiteral("disk-copy"));
    // Every file of the archive on the copy as it is on the volume.
    const auto expectWhole = [&](const DiskCopy& copy, const QString& recorded, const char* moment) {
        for (const QString& file : recordedFiles(recorded)) {
            QFile live(liveFolder + QLatin1Char('/') + file);
            ASSERT_TRUE(live.open(QIODevice::ReadOnly)) << file.toStdString();
            const std::optional<QByteArray> onDisk = copy.file(folder + QLatin1Char('/') + file);
            ASSERT_TRUE(onDisk.has_value()) << moment << ": " << file.toStdString() << " is not on the disk";
            EXPECT_EQ(onDisk->size(), live.size()) << moment << ": " << file.toStdString();
            EXPECT_TRUE(*onDisk == live.readAll()) << moment << ": " << file.toStdString();
        }
    };

    RunWatch watch(rec);
    int recordedChecks = 0;
    QStringList checkedLists;
    watch.onChange = [&] {
        const int count = p->getArchCount();
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << p->getArchiveName(i);
        }
        // Once for each state of the archive list that names the new archive.
        if (count == 0 || names.last() == first || checkedLists.contains(names.join('\n'))) {
            return;
        }
        checkedLists << names.join('\n');
        ++recordedChecks;
        const DiskCopy copy(volume.imagePath(), copyPath);
        ASSERT_TRUE(copy.isValid()) << copy.problem().toStdString();
        expectWhole(copy, p->getArchiveName(count - 1), "as it is recorded");
    };
    std::optional<QStringList> afterVerdict;
    QStringList expected;
    watch.onText = [&](const QString& text) {
        if (afterVerdict || !text.contains(QLatin1String("has succeeded"))) {
            return;
        }
        const DiskCopy copy(volume.imagePath(), copyPath);
        ASSERT_TRUE(copy.isValid()) << copy.problem().toStdString();
        afterVerdict = copy.entries(folder);
        for (int i = 0; i < p->getArchCount(); ++i) {
            expectWhole(copy, p->getArchiveName(i), "at the verdict");
            expected << recordedFiles(p->getArchiveName(i));
        }
        // The new archive reads back from the copy.
        QByteArray joined;
        for (const QString& file : recordedFiles(p->getArchiveName(p->getArchCount() - 1))) {
            joined += copy.file(folder + QLatin1Char('/') + file).value_or(QByteArray());
        }
        writeFile(dir.filePath(QStringLiteral("from-copy.tgz")), joined, false);
        const std::optional<QStringList> members = archiveMembers(dir.filePath(QStringLiteral("from-copy.tgz")),
                                                                  row.cipher != CBCryptNone ? "s3cret pw" : QString());
        ASSERT_TRUE(members.has_value());
        EXPECT_TRUE(members->contains(QStringLiteral("src/a.txt"))) << members->join('\n').toStdString();
    };
    ASSERT_TRUE(buildNow(p));
    watch.onChange = nullptr;
    watch.onText = nullptr;

    ASSERT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(p->getArchCount(), row.method == CBMethodFull ? 1 : 2);
    EXPECT_GE(recordedChecks, 1);
    ASSERT_TRUE(afterVerdict.has_value()) << "no archive folder on the disk at the verdict";
    expected.sort();
    EXPECT_EQ(afterVerdict->join(' ').toStdString(), expected.join(' ').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Archives,
                         FlushedBuildTest,
                         ::testing::Values(BuildRow {"full", CBMethodFull, CBCryptNone, false},
                                           BuildRow {"full_split_encrypted", CBMethodFull, CBCryptAES256, true},
                                           BuildRow {"incremental", CBMethodIncremental, CBCryptNone, false}),
                         [](const ::testing::TestParamInfo<BuildRow>& info) {
                             return std::string(info.param.name);
                         });

// The disk fails while the new archive is being written out: the build fails with the reason, records
// nothing, and the previous full archive stays whole on the disk.
TEST_F(RoadTest, ABuildWhoseArchiveCannotReachTheDiskFailsAndKeepsThePreviousFull)
{
    LoopVolume volume(QStringLiteral("Flush"), 32);
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    makeTree(120000);
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Flush"));
    p->m_pLocation->fillFromFullPath(volume.mountPoint());
    p->m_nMethod = CBMethodFull;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const CBArchivePath firstRecord = p->getArchivePath(0);
    const QString folderInVolume = archiveFolder(p).mid(volume.mountPoint().size());
    flushVolume(volume);
    writeFile(src() + "/a.txt", "alpha, changed\n", false);

    RunWatch watch(rec);
    bool failed = false;
    watch.onText = [&](const QString& text) {
        // The status line says that the archive is being written to the disk: the disk goes now.
        if (!failed && text.contains(QLatin1String("to the disk"))) {
            failed = volume.failDisk();
        }
    };
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    watch.onText = nullptr;

    EXPECT_TRUE(failed) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Input/output error"))) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("has failed")));
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
    ASSERT_EQ(p->getArchCount(), 1);
    EXPECT_EQ(p->getArchiveName(0).toStdString(), firstRecord.fileName.toStdString());

    // The disk comes back: the first archive is there, whole.
    ASSERT_TRUE(volume.moveMount());
    const QString first = volume.mountPoint() + folderInVolume + QLatin1Char('/') + firstRecord.fileName;
    const std::optional<QStringList> members = archiveMembers(first);
    ASSERT_TRUE(members.has_value()) << first.toStdString();
    EXPECT_TRUE(members->contains(QStringLiteral("src/a.txt")));
}

// A restore onto a volume: a copy of the disk taken as the restore says it succeeded holds every restored
// file whole; when the disk fails while the files are written out, the restore says it failed, and why.
TEST_F(RoadTest, WhatARestoreCallsASuccessIsOnTheDisk)
{
    LoopVolume volume(QStringLiteral("Flush"), 32);
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    // Plain names: the disk copy is read through debugfs requests.
    writeFile(src() + "/a.txt", "alpha\n");
    writeFile(src() + "/big.bin", noise(120000, 7));
    writeFile(src() + "/sub/b.txt", "beta\n");
    writeFile(src() + "/sub/deep/c.bin", noise(7000, 3));
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Flush"));
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const Snapshot source = snapshot(src());

    for (const bool diskFails : {false, true}) {
        SCOPED_TRACE(diskFails ? "the disk fails" : "the disk works");
        const QString target = volume.mountPoint() + (diskFails ? "/second" : "/first");
        QDir().mkpath(target);
        RunWatch watch(rec);
        std::optional<DiskCopy> copy;
        bool failed = false;
        watch.onText = [&](const QString& text) {
            if (diskFails && !failed && text.contains(QLatin1String("to the disk"))) {
                failed = volume.failDisk();
            }
            if (!copy && text.contains(QLatin1String("has succeeded"))) {
                copy.emplace(volume.imagePath(), dir.filePath(QStringLiteral("disk-copy")));
            }
        };
        rec.fileLines.clear();
        ASSERT_TRUE(restoreNow(p, 0, target));
        watch.onText = nullptr;

        if (diskFails) {
            EXPECT_TRUE(failed) << rec.fileLines.join('\n').toStdString();
            EXPECT_TRUE(rec.logged(QStringLiteral("Input/output error"))) << rec.fileLines.join('\n').toStdString();
            EXPECT_TRUE(rec.logged(QStringLiteral("has failed")));
            EXPECT_FALSE(copy.has_value());
            continue;
        }
        ASSERT_TRUE(copy.has_value()) << rec.fileLines.join('\n').toStdString();
        ASSERT_TRUE(copy->isValid()) << copy->problem().toStdString();
        int files = 0;
        for (const auto& [path, entry] : source) {
            if (entry.kind != 'f') {
                continue;
            }
            ++files;
            const QString restored = target.mid(volume.mountPoint().size()) + "/src" + path;
            const std::optional<QByteArray> onDisk = copy->file(restored);
            ASSERT_TRUE(onDisk.has_value()) << path.toStdString() << " is not on the disk";
            EXPECT_TRUE(*onDisk == entry.data) << path.toStdString();
        }
        EXPECT_EQ(files, 4);
    }
}

// A chosen item that is a link leading round in a loop: the restore to the original places gives it back
// as it was, and the wait for the disk passes over it (nothing was written through it).
TEST_F(RoadTest, ARestoreToTheOriginalPlacesPassesOverAnItemThatIsALinkLoop)
{
    writeFile(src() + "/a.txt", "alpha\n");
    const QString loopA = dir.filePath(QStringLiteral("loopa"));
    const QString loopB = dir.filePath(QStringLiteral("loopb"));
    ASSERT_TRUE(QFile::link(loopB, loopA));
    ASSERT_TRUE(QFile::link(loopA, loopB));
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Loop"));
    ASSERT_FALSE(p->addItemFromDisk(loopA).isNull());
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(QFile::remove(src() + "/a.txt"));

    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 0, QString()));
    const std::string log = rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log;
    EXPECT_FALSE(rec.logged(QStringLiteral("has failed"))) << log;
    EXPECT_FALSE(rec.logged(QStringLiteral("to the disk"))) << log;
    QFile restored(src() + "/a.txt");
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), QByteArray("alpha\n"));
    EXPECT_EQ(QFile::symLinkTarget(loopA), loopB);
}

// A restore chain stopped while the disk takes what its first archive gave (the wait held for a while, as
// a slow disk holds it): the chain's later archive is never read, the restore says it failed, and no job
// is left counted.
TEST_F(RoadTest, ARestoreChainStoppedWhileItWaitsForTheDiskReadsNoFurtherArchive)
{
    writeFile(src() + "/a.txt", "alpha\n");
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Chain"));
    p->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(buildNow(p));
    writeFile(src() + "/a.txt", "alpha, changed\n", false);
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();

    FileUtils::setFlushHold(1500);
    const auto unhold = qScopeGuard([] {
        FileUtils::setFlushHold(0);
    });
    RunWatch watch(rec);
    bool stopAsked = false;
    watch.onText = [&](const QString& text) {
        if (!stopAsked && text.contains(QLatin1String("to the disk"))) {
            stopAsked = true;
            QTimer::singleShot(200, [&p] {
                p->getBackupPeer()->stopTar();
            });
        }
    };
    rec.fileLines.clear();
    ASSERT_TRUE(restoreNow(p, 1, out()));
    watch.onText = nullptr;
    const std::string log = rec.fileLines.join('\n').toStdString();

    EXPECT_TRUE(stopAsked) << log;
    EXPECT_EQ(rec.fileLines.filter(QStringLiteral("Restoring from archive")).size(), 1) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("has failed"))) << log;
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << log;
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
    EXPECT_EQ(p->m_nRunningJobs, 0);
    EXPECT_FALSE(p->getBackupPeer()->isInProcess());
}

namespace {

// Remounts a test's own volume read-only or writable again, as a failing stick or a file system error
// turns it read-only.
bool remount(const LoopVolume& volume, bool readOnly)
{
    return QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-o"),
                              readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"),
                              volume.mountPoint()})
        == 0;
}

} // namespace

// The destination turns read-only while the disk takes build 2's archive: the previous full archive
// cannot be removed. The log names it with the reason and the folder where it stays, and the build ends
// with warnings. A build stopped at that moment names its own archive that stays the same way, and so
// does one that fails as the volume is lazily unmounted then.
TEST_F(RoadTest, WhatABuildCannotRemoveIsNamedWithItsFolder)
{
    LoopVolume volume(QStringLiteral("Flush"), 32);
    if (!volume.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Flush"));
    p->m_pLocation->fillFromFullPath(volume.mountPoint());
    p->m_nMethod = CBMethodFull;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();
    const QString first = p->getArchiveName(0);
    const QString folder = archiveFolder(p);

    FileUtils::setFlushHold(1500);
    const auto unhold = qScopeGuard([&volume] {
        FileUtils::setFlushHold(0);
        (void)remount(volume, false);
        // The waiting process of a stopped build holds the archive open until its hold ends: only then can
        // the volume be unmounted.
        QThread::msleep(1600);
    });
    RunWatch watch(rec);
    bool stop = false;
    bool detach = false;
    bool readOnly = false;
    watch.onText = [&](const QString& text) {
        if (readOnly || !text.contains(QLatin1String("to the disk"))) {
            return;
        }
        readOnly = detach
            ? QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), volume.mountPoint()}) == 0
            : remount(volume, true);
        if (stop) {
            QTimer::singleShot(200, [&p] {
                p->getBackupPeer()->stopTar();
            });
        }
    };
    writeFile(src() + "/a.txt", "alpha, changed\n", false);
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    std::string log = rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(readOnly) << log;
    EXPECT_TRUE(rec.logged(
        QStringLiteral("The previous archive \"%1\" stays in \"%2\": it could not be removed").arg(first, folder)))
        << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("Read-only file system"))) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings or errors."))) << log;
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded"))) << log;
    ASSERT_EQ(p->getArchCount(), 1) << log;
    EXPECT_NE(p->getArchiveName(0), first);
    EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + first));

    ASSERT_TRUE(remount(volume, false));
    stop = true;
    readOnly = false;
    writeFile(src() + "/a.txt", "alpha, changed again\n", false);
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    log = rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(readOnly) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("Terminated by user"))) << log;
    const QStringList stays = rec.fileLines.filter(QStringLiteral(" of this build stays in \"%1\"").arg(folder));
    ASSERT_EQ(stays.size(), 1) << log;
    EXPECT_TRUE(stays.front().contains(QLatin1String("Read-only file system"))) << log;
    EXPECT_EQ(p->getArchCount(), 1) << log;

    // The volume is lazily unmounted during the wait: the build fails, and its archive stays on the
    // volume, which the folder no longer leads to.
    ASSERT_TRUE(remount(volume, false));
    stop = false;
    detach = true;
    readOnly = false;
    writeFile(src() + "/a.txt", "alpha, changed once more\n", false);
    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    watch.onText = nullptr;
    log = rec.fileLines.join('\n').toStdString();
    ASSERT_TRUE(readOnly) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("has failed"))) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral(" of this build stays in \"%1\": it could not be removed (the folder no "
                                          "longer leads to the disk that holds it).")
                               .arg(folder)))
        << log;
}

// A file that the user puts at the name of the run's archive while the disk takes it (the archive moved
// aside first) is not the run's to remove: a Stop at that moment leaves it as it is.
TEST_F(RoadTest, AStopDuringTheWaitForTheDiskRemovesOnlyTheFilesTheRunWrote)
{
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Named"));
    p->m_nMethod = CBMethodFull;
    FileUtils::setFlushHold(1500);
    const auto unhold = qScopeGuard([] {
        FileUtils::setFlushHold(0);
    });
    RunWatch watch(rec);
    QString taken;
    watch.onText = [&](const QString& text) {
        static const QRegularExpression writing(QStringLiteral("Writing \"([^\"]+)\" to the disk"));
        const QRegularExpressionMatch match = writing.match(text);
        if (!taken.isEmpty() || !match.hasMatch()) {
            return;
        }
        taken = QDir(archiveFolder(p)).filePath(match.captured(1));
        ASSERT_TRUE(QFile::rename(taken, taken + QStringLiteral(".moved")));
        writeFile(taken, "the user's own file", false);
        QTimer::singleShot(200, [&p] {
            p->getBackupPeer()->stopTar();
        });
    };
    ASSERT_TRUE(buildNow(p));
    watch.onText = nullptr;
    const std::string log = rec.fileLines.join('\n').toStdString();
    ASSERT_FALSE(taken.isEmpty()) << log;
    EXPECT_TRUE(rec.logged(QStringLiteral("Terminated by user"))) << log;
    EXPECT_TRUE(
        rec.logged(QStringLiteral("\"%1\" is not removed: it is no longer the file this build wrote.").arg(taken)))
        << log;
    EXPECT_EQ(p->getArchCount(), 0) << log;
    QFile kept(taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << log;
    EXPECT_EQ(kept.readAll(), QByteArray("the user's own file"));
}
