#include "Stowen/CBToolLine.h"

#include "Stowen/ITaskWrapperController.h"

namespace {


CBToolLine make(CBToolLine::Kind kind, const QString& text)
{
    CBToolLine result;
    result.kind = kind;
    result.logText = text;
    return result;
}

// The text of a "Not found in archive" line after the tool's name: from the first colon found at or
// after the second character on; the whole line when there is none.
QString withoutToolName(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'), 1);
    return colon < 0 ? line : line.mid(colon + 1);
}

CBToolLine archiverDiagnostic(const QString& line)
{
    if (line.endsWith(QLatin1String("not in gzip format"))
        || line.endsWith(QLatin1String("Cannot write: Broken pipe"))) {
        return make(CBToolLine::FatalGzip, line);
    }
    if (line.endsWith(QLatin1String("exiting now"))) {
        return make(CBToolLine::Fatal, line);
    }
    if (line.endsWith(QLatin1String(": Not found in archive"))) {
        return make(CBToolLine::NotFound, withoutToolName(line));
    }
    if (line.endsWith(QLatin1String("Error exit delayed from previous errors"))
        || line.endsWith(QLatin1String("Exiting with failure status due to previous errors"))) {
        return make(CBToolLine::DelayedExit, line);
    }
    // Extracting without absolute names: tar notes that it strips the leading "/", which is wanted.
    if (line.startsWith(QLatin1String("tar: Removing leading `"))) {
        return make(CBToolLine::Notice, line);
    }
    return make(CBToolLine::Warning, line);
}

CBToolLine encryptionLine(const QString& line)
{
    if (line == QLatin1String("*** WARNING : deprecated key derivation used.")
        || line == QLatin1String("Using -iter or -pbkdf2 would be better.")) {
        return make(CBToolLine::Notice, line);
    }
    if (line.contains(QLatin1String("bad decrypt")) || line.contains(QLatin1String(":error:"))
        || line.startsWith(QLatin1String("bad magic number"))) {
        return make(CBToolLine::Fatal, line);
    }
    return make(CBToolLine::Warning, line);
}

} // namespace

QStringList CBToolLine::wholeLines(const QString& text)
{
    QStringList lines;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    auto isEnd = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    while (pos < size) {
        while (pos < size && (text[pos] == QLatin1Char(' ') || isEnd(text[pos]))) {
            ++pos;
        }
        qsizetype end = pos;
        while (end < size && !isEnd(text[end])) {
            ++end;
        }
        if (end > pos) {
            lines.append(text.mid(pos, end - pos));
        }
        pos = end;
    }
    return lines;
}

CBToolLine CBToolLine::classify(int toolCode, bool stdError, const QString& line)
{
    switch (toolCode) {
    case kTaskToolArchiver:
        // tar writes its own messages and those of its gzip child with the tool's name in front; a
        // listing line begins with the permissions and never with such a prefix.
        if (line.startsWith(QLatin1String("tar: ")) || line.startsWith(QLatin1String("gzip: "))) {
            return archiverDiagnostic(line);
        }
        if (auto listing = CBListingLine::parse(line)) {
            CBToolLine result = make(Member, line);
            result.listing = std::move(listing);
            return result;
        }
        // With -vv tar reports the folders it makes on its way to a member: not a member itself.
        if (line.contains(QLatin1String(" Creating directory: "))) {
            return make(Notice, line);
        }
        return make(Unreadable, line);
    case kTaskToolEncryption:
        return encryptionLine(line);
    case kTaskToolVolumeReader:
        if (stdError && line == QLatin1String("input_file_name")) {
            return make(VolumeRequest, line);
        }
        if (line.startsWith(QLatin1String("error_can_not_open_file "))) {
            return make(Fatal, line);
        }
        return make(Warning, line);
    case kTaskToolSplitter:
        // split writes on standard error only when it fails (a volume that cannot be written).
        return make(stdError ? Fatal : Warning, line);
    default:
        return make(Warning, line);
    }
}
