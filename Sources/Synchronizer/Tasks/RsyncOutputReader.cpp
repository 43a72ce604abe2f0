/*
 * Turns the raw text of rsync's streams into log lines, progress calls and the problem and status
 * bits of a pass. append cuts each stream into lines, handleLine has them classified against the
 * current phase, and handle acts on the kind found. An output line that may be either a note or a
 * file name is parked in m_held until the next output line settles it. A pass is startPass, then
 * the append calls, then finishPass; the bits are complete only after finishPass, which releases
 * unfinished and held lines.
 */
#include "Synchronizer/Tasks/RsyncOutputReader.h"

#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

constexpr int kFileLine = TextTargetShortFileLine | TextTargetUnused; // 0x14
constexpr int kPhaseLine = TextTargetLogWindow | TextTargetWindowDateTime; // 10
constexpr uint32_t kScreenInterval = 30; // ticks

QString tr(const char* text)
{
    return QCoreApplication::translate("ISynchronProcessor", text);
}

// The stream's value is the index into m_partial and m_previousEnd, and finishPass casts 0 to 2
// back to a stream, so the enumerators must stay within that range.
int streamIndex(RsyncLine::Stream stream)
{
    return int(stream);
}

} // namespace

// log must hold a callable, for it is called without a test; progress may be empty. Without a
// clock, systemTicks serves.
RsyncOutputReader::RsyncOutputReader(LogFunction log, ProgressFunction progress, TickClock clock)
    : m_log(std::move(log))
    , m_progress(std::move(progress))
    , m_clock(clock ? std::move(clock) : TickClock(&RsyncOutputReader::systemTicks))
{
}

uint32_t RsyncOutputReader::systemTicks()
{
    // Started by the first call and shared by all readers of the process, so their ticks lie on
    // one time line.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Starts well past 0, so that the first update of a run is never held back.
    return uint32_t(timer.elapsed() * 60 / 1000) + 1000;
}

// m_deleting, m_copyingStarted and m_lastTime are left alone on purpose, and so are m_processed
// and m_total, which resetCounts clears.
void RsyncOutputReader::startPass(bool synchronize)
{
    m_synchronize = synchronize;
    m_status = 0;
    m_problems = 0;
    m_lastFileName.clear();
    m_statistics = RsyncStatistics();
    m_phase = RsyncLine::Phase::Start;
    m_held.reset();
    m_errorStreamSpoke = false;
    m_deletionSkippedSaid = false;
    for (QString& partial : m_partial) {
        partial.clear();
    }
    // Counts as if a line feed came before the first character, so that output opening with "\n"
    // yields an empty line.
    for (QChar& end : m_previousEnd) {
        end = QLatin1Char('\n');
    }
}

// Both "\n" and "\r" end a line, since rsync redraws its progress with carriage returns. In
// "a.txt\n\r 5%" the "\n" delivers "a.txt", the "\r" finds nothing before it and delivers nothing,
// and " 5%" waits in partial. An empty line delivered there would release a held item before its
// progress arrives.
void RsyncOutputReader::append(const QString& text, RsyncLine::Stream stream)
{
    const int index = streamIndex(stream);
    QString& partial = m_partial[index];
    QChar& previousEnd = m_previousEnd[index];
    qsizetype begin = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
            continue;
        }
        // True at most for the first break of a piece, while begin is still 0: "ab" followed by
        // "c\n" gives "abc".
        if (!partial.isEmpty()) {
            partial += QStringView(text).mid(begin, i - begin);
            const QString line = std::move(partial);
            partial.clear();
            handleLine(line, stream);
        } else if (i > begin) {
            handleLine(text.mid(begin, i - begin), stream);
        } else if (c == QLatin1Char('\n') && previousEnd == QLatin1Char('\n')) {
            // A true empty line (rsync prints one before its statistics). The empty pieces between a
            // line feed and the carriage return that opens a progress line are no lines.
            handleLine(QString(), stream);
        }
        // Kept across calls, so that "\r" at the end of one piece and "\n" at the start of the
        // next still make no empty line.
        previousEnd = c;
        begin = i + 1;
    }
    if (begin < size) {
        partial += QStringView(text).mid(begin);
    }
}

// The order matters: an unfinished line may be the progress that settles the held one, and both
// may set the flags weighed last.
void RsyncOutputReader::finishPass()
{
    for (int i = 0; i < 3; ++i) {
        if (!m_partial[i].isEmpty()) {
            const QString line = std::move(m_partial[i]);
            m_partial[i].clear();
            handleLine(line, RsyncLine::Stream(i));
        }
    }
    // No further output line can come, so the held line is taken for what it was classified as.
    if (m_held) {
        const RsyncLine held = std::move(*m_held);
        m_held.reset();
        handle(held);
    }
    // rsync skips deletion only after an input/output error, which it reports on its error stream.
    // Without such a report the line came from a name.
    if (m_deletionSkippedSaid && m_errorStreamSpoke) {
        m_problems |= RsyncLine::ProblemDeletionSkipped;
        m_status |= RsyncLine::StatusWarning;
    }
}

bool RsyncOutputReader::mayBeItem(const RsyncLine& line)
{
    return !line.fromErrorStream
        && (line.kind == RsyncLine::Deleting || line.kind == RsyncLine::IoErrorNoDeletion
            || line.kind == RsyncLine::Notice || line.kind == RsyncLine::UnsafeLink);
}

void RsyncOutputReader::handleLine(const QString& line, RsyncLine::Stream stream)
{
    // Classified with the phase as it stood before this line; the line itself moves the phase only
    // further down.
    const RsyncLine judged = RsyncLine::classify(line, stream, m_phase);
    // Error lines touch neither m_held nor m_phase: the streams arrive independently, so one that
    // falls between an item and its progress says nothing about either.
    if (judged.fromErrorStream) {
        m_errorStreamSpoke = m_errorStreamSpoke || judged.kind != RsyncLine::Blank;
        handle(judged);
        return;
    }
    if (m_held) {
        RsyncLine held = std::move(*m_held);
        m_held.reset();
        // Progress right after the held line proves it an item. Its problem and status bits
        // belonged to the note it resembled and are dropped, and the phase advances for it before
        // it does for the progress line, in the order printed.
        if (judged.kind == RsyncLine::Progress || judged.kind == RsyncLine::PartialProgress) {
            held.kind = RsyncLine::File;
            held.problem = 0;
            held.status = 0;
            m_phase = held.advance(m_phase);
        }
        handle(held);
    }
    // Taken before the line advances the phase, so that a line is held or not by the phase in
    // which it arrived.
    const bool beforeTransfer = m_phase == RsyncLine::Phase::Start || m_phase == RsyncLine::Phase::Listing
        || m_phase == RsyncLine::Phase::Deletion;
    m_phase = judged.advance(m_phase);
    if (beforeTransfer && mayBeItem(judged)) {
        m_held = judged;
        return;
    }
    handle(judged);
}

// A true result also starts the next interval, so call it only when an update will follow. The
// list counter and the progress share that interval. A difference of 30 ticks is still held back,
// 31 is due; the unsigned subtraction stays right when the tick count wraps around.
bool RsyncOutputReader::screenUpdateDue()
{
    const uint32_t now = m_clock();
    if (now - m_lastTime <= kScreenInterval) {
        return false;
    }
    m_lastTime = now;
    return true;
}

void RsyncOutputReader::logFileLine(const QString& text)
{
    m_log(text, TextInfoInformation, kFileLine, true);
}

// The text may be read as more than one pair of name and target. The first pair that the link
// check confirms counts, or simply the first when no check is set, and the warning is given once.
void RsyncOutputReader::handleUnsafeLink(const RsyncLine& line)
{
    for (const RsyncLine::LinkReading& link : RsyncLine::unsafeLinkReadings(line.text)) {
        if (m_linkCheck && !m_linkCheck(link.name, link.target)) {
            continue;
        }
        logFileLine(line.text);
        m_problems |= RsyncLine::ProblemUnsafeLink;
        m_status |= RsyncLine::StatusWarning;
        m_log(tr("\"%1\" was not copied: it is a symbolic link to \"%2\", which is absolute or leads out of the "
                 "folder.")
                  .arg(PathNames::printableName(link.name), PathNames::printableName(link.target)),
              TextInfoWarning,
              TextTargetLogWindow,
              true);
        return;
    }
    // The source holds no such link: an item of that name.
    RsyncLine item = line;
    // As a File the line cannot come back here from handle.
    item.kind = RsyncLine::File;
    handle(item);
}

void RsyncOutputReader::handle(const RsyncLine& line)
{
    switch (line.kind) {
    case RsyncLine::Blank:
    case RsyncLine::Folder:
    case RsyncLine::PartialProgress:
        return;
    case RsyncLine::BuildingList:
        // A new file list makes the next progress line announce the copying phase again.
        m_copyingStarted = false;
        m_log(tr("Building file list") + QStringLiteral("..."), TextInfoInformation, kPhaseLine, true);
        return;
    case RsyncLine::ListCounter:
        // The zero test comes first, so that a count of 0 does not use up the screen interval.
        if (line.number != 0 && screenUpdateDue()) {
            m_log(QStringLiteral("%1... %2").arg(tr("Building file list")).arg(line.number),
                  TextInfoStatusOnly,
                  TextTargetStatusLine,
                  true);
        }
        return;
    case RsyncLine::ListComplete:
    case RsyncLine::Notice:
    case RsyncLine::Summary:
    case RsyncLine::CopyNote:
        logFileLine(line.text);
        return;
    case RsyncLine::UnsafeLink:
        handleUnsafeLink(line);
        return;
    case RsyncLine::Deleting:
        logFileLine(line.text);
        // Announced once for a run of deletions; the next progress line clears the flag.
        if (!m_deleting) {
            m_deleting = true;
            m_log(tr("Deleting unnecessary files on Destination ..."), TextInfoInformation, TextTargetStatusLine, true);
        }
        return;
    case RsyncLine::IoErrorNoDeletion:
        // On standard output this may still be a file name, so no bit is set yet. On the error
        // stream it counts at once, like the messages below.
        if (!line.fromErrorStream) {
            m_deletionSkippedSaid = true; // weighed at the end of the pass
            logFileLine(line.text);
            return;
        }
        [[fallthrough]];
    case RsyncLine::Vanished:
    case RsyncLine::Message:
    case RsyncLine::OtherError:
        m_problems |= line.problem;
        // Whatever the line carries, the pass ends with at least a warning.
        m_status |= line.status | RsyncLine::StatusWarning;
        logFileLine(line.text);
        return;
    case RsyncLine::Statistic: {
        m_statistics.seen = true;
        const QString& key = line.key;
        if (key == QLatin1String("Number of files")) {
            m_statistics.files = line.number;
        } else if (key == QLatin1String("Number of created files")) {
            m_statistics.createdFiles = line.number;
        } else if (key == QLatin1String("Number of deleted files")) {
            m_statistics.deletedFiles = line.number;
        } else if (key == QLatin1String("Number of regular files transferred")
                   || key == QLatin1String("Number of files transferred")) {
            m_statistics.transferredFiles = line.number;
        } else if (key == QLatin1String("Total file size")) {
            m_statistics.totalFileSize = line.number;
        } else if (key == QLatin1String("Total transferred file size")) {
            m_statistics.transferredFileSize = line.number;
        }
        // Only these figures reach the log window, and only while the pass has no error; the
        // others, unknown keys included, go to the file log.
        const bool shown = key == QLatin1String("Number of files")
            || key == QLatin1String("Number of regular files transferred")
            || key == QLatin1String("Number of files transferred");
        if (shown && !(m_status & RsyncLine::StatusError)) {
            m_log(line.text, TextInfoInformation, TextTargetLogWindow, true);
        } else {
            logFileLine(line.text);
        }
        return;
    }
    case RsyncLine::Progress:
        if (!m_copyingStarted) {
            m_copyingStarted = true;
            m_log((m_synchronize ? tr("Synchronizing") : tr("Cloning")) + QStringLiteral("..."),
                  TextInfoInformation,
                  kPhaseLine,
                  true);
        }
        m_deleting = false;
        // Keeps a total of 0 out of the division below. A line with nothing left is only logged,
        // so the counts and the percentage stay where the line before put them.
        if (line.transfer == 0 || line.left == 0 || line.total == 0) {
            logFileLine(line.text);
            return;
        }
        // Updated for each such line, even when the screen is not due: with 50 left of 200, 150
        // are processed.
        m_processed = line.total - line.left;
        m_total = line.total;
        if (screenUpdateDue()) {
            if (m_progress) {
                m_progress((line.total - line.left) / line.total * 100.0);
            }
            m_log(m_lastFileName, TextInfoStatusOnly, TextTargetStatusLine, true);
        }
        return;
    case RsyncLine::File:
        // Kept for the status line, which shows it at the next progress update that is due.
        m_lastFileName = line.text;
        m_log(line.text, TextInfoInformation, kFileLine, false);
        return;
    }
}
