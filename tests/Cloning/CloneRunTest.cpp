/*
 * Clones loop-mounted volumes as root and checks what reaches the destination, what the log and
 * result line say, and whether a last date is set. A test usually mounts its volumes, fills them
 * with shell scripts, makes a project in the fixture's container, runs it to its end and then
 * reads the volumes and the lines its recording host gathered. Tests skip when the machine refuses
 * a mount they need. The root runner, the diskutil path, the flush hold and the temporary folder
 * setting outlive a single test, so whatever changes them puts them back, mostly through scope
 * guards declared after the objects they depend on.
 */
#include "Platform/Files/FileUtils.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Synchronizer/Cloning/IDiskutil.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include "testsupport/DiskCopy.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/MountNamespace.h"
#include "testsupport/ProcessFixtures.h"
#include "testsupport/ScratchMount.h"
#include "testsupport/SynchronFakes.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// With -e the shell stops at the first failing command, so true means the whole sequence went
// through. In "cd X; mkdir Y" a missing X returns false and Y is not made in whatever folder the
// test happens to run in.
bool sh(const QString& script)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    // A shell that cannot start or is still busy after 60 seconds counts as a failure. The exit
    // status is asked before the exit code because the code means nothing for a process that was
    // killed.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Gives back whatever the script printed and does not look at its exit code, so a failing command
// shows only as empty or partial output.
QByteArray shOutput(const QString& script)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// Makes a path one word for the shell. A quote inside ends the quoted part, adds an escaped quote
// and opens a new part: a'b becomes 'a'\''b'. Paths go into scripts through this, since a space or
// a wildcard in them would otherwise be read by the shell.
QString quoted(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Whether a process other than this one has text in its command line.
bool anyProcessMentions(const QString& text)
{
    // The kernel gives command lines as raw bytes, so the text is compared in the encoding used
    // for file names.
    const QByteArray wanted = QFile::encodeName(text);
    // The listing is a snapshot: a process may end before its file is opened, and then it is
    // passed over like one that does not match.
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        if (!isPid || pid == ::getpid()) {
            continue;
        }
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(name));
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray line = file.readAll();
            // The arguments are separated by NUL bytes. As spaces they let a wanted text that
            // spans two arguments match as well.
            line.replace('\0', ' ');
            if (line.contains(wanted)) {
                return true;
            }
        }
    }
    return false;
}

// While it lives, clones run through the root helper as for a user who is not root: a stand-in pkexec
// grants the request and notes the program it ran.
class ThroughRootHelper
{
public:
    ThroughRootHelper()
    {
        // The script lives in the object's own temporary folder and goes away with it.
        m_pkexec = m_bin.filePath(QStringLiteral("pkexec"));
        // The first argument is the program to run. It is appended to the file "ran" beside the
        // script, then exec replaces the shell with it, so the caller gets the program's own
        // output and exit status.
        ProcessFixtures::writeScript(m_pkexec, "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/ran\"\nexec \"$@\"\n");
        PrivilegedRunner& runner = PrivilegedRunner::shared();
        runner.setPkexecPath(m_pkexec);
        runner.setHelperPath(ProcessFixtures::bundleResource(QStringLiteral("vx2_roothelper")));
        // The tests are root already, so the backend is named here rather than left to the
        // runner's choice.
        runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    }
    ~ThroughRootHelper()
    {
        // The runner is shared by the whole process, so a later test would otherwise be sent to a
        // script in a deleted folder. The members are destroyed after this body, so the paths are
        // cleared while the folder still exists.
        PrivilegedRunner& runner = PrivilegedRunner::shared();
        runner.setBackendOverride(std::nullopt);
        runner.setHelperPath(QString());
        runner.setPkexecPath(QString());
    }
    // Whether the helper ran since the last call.
    bool helperRan()
    {
        // If nothing ran there is no note, the open fails and the answer is no.
        QFile ran(m_bin.filePath(QStringLiteral("ran")));
        // The note holds one line for each request, and only its beginning is compared, so the
        // first program run since the last call decides.
        const bool yes = ran.open(QIODevice::ReadOnly)
            && ran.readAll().startsWith(
                QFile::encodeName(ProcessFixtures::bundleResource(QStringLiteral("vx2_roothelper"))));
        ran.close();
        // Removing the note starts the next count. Without it the second round of a loop would be
        // satisfied by the first round's run.
        ran.remove();
        return yes;
    }

private:
    QTemporaryDir m_bin;
    QString m_pkexec;
};

// The device of the volume mounted at a place, without the folder of the file system shown there.
QString deviceAt(const QString& mountPoint)
{
    // The -v option drops the suffix findmnt adds for a subvolume or a bound folder:
    // /dev/loop0[/@clone] becomes /dev/loop0, which mount accepts as a device.
    return QString::fromUtf8(shOutput(QStringLiteral("findmnt -nvo SOURCE --mountpoint %1").arg(quoted(mountPoint))))
        .trimmed();
}

// The properties by which a copied entry is compared with its original. rdev tells device nodes
// apart, link is empty unless the entry is a symbolic link, and inode has a meaning only between
// two names on the same volume. mtime is in whole seconds and stays 0 for folders.
struct Entry
{
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
    int64_t mtime = 0;
    QString link;
};

// Every entry below root by its relative path, without the file system's own lost+found.
std::map<QString, Entry> snapshot(const QString& root)
{
    std::map<QString, Entry> entries;
    // The System filter brings in fifos, device nodes and dangling links, and Hidden brings in dot
    // files. Links to folders are not followed, so a link is one entry and its target is not
    // listed twice.
    QDirIterator it(
        root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The extra 1 drops the slash: below "/mnt/a" the path "/mnt/a/keep/file" becomes
        // "keep/file". The root must therefore come without a trailing slash.
        const QString relative = path.mid(root.size() + 1);
        // The name is compared whole or with its slash, so a file called "lost+found2" would still
        // be listed.
        if (relative == QLatin1String("lost+found") || relative.startsWith(QLatin1String("lost+found/"))) {
            continue;
        }
        struct stat info = {};
        // lstat describes a link itself, so a dangling one has its own mode, owner and time here.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            continue;
        }
        Entry entry;
        entry.mode = info.st_mode;
        entry.uid = info.st_uid;
        entry.gid = info.st_gid;
        entry.rdev = info.st_rdev;
        entry.inode = info.st_ino;
        // Folder times are left at 0 on both sides, which takes them out of the comparison.
        entry.mtime = S_ISDIR(info.st_mode) ? 0 : int64_t(info.st_mtim.tv_sec);
        if (S_ISLNK(info.st_mode)) {
            entry.link = QString::fromUtf8(shOutput(QStringLiteral("readlink %1").arg(quoted(path)))).trimmed();
        }
        entries[relative] = entry;
    }
    return entries;
}

// Gives each test a fresh container with its own processor and a host that records every text it
// is sent. A skip in SetUp comes before the container exists, and TearDown still runs then, so
// m_list may be null there.
class CloneRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "cloning runs as root";
        }
        m_list = std::make_unique<ISynchronContainer>();
        m_list->setInterfaceController(&m_host);
        auto processor = std::make_unique<ISynchronProcessor>();
        // The plain pointer is taken before ownership moves into the container, so that tests can
        // still reach the processor.
        m_processor = processor.get();
        m_processor->setToolPath(QStringLiteral("/usr/bin/rsync"));
        m_list->setRunner(std::move(processor));
    }
    void TearDown() override
    {
        if (m_list) {
            // The host is detached first, so nothing the container does while it is destroyed is
            // sent to it.
            m_list->setInterfaceController(nullptr);
            m_list.reset();
        }
    }

    // Adds a clone project to the container and sets both ends. Mount the volumes before calling
    // it: tests read the destination's UUID from the project straight afterwards, and the clone
    // later holds the mounted volume against that identity.
    CObjPointer<ISynchron> project(const QString& source, const QString& destination)
    {
        CObjPointer<ISynchron> p = m_list->createNewSynchron(QStringLiteral("Clone"), ISynchronTypeClone);
        p->setFirstFolder(source);
        p->setSecondFolder(destination);
        return p;
    }

    // Returns when the project has ended or the 60000 limit is reached. whileRunning lets a test
    // act in the middle of a run and may be called repeatedly, so a callback that must act once
    // needs its own flag.
    void run(const CObjPointer<ISynchron>& p, const std::function<void()>& whileRunning = {})
    {
        runSynchronToEnd(*m_list, m_host, p, whileRunning, 60000);
    }

    QString resultLine() const
    {
        return m_host.resultLine();
    }
    // The recorded texts as one string, used for searches and also as the message of failed
    // checks, so that a failure shows what the clone reported.
    QString log() const
    {
        return m_host.texts().join(u'\n');
    }

    // Declared before the container that holds a pointer to it, so it is destroyed after it.
    RecordingSynchronHost m_host;
    std::unique_ptr<ISynchronContainer> m_list;
    // Owned by the container and valid only as long as m_list is.
    ISynchronProcessor* m_processor = nullptr;
};

// The source gathers entries that a plain copy would lose or change, and the destination starts
// with a stale file and its own version of the excluded folder. The clone must bring over the
// first, and must delete the stale file and the excluded folder as well as leave the source's one
// out.
TEST_F(CloneRunTest, CloneIsFaithfulLeavesOutExcludedFoldersAndDeletesStaleFiles)
{
    LoopVolume source(QStringLiteral("CLONESRC"), 16);
    LoopVolume destination(QStringLiteral("CLONEDST"), 16);
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    const QString s = source.mountPoint();
    const QString d = destination.mountPoint();
    // Covers a hard link, good and dangling symbolic links, a fifo, device nodes, foreign owners,
    // a sticky folder with access lists, and wildcard characters in a name. One file is named like
    // an rsync error message, so a file line must not be mistaken for a failure. The times are set
    // last because writing would renew them, and -h dates the link itself. A date in 2001 exposes
    // a copy that was stamped with the time of the clone.
    ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir -p keep/deep skip/inner 'odd [name]*'; echo a > keep/file;"
                                  "chown 1234:5678 keep/file; chmod 640 keep/file; ln keep/file keep/hard;"
                                  "ln -s keep/file link; ln -s /nowhere dangling; mkfifo fifo; mknod null c 1 3;"
                                  "mknod block b 7 200; chmod 1777 keep/deep; chown 4321 keep/deep;"
                                  "setfacl -m u:1234:rwx keep/deep; setfacl -d -m g:5678:rx keep/deep;"
                                  "echo x > skip/inner/f; echo y > 'odd [name]*/f';"
                                  "echo n > 'rsync error: some files could not be transferred (code 23)';"
                                  "touch -h -d '2001-02-03 04:05:06' keep/file link")
                       .arg(quoted(s))));
    ASSERT_TRUE(
        sh(QStringLiteral("cd %1; echo stale > stale.txt; mkdir -p skip/old; echo o > skip/old/f").arg(quoted(d))));

    CObjPointer<ISynchron> p = project(s, d);
    EXPECT_TRUE(p->isOptionDelete()); // new clones delete by default
    // An exclusion is given as the full path on the source, not relative to it.
    p->addPathToExcludePathList(s + QStringLiteral("/skip"));
    run(p);

    EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
    EXPECT_TRUE(p->lastSyncDate().isValid());
    // The missing first letter lets the search find "Synchronizing" as well as "synchronized": a
    // clone is reported in words of cloning.
    EXPECT_FALSE(log().contains(QLatin1String("ynchroniz"))) << log().toStdString();
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/skip")));
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/stale.txt")));

    std::map<QString, Entry> expected = snapshot(s);
    // The map knows paths, not a tree, so erasing "skip" leaves what is below it and each entry
    // has to be erased by its own key.
    expected.erase(QStringLiteral("skip"));
    expected.erase(QStringLiteral("skip/inner"));
    expected.erase(QStringLiteral("skip/inner/f"));
    const std::map<QString, Entry> copied = snapshot(d);
    // Equal sizes, together with each expected path being found below, mean that the destination
    // holds nothing extra. On a mismatch the test ends here instead of comparing entry by entry.
    ASSERT_EQ(copied.size(), expected.size()) << log().toStdString();
    for (const auto& [path, want] : expected) {
        // This has to stop the test on a missing path, because at() on the next line would throw.
        ASSERT_TRUE(copied.count(path)) << path.toStdString();
        const Entry& got = copied.at(path);
        EXPECT_EQ(got.mode, want.mode) << path.toStdString();
        EXPECT_EQ(got.uid, want.uid) << path.toStdString();
        EXPECT_EQ(got.gid, want.gid) << path.toStdString();
        EXPECT_EQ(got.rdev, want.rdev) << path.toStdString();
        EXPECT_EQ(got.mtime, want.mtime) << path.toStdString();
        EXPECT_EQ(got.link, want.link) << path.toStdString();
    }
    // Inode numbers of two volumes cannot be compared, so the hard link is checked within the
    // copy: both names must lead to one inode.
    EXPECT_EQ(copied.at(QStringLiteral("keep/hard")).inode, copied.at(QStringLiteral("keep/file")).inode);
    // getfacl prints the path it was given. Entering each volume first makes that "keep/deep" on
    // both sides, so only the access lists can differ.
    EXPECT_EQ(shOutput(QStringLiteral("cd %1; getfacl -n keep/deep").arg(quoted(d))),
              shOutput(QStringLiteral("cd %1; getfacl -n keep/deep").arg(quoted(s))));
    // Two empty outputs would be equal too, so one known entry is looked for by itself.
    EXPECT_TRUE(shOutput(QStringLiteral("getfacl -n %1/keep/deep").arg(quoted(d))).contains("user:1234:rwx"));
    // The exclusion file of the run is gone.
    EXPECT_TRUE(p->excludesTmpFileName().isEmpty() || !QFile::exists(p->excludesTmpFileName()));
}

// A clone copies the subvolumes of the btrfs volume it clones (rsync's "-x" would send each one empty,
// and keep what the destination held there); another volume mounted inside the source stays out and is
// named, its mount point copied empty as the system's own folders are.
TEST_F(CloneRunTest, ABtrfsCloneHoldsItsSubvolumesAndNamesAnotherVolumeLeftOut)
{
    LoopVolume source(QStringLiteral("BTRFSSRC"), 128, QStringLiteral("btrfs"));
    if (!source.isMounted()) {
        GTEST_SKIP() << source.skipReason().toStdString();
    }
    LoopVolume destination(QStringLiteral("CLONEDST"), 16);
    if (!destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    const QString s = source.mountPoint();
    const QString d = destination.mountPoint();
    // Inner is a subvolume inside a subvolume, so the clone has to cross two boundaries to reach
    // "deep". Disk is a plain folder that serves as the mount point further down.
    ASSERT_TRUE(sh(QStringLiteral("cd %1; btrfs subvolume create Projects >/dev/null; echo new > Projects/plan.txt;"
                                  "btrfs subvolume create Projects/Inner >/dev/null; echo deep > Projects/Inner/f;"
                                  "mkdir Disk")
                       .arg(quoted(s))));
    // Here Projects is an ordinary folder. Its plan.txt differs from the source's in size and
    // date, so it is replaced if the clone enters the subvolume. old.txt exists only here and
    // disappears only if deletion reaches into that folder too.
    ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir Projects; echo stale > Projects/plan.txt; echo old > Projects/old.txt;"
                                  "touch -d '2001-01-01' Projects/plan.txt")
                       .arg(quoted(d))));
    // Declared after the source and so destroyed before it: a volume cannot be unmounted while
    // another is mounted inside it.
    LoopVolume inside(QStringLiteral("INSIDE"), 16, QStringLiteral("ext4"), s + QStringLiteral("/Disk"));
    if (!inside.isMounted()) {
        GTEST_SKIP() << inside.skipReason().toStdString();
    }
    ASSERT_TRUE(sh(QStringLiteral("echo other > %1/other.txt").arg(quoted(inside.mountPoint()))));

    run(project(s, d));
    // Leaving a volume out does not fail the clone, but it turns the plain success into one with
    // warnings.
    EXPECT_EQ(resultLine().toStdString(), "Cloning was successful with some warnings.") << log().toStdString();
    EXPECT_EQ(shOutput(QStringLiteral("cat %1/Projects/plan.txt").arg(quoted(d))).toStdString(), "new\n")
        << log().toStdString();
    EXPECT_EQ(shOutput(QStringLiteral("cat %1/Projects/Inner/f").arg(quoted(d))).toStdString(), "deep\n");
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/Projects/old.txt")));
    // The mount point itself arrives as a folder, and the next check shows that nothing from the
    // volume mounted on it came along.
    EXPECT_TRUE(QFileInfo(d + QStringLiteral("/Disk")).isDir());
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/Disk/other.txt")));
    EXPECT_TRUE(log().contains(s + QStringLiteral("/Disk"))) << log().toStdString();
}

// A btrfs destination laid out as a system is (the subvolume "@" mounted as the volume, "@data" mounted
// inside it): each subvolume shows the volume's major:minor while stat gives it a device of its own, and
// both are the clone's. It deletes and copies in them as anywhere on the volume, and names nothing.
TEST_F(CloneRunTest, TheSubvolumesOfTheDestinationAreCloned)
{
    LoopVolume source(QStringLiteral("CLONESRC"), 16);
    if (!source.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    LoopVolume destination(QStringLiteral("BTRFSDST"), 128, QStringLiteral("btrfs"));
    if (!destination.isMounted()) {
        GTEST_SKIP() << destination.skipReason().toStdString();
    }
    const QString s = source.mountPoint();
    const QString d = destination.mountPoint();
    ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir data; echo new > plan.txt; echo seen > data/f").arg(quoted(s))));
    // The folder "data" inside "@" is only a mount point; the stale file lies in "@data".
    ASSERT_TRUE(sh(QStringLiteral("cd %1; btrfs subvolume create @ >/dev/null; btrfs subvolume create @data >/dev/null;"
                                  "echo old > @/old.txt; mkdir @/data; echo stale > @data/stale.txt")
                       .arg(quoted(d))));
    // "@" shown at the destination's folder over the volume's top, with "@data" mounted inside it.
    QStringList mounted;
    // Takes the list by reference, so it covers mounts added after this line, also when an
    // assertion ends the test early. It goes backwards because the later mounts lie on top of or
    // inside the earlier ones, and it runs before the volumes themselves are destroyed.
    const auto unmount = qScopeGuard([&mounted] {
        for (auto it = mounted.crbegin(); it != mounted.crend(); ++it) {
            sh(QStringLiteral("umount %1").arg(quoted(*it)));
        }
    });
    // This mount must come before the next one: --rbind carries along the mounts that already
    // exist below "@".
    ASSERT_TRUE(sh(QStringLiteral("mount --bind %1/@data %1/@/data").arg(quoted(d))));
    mounted << d + QStringLiteral("/@/data");
    // A plain --bind would show the empty folder "data" instead of the subvolume mounted on it.
    ASSERT_TRUE(sh(QStringLiteral("mount --rbind %1/@ %1").arg(quoted(d))));
    // One rbind gives two mounts, the folder and the "data" inside it. Undone in reverse, "data"
    // goes first, then the cover over the volume's top, and then "/@/data" can be reached by its
    // path again.
    mounted << d << d + QStringLiteral("/data");
    ASSERT_TRUE(QFile::exists(d + QStringLiteral("/data/stale.txt")));

    run(project(s, d));
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
    // These words belong to the report about a foreign file system mounted in the destination, and
    // the volume's own subvolumes must not be reported as one.
    EXPECT_FALSE(log().contains(QLatin1String("inside the destination"))) << log().toStdString();
    EXPECT_EQ(shOutput(QStringLiteral("cat %1/plan.txt").arg(quoted(d))).toStdString(), "new\n");
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/old.txt")));
    EXPECT_EQ(shOutput(QStringLiteral("cat %1/data/f").arg(quoted(d))).toStdString(), "seen\n");
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/data/stale.txt")));
}

// A root instance keeps the user's HOME; its clone must still read nothing of the user's: an rsync
// option file in that home adds no option (here a log file that rsync would write as root). The
// process id that the root side prints first is no file of the clone and is not logged as one.
TEST_F(CloneRunTest, RootCloneTakesNothingFromTheUsersHomeAndLogsNoProcessIdAsAFile)
{
    LoopVolume source(QStringLiteral("POPTSRC"));
    LoopVolume destination(QStringLiteral("POPTDST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    QTemporaryDir scratch;
    const QString rootLog = scratch.filePath(QStringLiteral("written-as-root.log"));
    const QString popt = qEnvironmentVariable("HOME") + QStringLiteral("/.popt");
    // The file is removed when the test ends, so a .popt that is already there stops the test
    // before it is overwritten.
    ASSERT_FALSE(QFile::exists(popt));
    {
        QFile file(popt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The alias makes --stats mean --stats with a log file. An rsync that read this file and
        // was given --stats would create rootLog, and that is the trace looked for after the run.
        file.write("rsync alias --stats --stats --log-file=" + QFile::encodeName(rootLog) + "\n");
    }
    // Removes the option file on each way out from here, a failed assertion included, so later
    // rsync runs in this home do not pick it up.
    struct Remove
    {
        QString path;
        ~Remove()
        {
            QFile::remove(path);
        }
    } removePopt {popt};
    ASSERT_TRUE(sh(QStringLiteral("echo a > %1/file").arg(quoted(source.mountPoint()))));

    run(project(source.mountPoint(), destination.mountPoint()));
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
    EXPECT_TRUE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
    EXPECT_FALSE(QFile::exists(rootLog)) << log().toStdString();
    // A text that is nothing but a number parses whole, as a process id would. A file line with a
    // name in it does not.
    for (const RecordingSynchronHost::Line& line : m_host.lines) {
        bool number = false;
        line.text.trimmed().toLongLong(&number);
        EXPECT_FALSE(number) << "logged as a file line: " << line.text.toStdString();
    }
}

// A copy of the destination's disk taken as the clone says it succeeded holds what the clone copied.
TEST_F(CloneRunTest, WhatACloneCallsASuccessIsOnTheDisk)
{
    LoopVolume source(QStringLiteral("CLONESRC"));
    LoopVolume destination(QStringLiteral("CLONEDST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    const QByteArray data(80000, 'c');
    {
        QFile file(source.mountPoint() + QStringLiteral("/deep/file"));
        ASSERT_TRUE(QDir().mkpath(source.mountPoint() + QStringLiteral("/deep")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // Writes both volumes out beforehand, so data missing from the disk copy can only be data the
    // clone itself had not yet brought to the disk.
    ASSERT_TRUE(sh(QStringLiteral("sync -f %1 %2").arg(quoted(source.mountPoint()), quoted(destination.mountPoint()))));
    QTemporaryDir scratch;
    std::optional<DiskCopy> copy;
    // The copy is taken inside the host's callback, at the moment the success line arrives and
    // before the run goes on. It reads the image behind the mounted volume, so data still held in
    // memory by the file system is not in it.
    m_host.onText = [&](const QString& text) {
        if (!copy && text == QLatin1String("Cloning was successful.")) {
            copy.emplace(destination.imagePath(), scratch.filePath(QStringLiteral("disk-copy")));
        }
    };
    // The hook refers to local variables while the host lives on after the test body. Declared
    // after them, this guard clears the hook before they are destroyed.
    const auto unhook = qScopeGuard([this] {
        m_host.onText = nullptr;
    });
    run(project(source.mountPoint(), destination.mountPoint()));
    // The optional stays empty if the success line never came, and it must not be dereferenced
    // then.
    ASSERT_TRUE(copy.has_value()) << log().toStdString();
    ASSERT_TRUE(copy->isValid()) << copy->problem().toStdString();
    // A file missing from the copy becomes empty data and fails the comparison. Comparing inside
    // EXPECT_TRUE keeps 80000 bytes out of the failure message.
    EXPECT_TRUE(copy->file(QStringLiteral("/deep/file")).value_or(QByteArray()) == data);
}

// A stop while the disk takes what the clone copied (the wait held, as a slow disk holds it) ends the clone
// as a stopped clone: no success, no last date.
TEST_F(CloneRunTest, AStopWhileTheCloneWaitsForTheDiskEndsItAsStopped)
{
    LoopVolume source(QStringLiteral("CLONESRC"));
    LoopVolume destination(QStringLiteral("CLONEDST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("echo data > %1/file").arg(quoted(source.mountPoint()))));
    // Prolongs the wait for the disk, so that there is time for a stop to arrive during it.
    FileUtils::setFlushHold(1500);
    bool stopAsked = false;
    m_host.onText = [&](const QString& text) {
        // The log line about the disk marks the beginning of the wait; the flag makes sure the
        // stop is asked for once.
        if (!stopAsked && text.contains(QLatin1String("to the disk"))) {
            stopAsked = true;
            // The timer lets this callback return first, so the stop comes from the event loop as
            // a user's click would. Its 200 ms are short against the hold of 1500.
            QTimer::singleShot(200, [this] {
                EXPECT_TRUE(m_list->terminateProcess());
            });
        }
    };
    // The hold is a process-wide setting and would slow down the clones of later tests. The hook
    // refers to stopAsked and has to go before it.
    const auto unhook = qScopeGuard([this] {
        m_host.onText = nullptr;
        FileUtils::setFlushHold(0);
    });
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    run(p);
    EXPECT_TRUE(stopAsked) << log().toStdString();
    EXPECT_EQ(resultLine().toStdString(), "Terminated by user") << log().toStdString();
    EXPECT_FALSE(log().contains(QLatin1String("Cloning was successful."))) << log().toStdString();
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(CloneRunTest, AnotherVolumeAtTheRememberedPlaceAndTheSystemVolumeAreRefused)
{
    LoopVolume source(QStringLiteral("CLONESRC"));
    // The label is given again when the volume is reformatted, so label and mount point stay the
    // same and the file system's identity is what tells the two apart.
    LoopVolume destination(QStringLiteral("SAME LABEL"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("echo a > %1/file").arg(quoted(source.mountPoint()))));
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    // The refusal rests on this UUID, noted when the project was made. Without one there would be
    // nothing to compare.
    ASSERT_FALSE(p->secondVolumeIdentity().uuid.isEmpty());

    // Another disk with the same label mounted where the destination was.
    ASSERT_TRUE(destination.reformat(QStringLiteral("SAME LABEL")));
    ASSERT_TRUE(sh(QStringLiteral("echo precious > %1/keep").arg(quoted(destination.mountPoint()))));
    // The same project runs again with what it remembers. If it went by the path alone, deletion
    // would take "keep" and the copy would bring "file".
    run(p);
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning failed.")) << log().toStdString();
    EXPECT_TRUE(log().contains(QLatin1String("is not the destination volume"))) << log().toStdString();
    EXPECT_TRUE(QFile::exists(destination.mountPoint() + QStringLiteral("/keep")));
    EXPECT_FALSE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
    EXPECT_FALSE(p->lastSyncDate().isValid());

    // A destination on the file system of "/".
    CObjPointer<ISynchron> system = project(source.mountPoint(), QStringLiteral("/"));
    run(system);
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning failed.")) << log().toStdString();
    EXPECT_TRUE(log().contains(QLatin1String("holds the system folder"))) << log().toStdString();
    // This is where the source's file would have landed, had the clone been let through.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/file")));
}

// A btrfs system keeps /srv (or /home, /var) on a subvolume of the volume that holds "/": that volume,
// wherever else it is mounted, holds a system folder and is never written over. The clone is refused
// with the reason before rsync runs, and /srv keeps its files.
TEST_F(CloneRunTest, AVolumeThatHoldsASystemFolderInASubvolumeIsNoDestination)
{
    QString why;
    // The test mounts over the real /srv, so a mount namespace is entered before any of its mounts
    // are made.
    if (!MountNamespace::enter(&why)) {
        GTEST_SKIP() << why.toStdString();
    }
    ThroughRootHelper root;
    LoopVolume source(QStringLiteral("CLONESRC"), 16);
    if (!source.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    LoopVolume pool(QStringLiteral("POOL"), 128, QStringLiteral("btrfs"));
    if (!pool.isMounted()) {
        GTEST_SKIP() << pool.skipReason().toStdString();
    }
    const QString d = pool.mountPoint();
    ASSERT_TRUE(sh(QStringLiteral("echo s > %1/sfile").arg(quoted(source.mountPoint()))));
    ASSERT_TRUE(
        sh(QStringLiteral("cd %1; btrfs subvolume create @srv >/dev/null; echo kept > @srv/srvfile").arg(quoted(d))));
    // A subvolume is mounted by naming the volume's device, and findmnt is asked for that because
    // the test knows only the mount point.
    ASSERT_TRUE(sh(QStringLiteral("mount -o subvol=@srv %1 /srv").arg(quoted(deviceAt(d)))));
    // Runs before the pool is destroyed, since the pool's volume is in use as long as /srv shows
    // part of it.
    const auto unmount = qScopeGuard([] {
        sh(QStringLiteral("umount /srv"));
    });
    ASSERT_EQ(shOutput(QStringLiteral("cat /srv/srvfile")).toStdString(), "kept\n");

    CObjPointer<ISynchron> p = project(source.mountPoint(), d);
    // With deletion on, a clone that was let through would remove "@srv" from the volume's top and
    // with it the files of /srv. That is what the refusal is checked against.
    ASSERT_TRUE(p->isOptionDelete());
    run(p);
    EXPECT_EQ(resultLine().toStdString(), "Cloning failed.") << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("holds the system folder \"/srv\""))) << log().toStdString();
    EXPECT_EQ(shOutput(QStringLiteral("cat /srv/srvfile")).toStdString(), "kept\n") << log().toStdString();
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/sfile")));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

// One volume mounted twice: a btrfs volume's top and one of its subvolumes, or an ext4 disk and a folder
// of it bound elsewhere. A deleting clone onto the mount the user chose writes there and nowhere else on
// the volume, through the root helper as for a user who is not root.
TEST_F(CloneRunTest, ACloneWritesIntoTheMountTheUserChoseOfAVolumeMountedTwice)
{
    ThroughRootHelper root;
    for (const bool btrfs : {true, false}) {
        SCOPED_TRACE(btrfs ? "a subvolume of a btrfs volume" : "a folder of an ext4 disk bound elsewhere");
        LoopVolume source(QStringLiteral("CLONESRC"), 16);
        if (!source.isMounted()) {
            GTEST_SKIP() << "loop devices not available";
        }
        ASSERT_TRUE(sh(
            QStringLiteral("cd %1; echo s > sfile; mkdir folder; echo f > folder/f").arg(quoted(source.mountPoint()))));
        // Holds both mount points and is declared before the volume, so the folder is removed
        // after the volume has been unmounted.
        QTemporaryDir places;
        ASSERT_TRUE(places.isValid());
        const QString top = places.filePath(QStringLiteral("pool"));
        const QString chosen = places.filePath(QStringLiteral("clone"));
        ASSERT_TRUE(QDir().mkpath(chosen));
        LoopVolume volume(
            QStringLiteral("TWICE"), btrfs ? 128 : 16, btrfs ? QStringLiteral("btrfs") : QStringLiteral("ext4"), top);
        if (!volume.isMounted()) {
            GTEST_SKIP() << volume.skipReason().toStdString();
        }
        // What the volume holds beside the chosen place.
        QString other;
        if (btrfs) {
            ASSERT_TRUE(
                sh(QStringLiteral(
                       "cd %1; btrfs subvolume create @clone >/dev/null; btrfs subvolume create @other >/dev/null;"
                       "echo o > @other/otherdata; echo stale > @clone/stale")
                       .arg(quoted(top))));
            ASSERT_TRUE(sh(QStringLiteral("mount -o subvol=@clone %1 %2").arg(quoted(deviceAt(top)), quoted(chosen))));
            other = top + QStringLiteral("/@other/otherdata");
        } else {
            ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir sub keep; echo k > keep/keepfile; echo stale > sub/stale")
                               .arg(quoted(top))));
            ASSERT_TRUE(sh(QStringLiteral("mount --bind %1/sub %2").arg(quoted(top), quoted(chosen))));
            other = top + QStringLiteral("/keep/keepfile");
        }
        // Declared after the volume, so the second mount goes before the first and the next round
        // starts without either.
        const auto unmount = qScopeGuard([chosen] {
            sh(QStringLiteral("umount %1").arg(quoted(chosen)));
        });

        CObjPointer<ISynchron> p = project(source.mountPoint(), chosen);
        ASSERT_TRUE(p->isOptionDelete());
        // Both mounts belong to one volume and share this UUID, so the identity alone cannot tell
        // which of them was meant. That is why the project's mount point is checked again after
        // the run.
        ASSERT_FALSE(p->secondVolumeIdentity().uuid.isEmpty());
        run(p);
        EXPECT_TRUE(root.helperRan()) << log().toStdString();
        EXPECT_EQ(resultLine().toStdString(), "Cloning was successful.") << log().toStdString();
        // This file lies on the same volume but outside the chosen place. A deleting clone that
        // went to the volume's top would have removed it.
        EXPECT_TRUE(QFile::exists(other)) << log().toStdString();
        EXPECT_EQ(p->secondLocation()->getMountPoint().toStdString(), chosen.toStdString());
        EXPECT_EQ(shOutput(QStringLiteral("cat %1/sfile %1/folder/f").arg(quoted(chosen))).toStdString(), "s\nf\n");
        EXPECT_FALSE(QFile::exists(chosen + QStringLiteral("/stale")));
        // The opposite check: the source's file must not turn up at the volume's top either.
        EXPECT_FALSE(QFile::exists(top + QStringLiteral("/sfile"))) << log().toStdString();
    }
}

TEST_F(CloneRunTest, StopEndsRsyncAndReportsStopped)
{
    LoopVolume source(QStringLiteral("CLONESRC"), 40);
    LoopVolume destination(QStringLiteral("CLONEDST"), 40);
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("head -c 20000000 /dev/urandom > %1/big").arg(quoted(source.mountPoint()))));
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    // The limit counts in units of 1024 bytes per second, so 20000000 bytes at 200 need about 98
    // seconds. That is longer than the run is allowed, so the clone cannot finish before it is
    // stopped.
    m_processor->setExtraOptions({QStringLiteral("--bwlimit=200")});
    bool stopped = false;
    run(p, [&] {
        // The stop waits until the command line has been logged and a child process exists, so
        // that it meets a running rsync and not the preparations.
        if (!stopped && QFile::exists(destination.mountPoint()) && !ProcessFixtures::childrenOfTest().isEmpty()
            && log().contains(QLatin1String("command line"))) {
            stopped = true;
            EXPECT_TRUE(m_list->runner()->terminateProcess());
        }
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(resultLine(), QStringLiteral("Terminated by user")) << log().toStdString();
    EXPECT_FALSE(p->lastSyncDate().isValid());
    // The run can be reported as ended a little before its processes are gone, so the event loop
    // goes on until no child is left.
    EXPECT_TRUE(ProcessFixtures::runEventLoopUntil([] {
        return ProcessFixtures::childrenOfTest().isEmpty();
    }));
    // No rsync of the clone is left anywhere (its receiver runs as a grandchild).
    EXPECT_TRUE(ProcessFixtures::runEventLoopUntil(
        [&] {
            // The destination's mount point appears in the command line of an rsync working on it,
            // which finds processes that are not direct children of the test.
            return !anyProcessMentions(destination.mountPoint());
        },
        15000));
}

TEST_F(CloneRunTest, AScheduledCloneThatWouldHaveToAskForRightsFailsWithItsReason)
{
    LoopVolume source(QStringLiteral("CLONESRC"), 16);
    LoopVolume destination(QStringLiteral("CLONEDST"), 16);
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("echo a > %1/file").arg(quoted(source.mountPoint()))));
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    p->setScheduled(true);
    p->setScheduleIntervalType(1);
    // Two minutes in the past, so the project is due at once.
    p->setNextProcessDate(QDateTime::currentDateTime().addSecs(-120));
    // As for a user who is not root and keeps no administrator credentials.
    PrivilegedRunner::shared().setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    // Starts the project as the timetable does and not through run(), so the test waits for the
    // end by itself.
    m_list->scheduleProcess();
    const bool ended = ProcessFixtures::runEventLoopUntil([&] {
        // Both the container and the project must be at rest before the results are read.
        return !m_list->isProcessing() && !p->isInProcess();
    });
    // Reset before the assertion, which could leave the test and keep the override in the shared
    // runner.
    PrivilegedRunner::shared().setBackendOverride(std::nullopt);
    ASSERT_TRUE(ended);
    // Nobody sits in front of a scheduled run to answer a question for a password, so it fails
    // with this reason and copies nothing.
    EXPECT_TRUE(log().contains(QLatin1String("Cloning needs administrator rights"))) << log().toStdString();
    EXPECT_FALSE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
    EXPECT_FALSE(p->lastSyncDate().isValid());
}

TEST_F(CloneRunTest, BootableCloneOnlyWhenDiskutilSaysSo)
{
    LoopVolume source(QStringLiteral("CLONESRC"));
    LoopVolume destination(QStringLiteral("CLONEDST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("echo a > %1/file").arg(quoted(source.mountPoint()))));
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    IDiskutil& diskutil = IDiskutil::sharedDiskutil();
    // The path in use is kept because the diskutil object is shared beyond this test.
    const QString standIn = diskutil.diskutilTollPath();
    // The stand-in of this system: no volume starts the computer.
    diskutil.setToolPath(ProcessFixtures::bundleResource(QStringLiteral("diskutil")));
    EXPECT_FALSE(m_list->isCloneWillBeBootable(p.get()));

    // Facts of a system whose volumes can start it.
    QTemporaryDir tools;
    const QString bootable = tools.filePath(QStringLiteral("diskutil"));
    QFile script(bootable);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Gives the same answer whatever it is asked, so both ends of the project count as bootable.
    script.write("#!/bin/sh\necho 'Bootable:   Is bootable'\n");
    // The file has to be closed before it is used: its text must be written out, and Linux does
    // not execute a file that is still open for writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    diskutil.setToolPath(bootable);
    EXPECT_TRUE(m_list->isCloneWillBeBootable(p.get()));
    // No project at all is answered with no, even while the tool calls volumes bootable.
    EXPECT_FALSE(m_list->isCloneWillBeBootable(nullptr));
    // The bootable answer stays in force during the run, so that the clone takes the steps for a
    // bootable copy.
    run(p);
    // Put back before the checks and before the folder with the script is deleted.
    diskutil.setToolPath(standIn);
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
    // Both names must appear in the log of a bootable clone, and the result is still a plain
    // success.
    EXPECT_TRUE(log().contains(QLatin1String("vsdbutil"))) << log().toStdString();
    EXPECT_TRUE(log().contains(QLatin1String("bless"))) << log().toStdString();
    EXPECT_TRUE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
}

TEST_F(CloneRunTest, AnEndFollowsItsVolumeToAnotherMountPoint)
{
    LoopVolume source(QStringLiteral("CLONESRC"));
    LoopVolume destination(QStringLiteral("CLONEDST"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    ASSERT_TRUE(sh(QStringLiteral("echo a > %1/file").arg(quoted(source.mountPoint()))));
    CObjPointer<ISynchron> p = project(source.mountPoint(), destination.mountPoint());
    // The destination is now mounted only at another place.
    const QString moved = destination.bindElsewhere();
    ASSERT_FALSE(moved.isEmpty());
    // The bound mount keeps the volume available, so from here on the remembered path is a bare
    // folder and the volume is found only at its new place.
    ASSERT_TRUE(sh(QStringLiteral("umount %1").arg(quoted(destination.mountPoint()))));
    run(p);
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
    // The project itself now points to the new place, not just this one run.
    EXPECT_EQ(p->secondLocation()->getMountPoint(), moved);
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/file")));
    // A clone that went by the remembered path would have written into the bare folder, onto the
    // disk that holds the mount point.
    EXPECT_FALSE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
}

// Another disk, or a memory file system, mounted inside the destination is none of the clone's: nothing
// on it is deleted, nothing of the source's folder of that name goes into it, and the log names its
// place; the run ends with warnings. What lies on the destination's own volume is cloned as ever. The
// clone runs through the root helper, as for a user who is not root.
TEST_F(CloneRunTest, WhatIsMountedInsideTheDestinationIsLeftAsItIs)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString pkexec = bin.filePath(QStringLiteral("pkexec"));
    // Here the note is read and removed by the test itself, once for each row.
    const QString ran = bin.filePath(QStringLiteral("ran"));
    // A stand-in pkexec that grants the request: it notes the program and runs it.
    ProcessFixtures::writeScript(pkexec, "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/ran\"\nexec \"$@\"\n");
    const QString helper = ProcessFixtures::bundleResource(QStringLiteral("vx2_roothelper"));
    PrivilegedRunner& runner = PrivilegedRunner::shared();
    runner.setPkexecPath(pkexec);
    runner.setHelperPath(helper);
    runner.setBackendOverride(PrivilegedRunner::Backend::Pkexec);
    // Declared after the temporary folder, so the shared runner forgets the script before the
    // script is deleted.
    const auto restore = qScopeGuard([&runner] {
        runner.setBackendOverride(std::nullopt);
        runner.setHelperPath(QString());
        runner.setPkexecPath(QString());
    });

    // One case of the table. Each row builds its volumes anew inside the loop, so no row sees what
    // an earlier one left.
    struct Row
    {
        const char* name;
        bool memory; // a tmpfs rather than another disk
        bool sourceHoldsData; // the source has a folder "data" of its own
        bool deleteOn;
    };
    const Row rows[] = {
        {"another disk", false, false, true},
        {"another disk, and a folder of that name in the source", false, true, true},
        {"another disk, a clone that does not delete", false, true, false},
        {"a memory file system", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopVolume source(QStringLiteral("SRC"), 16);
        LoopVolume destination(QStringLiteral("DST"), 16);
        if (!source.isMounted() || !destination.isMounted()) {
            GTEST_SKIP() << "loop devices not available";
        }
        const QString s = source.mountPoint();
        const QString d = destination.mountPoint();
        // The folder "inner" becomes the mount point of a volume inside the source, so each row
        // has something left out on both sides.
        ASSERT_TRUE(sh(QStringLiteral("cd %1; echo s > sfile; mkdir inner").arg(quoted(s))));
        if (row.sourceHoldsData) {
            ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir data; echo mine > data/fromsource.txt").arg(quoted(s))));
        }
        ASSERT_TRUE(sh(QStringLiteral("cd %1; echo o > oldfile; mkdir data").arg(quoted(d))));
        LoopVolume inner(QStringLiteral("INNER"), 16, QStringLiteral("ext4"), s + QStringLiteral("/inner"));
        if (!inner.isMounted()) {
            GTEST_SKIP() << inner.skipReason().toStdString();
        }
        // A row uses either disk or memory with bound. They are declared after the destination,
        // and bound after memory, so each mount is undone before the one it depends on.
        std::optional<LoopVolume> disk;
        std::optional<ScratchMount> memory;
        std::optional<BindMount> bound;
        if (row.memory) {
            memory.emplace(QStringLiteral("size=1m"));
            if (!memory->isMounted()) {
                GTEST_SKIP() << "tmpfs mounting is refused here";
            }
            // The memory file system keeps its own path besides this one, so its contents can
            // later be read without going through the destination.
            bound.emplace(memory->path(), d + QStringLiteral("/data"));
            ASSERT_TRUE(bound->isMounted());
        } else {
            disk.emplace(QStringLiteral("DATA"), 16, QStringLiteral("ext4"), d + QStringLiteral("/data"));
            if (!disk->isMounted()) {
                GTEST_SKIP() << disk->skipReason().toStdString();
            }
        }
        // Written through the mount point after mounting, so the file lies on the other file
        // system and not in the folder beneath it.
        ASSERT_TRUE(sh(QStringLiteral("echo precious > %1/data/precious.txt").arg(quoted(d))));
        // Without this the note of an earlier row would stand for the helper's run in this one.
        QFile::remove(ran);

        CObjPointer<ISynchron> p = project(s, d);
        p->setOptionDelete(row.deleteOn);
        run(p);

        EXPECT_TRUE(shOutput(QStringLiteral("cat %1").arg(quoted(ran))).startsWith(QFile::encodeName(helper)))
            << "the clone did not run through the root helper";
        // What the other file system holds, read after it was mounted again.
        QString other = memory ? memory->path() : QString();
        if (disk) {
            // The disk is read at another place, so the check sees what the disk holds and not
            // merely what the destination's path shows.
            ASSERT_TRUE(disk->moveMount());
            other = disk->mountPoint();
        }
        EXPECT_EQ(shOutput(QStringLiteral("cat %1/precious.txt").arg(quoted(other))).toStdString(), "precious\n")
            << log().toStdString();
        EXPECT_FALSE(QFile::exists(other + QStringLiteral("/fromsource.txt"))) << log().toStdString();
        EXPECT_EQ(shOutput(QStringLiteral("cat %1/sfile").arg(quoted(d))).toStdString(), "s\n") << log().toStdString();
        // The file must be gone where deletion is on and still there where it is off: only the
        // third row expects to find it.
        EXPECT_EQ(QFile::exists(d + QStringLiteral("/oldfile")), !row.deleteOn) << log().toStdString();
        // The blank after the path keeps a longer name such as "/data2" from matching.
        EXPECT_TRUE(log().contains(d + QStringLiteral("/data "))
                    && log().contains(QLatin1String("inside the destination")))
            << log().toStdString();
        EXPECT_EQ(resultLine().toStdString(), "Cloning was successful with some warnings.") << log().toStdString();
    }
}

// More file systems inside the destination than one clone's command line can protect: the clone does
// not run, says why, and the destination is as it was.
TEST_F(CloneRunTest, TooManyFileSystemsInsideTheDestinationStopTheCloneBeforeRsync)
{
    LoopVolume source(QStringLiteral("SRC"), 16);
    LoopVolume destination(QStringLiteral("DST"), 16);
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    const QString d = destination.mountPoint();
    ASSERT_TRUE(
        sh(QStringLiteral("echo s > %1/sfile; echo o > %2/oldfile").arg(quoted(source.mountPoint()), quoted(d))));
    // A single memory file system is enough: each place it is bound to counts as a mount inside
    // the destination.
    ScratchMount memory;
    if (!memory.isMounted()) {
        GTEST_SKIP() << "tmpfs mounting is refused here";
    }
    // Declared after the volumes and the memory file system, so all of these mounts are undone
    // before what they lie on is unmounted.
    std::vector<std::unique_ptr<BindMount>> mounts;
    // As many mounts as one command may have arguments. Even at a single protecting argument for
    // each, no room would be left for the clone's own.
    for (int i = 0; i < PrivilegedRunner::kMaxArguments; ++i) {
        const QString place = d + QStringLiteral("/m%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(place));
        mounts.push_back(std::make_unique<BindMount>(memory.path(), place));
        ASSERT_TRUE(mounts.back()->isMounted());
    }

    run(project(source.mountPoint(), d));
    EXPECT_EQ(resultLine(), QStringLiteral("Cloning failed.")) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("%1 file systems are mounted inside the destination: too many")
                                   .arg(PrivilegedRunner::kMaxArguments)))
        << log().toStdString();
    // The command line is logged when rsync is about to be used, so its absence shows that the
    // clone stopped earlier.
    EXPECT_FALSE(log().contains(QLatin1String("command line"))) << log().toStdString();
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/oldfile")));
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/sfile")));
}

} // namespace

// A clone writes its list of excluded folders into the folder for temporary files. One that is missing
// (with the folder that held it) or is no folder fails the clone before rsync runs, and the log and the
// status line name the folder and the reason; one that is only missing is made again and the clone
// goes on.
TEST_F(CloneRunTest, AnUnusableTemporaryFolderIsNamed)
{
    LoopVolume source(QStringLiteral("TMPSRC"), 16);
    LoopVolume destination(QStringLiteral("TMPDST"), 16);
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "loop devices not available";
    }
    const QString s = source.mountPoint();
    const QString d = destination.mountPoint();
    ASSERT_TRUE(sh(QStringLiteral("cd %1; mkdir -p keep skip; echo a > keep/file; echo x > skip/f").arg(quoted(s))));
    // The setting belongs to the whole process, and without this a later test would use a folder
    // that has been deleted. It sits outside the loop and so covers all three rounds and each
    // early return.
    struct Restore
    {
        ~Restore()
        {
            CBackupContainer::setUseCustomTmpFolder(false);
        }
    } restore;

    // "missing" removes the folder together with the one that held it, "file" puts a file in its
    // place, and "remade" removes the folder alone. The parent makes the difference: while it
    // exists, the clone may make the folder again.
    for (const QString& spoil : {QStringLiteral("missing"), QStringLiteral("file"), QStringLiteral("remade")}) {
        SCOPED_TRACE(spoil.toStdString());
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString holder = scratch.filePath(QStringLiteral("holder"));
        const QString folder = holder + QStringLiteral("/Temporaries");
        ASSERT_TRUE(QDir().mkpath(folder));
        CBackupContainer::setUseCustomTmpFolder(true);
        CBackupContainer::setCustomTmpFolderPath(folder);
        // Makes sure the setting has taken effect, or the rounds would spoil a folder that the
        // clone does not use.
        ASSERT_EQ(CBackupContainer::getTmpFolderPath(), folder);
        if (spoil == QLatin1String("missing")) {
            ASSERT_TRUE(QDir(holder).removeRecursively());
        } else {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        if (spoil == QLatin1String("file")) {
            ASSERT_TRUE(sh(QStringLiteral("echo a file now > %1").arg(quoted(folder))));
        }
        // The rounds share their volumes, so the copied folder is cleared and the checks at the
        // end speak of this round alone.
        ASSERT_TRUE(sh(QStringLiteral("rm -rf %1/keep").arg(quoted(d))));

        CObjPointer<ISynchron> p = project(s, d);
        // The exclusion gives the clone a list to write, which is what makes it need the temporary
        // folder.
        p->addPathToExcludePathList(s + QStringLiteral("/skip"));
        run(p);

        if (spoil == QLatin1String("remade")) {
            EXPECT_EQ(resultLine(), QStringLiteral("Cloning was successful.")) << log().toStdString();
            EXPECT_TRUE(log().contains(QStringLiteral("\"%1\" was missing and has been made again").arg(folder)))
                << log().toStdString();
            EXPECT_TRUE(QFile::exists(d + QStringLiteral("/keep/file")));
            // The checks below are for the two rounds that fail.
            continue;
        }
        // For the first round this gives: The folder for temporary files "…/holder/Temporaries" is
        // missing. Both values are filled in by one call, so a percent sign in the path is not
        // taken for a second place marker.
        const QString named = QStringLiteral("The folder for temporary files \"%1\" %2")
                                  .arg(folder,
                                       spoil == QLatin1String("missing") ? QStringLiteral("is missing")
                                                                         : QStringLiteral("is not a folder"));
        EXPECT_EQ(resultLine(), QStringLiteral("Cloning failed.")) << log().toStdString();
        EXPECT_TRUE(log().contains(named)) << log().toStdString();
        QString statusLine;
        for (const RecordingSynchronHost::Line& line : m_host.lines) {
            // A line can be meant for several targets at once, so the status line's bit is tested
            // by itself. The loop keeps the last match, which is what the user would still see at
            // the end.
            if (line.target & TextTargetStatusLine) {
                statusLine = line.text;
            }
        }
        EXPECT_TRUE(statusLine.contains(named)) << statusLine.toStdString();
        EXPECT_FALSE(QFile::exists(d + QStringLiteral("/keep/file")));
        // Matters in the "missing" round: the clone must not bring the vanished parent folder
        // back.
        EXPECT_FALSE(spoil == QLatin1String("missing") && QFileInfo::exists(holder));
    }
}
