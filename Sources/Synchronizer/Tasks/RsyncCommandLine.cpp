#include "Synchronizer/Tasks/RsyncCommandLine.h"

QStringList RsyncCommandLine::synchronizeArguments(const Synchronization& project, int pass)
{
    QString source;
    QString destination;
    if (!passFolders(project.direction, pass, project.firstFolder, project.secondFolder, &source, &destination)) {
        return {};
    }
    QStringList arguments {project.toolPath};
    arguments += synchronizeOptions(project.direction, project.options, project.exclude);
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

QStringList RsyncCommandLine::synchronizeOptions(int direction, uint32_t options, uint32_t exclude)
{
    QStringList arguments {QStringLiteral("-X"),
                           QStringLiteral("-t"),
                           QStringLiteral("-x"),
                           QStringLiteral("-S"),
                           QStringLiteral("-v"),
                           QStringLiteral("-pgo"),
                           QStringLiteral("-r"),
                           QStringLiteral("--no-inc-recursive")};
    if (options & OptionConsiderModDate) {
        arguments << QStringLiteral("-u");
    }
    arguments << QStringLiteral("--progress") << QStringLiteral("--stats");
    if ((options & OptionDelete) && direction != BothWays) {
        arguments << QStringLiteral("--delete-before");
    }
    arguments << QStringLiteral("--safe-links");
    if (!(exclude & ExcludeAliases)) {
        arguments << QStringLiteral("-l") << QStringLiteral("-H");
    }
    return arguments;
}

QStringList RsyncCommandLine::synchronizeExclusions(uint32_t exclude, const QString& pattern)
{
    QStringList arguments;
    if (exclude & ExcludeInvisible) {
        arguments << QStringLiteral("--exclude=.*");
    }
    if (exclude & ExcludeFinderData) {
        arguments << QStringLiteral("--exclude=.DS_Store");
    }
    if (exclude & ExcludeApplications) {
        arguments << QStringLiteral("--exclude=*.app");
    }
    if ((exclude & ExcludeByPattern) && !pattern.isEmpty()) {
        for (const QString& piece : patternPieces(pattern)) {
            arguments << literalExclusion(piece);
        }
    }
    return arguments;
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
