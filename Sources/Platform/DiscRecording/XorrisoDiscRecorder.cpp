/*
 * Records discs by running the xorriso program. Short questions (drives, media facts, size) go
 * through runQuery(), which blocks and returns the output for parsing. A burn or an erase is first
 * checked with such queries and then handed to startRun(), which keeps the child process in m_run;
 * onOutput() turns its lines into progress, and onFinished() takes m_run apart and emits the one
 * result. m_run is therefore also the busy flag, and cancel() merely asks the process to end,
 * leaving the report to onFinished().
 */
#include "Platform/DiscRecording/XorrisoDiscRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Used by cancel() and by the destructor, which can block for this long.
constexpr int kCancelGraceMsecs = 60 * 1000;
constexpr int kVolumeIdBytes = 32;

// The image file behind a "stdio:" burner; empty for a drive.
QString imagePathOf(const QString& device)
{
    return device.startsWith(QLatin1String("stdio:")) ? device.mid(6) : QString();
}

// xorriso marks its problems with a severity; the worst one seen says best why a run failed.
QString problemOf(const QStringList& lines)
{
    // Ordered from worst to mildest. The severity is the outer loop, so a FATAL line near the end
    // is preferred to a SORRY line before it; within one severity the first line is taken.
    static const char* const severities[] = {" : FATAL : ", " : FAILURE : ", " : SORRY : "};
    for (const char* severity : severities) {
        for (const QString& line : lines) {
            const int at = line.indexOf(QLatin1String(severity));
            if (at >= 0) {
                return line.mid(at + int(qstrlen(severity))).trimmed();
            }
        }
    }
    return QString();
}

QString bytesText(qint64 bytes)
{
    return QString::number(bytes);
}

}

// The state of one burn or erase, from the started process to its final report. The process is a
// child of the recorder and is not owned by this struct, so whoever drops a Run must also dispose
// of the process.
struct XorrisoDiscRecorder::Run
{
    QProcess* process = nullptr;
    QString imagePath;
    // True when the image file did not exist before the run; just such a file may be removed after
    // a failure.
    bool imageCreated = false;
    bool cancelled = false;
    // Output after the last newline. It is kept as bytes, so that a UTF-8 character split between
    // two reads is decoded whole.
    QByteArray pending;
    QStringList lines;
    int percent = 0;
};

XorrisoDiscRecorder::XorrisoDiscRecorder(QObject* parent)
    : DiscRecorder(parent)
    , m_program(QStringLiteral("xorriso"))
{
}

XorrisoDiscRecorder::~XorrisoDiscRecorder()
{
    // The signals are cut first, so that waiting here cannot call back into a recorder that is
    // being destroyed.
    if (m_run && m_run->process) {
        // A burn that outlives its recorder is stopped the same way as a cancelled one.
        m_run->process->disconnect(this);
        m_run->process->terminate();
        if (!m_run->process->waitForFinished(kCancelGraceMsecs)) {
            m_run->process->kill();
            m_run->process->waitForFinished(-1);
        }
        if (m_run->imageCreated) {
            QFile::remove(m_run->imagePath);
        }
    }
}

void XorrisoDiscRecorder::setProgram(const QString& program)
{
    m_program = program;
}

bool XorrisoDiscRecorder::isBusy() const
{
    return m_run != nullptr;
}

// Runs xorriso to its end and blocks meanwhile. When xorriso ends with an error the answer is
// false, but output is filled all the same, and burners() and mediaFacts() rely on that. If it
// cannot be started or runs out of time, output is left as it was.
bool XorrisoDiscRecorder::runQuery(const QStringList& arguments, QString* output, QString* error)
{
    QProcess process;
    // Problem lines and report lines arrive in one stream, so problemOf() can search the same text
    // that the parsers read.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // "-no_rc" keeps xorriso from reading its startup files, and it has this effect just as the
    // first argument, so it goes before everything else.
    process.start(m_program, QStringList {QStringLiteral("-no_rc")} + arguments);
    if (!process.waitForStarted()) {
        if (error) {
            *error = tr("xorriso could not be started: %1").arg(process.errorString());
        }
        return false;
    }
    if (!process.waitForFinished(kQueryMsecs)) {
        process.kill();
        // The killed process is waited for, so that the QProcess is not destroyed while its child
        // still runs.
        process.waitForFinished(-1);
        if (error) {
            *error = tr("The burner did not answer in time.");
        }
        return false;
    }
    *output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error) {
            const QString problem = problemOf(output->split(QLatin1Char('\n')));
            *error = problem.isEmpty() ? tr("xorriso ended with status %1.").arg(process.exitCode()) : problem;
        }
        return false;
    }
    return true;
}

QList<DiscBurner> XorrisoDiscRecorder::parseDevices(const QString& report)
{
    // "0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'"
    static const QRegularExpression row(
        QStringLiteral("^\\s*[0-9]+\\s+-dev\\s+'([^']*)'\\s+\\S+\\s*:\\s*'([^']*)'\\s*'([^']*)'"));
    QList<DiscBurner> burners;
    const QStringList lines = report.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Headings, messages and other lines that do not have the form of a drive row are skipped.
        const auto match = row.match(line);
        if (match.hasMatch()) {
            burners.append(DiscBurner {match.captured(1), match.captured(2).trimmed(), match.captured(3).trimmed()});
        }
    }
    return burners;
}

QList<DiscBurner> XorrisoDiscRecorder::burners(QString* error)
{
    QString output;
    QString problem;
    const bool ok = runQuery(QStringList {QStringLiteral("-devices")}, &output, &problem);
    // The output is parsed even after a failed query: drives that were listed are returned, and an
    // error is set just when there are none.
    const QList<DiscBurner> found = parseDevices(output);
    // No drive at all is an answer, not a failure.
    if (!ok && found.isEmpty() && !output.contains(QLatin1String("No drives found")) && error) {
        *error = problem;
    }
    return found;
}

std::optional<DiscMediaFacts> XorrisoDiscRecorder::mediaFacts(const QString& device, QString* error)
{
    QString output;
    QString problem;
    // The result is not looked at, because xorriso can end with an error and still have printed
    // the facts. Whether a "Media status" line is there decides, and problem is used just when it
    // is missing.
    runQuery(
        QStringList {QStringLiteral("-outdev"), device, QStringLiteral("-toc"), QStringLiteral("-tell_media_space")},
        &output,
        &problem);
    if (!output.contains(QLatin1String("Media status"))) {
        if (error) {
            *error = problem.isEmpty() ? tr("The burner %1 gave no media facts.").arg(device) : problem;
        }
        return std::nullopt;
    }
    return DiscMediaFacts::parse(output);
}

std::optional<qint64> XorrisoDiscRecorder::parseImageSize(const QString& report)
{
    // The multiline option lets ^ and $ match at every line of the report. "Image size : 512s"
    // gives 512 blocks, so 1048576 bytes; if there are several such lines, the last one counts.
    static const QRegularExpression size(QStringLiteral("^Image size\\s*:\\s*([0-9]+)s\\s*$"),
                                         QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = size.globalMatch(report);
    std::optional<qint64> blocks;
    while (it.hasNext()) {
        blocks = it.next().captured(1).toLongLong();
    }
    if (!blocks) {
        return std::nullopt;
    }
    return *blocks * DiscMediaFacts::kBlockSize;
}

std::optional<int> XorrisoDiscRecorder::parseProgress(const QString& line)
{
    if (!line.contains(QLatin1String(" : UPDATE : "))) {
        return std::nullopt;
    }
    static const QRegularExpression percent(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)\\s*%"));
    const auto match = percent.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The fraction is cut off, not rounded, so 12.7% gives 12, and values above 100 are held at
    // 100.
    return qBound(0, int(match.captured(1).toDouble()), 100);
}

// Makes a volume name fit the 32 bytes of the ISO 9660 volume identifier. Control characters are
// dropped, and the name is cut between characters: 32 ASCII letters fit, but just 16 letters that
// take two bytes each.
QString XorrisoDiscRecorder::volumeIdFor(const QString& name)
{
    QString id;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            continue;
        }
        const QString next = id + c;
        // The length is measured in UTF-8 bytes after each added QChar. A character outside the
        // basic plane consists of two, so its first half may still fit when the second does not;
        // that leftover half is removed after the loop.
        if (next.toUtf8().size() > kVolumeIdBytes) {
            break;
        }
        id = next;
    }
    // A lone high surrogate would not survive the conversion.
    if (!id.isEmpty() && id.back().isHighSurrogate()) {
        id.chop(1);
    }
    return id;
}

// Builds the part that measuring and burning share. xorriso carries out its arguments in order, so
// the caller's last command decides what becomes of the session: estimateSize() appends
// "-print_size" and "-rollback_end", startBurn() appends "-commit". Changes made here therefore
// affect the estimate and the burn alike.
QStringList XorrisoDiscRecorder::burnArguments(const DiscBurnRequest& request)
{
    // Names are handed over as UTF-8 whatever the locale of this process: without it (a service, cron,
    // a bare root shell) xorriso would take them as ASCII and turn every other byte of the Joliet
    // names into "_".
    QStringList arguments {QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-dev"),
                           request.device};
    const QString volumeId = volumeIdFor(request.volumeName);
    // Without a usable name the option is left out altogether, rather than passed with an empty
    // value.
    if (!volumeId.isEmpty()) {
        arguments << QStringLiteral("-volid") << volumeId;
    }
    arguments << QStringLiteral("-joliet") << (request.joliet ? QStringLiteral("on") : QStringLiteral("off"));
    // The sense is reversed: an appendable disc is one that is not closed.
    arguments << QStringLiteral("-close") << (request.appendable ? QStringLiteral("off") : QStringLiteral("on"));
    for (const DiscGraft& graft : request.grafts) {
        // xorriso records a symbolic link as a link: a graft whose source is one (or lies below one)
        // would put on the disc only a pointer to a path of this computer. What it points to is burnt.
        const QString resolved = QFileInfo(graft.sourcePath).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist; the path is then passed as
        // given, so that xorriso can name it in its message.
        arguments << QStringLiteral("-map") << (resolved.isEmpty() ? graft.sourcePath : resolved) << graft.discPath;
    }
    return arguments;
}

// Checks what can be judged without asking the burner. estimateSize() and startBurn() both call it
// before they start xorriso.
bool XorrisoDiscRecorder::validate(const DiscBurnRequest& request, QString* error) const
{
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (request.device.isEmpty()) {
        return fail(tr("No burner was chosen."));
    }
    if (request.grafts.isEmpty()) {
        return fail(tr("There is nothing to burn."));
    }
    for (const DiscGraft& graft : request.grafts) {
        if (!QFileInfo::exists(graft.sourcePath)) {
            return fail(tr("%1 does not exist.").arg(graft.sourcePath));
        }
        // The path is cleaned so that ".." cannot hide where it leads: "/music/.." becomes "/",
        // the root itself, and is refused. The cleaned form serves the check alone;
        // burnArguments() passes discPath as it was written.
        const QString cleaned = QDir::cleanPath(graft.discPath);
        if (!graft.discPath.startsWith(QLatin1Char('/')) || cleaned == QLatin1String("/")
            || cleaned.startsWith(QLatin1String("/.."))) {
            return fail(tr("%1 is not a place on the disc.").arg(graft.discPath));
        }
    }
    return true;
}

std::optional<qint64> XorrisoDiscRecorder::estimateSize(const DiscBurnRequest& request, QString* error)
{
    if (!validate(request, error)) {
        return std::nullopt;
    }
    // Nothing is written: the pending session is measured and then thrown away.
    QStringList arguments = burnArguments(request);
    arguments << QStringLiteral("-print_size") << QStringLiteral("-rollback_end");
    QString output;
    if (!runQuery(arguments, &output, error)) {
        return std::nullopt;
    }
    // xorriso can succeed without printing a size line, so the missing value needs its own
    // message.
    const auto size = parseImageSize(output);
    if (!size && error) {
        *error = tr("xorriso gave no size estimate.");
    }
    return size;
}

// The checks run from cheap to costly: the busy flag, the request, the medium, then the size. The
// last two each run xorriso and block. Every refusal comes before "-commit" is passed, so the disc
// is unchanged when this answers false at one of them.
bool XorrisoDiscRecorder::startBurn(const DiscBurnRequest& request, QString* error)
{
    if (m_run) {
        if (error) {
            *error = tr("The burner is busy.");
        }
        return false;
    }
    if (!validate(request, error)) {
        return false;
    }
    const auto facts = mediaFacts(request.device, error);
    if (!facts) {
        return false;
    }
    if (!facts->isPresent()) {
        if (error) {
            *error = tr("There is no disc in the burner.");
        }
        return false;
    }
    if (!facts->isWritable()) {
        if (error) {
            *error = facts->state == DiscMediaFacts::State::Closed ? tr("The disc is closed and takes no more data.")
                                                                   : tr("The disc in the burner cannot be written.");
        }
        return false;
    }
    const auto needed = estimateSize(request, error);
    if (!needed) {
        return false;
    }
    // A session that fills the free space exactly is accepted.
    if (*needed > facts->freeBytes) {
        if (error) {
            *error = tr("The data needs %1 bytes but the disc has only %2 bytes free.")
                         .arg(bytesText(*needed), bytesText(facts->freeBytes));
        }
        return false;
    }
    QStringList arguments = burnArguments(request);
    arguments << QStringLiteral("-commit");
    return startRun(arguments, request.device, error);
}

bool XorrisoDiscRecorder::startErase(const QString& device, QString* error)
{
    if (m_run) {
        if (error) {
            *error = tr("The burner is busy.");
        }
        return false;
    }
    const auto facts = mediaFacts(device, error);
    if (!facts) {
        return false;
    }
    if (!facts->isPresent()) {
        if (error) {
            *error = tr("There is no disc in the burner.");
        }
        return false;
    }
    // The flag comes from DiscMediaFacts::parse(), which sets it from the status line or from the
    // kind of medium.
    if (!facts->erasable) {
        if (error) {
            *error = tr("The disc in the burner cannot be erased.");
        }
        return false;
    }
    // "-outdev" selects the disc for output without loading its present content, which is about to
    // go anyway. With "as_needed" xorriso picks the way of blanking that suits the medium.
    return startRun(
        QStringList {QStringLiteral("-outdev"), device, QStringLiteral("-blank"), QStringLiteral("as_needed")},
        device,
        error);
}

// Starts xorriso in the background for a burn or an erase. The answer says whether the process
// started; how the run went comes later through finished(). Callers must have checked that m_run
// is empty, since it is replaced here.
bool XorrisoDiscRecorder::startRun(const QStringList& arguments, const QString& device, QString* error)
{
    auto run = std::make_unique<Run>();
    run->imagePath = imagePathOf(device);
    // This has to be asked before the process starts, because xorriso may create the file right
    // away. An image that was there before is thus kept when the run fails.
    run->imageCreated = !run->imagePath.isEmpty() && !QFileInfo::exists(run->imagePath);
    run->process = new QProcess(this);
    run->process->setProcessChannelMode(QProcess::MergedChannels);
    run->process->setStandardInputFile(QProcess::nullDevice());
    connect(run->process, &QProcess::readyRead, this, &XorrisoDiscRecorder::onOutput);
    connect(run->process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        onFinished(exitCode, status != QProcess::NormalExit);
    });
    run->process->start(m_program, QStringList {QStringLiteral("-no_rc")} + arguments);
    if (!run->process->waitForStarted()) {
        if (error) {
            *error = tr("xorriso could not be started: %1").arg(run->process->errorString());
        }
        // The run was not stored in m_run, so the recorder stays idle and emits no finished(); the
        // false answer is the whole report.
        run->process->disconnect(this);
        run->process->deleteLater();
        return false;
    }
    m_run = std::move(run);
    // Emitted once m_run is set, so that a slot sees isBusy() as true and can cancel.
    Q_EMIT progress(0, QString());
    return true;
}

void XorrisoDiscRecorder::onOutput()
{
    if (!m_run) {
        return;
    }
    m_run->pending += m_run->process->readAll();
    int end;
    // Takes out whole lines and leaves the rest for the next read: from "ab\ncd" the line "ab" is
    // handled and "cd" waits in pending.
    while ((end = m_run->pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_run->pending.left(end)).trimmed();
        m_run->pending.remove(0, end + 1);
        // All lines are kept, because problemOf() searches them for the reason if the run fails.
        m_run->lines.append(line);
        if (const auto percent = parseProgress(line)) {
            // 100 is said only once the burner has finished for good.
            m_run->percent = qMin(*percent, 99);
            Q_EMIT progress(m_run->percent, line);
        }
    }
}

void XorrisoDiscRecorder::cancel()
{
    // A second call does nothing, so a run gets one request to end and one grace timer.
    if (!m_run || m_run->cancelled) {
        return;
    }
    m_run->cancelled = true;
    // xorriso ends a write cleanly on SIGTERM; killing it outright could leave a drive in a bad state,
    // so it gets a long grace first.
    m_run->process->terminate();
    // The process may be gone when the timer fires, and a new run may have begun. The guarded
    // pointer becomes null when its process is deleted, and it refers to this run's process, so a
    // later one is not killed.
    QPointer<QProcess> process = m_run->process;
    QTimer::singleShot(kCancelGraceMsecs, this, [process]() {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
        }
    });
}

void XorrisoDiscRecorder::onFinished(int exitCode, bool crashed)
{
    if (!m_run) {
        return;
    }
    // What is still unread is taken in while m_run is set, since the last lines may hold the
    // reason for a failure.
    onOutput();
    // A last line without a newline is not picked up by onOutput() and is added here.
    if (!m_run->pending.isEmpty()) {
        m_run->lines.append(QString::fromUtf8(m_run->pending).trimmed());
    }
    // Moving the run out makes isBusy() false before finished() is emitted, so that a slot can
    // start the next operation at once.
    const std::unique_ptr<Run> run = std::move(m_run);
    run->process->disconnect(this);
    // The process is the sender of the signal being handled, so it is deleted later from the event
    // loop and not here.
    run->process->deleteLater();

    // A cancel that came after xorriso had committed the session changes nothing: the disc is written,
    // and that is what is reported.
    const bool succeeded = !crashed && exitCode == 0;
    QString error;
    if (!succeeded) {
        // An image this run began holds no good session: it goes, so that nothing half-written is
        // taken for a disc.
        if (run->imageCreated) {
            QFile::remove(run->imagePath);
        }
        // After a cancel the user's own wish is given as the reason, not the messages xorriso
        // wrote while it was ending.
        if (run->cancelled) {
            error = tr("Burning was cancelled.");
        } else {
            error = problemOf(run->lines);
            if (error.isEmpty()) {
                error =
                    crashed ? tr("xorriso stopped unexpectedly.") : tr("xorriso ended with status %1.").arg(exitCode);
            }
        }
    } else {
        // The 100 that onOutput() holds back is emitted here, just before finished() and after a
        // successful run alone.
        Q_EMIT progress(100, QString());
    }
    Q_EMIT finished(succeeded, error);
}
