#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "testsupport/DiskCopy.h"
#include "testsupport/FstabScope.h"
#include "testsupport/FuseVolume.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/ProcessFixtures.h"
#include "testsupport/ScratchMount.h"
#include "testsupport/SynchronFakes.h"
#include "testsupport/VolumeFixture.h"

#include "RsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace RsyncTestSupport;

// Each test gets its own list (with a recording screen) and the real processor running /usr/bin/rsync.
class ISynchronProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_list = std::make_unique<ISynchronContainer>();
        m_list->setInterfaceController(&m_host);
        auto processor = std::make_unique<ISynchronProcessor>();
        m_processor = processor.get();
        m_processor->setToolPath(rsyncPath());
        m_list->setRunner(std::move(processor));
    }
    void TearDown() override
    {
        m_list->setInterfaceController(nullptr);
        m_list.reset();
    }

    CObjPointer<ISynchron> project(const fs::path& first, const fs::path& second, int direction = 0)
    {
        CObjPointer<ISynchron> p = m_list->createNewSynchron(QStringLiteral("Run"), ISynchronTypeSynchronize);
        p->setExcludeInvisible(false);
        p->setOptionConsiderModDate(false);
        p->setFirstFolder(QString::fromStdString(first.native()));
        p->setSecondFolder(QString::fromStdString(second.native()));
        p->setDirection(direction);
        return p;
    }

    // Saves the list and reads it again with a new list, as when the application starts again.
    void restartList()
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ISynchronContainer::projectsFilePath()).path()));
        ASSERT_TRUE(m_list->save());
        TearDown();
        SetUp();
    }
    CObjPointer<ISynchron> projectNamed(const QString& name) const
    {
        return synchronNamed(*m_list, name);
    }

    void run(const CObjPointer<ISynchron>& p, const std::function<void()>& whileRunning = {})
    {
        runSynchronToEnd(*m_list, m_host, p, whileRunning, 30000);
    }

    QStringList texts() const
    {
        return m_host.texts();
    }
    // The final result line of the last run.
    QString resultLine() const
    {
        return m_host.resultLine();
    }

    TempTree m_dir;
    RecordingSynchronHost m_host;
    std::unique_ptr<ISynchronContainer> m_list;
    ISynchronProcessor* m_processor = nullptr;
};

std::map<std::string, Entry> withoutOutsideLink(std::map<std::string, Entry> entries)
{
    entries.erase("outside link");
    return entries;
}

TEST_F(ISynchronProcessorTest, OneWayAndReverseCopyTheHostileTree)
{
    for (int direction : {0, 1}) {
        const fs::path a = m_dir.path() / ("a" + std::to_string(direction));
        const fs::path b = m_dir.path() / ("b" + std::to_string(direction));
        const fs::path& source = direction == 0 ? a : b;
        const fs::path& destination = direction == 0 ? b : a;
        makeHostileTree(source);
        fs::create_directories(destination);
        writeFile(destination / "stale.txt", "gone after the run\n");

        CObjPointer<ISynchron> p = project(a, b, direction);
        p->setOptionDelete(true);
        run(p);

        // The link out of the tree is kept back by --safe-links, and named.
        EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."))
            << texts().join(u'\n').toStdString();
        EXPECT_EQ(texts().filter(QStringLiteral("\"outside link\" was not copied")).size(), 1);
        EXPECT_TRUE(p->lastSyncDate().isValid());
        const auto copied = snapshot(destination);
        std::string diff;
        EXPECT_TRUE(sameEntries(withoutOutsideLink(snapshot(source)), copied, &diff)) << diff;
        // Hard links stay linked, and the sparse file keeps its size.
        EXPECT_EQ(copied.at("hard a").inode, copied.at("docs/a.txt").inode);
        EXPECT_EQ(copied.at("sparse.bin").size, 8u * 1024 * 1024 + 3);
        const RsyncStatistics& stats = m_processor->lastStatistics();
        EXPECT_EQ(stats.files, snapshot(source).size() + 1);
        EXPECT_EQ(stats.createdFiles, copied.size());
        EXPECT_EQ(stats.deletedFiles, 1u);
        EXPECT_TRUE(
            texts().contains(QStringLiteral("Number of files: %1 (reg: 15, dir: 5, link: 3)").arg(stats.files)));
        EXPECT_FALSE(m_processor->isRunning() && m_processor->runningSynchron());
    }
}

// A one-way run with deleting on, from a folder to a second mount of a folder inside it, would copy
// the source into itself and delete its own files: it never starts.
TEST_F(ISynchronProcessorTest, EndsNestedThroughABindMountNeverRun)
{
    const fs::path a = m_dir.path() / "A";
    const fs::path n = m_dir.path() / "N";
    writeFile(a / "sub" / "keep", "keep\n");
    writeFile(a / "top", "top\n");
    fs::create_directories(n);
    BindMount bound(QString::fromStdString((a / "sub").native()), QString::fromStdString(n.native()));
    if (!bound.isMounted()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    CObjPointer<ISynchron> p = project(a, n);
    p->setOptionDelete(true);
    EXPECT_FALSE(p->isReady());
    run(p);

    EXPECT_EQ(resultLine(), QStringLiteral("Synchronize failed")) << texts().join(u'\n').toStdString();
    EXPECT_TRUE(texts().contains(QStringLiteral("The two folders are the same, or one lies inside the other.")));
    for (const QString& line : texts()) {
        EXPECT_FALSE(line.startsWith(QLatin1String("command line:"))) << line.toStdString();
    }
    EXPECT_TRUE(fs::exists(a / "sub" / "keep"));
    EXPECT_FALSE(fs::exists(a / "sub" / "sub"));
    EXPECT_FALSE(fs::exists(a / "sub" / "top"));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(ISynchronProcessorTest, TwoWayBringsBothSidesTogetherWithoutDeleting)
{
    const fs::path a = m_dir.path() / "a";
    const fs::path b = m_dir.path() / "b";
    makeHostileTree(a);
    writeFile(b / "only in b.txt", "b\n");
    writeFile(b / "docs" / "c.txt", "gamma\n");
    CObjPointer<ISynchron> p = project(a, b, ISynchronBothWays);
    p->setOptionDelete(true); // never used both ways
    EXPECT_TRUE(m_processor->prepareTaskArgs().isEmpty()); // no pass yet
    run(p);

    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."));
    EXPECT_EQ(texts().filter(QStringLiteral("\"outside link\" was not copied")).size(), 1);
    EXPECT_EQ(m_processor->pass(), 2);
    auto inA = withoutOutsideLink(snapshot(a));
    auto inB = snapshot(b);
    std::string diff;
    EXPECT_TRUE(sameEntries(inA, inB, &diff)) << diff;
    EXPECT_TRUE(inA.count("only in b.txt"));
    EXPECT_TRUE(inB.count("rsync notes.txt"));
    EXPECT_TRUE(p->lastSyncDate().isValid());
    // The second pass carried only what the second folder alone had.
    EXPECT_EQ(m_processor->lastStatistics().transferredFiles, 2u);
}

// Both ends of a two-way run on volumes of their own: a copy of each disk taken as the run says it
// succeeded holds what the run copied onto it. When a disk fails while the copies are written out, the
// run fails with the reason and keeps its last date.
TEST_F(ISynchronProcessorTest, WhatARunCallsASuccessIsOnTheDisk)
{
    LoopVolume first(QStringLiteral("First"), 16);
    LoopVolume second(QStringLiteral("Second"), 16);
    if (!first.isMounted() || !second.isMounted()) {
        GTEST_SKIP() << "no loop volume here";
    }
    const fs::path a = first.mountPoint().toStdString() + "/a";
    const fs::path b = second.mountPoint().toStdString() + "/b";
    const std::string toB(70000, 'b');
    const std::string toA(90000, 'a');
    writeFile(a / "docs" / "for b.txt", toB);
    writeFile(b / "for a.txt", toA);
    for (const LoopVolume* volume : {&first, &second}) {
        ASSERT_TRUE(runTool({QStringLiteral("sync"), QStringLiteral("-f"), volume->mountPoint()}).exitStatus == 0);
    }
    const auto unhook = qScopeGuard([this] {
        m_host.onText = nullptr;
    });

    std::optional<DiskCopy> firstCopy;
    std::optional<DiskCopy> secondCopy;
    m_host.onText = [&](const QString& text) {
        if (!firstCopy && text == QLatin1String("Synchronization was successful.")) {
            firstCopy.emplace(first.imagePath(), m_dir.qpath() + "/first-copy");
            secondCopy.emplace(second.imagePath(), m_dir.qpath() + "/second-copy");
        }
    };
    CObjPointer<ISynchron> p = project(a, b, ISynchronBothWays);
    run(p);
    ASSERT_TRUE(firstCopy.has_value()) << texts().join(u'\n').toStdString();
    ASSERT_TRUE(firstCopy->isValid()) << firstCopy->problem().toStdString();
    ASSERT_TRUE(secondCopy->isValid()) << secondCopy->problem().toStdString();
    const QByteArray inB = secondCopy->file(QStringLiteral("/b/docs/for b.txt")).value_or("missing");
    const QByteArray inA = firstCopy->file(QStringLiteral("/a/for a.txt")).value_or("missing");
    EXPECT_TRUE(inB.toStdString() == toB) << "on the disk: " << inB.size() << " bytes";
    EXPECT_TRUE(inA.toStdString() == toA) << "on the disk: " << inA.size() << " bytes";

    writeFile(a / "later.txt", std::string(50000, 'l'));
    p->setDirection(ISynchronFirstToSecond);
    const QDateTime lastDate = p->lastSyncDate();
    bool failed = false;
    m_host.onText = [&](const QString& text) {
        if (!failed && text.contains(QLatin1String("to the disk"))) {
            failed = second.failDisk();
        }
    };
    run(p);
    const QString log = texts().join(u'\n');
    EXPECT_TRUE(failed) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Input/output error"))) << log.toStdString();
    EXPECT_TRUE(texts().contains(QStringLiteral("Synchronize failed"))) << log.toStdString();
    EXPECT_EQ(p->lastSyncDate(), lastDate);
}

// The arguments of each logged command line of the last run.
QList<QStringList> loggedCommandLines(const QStringList& texts)
{
    QList<QStringList> lines;
    for (const QString& text : texts) {
        if (text.startsWith(QLatin1String("command line: sudo"))) {
            lines << text.mid(18).split(QStringLiteral("  "), Qt::SkipEmptyParts);
        }
    }
    return lines;
}

// A folder below the GVfs FUSE folder is a share: every pass with it carries no modes, owners or
// extended attributes, and the modes the share makes up (rwx for the owner of everything) never reach
// the local side. The share here is a fixture folder that the mount table calls a GVfs mount.
TEST_F(ISynchronProcessorTest, AnEndOnAShareCarriesNoModesOwnersOrAttributes)
{
    VolumeFixture fx;
    fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
    const QString gvfs = fx.makeFolder(QStringLiteral("gvfs"));
    fx.addMount(gvfs, QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("gvfsd-fuse"));
    const fs::path share =
        fx.makeFolder(QStringLiteral("gvfs/smb-share:server=localhost,share=pub/Sync")).toStdString();
    CVolumeMounter mounter(fx.roots(), nullptr);
    CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(&mounter);

    const fs::path local = m_dir.path() / "local";
    const auto put = [&](const std::string& name, const std::string& content, mode_t localMode) {
        writeFile(local / name, content);
        writeFile(share / name, content);
        fs::last_write_time(share / name, fs::last_write_time(local / name));
        ::chmod((local / name).c_str(), localMode);
        ::chmod((share / name).c_str(), 0700);
    };
    put("a.txt", "alpha\n", 0644);
    put("tool.sh", "#!/bin/sh\n", 0755);
    put("sub/b.txt", "beta\n", 0640);
    ::chmod((local / "sub").c_str(), 0750);
    ::chmod((share / "sub").c_str(), 0700);
    writeFile(share / "from share.txt", "new\n");
    ::chmod((share / "from share.txt").c_str(), 0700);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const auto modeOf = [](const fs::path& path) {
        struct stat st = {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    };

    CObjPointer<ISynchron> fromShare = project(local, share, ISynchronSecondToFirst);
    run(fromShare);
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful.")) << texts().join(u'\n').toStdString();
    EXPECT_EQ(modeOf(local / "a.txt"), 0644u);
    EXPECT_EQ(modeOf(local / "tool.sh"), 0755u);
    EXPECT_EQ(modeOf(local / "sub"), 0750u);
    EXPECT_EQ(modeOf(local / "sub/b.txt"), 0640u);
    // A new file gets the modes of anything made here, not the share's rwx.
    EXPECT_EQ(modeOf(local / "from share.txt"), 0666u & ~mask);
    EXPECT_EQ(snapshot(local).at("from share.txt").content, "new\n");
    const QList<QStringList> oneWay = loggedCommandLines(texts());
    ASSERT_EQ(oneWay.size(), 1);
    EXPECT_TRUE(oneWay[0].contains(QStringLiteral("--chmod=Dugo=rwx,Fugo=rw"))) << oneWay[0].join(u' ').toStdString();

    CObjPointer<ISynchron> both = project(local, share, ISynchronBothWays);
    run(both);
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful.")) << texts().join(u'\n').toStdString();
    const QList<QStringList> twoWay = loggedCommandLines(texts());
    ASSERT_EQ(twoWay.size(), 2);
    for (const QStringList& arguments : twoWay) {
        EXPECT_FALSE(arguments.contains(QStringLiteral("-X"))) << arguments.join(u' ').toStdString();
        EXPECT_FALSE(arguments.contains(QStringLiteral("-pgo"))) << arguments.join(u' ').toStdString();
    }
    // Onto the share rsync asks for the modes the share shows; from it, for the local defaults.
    EXPECT_TRUE(twoWay[0].contains(QStringLiteral("--chmod=u=rwx,go="))) << twoWay[0].join(u' ').toStdString();
    EXPECT_TRUE(twoWay[1].contains(QStringLiteral("--chmod=Dugo=rwx,Fugo=rw"))) << twoWay[1].join(u' ').toStdString();
    EXPECT_EQ(modeOf(local / "a.txt"), 0644u);

    // Two local folders keep every option.
    const fs::path other = m_dir.path() / "other";
    fs::create_directories(other);
    run(project(local, other));
    const QList<QStringList> localRun = loggedCommandLines(texts());
    ASSERT_EQ(localRun.size(), 1);
    EXPECT_TRUE(localRun[0].contains(QStringLiteral("-X")));
    EXPECT_TRUE(localRun[0].contains(QStringLiteral("-pgo")));
    EXPECT_EQ(modeOf(other / "tool.sh"), 0755u);

    CVolumeMounter::setSharedVolumeMounter(previous == &g_volumeMounter ? nullptr : previous);
}

// A FUSE file system whose type names no driver is known by a probe of the folder the run writes into:
// here a FAT32 disk through fusefat that the mount table calls "fuse.mystery". It refuses chmod, so the
// pass carries no modes, owners, attributes or links and asks for the modes the disk shows (rsync would
// fail on every file otherwise); it finds the probe file by its name in the other case, so the source's
// twins are left out and named.
TEST_F(ISynchronProcessorTest, AFuseEndThatNoTypeNamesIsProbed)
{
    FuseVolume disk(FuseVolume::Fat32);
    if (!disk.isMounted()) {
        GTEST_SKIP() << disk.skipReason().toStdString();
    }
    VolumeFixture fx;
    fx.addMount(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/fixture-root"));
    fx.addMount(disk.mountPoint(), QStringLiteral("fuse.mystery"), QStringLiteral("mystery"));
    CVolumeMounter mounter(fx.roots(), nullptr);
    CVolumeMounter* previous = CVolumeMounter::setSharedVolumeMounter(&mounter);
    const auto restore = qScopeGuard([previous] {
        CVolumeMounter::setSharedVolumeMounter(previous == &g_volumeMounter ? nullptr : previous);
    });

    const fs::path local = m_dir.path() / "local";
    writeFile(local / "a.txt", "alpha\n");
    writeFile(local / "Twin.txt", "one\n");
    writeFile(local / "twin.txt", "two\n");
    const fs::path onDisk = disk.mountPoint().toStdString() + "/Sync";
    fs::create_directories(onDisk);
    run(project(local, onDisk));

    const QList<QStringList> lines = loggedCommandLines(texts());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].mid(1, 5), (QStringList {"-t", "-S", "-v", "--chmod=D700,F700", "-r"}))
        << lines[0].join(u' ').toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("-l"))) << lines[0].join(u' ').toStdString();
    const auto copied = snapshot(onDisk);
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.count("a.txt") ? copied.at("a.txt").content : "(missing)", "alpha\n");
    EXPECT_TRUE(
        texts().contains(QStringLiteral("\"Twin.txt\", \"twin.txt\" in %1 differ only in case, which %2 does "
                                        "not tell apart: none of them is copied")
                             .arg(QString::fromStdString(local.native()), QString::fromStdString(onDisk.native()))))
        << texts().join(u'\n').toStdString();
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."))
        << texts().join(u'\n').toStdString();
}

// A synchronisation writes nothing into the folder for temporary files (rsync keeps its own beside the
// files it writes): one that cannot be used does not keep it from running. Only names to leave as they
// are go through a file there; without it such a run stops before rsync, says why and replaces nothing.
TEST_F(ISynchronProcessorTest, AnUnusableTemporaryFolderDoesNotStopASynchronisation)
{
    const fs::path spoiled = m_dir.path() / "not a folder";
    writeFile(spoiled, "a file\n");
    CBackupContainer::setUseCustomTmpFolder(true);
    CBackupContainer::setCustomTmpFolderPath(QString::fromStdString(spoiled.native()));
    struct Restore
    {
        ~Restore()
        {
            CBackupContainer::setUseCustomTmpFolder(false);
        }
    } restore;
    const fs::path a = m_dir.path() / "a";
    const fs::path b = m_dir.path() / "b";
    writeFile(a / "docs" / "a.txt", "alpha\n");
    fs::create_directories(b);
    run(project(a, b));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful.")) << texts().join(u'\n').toStdString();
    EXPECT_TRUE(fs::exists(b / "docs" / "a.txt"));

    writeFile(a / "conflict" / "in a", "folder in a\n");
    writeFile(b / "conflict", "file in b\n");
    writeFile(a / "new.txt", "new\n");
    run(project(a, b));
    EXPECT_TRUE(texts().contains(QStringLiteral("The names to leave as they are could not be written for rsync.")))
        << texts().join(u'\n').toStdString();
    EXPECT_TRUE(texts().contains(QStringLiteral("The folder for temporary files \"%1\" is not a folder.")
                                     .arg(QString::fromStdString(spoiled.native()))))
        << texts().join(u'\n').toStdString();
    EXPECT_TRUE(texts().filter(QStringLiteral("command line: ")).isEmpty()) << texts().join(u'\n').toStdString();
    EXPECT_EQ(snapshot(b).at("conflict").content, "file in b\n");
    EXPECT_FALSE(fs::exists(b / "new.txt"));
}

TEST_F(ISynchronProcessorTest, ExclusionsAndLiteralPatternPieces)
{
    const fs::path a = m_dir.path() / "a";
    const fs::path b = m_dir.path() / "b";
    makeHostileTree(a);
    for (const char* name : {"+ keep1", "keep2", "!"}) {
        writeFile(a / name, "x\n");
    }
    fs::create_directory(b);
    CObjPointer<ISynchron> p = project(a, b);
    p->setExcludeInvisible(true);
    p->setExcludeFinderData(true);
    p->setExcludeApplications(true);
    p->setExcludeAliases(true);
    p->setExcludeByPattern(true);
    p->setExcludePattern(QStringLiteral("+ keep*|!|sparse.bin"));
    run(p);

    ASSERT_EQ(resultLine(), QStringLiteral("Synchronization was successful.")) << texts().join(u'\n').toStdString();
    const auto copied = snapshot(b);
    for (const char* name : {".hidden",
                             ".DS_Store",
                             "Tool.app",
                             "+ keep1",
                             "!",
                             "sparse.bin",
                             "docs link",
                             "docs/a link",
                             "outside link"}) {
        EXPECT_FALSE(copied.count(name)) << name;
    }
    EXPECT_TRUE(copied.count("keep2"));
    EXPECT_TRUE(copied.count("rsync notes.txt"));
    // Without links, a hard link arrives as a file of its own.
    EXPECT_NE(copied.at("hard a").inode, copied.at("docs/a.txt").inode);
}

TEST_F(ISynchronProcessorTest, FullDestinationSaysSoAndKeepsTheDate)
{
    ScratchMount small(QStringLiteral("size=64k"));
    if (!small.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "big.bin", std::string(400 * 1024, 'x'));
    CObjPointer<ISynchron> p = project(a, small.path().toStdString());
    run(p);
    EXPECT_TRUE(texts().contains(QStringLiteral("rsync ended with exit status 11.")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Not enough space on Destination.")));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronize failed"));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(ISynchronProcessorTest, ReadOnlyDestinationIsNeverASuccess)
{
    ScratchMount readOnly(QStringLiteral("size=1m"));
    if (!readOnly.isMounted() || !readOnly.remount(QStringLiteral("ro"))) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    const fs::path a = m_dir.path() / "a";
    makeHostileTree(a);
    CObjPointer<ISynchron> p = project(a, readOnly.path().toStdString());
    run(p);
    EXPECT_TRUE(texts().contains(QStringLiteral("rsync ended with exit status 23.")));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronize failed"));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(ISynchronProcessorTest, TwoWayReportsTheProblemsOfTheFirstPass)
{
    ScratchMount readOnly(QStringLiteral("size=1m"));
    if (!readOnly.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    }
    writeFile(readOnly.path().toStdString() + "/from b.txt", "b\n");
    if (!readOnly.remount(QStringLiteral("ro"))) {
        GTEST_SKIP() << "remounting read-only is refused here";
    }
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "from a.txt", "a\n");
    CObjPointer<ISynchron> p = project(a, readOnly.path().toStdString(), ISynchronBothWays);
    run(p);
    // The second pass (read-only side to a) worked; the first did not, and that is what counts.
    EXPECT_TRUE(fs::exists(a / "from b.txt"));
    EXPECT_TRUE(texts().contains(QStringLiteral("rsync ended with exit status 23 in pass 1.")));
    EXPECT_NE(resultLine(), QStringLiteral("Synchronization was successful."));
    EXPECT_FALSE(resultLine().isEmpty());
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(ISynchronProcessorTest, VanishedFileIsAWarning)
{
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "a slow.bin", std::string(96 * 1024, 's'));
    writeFile(a / "z gone.txt", "soon gone\n");
    fs::create_directory(m_dir.path() / "b");
    CObjPointer<ISynchron> p = project(a, m_dir.path() / "b");
    m_processor->setExtraOptions({QStringLiteral("--bwlimit=64")});
    bool removed = false;
    run(p, [&] {
        // Once the slow file is under way, the list is complete and still names the other file.
        if (!removed && texts().contains(QStringLiteral("a slow.bin"))) {
            removed = fs::remove(a / "z gone.txt");
        }
    });
    ASSERT_TRUE(removed);
    EXPECT_TRUE(texts().contains(QStringLiteral("rsync ended with exit status 24.")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Some files vanished before they could be transferred.")));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(ISynchronProcessorTest, StopDuringASlowRun)
{
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "slow.bin", std::string(4 * 1024 * 1024, 's'));
    fs::create_directory(m_dir.path() / "b");
    CObjPointer<ISynchron> p = project(a, m_dir.path() / "b");
    m_processor->setExtraOptions({QStringLiteral("--bwlimit=64")});
    bool stopped = false;
    run(p, [&] {
        if (!stopped && texts().contains(QStringLiteral("slow.bin"))) {
            stopped = true;
            m_list->stopProcessSynchron(p.get());
        }
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(resultLine(), QStringLiteral("Terminated by user"));
    EXPECT_FALSE(texts().contains(QStringLiteral("Synchronization was successful.")));
    EXPECT_FALSE(p->lastSyncDate().isValid());
    EXPECT_EQ(p->indicatorPosition(), 0.0);
    EXPECT_TRUE(ProcessFixtures::runEventLoopUntil([] {
        return ProcessFixtures::childrenOfTest().isEmpty();
    }));
}

TEST_F(ISynchronProcessorTest, FoldersThatCannotBeSynchronised)
{
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "inner" / "f", "f\n");
    struct Case
    {
        const char* name;
        fs::path first;
        fs::path second;
        const char* said;
    } cases[] = {
        {"nested", a, a / "inner", "The two folders are the same, or one lies inside the other."},
        {"throughLink", a, m_dir.path() / "link to a", "The two folders are the same, or one lies inside the other."},
        {"missingUnattended", m_dir.path() / "nowhere", a, "Folder not found: %1"},
    };
    fs::create_directory_symlink(a, m_dir.path() / "link to a");
    m_processor->setInteractive(false);
    for (const Case& c : cases) {
        // A folder that disappears after it was chosen.
        const bool vanishing = !fs::exists(c.first);
        fs::create_directories(c.first);
        CObjPointer<ISynchron> p = project(c.first, c.second);
        if (vanishing) {
            fs::remove(c.first);
        }
        run(p);
        QString said = QString::fromUtf8(c.said);
        if (said.contains(QLatin1String("%1"))) {
            said = said.arg(QString::fromStdString(c.first.native()));
        }
        EXPECT_TRUE(texts().contains(said)) << c.name << ": " << texts().join(u'|').toStdString();
        EXPECT_EQ(resultLine(), QStringLiteral("Synchronize failed")) << c.name;
        EXPECT_FALSE(p->lastSyncDate().isValid());
        EXPECT_FALSE(p->isInProcess());
        m_host.lines.clear();
    }
    EXPECT_TRUE(fs::exists(a / "inner" / "f"));
    EXPECT_FALSE(fs::exists(a / "inner" / "inner"));
}

// Answers the folder panel with a folder the test chose.
class FolderPrompter : public IBackupPrompter
{
public:
    PasswordAnswer askPassword(const PasswordRequest&) override
    {
        return {};
    }
    OpenAnswer askForArchive(const OpenRequest&) override
    {
        return {};
    }
    OpenAnswer askForVolume(const OpenRequest&) override
    {
        return {};
    }
    std::optional<QString> askFolder(const OpenRequest& request) override
    {
        prompts << request.prompt;
        return answer;
    }
    QStringList prompts;
    std::optional<QString> answer;
};

TEST_F(ISynchronProcessorTest, MissingSourceCanBeChosenAgain)
{
    const fs::path a = m_dir.path() / "a";
    writeFile(a / "f.txt", "f\n");
    FolderPrompter prompter;
    prompter.answer = QString::fromStdString(a.native());
    IBackupPrompter* old = IBackupPrompter::setShared(&prompter);
    fs::create_directory(m_dir.path() / "b");
    fs::create_directory(m_dir.path() / "moved away");
    CObjPointer<ISynchron> p = project(m_dir.path() / "moved away", m_dir.path() / "b");
    fs::remove(m_dir.path() / "moved away");
    run(p);
    IBackupPrompter::setShared(old);
    EXPECT_EQ(prompter.prompts,
              QStringList {QStringLiteral("Source folder not found. Please choose another source folder.")});
    EXPECT_EQ(p->firstFolder(), QString::fromStdString(a.native()));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful."));
    EXPECT_TRUE(fs::exists(m_dir.path() / "b" / "f.txt"));
}

TEST_F(ISynchronProcessorTest, MissingToolFailsAtOnce)
{
    m_processor->setToolPath(QString());
    CObjPointer<ISynchron> p = project(m_dir.path(), m_dir.path() / "b");
    run(p);
    EXPECT_EQ(texts(),
              (QStringList {QString(),
                            QStringLiteral("Synchronize started"),
                            QStringLiteral("Tool RSYNC not found"),
                            QStringLiteral("Synchronize failed")}));
    EXPECT_FALSE(p->isInProcess());
}

} // namespace

// A name of different kinds whose escaped pattern is longer than rsync reads from an exclusion file
// (rsync would drop the rule and replace the file) stops the run before rsync, naming it.
TEST_F(ISynchronProcessorTest, AConflictTooLongToLeaveOutStopsTheRun)
{
    const fs::path a = m_dir.path() / "a";
    const fs::path b = m_dir.path() / "b";
    fs::path deep;
    for (int level = 0; level < 11; ++level) {
        deep /= std::string(190, '*');
    }
    writeFile(a / deep / "c" / "in a", "folder in a\n");
    writeFile(b / deep / "c", "file in b\n");
    writeFile(a / "new.txt", "new\n");
    run(project(a, b));
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronize failed")) << texts().join(u'\n').toStdString();
    const QString name = QString::fromStdString((deep / "c").native());
    EXPECT_TRUE(texts().contains(
        QStringLiteral("\"%1\" is too long a name for rsync to leave it out: the run stops here.").arg(name)))
        << texts().join(u'\n').toStdString();
    EXPECT_TRUE(texts().filter(QStringLiteral("command line: ")).isEmpty());
    EXPECT_EQ(snapshot(b).at((deep / "c").native()).content, "file in b\n");
    EXPECT_FALSE(fs::exists(b / "new.txt"));
}

// A run that never deletes gets the same argument list as ever while both sides hold every shared name
// with the same kind. Names of a folder on one side and not on the other are then left out of it, one
// anchored exclusion each that matches nothing but that name, handed to rsync in a private file that is
// gone when the run ends, and rsync leaves them alone.
TEST_F(ISynchronProcessorTest, ARunThatNeverDeletesLeavesOutOnlyNamesOfDifferentKinds)
{
    const fs::path a = m_dir.path() / "a";
    const fs::path b = m_dir.path() / "b";
    makeHostileTree(a);
    makeHostileTree(b);
    CObjPointer<ISynchron> p = project(a, b);
    p->setExcludeByPattern(true);
    p->setExcludePattern(QStringLiteral("sparse.bin"));
    RsyncCommandLine::Synchronization settings;
    settings.toolPath = rsyncPath();
    settings.firstFolder = p->firstFolder();
    settings.secondFolder = p->secondFolder();
    settings.exclude = p->excludeBits();
    settings.excludePattern = p->getExcludePattern();
    const QStringList before = RsyncCommandLine::synchronizeArguments(settings, 1);
    run(p);
    // The link out of the tree, kept back by --safe-links, is the one warning.
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."))
        << texts().join(u'\n').toStdString();
    const auto logged = [this](const QStringList& arguments) {
        return texts().contains(QStringLiteral("command line: sudo ") + ICommon::commandLineFromArgsArray(arguments));
    };
    EXPECT_TRUE(logged(before)) << texts().join(u'\n').toStdString();

    writeFile(a / "w*x" / "in a", "folder in a\n");
    writeFile(b / "w*x", "file in b\n");
    writeFile(a / "wyx" / "new", "same kinds: copied\n");
    fs::create_directories(b / "wyx");
    writeFile(a / std::string("l\nf") / "in a", "folder in a\n");
    writeFile(b / std::string("l\nf"), "file in b\n");
    writeFile(a / "docs" / "deep" / "in a", "folder in a\n");
    writeFile(b / "docs" / "deep", "file in b\n");
    writeFile(a / "x\xff" / "in a", "folder in a\n");
    writeFile(b / "x\xff", "file in b\n");
    run(p);
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."))
        << texts().join(u'\n').toStdString();
    const auto inB = snapshot(b);
    for (const std::string name : {"w*x", "l\nf", "docs/deep", "x\xff"}) {
        EXPECT_EQ(inB.at(name).content, "file in b\n") << name;
    }
    EXPECT_EQ(inB.at("wyx/new").content, "same kinds: copied\n");
    const QStringList lines = texts().filter(QStringLiteral("command line: sudo "));
    ASSERT_EQ(lines.size(), 1);
    const QString file = QRegularExpression(QStringLiteral("--exclude-from=(\\S+)")).match(lines[0]).captured(1);
    ASSERT_FALSE(file.isEmpty()) << lines[0].toStdString();
    EXPECT_TRUE(logged(QStringList(before.mid(0, before.size() - 3))
                       << QStringLiteral("--from0") << QStringLiteral("--exclude-from=") + file
                       << before.mid(before.size() - 3)))
        << lines[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(file)) << "the exclusion file outlived the run";
    for (const QString& name : {QStringLiteral("w*x"), QStringLiteral("l\\nf"), QStringLiteral("x\\377")}) {
        EXPECT_TRUE(texts().contains(QStringLiteral("\"%1\" is a folder in %2 and a file in %3: left as it is")
                                         .arg(name, p->firstFolder(), p->secondFolder())))
            << texts().join(u'\n').toStdString();
    }
}

namespace {

// A path of a test's tree in the program's lossless form: names that are not UTF-8 keep their bytes.
QString losslessPath(const fs::path& path)
{
    return PathNames::decodeFileName(QByteArray::fromStdString(path.native()));
}

// What a file holds, or "(missing)".
std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "(missing)";
    }
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A path as the log shows it: the bytes that are not UTF-8 in octal.
QString shownPath(const fs::path& path)
{
    return PathNames::printableName(QByteArray::fromStdString(path.native()));
}

// The run's line that names a disk's place as left as it is on both sides, or nothing.
QString placeLeftAsItIs(const QStringList& texts, const QString& shownName)
{
    for (const QString& text : texts) {
        if (text.startsWith(QLatin1String("The disk of "))
            && text.contains(QStringLiteral(" is not mounted: \"%1\" is left as it is on both sides").arg(shownName))) {
            return text;
        }
    }
    return QString();
}

} // namespace

// Places whose names are not UTF-8, as names copied from old disks are, inside the source of a deleting
// one-way run: a disk, a memory file system and a second mount of the folder that holds the destination.
// The run copies the disk, keeps the contents of the other two out, and remembers the disk by the bytes of
// its place in the list file. With the disk unplugged, the next run (after a restart) leaves the mirror's
// copy of it as it is and names the place.
TEST_F(ISynchronProcessorTest, PlacesWhoseNamesAreNotUtf8AreLeftOutByTheirBytes)
{
    const fs::path first = m_dir.path() / "First";
    const fs::path outer = m_dir.path() / "Outer";
    const fs::path mirror = outer / "Mirror";
    const std::string disk = "M\377dia";
    const std::string scratch = "T\376mp";
    const std::string view = "B\344nd";
    writeFile(first / "doc.txt", "doc\n");
    fs::create_directories(mirror);
    LoopVolume volume(QStringLiteral("media"), 8, QStringLiteral("ext4"), losslessPath(first / disk));
    if (!volume.isMounted()) {
        GTEST_SKIP() << volume.skipReason().toStdString();
    }
    writeFile(first / disk / "p1.jpg", "photo one\n");
    fs::create_directories(first / scratch);
    ScratchMount memory(QStringLiteral("size=64k"), QStringLiteral("tmpfs"), losslessPath(first / scratch));
    fs::create_directories(first / view);
    BindMount bound(losslessPath(outer), losslessPath(first / view));
    if (!memory.isMounted() || !bound.isMounted()) {
        GTEST_SKIP() << "mounting a tmpfs or a bind mount is refused here";
    }
    writeFile(first / scratch / "t.txt", "scratch\n");
    QFile::remove(ISynchronContainer::projectsFilePath());
    const auto forget = qScopeGuard([] {
        QFile::remove(ISynchronContainer::projectsFilePath());
    });
    const QString shownScratch = shownPath(first / scratch);
    const QString shownView = shownPath(first / view);

    CObjPointer<ISynchron> p = project(first, mirror);
    p->setName(QStringLiteral("Places"));
    p->setOptionDelete(true);
    run(p);
    const QString log = texts().join(u'\n');
    EXPECT_EQ(fileText(mirror / disk / "p1.jpg"), "photo one\n") << log.toStdString();
    EXPECT_EQ(fileText(mirror / "doc.txt"), "doc\n");
    EXPECT_FALSE(fs::exists(mirror / scratch / "t.txt"));
    EXPECT_FALSE(fs::exists(mirror / view / "Mirror"));
    EXPECT_EQ(texts().filter(shownScratch + QStringLiteral(" is not copied: it holds a tmpfs file system")).size(), 1);
    EXPECT_EQ(texts().filter(shownView + QStringLiteral(" is not copied: ")).size(), 1);
    EXPECT_TRUE(p->disksBelowEnd(true).contains(QByteArray::fromStdString(disk)));

    // The list file keeps the place's bytes: a list read again after a restart knows the disk.
    ASSERT_NO_FATAL_FAILURE(restartList());
    const CObjPointer<ISynchron> again = projectNamed(QStringLiteral("Places"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->disksBelowEnd(true).contains(QByteArray::fromStdString(disk)));

    ASSERT_TRUE(volume.unplug());
    writeFile(first / "new.txt", "new\n");
    run(again);
    const QString second = texts().join(u'\n');
    EXPECT_EQ(fileText(mirror / disk / "p1.jpg"), "photo one\n") << second.toStdString();
    EXPECT_FALSE(placeLeftAsItIs(texts(), QStringLiteral("M\\377dia")).isEmpty());
    EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."));
    EXPECT_EQ(fileText(mirror / "new.txt"), "new\n");
    EXPECT_FALSE(fs::exists(mirror / scratch / "t.txt"));
    EXPECT_FALSE(fs::exists(mirror / view / "Mirror"));
}

// A place where fstab mounts a disk that is not mounted now is left as it is on both sides by a deleting
// run whatever bytes its name holds, and however either side writes its path: fstab through a link to the
// folder, or the folder through a link to where fstab names the place.
TEST_F(ISynchronProcessorTest, APlaceThatFstabMountsIsTheSamePlaceByItsBytesAndThroughLinks)
{
    struct Row
    {
        const char* label;
        std::string place; // below the folder
        const char* fstabFolder; // how fstab names the folder that holds the place
        const char* chosenFolder; // how the project names it
    };
    const std::vector<Row> rows = {
        {"not UTF-8", "M\377dia", "Real", "Real"},
        {"fstab through a link", "Media", "Link", "Real"},
        {"folder through a link", "Media", "Real", "Link"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        const fs::path top = m_dir.path() / ("row" + std::to_string(i));
        const fs::path mirror = top / "Mirror";
        fs::create_directories(top / "Real" / row.place);
        fs::create_directory_symlink("Real", top / "Link");
        writeFile(top / "Real" / "doc.txt", "doc\n");
        writeFile(mirror / row.place / "m1.jpg", "photo\n");
        const fs::path fstab = top / "fstab";
        writeFile(fstab, "LABEL=media " + (top / row.fstabFolder / row.place).native() + " ext4 noauto,nofail 0 2\n");
        const FstabScope configured(losslessPath(fstab));

        CObjPointer<ISynchron> p = project(top / row.chosenFolder, mirror);
        p->setOptionDelete(true);
        run(p);
        const QString log = texts().join(u'\n');
        EXPECT_EQ(fileText(mirror / row.place / "m1.jpg"), "photo\n") << log.toStdString();
        EXPECT_EQ(fileText(mirror / "doc.txt"), "doc\n");
        EXPECT_FALSE(
            placeLeftAsItIs(texts(), PathNames::printableName(QByteArray::fromStdString(row.place))).isEmpty());
        EXPECT_EQ(resultLine(), QStringLiteral("Synchronization was successful with some warnings."));
    }
}
