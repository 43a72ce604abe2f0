/*
 * Takes one project through a complete rsync run, from checking its folders to the final line in
 * the log. process() resets the run's state, prepares both ends and opens pass 1; startTask()
 * works out what one pass must leave alone, builds its command line and starts it;
 * processFinished() collects the result and either starts pass 2 of a two-way project or waits for
 * the disk before giveVerdict(). Failure, stop and verdict all close through endRun(), which tells
 * the project list. Status and problem bits add up over the whole run, while the m_pass... lists
 * are rebuilt for each pass and must be ready before its arguments are built.
 */
#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/AccessList.h"
#include "Platform/Files/DiskFlush.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Volumes/FolderProbe.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Synchronizer/Cloning/CloneCommandLine.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/RsyncAccessLists.h"
#include "Synchronizer/Tasks/RsyncCommandLine.h"
#include "Synchronizer/Tasks/RsyncExclusionRules.h"
#include "Synchronizer/Tasks/RsyncKindConflicts.h"
#include "Synchronizer/Tasks/RsyncVerdict.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QtDebug>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLogWindow = TextTargetLogWindow; // 2
constexpr int kStatusAndWindow = TextTargetStatusLine | TextTargetLogWindow; // 3
// Targets are bits that are added up: the status line is 1 and the log window 2, which makes 3,
// and the date and time flag adds 8 to give 11.
constexpr int kResultLine = TextTargetStatusLine | TextTargetLogWindow | TextTargetWindowDateTime; // 11
constexpr int kFileLine = TextTargetShortFileLine | TextTargetUnused; // 0x14
// For this long after a pass has ended isRunning() still answers true, which holds back the next
// queued project.
constexpr uint32_t kPauseAfterPass = 11; // ticks
constexpr int kMostPreparingRounds = 50; // a volume that never comes cannot keep the run asking for ever

// Looks texts up under one fixed context for free functions and members alike. A translation is
// found only while this string equals the context in the catalogue.
QString tr(const char* text)
{
    return QCoreApplication::translate("ISynchronProcessor", text);
}

// The problem bit of a mount that a run named.
uint32_t problemOfMount(RsyncMounts::Reason reason)
{
    switch (reason) {
    case RsyncMounts::DiskNotMounted:
        return RsyncLine::ProblemDiskNotMounted;
    case RsyncMounts::VolumeInDestination:
    case RsyncMounts::FileSystemInDestination:
        return RsyncLine::ProblemMountInDestination;
    // Among the reasons handled in this file, kernel interfaces, a mount that holds the
    // destination, network shares, file systems on no volume and other volumes inside a clone's
    // source share this general bit.
    default:
        return RsyncLine::ProblemMountLeftOut;
    }
}

// A path as a log line shows it: as it is when it is text; with the bytes of names that are not UTF-8
// written in octal, as the archiver writes them, when it is not.
QString shownPath(const QString& path)
{
    // Decoding the bytes as UTF-8 gives the same path back only if they were valid UTF-8.
    // Otherwise the decoder puts replacement characters in, the comparison fails and the octal
    // form is shown.
    const QByteArray bytes = PathNames::encodeFileName(path);
    return QString::fromUtf8(bytes) == path ? path : PathNames::printableName(bytes);
}

bool isFolder(const QString& path)
{
    // A link that leads to a folder counts as a folder, since isDir() follows links. A missing
    // path gives false.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The folders a run writes into: the destination of each of its passes.
QStringList writtenFolders(const ISynchron& project, bool clone)
{
    // A clone has one pass, from the first folder to the second, and its direction is not asked.
    if (clone) {
        return {project.secondFolder()};
    }
    QStringList folders;
    // Both passes are tried and those that passFolders() accepts are kept, so the direction needs
    // no test of its own here.
    for (const int pass : {1, 2}) {
        QString source;
        QString destination;
        if (RsyncCommandLine::passFolders(
                project.direction(), pass, project.firstFolder(), project.secondFolder(), &source, &destination)) {
            folders << destination;
        }
    }
    return folders;
}

// The article is part of the text because the words are set into the sentence that
// leaveConflictsOut() logs, as in "is a folder in ... and a file in ...".
QString kindText(RsyncKindConflicts::Kind kind)
{
    switch (kind) {
    case RsyncKindConflicts::Folder:
        return tr("a folder");
    case RsyncKindConflicts::File:
        return tr("a file");
    case RsyncKindConflicts::Link:
        return tr("a link");
    case RsyncKindConflicts::Other:
        break;
    }
    return tr("a special file");
}

} // namespace

// The reader gets three callbacks: one for log lines, one for the progress indicator and one for
// the clock. They capture this, so the processor must stay at its address while the reader lives.
// The clock goes through ticks(), which means that a clock set later by setTickClock() reaches the
// reader too.
ISynchronProcessor::ISynchronProcessor()
    : m_toolPath(testToolPath())
    , m_reader(
          [this](const QString& text, int type, int target, bool withSender) {
              log(text, type, target, withSender);
          },
          [this](double percent) {
              if (m_synchron) {
                  m_synchron->setIndicatorPosition(percent);
              }
          },
          [this] {
              return ticks();
          })
{
    // The flag belongs to the ITaskWrapper class and not to one task, so creating a processor
    // clears it for all tasks.
    ITaskWrapper::m_authorizationCreated = false;
}

ISynchronProcessor::~ISynchronProcessor()
{
    // The runner must not call back into a processor that is going away.
    if (syncTask) {
        syncTask->clearNotifications();
        syncTask.reset();
    }
    // When the processor goes away in the middle of a pass, endRun() has not removed this file
    // yet.
    removePassExclusionFile();
}

// Finds the bundled rsync once and keeps the answer for the life of the process: a tool that
// appears later is not noticed. The path is empty when there is no executable regular file, and
// process() then fails the run before it touches the project's folders.
QString ISynchronProcessor::testToolPath()
{
    static const QString path = [] {
        const QString candidate = Bundle::main().resourcePath(QStringLiteral("rsync3"));
        const QFileInfo info(candidate);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }();
    return path;
}

void ISynchronProcessor::setTickClock(TickClock clock)
{
    m_clock = std::move(clock);
}

uint32_t ISynchronProcessor::ticks() const
{
    // The pause after a run and the reader both take their time from here. Without a clock of its
    // own the processor uses the reader's system ticks, so the two cannot drift apart.
    return m_clock ? m_clock() : RsyncOutputReader::systemTicks();
}

ISynchron* ISynchronProcessor::synchron() const
{
    return m_synchron.get();
}

// Unlike synchron(), which goes on answering with the last project after its run has ended, this
// one answers only while the run is open. endRun() clears m_runOpen but leaves m_synchron set.
ISynchron* ISynchronProcessor::runningSynchron() const
{
    return m_runOpen ? m_synchron.get() : nullptr;
}

bool ISynchronProcessor::isRunning() const
{
    // Zero means that no pass has ended yet, so there is no pause to wait for. After a stop at
    // tick 100 the answer is still true at tick 110 (10 is less than 11) and turns false at tick
    // 111.
    return m_runOpen || (m_processStoppedTickCount != 0 && ticks() - m_processStoppedTickCount < kPauseAfterPass);
}

bool ISynchronProcessor::isCloneRun() const
{
    return m_synchron && m_synchron->synchronType() == ISynchronTypeClone;
}

// Lines go out through the project, so a line logged before a project is set is dropped. The
// target is narrowed to one byte; the largest constant used here, kFileLine with 0x14, fits well.
void ISynchronProcessor::log(const QString& text, int type, int target, bool withSender)
{
    if (m_synchron) {
        m_synchron->sendTextInfo(
            text, TextInfoType(type), (unsigned char)target, withSender ? m_synchron.get() : nullptr);
    }
}

// Opens a run. The checks go from cheap to costly: first the tool, then the folders or the clone's
// ends, and what the ends can keep is learnt last. A failed check closes the run through
// failRun(), so the list hears of its end. A null project returns before anything is opened, and
// the list is then not told.
void ISynchronProcessor::process(const CObjPointer<ISynchron>& project)
{
    m_processFinishedByUser = false;
    if (!project) {
        qWarning("No synchron in param of PROCESS");
        return;
    }
    // Both are set before the first check: log() drops lines while there is no project, and
    // terminateProcess() takes a run that is not open for one that has nothing to stop.
    m_synchron = project;
    m_runOpen = true;
    m_exitFailed = false;
    m_exitStatuses.clear();
    m_processStatus = 0;
    m_processErrorAccumulator = 0;
    m_reportedKindConflicts.clear();
    m_firstEnd = RsyncEnd();
    m_secondEnd = RsyncEnd();
    // Without this a run that fails in its preparation could make endRun() store disk lists that
    // belong to an earlier run.
    m_disksLearnt = false;
    if (m_toolPath.isEmpty()) {
        log(tr("Tool RSYNC not found"), TextInfoError, kLogWindow);
        failRun(false);
        return;
    }
    if (project->synchronType() == ISynchronTypeSynchronize && !prepareFolders(project.get())) {
        // If terminateProcess() was called while a question to the user was open, it has set this
        // flag, and the log then says that the user ended the run before it says that the run
        // failed.
        failRun(m_processFinishedByUser);
        return;
    }
    QString statusReason;
    if (project->synchronType() == ISynchronTypeClone && !prepareClone(project.get(), &statusReason)) {
        failRun(false, statusReason);
        return;
    }
    // This must follow prepareFolders(), which can replace either folder. A clone skips both
    // steps: it plans its mounts in prepareClone(), and with m_disksLearnt still false endRun()
    // leaves the remembered disks as they are.
    if (project->synchronType() == ISynchronTypeSynchronize) {
        learnEnds();
        learnDisks();
    }
    m_pass = 1;
    m_processedLineCount = 0;
    m_lineCount = 0;
    project->setInProcess(true, CBOperationSynchronizing);
    project->setLastStatusString(isCloneRun() ? tr("Cloning") : tr("Synchronizing"));
    // The log keeps, for every run, the one folder in which it may remove files.
    if (project->isOptionDelete()) {
        // The text names the source first and the folder written to second. A clone goes from
        // first to second whatever its direction says.
        const bool secondToFirst = !isCloneRun() && project->direction() == ISynchronSecondToFirst;
        log(tr("Files missing from %1 may be deleted in %2")
                .arg(secondToFirst ? project->secondFolder() : project->firstFolder(),
                     secondToFirst ? project->firstFolder() : project->secondFolder()),
            TextInfoWarning,
            kLogWindow);
    } else {
        log(tr("No file is deleted in this run"), TextInfoInformation, kLogWindow);
    }
    // The run may already be over when this returns, since startTask() can fail and close it.
    // Nothing that relies on an open run may follow.
    startTask();
}

// Answers whether the caller should try this end again. Without a prompter, or in a run that may
// not ask, the reason is logged and the answer is false; otherwise only the prompter's answer 1
// counts as a yes. end must not be null.
bool ISynchronProcessor::askForVolume(ISynchron* project, IBLocation* end)
{
    IBackupPrompter* prompter = m_interactive ? IBackupPrompter::shared() : nullptr;
    if (!prompter) {
        const QString missing = ISynchron::missingVolumeText(end);
        log(missing.isEmpty() ? tr("The volume of %1 is not available.").arg(end->getDisplayName()) : missing,
            TextInfoError,
            kLogWindow);
        return false;
    }
    return prompter->waitForLocation(end) == 1;
}

// Lets the user replace one end of the project. The choice is written into a new location that
// starts as a copy of the old one, and the project gets it only after everything has worked, so a
// cancelled question leaves the old end as it was.
bool ISynchronProcessor::chooseOtherFolder(ISynchron* project, bool firstEnd, const QString& prompt)
{
    const QString missing = firstEnd ? project->firstFolder() : project->secondFolder();
    IBackupPrompter* prompter = m_interactive ? IBackupPrompter::shared() : nullptr;
    if (!prompter) {
        log(tr("Folder not found: %1").arg(missing), TextInfoError, kLogWindow);
        return false;
    }
    const CObjPointer<IBLocation> end = firstEnd ? project->firstLocation() : project->secondLocation();
    CObjPointer<IBLocation> copy = IBLocation::create();
    if (end) {
        copy->fillFromLocation(end.get(), true, true);
    }
    IBackupPrompter::OpenRequest request;
    request.prompt = prompt;
    request.notFoundMessage = prompt;
    request.startFolder = missing;
    const std::optional<QString> chosen = prompter->askFolder(request);
    // Cancelling, an empty answer and a path that the location cannot take all count as a refusal,
    // and the caller gives the run up.
    if (!chosen || chosen->isEmpty() || !copy->fillFromFullPath(*chosen)) {
        return false;
    }
    if (firstEnd) {
        project->setFirstLocation(copy);
    } else {
        project->setSecondLocation(copy);
    }
    return true;
}

// Works in rounds until both folders are there. A round that gets something from the user, a
// volume or another folder, starts again from the top, because the new state has to pass all the
// checks and not just the one that failed. The pair of folders is judged after the loop, and the
// run goes on only if the loop did not give up and the pair is acceptable.
bool ISynchronProcessor::prepareFolders(ISynchron* project)
{
    const QString sourcePrompt = tr("Source folder not found. Please choose another source folder.");
    const QString destinationPrompt = tr("Destination folder not found. Please choose another destination folder.");
    bool gaveUp = false;
    bool stoppedAtStart = false;
    for (int round = 0;; ++round) {
        // Rounds 0 to 49 are worked through; at round 50 the run is given up.
        if (round == kMostPreparingRounds) {
            gaveUp = true;
            break;
        }
        // A disk that is mounted at another place than before is found there.
        project->followMovedVolumes();
        // Leaves at once when there is nothing to mount or ask for. This also happens for a
        // project that is not ready, whose first folder nobody has checked, so stoppedAtStart
        // makes the test after the loop look at it.
        if (!project->isReadyForInterface() || (project->isFirstFolderEnabled() && project->isSecondFolderEnabled())) {
            stoppedAtStart = true;
            break;
        }
        project->doAutomount();
        // Asked again because the automount just before may have put a volume at a place it did
        // not have when the round began.
        project->followMovedVolumes();
        const CObjPointer<IBLocation> first = project->firstLocation();
        if (!first || !first->prepare()) {
            if (first && askForVolume(project, first.get())) {
                continue;
            }
            gaveUp = true;
            break;
        }
        if (!project->isFirstFolderEnabled()) {
            // In a two-way project neither end equals the source, so this is false for the first
            // folder and for the second, and the user reads the destination prompt for both.
            const bool sourceEnd = project->direction() == ISynchronFirstToSecond;
            if (chooseOtherFolder(project, true, sourceEnd ? sourcePrompt : destinationPrompt)) {
                continue;
            }
            gaveUp = true;
            break;
        }
        const CObjPointer<IBLocation> second = project->secondLocation();
        if (!second || !second->prepare()) {
            if (second && askForVolume(project, second.get())) {
                continue;
            }
            gaveUp = true;
            break;
        }
        if (!project->isSecondFolderEnabled()) {
            const bool sourceEnd = project->direction() == ISynchronSecondToFirst;
            if (chooseOtherFolder(project, false, sourceEnd ? sourcePrompt : destinationPrompt)) {
                continue;
            }
            gaveUp = true;
            break;
        }
        break;
    }

    // Read after the loop, since its rounds may have changed either folder.
    const QString first = project->firstFolder();
    const QString second = project->secondFolder();
    // Both folders have been checked when the loop ends through its last break. After an early
    // exit the first one has not, which is why its test depends on stoppedAtStart.
    bool wrong =
        !project->isSecondFolderEnabled() || first == second || (stoppedAtStart && !project->isFirstFolderEnabled());
    // Synchronising a folder with itself or with a folder inside it would copy the tree into itself
    // or delete what it copies.
    const bool nested = !wrong && ISynchron::arePathsEqualOrNested(first, second);
    wrong = wrong || nested;
    if (wrong) {
        log(tr("Folders was't selected correctly"), TextInfoError, kLogWindow);
        // Nesting is tested only when nothing else is wrong with the pair, so the second line
        // appears only where it explains the first.
        if (nested) {
            log(tr("The two folders are the same, or one lies inside the other."), TextInfoError, kLogWindow);
        }
    }
    return !gaveUp && !wrong;
}

// Gets everything ready that a clone needs before its one pass: rights, ends, the mounts to skip
// or protect, and the exclusion file. Any false ends the run. statusReason is filled only when the
// exclusion file could not be written; the other failures have logged their own reason by then and
// leave it empty.
bool ISynchronProcessor::prepareClone(ISynchron* project, QString* statusReason)
{
    // Left over from an earlier clone, these would put a removed exclusion file or another
    // project's protections on the new command line.
    m_cloneExcludeFile.clear();
    m_cloneProtected.clear();
    // A clone runs as root. Where the rights would have to be asked for and nobody may be asked (a
    // run the schedule started), the run fails with its reason instead of waiting on a hidden question.
    if (!m_interactive && PrivilegedRunner::shared().wouldAsk()) {
        log(tr("Cloning needs administrator rights, and no administrator credentials are kept for runs "
               "nobody watches. Start the clone from the window, or keep the credentials."),
            TextInfoError,
            kLogWindow);
        return false;
    }
    QString reason;
    if (!CloneCommandLine::resolveAndCheckEnds(project, &reason)) {
        log(reason.isEmpty() ? tr("The clone's volumes are not ready.") : reason, TextInfoError, kLogWindow);
        return false;
    }
    // The clone's own volume goes whole, its subvolumes too; other volumes mounted inside it stay out.
    // What is mounted inside the destination is none of the clone's: left as it is.
    const RsyncMounts::Plan mounts = RsyncMounts::forClone(
        CVolumeMounter::sharedVolumeMounter()->mountTable(), project->firstFolder(), project->secondFolder());
    reportMountsLeftOut(mounts.leftOut, project->secondFolder());
    if (!protectMountsInDestination(project, mounts.inDestination)) {
        return false;
    }
    QList<QByteArray> leftOut = mounts.patterns;
    // The comparison for conflicts gets the mounts to leave out together with the user's own
    // patterns, so that it does not report names that rsync will skip anyway.
    QStringList excluded = project->cloneExcludePatterns();
    for (const QByteArray& pattern : mounts.patterns) {
        excluded << PathNames::decodeFileName(pattern);
    }
    // A deleting clone replaces what differs in kind and needs no comparison, so it gets an empty
    // list. That is not the same as no value: nullopt means that a name could not be left out, and
    // it stops the clone.
    const std::optional<QList<QByteArray>> conflictPatterns = project->isOptionDelete()
        ? QList<QByteArray>()
        : leaveConflictsOut(project->firstFolder(), project->secondFolder(), excluded, false, false);
    if (!conflictPatterns) {
        return false;
    }
    leftOut += *conflictPatterns;
    bool nothingToExclude = false;
    QString problem;
    QString note;
    // The mounts and conflicts in leftOut go into the same file as the project's own exclusions.
    const bool saved = project->saveExcludesIntoTmpFile(&nothingToExclude, &problem, &note, leftOut);
    if (!note.isEmpty()) {
        log(note, TextInfoWarning, kLogWindow);
    }
    if (!saved) {
        // Cloning without the exclusions would copy, and with deleting on remove, what the user left out.
        log(tr("The list of excluded folders could not be written."), TextInfoError, kLogWindow);
        *statusReason = problem;
        return false;
    }
    // With nothing to exclude the name stays empty. The command line then names no exclusion file,
    // and endRun() has none to remove.
    if (!nothingToExclude) {
        m_cloneExcludeFile = project->excludesTmpFileName();
    }
    return true;
}

// Makes sure that what is mounted inside the destination can be left alone, and stores the names
// only once the whole set has passed. A single name too long for a rule, or more arguments than
// the privileged runner takes, stops the clone, because a partial protection would let rsync
// delete in the rest.
bool ISynchronProcessor::protectMountsInDestination(ISynchron* project, const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        // The source's own folder at that place is not cloned either.
        const QString place = RsyncMounts::placesBelow(project->firstFolder(), {name}).constFirst();
        struct stat info = {};
        // lstat() looks at the entry itself, so a link that leads nowhere is reported as well.
        if (::lstat(PathNames::encodeFileName(place).constData(), &info) == 0) {
            log(tr("%1 is not cloned: another file system is mounted at its place inside the destination.")
                    .arg(shownPath(place)),
                TextInfoWarning,
                kLogWindow);
        }
        // rsync would drop a rule this long (the protection is the longest of them) and delete there.
        if (!RsyncCommandLine::fitsExclusionFile(RsyncCommandLine::contentsPattern(name) + "**")) {
            log(tr("\"%1\" is too long a name for rsync to leave it as it is: the run stops here.")
                    .arg(PathNames::printableName(name)),
                TextInfoError,
                kLogWindow);
            return false;
        }
    }
    const bool deleteOn = project->isOptionDelete();
    // The longest line this clone can run (with an exclusion file): the runner refuses a longer one.
    const QStringList line = CloneCommandLine::arguments(
        m_toolPath, deleteOn, QStringLiteral("exclusions"), project->firstFolder(), project->secondFolder(), names);
    if (line.size() + m_extraOptions.size() > PrivilegedRunner::kMaxArguments) {
        log(tr("%1 file systems are mounted inside the destination: too many for one clone to leave them all as "
               "they are. Unmount some of them and start the clone again.")
                .arg(names.size()),
            TextInfoError,
            kLogWindow);
        return false;
    }
    // Without deleting there is nothing to protect, and the list stays empty as prepareClone()
    // left it.
    if (deleteOn) {
        m_cloneProtected = names;
    }
    return true;
}

// Answers whether a pass of this run removes files. A two-way run does not count even with the
// option on: the first pass would delete what exists only on its destination before the second
// could copy it back.
bool ISynchronProcessor::deletesInThisRun() const
{
    if (!m_synchron || !m_synchron->isOptionDelete()) {
        return false;
    }
    return isCloneRun() || m_synchron->direction() != ISynchronBothWays;
}

// Works out what each end can store: permissions, access lists, exact times and names that differ
// in case. The volume's format gives a first answer, and a probe corrects it for a folder that the
// run writes into. The pass options and the search for case conflicts both build on the result.
void ISynchronProcessor::learnEnds()
{
    // Read at every run: a share or a disk may be mounted between two runs at the place of a local folder.
    const CVolumeMounter* volumes = CVolumeMounter::sharedVolumeMounter();
    const int direction = m_synchron->direction();
    const auto learn = [volumes](const QString& folder, bool written) {
        using Format = MountEntry::Format;
        const Format format = volumes->formatOf(folder);
        RsyncEnd end;
        // A FUSE file system is believed at first, since the format alone does not tell what it
        // keeps. The probe below can take that back for a folder that is written to.
        end.keepsAttributes = format == Format::Posix || format == Format::Fuse;
        end.keepsAcls = end.keepsAttributes && AccessList::isHeldAt(QFile::encodeName(folder));
        // FAT stores modification times in steps of two seconds, so an exact comparison would find
        // unchanged files different.
        end.keepsTimesTo2Seconds = format == Format::Fat;
        end.namesWithoutCase = format == Format::Fat || format == Format::ExFat;
        // The format's answer is final for an end that is only read, and for the POSIX and GVfs
        // formats.
        if (!written || format == Format::Posix || format == Format::Gvfs) {
            return end;
        }
        const FolderProbe probe = FolderProbe::probe(folder);
        // If the probe could not be made, the answer drawn from the format stands.
        if (!probe.made) {
            return end;
        }
        // The probe can take an ability away but not grant one. For example, a FUSE folder whose
        // probe shows no kept modes loses its attributes and with them its access lists, while a
        // format that keeps none stays that way whatever the probe says.
        end.keepsAttributes = end.keepsAttributes && probe.keepsModes;
        end.keepsAcls = end.keepsAcls && end.keepsAttributes;
        end.namesWithoutCase = end.namesWithoutCase || probe.namesWithoutCase;
        // A folder mode of 0 is treated as nothing learnt, and the modes for new files and folders
        // stay at their defaults.
        if (!end.keepsAttributes && probe.folderMode != 0) {
            end.newFileMode = int(probe.fileMode);
            end.newFolderMode = int(probe.folderMode);
        }
        return end;
    };
    // An end counts as written unless it is the source of a one-way run. In a two-way run both
    // ends are written, and both may be probed.
    m_firstEnd = learn(m_synchron->firstFolder(), direction != ISynchronFirstToSecond);
    m_secondEnd = learn(m_synchron->secondFolder(), direction != ISynchronSecondToFirst);
}

// Notes the disks mounted below each folder while the run begins, so that a disk that is unmounted
// during the run is still remembered at its end. m_disksLearnt tells endRun() that the two lists
// belong to this run.
void ISynchronProcessor::learnDisks()
{
    const MountTable table = CVolumeMounter::sharedVolumeMounter()->mountTable();
    m_firstDisks = RsyncMounts::disksBelow(table, m_synchron->firstFolder());
    m_secondDisks = RsyncMounts::disksBelow(table, m_synchron->secondFolder());
    m_disksLearnt = true;
}

// Stores with the project, for each end, the disks seen at the start of the run and those older
// ones that still matter. Later runs get them back through diskPlaces() and can tell the empty
// folder of a missing disk from an ordinary one.
void ISynchronProcessor::rememberDisks()
{
    const QString first = m_synchron->firstFolder();
    const QString second = m_synchron->secondFolder();
    const auto isTaken = [](const QString& folder, const QByteArray& name) {
        struct stat info = {};
        const QString place = RsyncMounts::placesBelow(folder, {name}).constFirst();
        return ::lstat(PathNames::encodeFileName(place).constData(), &info) == 0;
    };
    // Read again here and not taken from learnDisks(), because mounts may have changed while rsync
    // ran.
    const MountTable table = CVolumeMounter::sharedVolumeMounter()->mountTable();
    const auto showsOwnPlace = [&table](const QString& folder, const QByteArray& name) {
        const std::optional<MountEntry> mount = table.entryAt(RsyncMounts::placesBelow(folder, {name}).constFirst());
        return mount && table.showsOwnPlace(*mount);
    };
    for (const bool firstEnd : {true, false}) {
        QList<QByteArray> names = firstEnd ? m_firstDisks : m_secondDisks;
        // A disk that is not mounted stays remembered while its folder, or the copy of it in the other
        // folder, is there: the copy stays protected run after run, whatever lies in the empty folder. Once
        // neither side has anything by that name there is nothing left to protect. A place whose mount now
        // shows the very folder there was never another disk: it is forgotten.
        for (const QByteArray& name : m_synchron->disksBelowEnd(firstEnd)) {
            // A name that was seen mounted at the start is already in the list, and this test
            // keeps it from going in twice.
            if (!names.contains(name) && (isTaken(first, name) || isTaken(second, name))
                && !showsOwnPlace(firstEnd ? first : second, name)) {
                names << name;
            }
        }
        m_synchron->setDisksBelowEnd(firstEnd, names);
    }
}

// Joins the remembered places of both ends with the places configured on the system. The disks
// learnt at the start of the current run are not among them yet unless an earlier run stored them,
// since rememberDisks() runs when the run ends.
QStringList ISynchronProcessor::diskPlaces() const
{
    const CVolumeMounter* volumes = CVolumeMounter::sharedVolumeMounter();
    return RsyncMounts::placesBelow(m_synchron->firstFolder(), m_synchron->disksBelowEnd(true))
        + RsyncMounts::placesBelow(m_synchron->secondFolder(), m_synchron->disksBelowEnd(false))
        + volumes->configuredDiskPlaces();
}

// Compares both sides before rsync runs and turns each name it must not touch into an anchored
// pattern. An empty list means that there is nothing to leave out; nullopt means that a name does
// not fit into a rule and the run must not go on. Along the way it logs what it found and adds
// warning and problem bits to the run.
std::optional<QList<QByteArray>> ISynchronProcessor::leaveConflictsOut(
    const QString& source, const QString& destination, const QStringList& excluded, bool namesWithoutCase, bool deletes)
{
    const RsyncKindConflicts::Result found =
        RsyncKindConflicts::find(source, destination, RsyncExclusionRules(excluded), namesWithoutCase);
    for (const RsyncKindConflicts::Unlisted& folder : found.unlisted) {
        log(tr("%1 could not be read to compare it with the other side (%2).").arg(folder.folder, folder.reason),
            TextInfoWarning,
            kLogWindow);
    }
    QList<QByteArray> leftOut;
    // A deleting run replaces what differs in kind, as a mirror does.
    if (!deletes) {
        for (const RsyncKindConflicts::Conflict& conflict : found.conflicts) {
            // The name is added before the test for earlier reports: every pass needs the pattern,
            // while the user should read about the conflict once.
            leftOut << conflict.bytes;
            if (m_reportedKindConflicts.contains(conflict.bytes)) {
                continue; // the other pass of a two-way run found it first
            }
            m_reportedKindConflicts.insert(conflict.bytes);
            log(tr("\"%1\" is %2 in %3 and %4 in %5: left as it is")
                    .arg(PathNames::printableName(conflict.bytes),
                         kindText(conflict.sourceKind),
                         source,
                         kindText(conflict.destinationKind),
                         destination),
                TextInfoWarning,
                kLogWindow);
        }
        if (!found.conflicts.isEmpty()) {
            m_processErrorAccumulator |= RsyncLine::ProblemKindConflict;
        }
    }
    const auto quoted = [](const QList<QByteArray>& names) {
        QStringList shown;
        for (const QByteArray& name : names) {
            shown << QLatin1Char('"') + PathNames::printableName(name) + QLatin1Char('"');
        }
        return shown.join(QStringLiteral(", "));
    };
    // Suppose that the source holds "A.txt" and "a.txt" and the destination does not tell them
    // apart. If it holds "a.txt", that one is copied and "A.txt" is left out. If it holds "a.TXT",
    // neither is copied, and all three names are left out.
    for (const RsyncKindConflicts::CaseGroup& group : found.caseGroups) {
        QString outcome;
        if (!group.copied.isEmpty()) {
            for (const QByteArray& name : group.names) {
                if (name != group.copied) {
                    leftOut << name;
                }
            }
            outcome = tr("only \"%1\" is copied, as %2 holds it by that name")
                          .arg(PathNames::printableName(group.copied), destination);
        } else {
            // What the destination holds of that name stays too: a deleting pass would remove it, since
            // no name of the source is its name byte for byte.
            leftOut << group.names << group.destinationNames;
            outcome = group.destinationNames.isEmpty()
                ? tr("none of them is copied")
                : tr("none of them is copied, and %1 there is left as it is").arg(quoted(group.destinationNames));
        }
        // Names hold no NUL: joined by one, they are a key that no single name is.
        const QByteArray key = group.names.join('\0');
        if (m_reportedKindConflicts.contains(key)) {
            continue;
        }
        m_reportedKindConflicts.insert(key);
        log(tr("%1 in %2 differ only in case, which %3 does not tell apart: %4")
                .arg(quoted(group.names), source, destination, outcome),
            TextInfoWarning,
            kLogWindow);
    }
    if (!found.caseGroups.isEmpty()) {
        m_processErrorAccumulator |= RsyncLine::ProblemCaseConflict;
    }
    // This holds for a conflict that the first pass has already reported too; setting the bit
    // again changes nothing.
    if (!leftOut.isEmpty()) {
        m_processStatus |= RsyncLine::StatusWarning;
    }
    QList<QByteArray> patterns;
    bool fits = true;
    // The loop goes on after a name that does not fit, so that the log lists all names that are
    // too long and not just the first.
    for (const QByteArray& name : leftOut) {
        patterns << RsyncCommandLine::anchoredPattern(name);
        // rsync would drop such a rule, and replace what it should leave alone: rather no run at all.
        if (!RsyncCommandLine::fitsExclusionFile(patterns.last())) {
            log(tr("\"%1\" is too long a name for rsync to leave it out: the run stops here.")
                    .arg(PathNames::printableName(name)),
                TextInfoError,
                kLogWindow);
            fits = false;
        }
    }
    if (!fits) {
        return std::nullopt;
    }
    return patterns;
}

// Logs the mounts that a pass or a clone does not enter. A mount marked as named makes the run end
// with a warning and sets its problem bit; the others are mentioned for information and leave the
// result alone.
void ISynchronProcessor::reportMountsLeftOut(const QList<RsyncMounts::LeftOut>& leftOut, const QString& destination)
{
    for (const RsyncMounts::LeftOut& mount : leftOut) {
        if (mount.named) {
            m_processStatus |= RsyncLine::StatusWarning;
            m_processErrorAccumulator |= problemOfMount(mount.reason);
        }
        // Names hold no NUL: no name of a kind conflict is such a key.
        const QByteArray key = QByteArray("mount", 6) + PathNames::encodeFileName(mount.path);
        if (m_reportedKindConflicts.contains(key)) {
            continue; // the other pass of a two-way run named it first
        }
        m_reportedKindConflicts.insert(key);
        const QString place = shownPath(mount.path);
        QString text;
        // There is no default, so a reason added without a case of its own would log an empty
        // line.
        switch (mount.reason) {
        case RsyncMounts::KernelInterface:
            text = tr("%1 is not copied: it is the system's own %2 file system.").arg(place, mount.fsType);
            break;
        case RsyncMounts::HoldsDestination:
            text = tr("%1 is not copied: %2 is reached through it, and the copy would hold itself.")
                       .arg(place, shownPath(destination));
            break;
        case RsyncMounts::NetworkShares:
            text = tr("%1 is not copied: it holds the network shares opened on this computer.").arg(place);
            break;
        case RsyncMounts::NotAVolume:
            text = tr("%1 is not copied: it holds a %2 file system, which lies on no disk or server.")
                       .arg(place, mount.fsType);
            break;
        case RsyncMounts::OtherVolume:
            text = tr("%1 is not cloned: it is another volume, mounted inside the source.").arg(place);
            break;
        case RsyncMounts::DiskNotMounted:
            text = tr("The disk of %1 is not mounted: \"%2\" is left as it is on both sides, and nothing is copied "
                      "into it or out of it.")
                       .arg(place, PathNames::printableName(mount.name));
            break;
        case RsyncMounts::VolumeInDestination:
            text = tr("%1 is another volume mounted inside the destination: it is left as it is.").arg(place);
            break;
        case RsyncMounts::FileSystemInDestination:
            text = tr("%1 holds a %2 file system mounted inside the destination: it is left as it is.")
                       .arg(place, mount.fsType);
            break;
        }
        log(text, mount.named ? TextInfoWarning : TextInfoInformation, kLogWindow);
    }
}

// Writes the names that this pass leaves alone into a file for rsync and reports whether that
// worked. A null path means failure, and so does a project that belongs to no list, in which case
// problem is left untouched. The caller must then not start the pass.
bool ISynchronProcessor::writePassExclusionFile(QString* problem)
{
    ISynchronContainer* list = m_synchron->synchronContainer();
    QString note;
    const QString path =
        list ? list->writeTempFile(RsyncCommandLine::exclusionFileContents(m_passLeftOut), problem, &note) : QString();
    if (!note.isEmpty()) {
        log(note, TextInfoWarning, kLogWindow);
    }
    m_passExclusionFile = path;
    if (path.isNull()) {
        // Without them rsync would replace what the comparison found: the pass does not run.
        log(tr("The names to leave as they are could not be written for rsync."), TextInfoError, kLogWindow);
    }
    return !path.isNull();
}

void ISynchronProcessor::removePassExclusionFile()
{
    // The name is forgotten only once the file is gone, so after a failed removal the next call
    // can try again.
    if (!m_passExclusionFile.isEmpty() && ISynchron::removeFile(m_passExclusionFile)) {
        m_passExclusionFile.clear();
    }
}

// Closes a run that cannot reach a verdict, before or between its passes. The date of the last
// synchronisation stays as it was. The project is marked idle before endRun(), because the list is
// told there and expects an idle project. The reason is optional and gets a line of its own.
void ISynchronProcessor::failRun(bool stoppedByUser, const QString& reason)
{
    if (stoppedByUser) {
        log(tr("Terminated by user"), TextInfoInformation, kStatusAndWindow);
    }
    log(isCloneRun() ? tr("Cloning failed.") : tr("Synchronize failed"), TextInfoInformation, kStatusAndWindow);
    if (!reason.isEmpty()) {
        log(reason, TextInfoError, kStatusAndWindow);
    }
    if (m_synchron) {
        m_synchron->setInProcess(false, CBOperationSynchronizing);
    }
    endRun();
}

// The common end of a failed, a stopped and a completed run. The disks are stored before the list
// is told, since the list saves the project at that moment. The temporary files go first too, so
// none of them is needed once the list hears of the end.
void ISynchronProcessor::endRun()
{
    if (m_disksLearnt && m_synchron) {
        rememberDisks();
    }
    m_disksLearnt = false;
    m_runOpen = false;
    m_processStoppedTickCount = ticks();
    removePassExclusionFile();
    // A local pointer keeps the project alive while the list handles the call, even if m_synchron
    // changes meanwhile.
    const CObjPointer<ISynchron> project = m_synchron;
    if (project && !m_cloneExcludeFile.isEmpty()) {
        project->removeExcludesTmpFile();
        m_cloneExcludeFile.clear();
    }
    if (project) {
        if (ISynchronContainer* list = project->synchronContainer()) {
            list->synchronRunEnded(project.get());
        }
    }
}

// Prepares and starts the pass given by m_pass. A synchronisation reads the mount table and
// compares the folders anew for each pass, so the second pass takes in what the first has copied.
// A clone has done this work in prepareClone() and goes almost straight to its arguments. Any
// failure closes the run here.
void ISynchronProcessor::startTask()
{
    m_processFinishedByUser = false;
    // May be called from inside the previous runner's processFinished, which allows its release.
    syncTask.reset();
    if (!m_synchron) {
        return;
    }
    int generalTaskCode = kGeneralTaskSynchronize;
    if (isCloneRun()) {
        // The list decides whether the copy will be able to start the computer. A project without
        // a list is run as a plain clone.
        ISynchronContainer* list = m_synchron->synchronContainer();
        generalTaskCode =
            list && list->isCloneWillBeBootable(m_synchron.get()) ? kGeneralTaskBootableClone : kGeneralTaskClone;
    }
    // Names, protections, link check and file all belong to the previous pass, whose source and
    // destination may have been the other way round.
    m_passLeftOut.clear();
    m_passExclusions.clear();
    m_passProtected.clear();
    m_reader.setLinkCheck(nullptr);
    removePassExclusionFile();
    QString source;
    QString destination;
    const bool deletes = deletesInThisRun();
    const bool namesWithoutCase = RsyncCommandLine::passEnds(m_synchron->direction(), m_pass, m_firstEnd, m_secondEnd)
                                      .destination.namesWithoutCase;
    if (!isCloneRun()
        && RsyncCommandLine::passFolders(m_synchron->direction(),
                                         m_pass,
                                         m_synchron->firstFolder(),
                                         m_synchron->secondFolder(),
                                         &source,
                                         &destination)) {
        const MountTable table = CVolumeMounter::sharedVolumeMounter()->mountTable();
        const RsyncMounts::Plan mounts = RsyncMounts::forSynchronization(table, source, destination, diskPlaces());
        reportMountsLeftOut(mounts.leftOut, destination);
        m_passLeftOut = mounts.patterns;
        // Two lists are kept. m_passLeftOut goes to rsync through the file, while m_passExclusions
        // adds the user's patterns to it and serves the comparison here and the access list check
        // after the pass. The user's patterns reach rsync as arguments, so they do not belong in
        // the file.
        m_passExclusions =
            RsyncCommandLine::exclusionPatterns(m_synchron->excludeBits(), m_synchron->getExcludePattern());
        for (const QByteArray& pattern : m_passLeftOut) {
            m_passExclusions << PathNames::decodeFileName(pattern);
        }
        // rsync deletes nothing in what is mounted below the destination, as when it kept to one file system,
        // nor at the place of a disk that is not mounted, whether or not its folder is there.
        if (deletes) {
            m_passProtected = RsyncMounts::mountsBelow(table, destination) + mounts.notMounted;
        }
        // A deleting pass replaces what differs in kind, so it needs the comparison only when the
        // destination does not tell case apart. A pass that does not delete always needs it.
        if (!deletes || namesWithoutCase) {
            const std::optional<QList<QByteArray>> conflicts =
                leaveConflictsOut(source, destination, m_passExclusions, namesWithoutCase, deletes);
            if (!conflicts) {
                failRun(false);
                return;
            }
            m_passLeftOut += *conflicts;
            for (const QByteArray& pattern : *conflicts) {
                m_passExclusions << PathNames::decodeFileName(pattern);
            }
        }
        QString problem;
        // Written only now, when both the mounts and the conflicts are in the list. With no names
        // there is no file, and the command line does not mention one.
        if (!m_passLeftOut.isEmpty() && !writePassExclusionFile(&problem)) {
            failRun(false, problem);
            return;
        }
        // rsync's note on a link it kept back is believed when the source holds that very link.
        const QByteArray top = QFile::encodeName(source);
        // The path is captured by value because the reader calls this long after startTask() has
        // returned.
        m_reader.setLinkCheck([top](const QByteArray& name, const QByteArray& target) {
            const QByteArray path = top + '/' + name;
            struct stat info = {};
            if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
                return false;
            }
            // One byte more than the link's size makes a target that has grown since lstat() show
            // up as different instead of matching after a cut. For "../a" the size is 4, the
            // buffer 5 and the result 4. readlink() writes no closing NUL, hence the cut to the
            // returned length.
            QByteArray stored(int(info.st_size) + 1, Qt::Uninitialized);
            const ssize_t size = ::readlink(path.constData(), stored.data(), size_t(stored.size()));
            return size >= 0 && stored.left(int(size)) == target;
        });
    }
    const QStringList arguments = prepareTaskArgs();
    if (arguments.isEmpty()) {
        log(tr("Tool RSYNC not started"), TextInfoError, kResultLine);
        failRun(false);
        return;
    }
    syncTask = std::make_unique<ITaskWrapper>(this,
                                              arguments,
                                              kTaskToolRsync,
                                              QStringList(),
                                              kTaskToolOther,
                                              QStringList(),
                                              kTaskToolOther,
                                              kTaskToolAll,
                                              0,
                                              generalTaskCode);
    // The reader is switched to the new pass before the process starts, so that output arriving
    // during the start is counted for it.
    m_reader.startPass(generalTaskCode == kGeneralTaskSynchronize);
    // startProcess() can lead to processFinished() before it returns, and that may replace
    // syncTask with the task of pass 2. The pointer is kept to notice this; it is compared first
    // and used only if it is still the current task.
    ITaskWrapper* task = syncTask.get();
    log(QStringLiteral("command line: sudo %1").arg(ICommon::commandLineFromArgsArray(arguments)),
        TextInfoInformation,
        kFileLine);
    if (generalTaskCode == kGeneralTaskBootableClone) {
        // The bootability steps run before rsync starts; their lines belong to this project's log.
        ITaskWrapper::setCloneLogger([this](const QString& text, int type, int target) {
            log(text, type, target);
        });
    }
    task->startProcess();
    // The logger is set for the whole class and captures this processor, so it is taken away as
    // soon as the start is over.
    ITaskWrapper::setCloneLogger(nullptr);
    if (syncTask.get() != task) {
        return; // the pass already ended
    }
    // The bit goes into the reader and not into m_processStatus; processFinished() adds it to the
    // run together with what rsync's output gave.
    if (task->isTerminatedByClonePreparer()) {
        m_reader.setStatusBits(RsyncLine::StatusWarning);
    }
    if (task->isTerminatedByUser()) {
        m_processFinishedByUser = true;
    }
}

// Builds the command line in the order tool, options, exclusions, folders. An empty list means
// that there is no such pass: no project, a pass below 1, a second pass of a clone, or one that
// passFolders() refuses for the direction. startTask() treats it as a failed start.
QStringList ISynchronProcessor::prepareTaskArgs() const
{
    if (!m_synchron || m_pass < 1) {
        return {};
    }
    if (isCloneRun()) {
        if (m_pass != 1) {
            return {};
        }
        QStringList arguments {m_toolPath};
        prepareTaskOptionsCLONE(arguments);
        prepareTaskExcludesCLONE(arguments);
        prepareTaskFoldersCLONE(arguments);
        return arguments;
    }
    QString source;
    QString destination;
    if (!RsyncCommandLine::passFolders(m_synchron->direction(),
                                       m_pass,
                                       m_synchron->firstFolder(),
                                       m_synchron->secondFolder(),
                                       &source,
                                       &destination)) {
        return {};
    }
    QStringList arguments {m_toolPath};
    prepareTaskOptionsSYNC(arguments);
    prepareTaskExcludesSYNC(arguments);
    prepareTaskFoldersSYNC(arguments);
    return arguments;
}

void ISynchronProcessor::prepareTaskOptionsSYNC(QStringList& arguments) const
{
    uint32_t options = 0;
    if (m_synchron->isOptionDelete()) {
        options |= RsyncCommandLine::OptionDelete;
    }
    if (m_synchron->isOptionConsiderModDate()) {
        options |= RsyncCommandLine::OptionConsiderModDate;
    }
    // What an end can keep depends on its part in this pass, so the two ends are put in order as
    // source and destination first.
    const RsyncCommandLine::PassEnds ends =
        RsyncCommandLine::passEnds(m_synchron->direction(), m_pass, m_firstEnd, m_secondEnd);
    arguments +=
        RsyncCommandLine::synchronizeOptions(m_synchron->direction(), options, m_synchron->excludeBits(), ends);
    arguments += m_extraOptions;
}

// rsync acts on the first filter rule that matches a name, so the order of the three groups is
// part of their meaning: the user's exclusions, the names left alone in this pass, then the
// protections.
void ISynchronProcessor::prepareTaskExcludesSYNC(QStringList& arguments) const
{
    arguments += RsyncCommandLine::synchronizeExclusions(m_synchron->excludeBits(), m_synchron->getExcludePattern());
    // The names that this pass leaves as they are go through a file: they may hold any byte, and any
    // number of them fits.
    if (!m_passExclusionFile.isEmpty()) {
        arguments += RsyncCommandLine::exclusionFileArguments(m_passExclusionFile);
    }
    arguments += RsyncCommandLine::protectionArguments(m_passProtected);
}

void ISynchronProcessor::prepareTaskFoldersSYNC(QStringList& arguments) const
{
    QString source;
    QString destination;
    // prepareTaskArgs() has already asked the same question, so the folders are there when it
    // calls this.
    if (RsyncCommandLine::passFolders(m_synchron->direction(),
                                      m_pass,
                                      m_synchron->firstFolder(),
                                      m_synchron->secondFolder(),
                                      &source,
                                      &destination)) {
        arguments += RsyncCommandLine::synchronizeFolders(source, destination);
    }
}

void ISynchronProcessor::prepareTaskOptionsCLONE(QStringList& arguments) const
{
    arguments += CloneCommandLine::options(m_synchron->isOptionDelete());
    arguments += m_extraOptions;
}

void ISynchronProcessor::prepareTaskExcludesCLONE(QStringList& arguments) const
{
    arguments += CloneCommandLine::exclusions(m_cloneExcludeFile);
    // The delete option goes along because protections matter only to a clone that deletes.
    arguments += CloneCommandLine::protections(m_synchron->isOptionDelete(), m_cloneProtected);
}

void ISynchronProcessor::prepareTaskFoldersCLONE(QStringList& arguments) const
{
    arguments += CloneCommandLine::folders(m_synchron->firstFolder(), m_synchron->secondFolder());
}

bool ISynchronProcessor::isSourceUnavailable() const
{
    return !m_synchron || !isFolder(m_synchron->firstFolder());
}

bool ISynchronProcessor::isDestinationUnavailable() const
{
    return !m_synchron || !isFolder(m_synchron->secondFolder());
}

// Nothing is left to do here: startTask() has set up the pass before the process starts.
void ISynchronProcessor::processStarted()
{
}

// Hands the text to the reader with its stream, since rsync's errors and its normal output are
// read differently. The two counts are copied back after each piece, so they follow the reader
// while the pass runs.
void ISynchronProcessor::appendOutput(
    const QString& text, int tool, bool stdError, WritePipe* inputPipe, int generalTaskCode)
{
    m_reader.append(text, stdError ? RsyncLine::Stream::Error : RsyncLine::Stream::Output);
    m_processedLineCount = m_reader.processedCount();
    m_lineCount = m_reader.totalCount();
}

// Logs a summary of the problems gathered so far. problemSummary() receives the address of the
// status, so calling this can change the run's result and not just its log.
void ISynchronProcessor::printErrorAccumulatorToLog()
{
    const QStringList lines = RsyncVerdict::problemSummary(
        m_processErrorAccumulator, &m_processStatus, isSourceUnavailable(), isDestinationUnavailable());
    for (const QString& line : lines) {
        log(line, TextInfoInformation, kLogWindow);
    }
}

// Matters when the source keeps access lists and the destination keeps modes but no lists. With a
// list the group bits of a file's mode show the mask, not the group's own right: if the group may
// read, one more user may write and the mask is rw, the mode says 0660. Copied without the list,
// that would let the group write. The copies are therefore narrowed to what the list gave the
// group.
void ISynchronProcessor::narrowCopiesWithoutLists()
{
    if (!m_synchron || isCloneRun()) {
        return;
    }
    const RsyncCommandLine::PassEnds ends =
        RsyncCommandLine::passEnds(m_synchron->direction(), m_pass, m_firstEnd, m_secondEnd);
    QString source;
    QString destination;
    if (!ends.source.keepsAcls || !ends.destination.keepsAttributes || ends.destination.keepsAcls
        || !RsyncCommandLine::passFolders(m_synchron->direction(),
                                          m_pass,
                                          m_synchron->firstFolder(),
                                          m_synchron->secondFolder(),
                                          &source,
                                          &destination)) {
        return;
    }
    // The exclusions of the pass are applied again, so that files which rsync was told to skip are
    // not changed here.
    const QList<RsyncAccessLists::Copy> copies =
        RsyncAccessLists::narrowCopies(source, destination, RsyncExclusionRules(m_passExclusions));
    for (const RsyncAccessLists::Copy& copy : copies) {
        const QString name = PathNames::printableName(copy.name);
        // An empty error means that the copy was narrowed; the run then ends with a warning at
        // least, as set after the loop.
        if (copy.error.isEmpty()) {
            log(tr("The access control list of \"%1\" cannot be kept in %2: the copy gives its group no more than "
                   "the list did.")
                    .arg(name, destination),
                TextInfoWarning,
                kLogWindow);
            continue;
        }
        // The copy is open to more people than the original: the run has failed.
        m_processStatus |= RsyncLine::StatusError;
        log(tr("The access control list of \"%1\" cannot be kept in %2, and the copy's group permissions could not "
               "be narrowed to the list's (%3).")
                .arg(name, destination, copy.error),
            TextInfoError,
            kLogWindow);
    }
    if (!copies.isEmpty()) {
        m_processStatus |= RsyncLine::StatusWarning;
        m_processErrorAccumulator |= RsyncLine::ProblemAccessListNotKept;
    }
}

// Called when a pass has ended, however it ended. It settles the pass, then takes one of three
// ways: a stopped run is closed, the first pass of a two-way run is followed by the second, and
// otherwise the disk is flushed before the verdict.
void ISynchronProcessor::processFinished()
{
    m_reader.finishPass();
    // Whatever the pass's end, the copies it made are not to be more open than their originals.
    narrowCopiesWithoutLists();
    // A stop can also have reached the task without going through terminateProcess(), so the task
    // is asked as well.
    if (!m_processFinishedByUser && syncTask) {
        m_processFinishedByUser = syncTask->isTerminatedByUser();
    }
    // Status, problems and statistics are still read from the reader further down, so this may
    // reset the line counts only.
    m_reader.resetCounts();
    m_processedLineCount = 0;
    m_lineCount = 0;
    const CObjPointer<ISynchron> project = m_synchron;
    if (!project) {
        return;
    }
    if (m_processFinishedByUser) {
        endStoppedRun();
        return;
    }

    // Without a task the status is -1, which is not 0 and so cannot pass for a success.
    const int exitStatus = syncTask ? syncTask->terminationStatus(1) : -1;
    m_processStoppedTickCount = ticks();
    // A pass that ended without statistics does not wipe out those of an earlier pass.
    if (m_reader.statistics().seen) {
        m_lastStatistics = m_reader.statistics();
    }
    int status = m_reader.status();
    uint32_t problems = m_reader.problems();
    // The call stands on the left on purpose. It also updates status and problems, and with
    // m_exitFailed first a failed pass 1 would keep it from running for pass 2.
    m_exitFailed = RsyncVerdict::applyExitStatus(exitStatus, &status, &problems) || m_exitFailed;
    m_exitStatuses << exitStatus;
    // Both passes of a two-way run count: the problems of the first are not forgotten by the second.
    m_processStatus |= status;
    m_processErrorAccumulator |= problems;

    const bool twoWay = !isCloneRun() && project->direction() == ISynchronBothWays;
    // The second pass runs even when the first has failed; the verdict weighs both. startTask()
    // releases the task that is calling this method, so nothing may touch the old one afterwards.
    if (twoWay && m_pass == 1) {
        m_pass = 2;
        startTask();
        return;
    }

    // rsync leaves what it wrote in the page cache, which the kernel writes back minutes later: a run is
    // called a success only once the disk holds it. A clone's root rsync wrote it: flushing its file
    // system from here serves as well. The run stays open while the disk takes it.
    log(tr("Writing to the disk..."), TextInfoStatusOnly, TextTargetStatusLine);
    DiskFlush::Request flush;
    flush.fileSystems = writtenFolders(*project, isCloneRun());
    // The method returns while the disk is still busy, and the run goes on in the callback. Until
    // then a set m_diskFlush tells terminateProcess() that rsync is done and only the wait is left
    // to stop.
    m_diskFlush = std::make_unique<DiskFlush>(flush, [this](bool flushed, const QString& problem) {
        m_diskFlush.reset();
        if (!flushed) {
            log(tr("What was copied could not be written to the disk: %1").arg(problem), TextInfoError, kLogWindow);
            // A failed flush makes the run a failed one even if all passes ended with exit status
            // 0.
            m_exitFailed = true;
        }
        giveVerdict(flushed);
    });
}

// Turns the results of all passes into the final lines and closes the run. With exit statuses 0
// and 23 the log says "rsync ended with exit status 23 in pass 2." and the date of the last
// synchronisation stays as it was.
void ISynchronProcessor::giveVerdict(bool flushed)
{
    const CObjPointer<ISynchron> project = m_synchron;
    bool allClean = flushed;
    for (int i = 0; i < m_exitStatuses.size(); ++i) {
        if (m_exitStatuses[i] == 0) {
            continue;
        }
        allClean = false;
        const QString text = m_exitStatuses.size() > 1
            ? tr("rsync ended with exit status %1 in pass %2.").arg(m_exitStatuses[i]).arg(i + 1)
            : tr("rsync ended with exit status %1.").arg(m_exitStatuses[i]);
        log(text, TextInfoInformation, kLogWindow);
    }
    // The date moves only if all passes ended with 0 and the disk took the data. Warnings alone,
    // such as names that were left out, do not hold it back.
    if (allClean) {
        project->setLastSyncDate(QDateTime::currentDateTime());
    }
    // The project has to be idle before endRun() tells the list.
    project->setInProcess(false, CBOperationSynchronizing);
    project->setIndicatorPosition(0);

    const RsyncVerdict::Report report =
        RsyncVerdict::report(isCloneRun() ? RsyncVerdict::Clone : RsyncVerdict::Synchronization,
                             m_exitFailed,
                             m_processStatus,
                             m_processErrorAccumulator,
                             isSourceUnavailable(),
                             isDestinationUnavailable());
    m_processStatus = report.status;
    for (const QString& line : report.details) {
        log(line, TextInfoInformation, kLogWindow);
    }
    if (!report.finalLine.isEmpty()) {
        log(report.finalLine, TextInfoInformation, kResultLine);
    }
    endRun();
}

// Closes a run that the user ended. It gives no verdict and leaves the date of the last
// synchronisation alone. The project must be set, which both callers make sure of: one has checked
// it, the other acts only on an open run.
void ISynchronProcessor::endStoppedRun()
{
    log(tr("Terminated by user"), TextInfoInformation, kResultLine);
    m_synchron->setInProcess(false, CBOperationSynchronizing);
    m_synchron->setIndicatorPosition(0);
    endRun();
}

// Stops the run in whichever phase it is. With no open run there is nothing to do. During the
// flush the run is closed here at once. While rsync runs only the stop is started, and
// processFinished() closes the run later.
bool ISynchronProcessor::terminateProcess()
{
    if (!m_runOpen) {
        return true;
    }
    if (m_diskFlush) {
        // rsync has ended and the disk is taking what it wrote: the wait is given up (the disk goes on
        // alone), and the run ends as a stopped run.
        m_diskFlush.reset();
        endStoppedRun();
        return true;
    }
    // Set before the task is told to stop, because processFinished() may be reached during that
    // call and must already see a stopped run. Before the first task exists, the flag alone
    // carries the stop to process().
    m_processFinishedByUser = true;
    if (syncTask && !syncTask->terminateProcess()) {
        // If the stop did not work rsync goes on, and a normal end later must not be taken for a
        // stop by the user.
        m_processFinishedByUser = false;
    }
    return m_processFinishedByUser;
}
