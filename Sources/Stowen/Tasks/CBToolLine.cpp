#include "Stowen/Tasks/CBToolLine.h"

#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/ITaskWrapperController.h"

#include <QFileInfo>

namespace {

CBToolLine make(CBToolLine::Kind kind, const QString& text)
{
    CBToolLine result;
    result.kind = kind;
    result.logText = text;
    return result;
}

// The length of the name with which the archiver or its compression child signs a message ("tar: ",
// "/usr/bin/tar: ", "tar (child): ", "gzip: ", "pigz: "), or 0 for a line that is not such a message.
// tar signs with the name it was started by, which is the archiver's path, and its forked children
// with fixed names; the compressor is gzip or, where installed, the parallel pigz.
qsizetype archiverPrefixLength(const QString& line)
{
    // The archiver's path and its file name, worked out again only when the path changes.
    static QString path;
    static QString fileName;
    const QString& tarTool = CBackupContainer::m_globalBackupContainer.getTarTool();
    if (tarTool != path || path.isNull() != tarTool.isNull()) {
        path = tarTool;
        fileName = QFileInfo(path).fileName();
    }
    const QStringView names[] = {path,
                                 fileName,
                                 u"tar",
                                 u"tar (child)",
                                 u"tar (grandchild)",
                                 u"gzip",
                                 u"pigz"};
    const QStringView text(line);
    for (const QStringView name : names) {
        if (!name.isEmpty() && text.startsWith(name) && text.mid(name.size(), 2) == QLatin1String(": ")) {
            return name.size() + 2;
        }
    }
    return 0;
}

// With -vv tar notes each folder it makes on its way to a member: "drwxr-xr-x  Creating directory: x".
// A listing line has "owner/group" in that place, so a member's name cannot take this form.
bool isImpliedFolderNote(const QString& line)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank <= 0) {
        return false;
    }
    qsizetype pos = blank;
    while (pos < line.size() && line[pos] == QLatin1Char(' ')) {
        ++pos;
    }
    return QStringView(line).mid(pos).startsWith(QLatin1String("Creating directory: "));
}

CBToolLine archiverDiagnostic(const QString& line, qsizetype prefixLength)
{
    // pigz says "skipping: <stdin> unrecognized format" where gzip says "not in gzip format", and ends a
    // write to a closed pipe with "(Broken pipe)".
    if (line.endsWith(QLatin1String("not in gzip format"))
        || line.endsWith(QLatin1String("Cannot write: Broken pipe"))
        || (line.startsWith(QLatin1String("pigz: "))
            && (line.endsWith(QLatin1String("unrecognized format"))
                || line.endsWith(QLatin1String("(Broken pipe)"))))) {
        return make(CBToolLine::FatalGzip, line);
    }
    if (line.endsWith(QLatin1String("exiting now"))) {
        return make(CBToolLine::Fatal, line);
    }
    if (line.endsWith(QLatin1String(": Not found in archive"))) {
        // Logged without the tool's name, from the blank after its colon on.
        return make(CBToolLine::NotFound, line.mid(prefixLength - 1));
    }
    if (line.endsWith(QLatin1String("Error exit delayed from previous errors"))
        || line.endsWith(QLatin1String("Exiting with failure status due to previous errors"))) {
        return make(CBToolLine::DelayedExit, line);
    }
    // "NAME: Warning: Cannot open: REASON" (or "Cannot stat"): with --ignore-failed-read the archiver
    // goes on without the member. Its quoting escapes every colon of the name, so the first colon that
    // is not escaped ends it.
    for (qsizetype i = prefixLength; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (line[i] != QLatin1Char(':')) {
            continue;
        }
        const QStringView rest = QStringView(line).mid(i);
        if (i > prefixLength
            && (rest.startsWith(QLatin1String(": Warning: Cannot open: "))
                || rest.startsWith(QLatin1String(": Warning: Cannot stat: ")))) {
            CBToolLine result = make(CBToolLine::Warning, line);
            result.skippedName = CBListingLine::unescape(line.mid(prefixLength, i - prefixLength).toUtf8());
            return result;
        }
        break;
    }
    // Where a file system keeps no extended attributes or access control lists the archiver says so for
    // every file: a build loses nothing there, and a restore itself names each file whose list is lost.
    // The attributes of a restore that cannot be set stay warnings.
    const QStringView message = QStringView(line).mid(prefixLength);
    if (line.endsWith(QLatin1String(": Warning: Cannot flistxattr: Operation not supported"))
        || line.endsWith(QLatin1String(": Warning: Cannot llistxattrat: Operation not supported"))
        || ((message.startsWith(QLatin1String("acl_set_file_at: Cannot set POSIX ACLs for file '"))
             || message.startsWith(QLatin1String("acl_delete_def_file_at: Cannot drop default POSIX ACLs for file '")))
            && line.endsWith(QLatin1String("': Operation not supported")))) {
        return make(CBToolLine::Notice, line);
    }
    // Extracting without absolute names: tar notes that it strips the leading "/", which is wanted.
    if (QStringView(line).mid(prefixLength).startsWith(QLatin1String("Removing leading `"))) {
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
        if (const qsizetype prefix = archiverPrefixLength(line)) {
            return archiverDiagnostic(line, prefix);
        }
        if (isImpliedFolderNote(line)) {
            return make(Notice, line);
        }
        if (auto listing = CBListingLine::parse(line)) {
            CBToolLine result = make(Member, line);
            result.listing = std::move(listing);
            return result;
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
