#include "Synchronizer/Cloning/CloneCommandLine.h"

#include "testsupport/LoopVolume.h"
#include "testsupport/MountNamespace.h"
#include "testsupport/ProcessFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HelperRun
{
    int exitStatus = -1;
    QByteArray output;
};

HelperRun runHelper(const QString& helper,
                    const QStringList& argv,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // The helper ends its tool when its standard input closes: keep the pipe open.
    process.start(helper, argv);
    process.waitForFinished(60000);
    HelperRun run;
    run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    return run;
}

bool sh(const QString& script)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString quoted(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Every entry below a folder, links not followed.
QStringList everythingBelow(const QString& folder)
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << it.next();
    }
    return entries;
}

class CloneRootHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        m_helper = ProcessFixtures::bundleResource(QStringLiteral("vx2_roothelper"));
        m_rsync3 = QFileInfo(m_helper).absolutePath() + QStringLiteral("/rsync3");
        m_source = m_dir.filePath(QStringLiteral("source"));
        m_destination = m_dir.filePath(QStringLiteral("destination"));
        ASSERT_TRUE(QDir().mkpath(m_source + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(m_destination));
        QFile file(m_source + QStringLiteral("/sub/file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data\n");
        file.close();
        m_excludeFile = m_dir.filePath(QStringLiteral("excludes"));
        QFile excludes(m_excludeFile);
        ASSERT_TRUE(excludes.open(QIODevice::WriteOnly));
        excludes.write(QByteArray("- /skip", 8));
    }

    QStringList cloneLine() const
    {
        return CloneCommandLine::arguments(m_rsync3, true, m_excludeFile, m_source, m_destination);
    }

    QTemporaryDir m_dir;
    QString m_helper;
    QString m_rsync3;
    QString m_source;
    QString m_destination;
    QString m_excludeFile;
};

TEST_F(CloneRootHelperTest, RunsTheCloneLineBetweenVolumes)
{
    LoopVolume source(QStringLiteral("HelperSource"));
    LoopVolume destination(QStringLiteral("HelperDest"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    ASSERT_TRUE(QDir().mkpath(source.mountPoint() + QStringLiteral("/sub")));
    QFile file(source.mountPoint() + QStringLiteral("/sub/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The destination given with a trailing slash and a doubled one is the same folder.
    for (bool deleteOn : {true, false}) {
        QStringList line = CloneCommandLine::arguments(
            m_rsync3, deleteOn, m_excludeFile, source.mountPoint(), destination.mountPoint() + QStringLiteral("//"));
        line.insert(line.indexOf(QStringLiteral("--from0")), QStringLiteral("--bwlimit=100000"));
        const HelperRun run = runHelper(m_helper, line);
        EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
        EXPECT_TRUE(QFile::exists(destination.mountPoint() + QStringLiteral("/sub/file")));
        EXPECT_TRUE(run.output.contains("Number of files"));
    }
}

// A deleting line may protect places below the destination, each with one rule of the form that only
// keeps rsync from deleting there; any other filter rule, a protection in a line that does not delete and
// one out of its place are refused.
TEST_F(CloneRootHelperTest, ProtectionsAreTheOnlyFilterRulesAndComeOnlyInADeletingLine)
{
    LoopVolume source(QStringLiteral("HelperSource"));
    LoopVolume destination(QStringLiteral("HelperDest"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    const QString d = destination.mountPoint();
    for (const QString& kept : {QStringLiteral("/data/keep"), QStringLiteral("/odd [1]*/keep")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(d + kept).absolutePath()));
        QFile file(d + kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile stale(d + QStringLiteral("/stale"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    const QString rsync = QStringLiteral("/usr/bin/rsync");
    const QList<QByteArray> places = {"data", "odd [1]*"};
    const auto line = [&](bool deleteOn, const QList<QByteArray>& names) {
        return CloneCommandLine::arguments(rsync, deleteOn, m_excludeFile, source.mountPoint(), d, names);
    };
    EXPECT_TRUE(CloneCommandLine::protections(false, places).isEmpty());

    QStringList withoutDeleting = line(false, {});
    withoutDeleting.insert(withoutDeleting.indexOf(QStringLiteral("--")), QStringLiteral("--filter=P /data/***"));
    QStringList beforeTheExclusions = line(true, places);
    beforeTheExclusions.move(beforeTheExclusions.indexOf(QStringLiteral("--filter=P /data/***")),
                             beforeTheExclusions.indexOf(QStringLiteral("--from0")));
    QList<QStringList> refused = {withoutDeleting, beforeTheExclusions};
    for (const QString& rule : {QStringLiteral("--filter=P /data"),
                                QStringLiteral("--filter=P /***"),
                                QStringLiteral("--filter=P //***"),
                                QStringLiteral("--filter=P,x /data/***"),
                                QStringLiteral("--filter=R /data/***"),
                                QStringLiteral("--filter=- /data/***"),
                                QStringLiteral("--filter=+ /etc/***"),
                                QStringLiteral("--filter=merge /etc/shadow"),
                                QStringLiteral("--filter=. /etc/shadow/***"),
                                QStringLiteral("--include=/data/***"),
                                QStringLiteral("-f P /data/***")}) {
        QStringList other = line(true, {});
        other.insert(other.indexOf(QStringLiteral("--")), rule);
        refused << other;
    }
    for (const QStringList& argv : refused) {
        const HelperRun run = runHelper(m_helper, argv);
        EXPECT_EQ(run.exitStatus, 126) << argv.join(u' ').toStdString() << "\n" << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("vx2_roothelper: refused")) << run.output.toStdString();
    }
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/stale")));

    // The application's own line: the protected places keep what they hold, the rest is cloned.
    const HelperRun run = runHelper(m_helper, line(true, places));
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/data/keep")));
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/odd [1]*/keep")));
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/stale")));
}

TEST_F(CloneRootHelperTest, TheSystemVolumeIsAValidSource)
{
    LoopVolume destination(QStringLiteral("HelperDest"));
    if (!destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    // Only what the exclusion file leaves: "/" with every entry but one small folder excluded.
    QFile excludes(m_excludeFile);
    ASSERT_TRUE(excludes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& entry :
         QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry != QLatin1String("lib64")) {
            excludes.write(QByteArray("- /") + QFile::encodeName(entry) + '\0');
        }
    }
    excludes.close();
    for (const QString& root : {QStringLiteral("/"), QStringLiteral("//")}) {
        const HelperRun run = runHelper(
            m_helper, CloneCommandLine::arguments(m_rsync3, false, m_excludeFile, root, destination.mountPoint()));
        EXPECT_EQ(run.exitStatus, 0) << root.toStdString() << run.output.toStdString();
        EXPECT_FALSE(run.output.contains("refused")) << run.output.toStdString();
    }
}

TEST_F(CloneRootHelperTest, RootIsConfinedToTheApplicationsOwnLines)
{
    LoopVolume source(QStringLiteral("HelperSource"));
    LoopVolume destination(QStringLiteral("HelperDest"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    // A folder that is not a clone destination, with something to lose, and a link to it.
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(victim));
    QFile keep(victim + QStringLiteral("/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString victimLink = destination.mountPoint() + QStringLiteral("/victim");
    ASSERT_TRUE(QFile::link(victim, victimLink));
    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString rsync = QStringLiteral("/usr/bin/rsync");
    const QString mkdir = QStringLiteral("/usr/bin/mkdir");
    const QString sourceRoot = source.mountPoint() + QStringLiteral("/");
    const QString bootFolder = destination.mountPoint() + QStringLiteral("/System/Library/CoreServices");
    QStringList reordered = CloneCommandLine::arguments(rsync, true, QString(), sourceRoot, destination.mountPoint());
    reordered.swapItemsAt(1, 2);
    QStringList repeated = CloneCommandLine::arguments(rsync, true, QString(), sourceRoot, destination.mountPoint());
    repeated.insert(2, QStringLiteral("-X"));
    QStringList halfDelete = CloneCommandLine::arguments(rsync, false, QString(), sourceRoot, destination.mountPoint());
    halfDelete.insert(8, QStringLiteral("--delete-before"));
    const QList<QStringList> refused = {
        {rsync, QStringLiteral("-r"), QStringLiteral("--delete-before"), QStringLiteral("--"), empty + '/', victim},
        CloneCommandLine::arguments(rsync, true, QString(), empty, victim),
        CloneCommandLine::arguments(rsync, true, QString(), empty, victimLink),
        CloneCommandLine::arguments(rsync, true, QString(), destination.mountPoint(), destination.mountPoint()),
        CloneCommandLine::arguments(rsync, true, QString(), sourceRoot, destination.mountPoint() + "/../volume"),
        reordered,
        repeated,
        halfDelete,
        {mkdir, QStringLiteral("-m"), QStringLiteral("4777"), QStringLiteral("-p"), victim + QStringLiteral("/x")},
        {mkdir, QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("4777"), QStringLiteral("--"), bootFolder},
        {mkdir,
         QStringLiteral("-p"),
         QStringLiteral("-m"),
         QStringLiteral("0755"),
         QStringLiteral("--"),
         victim + QStringLiteral("/System/Library/CoreServices")},
        {mkdir,
         QStringLiteral("-p"),
         QStringLiteral("-m"),
         QStringLiteral("0755"),
         QStringLiteral("--"),
         victimLink + QStringLiteral("/System/Library/CoreServices")},
        {QStringLiteral("/bin/mkdir"), QStringLiteral("-p"), bootFolder},
    };
    for (const QStringList& argv : refused) {
        const HelperRun run = runHelper(m_helper, argv);
        EXPECT_EQ(run.exitStatus, 126) << argv.join(u' ').toStdString() << "\n" << run.output.toStdString();
    }
    EXPECT_TRUE(QFile::exists(victim + QStringLiteral("/keep")));
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {QStringLiteral("keep")});
    EXPECT_FALSE(QFile::exists(bootFolder));

    // The bootability step's own line makes its folder below the destination.
    const HelperRun made = runHelper(
        m_helper,
        {mkdir, QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("0755"), QStringLiteral("--"), bootFolder});
    EXPECT_EQ(made.exitStatus, 0) << made.output.toStdString();
    EXPECT_TRUE(QFileInfo(bootFolder).isDir());
    EXPECT_EQ(QFile::permissions(bootFolder) & (QFile::WriteOther | QFile::WriteGroup), QFile::Permissions());
}

TEST_F(CloneRootHelperTest, TheExclusionFileIsTheOneChecked)
{
    LoopVolume source(QStringLiteral("HelperSource"));
    LoopVolume destination(QStringLiteral("HelperDest"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    const QString secret = m_dir.filePath(QStringLiteral("secret"));
    QFile other(secret);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not for rsync\n");
    other.close();
    const QString cloneDestination = destination.mountPoint();
    auto line = [&](const QString& tool) {
        return CloneCommandLine::arguments(tool, true, m_excludeFile, source.mountPoint(), cloneDestination);
    };

    // Writable by others, or owned by another user: refused.
    ASSERT_EQ(::chmod(QFile::encodeName(m_excludeFile).constData(), 0666), 0);
    EXPECT_EQ(runHelper(m_helper, line(m_rsync3)).exitStatus, 126);
    ASSERT_EQ(::chmod(QFile::encodeName(m_excludeFile).constData(), 0644), 0);
    ASSERT_EQ(::chown(QFile::encodeName(m_excludeFile).constData(), 65534, 65534), 0);
    EXPECT_EQ(runHelper(m_helper, line(m_rsync3)).exitStatus, 126);
    ASSERT_EQ(::chown(QFile::encodeName(m_excludeFile).constData(), 0, 0), 0);

    // A stand-in rsync beside a copy of the helper swaps a link in after the check and shows what it reads.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString helper = folder.filePath(QStringLiteral("vx2_roothelper"));
    ASSERT_TRUE(QFile::copy(m_helper, helper));
    const QString rsync3 = folder.filePath(QStringLiteral("rsync3"));
    QFile script(rsync3);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\n"
                       "ln -sf '%1' '%2.new' && mv -f '%2.new' '%2'\n"
                       "for a; do case \"$a\" in --exclude-from=*) cat \"${a#--exclude-from=}\";; esac; done\n")
            .arg(secret, m_excludeFile)
            .toUtf8());
    script.close();
    ASSERT_EQ(::chmod(QFile::encodeName(rsync3).constData(), 0755), 0);
    const HelperRun run = runHelper(helper, line(rsync3));
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("- /skip")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("not for rsync"));
    EXPECT_TRUE(QFileInfo(m_excludeFile).isSymLink()); // the swap happened
}

TEST_F(CloneRootHelperTest, RefusesWhatTheSystemNeverSends)
{
    const QString rsync = QStringLiteral("/usr/bin/rsync");
    const QString source = m_source + QStringLiteral("/");
    const QList<QStringList> refused = {
        {rsync, QStringLiteral("-e"), QStringLiteral("sh -c id"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("-essh"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("--rsync-path=/bin/sh"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("-r"), QStringLiteral("--"), QStringLiteral("host:/etc/"), m_destination},
        {rsync, QStringLiteral("-r"), QStringLiteral("--"), source, QStringLiteral("rsync://host/module")},
        {rsync, QStringLiteral("-r"), QStringLiteral("--"), QStringLiteral("relative/"), m_destination},
        {rsync, QStringLiteral("-r"), QStringLiteral("--"), source, m_dir.filePath(QStringLiteral("missing"))},
        {rsync, QStringLiteral("-r"), source, m_destination}, // no "--"
        {rsync, QStringLiteral("-r"), QStringLiteral("--"), source, m_destination, QStringLiteral("/tmp")},
        {rsync, QStringLiteral("--exclude-from=excludes"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("--exclude-from=/etc"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("--files-from=/etc/shadow"), QStringLiteral("--"), source, m_destination},
        {rsync, QStringLiteral("--bwlimit=1;x"), QStringLiteral("--"), source, m_destination},
    };
    for (const QStringList& argv : refused) {
        const HelperRun run = runHelper(m_helper, argv);
        EXPECT_EQ(run.exitStatus, 126) << argv.join(u' ').toStdString();
        EXPECT_TRUE(run.output.contains("vx2_roothelper: refused")) << run.output.toStdString();
    }
    EXPECT_FALSE(QFile::exists(m_destination + QStringLiteral("/sub")));
    // An exclusion file that is a link is not read as root either.
    const QString link = m_dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(m_excludeFile, link));
    EXPECT_EQ(runHelper(m_helper,
                        {rsync, QStringLiteral("--exclude-from=") + link, QStringLiteral("--"), source, m_destination})
                  .exitStatus,
              126);
}

TEST_F(CloneRootHelperTest, RunsOnlyToolsThatOthersCannotChange)
{
    // A copy of the helper beside stand-ins of our own making.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString helper = folder.filePath(QStringLiteral("vx2_roothelper"));
    ASSERT_TRUE(QFile::copy(m_helper, helper));
    const QString bless = folder.filePath(QStringLiteral("bless"));
    QFile script(bless);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho blessed\n");
    script.close();
    ASSERT_EQ(::chmod(QFile::encodeName(bless).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);

    HelperRun run = runHelper(helper, {bless, QStringLiteral("--folder"), m_source});
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("blessed"));

    // Not root's.
    ASSERT_EQ(::chown(QFile::encodeName(bless).constData(), 65534, 65534), 0);
    run = runHelper(helper, {bless, QStringLiteral("--folder"), m_source});
    EXPECT_EQ(run.exitStatus, 126);
    EXPECT_FALSE(run.output.contains("blessed"));
    ASSERT_EQ(::chown(QFile::encodeName(bless).constData(), 0, 0), 0);

    // Writable by the group.
    ASSERT_EQ(::chmod(QFile::encodeName(bless).constData(), 0775), 0);
    EXPECT_EQ(runHelper(helper, {bless}).exitStatus, 126);
    ASSERT_EQ(::chmod(QFile::encodeName(bless).constData(), 0755), 0);

    // In a folder that everybody may write (and that is not sticky).
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    EXPECT_EQ(runHelper(helper, {bless}).exitStatus, 126);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
}

// Whatever the caller's environment holds, the tool gets the fixed environment of tools run as root:
// the user's rsync option file never adds options (here: a log file written as root) to a root clone.
TEST_F(CloneRootHelperTest, TheCallersEnvironmentNeverReachesTheTool)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString log = m_dir.filePath(QStringLiteral("written-as-root.log"));
    QFile popt(home.filePath(QStringLiteral(".popt")));
    ASSERT_TRUE(popt.open(QIODevice::WriteOnly));
    popt.write("rsync alias --stats --stats --log-file=" + QFile::encodeName(log) + "\n");
    popt.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());

    // The option file works: rsync run with that home writes the log.
    QProcess plain;
    plain.setProcessEnvironment(environment);
    plain.start(QStringLiteral("/usr/bin/rsync"),
                {QStringLiteral("-r"),
                 QStringLiteral("--stats"),
                 QStringLiteral("--"),
                 m_source + QStringLiteral("/"),
                 m_dir.filePath(QStringLiteral("plain"))});
    ASSERT_TRUE(plain.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(log)) << "the option file is not read by this rsync";
    ASSERT_TRUE(QFile::remove(log));

    // The helper clones only onto a volume.
    LoopVolume source(QStringLiteral("EnvSource"));
    LoopVolume destination(QStringLiteral("EnvDest"));
    if (!source.isMounted() || !destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    QFile file(source.mountPoint() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const HelperRun run = runHelper(
        m_helper,
        CloneCommandLine::arguments(m_rsync3, true, m_excludeFile, source.mountPoint(), destination.mountPoint()),
        environment);
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    EXPECT_TRUE(QFile::exists(destination.mountPoint() + QStringLiteral("/file")));
    EXPECT_FALSE(QFile::exists(log));
}

// "Same volume" is the same file system, whichever subvolume or folder of it a path shows: a line whose
// source is a subvolume of the destination's volume (inside it or mounted elsewhere), or whose
// destination's volume holds a system folder in a subvolume, is refused, and nothing is deleted.
TEST_F(CloneRootHelperTest, ALineWhoseDestinationVolumeHoldsTheSourceOrASystemFolderIsRefused)
{
    QString why;
    if (!MountNamespace::enter(&why)) {
        GTEST_SKIP() << why.toStdString();
    }
    LoopVolume other(QStringLiteral("HelperSource"));
    if (!other.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    LoopVolume pool(QStringLiteral("HelperPool"), 128, QStringLiteral("btrfs"));
    if (!pool.isMounted()) {
        GTEST_SKIP() << pool.skipReason().toStdString();
    }
    const QString d = pool.mountPoint();
    ASSERT_TRUE(sh(QStringLiteral("cd %1; btrfs subvolume create @src >/dev/null; echo mine > @src/srcfile;"
                                  "btrfs subvolume create @srv >/dev/null; echo kept > @srv/srvfile; echo d > poolfile")
                       .arg(quoted(d))));
    const QString device =
        QString::fromUtf8([&] {
            QProcess findmnt;
            findmnt.start(QStringLiteral("findmnt"),
                          {QStringLiteral("-nvo"), QStringLiteral("SOURCE"), QStringLiteral("--mountpoint"), d});
            findmnt.waitForFinished(30000);
            return findmnt.readAllStandardOutput();
        }())
            .trimmed();
    const QString elsewhere = m_dir.filePath(QStringLiteral("src-elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(sh(QStringLiteral("mount -o subvol=@src %1 %2").arg(quoted(device), quoted(elsewhere))));
    const auto unmount = [&] {
        sh(QStringLiteral("umount %1").arg(quoted(elsewhere)));
    };
    struct Guard
    {
        std::function<void()> done;
        ~Guard()
        {
            done();
        }
    } guard {unmount};

    const QString rsync = QStringLiteral("/usr/bin/rsync");
    struct Row
    {
        const char* name;
        QString source;
        bool srvMounted;
    };
    const Row rows[] = {
        {"a subvolume inside the destination", d + QStringLiteral("/@src"), false},
        {"a subvolume of the destination's volume mounted elsewhere", elsewhere, false},
        {"a destination whose volume holds /srv in a subvolume", other.mountPoint(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.srvMounted) {
            ASSERT_TRUE(sh(QStringLiteral("mount -o subvol=@srv %1 /srv").arg(quoted(device))));
        }
        const HelperRun run = runHelper(m_helper, CloneCommandLine::arguments(rsync, true, QString(), row.source, d));
        if (row.srvMounted) {
            ASSERT_TRUE(sh(QStringLiteral("umount /srv")));
        }
        EXPECT_EQ(run.exitStatus, 126) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("vx2_roothelper: refused")) << run.output.toStdString();
        EXPECT_TRUE(QFile::exists(d + QStringLiteral("/@src/srcfile")));
        EXPECT_TRUE(QFile::exists(d + QStringLiteral("/@srv/srvfile")));
        EXPECT_TRUE(QFile::exists(d + QStringLiteral("/poolfile")));
    }
}

// A stick formatted by its owner: an ordinary user may change what its folders hold while the helper
// makes the bootability folders. However fast that user swaps "System" for a link to a folder outside
// the destination, nothing is ever made outside.
TEST_F(CloneRootHelperTest, TheBootabilityFoldersAreNeverMadeThroughALinkRacedIn)
{
    LoopVolume destination(QStringLiteral("UserStick"), 64);
    if (!destination.isMounted()) {
        GTEST_SKIP() << "no loop volumes here";
    }
    const QString d = destination.mountPoint();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(d).absolutePath()).constData(), 0755), 0);
    ASSERT_TRUE(sh(QStringLiteral("chown nobody:nogroup %1").arg(quoted(d))));
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString bootFolder = d + QStringLiteral("/System/Library/CoreServices");
    const QStringList line = {QStringLiteral("/usr/bin/mkdir"),
                              QStringLiteral("-p"),
                              QStringLiteral("-m"),
                              QStringLiteral("0755"),
                              QStringLiteral("--"),
                              bootFolder};

    // The user's side: "System" is now a link to the folder outside, now nothing; a folder the helper made
    // is moved aside. For a fixed time, so that the test ends whatever happens.
    constexpr int kSeconds = 20;
    QProcess racer;
    racer.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"),
                 QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"),
                 QStringLiteral("perl"),
                 QStringLiteral("-e"),
                 QStringLiteral("my ($d, $out, $secs) = @ARGV; my $end = time + $secs; my $i = 0;"
                                "while (time < $end) {"
                                "  symlink($out, \"$d/System\"); for (1..50) {}"
                                "  unlink(\"$d/System\") if -l \"$d/System\";"
                                "  rename(\"$d/System\", \"$d/aside\" . $i++) if -d \"$d/System\";"
                                "  for (1..50) {}"
                                "}"),
                 d,
                 outside,
                 QString::number(kSeconds)});
    ASSERT_TRUE(racer.waitForStarted());
    int runs = 0;
    QStringList leaked;
    while (racer.state() != QProcess::NotRunning && leaked.isEmpty()) {
        runHelper(m_helper, line);
        ++runs;
        leaked = everythingBelow(outside);
        racer.waitForFinished(0);
    }
    racer.waitForFinished(kSeconds * 2000);
    EXPECT_EQ(racer.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(leaked.isEmpty()) << "made outside the destination after " << runs
                                  << " runs: " << leaked.join(u' ').toStdString();
    EXPECT_GT(runs, 10);

    // Without anyone racing, the folders are made below the destination, as plain folders.
    QFile::remove(d + QStringLiteral("/System"));
    const HelperRun run = runHelper(m_helper, line);
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    EXPECT_TRUE(QFileInfo(bootFolder).isDir());
    EXPECT_FALSE(QFileInfo(d + QStringLiteral("/System")).isSymLink());
    EXPECT_TRUE(everythingBelow(outside).isEmpty());
}

} // namespace
