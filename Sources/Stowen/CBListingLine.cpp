/*
 * Splits one line of an archive listing into five blank-separated fields and a path, then derives
 * shorter readings from them. parse() accepts a line only when all five fields are there,
 * something follows them and the fourth field passes readDate(). The path is the untouched
 * remainder, so blanks inside it survive.
 */
#include "Stowen/CBListingLine.h"

#include <QStringList>

namespace {

// Checks ranges, not the calendar: "2024-02-31" passes, while "2024-13-01" and "2024-02" fail.
bool readDate(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 3) {
        return false;
    }
    unsigned values[3];
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts[i];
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
        if (!ok) {
            return false;
        }
    }
    return values[0] != 0 && values[1] >= 1 && values[1] <= 12 && values[2] >= 1 && values[2] <= 31;
}

} // namespace

std::optional<CBListingLine> CBListingLine::parse(const QString& line)
{
    QString fields[5];
    qsizetype pos = 0;
    const qsizetype size = line.size();
    for (QString& field : fields) {
        while (pos < size && line[pos] == QLatin1Char(' ')) {
            ++pos;
        }
        const qsizetype start = pos;
        while (pos < size && line[pos] != QLatin1Char(' ') && line[pos] != QLatin1Char('\n')) {
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        field = line.mid(start, pos - start);
    }
    // These blanks count as separators, so a path that begins with a blank loses it.
    while (pos < size && line[pos] == QLatin1Char(' ')) {
        ++pos;
    }
    if (pos >= size || !readDate(fields[3])) {
        return std::nullopt;
    }
    CBListingLine result;
    result.permissions = fields[0];
    result.owner = fields[1];
    result.size = fields[2];
    result.date = fields[3];
    result.time = fields[4];
    result.path = line.mid(pos);
    return result;
}

QString CBListingLine::lastComponent() const
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

quint64 CBListingLine::sizeValue() const
{
    // Only leading digits count: "120K" gives 120. Without any, or with a number beyond 64 bits,
    // toULongLong() gives 0.
    qsizetype digits = 0;
    while (digits < size.size() && size[digits] >= QLatin1Char('0') && size[digits] <= QLatin1Char('9')) {
        ++digits;
    }
    return size.left(digits).toULongLong();
}

QString CBListingLine::shortForm() const
{
    return QStringLiteral("%1 %2 \t%3 %4 %5 %6")
        .arg(permissions, owner, size.rightJustified(9, QLatin1Char(' ')), date, time, lastComponent());
}
