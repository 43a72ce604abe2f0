/*
 * Reads a line of the archiver's long listing into its fields and recovers the member's real file
 * name. Parsing cuts five blank-separated fields, takes the remainder as the path, and uses the
 * date as proof that the line is a listing line at all. The path stays as printed for the log,
 * while the file name has a link's target cut off and its escapes turned back into bytes. The
 * other methods work on the stored fields.
 */
#include "Stowen/Tasks/CBListingLine.h"

#include "Stowen/Model/PathNames.h"

#include <QStringList>

namespace {

// "year-month-day", each part all digits.
bool readDate(QStringView text)
{
    unsigned values[3];
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part runs to the end of the text, so a further "-" ends up in it and fails the
        // digit test.
        const qsizetype end = i < 2 ? text.indexOf(QLatin1Char('-'), pos) : text.size();
        if (end < 0) {
            return false;
        }
        const QStringView part = text.mid(pos, end - pos);
        if (part.isEmpty()) {
            return false;
        }
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
        }
        bool ok = false;
        values[i] = part.toUInt(&ok);
        // The part holds digits only, so this fails just for a number too large for the type.
        if (!ok) {
            return false;
        }
        pos = end + 1;
    }
    return values[0] != 0 && values[1] >= 1 && values[1] <= 12 && values[2] >= 1 && values[2] <= 31;
}

// A name that the archiver printed without escapes and in ASCII is its own file name.
bool isPlainAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == QLatin1Char('\\')) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<CBListingLine> CBListingLine::parse(const QString& line)
{
    QStringView fields[5];
    qsizetype pos = 0;
    const qsizetype size = line.size();
    for (QStringView& field : fields) {
        while (pos < size && line[pos] == QLatin1Char(' ')) {
            ++pos;
        }
        const qsizetype start = pos;
        // A line break also ends a field but is not skipped as a blank, so a break within the
        // first five fields leaves the next one empty and the line is rejected.
        while (pos < size && line[pos] != QLatin1Char(' ') && line[pos] != QLatin1Char('\n')) {
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        field = QStringView(line).mid(start, pos - start);
    }
    while (pos < size && line[pos] == QLatin1Char(' ')) {
        ++pos;
    }
    if (pos >= size || !readDate(fields[3])) {
        return std::nullopt;
    }
    CBListingLine result;
    result.permissions = fields[0].toString();
    result.owner = fields[1].toString();
    result.size = fields[2].toString();
    result.date = fields[3].toString();
    result.time = fields[4].toString();
    result.path = line.mid(pos);
    QStringView name = result.path;
    // A link names its target after a separator that the archiver does not escape: the first one is
    // taken, as a name with such a separator in it is far rarer than a target with one.
    const QChar kind = result.permissions.at(0);
    const QLatin1String separator = kind == QLatin1Char('l')   ? QLatin1String(" -> ")
                                    : kind == QLatin1Char('h') ? QLatin1String(" link to ")
                                                               : QLatin1String();
    if (separator.size() > 0) {
        const qsizetype at = name.indexOf(separator);
        // Position 0 is not accepted, so the name never becomes empty. For a link printed as "a ->
        // b" the name is "a", while the path keeps the whole text.
        if (at > 0) {
            name.truncate(at);
        }
    }
    // Equal sizes mean that no target was cut off, so the path can serve as the name without a
    // detour through bytes.
    if (name.size() == result.path.size() && isPlainAscii(name)) {
        result.fileName = result.path;
    } else {
        result.fileName = PathNames::decodeFileName(unescape(name.toUtf8()));
    }
    return result;
}

QByteArray CBListingLine::unescape(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 >= size) {
            out.append(c);
            continue;
        }
        const char next = text[i + 1];
        auto isOctal = [](char d) { return d >= '0' && d <= '7'; };
        // All three octal digits must be present; "\12" at the end of the text falls through to
        // the switch and yields "12".
        if (i + 3 < size && isOctal(next) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            // Each digit supplies three bits: "\303" gives 192 + 0 + 3 = 195, the byte 0xC3.
            out.append(char(((next - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            // Together with the loop's own step this passes all four characters of the escape.
            i += 3;
            continue;
        }
        switch (next) {
        case 'a':
            out.append('\a');
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'v':
            out.append('\v');
            break;
        default:
            out.append(next); // "\\" and any other escaped character stand for themselves
        }
        ++i;
    }
    return out;
}

QString CBListingLine::lastComponent() const
{
    QString p = path;
    // Stops at one character, so "/" is not chopped to nothing here; its last component is still
    // empty.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

quint64 CBListingLine::sizeValue() const
{
    qsizetype digits = 0;
    while (digits < size.size() && size[digits] >= QLatin1Char('0') && size[digits] <= QLatin1Char('9')) {
        ++digits;
    }
    // Without leading digits the text is empty and the conversion returns 0.
    return size.left(digits).toULongLong();
}

QString CBListingLine::shortForm() const
{
    // Sizes under nine characters are padded on the left, longer ones are not cut.
    return QStringLiteral("%1 %2 \t%3 %4 %5 %6")
        .arg(permissions, owner, size.rightJustified(9, QLatin1Char(' ')), date, time, lastComponent());
}
