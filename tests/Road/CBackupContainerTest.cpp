#include "Road/RoadSupport.h"

#include "Platform/Paths/Paths.h"

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList names()
{
    QStringList result;
    for (int i = 0; i < CBackupContainer::m_globalBackupContainer.getBackupCount(); ++i) {
        result << CBackupContainer::m_globalBackupContainer.getBackupAt(i)->getName();
    }
    return result;
}

} // namespace

// ---- Registry

TEST_F(RoadTest, EmptyBackupsFolderLeavesOnlyTheNewProjectSlot)
{
    registry().loadRecentBackups();
    ASSERT_EQ(registry().getBackupCount(), 1);
    EXPECT_EQ(registry().newBackupIndex(), 0);
    CObjPointer<CBackup> slot = registry().getBackupAt(0);
    EXPECT_EQ(slot->getName(), QStringLiteral("New Backup Project"));
    slot->m_bModified = true;
    registry().saveAllBackups();
    EXPECT_FALSE(QFileInfo::exists(slot->makeBifFileName()));
}

TEST_F(RoadTest, LoadingTakesEachProjectOnceAndOnlyValidNames)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Alpha"));
    ASSERT_TRUE(a->save());
    const QString bif = a->makeBifFileName();
    // An older item-tree name of the same project, and of the same name in other letters.
    ASSERT_TRUE(QFile::copy(bif, CBackupContainer::getBackupsPath() + "/Alpha.bifx"));
    ASSERT_TRUE(QFile::copy(bif, CBackupContainer::getBackupsPath() + "/ALPHA.BIF"));
    writeFile(CBackupContainer::getBackupsPath() + "/notes.txt", "not a project");
    registry().removeAllBackups();

    registry().loadRecentBackups();
    QStringList loaded = names();
    ASSERT_EQ(loaded.size(), 2) << loaded.join(',').toStdString();
    EXPECT_EQ(loaded.first().compare("alpha", Qt::CaseInsensitive), 0);
    EXPECT_EQ(loaded.last(), QStringLiteral("New Backup Project"));
}

// A named pipe under a project file's name (or under a valid project's header file name) is passed over at
// start-up instead of holding it for ever; an alarm turns a hang into a failure.
TEST_F(RoadTest, NamedPipesInPlaceOfProjectFilesDoNotHoldTheStart)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Piped Header"));
    ASSERT_TRUE(a->save());
    const QString header = VXProjectHeaderFileName(a->makeBifFileName());
    ASSERT_TRUE(QFile::remove(header));
    ASSERT_EQ(::mkfifo(QFile::encodeName(header).constData(), 0600), 0);
    const QString pipe = CBackupContainer::getBackupsPath() + "/Piped.bif";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    registry().removeAllBackups();

    ::alarm(20);
    registry().loadRecentBackups();
    ::alarm(0);
    EXPECT_EQ(names(), QStringList {QStringLiteral("New Backup Project")});
}

TEST_F(RoadTest, NamesAreUniqueIgnoringCaseAndValidOnEveryPath)
{
    CObjPointer<CBackup> docs = makeProject(QStringLiteral("Docs"));
    CObjPointer<CBackup> mail = makeProject(QStringLiteral("Mail"));
    EXPECT_EQ(registry().findBackup(QStringLiteral("DOCS")).get(), docs.get());

    EXPECT_TRUE(registry().addNewBackup(QStringLiteral("docs")).isNull());
    EXPECT_FALSE(registry().renameBackup(mail, QStringLiteral("dOcS")));
    EXPECT_TRUE(registry().renameBackup(docs, QStringLiteral("DOCS")));

    struct Case
    {
        const char* label;
        QString name;
    };
    const Case bad[] = {{"slash", "a/b"},
                        {"dotdot", ".."},
                        {"dot", "."},
                        {"empty", ""},
                        {"linefeed", "a\nb"},
                        {"nul", QString("a") + QChar(0) + "b"},
                        // "<name>.bif" would be longer than a file name may be.
                        {"too long", QString(252, QLatin1Char('x'))},
                        // "vers_<name>_<date>_<time>.tgz.aes128.aaa" would be 256 bytes.
                        {"archive name too long", QString(216, QLatin1Char('x'))}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(registry().addNewBackup(c.name).isNull());
        EXPECT_TRUE(registry().insertNewBackup(c.name, mail).isNull());
        EXPECT_FALSE(registry().renameBackup(mail, c.name));
    }
    EXPECT_EQ(mail->getName(), QStringLiteral("Mail"));

    EXPECT_EQ(registry().insertNewBackup(QStringLiteral("docs"), mail)->getName(), QStringLiteral("docs1"));
    EXPECT_EQ(registry().insertNewBackup(QStringLiteral("docs"), mail)->getName(), QStringLiteral("docs2"));
    EXPECT_EQ(names(), (QStringList {"DOCS", "docs1", "docs2", "Mail"}));
    EXPECT_TRUE(registry().insertNewBackup(QStringLiteral("x"), CObjPointer<CBackup>(new CBackup("y"))).isNull());

    // The longest name still fits; a counter after it would not.
    const QString longest(215, QLatin1Char('x'));
    EXPECT_FALSE(registry().addNewBackup(longest).isNull());
    EXPECT_TRUE(registry().insertNewBackup(longest, mail).isNull());
}

TEST_F(RoadTest, SelectionAndClosing)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("A"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("B"));
    ASSERT_TRUE(registry().makeSingleSelection(1));
    EXPECT_FALSE(registry().makeSingleSelection(registry().getBackupCount()));
    EXPECT_TRUE(b->m_bSelected);
    EXPECT_FALSE(a->m_bSelected);
    EXPECT_EQ(registry().findFirstSelected().get(), b.get());

    ASSERT_TRUE(b->save());
    EXPECT_TRUE(registry().closeBackup(b));
    EXPECT_FALSE(QFileInfo::exists(b->makeBifFileName()));
    EXPECT_TRUE(registry().findFirstSelected().isNull());
    EXPECT_EQ(registry().getIndexBackup(b), -1);
}

// Closing the new-project entry with other selected projects must not make the project now last pass
// for it: that one is still saved.
TEST_F(RoadTest, ClosingTheNewProjectEntryLeavesNoStandIn)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("A"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("B"));
    CObjPointer<CBackup> slot = registry().addNewBackupSlot();
    b->m_bSelected = slot->m_bSelected = true;
    EXPECT_EQ(registry().closeSelectedBackups(), 0);
    ASSERT_EQ(names(), QStringList {"A"});
    EXPECT_EQ(registry().newBackupIndex(), -1);
    a->m_bModified = true;
    registry().saveAllBackups();
    EXPECT_TRUE(QFileInfo::exists(a->makeBifFileName()));
}

TEST_F(RoadTest, SelectionWideSettersMarkOnlyChanges)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("A"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("B"));
    a->m_bSelected = true;
    a->m_bModified = false;
    b->m_bModified = false;
    registry().setScheduleTimeHH4Selected(a->m_nTimeHH);
    registry().setSizeLimit4Selected(0);
    EXPECT_FALSE(a->m_bModified);
    registry().setSizeLimit4Selected(650 * 1024);
    EXPECT_TRUE(a->m_bModified);
    EXPECT_EQ(a->m_nSizeLimitKB, 650u * 1024);
    EXPECT_FALSE(b->m_bModified);
}

// ---- Renaming

namespace {

// The entries of the Backups folder that belong to a project of exactly this name (its files, staged
// saves and older item-tree file).
QStringList filesNamed(const QString& name)
{
    QStringList found;
    const QDir backups(CBackupContainer::getBackupsPath());
    for (const QString& entry : backups.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (entry.startsWith(name + QLatin1Char('.'))) {
            found << entry;
        }
    }
    return found;
}

// The item at a path below a top-level item of the project.
CObjPointer<CBackupItem> itemBelow(const CObjPointer<CBackup>& project, const QString& top, const QStringList& names)
{
    CObjPointer<CBackupItem> item = project->findItem(top);
    for (const QString& name : names) {
        if (item.isNull()) {
            break;
        }
        item = item->findItem(name);
    }
    return item;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A project built, read again at its top level only (as every start reads it) and renamed: its pair
// moves to the new name, also when only the letter case changes, holding the whole tree with its
// history and the new name; nothing stays under the old name, and the next start reads it once.
TEST_F(RoadTest, RenamingMovesTheProjectFilesWithTheName)
{
    QDir(CBackupContainer::getBackupsPath()).removeRecursively();
    makeTree();
    struct Case
    {
        const char* label;
        QString from;
        QString to;
    };
    for (const Case& c : {Case {"another name", "Ledger", "Accounts"}, Case {"letter case only", "Diary", "DIARY"}}) {
        SCOPED_TRACE(c.label);
        {
            CObjPointer<CBackup> p = makeProject(c.from);
            ASSERT_TRUE(buildNow(p));
            ASSERT_EQ(p->getArchCount(), 1);
        }
        registry().removeAllBackups();
        registry().loadRecentBackups();
        CObjPointer<CBackup> p = registry().findBackup(c.from);
        ASSERT_FALSE(p.isNull());
        ASSERT_EQ(p->m_nLoadLevel, 1);
        // A staged file that a cut-off save left, which no load takes.
        writeFile(CBackupContainer::getBackupsPath() + "/" + c.from + ".bif.saving", "cut off");

        ASSERT_TRUE(registry().renameBackup(p, c.to));
        EXPECT_EQ(p->getName(), c.to);
        EXPECT_EQ(filesNamed(c.from).join(' ').toStdString(), "");
        EXPECT_EQ(filesNamed(c.to).join(' ').toStdString(), (c.to + ".bif " + c.to + ".bih").toStdString());
        CObjPointer<CBackup> stored(new CBackup(QStringLiteral("Reader")));
        ASSERT_TRUE(stored->load(p->makeBifFileName(), false)) << stored->errorString().toStdString();
        EXPECT_EQ(stored->getName(), c.to);
        EXPECT_EQ(stored->getArchCount(), 1);
        const CObjPointer<CBackupItem> deep = itemBelow(stored, src(), {"sub", "deep", "c.bin"});
        ASSERT_FALSE(deep.isNull());
        EXPECT_TRUE(deep->isInsertedInArchive(0));

        registry().removeAllBackups();
        registry().loadRecentBackups();
        EXPECT_EQ(names().join('|').toStdString(), (c.to + "|New Backup Project").toStdString());
        registry().removeAllBackups();
        QDir(CBackupContainer::getBackupsPath()).removeRecursively();
    }
}

// A name whose file lies in the Backups folder without being a project of the list (one that could
// not be read) is refused: the project keeps its name and files, the other file stays as it was, and
// the log says why. A project never saved is renamed with nothing to move, but never over such a file.
TEST_F(RoadTest, RenamingNeverReplacesAnotherProjectsFile)
{
    QDir(CBackupContainer::getBackupsPath()).removeRecursively();
    makeTree();
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Kept"));
    ASSERT_TRUE(p->save());
    const QString stranger = CBackupContainer::getBackupsPath() + "/Taken.bih";
    writeFile(stranger, "another project's header");
    const QByteArray keptBif = contentOf(p->makeBifFileName());

    EXPECT_FALSE(registry().renameBackup(p, QStringLiteral("Taken")));
    EXPECT_EQ(p->getName(), QStringLiteral("Kept"));
    EXPECT_EQ(contentOf(stranger), QByteArray("another project's header"));
    EXPECT_EQ(filesNamed(QStringLiteral("Kept")).join(' ').toStdString(), "Kept.bif Kept.bih");
    EXPECT_EQ(contentOf(p->makeBifFileName()), keptBif);
    EXPECT_TRUE(rec.logged(QStringLiteral("\"Kept\""))) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("Taken.bih"))) << rec.fileLines.join('\n').toStdString();

    CObjPointer<CBackup> fresh = makeProject(QStringLiteral("Fresh"));
    EXPECT_FALSE(registry().renameBackup(fresh, QStringLiteral("Taken")));
    EXPECT_EQ(fresh->getName(), QStringLiteral("Fresh"));
    EXPECT_TRUE(registry().renameBackup(fresh, QStringLiteral("Renamed")));
    EXPECT_EQ(fresh->getName(), QStringLiteral("Renamed"));
    EXPECT_EQ(filesNamed(QStringLiteral("Renamed")).join(' ').toStdString(), "");
    EXPECT_EQ(contentOf(stranger), QByteArray("another project's header"));
}

// A project read from its item-tree file of the older extension moves with that file and its header.
TEST_F(RoadTest, RenamingMovesAnOlderItemTreeFile)
{
    QDir(CBackupContainer::getBackupsPath()).removeRecursively();
    makeTree();
    {
        CObjPointer<CBackup> p = makeProject(QStringLiteral("Elder"));
        ASSERT_TRUE(p->save());
        ASSERT_TRUE(QFile::rename(p->makeBifFileName(), p->makeBifFileName() + QStringLiteral("x")));
    }
    registry().removeAllBackups();
    registry().loadRecentBackups();
    CObjPointer<CBackup> p = registry().findBackup(QStringLiteral("Elder"));
    ASSERT_FALSE(p.isNull());
    ASSERT_TRUE(registry().renameBackup(p, QStringLiteral("Younger")));
    EXPECT_EQ(filesNamed(QStringLiteral("Elder")).join(' ').toStdString(), "");
    EXPECT_EQ(filesNamed(QStringLiteral("Younger")).join(' ').toStdString(), "Younger.bif Younger.bih");
    registry().removeAllBackups();
    registry().loadRecentBackups();
    EXPECT_EQ(names().join('|').toStdString(), "Younger|New Backup Project");
    CObjPointer<CBackup> stored(new CBackup(QStringLiteral("Reader")));
    ASSERT_TRUE(stored->load(registry().getBackupAt(0)->makeBifFileName(), false));
    EXPECT_FALSE(stored->findItem(src()).isNull());
}

// A rename cut off midway leaves one whole pair. Before the item-tree file moved: the header file also
// under the new name, which the next rename takes over. After it: the pair under the new name, still
// holding the old name inside, which the next start reads as the new name and a reload keeps.
TEST_F(RoadTest, ARenameCutOffMidwayLeavesOneProjectUnderOneName)
{
    const QString backups = CBackupContainer::getBackupsPath();
    QDir(backups).removeRecursively();
    makeTree();
    for (const QString& name : {QStringLiteral("Half"), QStringLiteral("Split")}) {
        ASSERT_TRUE(makeProject(name)->save());
    }
    const auto path = [&backups](const char* name) {
        return QFile::encodeName(backups + QLatin1Char('/') + QLatin1String(name));
    };
    ASSERT_EQ(::link(path("Half.bih").constData(), path("Whole.bih").constData()), 0);
    ASSERT_EQ(::link(path("Split.bih").constData(), path("Joined.bih").constData()), 0);
    ASSERT_EQ(::rename(path("Split.bif").constData(), path("Joined.bif").constData()), 0);
    registry().removeAllBackups();

    registry().loadRecentBackups();
    QStringList loaded = names();
    loaded.sort();
    EXPECT_EQ(loaded.join('|').toStdString(), "Half|Joined|New Backup Project");
    const CObjPointer<CBackup> joined = registry().findBackup(QStringLiteral("Joined"));
    ASSERT_FALSE(joined.isNull());
    // Read at the top level first, then whole: a reload of the whole project reads the properties too.
    for (const int level : {1, 2}) {
        ASSERT_EQ(joined->m_nLoadLevel, level);
        ASSERT_TRUE(joined->reload());
        EXPECT_EQ(joined->getName(), QStringLiteral("Joined"));
    }
    ASSERT_TRUE(joined->save());
    CObjPointer<CBackup> stored(new CBackup(QStringLiteral("Reader")));
    ASSERT_TRUE(stored->load(joined->makeBifFileName(), false));
    EXPECT_EQ(stored->getName(), QStringLiteral("Joined"));

    ASSERT_TRUE(registry().renameBackup(registry().findBackup(QStringLiteral("Half")), QStringLiteral("Whole")));
    EXPECT_EQ(filesNamed(QStringLiteral("Half")).join(' ').toStdString(), "");
    EXPECT_EQ(filesNamed(QStringLiteral("Whole")).join(' ').toStdString(), "Whole.bif Whole.bih");
}

TEST(RegistryNames, ProjectFileNames)
{
    EXPECT_TRUE(CBackupContainer::matchFileAsBIF("/x/Docs.BIFX"));
    EXPECT_FALSE(CBackupContainer::matchFileAsBIF("/x/Docs.bih"));
    EXPECT_EQ(CBackupContainer::getBackupNameFromPath("/x/My Docs.bif"), QStringLiteral("My Docs"));
    EXPECT_TRUE(CBackupContainer::getBackupNameFromPath("/x/a.txt").isNull());
}

// ---- Queue

namespace {

qsizetype lineIndex(const QStringList& lines, const QString& part)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(part)) {
            return i;
        }
    }
    return -1;
}

} // namespace

TEST_F(RoadTest, SelectedProjectsRunInListOrder)
{
    makeTree();
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    a->m_bSelected = b->m_bSelected = true;
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    const qsizetype ia = lineIndex(rec.fileLines, "\"vers_Aproj_");
    const qsizetype ib = lineIndex(rec.fileLines, "\"vers_Bproj_");
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    EXPECT_LT(ia, ib);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
}

// Due projects are taken from the back of the queue: the last due project of the list runs first. The
// new-project slot is never due.
TEST_F(RoadTest, ScheduledProjectsRunLastFirstAndTheSlotNever)
{
    makeTree();
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    CObjPointer<CBackup> slot = registry().addNewBackupSlot();
    const QDateTime now = QDateTime::currentDateTime();
    for (const CObjPointer<CBackup>& p : {a, b, slot}) {
        p->m_bScheduled = true;
        p->m_dtNextProcess = now.addSecs(-60);
    }
    EXPECT_EQ(registry().buildScheduledBackups(nullptr, now), 2);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    const qsizetype ia = lineIndex(rec.fileLines, "\"vers_Aproj_");
    const qsizetype ib = lineIndex(rec.fileLines, "\"vers_Bproj_");
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    EXPECT_LT(ib, ia);
    // Each start set the next run date.
    EXPECT_GT(a->m_dtNextProcess, now);
    EXPECT_EQ(slot->getArchCount(), 0);

    registry().setScheduleEnabled(false);
    a->m_dtNextProcess = now.addSecs(-60);
    EXPECT_EQ(registry().buildScheduledBackups(nullptr, now), 0);
}

TEST_F(RoadTest, DecliningProjectLetsTheNextStartAtOnce)
{
    makeTree();
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    // A's destination folder is gone and the user chooses none.
    a->m_pLocation->fillFromFullPath(dir.filePath("gone"));
    a->m_pLocation->setPathFromMountPoint(dir.filePath("gone").mid(1));
    a->m_bSelected = b->m_bSelected = true;
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(a->getArchCount(), 0);
    EXPECT_EQ(b->getArchCount(), 1);
    EXPECT_GE(prompts.folderQuestions, 1);
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
}

TEST_F(RoadTest, CancelledRestoreLeavesTheQueueIdle)
{
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    a->m_bSelected = true;
    prompts.confirmAnswer = false;
    registry().restoreSelectedBackups(nullptr, QString(), {QStringLiteral("x")}, false);
    EXPECT_EQ(prompts.confirms, 1);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
    EXPECT_EQ(registry().getProcessingCount(), 0);
    EXPECT_FALSE(registry().isRunning());

    // A restore into a chosen folder asks nothing.
    registry().restoreSelectedBackups(nullptr, out(), {}, false);
    EXPECT_EQ(prompts.confirms, 1);
}

// The user stops a project that waits for its turn: it leaves the queue and is no longer shown waiting;
// a project that is not queued is not touched.
TEST_F(RoadTest, AWaitingProjectLeavesTheQueue)
{
    makeTree();
    CObjPointer<CBackup> a = makeProject(QStringLiteral("Aproj"));
    CObjPointer<CBackup> b = makeProject(QStringLiteral("Bproj"));
    CObjPointer<CBackup> c = makeProject(QStringLiteral("Cproj"));
    a->m_bSelected = b->m_bSelected = true;
    registry().buildSelectedBackups(nullptr);
    ASSERT_EQ(registry().getProcessingCount(), 1);
    ASSERT_TRUE(b->getBackupPeer()->isInProcess());
    EXPECT_FALSE(registry().removeFromProcessing(c));
    EXPECT_EQ(registry().getProcessingCount(), 1);
    EXPECT_TRUE(registry().removeFromProcessing(b));
    EXPECT_EQ(registry().getProcessingCount(), 0);
    EXPECT_FALSE(b->getBackupPeer()->isInProcess());
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(a->getArchCount(), 1);
    EXPECT_EQ(b->getArchCount(), 0);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
}

// A request never changes the work of the projects that wait in the queue: a restore asked while builds
// wait restores only its own project (into its own folder), and a build asked while restores wait
// builds only its own. A cancelled restore takes out only what it queued.
TEST_F(RoadTest, EachQueuedProjectKeepsTheWorkItWasQueuedFor)
{
    std::map<QString, CObjPointer<CBackup>> projects;
    for (const QString name : {"A", "B", "C", "D", "E"}) {
        const QString source = dir.filePath(name + QStringLiteral("src"));
        writeFile(source + QStringLiteral("/") + name + QStringLiteral(".txt"), name.toUtf8());
        projects[name] = makeProject(name, source);
        ASSERT_TRUE(buildNow(projects[name]));
        ASSERT_EQ(projects[name]->getArchCount(), 1);
    }
    const auto select = [&](const QStringList& names) {
        for (const auto& [name, p] : projects) {
            p->setSelection(names.contains(name));
        }
    };
    const auto restoredInto = [](const QString& folder) {
        return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };

    // A builds, B waits for its build; a restore of C into a folder comes in.
    select({"A", "B"});
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(registry().isRunning());
    ASSERT_EQ(registry().getQueuedMode(projects["B"].get()), CBackupContainer::ModeBuilding);
    select({"C"});
    const QString intoC = dir.filePath(QStringLiteral("intoC"));
    QDir().mkpath(intoC);
    registry().restoreSelectedBackups(nullptr, intoC, {}, false);
    EXPECT_EQ(registry().getQueuedMode(projects["B"].get()), CBackupContainer::ModeBuilding);
    EXPECT_EQ(registry().getQueuedMode(projects["C"].get()), CBackupContainer::ModeRestoring);
    // A restore to the original places, cancelled at its question, leaves B and C queued as they were.
    select({"E"});
    prompts.confirmAnswer = false;
    registry().restoreSelectedBackups(nullptr, QString(), {}, false);
    EXPECT_EQ(registry().getProcessingCount(), 2);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeBuilding);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(projects["A"]->getArchCount(), 2);
    EXPECT_EQ(projects["B"]->getArchCount(), 2);
    EXPECT_EQ(projects["C"]->getArchCount(), 1);
    EXPECT_EQ(projects["E"]->getArchCount(), 1);
    EXPECT_EQ(restoredInto(intoC), QStringList {QStringLiteral("Csrc")}) << rec.fileLines.join('\n').toStdString();

    // C restores, D waits for its restore; a build of E comes in.
    select({"C", "D"});
    const QString intoCD = dir.filePath(QStringLiteral("intoCD"));
    QDir().mkpath(intoCD);
    registry().restoreSelectedBackups(nullptr, intoCD, {}, false);
    ASSERT_EQ(registry().getQueuedMode(projects["D"].get()), CBackupContainer::ModeRestoring);
    select({"E"});
    registry().buildSelectedBackups(nullptr);
    EXPECT_EQ(registry().getQueuedMode(projects["D"].get()), CBackupContainer::ModeRestoring);
    EXPECT_EQ(registry().getQueuedMode(projects["E"].get()), CBackupContainer::ModeBuilding);
    ASSERT_TRUE(spinUntil([] {
        return !registry().isRunning();
    }));
    EXPECT_EQ(projects["D"]->getArchCount(), 1);
    EXPECT_EQ(projects["E"]->getArchCount(), 2);
    EXPECT_EQ(restoredInto(intoCD), (QStringList {QStringLiteral("Csrc"), QStringLiteral("Dsrc")}))
        << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
}

TEST_F(RoadTest, NewProjectIsNamedAndGivenAFolderBeforeItsFirstBuild)
{
    makeTree();
    CObjPointer<CBackup> slot = registry().addNewBackupSlot();
    slot->m_nFilters = 0;
    slot->addItemFromDisk(src());
    prompts.texts.push_back(QStringLiteral("Named"));
    prompts.folders.push_back(dest());
    ASSERT_TRUE(buildNow(slot));
    EXPECT_EQ(slot->getName(), QStringLiteral("Named"));
    EXPECT_EQ(slot->getArchCount(), 1);
    EXPECT_EQ(registry().getBackupAt(registry().newBackupIndex())->getName(), QStringLiteral("New Backup Project"));

    CObjPointer<CBackup> next = registry().getBackupAt(registry().newBackupIndex());
    next->addItemFromDisk(src());
    ASSERT_TRUE(buildNow(next));
    EXPECT_TRUE(rec.logged(QStringLiteral("Terminated")));
    EXPECT_EQ(next->getArchCount(), 0);
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
}

// The name typed for a new project: a name the registry can never take (too long for "<name>.bif" in
// bytes, or not a file name) is refused at once and said so; a taken name is numbered while the
// numbered name still fits.
struct TypedNameRow
{
    const char* label;
    QString typed;
    QString taken; // a project already bearing this name
    QString expected; // the name given; null when the run is declined
};

void PrintTo(const TypedNameRow& row, std::ostream* os)
{
    *os << row.label;
}

class TypedNewProjectName : public RoadTest, public ::testing::WithParamInterface<TypedNameRow>
{
};

TEST_P(TypedNewProjectName, IsRefusedAtOnceOrNumbered)
{
    const TypedNameRow& row = GetParam();
    makeTree();
    if (!row.taken.isNull()) {
        ASSERT_FALSE(makeProject(row.taken).isNull());
    }
    CObjPointer<CBackup> slot = registry().addNewBackupSlot();
    slot->m_nFilters = 0;
    slot->addItemFromDisk(src());
    prompts.texts.push_back(row.typed);
    prompts.folders.push_back(dest());
    ASSERT_TRUE(buildNow(slot));

    const bool refused = rec.logged(QStringLiteral("The project cannot be named"));
    if (row.expected.isNull()) {
        EXPECT_TRUE(refused);
        EXPECT_TRUE(rec.logged(QStringLiteral("Terminated")));
        EXPECT_EQ(slot->getName(), QStringLiteral("New Backup Project"));
        EXPECT_EQ(slot->getArchCount(), 0);
    } else {
        EXPECT_FALSE(refused);
        EXPECT_EQ(slot->getName(), row.expected);
    }
    EXPECT_TRUE(prompts.texts.empty());
    EXPECT_EQ(CBackup::m_nTarRunning, 0);
    EXPECT_EQ(registry().getMode(), CBackupContainer::ModeIdle);
}

INSTANTIATE_TEST_SUITE_P(Road,
                         TypedNewProjectName,
                         ::testing::Values(
                             // 252 bytes: "<name>.bif" would need 256.
                             TypedNameRow {"TooLong", QString(252, 'n'), QString(), QString()},
                             // 126 two-byte characters are 252 bytes too.
                             TypedNameRow {"TooLongInBytes", QString(126, QChar(0xe9)), QString(), QString()},
                             TypedNameRow {"NotAFileName", QStringLiteral("a\x01b"), QString(), QString()},
                             // Taken, and the archive names of "<name>1" would need 256 bytes.
                             TypedNameRow {"TakenTooLongToNumber", QString(215, 'n'), QString(215, 'n'), QString()},
                             TypedNameRow {"TakenNumbered",
                                           QString(214, 'n'),
                                           QString(214, 'N'),
                                           QString(214, 'n') + QStringLiteral("1")}),
                         [](const ::testing::TestParamInfo<TypedNameRow>& info) {
                             return std::string(info.param.label);
                         });

// ---- Disc destinations and the burn list

class DiscRoad : public RoadTest
{
protected:
    void TearDown() override
    {
        CBackupContainer::setUseCustomTmpFolder(false);
        RoadTest::TearDown();
    }
    CObjPointer<CBackup> discProject(const QString& name)
    {
        CObjPointer<CBackup> p = makeProject(name);
        p->m_pLocation->setDeviceType(CBDeviceTypeDiscRecording);
        return p;
    }
    FakeBurner burner;
};

TEST_F(DiscRoad, BurnsRightAfterTheBuildAndClearsOnlyItsOwnBuildFolder)
{
    makeTree();
    writeFile(dir.filePath("outside/keep.txt"), "keep\n");
    CObjPointer<CBackup> p = discProject(QStringLiteral("Disc"));
    // A folder of the user's recorded as the destination must survive the burn list.
    const QString recorded = dir.filePath("recorded");
    writeFile(recorded + "/mine.txt", "mine\n");
    CObjPointer<CBackup> other = discProject(QStringLiteral("Other"));
    other->setDestPath(recorded);

    QStringList burnedFolders;
    burner.onBurn = [&] {
        other->m_bSelected = true;
        burnedFolders = registry().addArchivesToDRFolder();
        // A link inside the build folder to a folder outside it.
        ::symlink(QFile::encodeName(dir.filePath("outside")).constData(),
                  QFile::encodeName(p->getDestPath() + "/link").constData());
    };
    registry().makeSingleSelection(p);
    registry().buildSelectedBackups(nullptr);
    ASSERT_TRUE(spinUntil([] {
        return CBackup::m_nTarRunning == 0 && registry().getProcessingCount() == 0;
    }));
    EXPECT_EQ(burner.burns, 1);
    ASSERT_EQ(p->getArchCount(), 1);
    const QString buildFolder = p->getDestPath();
    EXPECT_TRUE(buildFolder.startsWith(CBackupContainer::getTmpFolderPath()));
    EXPECT_EQ(burnedFolders.value(0), p->getAbsolutePathName(true, false));
    EXPECT_TRUE(registry().isRunning()); // the burn list holds the project until the burn has ended
    EXPECT_FALSE(registry().removeBackup(p));

    registry().clearBurnBackups();
    EXPECT_FALSE(QFileInfo::exists(buildFolder));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(recorded + "/mine.txt"));
    EXPECT_FALSE(registry().isRunning());
}

// The disc carries the project files beside the archives: they are in the archive folder when the
// burn starts. A burn that wrote some discs before it failed keeps the build folder and its archive.
TEST_F(DiscRoad, ProjectFileGoesWithTheArchivesAndAPartlyWrittenBurnKeepsThem)
{
    makeTree();
    // The kept build folder lies in the test's own folder.
    const QString temporary = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    CBackupContainer::setCustomTmpFolderPath(temporary);
    CBackupContainer::setUseCustomTmpFolder(true);
    CObjPointer<CBackup> p = discProject(QStringLiteral("Disc"));
    QStringList atBurn;
    QString buildFolder;
    burner.onBurn = [&] {
        buildFolder = p->getDestPath();
        atBurn = QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files, QDir::Name);
        // As the window's burner does: it takes the burn list, and when it stops after some discs it
        // clears the list and keeps the folders.
        registry().addArchivesToDRFolder();
        registry().clearBurnBackups(false);
    };
    burner.answer = false;
    burner.keep = true;
    ASSERT_TRUE(buildNow(p));
    ASSERT_EQ(atBurn.size(), 3);
    EXPECT_EQ(atBurn.filter(QStringLiteral("Disc.bi")), (QStringList {QStringLiteral("Disc.bif"), QStringLiteral("Disc.bih")}));
    // The run failed (nothing recorded), but the archive stays where the user is told it is.
    EXPECT_EQ(p->getArchCount(), 0);
    const QStringList left = QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, atBurn);
    EXPECT_TRUE(rec.logged(QStringLiteral("The archives of \"Disc\" are kept in %1.").arg(buildFolder)));
    EXPECT_FALSE(rec.logged(QStringLiteral("has succeeded")));
    // A later burn list that holds the project does not take the kept folder away either.
    EXPECT_EQ(registry().addArchivesToDRFolder(), QStringList {p->getAbsolutePathName(false, false)});
    registry().clearBurnBackups();
    EXPECT_EQ(QDir(p->getAbsolutePathName(false, false)).entryList(QDir::Files, QDir::Name), atBurn);
    EXPECT_TRUE(buildFolder.startsWith(temporary + QLatin1Char('/')));
}

TEST_F(DiscRoad, FailedBurnDeletesTheArchiveAndRecordsNothing)
{
    makeTree();
    CObjPointer<CBackup> p = discProject(QStringLiteral("Disc"));
    burner.answer = false;
    ASSERT_TRUE(buildNow(p));
    EXPECT_EQ(burner.burns, 1);
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_TRUE(QDir(p->getAbsolutePathName(true, false)).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(rec.logged(QStringLiteral("has failed")));
}

TEST_F(DiscRoad, WithoutATemporaryFolderTheBuildDoesNotStart)
{
    makeTree();
    CObjPointer<CBackup> p = discProject(QStringLiteral("Disc"));
    const QString old = dir.filePath("old build");
    p->setDestPath(old);
    // A file where the temporary folder should be: no folder can be made in it.
    writeFile(dir.filePath("notafolder"), "x");
    CBackupContainer::setCustomTmpFolderPath(dir.filePath("notafolder"));
    CBackupContainer::setUseCustomTmpFolder(true);
    const bool done = buildNow(p);
    CBackupContainer::setUseCustomTmpFolder(false);
    ASSERT_TRUE(done);
    EXPECT_EQ(burner.burns, 0);
    EXPECT_EQ(p->getArchCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(rec.logged(QStringLiteral("Failed to start building of backup \"Disc\".")));
}
