/*
 * Burns the archive folders of a build onto as many discs as they need. burnDisc gathers them
 * under a virtual root folder, then runSetupBurnDisc repeats setup panel, packing and progress
 * panel until the root is empty or the user gives up. buildBurnCDFolder moves entries from the
 * root to the folder of the current disc, so the root holds what still waits. The burn object must
 * be set before packing, as it steers both free size and estimate. burnDidFinishClean ends a run
 * and settles the build folder, while zandorDisc goes through a separate tool.
 */
#include "Stowen/Interface/MainWndControllerBurning.h"

#include "Platform/DiscRecording/XorrisoDiscRecorder.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ModalSession.h"
#include "Platform/Widgets/Sheet.h"
#include "Stowen/Interface/BurnProgressPanel.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/CZandorTool.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QDate>
#include <QFile>
#include <QWidget>

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

// The suffix test is case-sensitive: "a.bif" and "a.bifx" match, while "a.BIF" is packed like an
// ordinary archive file.
bool isProjectFile(const std::shared_ptr<DiscFolder>& entry)
{
    return entry->isFile()
        && (entry->sourcePath().endsWith(QLatin1String(".bif")) || entry->sourcePath().endsWith(QLatin1String(".bifx")));
}

}

MainWndControllerBurning::MainWndControllerBurning(Host host)
    : m_host(std::move(host))
{
}

MainWndControllerBurning::~MainWndControllerBurning() = default;

void MainWndControllerBurning::setRecorder(DiscRecorder* recorder)
{
    m_recorder = recorder;
}

// A recorder given to setRecorder wins while it is set, even if the own one exists already. The
// own one is a mutable member so that this const method can create it; later calls return the same
// object.
DiscRecorder* MainWndControllerBurning::recorder() const
{
    if (m_recorder) {
        return m_recorder;
    }
    // Made on first use: a window that never burns never asks xorriso anything.
    if (!m_ownRecorder) {
        m_ownRecorder = std::make_unique<XorrisoDiscRecorder>();
    }
    return m_ownRecorder.get();
}

// The name travels further than the folder: trackFor makes it the volume name, and
// burnProgressPanel checks the disc against it. A disc retried after midnight keeps the day it was
// packed on, because beginBurnCD reuses the folder.
QString MainWndControllerBurning::discFolderName(const QDate& date)
{
    return QStringLiteral("Backup Disc %1").arg(date.toString(QStringLiteral("yyyy.MM.dd")));
}

// ---- Burning through the disc-recording layer

bool MainWndControllerBurning::burnDisc()
{
    // State of an earlier run goes first; its written discs would otherwise count in this run's
    // decision to keep the build folder.
    destroyCDTrack();
    destroyBurnCDFolder();
    destroyRootCDFolder();
    m_writtenDiscs.clear();
    m_keepBuildFolder = false;
    m_allBurnt = false;

    createRootCDFolder(0);
    const bool answer = runSetupBurnDisc();
    m_allBurnt = answer;
    // The root must be gone before burnDidFinishClean, which returns early while the root still
    // has entries and would then skip clearing the build.
    destroyBurnCDFolder();
    destroyRootCDFolder();
    burnDidFinishClean();
    return answer;
}

void MainWndControllerBurning::reportKeptDiscs()
{
    if (!m_host.log) {
        return;
    }
    m_host.log(tr("Burning stopped after %n disc(s); the archives are kept in %1.", nullptr, int(m_writtenDiscs.size()))
                   .arg(m_burnFolders.join(QStringLiteral(", "))));
    for (int i = 0; i < m_writtenDiscs.size(); ++i) {
        m_host.log(tr("Disc %1 holds: %2").arg(i + 1).arg(m_writtenDiscs.at(i).join(QStringLiteral(", "))));
    }
}

void MainWndControllerBurning::createRootCDFolder(int)
{
    m_rootCDFolder = DiscFolder::virtualFolder(QStringLiteral("Backup Disc"));
    m_rootCDFolder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);
    m_burnFolders = registry().addArchivesToDRFolder();
    for (const QString& path : std::as_const(m_burnFolders)) {
        auto folder = DiscFolder::realFolder(path);
        folder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);
        // moveCDFolderContent descends into virtual folders only. Left as a real folder, the
        // archive folder would stay in the root and the root would not run empty.
        folder->makeVirtual();
        m_rootCDFolder->addChild(folder);
    }
}

void MainWndControllerBurning::destroyRootCDFolder()
{
    m_rootCDFolder.reset();
}

void MainWndControllerBurning::destroyBurnCDFolder()
{
    m_burnCDFolder.reset();
}

// Moves files in order until one does not fit, and returns how many moved. The total runs on
// through the recursion, so nested folders share one budget. With a limit of 1000 and files of
// 400, 500 and 200 bytes, the first two move (900) and the third ends this folder, since 1100 is
// not below 1000. Smaller files behind it are not tried, which keeps a folder's archives in
// sequence, but the calling level may still go on to a sibling folder while the total is below the
// limit.
int MainWndControllerBurning::moveCDFolderContent(const std::shared_ptr<DiscFolder>& source,
                                                  const std::shared_ptr<DiscFolder>& destFolder,
                                                  quint64* totalSize,
                                                  quint64 sizeLimit)
{
    if (!totalSize || *totalSize >= sizeLimit || !source || !destFolder) {
        return 0;
    }
    const auto fits = [&](quint64 size) {
        return *totalSize + size < sizeLimit;
    };
    int count = 0;

    // The project file goes first: each folder's project file lands on the first disc that receives
    // anything of that folder.
    const auto children = source->children();
    // The loop walks a copy of the child list, since removeChild changes the source meanwhile. The
    // copy also keeps the entry alive between its removal and its new place.
    for (const auto& child : children) {
        if (!isProjectFile(child)) {
            continue;
        }
        const quint64 size = quint64(child->fileSize());
        if (!fits(size)) {
            // A file larger than the whole limit is counted although it stays behind. That pushes
            // the total past the limit, which stops the calling levels and, if nothing has moved,
            // tells buildBurnCDFolder why: a limit of 1000 and a first file of 1500 give 0 moved
            // and a total of 1500.
            if (size > sizeLimit) {
                *totalSize += size;
            }
            return 0;
        }
        source->removeChild(child);
        destFolder->addChild(child);
        *totalSize += size;
        ++count;
        break;
    }

    const auto rest = source->children();
    for (const auto& child : rest) {
        if (child->isFile()) {
            const quint64 size = quint64(child->fileSize());
            if (!fits(size)) {
                if (size > sizeLimit) {
                    *totalSize += size;
                }
                return count;
            }
            source->removeChild(child);
            destFolder->addChild(child);
            *totalSize += size;
            ++count;
        } else if (child->isVirtual()) {
            std::shared_ptr<DiscFolder> folder = destFolder->childNamed(child->name());
            const bool made = !folder;
            if (made) {
                folder = DiscFolder::virtualFolder(child->name());
            }
            folder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);
            const int moved = moveCDFolderContent(child, folder, totalSize, sizeLimit);
            count += moved;
            // A folder that received nothing would only be an empty folder on the disc.
            if (made && moved > 0) {
                destFolder->addChild(folder);
            }
            // Emptied folders have to leave the source, because runSetupBurnDisc takes a root
            // count of 0 as the sign that nothing waits any more.
            if (child->count() == 0) {
                source->removeChild(child);
            }
            if (*totalSize >= sizeLimit) {
                return count;
            }
        }
        // A folder of the computer that was not made virtual stays where it is.
    }
    return count;
}

// Walking backwards and inserting at position 0 restores the order: giving a and b back to a root
// that holds c inserts b, then a, and yields a, b, c. A folder still present in the destination
// takes its files back at its front; one that was emptied and removed is made anew.
void MainWndControllerBurning::returnCDFolderContent(const std::shared_ptr<DiscFolder>& source,
                                                     const std::shared_ptr<DiscFolder>& destFolder)
{
    const auto children = source->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const auto& child = *it;
        source->removeChild(child);
        if (child->isFile()) {
            destFolder->insertChild(0, child);
            continue;
        }
        std::shared_ptr<DiscFolder> folder = destFolder->childNamed(child->name());
        if (!folder) {
            folder = DiscFolder::virtualFolder(child->name());
            folder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);
            destFolder->insertChild(0, folder);
        }
        returnCDFolderContent(child, folder);
    }
}

void MainWndControllerBurning::buildBurnCDFolder(quint64 sizeLimit)
{
    if (!m_rootCDFolder || m_rootCDFolder->count() == 0 || sizeLimit == 0) {
        return;
    }
    destroyBurnCDFolder();
    m_burnCDFolder = DiscFolder::virtualFolder(discFolderName(QDate::currentDate()));
    m_burnCDFolder->setExplicitFilesystemMask(DiscFolder::kDefaultMask);

    quint64 limit = sizeLimit;
    // beginBurnCD took the reserve off the free size; adding it back gives the space that the
    // estimate is held against. This value stays fixed while the limit shrinks from pass to pass.
    const quint64 space = limit + kDiscReserve;
    for (;;) {
        quint64 total = 0;
        const int moved = moveCDFolderContent(m_rootCDFolder, m_burnCDFolder, &total, limit);
        // Dropping the root as well matters to the caller: with no root left, runSetupBurnDisc
        // does not offer another medium after this alert.
        if (moved == 0 && total > limit) {
            destroyBurnCDFolder();
            destroyRootCDFolder();
            AlertRequest alert;
            alert.style = AlertRequest::Style::Critical;
            alert.messageText = tr("There is a too large archive. The archive size is bigger then available disc space.");
            alert.informativeText = tr("Please make sure all archives have size limit under %1 bytes.").arg(limit);
            alert.buttons = {tr("OK")};
            alert.window = m_host.window ? m_host.window() : nullptr;
            Alert::run(alert);
            burnDidFinishClean();
            return;
        }
        if (moved == 0 || !m_burnObj) {
            return;
        }
        // File sizes leave out what the file system itself takes: the recorder's own estimate decides.
        // A disc that would overflow gives its content back and is packed again against a limit lowered
        // by the overshoot, so that its last files wait for the next disc.
        DiscBurnRequest request = trackFor(m_burnCDFolder);
        request.device = m_burnObj->device;
        request.appendable = m_burnObj->appendable;
        const auto needed = recorder()->estimateSize(request);
        if (!needed || quint64(*needed) <= space) {
            return;
        }
        // With a limit of 10000 the space is 14096. An estimate of 15000 is 904 over, so the limit
        // falls by 904, or by one block if that is more.
        const quint64 over = quint64(*needed) - space;
        returnCDFolderContent(m_burnCDFolder, m_rootCDFolder);
        if (over >= limit) {
            limit = 1;
        } else {
            limit -= qMax<quint64>(over, DiscMediaFacts::kBlockSize);
        }
    }
}

// Both the estimate and the real track come from here, so the size that was checked belongs to the
// content that is burnt. Device and appendable are left to the caller.
DiscBurnRequest MainWndControllerBurning::trackFor(const std::shared_ptr<DiscFolder>& folder) const
{
    DiscBurnRequest request;
    request.grafts = folder->grafts();
    request.volumeName = folder->name();
    request.joliet = (folder->mask() & 2) != 0;
    return request;
}

void MainWndControllerBurning::createCDTrack(const std::shared_ptr<DiscFolder>& folder)
{
    destroyCDTrack();
    if (!folder) {
        return;
    }
    DiscBurnRequest track = trackFor(folder);
    if (!track.grafts.isEmpty()) {
        m_cdTrack = track;
    }
}

void MainWndControllerBurning::destroyCDTrack()
{
    m_cdTrack.reset();
}

void MainWndControllerBurning::setBurnObj(const std::optional<DiscBurn>& burn)
{
    m_burnObj = burn;
}

void MainWndControllerBurning::destroyBurnObj()
{
    m_burnObj.reset();
}

quint64 MainWndControllerBurning::getMediaSize(const QString& device)
{
    const auto media = recorder()->mediaFacts(device);
    if (!media || media->freeBytes <= 0) {
        return 0;
    }
    quint64 free = quint64(media->freeBytes);
    // The erase choice is read from the burn object, so setBurnObj has to run before this;
    // otherwise the data already on the disc counts as taken.
    if (m_burnObj && m_burnObj->erase) {
        free += quint64(media->dataBytes);
    }
    return free;
}

bool MainWndControllerBurning::runSetupBurnDisc()
{
    bool answer = false;
    bool retry = false;
    for (;;) {
        if (!m_rootCDFolder) {
            return answer;
        }
        // After a failed burn the root can be empty because its last entries sit in the disc
        // folder. A retry therefore goes on where a normal round would end.
        if (m_rootCDFolder->count() == 0 && !retry) {
            return answer;
        }

        BurnSetupPanel panel(recorder(), m_host.window ? m_host.window() : nullptr);
        panel.setDelegate([this](BurnSetupPanel* p, const DiscMediaFacts& media, QString* prompt) {
            return setupPanel(p, media, prompt);
        });
        panel.setCanSelectAppendableMedia(true);
        panel.setPreferredDevice(m_lastDevice);
        m_chBurnSession = panel.setBurnSessionButton();
        m_chBurnSession->setChecked(true);

        burnSetupEnded(&panel, Sheet::run(&panel));

        if (m_setupReturnCode != 1) {
            answer = false;
        } else {
            setBurnObj(panel.burnObject());
            if (m_burnObj && !m_burnObj->device.isEmpty()) {
                m_lastDevice = m_burnObj->device;
                // The session box has the last word over the burn object's own value, and it must
                // be read before the button is removed below.
                m_burnObj->appendable = m_chBurnSession ? m_chBurnSession->isChecked() : m_burnObj->appendable;
                answer = beginBurnCD(retry);
            }
        }
        panel.removeBurnSessionButton(m_chBurnSession);
        m_chBurnSession = nullptr;
        retry = false;

        if (answer) {
            if (m_rootCDFolder && m_rootCDFolder->count() == 0) {
                m_allBurnt = true;
            }
            continue;
        }
        if (m_rootCDFolder) {
            AlertRequest alert;
            alert.style = AlertRequest::Style::Critical;
            alert.messageText = tr("The burn to the last media failed!");
            alert.informativeText = tr("Would you like to try again with another media?");
            alert.buttons = {tr("Yes"), tr("No")};
            alert.window = m_host.window ? m_host.window() : nullptr;
            // The result is compared with the position in the button list, so 0 is "Yes".
            // Continuing here skips the cleanup below, which leaves the packed disc folder in
            // place for beginBurnCD to reuse.
            if (Alert::run(alert) == 0) {
                retry = true;
                continue;
            }
        }
        // What the failed disc was to receive stays in the build folder; only the disc-recording
        // objects go.
        destroyBurnCDFolder();
        destroyRootCDFolder();
        burnDidFinishClean();
    }
}

void MainWndControllerBurning::burnSetupEnded(BurnSetupPanel*, int returnCode)
{
    m_setupReturnCode = returnCode;
}

bool MainWndControllerBurning::beginBurnCD(bool reuse)
{
    destroyCDTrack();
    if (!m_burnObj || !m_rootCDFolder) {
        return false;
    }
    const quint64 free = getMediaSize(m_burnObj->device);
    const quint64 limit = free > kDiscReserve ? free - kDiscReserve : 0;

    if (!(reuse && m_burnCDFolder)) {
        buildBurnCDFolder(limit);
    }
    // This also catches the oversized archive, after which burnDidFinishClean has reset the burn
    // object. The code below dereferences that object and relies on leaving here.
    if (!m_burnCDFolder || m_burnCDFolder->count() == 0) {
        return false;
    }
    createCDTrack(m_burnCDFolder);
    if (!m_cdTrack) {
        return false;
    }

    BurnProgressPanel panel(recorder(), m_host.window ? m_host.window() : nullptr);
    panel.setDelegate([this](BurnProgressPanel* p, bool succeeded, const QString& error) {
        return burnProgressPanel(p, succeeded, error);
    });
    panel.setVerboseProgressStatus(true);
    if (m_host.log) {
        m_host.log(tr("Burning..."));
    }
    // Cleared before the start, so a burn that does not get going counts as failed;
    // burnProgressPanel sets the real outcome.
    m_bBurningResult = false;
    burnProgressPanelWillBegin(&panel);
    if (panel.beginProgressPanelForBurn(*m_burnObj, *m_cdTrack) || panel.hasEnded()) {
        Sheet::placeOnParent(&panel);
        // The burn goes on while the panel's loop runs: its progress must not wait for the panel.
        ModalSession::run(&panel, ModalSession::Work::KeptLive);
    }
    if (m_bBurningResult) {
        m_writtenDiscs.append(m_burnCDFolder->filePaths());
        // Written: the next disc starts with a fresh folder.
        destroyBurnCDFolder();
    }
    return m_bBurningResult;
}

void MainWndControllerBurning::burnProgressPanelWillBegin(BurnProgressPanel*)
{
    m_burningCD = true;
}

bool MainWndControllerBurning::burnProgressPanel(BurnProgressPanel*, bool succeeded, const QString& error)
{
    bool result = succeeded;
    // A session the burner reports as written is read back: it must be there, under its name.
    if (result && m_burnObj && m_cdTrack) {
        const auto media = recorder()->mediaFacts(m_burnObj->device);
        // No medium, no session or a different volume name turns a reported success into a
        // failure. The message then names the read-back, because the burner itself delivered no
        // error.
        if (!media || media->sessions < 1 || media->volumeName != XorrisoDiscRecorder::volumeIdFor(m_cdTrack->volumeName)) {
            result = false;
        }
    }
    QString text;
    if (!result) {
        text = tr("Burning failed: %1").arg(succeeded ? tr("the written disc could not be read back") : error);
    } else {
        text = tr("Burning succeeded");
    }
    if (m_host.log) {
        m_host.log(text);
    }
    m_bBurningResult = result;
    return true;
}

bool MainWndControllerBurning::setupPanel(BurnSetupPanel* panel, const DiscMediaFacts& media, QString* prompt)
{
    const QString kind = media.mediaKind();
    const int sessions = media.sessions;
    // An image file stands in for a rewritable disc.
    const bool image = kind == QLatin1String("Image");

    // On a recheck the boxes hold what the user chose. Setting the defaults again would undo that
    // choice.
    const bool userSet = panel && panel->isRechecking();
    if (QCheckBox* erase = panel && !userSet ? panel->eraseButton() : nullptr) {
        const QSignalBlocker blocker(erase);
        if (kind == QLatin1String("CD-RW") || image) {
            erase->setEnabled(true);
            erase->setChecked(false);
        } else if (kind == QLatin1String("DVD-RW") || kind == QLatin1String("DVD+RW")) {
            erase->setEnabled(false);
            erase->setChecked(sessions > 0);
        } else {
            erase->setEnabled(false);
            erase->setChecked(false);
        }
    }
    if (QCheckBox* session = userSet ? nullptr : (panel ? panel->sessionButton() : m_chBurnSession.data())) {
        const bool cd = kind == QLatin1String("CD-R") || kind == QLatin1String("CD-RW") || image;
        session->setEnabled(cd);
        session->setChecked(cd);
    }

    static const QStringList writable = {QStringLiteral("CD-R"),
                                         QStringLiteral("CD-RW"),
                                         QStringLiteral("DVD-R"),
                                         QStringLiteral("DVD-RW"),
                                         QStringLiteral("DVD+RW"),
                                         QStringLiteral("DVD+R"),
                                         QStringLiteral("Image")};
    const bool writeOnce = kind == QLatin1String("DVD-R") || kind == QLatin1String("DVD+R");
    // A DVD-R or DVD+R that already has a session is refused, whereas a CD-R with sessions passes
    // here and is judged by its closed state below.
    bool suitable = writable.contains(kind) && !(writeOnce && sessions > 0);
    if (!suitable) {
        if (prompt) {
            *prompt = tr("That is not a writable CD or DVD!");
        }
        return false;
    }
    // A closed disc takes nothing more unless it is erased first.
    if (media.state == DiscMediaFacts::State::Closed) {
        // The box is read after the defaults were set. A closed DVD-RW with a session is preset to
        // erase and passes at once; a closed CD-RW starts unticked and gets the prompt until the
        // user ticks the box.
        const bool erased = panel && panel->eraseButton()->isChecked();
        if (!erased) {
            if (prompt) {
                *prompt = media.erasable ? tr("The disc is closed. Check \"Erase disc before burning\" to use it again.")
                                         : tr("The disc is closed and takes no more data.");
            }
            return false;
        }
    }
    return true;
}

void MainWndControllerBurning::burnDidFinishClean()
{
    destroyCDTrack();
    destroyBurnObj();
    destroyBurnCDFolder();
    m_burningCD = false;
    if (m_rootCDFolder && m_rootCDFolder->count() > 0) {
        return;
    }
    // A burn that stopped after some discs keeps the build folder: the written discs hold only part of
    // the backup, the folder holds all of it.
    if (!m_allBurnt && !m_writtenDiscs.isEmpty() && !m_keepBuildFolder) {
        m_keepBuildFolder = true;
        reportKeptDiscs();
    }
    registry().clearBurnBackups(!m_keepBuildFolder);
    if (m_host.burnsCleared) {
        m_host.burnsCleared();
    }
}

// ---- Burning with the outside application

bool MainWndControllerBurning::zandorDisc()
{
    m_keepBuildFolder = false;
    CZandorTool tool;
    tool.setBackupDiskName("Backup Disc 2");
    registry().addArchivesToZandor([&tool](const QByteArray& path) {
        tool.addBackupFile(path.constData());
    });
    if (m_host.log) {
        m_host.log(tr("Burning..."));
    }
    const bool result = tool.execute();
    if (m_host.log) {
        m_host.log(result ? tr("Burning succeeded") : tr("Burning failed!"));
    }
    if (m_host.bringToFront) {
        m_host.bringToFront();
    }
    // Runs whether or not the tool succeeded, so the result is carried by the return value and the
    // log line alone.
    registry().clearBurnBackups();
    return result;
}
