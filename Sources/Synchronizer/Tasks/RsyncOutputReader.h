#pragma once

#include "Synchronizer/Tasks/RsyncLine.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The figures of rsync's statistics block (those that exist in the rsync that ran; 0 otherwise).
struct RsyncStatistics
{
    uint64_t files = 0; // "Number of files"
    uint64_t createdFiles = 0; // "Number of created files"
    uint64_t deletedFiles = 0; // "Number of deleted files"
    uint64_t transferredFiles = 0; // "Number of regular files transferred" ("Number of files transferred")
    uint64_t totalFileSize = 0; // bytes
    uint64_t transferredFileSize = 0; // bytes
    bool seen = false; // a statistics block was read
};

// Reads the output of one rsync pass after another, as the process runner delivers it, and turns it
// into log lines, progress and the problem and status bits of the pass. It serves synchronisations and
// clones alike. The phase shown on the status line (deleting, copying) and the time of the last
// screen update outlive a pass, so that a second pass does not announce again what the first did.
class RsyncOutputReader
{
public:
    // Where the reader's lines go: text, TextInfoType, target flags, and whether the line names the
    // project as its sender (file lines do not).
    using LogFunction = std::function<void(const QString& text, int type, int target, bool withSender)>;
    using ProgressFunction = std::function<void(double percent)>;
    // A tick is 1/60 second; the screen is updated at most every 30 ticks.
    using TickClock = std::function<uint32_t()>;

    // Whether the source of the pass holds a symbolic link of that name (below the top of the transfer)
    // and target: it tells rsync's note on a link it left out from an item named like one.
    using LinkCheck = std::function<bool(const QByteArray& name, const QByteArray& target)>;

    RsyncOutputReader(LogFunction log, ProgressFunction progress, TickClock clock = TickClock());

    // Without a check, every such note counts.
    void setLinkCheck(LinkCheck check)
    {
        m_linkCheck = std::move(check);
    }

    // Forgets the bits, counts and unfinished lines of the previous pass. `synchronize` chooses the
    // name of the copying phase ("Synchronizing" or "Cloning").
    void startPass(bool synchronize);
    // A piece of one stream: whole lines, possibly followed by the start of a line whose rest comes
    // with the next piece of the same stream.
    void append(const QString& text, RsyncLine::Stream stream);
    // Handles what is left unfinished in each stream (a stream that ended without a line break).
    void finishPass();

    int status() const
    {
        return m_status;
    }
    void setStatusBits(int bits)
    {
        m_status |= bits;
    }
    uint32_t problems() const
    {
        return m_problems;
    }
    const QString& lastFileName() const
    {
        return m_lastFileName;
    }
    double processedCount() const
    {
        return m_processed;
    }
    double totalCount() const
    {
        return m_total;
    }
    void resetCounts()
    {
        m_processed = 0;
        m_total = 0;
    }
    const RsyncStatistics& statistics() const
    {
        return m_statistics;
    }

    static uint32_t systemTicks();

private:
    void handleLine(const QString& line, RsyncLine::Stream stream);
    // Whether an output line of the deletion phase may be an item whose name looks like one of rsync's
    // notes (the first item transferred comes right after the deletions). rsync prints an item it
    // transfers followed by that item's progress, a note never: such a line waits for the next output
    // line to tell which it is.
    static bool mayBeItem(const RsyncLine& line);
    void handle(const RsyncLine& line);
    void logFileLine(const QString& text);
    void handleUnsafeLink(const RsyncLine& line);
    bool screenUpdateDue();

    LogFunction m_log;
    ProgressFunction m_progress;
    TickClock m_clock;
    LinkCheck m_linkCheck;

    bool m_synchronize = true;
    int m_status = 0;
    uint32_t m_problems = 0;
    QString m_lastFileName;
    double m_processed = 0;
    double m_total = 0;
    RsyncStatistics m_statistics;
    RsyncLine::Phase m_phase = RsyncLine::Phase::Start;
    std::optional<RsyncLine> m_held; // an output line waiting for the next one (mayBeItem)
    bool m_errorStreamSpoke = false; // rsync wrote a message on its error stream in this pass
    bool m_deletionSkippedSaid = false; // standard output said that deletion was skipped
    QString m_partial[3]; // unfinished line per stream
    QChar m_previousEnd[3] = {QLatin1Char('\n'), QLatin1Char('\n'), QLatin1Char('\n')};

    // Outlive a pass.
    bool m_deleting = false;
    bool m_copyingStarted = false;
    uint32_t m_lastTime = 0;
};
