#include "SyncScreens/SyncScreenTest.h"
#include "SyncScreens/SyncScreensSupport.h"
#include "Synchronizer/RsyncTestSupport.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"
#include "testsupport/ProcessFixtures.h"
#include "testsupport/SmbShare.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The mode bits of every entry below root, by relative path.
std::map<std::string, mode_t> modes(const QString& root)
{
    std::map<std::string, mode_t> result;
    const fs::path base = root.toStdString();
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st = {};
        ::lstat(it->path().c_str(), &st);
        result[it->path().lexically_relative(base).native()] = st.st_mode & 07777;
    }
    return result;
}

bool sameTrees(const QString& a, const QString& b, std::string* diff)
{
    return RsyncTestSupport::sameEntries(
        RsyncTestSupport::snapshot(a.toStdString()), RsyncTestSupport::snapshot(b.toStdString()), diff);
}

QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : bytes) {
        c = char(generator.generate() & 0xff);
    }
    return bytes;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A synchronisation project of the Synchronize screen with one end in a folder on a real SMB share,
// served by a private smbd and mounted through a private GVfs session, run with the real rsync from
// the screen's main button.
class SyncOntoShareTest : public SyncScreenTest
{
protected:
    void SetUp() override
    {
        SyncScreenTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        VX_START_SMB_SHARE(m_share);
        QString output;
        ASSERT_TRUE(m_share.mount(&output)) << output.toStdString() << m_share.log().toStdString();
        m_umask = ::umask(0);
        ::umask(m_umask);
        make();
    }

    // A folder on the share as the user sees it (below the GVfs folder), and the same folder as the
    // server keeps it on its disk.
    QString onShare(const QString& name) const
    {
        return m_share.mountedPath() + QLatin1Char('/') + name;
    }
    QString served(const QString& name) const
    {
        return m_share.servedFolder() + QLatin1Char('/') + name;
    }

    // Drops the two folders on the top panel's ends, as the user does, and sets the direction with the
    // main button's menu.
    void makeProject(const QString& first, const QString& second, int direction)
    {
        ASSERT_NO_FATAL_FAILURE(dropOnPanelEnds(first, second));
        ASSERT_EQ(current()->firstFolder(), first);
        ASSERT_EQ(current()->secondFolder(), second);
        pickDirection(direction);
        ASSERT_EQ(current()->direction(), direction);
    }
    // One run from the main button (naming the project on its first run); what it wrote to the log
    // window, then what it wrote to the log file (where rsync's own lines go).
    QString runFromButton()
    {
        const qint64 fileStart = QFileInfo(logFile()).size();
        const QString window = SyncScreenTest::runFromButton(120000);
        QFile file(logFile());
        QString fileLines;
        if (file.open(QIODevice::ReadOnly) && file.seek(fileStart)) {
            fileLines = QString::fromUtf8(file.readAll());
        }
        return window + QStringLiteral("\n--- log file\n") + fileLines;
    }
    static QString logFile()
    {
        return CBackupContainer::m_globalBackupContainer.logFilePath();
    }
    mode_t newFileMode() const
    {
        return 0666 & ~m_umask;
    }
    mode_t newFolderMode() const
    {
        return 0777 & ~m_umask;
    }

    SmbShare m_share;
    mode_t m_umask = 022;
};

} // namespace

// One way onto the share: every file arrives byte for byte and the run succeeds; after a change and a
// deletion, the second run makes the share equal to the source again.
TEST_F(SyncOntoShareTest, OneWayOntoTheShareCopiesEveryFileAndFollowsChangesAndDeletions)
{
    const QString source = folder(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/sub/deeper")));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/a.txt"), "alpha\n"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/run.sh"), "#!/bin/sh\necho hi\n"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/sub/data.bin"), noise(300 * 1024, 7)));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/sub/deeper/c.txt"), "gamma\n"));
    for (const char* file : {"a.txt", "sub/data.bin", "sub/deeper/c.txt"}) {
        ASSERT_TRUE(setMode(source + QLatin1Char('/') + QLatin1String(file), 0644));
    }
    for (const char* entry : {"run.sh", "sub", "sub/deeper"}) {
        ASSERT_TRUE(setMode(source + QLatin1Char('/') + QLatin1String(entry), 0755));
    }
    const auto sourceModes = modes(source);
    ASSERT_TRUE(QDir().mkpath(onShare(QStringLiteral("Sync"))));

    makeProject(source, onShare(QStringLiteral("Sync")), 0);
    current()->setOptionDelete(true);
    QString log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("a.txt"))) << log.toStdString(); // the file lines were logged
    EXPECT_FALSE(log.contains(QStringLiteral("Operation not supported"))) << log.toStdString();
    EXPECT_TRUE(current()->lastSyncDate().isValid());
    std::string diff;
    EXPECT_TRUE(sameTrees(source, served(QStringLiteral("Sync")), &diff)) << diff << "\n" << log.toStdString();
    EXPECT_EQ(readFile(onShare(QStringLiteral("Sync/sub/data.bin"))), noise(300 * 1024, 7));
    EXPECT_EQ(modes(source), sourceModes);

    ASSERT_TRUE(writeFile(source + QStringLiteral("/a.txt"), "alpha, changed\n"));
    setFileTime(source + QStringLiteral("/a.txt"), QDateTime::currentSecsSinceEpoch() + 60);
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("/sub/deeper/c.txt")));
    log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("deleting sub/deeper/c.txt"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Operation not supported"))) << log.toStdString();
    EXPECT_TRUE(sameTrees(source, served(QStringLiteral("Sync")), &diff)) << diff << "\n" << log.toStdString();
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("Sync/sub/deeper/c.txt"))));
    EXPECT_EQ(readFile(served(QStringLiteral("Sync/a.txt"))), QByteArray("alpha, changed\n"));
}

// One way onto the share from a folder holding a hard-linked pair and a symbolic link: the share holds
// neither kind of link, so every name of the pair arrives as a file of its own with its content, the
// link stays behind with its name in the log, and the run succeeds, again after a change.
TEST_F(SyncOntoShareTest, OneWayOntoTheShareCarriesHardLinkedNamesAsFilesAndNamesTheSymbolicLink)
{
    const QString source = folder(QStringLiteral("Linked"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/a.txt"), "alpha\n"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/b.txt"), "beta\n"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/sub/r.bin"), noise(64 * 1024, 11)));
    ASSERT_EQ(::link(QFile::encodeName(source + QStringLiteral("/sub/r.bin")).constData(),
                     QFile::encodeName(source + QStringLiteral("/sub/r-copy.bin")).constData()),
              0);
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), source + QStringLiteral("/latest")));
    ASSERT_TRUE(QDir().mkpath(onShare(QStringLiteral("Linked"))));

    makeProject(source, onShare(QStringLiteral("Linked")), 0);
    current()->setOptionDelete(true); // "Never delete anything" unticked
    const auto checkRun = [&](const QString& log, const QByteArray& a) {
        EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Synchronize failed"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("could not be transferred"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("not supported"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("not permitted"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("\"latest\""))) << log.toStdString();
        const std::map<QString, QByteArray> files {{QStringLiteral("a.txt"), a},
                                                   {QStringLiteral("b.txt"), "beta\n"},
                                                   {QStringLiteral("sub/r.bin"), noise(64 * 1024, 11)},
                                                   {QStringLiteral("sub/r-copy.bin"), noise(64 * 1024, 11)}};
        for (const auto& [name, content] : files) {
            EXPECT_EQ(readFile(onShare(QStringLiteral("Linked/") + name)), content) << name.toStdString();
            const QFileInfo kept(served(QStringLiteral("Linked/") + name));
            EXPECT_TRUE(kept.isFile() && !kept.isSymLink()) << name.toStdString();
            EXPECT_EQ(readFile(kept.filePath()), content) << name.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("Linked/latest"))));
        EXPECT_TRUE(current()->lastSyncDate().isValid());
    };
    checkRun(runFromButton(), "alpha\n");

    ASSERT_TRUE(writeFile(source + QStringLiteral("/a.txt"), "alpha, changed\n"));
    setFileTime(source + QStringLiteral("/a.txt"), QDateTime::currentSecsSinceEpoch() + 60);
    checkRun(runFromButton(), "alpha, changed\n");
    // The source keeps its links.
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/latest")).isSymLink());
}

// Both ways with the share: a file new on the share arrives here, a file new here reaches the share,
// and no local mode changes, also of the files that were not carried (the share shows rwx for the
// owner of everything).
TEST_F(SyncOntoShareTest, TwoWayBringsTheShareFilesAndKeepsTheLocalModes)
{
    const QString mine = folder(QStringLiteral("Work"));
    ASSERT_TRUE(QDir().mkpath(mine + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(served(QStringLiteral("Work/sub"))));
    const auto both = [&](const QString& name, const QByteArray& content, mode_t mode) {
        ASSERT_TRUE(writeFile(mine + QLatin1Char('/') + name, content));
        ASSERT_TRUE(writeFile(served(QStringLiteral("Work/")) + name, content));
        setFileTime(mine + QLatin1Char('/') + name, 1700000000);
        setFileTime(served(QStringLiteral("Work/")) + name, 1700000000);
        ASSERT_TRUE(setMode(mine + QLatin1Char('/') + name, mode));
    };
    both(QStringLiteral("a.txt"), "alpha\n", 0644);
    both(QStringLiteral("run.sh"), "#!/bin/sh\n", 0755);
    both(QStringLiteral("sub/b.txt"), "beta\n", 0640);
    ASSERT_TRUE(setMode(mine + QStringLiteral("/sub"), 0750));
    ASSERT_TRUE(writeFile(mine + QStringLiteral("/local only.txt"), "from here\n"));
    ASSERT_TRUE(setMode(mine + QStringLiteral("/local only.txt"), 0600));
    ASSERT_TRUE(writeFile(onShare(QStringLiteral("Work/sub/from share.txt")), "from the share\n"));
    const auto before = modes(mine);

    makeProject(mine, onShare(QStringLiteral("Work")), 2);
    const QString log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Operation not supported"))) << log.toStdString();
    EXPECT_EQ(readFile(mine + QStringLiteral("/sub/from share.txt")), QByteArray("from the share\n"));
    EXPECT_EQ(readFile(served(QStringLiteral("Work/local only.txt"))), QByteArray("from here\n"));
    auto after = modes(mine);
    // The file from the share is made as anything made here is; every other mode stays.
    EXPECT_EQ(after["sub/from share.txt"], newFileMode());
    after.erase("sub/from share.txt");
    EXPECT_EQ(after, before);
    std::string diff;
    EXPECT_TRUE(sameTrees(mine, served(QStringLiteral("Work")), &diff)) << diff << "\n" << log.toStdString();
}

// The share as the source of a one-way run that deletes: both sides end equal, and what the share
// brings gets this side's own modes.
TEST_F(SyncOntoShareTest, ShareAsTheSourceOfADeletingRunLeavesBothSidesEqual)
{
    ASSERT_TRUE(QDir().mkpath(served(QStringLiteral("Shared/sub"))));
    ASSERT_TRUE(writeFile(served(QStringLiteral("Shared/a.txt")), "alpha\n"));
    ASSERT_TRUE(writeFile(served(QStringLiteral("Shared/sub/data.bin")), noise(100 * 1024, 3)));
    const QString mine = folder(QStringLiteral("Copy"));
    ASSERT_TRUE(writeFile(mine + QStringLiteral("/stale.txt"), "not on the share\n"));
    ASSERT_TRUE(QDir().mkpath(mine + QStringLiteral("/old/folder")));

    makeProject(mine, onShare(QStringLiteral("Shared")), 1);
    current()->setOptionDelete(true);
    const QString log = runFromButton();
    EXPECT_TRUE(log.contains(QStringLiteral("Synchronization was successful."))) << log.toStdString();
    std::string diff;
    EXPECT_TRUE(sameTrees(mine, served(QStringLiteral("Shared")), &diff)) << diff << "\n" << log.toStdString();
    const auto after = modes(mine);
    EXPECT_EQ(after.at("a.txt"), newFileMode());
    EXPECT_EQ(after.at("sub"), newFolderMode());
    EXPECT_EQ(after.at("sub/data.bin"), newFileMode());
}
