#include "Synchronizer/Tasks/RsyncCommandLine.h"

#include <QFile>

QStringList RsyncCommandLine::synchronizeArguments(const Synchronization& project, int pass)
{
    QString source;
    QString destination;
    if (!passFolders(project.direction, pass, project.firstFolder, project.secondFolder, &source, &destination)) {
        return {};
    }
    QStringList arguments {project.toolPath};
    arguments += synchronizeOptions(
        project.direction,
        project.options,
        project.exclude,
        passEnds(project.direction, pass, project.firstKeepsAttributes, project.secondKeepsAttributes));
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
RsyncCommandLine::passEnds(int direction, int pass, bool firstKeepsAttributes, bool secondKeepsAttributes)
{
    // passFolders alone decides which way a pass copies: ask it with the ends' names.
    QString source;
    QString destination;
    if (!passFolders(direction, pass, QStringLiteral("first"), QStringLiteral("second"), &source, &destination)) {
        return {};
    }
    const bool fromFirst = source == QLatin1String("first");
    PassEnds ends;
    ends.sourceKeepsAttributes = fromFirst ? firstKeepsAttributes : secondKeepsAttributes;
    ends.destinationKeepsAttributes = fromFirst ? secondKeepsAttributes : firstKeepsAttributes;
    return ends;
}

QStringList
RsyncCommandLine::synchronizeOptions(int direction, uint32_t options, uint32_t exclude, const PassEnds& ends)
{
    const bool attributes = ends.sourceKeepsAttributes && ends.destinationKeepsAttributes;
    QStringList arguments;
    if (attributes) {
        arguments << QStringLiteral("-X");
    }
    arguments << QStringLiteral("-t") << QStringLiteral("-x") << QStringLiteral("-S") << QStringLiteral("-v");
    if (attributes) {
        arguments << QStringLiteral("-pgo");
    } else if (!ends.destinationKeepsAttributes) {
        // Without "-p" rsync still gives each new file and folder the source's mode within the umask,
        // and the share refuses every chmod. It shows rwx for the owner alone on everything it holds:
        // asking for just that leaves rsync nothing to change.
        arguments << QStringLiteral("--chmod=u=rwx,go=");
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
    if (!(exclude & ExcludeAliases) && ends.destinationKeepsAttributes) {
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

QString RsyncCommandLine::anchoredPattern(const QByteArray& name)
{
    const QString decoded = QFile::decodeName(name);
    if (QFile::encodeName(decoded) == name) {
        return QLatin1Char('/') + escapedPattern(decoded);
    }
    // With a "?" in it the pattern is a wildcard one: every wildcard character and backslash of the
    // name itself is escaped.
    static const QString special = QStringLiteral("*?[\\");
    QString pattern(QLatin1Char('/'));
    for (qsizetype at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name.at(at));
        const qsizetype length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6             ? 2
            : (lead >> 4) == 0xe             ? 3
            : (lead >> 3) == 0x1e            ? 4
                                             : 0;
        if (length > 0 && at + length <= name.size()) {
            const QByteArray sequence = name.mid(at, length);
            const QString character = QString::fromUtf8(sequence);
            if (character.toUtf8() == sequence) {
                for (const QChar c : character) {
                    if (special.contains(c)) {
                        pattern += QLatin1Char('\\');
                    }
                    pattern += c;
                }
                at += length;
                continue;
            }
        }
        pattern += QLatin1Char('?');
        ++at;
    }
    return pattern;
}

QString RsyncCommandLine::escapedPattern(const QString& path)
{
    static const QString wild = QStringLiteral("*?[");
    bool hasWild = false;
    for (const QChar c : path) {
        if (wild.contains(c)) {
            hasWild = true;
            break;
        }
    }
    if (!hasWild) {
        return path;
    }
    QString out;
    out.reserve(path.size() * 2);
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || wild.contains(c)) {
            out.append(QLatin1Char('\\'));
        }
        out.append(c);
    }
    return out;
}
