#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include "Stowen/Model/PathNames.h"

QStringList RsyncCommandLine::synchronizeArguments(const Synchronization& project, int pass)
{
    QString source;
    QString destination;
    if (!passFolders(project.direction, pass, project.firstFolder, project.secondFolder, &source, &destination)) {
        return {};
    }
    QStringList arguments {project.toolPath};
    arguments += synchronizeOptions(project.direction,
                                    project.options,
                                    project.exclude,
                                    passEnds(project.direction, pass, project.firstEnd, project.secondEnd));
    arguments += synchronizeExclusions(project.exclude, project.excludePattern);
    arguments += synchronizeFolders(source, destination);
    return arguments;
}

bool RsyncCommandLine::passFolders(int direction,
                                   int pass,
                                   const QString& firstFolder,
                                   const QString& secondFolder,
                                   QString* source,
                                   QString* destination)
{
    if (pass == 1 && direction != SecondToFirst) {
        *source = firstFolder;
        *destination = secondFolder;
        return true;
    }
    if ((pass == 1 && direction == SecondToFirst) || (pass == 2 && direction == BothWays)) {
        *source = secondFolder;
        *destination = firstFolder;
        return true;
    }
    return false;
}

RsyncCommandLine::PassEnds
RsyncCommandLine::passEnds(int direction, int pass, const RsyncEnd& first, const RsyncEnd& second)
{
    // passFolders alone decides which way a pass copies: ask it with the ends' names.
    QString source;
    QString destination;
    if (!passFolders(direction, pass, QStringLiteral("first"), QStringLiteral("second"), &source, &destination)) {
        return {};
    }
    const bool fromFirst = source == QLatin1String("first");
    PassEnds ends;
    ends.source = fromFirst ? first : second;
    ends.destination = fromFirst ? second : first;
    return ends;
}

QStringList
RsyncCommandLine::synchronizeOptions(int direction, uint32_t options, uint32_t exclude, const PassEnds& ends)
{
    const bool attributes = ends.source.keepsAttributes && ends.destination.keepsAttributes;
    QStringList arguments;
    if (attributes) {
        arguments << QStringLiteral("-X");
        if (ends.source.keepsAcls && ends.destination.keepsAcls) {
            arguments << QStringLiteral("-A");
        }
    }
    arguments << QStringLiteral("-t");
    if (ends.source.keepsTimesTo2Seconds || ends.destination.keepsTimesTo2Seconds) {
        arguments << QStringLiteral("--modify-window=1");
    }
    arguments << QStringLiteral("-S") << QStringLiteral("-v");
    if (attributes) {
        arguments << QStringLiteral("-pgo");
    } else if (!ends.destination.keepsAttributes) {
        // Without "-p" rsync still gives each new file and folder the source's mode within the umask,
        // and changes it when the destination shows another; the share refuses every chmod, and so do
        // some disk drivers (fusefat). Asking for the modes that the end shows for everything new leaves
        // rsync nothing to change: the share shows rwx for the owner alone, a disk what its probe showed.
        // (Where the umask takes bits of those, as of the rwx for all that exfat-fuse and ntfs-3g show,
        // rsync still asks for a chmod, and those drivers take it and change nothing.)
        const RsyncEnd& onto = ends.destination;
        arguments << (onto.newFileMode >= 0 && onto.newFolderMode >= 0
                          ? QStringLiteral("--chmod=D%1,F%2").arg(onto.newFolderMode, 0, 8).arg(onto.newFileMode, 0, 8)
                          : QStringLiteral("--chmod=u=rwx,go="));
    } else {
        // Without "-p" a new file takes the source's mode within the umask, and the share says rwx for
        // the owner of everything: new folders and files here get rwx and rw for all within the umask,
        // as anything made here does. Files that exist already keep their modes.
        arguments << QStringLiteral("--chmod=Dugo=rwx,Fugo=rw");
    }
    arguments << QStringLiteral("-r") << QStringLiteral("--no-inc-recursive");
    if (options & OptionConsiderModDate) {
        arguments << QStringLiteral("-u");
    }
    arguments << QStringLiteral("--progress") << QStringLiteral("--stats");
    if ((options & OptionDelete) && direction != BothWays) {
        arguments << QStringLiteral("--delete-before");
    }
    arguments << QStringLiteral("--safe-links");
    // The share makes neither kind of link: onto it every name of a hard-linked group arrives as a
    // file of its own, and a symbolic link stays behind with rsync's "skipping non-regular file" line.
    if (!(exclude & ExcludeAliases) && ends.destination.keepsAttributes) {
        arguments << QStringLiteral("-l") << QStringLiteral("-H");
    }
    return arguments;
}

QStringList RsyncCommandLine::fixedExclusionPatterns(uint32_t exclude)
{
    QStringList patterns;
    if (exclude & ExcludeInvisible) {
        patterns << QStringLiteral(".*");
    }
    if (exclude & ExcludeFinderData) {
        patterns << QStringLiteral(".DS_Store");
    }
    if (exclude & ExcludeApplications) {
        patterns << QStringLiteral("*.app");
    }
    return patterns;
}

QStringList RsyncCommandLine::synchronizeExclusions(uint32_t exclude, const QString& pattern)
{
    QStringList arguments;
    for (const QString& fixed : fixedExclusionPatterns(exclude)) {
        arguments << QStringLiteral("--exclude=") + fixed;
    }
    if ((exclude & ExcludeByPattern) && !pattern.isEmpty()) {
        for (const QString& piece : patternPieces(pattern)) {
            arguments << literalExclusion(piece);
        }
    }
    return arguments;
}

QStringList RsyncCommandLine::exclusionPatterns(uint32_t exclude, const QString& pattern)
{
    QStringList patterns = fixedExclusionPatterns(exclude);
    if ((exclude & ExcludeByPattern) && !pattern.isEmpty()) {
        patterns += patternPieces(pattern);
    }
    return patterns;
}

QStringList RsyncCommandLine::synchronizeFolders(const QString& source, const QString& destination)
{
    QString from = source;
    if (!from.endsWith(QLatin1Char('/'))) {
        from += QLatin1Char('/');
    }
    return {QStringLiteral("--"), from, destination};
}

QStringList RsyncCommandLine::protectionArguments(const QList<QByteArray>& names)
{
    QStringList arguments;
    for (const QByteArray& name : names) {
        arguments << QStringLiteral("--filter=P /") + PathNames::decodeFileName(escapedAlways(name) + "/***");
    }
    return arguments;
}

QStringList RsyncCommandLine::patternPieces(const QString& pattern)
{
    QString text = pattern;
    text.replace(QLatin1Char('|'), QLatin1Char('\n'));
    QStringList pieces;
    for (const QString& part : text.split(QLatin1Char('\n'))) {
        qsizetype begin = 0;
        while (begin < part.size()
               && (part[begin] == QLatin1Char(' ') || part[begin] == QLatin1Char('\t')
                   || part[begin] == QLatin1Char('\r'))) {
            ++begin;
        }
        if (begin < part.size()) {
            pieces << part.mid(begin);
        }
    }
    return pieces;
}

QString RsyncCommandLine::literalExclusion(const QString& piece)
{
    // With the rule's own "- " in front, rsync reads no modifier or list command from the piece.
    return QStringLiteral("--exclude=- ") + piece;
}

QByteArray RsyncCommandLine::anchoredPattern(const QByteArray& name)
{
    return '/' + escapedPattern(name);
}

QByteArray RsyncCommandLine::contentsPattern(const QByteArray& name)
{
    return '/' + escapedAlways(name) + "/*";
}

QByteArray RsyncCommandLine::escapedAlways(const QByteArray& path)
{
    QByteArray out;
    out.reserve(path.size() * 2);
    for (const char c : path) {
        if (c == '\\' || c == '*' || c == '?' || c == '[') {
            out.append('\\');
        }
        out.append(c);
    }
    return out;
}

QString RsyncCommandLine::escapedPattern(const QString& path)
{
    // Through the bytes that the name stands for: the escapes are the same, and a name read from the disk
    // that is not UTF-8 keeps its bytes.
    return PathNames::decodeFileName(escapedPattern(PathNames::encodeFileName(path)));
}

QByteArray RsyncCommandLine::escapedPattern(const QByteArray& path)
{
    static const QByteArray wild = QByteArrayLiteral("*?[");
    bool hasWild = false;
    for (const char c : path) {
        if (wild.contains(c)) {
            hasWild = true;
            break;
        }
    }
    return hasWild ? escapedAlways(path) : path;
}

QByteArray RsyncCommandLine::exclusionFileContents(const QList<QByteArray>& patterns)
{
    QByteArray out;
    for (const QByteArray& pattern : patterns) {
        out += "- ";
        out += pattern;
        out += '\0';
    }
    return out;
}

bool RsyncCommandLine::fitsExclusionFile(const QByteArray& pattern)
{
    constexpr qsizetype longestRule = 4097; // "- " and the pattern: the longest line rsync keeps
    return 2 + pattern.size() <= longestRule;
}

QStringList RsyncCommandLine::exclusionFileArguments(const QString& file)
{
    return {QStringLiteral("--from0"), QStringLiteral("--exclude-from=") + file};
}
