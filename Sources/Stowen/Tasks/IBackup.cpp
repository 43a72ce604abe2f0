/*
 * Runs a project's queued archive jobs one after another and reports their log lines, progress and
 * state. A job enters cmdVector through prepareForTar or startTar; run() starts the front one as a
 * pipeline, appendOutput judges what it writes, and processFinished forms the verdict, may wait
 * for a disk flush, and leads through endJob back to run(). The job under way stays at the front
 * until endJob pops it, so output, flags and stops act on that element. For a restore, the
 * archives, volumes and passwords of all queued restore jobs are settled before the first one
 * extracts.
 */
#include "Stowen/Tasks/IBackup.h"

#include "Platform/Files/AccessList.h"
#include "Platform/Files/DiskFlush.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Process/WritePipe.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Tasks/CArchivePasswordCheck.h"
#include "Stowen/Tasks/CArchiveToolArgs.h"
#include "Stowen/Tasks/CBJobVerdict.h"
#include "Stowen/Tasks/CBListingLine.h"
#include "Stowen/Model/IBackupProject.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Tasks/IBackupHost.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Stowen/Tasks/ITaskWrapper.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>

#include <mbedtls/md5.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("IBackup", text);
}


constexpr unsigned char targetStatus = TextTargetStatusLine;
constexpr unsigned char targetWindow = TextTargetLogWindow;

// The build's status text is refreshed at most twice a second, whichever project reports.
QElapsedTimer& progressClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock;
}
// Shared by all runners, like the clock. Starting at -1000 lets the first report through at once:
// even at 0 ms elapsed, 0 - (-1000) is above the 500 ms gap.
qint64 g_lastProgressReport = -1000;

QString archiverPath()
{
    return CBackupContainer::m_globalBackupContainer.getTarTool();
}
QString encryptionPath()
{
    return CBackupContainer::m_globalBackupContainer.getOpensslTool();
}
QString splitterPath()
{
    return CBackupContainer::m_globalBackupContainer.getSplitTool();
}

// The tool code of a stage; 0 for a stage that does not exist.
int toolCodeOf(const QStringList& args)
{
    return args.isEmpty() ? kTaskToolOther
                          : CBackupContainer::m_globalBackupContainer.getTaskToolFromPath(args.first());
}

// "cnt" followed by the number of volumes: the recorded extension of a split archive.
int volumeCountOf(const QString& path)
{
    return extToSplittedArcCount(PathNames::extension(path));
}

// What an open panel's choice stands for: a chosen folder means the file of that name inside it.
QString chosenFile(const QString& chosen, const QString& name)
{
    // With the name "a.txt", choosing the folder "/mnt/d" gives "/mnt/d/a.txt"; a chosen file is
    // taken as it is, even under another name.
    return QFileInfo(chosen).isDir() ? QDir(chosen).filePath(name) : chosen;
}

// Whether a restore job's first stage is the volume reader tool, which reads a split archive.
bool readsVolumes(const CBackupTaskDesc& job)
{
    // Decided by exclusion: whatever is neither the archiver nor the encryption tool counts as the
    // reader, so a new kind of first stage would be treated as one here too.
    const QString tool = job.args1.value(0);
    return tool != archiverPath() && tool != encryptionPath();
}

// The path of volume number of the split archive recorded as recorded; empty when there is none.
QString volumePath(const QString& recorded, int number)
{
    const QString suffix = getMultivolumeArchiveExtensionByNumber(number);
    if (recorded.isEmpty() || suffix.isEmpty()) {
        return QString();
    }
    // Numbers count from 0. For a record "/b/docs.cnt3" the volumes are 0, 1 and 2, and each path
    // is "/b/docs." followed by the suffix of its number.
    return PathNames::deletingExtension(recorded) + QLatin1Char('.') + suffix;
}

// A volume's path as one answer line of the volume reader tool: a backslash is doubled and a line feed
// written "\n", which the tool turns back, so that every path the system allows reaches it whole.
QByteArray volumeAnswerLine(const QString& path)
{
    QByteArray line;
    const QByteArray bytes = path.toUtf8();
    // Escaping byte by byte is correct for UTF-8, because neither the backslash nor the line feed
    // byte occurs inside a multi-byte character.
    line.reserve(bytes.size() + 1);
    for (const char c : bytes) {
        if (c == '\\') {
            line.append("\\\\");
        } else if (c == '\n') {
            line.append("\\n");
        } else {
            line.append(c);
        }
    }
    line.append('\n');
    return line;
}

} // namespace

IBackup::IBackup(IBackupProject* backup)
    : pBackup(backup)
    , m_lastStatus(QStringLiteral("%1...").arg(tr("Ready")))
{
}

IBackup::~IBackup()
{
    // Members are destroyed after this body, so the pipeline is cut off first: a notification
    // arriving later would meet a partly destroyed runner.
    if (tarTask) {
        tarTask->clearNotifications();
    }
}

// ---------------------------------------------------------------------------------------------------
// Queue

void IBackup::queueJob(CBackupTaskDesc&& job)
{
    // Replaces whatever flags the job held. processFinished starts its verdict from this value, so
    // trouble noted before the tools start counts for every job queued while it is set.
    job.flags = m_warnErrorsBeforeStartUtils;
    // These are copied when the job is queued, so they must be set on the runner before its
    // restore jobs are; a later change does not reach a queued job.
    if (job.operation == TaskOperationRestore) {
        job.namesNotExpected = m_namesNotExpected;
        job.folderPlaces = m_folderPlaces;
        job.restoreBases = m_restoreBases;
    }
    // Jobs of these two kinds go ahead of everything queued. Two of them queued in a row therefore
    // run in reverse order.
    if (job.operation == TaskOperationBuildRsrcFork || job.operation == TaskOperationRestoreRsrcFork) {
        cmdVector.push_front(std::move(job));
    } else {
        cmdVector.push_back(std::move(job));
    }
}

// Only queues the job; nothing starts until run() is called. Queuing all restore jobs first lets
// findRestoreSources settle them in one pass.
void IBackup::prepareForTar(const QStringList& args1,
                            const QStringList& args2,
                            const QStringList& args3,
                            int mainTaskIndex,
                            TaskOperation operation,
                            unsigned char processAttr,
                            int index,
                            int restoreArchNameparamIndex,
                            const CBArchivePath& restoreArchiveParams,
                            const QString& password)
{
    CBackupTaskDesc job;
    job.args1 = args1;
    job.args2 = args2;
    job.args3 = args3;
    job.mainTaskIndex = mainTaskIndex;
    job.operation = operation;
    job.processAttr = processAttr;
    job.index = index;
    job.restoreArchNameparamIndex = restoreArchNameparamIndex;
    job.archive = restoreArchiveParams;
    // A buffer of the job's own, wiped once the encryption stage has the password; the caller's copy
    // stays the caller's.
    if (!password.isNull()) {
        // Building the string from characters and length copies them, where a plain assignment
        // would share the caller's buffer. A null password stays null, and run() then hands
        // nothing over.
        job.password = QString(password.constData(), password.size());
    }
    queueJob(std::move(job));
}

void IBackup::startTar(const QStringList& args1,
                       const QStringList& args2,
                       const QStringList& args3,
                       int mainTaskIndex,
                       TaskOperation operation,
                       unsigned char processAttr,
                       int index,
                       int restoreArchNameparamIndex,
                       const CBArchivePath& restoreArchiveParams,
                       const QString& password)
{
    prepareForTar(args1,
                  args2,
                  args3,
                  mainTaskIndex,
                  operation,
                  processAttr,
                  index,
                  restoreArchNameparamIndex,
                  restoreArchiveParams,
                  password);
    run();
}

int IBackup::cmdVectorSize() const
{
    return static_cast<int>(cmdVector.size());
}

bool IBackup::isRunning() const
{
    return tarTask && tarTask->isRunning();
}

bool IBackup::isWaitingForDisk() const
{
    // The flush object exists while a finished job waits for the disk. Its tools have ended by
    // then, so isRunning() alone would let run() start the next job too early.
    return m_diskFlush != nullptr;
}

// Starts the front job unless one is running or waiting for the disk. Restore jobs get their
// archive path inserted only here, once it is known. A job that cannot start still goes through
// processFinished, so the project hears of it and the queue moves on.
void IBackup::run()
{
    if (isRunning() || isWaitingForDisk() || cmdVector.empty()) {
        return;
    }
    // A finished wrapper is kept until here because processFinished asks it for exit statuses. It
    // has to go before the restore branch, where a job that never ran would otherwise be judged by
    // the statuses of the job before it.
    if (tarTask) {
        tarTask->clearNotifications();
        tarTask.reset();
    }

    CBackupTaskDesc& job = cmdVector.front();
    const int generalTaskCode = job.operation == TaskOperationBuild ? 1 : job.operation == TaskOperationRestore ? 2 : 0;
    m_splitedArcIndex = 0;

    switch (job.operation) {
    case TaskOperationBuild:
        setInProcess(true, CBOperationBuild);
        log(tr("Building backup"), TextInfoInformation, 0x0b);
        break;
    case TaskOperationList:
        setInProcess(true, CBOperationReading);
        break;
    case TaskOperationRestore: {
        setInProcess(true, CBOperationRestore);
        // One search covers every restore job in the queue, so the later ones arrive with
        // sourcesChecked set and the questions to the user come before the first extraction.
        if (!job.sourcesChecked) {
            findRestoreSources();
        }
        // The search may have dropped jobs; the front job stays.
        CBackupTaskDesc& front = cmdVector.front();
        // The archive goes after the archiver's mode letters, after the encryption tool's "-in", or as
        // the volume reader's only argument.
        int position = readsVolumes(front) ? 1 : front.args1.value(0) == archiverPath() ? 2 : 3;
        // insert() needs an index within the list: with two arguments and an encryption stage, 3
        // becomes 2. frontJobArchivePath reads the path back from these same places (1, 2 or 3),
        // so both must change together.
        position = std::min<int>(position, front.args1.size());
        // State of the restore before this one. It is cleared ahead of the early calls of
        // processFinished, which reads m_lastMember and m_cutShort.
        m_splitedArcCount = 0;
        m_lastMember.clear();
        m_cutShort = false;
        // An empty path marks an archive that was skipped or a restore that was cancelled. The
        // bare file name is inserted so that frontJobArchivePath has something to report; with no
        // wrapper, the job's flags alone decide its end.
        if (front.archivePath.isEmpty()) {
            front.args1.insert(position, front.archive.fileName);
            processFinished();
            return;
        }
        const QString path = front.archivePath;
        front.args1.insert(position, path);
        // Without a volume reader the count stays 0, which makes getNextSplitedArcFileName answer
        // "-" to any request.
        if (readsVolumes(front)) {
            m_splitedArcCount = volumeCountOf(path);
        }
        log(QString(), TextInfoSeparator, targetWindow);
        if (m_splitedArcCount != 0) {
            log(tr("Restoring from archive \"%1.*\"...").arg(PathNames::deletingExtension(path)),
                TextInfoInformation,
                3);
        } else {
            log(tr("Restoring from archive \"%1\"...").arg(path), TextInfoInformation, 3);
        }
        if (!replaceLinksBeforeRestore(front)) {
            processFinished();
            return;
        }
        break;
    }
    default:
        break;
    }

    CBackupTaskDesc& front = cmdVector.front();
    // Lets stopRunner act once on this pipeline. processFinished also reads it to tell whether a
    // restore was broken off.
    m_stopRequested = false;
    tarTask = std::make_unique<ITaskWrapper>(this,
                                             front.args1,
                                             toolCodeOf(front.args1),
                                             front.args2,
                                             toolCodeOf(front.args2),
                                             front.args3,
                                             toolCodeOf(front.args3),
                                             kTaskToolAll,
                                             front.mainTaskIndex,
                                             generalTaskCode);
    // The encryption stage reads the password from its descriptor 3 ("-pass fd:3"); it appears in no
    // argument vector and no log line.
    // The job keeps no password once its stage has it.
    if (!front.password.isNull()) {
        QByteArray bytes = front.password.toUtf8();
        bool handed = true;
        const QStringList* stages[] = {&front.args1, &front.args2, &front.args3};
        // The call stands in front of "&& handed", so every encryption stage is tried even after
        // one has refused, and a single refusal is enough to fail the job.
        for (int i = 0; i < 3; ++i) {
            if (toolCodeOf(*stages[i]) == kTaskToolEncryption) {
                handed = tarTask->setPasswordForStage(i + 1, bytes) && handed;
            }
        }
        // Both copies are wiped before the outcome is tested, so the failure path leaves no
        // password behind either.
        SecretWipe::wipe(bytes);
        SecretWipe::wipe(front.password);
        if (!handed) {
            // Without its password the encryption tool would fail with a message of its own that says
            // nothing useful: the job fails here, plainly.
            log(tr("ERROR: The password could not be handed to the encryption tool"), TextInfoError, 0x0a);
            front.flags |= CBackupTaskDesc::FlagFatal;
            // The pipeline never started, so it must not be asked for exit statuses: without a
            // wrapper, processFinished goes by the FlagFatal set above.
            tarTask.reset();
            processFinished();
            return;
        }
    }

    // This text is for the log only. The wrapper was given the stages as separate argument lists,
    // so the quoting here does not affect what runs.
    QString commandLine = ICommon::commandLineFromArgsArray(front.args1);
    for (const QStringList* stage : {&front.args2, &front.args3}) {
        if (!stage->isEmpty()) {
            commandLine = QStringLiteral("%1 | %2").arg(commandLine, ICommon::commandLineFromArgsArray(*stage));
        }
    }
    log(tr("command line: %1").arg(commandLine), TextInfoInformation, 0x14);
    tarTask->startProcess();
}

// Without this step the archiver could extract through a link that stands in a folder's place,
// into whatever it points to. Links that were replaced are logged before the outcome is judged, so
// they are reported even when another one failed. False comes with FlagFatal set, and run() then
// ends the job without starting a tool.
bool IBackup::replaceLinksBeforeRestore(CBackupTaskDesc& job)
{
    if (job.folderPlaces.empty()) {
        return true;
    }
    const RestoreFolderPlaces::Outcome outcome = RestoreFolderPlaces::replaceLinks(job.folderPlaces);
    for (const QString& link : outcome.replaced) {
        log(tr("The symbolic link \"%1\" stood where the archive holds a folder: it is replaced by that folder, "
               "and what it pointed to is not touched.")
                .arg(link),
            TextInfoWarning,
            0x0a);
    }
    if (outcome.ok()) {
        return true;
    }
    log(tr("ERROR: The symbolic link \"%1\" stands where the archive holds a folder and could not be replaced by "
           "that folder (%2): nothing is restored from this archive.")
            .arg(outcome.failedPath, outcome.error),
        TextInfoError,
        0x0a);
    job.flags |= CBackupTaskDesc::FlagFatal;
    return false;
}

// Looks through the mounted volumes that are local, removable, direct-access and not writable, and
// takes the first one that has the file at the recorded path below its mount point. Nothing else
// about the disc is compared, so with two that match, the order of mountPointList decides. The
// unnamed flag has no effect: the file must exist in either case.
std::optional<QString> IBackup::getRestoreArchiveNameForCD(const CBArchivePath& archive, bool)
{
    for (const QString& mountPoint : IBLocation::mountPointList()) {
        VMVolumeInfoRec rec;
        if (!CVolumeMounter::sharedVolumeMounter()->getVolumeInfo(mountPoint, rec)) {
            continue;
        }
        if (!rec.directAccess || !rec.local || !rec.removable || rec.writable) {
            continue;
        }
        const QString candidate = QDir(mountPoint).filePath(QDir(archive.pathFromMountPoint).filePath(archive.fileName));
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return std::nullopt;
}

// With existingVerivy the result is a file that exists. Without it, a path in the recorded
// location is returned without a look at the disk, if need be from an unverified folder, because
// the recorded name of a split archive is no file. Disc archives are looked for as files either
// way.
std::optional<QString> IBackup::getRestoreArchiveName(const CBArchivePath& archive, bool existingVerivy)
{
    std::optional<QString> found;
    if (archive.deviceType == CBDeviceTypeDiscRecording || archive.deviceType == CBDeviceTypeOutsideBurner) {
        found = getRestoreArchiveNameForCD(archive, existingVerivy);
    } else {
        CObjPointer<IBLocation> location = IBLocation::create();
        location->setURLStr(archive.urlStr);
        location->setPathFromMountPoint(archive.pathFromMountPoint);
        location->setDeviceType(archive.deviceType);
        location->setAutomount(true);
        location->setMountPoint(QString());
        location->prepare();
        QString folder = location->getFullPath();
        if (folder.isEmpty() && !existingVerivy) {
            folder = location->getUnverifiedFullPath();
        }
        if (!folder.isEmpty()) {
            const QString candidate = QDir(folder).filePath(archive.fileName);
            if (!existingVerivy || QFileInfo(candidate).isFile()) {
                found = candidate;
            }
        }
    }
    return found;
}

// Settles archive, volumes and password for each restore job not yet checked. A skipped archive
// ends only its own job; a cancel, a missing volume or a password that fails ends the whole
// restore through cancelRestore. That call rearranges cmdVector, so the index and the job
// reference are invalid afterwards and the loop has to return at once.
void IBackup::findRestoreSources()
{
    RestorePasswords passwords;
    const auto forgetTyped = qScopeGuard([&passwords] {
        for (QString& password : passwords.typed) {
            SecretWipe::wipe(password);
        }
    });
    for (std::size_t i = 0; i < cmdVector.size(); ++i) {
        CBackupTaskDesc& job = cmdVector[i];
        if (job.operation != TaskOperationRestore || job.sourcesChecked) {
            continue;
        }
        // Set before the search, so that a skipped job also counts as checked and is not searched
        // for again when run() reaches it.
        job.sourcesChecked = true;
        const bool volumes = readsVolumes(job);
        // The volume reader's archive is the recorded name of its volumes, which is no file itself.
        std::optional<QString> path = getRestoreArchiveName(job.archive, !volumes);
        // The path of a split archive is still unproven here, so its volume 0 is tested. If the
        // archive folder has nothing either, the recorded path stays and findVolumes asks for the
        // volumes one by one.
        if (!path || (volumes && !QFileInfo(volumePath(*path, 0)).isFile())) {
            // Not where its record says (the disk may have come back at another path): the archive
            // folder at the project's current destination may hold it. The record stays as it is.
            if (const QString inFolder = pBackup ? pBackup->archiveInArchiveFolder(job.archive) : QString();
                !inFolder.isEmpty()) {
                path = inFolder;
            }
        }
        if (!path) {
            // The panel opens in the archive folder, where the archive belongs.
            const QString folder = existingArchiveFolder();
            QString chosen = !folder.isEmpty() && PathNames::isSafeComponent(job.archive.fileName)
                ? QDir(folder).filePath(job.archive.fileName)
                : job.archive.fileName;
            // No panel opens if the proposed path is already a file; then the call returns
            // ArchiveFound with the path unchanged.
            switch (getArchiveNameByUser(&chosen)) {
            case ArchiveFound:
                path = chosen;
                break;
            case ArchiveSkipped:
                // archivePath stays empty, which makes run() end this job without starting a tool,
                // while the other archives are still restored.
                job.flags |= CBackupTaskDesc::FlagStoppedByUser;
                continue;
            default:
                log(tr("The archive \"%1\" was not found: nothing was restored.").arg(job.archive.fileName),
                    TextInfoError,
                    0x0b);
                cancelRestore(i, CBackupTaskDesc::FlagStoppedByUser);
                return;
            }
        }
        job.archivePath = *path;
        if (volumes && !findVolumes(job)) {
            cancelRestore(i, CBackupTaskDesc::FlagFatal);
            return;
        }
        if (!checkRestorePassword(i, passwords)) {
            return;
        }
    }
}

// Tries the password on the archive itself before anything is extracted: first the job's own, then
// those typed for earlier archives of this restore, then one the user is asked for. True lets the
// restore go on, possibly with job.password replaced. False means cancelRestore has already run,
// so the index no longer stands for this job and the caller must stop.
bool IBackup::checkRestorePassword(std::size_t index, RestorePasswords& passwords)
{
    CBackupTaskDesc& job = cmdVector[index];
    const QStringList* stage = nullptr;
    for (const QStringList* candidate : {&job.args1, &job.args2, &job.args3}) {
        if (toolCodeOf(*candidate) == kTaskToolEncryption) {
            stage = candidate;
        }
    }
    // The size test guards at(1) below. A job without an encryption stage or without a password
    // has nothing to check and passes.
    if (!pBackup || !stage || stage->size() < 2 || job.password.isEmpty() || job.archivePath.isEmpty()) {
        return true;
    }
    CArchiveToolArgs::Tools tools;
    tools.encryption = stage->first();
    const QStringList decryption = CArchiveToolArgs::decryption(tools, stage->at(1));
    // A split archive is checked through its volumes in order, so findVolumes must have filled the
    // list before this runs.
    const QStringList files = job.volumePaths.isEmpty() ? QStringList {job.archivePath} : job.volumePaths;
    const bool compressed = isFileCompressed(job.archive.fileName);
    const QString shown = job.volumePaths.isEmpty()
        ? PathNames::lastComponent(job.archivePath)
        : PathNames::deletingExtension(PathNames::lastComponent(job.archivePath)) + QStringLiteral(".*");
    const auto opens = [&](const QString& password) {
        return CArchivePasswordCheck::check(decryption, files, compressed, password);
    };
    // The characters are copied, so that the job and the list of typed passwords never share a
    // buffer that one of them wipes.
    const auto take = [&job](const QString& password) {
        SecretWipe::wipe(job.password);
        job.password = QString(password.constData(), password.size());
    };
    const auto end = [&](const QString& why, unsigned char flag) {
        log(why, TextInfoError, 0x0b);
        cancelRestore(index, flag);
        return false;
    };

    // Only a clear DoesNotOpen leads on to other passwords; any other result lets the job go on
    // with the one it has. Only Opens is proof enough for givenOpened, which later tells a
    // mistyped password from an archive made with a different one.
    const CArchivePasswordCheck::Result given = opens(job.password);
    if (given != CArchivePasswordCheck::DoesNotOpen) {
        passwords.givenOpened = passwords.givenOpened || given == CArchivePasswordCheck::Opens;
        return true;
    }
    for (const QString& password : passwords.typed) {
        // A password typed for another archive must be proven by Opens before it replaces the
        // given one; an unclear result is not enough here.
        if (opens(password) == CArchivePasswordCheck::Opens) {
            take(password);
            return true;
        }
    }
    // A password the user typed although it does not match the project's (and took with "Continue
    // Restore") that opens no archive of the restore was simply mistyped: nothing more is asked.
    static const unsigned char zero[16] = {};
    const bool projectPassword =
        std::memcmp(pBackup->passwordMD5(), zero, 16) == 0 || matchesDigest(job.password, pBackup->passwordMD5());
    // Say the given password is not the project's. If it opened the first archive but not the
    // second, the user is asked for the second one's password; if it already fails on the first,
    // the restore ends here.
    if (!projectPassword && !passwords.givenOpened) {
        return end(tr("The password does not open the archive \"%1\": nothing was restored.").arg(shown),
                   CBackupTaskDesc::FlagFatal);
    }
    QString note;
    if (!projectPassword) {
        note = tr("The password given for this restore does not open the archive \"%1\". It may have been made "
                  "with another password: enter the password of this archive.");
    } else if (pBackup->isPasswordInKeychain()) {
        note = tr("The password kept in your keychain does not open the archive \"%1\". It may have been made "
                  "with an earlier password: enter the password of this archive.");
    } else {
        note = tr("The password of this backup does not open the archive \"%1\". It may have been made with an "
                  "earlier password: enter the password of this archive.");
    }
    note = note.arg(shown);
    std::optional<QString> answer = getArchivePasswordByUser(shown, note);
    if (!answer) {
        return end(tr("No password was given for the archive \"%1\": nothing was restored.").arg(shown),
                   CBackupTaskDesc::FlagStoppedByUser);
    }
    const auto forgetAnswer = qScopeGuard([&answer] {
        SecretWipe::wipe(*answer);
    });
    // The user is asked once per archive. As with the given password, only a clear DoesNotOpen
    // ends the restore.
    if (opens(*answer) == CArchivePasswordCheck::DoesNotOpen) {
        return end(tr("The password entered does not open the archive \"%1\" either: nothing was restored.").arg(shown),
                   CBackupTaskDesc::FlagFatal);
    }
    take(*answer);
    // Kept so that one password shared by several older archives is typed only once. It is a copy
    // of its own because the guard above wipes the answer on return.
    passwords.typed.append(QString(answer->constData(), answer->size()));
    return true;
}

// Fills volumePaths in order, so that entry n is volume number n, which getNextSplitedArcFileName
// relies on. A count of 3 looks for the numbers 0, 1 and 2. On failure the paths found so far
// remain in the list and the caller cancels the restore.
bool IBackup::findVolumes(CBackupTaskDesc& job)
{
    const int count = volumeCountOf(job.archivePath);
    for (int number = 0; number < count; ++number) {
        const std::optional<QString> volume = findVolume(job, job.archivePath, number);
        if (!volume) {
            log(tr("The backup volume \"%1\" was not found: nothing was restored.")
                    .arg(PathNames::lastComponent(volumePath(job.archivePath, number))),
                TextInfoError,
                0x0b);
            return false;
        }
        job.volumePaths.append(*volume);
    }
    return true;
}

// Ends a restore whose archive or volume the user would not give, before anything was extracted: the
// job of that archive stays, failed, and runs nothing; every other restore job goes.
void IBackup::cancelRestore(std::size_t index, unsigned char flag)
{
    // Moved out before the erase, which destroys the element. At the front again, the job is the
    // next that run() takes, and its empty archivePath ends it there.
    CBackupTaskDesc kept = std::move(cmdVector[index]);
    kept.flags |= flag;
    kept.archivePath.clear();
    cmdVector.erase(cmdVector.begin() + std::ptrdiff_t(index));
    for (auto it = cmdVector.begin(); it != cmdVector.end();) {
        if (it->operation != TaskOperationRestore) {
            ++it;
            continue;
        }
        it = cmdVector.erase(it);
        // The project is told of each job that goes without running. The kept job is not reported
        // here, since it still ends through processFinished and stopTar.
        if (pBackup) {
            pBackup->lowerTarRunning();
        }
    }
    cmdVector.push_front(std::move(kept));
}

// Removes the jobs that follow the front job in its restore chain, up to and including the chain's last.
void IBackup::dropRestChain()
{
    // If the front job is the last of its chain, whatever stands behind it belongs to something
    // else. With the attributes 1, 1, 3, 1 in the queue, the second and third jobs go and the
    // fourth stays.
    if (cmdVector.size() <= 1 || cmdVector.front().isLastOfChain()) {
        return;
    }
    auto it = cmdVector.begin() + 1;
    while (it != cmdVector.end()) {
        // Read before the erase, which destroys the job that the iterator points to.
        const bool last = it->isLastOfChain();
        it = cmdVector.erase(it);
        if (pBackup) {
            pBackup->lowerTarRunning();
        }
        if (last) {
            break;
        }
    }
}

// Reads the archive's path back from the argument lists. For a build the last stage writes the
// file: argument 2 of a lone archiver, argument 6 of the splitter, or what follows "-out" of the
// encryption tool. For a restore it is the place where run() inserted it. The queue must not be
// empty; an operation or tool not covered gives an empty string.
QString IBackup::frontJobArchivePath() const
{
    const CBackupTaskDesc& job = cmdVector.front();
    if (m_currentOperation == CBOperationBuild) {
        if (job.args2.isEmpty() && job.args3.isEmpty()) {
            return job.args1.size() > 2 ? job.args1.at(2) : QString();
        }
        const QStringList& last = job.args3.isEmpty() ? job.args2 : job.args3;
        if (last.value(0) == splitterPath()) {
            return last.value(6);
        }
        if (last.value(0) == encryptionPath()) {
            const qsizetype out = last.indexOf(QStringLiteral("-out"));
            return out >= 0 ? last.value(out + 1) : QString();
        }
        return QString();
    }
    if (m_currentOperation == CBOperationRestore) {
        const QString tool = job.args1.value(0);
        if (tool == encryptionPath()) {
            return job.args1.value(3);
        }
        if (tool == archiverPath()) {
            return job.args1.value(2);
        }
        if (!tool.isEmpty() && tool == CBackupContainer::getCatTool()) {
            return job.args1.value(1);
        }
    }
    return QString();
}

// Forms the verdict on the front job from the flags gathered while it ran and the exit status of
// each stage. run() also calls it directly for jobs that never started; those have no wrapper, and
// only their flags count. The job itself stays in the queue until endJob.
void IBackup::processFinished()
{
    setIndicatorPosition(100);

    QString path;
    unsigned char flags = 0;
    TaskOperation operation = TaskOperationNone;
    bool failed = false;
    bool partWay = false;
    const bool hasJob = !cmdVector.empty();
    if (hasJob) {
        path = frontJobArchivePath();
        const CBackupTaskDesc& job = cmdVector.front();
        flags = job.flags;
        operation = job.operation;

        // Every stage counts: a stage killed by a signal or with a non-zero status fails the job, except
        // the archiver's status 1 (files that changed or could not be read), which means warnings.
        if (tarTask) {
            std::vector<CBJobVerdict::StageEnd> ends;
            const QStringList* stages[] = {&job.args1, &job.args2, &job.args3};
            for (int i = 0; i < 3; ++i) {
                if (stages[i]->isEmpty()) {
                    continue;
                }
                // A stage ended by a signal reports 128 plus the signal's number.
                int status = tarTask->terminationStatus(i + 1);
                // The archiver's fatal status that only names the history said were not in this archive
                // caused: every file this archive was to give was put in place.
                if (status == 2 && toolCodeOf(*stages[i]) == kTaskToolArchiver && job.expectedNotFound
                    && !job.archiverTrouble) {
                    status = 0;
                }
                // A stage killed by signal 9, for example, reports 137.
                const bool crashed = status > 128;
                // When another stage fails, the archiver's input may have been cut off in the
                // middle of a member. The archiver's own non-zero exit, without a signal, does not
                // by itself mean that.
                if (crashed || (status != 0 && toolCodeOf(*stages[i]) != kTaskToolArchiver)) {
                    partWay = true;
                }
                ends.push_back(CBJobVerdict::StageEnd {toolCodeOf(*stages[i]), status, crashed});
            }
            switch (CBJobVerdict::judge(ends)) {
            case CBJobVerdict::Success:
                break;
            case CBJobVerdict::Warnings:
                flags |= CBackupTaskDesc::FlagWarnings;
                break;
            case CBJobVerdict::Failed:
                flags |= CBackupTaskDesc::FlagFatal;
                failed = true;
                break;
            }
        }
        // Done whatever the verdict so far, because a restore that failed may have put members in
        // place too.
        if (operation == TaskOperationRestore) {
            flags |= shutGroupsOutWhereListsAreLost(job);
        }
        // A restore that the archiver did not finish has written some members and maybe part of the
        // one it began last.
        if (operation == TaskOperationRestore && !m_lastMember.isEmpty()
            && (partWay || m_cutShort || m_stopRequested || (flags & CBackupTaskDesc::FlagStoppedByUser))) {
            log(tr("The restore is incomplete: it ended while \"%1\" was being written").arg(m_lastMember),
                TextInfoError,
                0x0b);
        }
        m_lastMember.clear();
    }

    // Carried by value, because the job may end in a later call, when the disk flush reports or
    // the user stops it.
    const JobEnd end {hasJob, path, operation, flags, failed};
    // When waitForDisk returns true, diskFlushEnded or stopTar calls endJob later. Calling it here
    // as well would pop a second job.
    if (!hasJob || !waitForDisk(end)) {
        endJob(end);
    }
}

// The project decides whether what the job wrote must reach the disk before the verdict counts.
// False means there is nothing to wait for and the caller ends the job itself.
bool IBackup::waitForDisk(const JobEnd& end)
{
    std::optional<DiskFlush::Request> flush =
        pBackup ? pBackup->flushBeforeVerdict(end.path, end.operation, end.flags, end.failed) : std::nullopt;
    if (!flush) {
        return false;
    }
    // Stored before the flush is created, since its callback takes the job's result from here.
    m_flushedJob = end;
    m_diskFlush = std::make_unique<DiskFlush>(*flush, [this](bool flushed, const QString& problem) {
        diskFlushEnded(flushed, problem);
    });
    return true;
}

void IBackup::diskFlushEnded(bool flushed, const QString& problem)
{
    m_diskFlush.reset();
    JobEnd end = m_flushedJob;
    if (!flushed) {
        if (pBackup) {
            pBackup->flushFailed(end.path, end.operation, problem);
        }
        end.flags |= CBackupTaskDesc::FlagFatal;
        end.failed = true;
    }
    // endJob goes on to run(), which starts nothing while m_diskFlush is set; that is why the
    // reset comes before this call.
    endJob(end);
}

// The common end of every job: it leaves the queue, the project gets the verdict, the state goes
// back to idle and the next job starts, in that order.
void IBackup::endJob(const JobEnd& end)
{
    if (end.hasJob) {
        cmdVector.pop_front();
    }
    if (pBackup) {
        // Tested after the pop, so an empty queue means that no job follows. A build for a disc
        // destination is not reported as the last one even then.
        const bool last = cmdVector.empty() && !(end.operation == TaskOperationBuild && pBackup->isDiscDestination());
        pBackup->stopTar(last, false, end.path.isEmpty() ? QString() : end.path, end.operation, end.flags, end.failed);
    }
    setInProcess(false, m_currentOperation);
    // This keeps the queue moving after a failed or skipped job too. For a job that never starts,
    // run() comes back here through processFinished, so the calls nest one level deeper for each
    // such job in a row.
    run();
}

void IBackup::processStarted()
{
}

// What a stop does depends on the operation shown. A running pipeline is only asked to end, and
// its job then finishes the usual way through processFinished; a job that waits for the disk is
// ended right here.
void IBackup::stopTar()
{
    if (!m_inProcess) {
        return;
    }
    switch (m_currentOperation) {
    case CBOperationBuild:
    case CBOperationRestore:
        if (tarTask || m_diskFlush) {
            // The user's stop ends the whole restore chain, not just the archive that runs.
            addFrontFlags(CBackupTaskDesc::FlagStoppedByUser);
            // The followers must be gone before this job ends, or endJob would start the next
            // archive of the restore the user has just stopped.
            if (!cmdVector.empty() && cmdVector.front().operation == TaskOperationRestore) {
                dropRestChain();
            }
        }
        if (m_diskFlush) {
            // The tools have ended and the disk is taking what they wrote: the wait is given up (the disk
            // goes on alone), and the job ends as a stopped job.
            m_diskFlush.reset();
            JobEnd end = m_flushedJob;
            end.flags |= CBackupTaskDesc::FlagStoppedByUser;
            endJob(end);
        } else if (tarTask) {
            // Only a run as root can refuse to stop, and archive jobs never run as root.
            (void)tarTask->terminateProcess();
        }
        break;
    case CBOperationWaiting:
        if (pBackup && pBackup->removeFromProcessing()) {
            setInProcess(false, CBOperationNone);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Output

void IBackup::appendOutput(const QString& text, int toolCode, bool stdError, WritePipe* inputPipe, int)
{
    // The order of the tests matters. noteArchiverLine must see a line before fatalErrors and
    // warnings do, because it decides whether a missing name counts as trouble. A fatal line ends
    // the loop, so the rest of this piece of output is not looked at.
    for (const QString& whole : CBToolLine::wholeLines(text)) {
        const CBToolLine line = CBToolLine::classify(toolCode, stdError, whole);
        if (line.kind == CBToolLine::VolumeRequest) {
            fileNameInput(inputPipe);
            continue;
        }
        if (line.kind == CBToolLine::Notice) {
            continue;
        }
        // The archive's data ended inside a member, or where a header was due.
        if (toolCode == kTaskToolArchiver && line.logText.endsWith(QLatin1String(": Unexpected EOF in archive"))) {
            m_cutShort = true;
        }
        if (toolCode == kTaskToolArchiver && noteArchiverLine(line)) {
            // A name that the history did not place in this archive: the archives that hold it gave its
            // data, so its absence here is no trouble.
            log(line.logText, TextInfoInformation, 0x14);
            continue;
        }
        if (fatalErrors(line)) {
            return;
        }
        if (warnings(line)) {
            ++m_analitics.warningCount;
            continue;
        }
        // Under any other operation, such as listing an archive, the remaining lines are neither
        // counted nor logged here.
        if (m_currentOperation == CBOperationBuild || m_currentOperation == CBOperationSynchronizing) {
            buildLine(line);
        } else if (m_currentOperation == CBOperationRestore) {
            restoreLine(line);
        }
    }
}

// True only for a "Not found" line about a name this job expects to be absent. Any other
// diagnostic sets archiverTrouble, which keeps processFinished from turning the archiver's status
// 2 into 0. The closing note is left out, because the expected names alone can bring it about.
bool IBackup::noteArchiverLine(const CBToolLine& line)
{
    if (cmdVector.empty() || line.kind == CBToolLine::Member || line.kind == CBToolLine::DelayedExit) {
        return false;
    }
    CBackupTaskDesc& job = cmdVector.front();
    if (line.kind == CBToolLine::NotFound && !job.namesNotExpected.isEmpty()) {
        // " name: Not found in archive", the name quoted as the archiver quotes it.
        QString name = line.logText.mid(1);
        // " a.txt: Not found in archive" has lost its leading space and now loses its ending,
        // which leaves "a.txt". Unescaping then undoes the archiver's quoting, since the set holds
        // the names as they were handed over.
        name.chop(int(std::strlen(": Not found in archive")));
        if (job.namesNotExpected.contains(CBListingLine::unescape(name.toUtf8()))) {
            job.expectedNotFound = true;
            return true;
        }
    }
    job.archiverTrouble = true;
    return false;
}

// Fails the front job and stops the pipeline when the line is fatal; true tells appendOutput to
// drop what follows. Flag and log entry come before stopRunner(), which can deliver more output
// before it returns.
bool IBackup::fatalErrors(const CBToolLine& line)
{
    switch (line.kind) {
    case CBToolLine::FatalGzip:
        addFrontFlags(CBackupTaskDesc::FlagFatal);
        log(tr("ERROR: Data not in gzip format"), TextInfoError, 0x0a);
        stopRunner();
        return true;
    case CBToolLine::Fatal:
        addFrontFlags(CBackupTaskDesc::FlagFatal);
        // The archiver's own "exiting now" follows a message already logged; the other stages' lines
        // are the only word of what went wrong.
        if (!line.logText.endsWith(QLatin1String("exiting now"))) {
            log(QStringLiteral("ERROR: %1").arg(line.logText), TextInfoError, 0x0a);
        }
        stopRunner();
        return true;
    default:
        return false;
    }
}

// Takes only these two kinds; other diagnostics go on to buildLine or restoreLine, which flag
// them. DelayedExit sets no flag because it only sums up errors that had lines of their own.
bool IBackup::warnings(const CBToolLine& line)
{
    switch (line.kind) {
    case CBToolLine::NotFound:
        log(line.logText, TextInfoWarning, targetWindow);
        addFrontFlags(CBackupTaskDesc::FlagWarnings);
        return true;
    case CBToolLine::DelayedExit:
        log(line.logText, TextInfoInformation, 0x14);
        return true;
    default:
        return false;
    }
}

void IBackup::buildLine(const CBToolLine& line)
{
    // The project learns of the skipped name first; the line itself is still counted and logged as
    // a warning below.
    if (!line.skippedName.isEmpty() && pBackup) {
        pBackup->noteUnarchivedName(line.skippedName);
    }
    if (line.kind != CBToolLine::Member) {
        ++m_analitics.warningCount;
        log(line.logText, TextInfoWarning, targetWindow);
        addFrontFlags(CBackupTaskDesc::FlagWarnings);
        return;
    }
    const CBListingLine& entry = *line.listing;
    // Companions stay out of the counts, the size and the log, so that a file with one counts
    // once.
    if (entry.isAttributeCompanion()) {
        return;
    }
    if (entry.isFolder()) {
        ++m_analitics.procFolderCount;
        log(entry.shortForm(), TextInfoInformation, 0x14);
        return;
    }
    ++m_analitics.procFileCount;
    const quint64 size = entry.sizeValue();
    // A build measures progress in bytes, while restoreLine adds 1 for each member. setFullSize
    // must be given its total in the unit of the operation that follows.
    m_processedUnits += static_cast<double>(size);
    m_analitics.procSize += size;
    log(line.logText, TextInfoInformation, 0x14);

    const qint64 now = progressClock().elapsed();
    // Files listed in between are counted but cause no report: after one at 1200 ms, the next
    // comes with the first file listed at 1701 ms or later.
    if (now - g_lastProgressReport > 500) {
        g_lastProgressReport = now;
        noteProgress();
        log(tr("%1: %2 items / %3 %4")
                .arg(tr("Building backup"))
                .arg(m_analitics.procFolderCount + m_analitics.procFileCount)
                .arg(CBAnalitics::progressSizeText(m_processedUnits), QStringLiteral("processed")),
            TextInfoStatusOnly,
            targetStatus);
    }
}

void IBackup::restoreLine(const CBToolLine& line)
{
    if (line.kind != CBToolLine::Member) {
        log(line.logText, TextInfoWarning, targetWindow);
        addFrontFlags(CBackupTaskDesc::FlagWarnings);
        return;
    }
    const CBListingLine& entry = *line.listing;
    // A companion does not move the progress, but it is still remembered below as the last member,
    // as it too can be cut off while being written.
    if (!entry.isAttributeCompanion()) {
        m_processedUnits += 1;
    }
    // The archiver lists a member before it writes it.
    m_lastMember = entry.fileName;
    // "+" after the permissions: the member carries an access control list.
    if (entry.permissions.endsWith(QLatin1Char('+')) && !cmdVector.empty()) {
        // Only collected here, since the member is not written yet; shutGroupsOutWhereListsAreLost
        // acts on the list once the tools have ended.
        cmdVector.front().membersWithLists << entry.fileName;
    }
    noteProgress();
    log(entry.isFolder() ? line.logText : entry.shortForm(), TextInfoInformation, 0x14);
}

// Where a file carries an access control list, the group bits of its mode hold the list's mask. If
// the list is lost on the way, those same bits become the owning group's own rights and may give
// it more than the list did, so they are narrowed here. The result is FlagWarnings if a member
// lost its list, else 0.
unsigned char IBackup::shutGroupsOutWhereListsAreLost(const CBackupTaskDesc& job)
{
    unsigned char flags = 0;
    for (QString member : job.membersWithLists) {
        // "docs/" becomes "docs": with a trailing slash lstat would follow a symbolic link instead
        // of showing it. A lone "/" is kept.
        while (member.size() > 1 && member.endsWith(QLatin1Char('/'))) {
            member.chop(1);
        }
        const QString top = member.section(QLatin1Char('/'), 0, 0);
        // "docs/a/b.txt" is looked up as "docs", then under the key "" that stands for every name.
        // Without either, the member's place is unknown and it is passed over.
        const QString base = job.restoreBases.value(top, job.restoreBases.value(QString()));
        if (base.isEmpty()) {
            continue;
        }
        const QByteArray path = PathNames::encodeFileName(PathNames::appendingComponent(base, member));
        struct stat info = {};
        // Passed over are members that were not put in place, symbolic links, which chmod would
        // follow to their target, and files that did keep a list.
        if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode) || AccessList::isHeldAt(path)) {
            continue;
        }
        // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops
        // the file type: 0100664 becomes 0664.
        const mode_t mode = info.st_mode & 07777;
        const mode_t narrowed = AccessList::narrowedGroup(mode, 0);
        flags |= CBackupTaskDesc::FlagWarnings;
        if (narrowed == mode || ::chmod(path.constData(), narrowed) == 0) {
            log(tr("The access control list of \"%1\" could not be restored there: its group has no access to it "
                   "now.")
                    .arg(PathNames::printableName(path)),
                TextInfoWarning,
                targetWindow);
        } else {
            log(tr("The access control list of \"%1\" could not be restored there, and its group's permissions "
                   "could not be taken away (%2): the group has the access that the list's mask gave.")
                    .arg(PathNames::printableName(path), QString::fromLocal8Bit(std::strerror(errno))),
                TextInfoError,
                targetWindow);
        }
    }
    return flags;
}

void IBackup::noteProgress()
{
    // A job without units (an empty list) shows no progress until it ends.
    if (m_fullNumberOfUnits > 0) {
        // With 200 units expected and 50 processed, the indicator goes to 25.
        setIndicatorPosition(m_processedUnits / m_fullNumberOfUnits * 100.0);
    }
}

// Starts the count again from 0, so it belongs before the output of the work it measures. The
// indicator is reset without a report to the host.
void IBackup::setFullSize(double units)
{
    m_fullNumberOfUnits = units;
    m_processedUnits = 0;
    m_indicatorPosition = 0;
}

void IBackup::clearAnalitics()
{
    m_analitics.clear();
}

void IBackup::setBeginningDateToNow()
{
    m_analitics.beginingDate = QDateTime::currentDateTime();
}

void IBackup::setEndingDateToNow()
{
    m_analitics.endingDate = QDateTime::currentDateTime();
}

void IBackup::setWarnCount(quint32 count)
{
    m_analitics.warningCount = count;
}

void IBackup::setResultSize(quint64 size)
{
    m_analitics.resultSize = size;
}

// Takes the end time, logs the summary and then clears the figures, so whatever belongs in the
// summary, such as the result size, must be set before this call.
void IBackup::printAnalitics()
{
    setEndingDateToNow();
    if (pBackup) {
        m_analitics.totalFileCount = pBackup->fileCount();
    }
    const QStringList lines = m_analitics.summaryLines(
        logSenderName(), pBackup && pBackup->isCompressed(), pBackup && pBackup->backupMethod() == 1);
    if (CLogRouter* router = CLogRouter::mainRouter()) {
        for (const QString& line : lines) {
            // Goes straight to the router and not through sendTextInfo, so the summary names no
            // sender and does not become the last status text.
            router->sendTextInfo(line, TextInfoInformation, targetWindow, nullptr);
        }
    }
    clearAnalitics();
}

void IBackup::addFrontFlags(unsigned char flags)
{
    if (!cmdVector.empty()) {
        cmdVector.front().flags |= flags;
    }
}

void IBackup::stopRunner()
{
    // A stop delivers what is still waiting, which may hold another fatal line: stop only once.
    if (tarTask && !m_stopRequested) {
        // Set before the call, so that a fatal line delivered during the stop finds it set and
        // does not stop the pipeline again.
        m_stopRequested = true;
        tarTask->stopProcess();
    }
}

// ---------------------------------------------------------------------------------------------------
// Status

int IBackup::computeButtonState() const
{
    return pBackup && pBackup->hasTopLevelItems() ? ButtonReady : ButtonNoItems;
}

// The host is given only the runner, not the code, so m_lastStateChange has to be set before it is
// told.
void IBackup::reportChange(int code)
{
    m_lastStateChange = code;
    if (IBackupHost* host = IBackupHost::shared()) {
        host->eventChangedProjectStatus(this);
    }
}

// endJob passes false with the operation that has just ended, so m_currentOperation goes on naming
// it afterwards. m_inProcess is what tells whether it is still going on.
void IBackup::setInProcess(bool inProcess, CBackuptorOperation operation)
{
    m_inProcess = inProcess;
    m_currentOperation = operation;
    if (!inProcess) {
        m_indicatorPosition = 0;
        m_buttonState = computeButtonState();
    } else {
        m_buttonState = ButtonBusy;
    }
    reportChange(ChangeBusy);
    if (m_selected) {
        reportChange(ChangeBusySelected);
    }
}

// The items may have changed since the last call, so the state is worked out afresh each time.
// ButtonBusy is left alone, as only setInProcess(false, ...) ends it.
int IBackup::mainButtonState()
{
    if (m_buttonState != ButtonBusy) {
        m_buttonState = computeButtonState();
    }
    return m_buttonState;
}

// Values below 1 are raised to 1 and always count as a change: 0.4 is stored as 1 and reported
// even if the position was 1 before. Any other value is reported only when it differs from the
// last one, and only for the selected project.
void IBackup::setIndicatorPosition(double percent)
{
    bool changed;
    if (percent < 1.0) {
        percent = 1.0;
        changed = true;
    } else {
        changed = percent != m_indicatorPosition;
    }
    m_indicatorPosition = percent;
    if (m_selected && changed) {
        reportChange(ChangeProgress);
    }
}

// Only becoming selected is reported; losing the selection, or being selected again, is silent.
void IBackup::setSelected(bool selected)
{
    const bool changed = selected != m_selected;
    m_selected = selected;
    if (changed && selected) {
        reportChange(ChangeSelected);
    }
}

// New content can decide whether there are items to back up, so the button state is brought up to
// date before the host is told, except while a job keeps it busy.
void IBackup::registerExternalChange(int code)
{
    if (code == ChangeContent && m_buttonState != ButtonBusy) {
        m_buttonState = computeButtonState();
    }
    reportChange(code);
}

void IBackup::sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender)
{
    // A status-only text, such as the running item count of a build, is passed on but not
    // remembered, so lastStatusString() still gives the last lasting message.
    if ((target & targetStatus) && type != TextInfoStatusOnly) {
        m_lastStatus = text;
    }
    if (CLogRouter* router = CLogRouter::mainRouter()) {
        router->sendTextInfo(text, type, target, sender);
    }
}

void IBackup::log(const QString& text, TextInfoType type, unsigned char target)
{
    sendTextInfo(text, type, target, this);
}

QString IBackup::lastStatusString() const
{
    return m_lastStatus.isNull() ? QStringLiteral("") : m_lastStatus;
}

void IBackup::setLastStatusString(const QString& text)
{
    m_lastStatus = text;
}

QString IBackup::logSenderName() const
{
    return pBackup ? pBackup->projectName() : QString();
}

bool IBackup::isLogSenderSelected() const
{
    return m_selected;
}

// ---------------------------------------------------------------------------------------------------
// Passwords

void IBackup::stringToMd5(const QString& text, unsigned char* sum)
{
    // The digest covers the UTF-8 bytes without a terminator, and sum must have room for 16 bytes.
    // Another encoding here would make recorded digests of non-ASCII passwords stop matching.
    const QByteArray bytes = text.toUtf8();
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()), sum);
}

bool IBackup::matchesDigest(const QString& password, const unsigned char* digest)
{
    unsigned char sum[16];
    stringToMd5(password, sum);
    const bool equal = std::memcmp(sum, digest, sizeof sum) == 0;
    // A plain memset could be optimised away, since sum is not read again.
    explicit_bzero(sum, sizeof sum);
    return equal;
}

void IBackup::storeDigestOf(const QString& password)
{
    unsigned char sum[16];
    stringToMd5(password, sum);
    pBackup->setPasswordMD5(sum);
}

// Uses pBackup without a test, so each way into it must have made sure that there is a project.
IBackupPrompter::PasswordRequest IBackup::projectPasswordRequest() const
{
    IBackupPrompter::PasswordRequest request;
    request.title = pBackup->projectName();
    request.uuid = pBackup->projectUUID();
    request.passwordInKeychain = pBackup->isPasswordInKeychain();
    return request;
}

// Puts one question to the prompter and returns a password only if the dialog was accepted with
// one that is not empty. Without a prompter or a usable answer it returns nothing, so callers need
// no test for an empty password. It uses pBackup unchecked.
std::optional<QString>
IBackup::askPassword(bool full, bool withDigest, bool canChange, bool incremental, bool* changeChosen)
{
    IBackupPrompter* prompter = IBackupPrompter::shared();
    if (!prompter) {
        qWarning("sharedPasswordInputDialog error");
        return std::nullopt;
    }
    IBackupPrompter::PasswordRequest request = projectPasswordRequest();
    request.full = full;
    if (withDigest) {
        IBackupPrompter::Digest digest;
        std::memcpy(digest.data(), pBackup->passwordMD5(), digest.size());
        request.testPasswordMD5 = digest;
    }
    request.canChangePassword = canChange;
    request.incrementalBackup = incremental;
    const IBackupPrompter::PasswordAnswer answer = prompter->askPassword(request);
    // Stored whatever the answer, also when the dialog was cancelled.
    pBackup->setPasswordInKeychain(answer.passwordInKeychain);
    // An empty password would encrypt with nothing: none is taken. Accepted without one, the short
    // dialog of a build says that the user chose to change the password.
    if (changeChosen) {
        *changeChosen = canChange && answer.accepted && answer.password.isEmpty();
    }
    if (!answer.accepted || answer.password.isEmpty()) {
        return std::nullopt;
    }
    return answer.password;
}

// The digest is stored as soon as the password is accepted, so from then on the project expects
// the new one, before anything has been built with it.
std::optional<QString> IBackup::askNewPassword()
{
    std::optional<QString> password = askPassword(true, false, false, false);
    if (password) {
        storeDigestOf(*password);
    }
    return password;
}

// Without a recorded digest the user sets a new password. With one, the typed password must match
// it; a mismatch or a chosen change leads to the dialog for a new password, and a cancel returns
// nothing.
std::optional<QString> IBackup::getBackupPasswordByUser()
{
    if (!pBackup) {
        return std::nullopt;
    }
    static const unsigned char zero[16] = {};
    const bool noDigest = std::memcmp(pBackup->passwordMD5(), zero, 16) == 0;
    const bool incremental = pBackup->backupMethod() == 1;
    if (noDigest) {
        return askNewPassword();
    }
    bool changeChosen = false;
    std::optional<QString> password = askPassword(false, true, true, incremental, &changeChosen);
    if (password && matchesDigest(*password, pBackup->passwordMD5())) {
        return password;
    }
    if (password) {
        // Never a new password from one typing.
        SecretWipe::wipe(*password);
        changeChosen = true;
    }
    if (!changeChosen) {
        return std::nullopt;
    }
    // The user chose to change the password: the new one is typed twice, as the first one was. Cancelled,
    // the old password stays and nothing is built. The archives made with the old one cannot be
    // continued, so the next build starts a new chain.
    password = askNewPassword();
    if (password) {
        pBackup->startNewArchiveChain();
    }
    return password;
}

std::optional<QString> IBackup::getRestorePasswordByUser()
{
    if (!pBackup) {
        return std::nullopt;
    }
    // Unlike for a build, the answer is not compared with the digest here: a password that differs
    // may be the right one for an older archive, and checkRestorePassword tries it on the archive
    // itself.
    return askPassword(false, true, false, false);
}

std::optional<QString> IBackup::getArchivePasswordByUser(const QString& archiveName, const QString& note)
{
    IBackupPrompter* prompter = IBackupPrompter::shared();
    if (!pBackup || !prompter) {
        return std::nullopt;
    }
    // No digest goes with this request, since the archive may well have another password than the
    // project. The dialog's keychain choice is not taken over, so the project's setting stays as
    // it is.
    IBackupPrompter::PasswordRequest request = projectPasswordRequest();
    request.archiveName = archiveName;
    request.note = note;
    IBackupPrompter::PasswordAnswer answer = prompter->askPassword(request);
    if (!answer.accepted || answer.password.isEmpty()) {
        SecretWipe::wipe(answer.password);
        return std::nullopt;
    }
    return answer.password;
}

QString IBackup::existingArchiveFolder() const
{
    const QString folder = pBackup ? pBackup->archiveFolder() : QString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// The expected path goes in, and on ArchiveFound the path to use comes out; otherwise *path is
// unchanged. Without a prompter the result is ArchiveCancelled, which ends the whole restore,
// whereas ArchiveSkipped gives up this archive only.
int IBackup::getArchiveNameByUser(QString* path)
{
    if (QFileInfo(*path).isFile()) {
        return ArchiveFound;
    }
    IBackupPrompter* prompter = IBackupPrompter::shared();
    if (!prompter) {
        return ArchiveCancelled;
    }
    const QString name = PathNames::lastComponent(*path);
    IBackupPrompter::OpenRequest request;
    request.fileName = *path;
    request.notFoundMessage = tr("File \"%1\" has not found.").arg(name);
    request.prompt = tr("Archive file \"%1\" not found, choose it's location:").arg(name);
    request.okButton = tr("Choose");
    request.startFolder = QFileInfo(*path).path();
    const IBackupPrompter::OpenAnswer answer = prompter->askForArchive(request);
    if (!answer.chosen) {
        return answer.skipped ? ArchiveSkipped : ArchiveCancelled;
    }
    *path = chosenFile(*answer.chosen, name);
    return ArchiveFound;
}

// ---------------------------------------------------------------------------------------------------
// Volume requests

void IBackup::fileNameInput(WritePipe* inputPipe)
{
    // Nothing to answer on: a closed input asks nothing of the user.
    if (!inputPipe || !inputPipe->isOpen()) {
        return;
    }
    const std::optional<QString> answer = getNextSplitedArcFileName();
    if (!answer) {
        // No volume: close the tool's input and end every stage; the job fails.
        addFrontFlags(CBackupTaskDesc::FlagFatal);
        // The reader tool is waiting on this input for an answer, and closing it tells the tool
        // that none will come.
        inputPipe->close();
        stopRunner();
        return;
    }
    if (*answer == QLatin1String("-")) {
        (void)inputPipe->write(QByteArrayLiteral("-\n"));
        return;
    }
    log(QString(), TextInfoSeparator, targetWindow);
    log(tr("Backup volume \"%1\" is restoring...").arg(*answer), TextInfoInformation, 0x0a);
    (void)inputPipe->write(volumeAnswerLine(*answer));
}

// Counts the requests of the reader tool. With 3 volumes, requests 1 to 3 get the volumes 0 to 2
// and the fourth gets "-", which stands for no further volume. run() sets the counter back to 0
// for each job.
std::optional<QString> IBackup::getNextSplitedArcFileName()
{
    if (m_splitedArcCount == 0) {
        return QStringLiteral("-");
    }
    ++m_splitedArcIndex;
    if (m_splitedArcIndex > m_splitedArcCount) {
        return QStringLiteral("-");
    }
    if (cmdVector.empty()) {
        return std::nullopt;
    }
    CBackupTaskDesc& job = cmdVector.front();
    // The volumes were found before the restore started; one that has gone since is looked for again.
    const QString found = job.volumePaths.value(m_splitedArcIndex - 1);
    if (!found.isEmpty() && QFileInfo(found).isFile()) {
        return found;
    }
    // Argument 1 is where run() inserted the recorded path for the volume reader.
    return findVolume(job, job.args1.value(1), m_splitedArcIndex - 1);
}

// Tries the recorded place first, then the folder of the volume found before, then the archive
// folder, and asks the user only if none of them has the file. It returns nothing for a number
// without a suffix, without a prompter, or when the user cancels.
std::optional<QString> IBackup::findVolume(CBackupTaskDesc& job, const QString& recorded, int number)
{
    const QString expected = volumePath(recorded, number);
    if (expected.isEmpty()) {
        return std::nullopt;
    }
    const QString name = PathNames::lastComponent(expected);

    // Besides where the archive was and where the volume before was found, a volume is looked for in
    // the archive folder at the project's current destination.
    const QString archiveFolder = existingArchiveFolder();
    std::optional<QString> answer;
    if (QFileInfo(expected).isFile()) {
        answer = expected;
    } else if (!job.lastSplitedRestorePath().isEmpty()
               && QFileInfo(QDir(job.lastSplitedRestorePath()).filePath(name)).isFile()) {
        answer = QDir(job.lastSplitedRestorePath()).filePath(name);
    } else if (!archiveFolder.isEmpty() && QFileInfo(QDir(archiveFolder).filePath(name)).isFile()) {
        answer = QDir(archiveFolder).filePath(name);
    } else {
        IBackupPrompter* prompter = IBackupPrompter::shared();
        if (!prompter) {
            return std::nullopt;
        }
        IBackupPrompter::OpenRequest request;
        request.fileName = expected;
        request.notFoundMessage = tr("The backup volume \"%1\" not found. Please specify a new location.").arg(name);
        request.prompt = tr("Specify the location of the backup volume \"%1\":").arg(name);
        request.okButton = tr("Choose");
        request.startFolder = job.lastSplitedRestorePath();
        if (request.startFolder.isEmpty()) {
            request.startFolder = archiveFolder.isEmpty() ? QFileInfo(expected).path() : archiveFolder;
        }
        // A choice that names no volume is asked again: the restore reads nothing until it has them all.
        while (!answer || !QFileInfo(*answer).isFile()) {
            const IBackupPrompter::OpenAnswer chosen = prompter->askForVolume(request);
            if (!chosen.chosen) {
                return std::nullopt;
            }
            answer = chosenFile(*chosen.chosen, name);
        }
    }
    if (!answer->isEmpty()) {
        // Remembered for the next volume, so a user who has moved all volumes into one folder is
        // asked for the first one only.
        job.setLastSplitedRestorePath(QFileInfo(*answer).path());
    }
    return answer;
}
