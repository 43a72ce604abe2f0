/*
 * Reads the main group of a desktop entry file into key and value pairs, and converts command
 * lines to and from the form stored under "Exec". Two layers of escaping are involved: one for
 * values in general and one for quoted command arguments. Reading undoes the value layer in
 * fromData and the quoting in splitExec; writing goes the other way, execLine first and keyLine
 * after it. Field codes are removed only after splitting, when the limits of each argument are
 * known.
 */
#include "Platform/DesktopEntry/DesktopEntry.h"

#include <QFile>

namespace {

// Characters that make an argument of "Exec" need quotes.
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Field codes: "%%" is a percent sign; every other code is dropped (nothing is passed to the program).
QString dropFieldCodes(const QString& argument, bool* wholeCode)
{
    // "--file=%f" becomes "--file=" and "50%%" becomes "50%". For a lone "%f" wholeCode is true,
    // which lets the caller drop the argument instead of keeping an empty one.
    QString result;
    *wholeCode = argument.size() == 2 && argument.at(0) == QLatin1Char('%') && argument.at(1) != QLatin1Char('%');
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        // A percent sign at the very end has no code after it and is kept as it is.
        if (c == QLatin1Char('%') && i + 1 < argument.size()) {
            if (argument.at(i + 1) == QLatin1Char('%')) {
                result.append(QLatin1Char('%'));
            }
            ++i;
            continue;
        }
        result.append(c);
    }
    return result;
}

// Only spaces and tabs around a line are layout: any other character at either end (a form feed, a
// vertical tab, a carriage return) belongs to the value.
QString trimLayout(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isLayout = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    };
    while (begin < end && isLayout(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isLayout(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reads at most 1 << 20 = 1048576 bytes; anything after that is not parsed.
    return fromData(file.read(1 << 20));
}

std::optional<DesktopEntry> DesktopEntry::fromData(const QByteArray& data)
{
    DesktopEntry entry;
    bool inGroup = false;
    bool found = false;
    for (const QByteArray& rawLine : data.split('\n')) {
        // A line may end in a carriage return (a file written with CR LF line ends).
        const QString line =
            trimLayout(QString::fromUtf8(rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            // Stays true once the group was seen, while inGroup turns false again at the next
            // other group header.
            found = found || inGroup;
            continue;
        }
        if (!inGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines with nothing before it (0).
        if (equals <= 0) {
            continue;
        }
        const QString key = trimLayout(line.left(equals));
        // The first of several equal keys wins; later ones are ignored.
        if (!entry.contains(key)) {
            // Trimming comes before unescaping, so a space written as "\s" at the start of a value
            // survives.
            entry.m_entries.append({key, unescapeValue(trimLayout(line.mid(equals + 1)))});
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return entry;
}

bool DesktopEntry::contains(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key) {
            return true;
        }
    }
    return false;
}

QString DesktopEntry::value(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    // A missing key and an empty value look alike here; contains() tells them apart.
    return QString();
}

bool DesktopEntry::boolValue(const QString& key, bool defaultValue) const
{
    const QString text = value(key);
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    // Only the exact lower-case words count; "True", "1" or a missing key give the default.
    return defaultValue;
}

std::optional<QStringList> DesktopEntry::execArguments() const
{
    if (!contains(QStringLiteral("Exec"))) {
        return std::nullopt;
    }
    // Splitting undoes the quotes before field codes are dropped: "/opt/my app/run" in quotes
    // followed by --open=%f %U gives the two arguments /opt/my app/run and --open=. An unclosed
    // quote or a blank line gives no result.
    const std::optional<QStringList> split = splitExec(value(QStringLiteral("Exec")));
    if (!split || split->isEmpty()) {
        return std::nullopt;
    }
    QStringList arguments;
    for (const QString& argument : *split) {
        bool wholeCode = false;
        const QString kept = dropFieldCodes(argument, &wholeCode);
        // Tests the flag rather than empty text, so an argument written as a pair of quotes stays
        // as an empty argument.
        if (!wholeCode) {
            arguments.append(kept);
        }
    }
    // The first argument is the program, so a command without one is refused.
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        return std::nullopt;
    }
    return arguments;
}

QString DesktopEntry::execLine(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        QString text = argument;
        // Doubled so that dropFieldCodes reads it back as a percent sign: 50% is written as 50%%.
        text.replace(QLatin1Char('%'), QStringLiteral("%%"));
        // An empty argument needs quotes, or splitExec would see only the spaces around it and
        // lose it.
        bool needsQuotes = text.isEmpty();
        for (const QChar c : text) {
            needsQuotes = needsQuotes || isReserved(c);
        }
        if (!needsQuotes) {
            quoted.append(text);
            continue;
        }
        QString inQuotes;
        for (const QChar c : text) {
            // These four are the characters whose backslash splitExec removes inside quotes; the
            // two lists must stay equal. The argument a $b becomes "a \$b".
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
                inQuotes.append(QLatin1Char('\\'));
            }
            inQuotes.append(c);
        }
        quoted.append(QLatin1Char('"') + inQuotes + QLatin1Char('"'));
    }
    return quoted.join(QLatin1Char(' '));
}

QByteArray DesktopEntry::keyLine(const QString& key, const QString& value)
{
    // Adds the value layer on top of any quoting already in the text: "a \$b" is stored as "a
    // \\$b", and fromData turns it back.
    return (key + QLatin1Char('=') + escapeValue(value)).toUtf8() + '\n';
}

QString DesktopEntry::escapeValue(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            result.append(QStringLiteral("\\\\"));
        } else if (c == QLatin1Char('\n')) {
            result.append(QStringLiteral("\\n"));
        } else if (c == QLatin1Char('\t')) {
            result.append(QStringLiteral("\\t"));
        } else if (c == QLatin1Char('\r')) {
            result.append(QStringLiteral("\\r"));
        } else if (c == QLatin1Char(' ') && i == 0) {
            result.append(QStringLiteral("\\s"));
        } else {
            result.append(c);
        }
    }
    return result;
}

QString DesktopEntry::unescapeValue(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            result.append(c);
            continue;
        }
        // Consumes both characters in one step, so an escaped backslash followed by n yields a
        // backslash and the letter n, not a line feed.
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 's':
            result.append(QLatin1Char(' '));
            break;
        case 'n':
            result.append(QLatin1Char('\n'));
            break;
        case 't':
            result.append(QLatin1Char('\t'));
            break;
        case 'r':
            result.append(QLatin1Char('\r'));
            break;
        case '\\':
            result.append(QLatin1Char('\\'));
            break;
        default:
            // Not a string escape: kept for the quoting rules of "Exec".
            result.append(c);
            result.append(next);
            break;
        }
    }
    return result;
}

std::optional<QStringList> DesktopEntry::splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    // Kept apart from the text in current, so that an empty pair of quotes still counts as an
    // argument.
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            // A backslash before any other character falls through and is kept. Outside quotes it
            // is always an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar next = exec.at(i + 1);
                if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$')
                    || next == QLatin1Char('\\')) {
                    current.append(next);
                    ++i;
                    continue;
                }
            }
            if (c == QLatin1Char('"')) {
                // Closing the quotes does not end the argument: a"b c"d is read as the single
                // argument ab cd.
                inQuotes = false;
                continue;
            }
            current.append(c);
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument) {
                arguments.append(current);
                current.clear();
                inArgument = false;
            }
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            continue;
        }
        current.append(c);
    }
    if (inQuotes) {
        // With a quote left open the end of the argument is unknown, so the whole line is
        // rejected.
        return std::nullopt;
    }
    // The last argument has no blank after it to end it, so it is added here.
    if (inArgument) {
        arguments.append(current);
    }
    return arguments;
}
