#include "Synchronizer/Tasks/RsyncLine.h"

#include <QRegularExpression>

namespace {

// The line without its terminators.
QString withoutTerminators(const QString& line)
{
    qsizetype begin = 0;
    while (begin < line.size() && (line[begin] == QLatin1Char('\r') || line[begin] == QLatin1Char('\n'))) {
        ++begin;
    }
    qsizetype end = line.size();
    while (end > begin && (line[end - 1] == QLatin1Char('\n') || line[end - 1] == QLatin1Char('\r'))) {
        --end;
    }
    return line.mid(begin, end - begin);
}

// The terminator-free line without its leading blanks (progress and counter lines are indented). A line
// may hold further terminators after leading blanks, so they go too.
QString withoutLeadingBlanks(const QString& unstripped)
{
    QStringView view(unstripped);
    qsizetype begin = 0;
    while (begin < view.size()
           && (view[begin] == QLatin1Char(' ') || view[begin] == QLatin1Char('\t') || view[begin] == QLatin1Char('\r')
               || view[begin] == QLatin1Char('\n'))) {
        ++begin;
    }
    return begin == 0 ? unstripped : view.mid(begin).toString();
}

// Sizes may carry thousands separators ("200,013") or a unit; the time is h:mm:ss, or question marks
// while rsync cannot tell.
const QString kSize = QStringLiteral("[0-9][0-9.,]*[KMGTP]?");
const QString kTime = QStringLiteral("(?:[0-9]+|\\?\\?):(?:[0-9]{2}|\\?\\?):(?:[0-9]{2}|\\?\\?)");

const QRegularExpression& progressPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^%1 +[0-9]{1,3}% +\\S+/s +%2 +"
                                                           "\\((?:xfr|xfer)#([0-9]+), +"
                                                           "(?:to-chk|to-check|ir-chk)=([0-9]+)/([0-9]+)\\)$")
                                                .arg(kSize, kTime));
    return pattern;
}

const QRegularExpression& partialProgressPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^%1 +[0-9]{1,3}% +\\S+/s +%2 *$").arg(kSize, kTime));
    return pattern;
}

const QRegularExpression& counterPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+) files\\.\\.\\.$"));
    return pattern;
}

const QRegularExpression& listCompletePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+) files to consider$"));
    return pattern;
}

// "Number of files: 12 (reg: 7, dir: 3)", "Total file size: 200,028 bytes", "File list size: 0",
// "File list generation time: 0.001 seconds", "Total bytes sent: 609".
const QRegularExpression& statisticPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^((?:Number of|Total|Literal data|Matched data|File list)[A-Za-z ]*): ([0-9][0-9,]*)"));
    return pattern;
}

const QRegularExpression& summaryPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:sent [0-9][0-9,.]*[KMGTP]? bytes +received |total size is [0-9])"));
    return pattern;
}

// rsync 3.2 and later name the process role in its messages: "rsync: [receiver] mkstemp ...".
const QRegularExpression& rolePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^rsync: \\[[A-Za-z]+\\] "));
    return pattern;
}

uint64_t parseNumber(QStringView digits)
{
    uint64_t value = 0;
    for (QChar c : digits) {
        if (c.isDigit()) {
            value = value * 10 + uint64_t(c.digitValue());
        }
    }
    return value;
}

bool isRsyncMessage(const QString& line)
{
    return line.startsWith(QLatin1String("rsync: ")) || line.startsWith(QLatin1String("rsync error: "))
        || line.startsWith(QLatin1String("rsync warning: "));
}

// Lines that rsync writes on its error stream; used where the two streams arrive joined.
bool looksLikeErrorStream(const QString& line)
{
    return isRsyncMessage(line) || line.startsWith(QLatin1String("file has vanished: "))
        || line.startsWith(QLatin1String("*** Skipping any contents"));
}

// rsync's note that an input/output error kept it from deleting anything. It comes on either stream,
// depending on the rsync. On the error stream it is rsync's word; on standard output a file of that
// name prints the same line, so there the reader weighs it against what follows (RsyncOutputReader).
bool isDeletionSkipped(RsyncLine& result)
{
    if (result.text != QLatin1String("IO error encountered -- skipping file deletion")) {
        return false;
    }
    result.kind = RsyncLine::IoErrorNoDeletion;
    if (result.fromErrorStream) {
        result.problem = RsyncLine::ProblemDeletionSkipped;
        result.status = RsyncLine::StatusWarning;
    }
    return true;
}

void classifyMessage(RsyncLine& result)
{
    QString line = result.text;
    const QRegularExpressionMatch role = rolePattern().match(line);
    if (role.hasMatch()) {
        line = QStringLiteral("rsync: ") + line.mid(role.capturedLength());
    }
    struct Rule
    {
        bool atEnd;
        const char* text;
        uint32_t problem;
        int status;
    };
    static const Rule rules[] = {
        {true, "No space left on device (28)", RsyncLine::ProblemNoSpace, RsyncLine::StatusError},
        {false, "rsync: mkstemp", RsyncLine::ProblemTemporaryFile, RsyncLine::StatusError},
        {false, "rsync: recv_generator: mkdir", RsyncLine::ProblemMakeFolder, RsyncLine::StatusError},
        {false, "rsync error: error in rsync protocol", RsyncLine::ProblemProtocol, RsyncLine::StatusError},
        {false, "rsync error: error in file IO", RsyncLine::ProblemFileIO, RsyncLine::StatusError},
        {true, "Input/output error (5)", RsyncLine::ProblemDeviceIO, RsyncLine::StatusError},
        {false, "rsync warning: some files vanished", RsyncLine::ProblemVanished, RsyncLine::StatusWarning},
        {false,
         "rsync error: some files could not be transferred",
         RsyncLine::ProblemNotTransferred,
         RsyncLine::StatusError},
        {false,
         "rsync error: some files/attrs were not transferred",
         RsyncLine::ProblemNotTransferred,
         RsyncLine::StatusError},
    };
    result.kind = RsyncLine::Message;
    result.status = RsyncLine::StatusWarning;
    for (const Rule& rule : rules) {
        const QLatin1String text(rule.text);
        if (rule.atEnd ? line.endsWith(text) : line.startsWith(text)) {
            result.problem = rule.problem;
            result.status = rule.status;
            return;
        }
    }
}

void classifyErrorLine(RsyncLine& result)
{
    const QString& line = result.text;
    if (line.startsWith(QLatin1String("file has vanished:"))) {
        result.kind = RsyncLine::Vanished;
        result.problem = RsyncLine::ProblemVanished;
        result.status = RsyncLine::StatusWarning;
    } else if (line.startsWith(QLatin1String("rsync"))) {
        classifyMessage(result);
    } else if (line.startsWith(QLatin1String("copyfile("))
               || line.startsWith(QLatin1String("send_files failed to open"))) {
        result.kind = RsyncLine::CopyNote;
    } else if (!isDeletionSkipped(result)) {
        result.kind = RsyncLine::OtherError;
        result.status = RsyncLine::StatusWarning;
    }
}

void classifyOutputLine(RsyncLine& result, const QString& unstripped, RsyncLine::Phase phase)
{
    using Phase = RsyncLine::Phase;
    const QString& line = result.text;

    if (phase == Phase::Start && line.startsWith(QLatin1String("building file list ..."))) {
        result.kind = RsyncLine::BuildingList;
        // An older rsync may finish the list on the same line ("building file list ... done").
        return;
    }
    if (phase == Phase::Listing) {
        QRegularExpressionMatch match = counterPattern().match(line);
        if (match.hasMatch()) {
            result.kind = RsyncLine::ListCounter;
            result.number = parseNumber(match.capturedView(1));
            return;
        }
        match = listCompletePattern().match(line);
        if (match.hasMatch()) {
            result.kind = RsyncLine::ListComplete;
            result.number = parseNumber(match.capturedView(1));
            return;
        }
        if (line == QLatin1String("done")) {
            result.kind = RsyncLine::ListComplete;
            return;
        }
    }
    if (phase == Phase::Statistics) {
        const QRegularExpressionMatch match = statisticPattern().match(line);
        if (match.hasMatch()) {
            result.kind = RsyncLine::Statistic;
            result.key = match.captured(1);
            result.number = parseNumber(match.capturedView(2));
            return;
        }
        if (summaryPattern().match(line).hasMatch()) {
            result.kind = RsyncLine::Summary;
            return;
        }
    }
    // rsync writes its notes from the start of the line; a name that only looks like one after its
    // leading blanks are gone is an item.
    if (phase == Phase::Start || phase == Phase::Listing || phase == Phase::Deletion) {
        // With --delete-before every deletion comes after the list and before the first transfer.
        if (unstripped.startsWith(QLatin1String("deleting "))) {
            result.kind = RsyncLine::Deleting;
            return;
        }
        if (unstripped == line && isDeletionSkipped(result)) {
            return;
        }
        // A folder that still holds excluded entries is kept; the deletions go on.
        if (unstripped.startsWith(QLatin1String("cannot delete non-empty directory: "))) {
            result.kind = RsyncLine::Notice;
            return;
        }
    }
    if (unstripped.startsWith(QLatin1String("ignoring unsafe symlink \""))) {
        result.kind = RsyncLine::UnsafeLink;
        return;
    }
    if (unstripped.startsWith(QLatin1String("skipping non-regular file \""))) {
        result.kind = RsyncLine::Notice;
        return;
    }
    if (RsyncLine::parseProgress(line, &result.transfer, &result.left, &result.total)) {
        result.kind = RsyncLine::Progress;
        return;
    }
    if (partialProgressPattern().match(line).hasMatch()) {
        result.kind = RsyncLine::PartialProgress;
        return;
    }
    // An item keeps its name as rsync printed it, leading blanks included.
    result.text = unstripped;
    result.kind = line.endsWith(QLatin1Char('/')) ? RsyncLine::Folder : RsyncLine::File;
}

} // namespace

RsyncLine RsyncLine::classify(const QString& line, Stream stream, Phase phase)
{
    RsyncLine result;
    const QString unstripped = withoutTerminators(line);
    result.text = withoutLeadingBlanks(unstripped);
    const bool errorStream = stream == Stream::Error || (stream == Stream::Merged && looksLikeErrorStream(result.text));
    // Only a line with nothing on it is rsync's empty line; a name made of blanks is an item.
    if (unstripped.isEmpty() || (result.text.isEmpty() && errorStream)) {
        result.kind = Blank;
        result.fromErrorStream = stream == Stream::Error;
        return result;
    }
    if (errorStream) {
        result.fromErrorStream = true;
        classifyErrorLine(result);
    } else {
        classifyOutputLine(result, unstripped, phase);
    }
    return result;
}

RsyncLine::Phase RsyncLine::advance(Phase phase) const
{
    if (fromErrorStream) {
        return phase;
    }
    switch (kind) {
    case BuildingList:
        return Phase::Listing;
    case ListCounter:
        return phase;
    case ListComplete:
        return Phase::Deletion;
    case Deleting:
    case IoErrorNoDeletion:
        return phase == Phase::Statistics ? phase : Phase::Deletion;
    case Blank:
        // The empty line before the statistics; none comes while the list is built.
        return phase == Phase::Start || phase == Phase::Listing ? phase : Phase::Statistics;
    case Folder:
    case File:
    case Progress:
    case PartialProgress:
        return phase == Phase::Statistics ? phase : Phase::Transfer;
    case Statistic:
    case Summary:
        return Phase::Statistics;
    case Notice:
    case UnsafeLink:
    case Vanished:
    case CopyNote:
    case Message:
    case OtherError:
        return phase;
    }
    return phase;
}

bool RsyncLine::parseProgress(const QString& line, uint64_t* transfer, double* left, double* total)
{
    const QRegularExpressionMatch match = progressPattern().match(line);
    if (!match.hasMatch()) {
        return false;
    }
    *transfer = parseNumber(match.capturedView(1));
    *left = double(parseNumber(match.capturedView(2)));
    *total = double(parseNumber(match.capturedView(3)));
    return true;
}

QByteArray RsyncLine::unescapedName(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto isOctal = [&bytes](qsizetype at) {
            return at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7';
        };
        if (bytes[i] == '\\' && i + 4 < bytes.size() && bytes[i + 1] == '#' && isOctal(i + 2) && isOctal(i + 3)
            && isOctal(i + 4)) {
            out.append(char(((bytes[i + 2] - '0') << 6) | ((bytes[i + 3] - '0') << 3) | (bytes[i + 4] - '0')));
            i += 4;
            continue;
        }
        out.append(bytes[i]);
    }
    return out;
}

QList<RsyncLine::LinkReading> RsyncLine::unsafeLinkReadings(const QString& text)
{
    static const QLatin1String prefix("ignoring unsafe symlink \"");
    static const QLatin1String separator("\" -> \"");
    QList<LinkReading> readings;
    if (!text.startsWith(prefix) || !text.endsWith(QLatin1Char('"'))) {
        return readings;
    }
    const QString inner = text.mid(prefix.size(), text.size() - prefix.size() - 1);
    for (qsizetype at = inner.indexOf(separator); at >= 0; at = inner.indexOf(separator, at + 1)) {
        readings << LinkReading {unescapedName(inner.left(at)), unescapedName(inner.mid(at + separator.size()))};
    }
    return readings;
}
