/*
 * Imitates a disc recorder in memory. startBurn() and startErase() check the request against the
 * stored facts, note it as pending and pass it to scheduleFinish(); finish() later applies it to
 * the medium and emits the result. m_busy guards this path: it is set when a run begins and
 * cleared by finish() or cancel(), so a timer that fires after a cancel finds nothing to do.
 */
#include "Platform/DiscRecording/FakeDiscRecorder.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>

namespace {

// Rounds up to whole blocks, since a file occupies its last block entirely: 1 byte becomes 2048,
// 2049 bytes become 4096, and 0 stays 0.
qint64 roundedToBlocks(qint64 bytes)
{
    const qint64 block = DiscMediaFacts::kBlockSize;
    return (bytes + block - 1) / block * block;
}

}

FakeDiscRecorder::FakeDiscRecorder(QObject* parent)
    : DiscRecorder(parent)
{
}

void FakeDiscRecorder::addBurner(const DiscBurner& burner, const DiscMediaFacts& media)
{
    m_burners.append(burner);
    m_media.insert(burner.device, media);
}

void FakeDiscRecorder::setMedia(const QString& device, const DiscMediaFacts& media)
{
    m_media.insert(device, media);
}

void FakeDiscRecorder::failNext(const QString& error)
{
    // An empty text means no failure, because finish() tests the string itself.
    m_failNext = error;
}

void FakeDiscRecorder::setHold(bool hold)
{
    // Releasing the hold does not end a run that was started under it, as no timer was set for
    // that run; finishHeld() does.
    m_hold = hold;
}

void FakeDiscRecorder::finishHeld()
{
    if (m_busy) {
        finish();
    }
}

QList<DiscBurner> FakeDiscRecorder::burners(QString*)
{
    return m_burners;
}

std::optional<DiscMediaFacts> FakeDiscRecorder::mediaFacts(const QString& device, QString* error)
{
    const auto it = m_media.constFind(device);
    if (it == m_media.constEnd()) {
        if (error) {
            *error = tr("The burner %1 gave no media facts.").arg(device);
        }
        return std::nullopt;
    }
    return *it;
}

std::optional<qint64> FakeDiscRecorder::estimateSize(const DiscBurnRequest& request, QString* error)
{
    // A single file of 3000 bytes gives 131072 for the overhead plus 4096 for its two blocks, so
    // 135168.
    qint64 total = kSessionOverhead;
    for (const DiscGraft& graft : request.grafts) {
        const QFileInfo info(graft.sourcePath);
        if (!info.exists()) {
            if (error) {
                *error = tr("%1 does not exist.").arg(graft.sourcePath);
            }
            return std::nullopt;
        }
        if (info.isFile()) {
            total += roundedToBlocks(info.size());
            continue;
        }
        // Hidden and system files are counted too. Folders themselves add nothing; the fixed
        // overhead stands for all structures.
        QDirIterator it(graft.sourcePath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += roundedToBlocks(it.fileInfo().size());
        }
    }
    return total;
}

bool FakeDiscRecorder::startBurn(const DiscBurnRequest& request, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (m_busy) {
        return fail(tr("The burner is busy."));
    }
    if (request.grafts.isEmpty()) {
        return fail(tr("There is nothing to burn."));
    }
    const auto facts = mediaFacts(request.device, error);
    if (!facts) {
        return false;
    }
    if (!facts->isPresent()) {
        return fail(tr("There is no disc in the burner."));
    }
    if (!facts->isWritable()) {
        return fail(tr("The disc is closed and takes no more data."));
    }
    const auto needed = estimateSize(request, error);
    if (!needed) {
        return false;
    }
    if (*needed > facts->freeBytes) {
        return fail(
            tr("The data needs %1 bytes but the disc has only %2 bytes free.").arg(*needed).arg(facts->freeBytes));
    }
    // The request is recorded after all checks have passed, so burnRequests() holds no refused
    // ones. A run that fails or is cancelled later stays in the list.
    m_requests.append(request);
    m_pending = Pending {request.device, false, request.appendable, *needed};
    scheduleFinish();
    return true;
}

bool FakeDiscRecorder::startErase(const QString& device, QString* error)
{
    if (m_busy) {
        if (error) {
            *error = tr("The burner is busy.");
        }
        return false;
    }
    const auto facts = mediaFacts(device, error);
    if (!facts) {
        return false;
    }
    // Default facts, as for an empty burner, have this flag unset and are refused here as well.
    if (!facts->erasable) {
        if (error) {
            *error = tr("The disc in the burner cannot be erased.");
        }
        return false;
    }
    m_erased.append(device);
    m_pending = Pending {device, true, true, 0};
    scheduleFinish();
    return true;
}

void FakeDiscRecorder::scheduleFinish()
{
    // Set before the signal, so that a slot calling cancel() from progress() finds a run to stop.
    m_busy = true;
    Q_EMIT progress(0, QString());
    if (!m_hold) {
        // The zero timer lets startBurn() or startErase() return before finished() is emitted,
        // which gives the caller time to wait for it. The state is checked again because the run
        // may have been cancelled or held meanwhile.
        QTimer::singleShot(0, this, [this]() {
            if (m_busy && !m_hold) {
                finish();
            }
        });
    }
}

void FakeDiscRecorder::finish()
{
    // Cleared before the signals, so that a slot of finished() can start the next run.
    m_busy = false;
    if (!m_failNext.isEmpty()) {
        // The text is used up here, and the medium keeps its facts as they were before the run.
        const QString error = m_failNext;
        m_failNext.clear();
        Q_EMIT finished(false, error);
        return;
    }
    DiscMediaFacts& facts = m_media[m_pending.device];
    if (m_pending.erase) {
        facts.freeBytes += facts.dataBytes;
        facts.dataBytes = 0;
        facts.sessions = 0;
        facts.volumeName.clear();
        facts.state = DiscMediaFacts::State::Blank;
    } else {
        facts.sessions += 1;
        facts.dataBytes += m_pending.bytes;
        // An appendable disc loses what the session took; a closed one has nothing left, however
        // much was free.
        facts.freeBytes = m_pending.appendable ? facts.freeBytes - m_pending.bytes : 0;
        facts.state = m_pending.appendable ? DiscMediaFacts::State::Appendable : DiscMediaFacts::State::Closed;
        facts.volumeName = m_requests.isEmpty() ? QString() : m_requests.last().volumeName;
    }
    Q_EMIT progress(100, QString());
    Q_EMIT finished(true, QString());
}

void FakeDiscRecorder::cancel()
{
    if (!m_busy) {
        return;
    }
    // The medium is untouched, and a text set with failNext() stays in force for the next run.
    m_busy = false;
    Q_EMIT finished(false, tr("Burning was cancelled."));
}

bool FakeDiscRecorder::isBusy() const
{
    return m_busy;
}
