#include "Road/RoadSupport.h"
#include "testsupport/LoopVolume.h"

namespace {

// Runs the btrfs tool; the reason when it fails.
QString btrfs(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("btrfs"), arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return QStringLiteral("btrfs %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(tool.readAll()));
    }
    return {};
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// A folder on a btrfs volume rolled back to a snapshot gets its files back with their old sizes, dates and
// change times, all older than the last build. The next incremental build takes exactly what the rollback
// changed, since their sizes or dates differ from what the project recorded at their last backup, and the
// newest archive then restores what the disk holds; a build after it finds nothing, also once the project
// has been saved and read back.
TEST_F(RoadTest, AnIncrementalBuildTakesFilesRolledBackToASnapshot)
{
    LoopVolume volume(QStringLiteral("ROLLBACK"), 128, QStringLiteral("btrfs"), src());
    if (!volume.isMounted()) {
        GTEST_SKIP() << volume.skipReason().toStdString();
    }
    const QString data = src() + "/data";
    if (const QString why = btrfs({QStringLiteral("subvolume"), QStringLiteral("create"), data}); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    writeFile(src() + "/notes.txt", "notes\n");
    writeFile(data + "/d.txt", "AAAA");
    writeFile(data + "/e.txt", "short");
    writeFile(data + "/same.txt", "untouched\n");
    QDir().mkpath(src() + "/.snap");
    ASSERT_EQ(btrfs({QStringLiteral("subvolume"),
                     QStringLiteral("snapshot"),
                     QStringLiteral("-r"),
                     data,
                     src() + "/.snap/data-1"}),
              QString());
    for (const QString& folder : {data, src() + "/.snap", src()}) {
        setOldTime(folder);
    }
    letChangesAge();

    CObjPointer<CBackup> p = makeProject(QStringLiteral("Rolled"));
    p->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

    // One file keeps its size and gets a newer date, one grows.
    writeFile(data + "/d.txt", "BBBB", false);
    writeFile(data + "/e.txt", "much longer now", false);
    letChangesAge();
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();

    ASSERT_EQ(btrfs({QStringLiteral("subvolume"), QStringLiteral("delete"), data}), QString());
    ASSERT_EQ(btrfs({QStringLiteral("subvolume"), QStringLiteral("snapshot"), src() + "/.snap/data-1", data}),
              QString());
    ASSERT_EQ(contents(data + "/d.txt"), QByteArray("AAAA"));
    const Snapshot rolledBack = snapshot(src());
    letChangesAge();

    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();
    const std::optional<QStringList> members = archiveMembers(archiveFolder(p) + '/' + p->getArchiveName(2));
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->contains(QStringLiteral("src/data/d.txt"))) << members->join(' ').toStdString();
    EXPECT_TRUE(members->contains(QStringLiteral("src/data/e.txt"))) << members->join(' ').toStdString();
    for (const char* unchanged : {"src/notes.txt", "src/data/same.txt", "src/.snap/data-1/d.txt"}) {
        EXPECT_FALSE(members->contains(QLatin1String(unchanged)))
            << unchanged << ": " << members->join(' ').toStdString();
    }

    ASSERT_TRUE(restoreNow(p, 2, out()));
    EXPECT_EQ(contents(out() + "/src/data/d.txt"), QByteArray("AAAA")) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(described(snapshot(out() + "/src")), described(rolledBack));

    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(p->getArchCount(), 3) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Files for incremental backup are not found")));
}

// What a refresh found between two builds is what the project file keeps; a file whose size or date went
// back stays to be taken also when the project is saved and read back before the build.
TEST_F(RoadTest, AFileWhoseDateWentBackIsTakenAfterTheProjectIsReadBack)
{
    writeFile(src() + "/kept.txt", "kept\n");
    writeFile(src() + "/back.txt", "new text", false);
    setOldTime(src(), 86400);
    letChangesAge();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Reread"));
    p->m_nMethod = CBMethodIncremental;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 1) << rec.fileLines.join('\n').toStdString();

    // The older text comes back with its old date and an old change time, as a restore by another tool
    // leaves it: the file is replaced by one made and dated before the build.
    const QString older = dir.filePath(QStringLiteral("older.txt"));
    writeFile(older, "old text", false);
    setOldTime(older, 3 * 86400);
    ASSERT_EQ(::rename(QFile::encodeName(older).constData(), QFile::encodeName(src() + "/back.txt").constData()), 0);
    // The change time of a rename is that of the rename itself: here the project's own record is all that
    // tells the file apart, as after a snapshot's rollback, so the last-backup date is set after it.
    const std::function<void(CBackupItem&)> backdate = [&](CBackupItem& item) {
        item.m_dtLastBackup = QDateTime::currentDateTimeUtc().addSecs(60);
        for (const CObjPointer<CBackupItem>& child : item.items()) {
            backdate(*child);
        }
    };
    for (const CObjPointer<CBackupItem>& item : p->items()) {
        backdate(*item);
    }
    p->refreshFromDisk(p.get(), true, false, false);

    const QString name = p->getName();
    registry().saveAllBackups();
    registry().removeAllBackups();
    registry().loadRecentBackups();
    p = registry().findBackup(name);
    ASSERT_FALSE(p.isNull());

    rec.fileLines.clear();
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(p->getArchCount(), 2) << rec.fileLines.join('\n').toStdString();
    const std::optional<QStringList> members = archiveMembers(archiveFolder(p) + '/' + p->getArchiveName(1));
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->contains(QStringLiteral("src/back.txt"))) << members->join(' ').toStdString();
    EXPECT_FALSE(members->contains(QStringLiteral("src/kept.txt"))) << members->join(' ').toStdString();
}
