/*
 * Turns strings into GVariant text literals for a gdbus command line and reads the tuples gdbus
 * prints back into QVariants. The writers produce plain ASCII, with everything else escaped.
 * Reading is a recursive descent: parseTuple() gives the trimmed text to a Reader, whose value()
 * picks the kind of value from its first character and hands over to string() or list(), and
 * list() calls value() again for its items. They share one cursor, m_pos, which moves only
 * forward. A nullopt at any depth ends the whole parse.
 */
#include "Platform/SessionBus/GVariantText.h"

namespace GVariantText {

QString stringLiteral(const QString& text)
{
    QString literal = QStringLiteral("'");
    // Works on whole code points, so a character beyond U+FFFF becomes one escape rather than two
    // surrogates: U+1F600 is written as \U0001f600.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (code == '\\' || code == '\'') {
            literal += QLatin1Char('\\');
            literal += QChar(char16_t(code));
        } else if (code >= 0x20 && code < 0x7f) {
            literal += QChar(char16_t(code));
        } else if (code <= 0xffff) {
            literal += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            literal += QStringLiteral("\\U%1").arg(code, 8, 16, QLatin1Char('0'));
        }
    }
    literal += QLatin1Char('\'');
    return literal;
}

QString stringListLiteral(const QStringList& texts)
{
    // An empty array has no item to take its type from, so the annotation names it as an array of
    // strings.
    if (texts.isEmpty()) {
        return QStringLiteral("@as []");
    }
    QStringList items;
    for (const QString& text : texts) {
        items.append(stringLiteral(text));
    }
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {

class Reader
{
public:
    explicit Reader(const QString& text)
        : m_text(text)
    {
    }

    // Reads one value at m_pos and leaves m_pos just behind it; what follows is for the caller to
    // check.
    std::optional<QVariant> value()
    {
        skipSpaces();
        if (atEnd()) {
            return std::nullopt;
        }
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            return string();
        }
        // Arrays and tuples differ only in the bracket that closes them; both become a
        // QVariantList.
        if (c == QLatin1Char('[') || c == QLatin1Char('(')) {
            return list(c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char(')'));
        }
        if (c == QLatin1Char('@')) {
            // A type annotation such as "@as": the value follows.
            while (!atEnd() && !m_text.at(m_pos).isSpace()) {
                ++m_pos;
            }
            return value();
        }
        // A word: a boolean, a number, or a type keyword ("objectpath", "uint32") before the value.
        const int start = m_pos;
        // Signs and dots belong to a word, so that "-1.5e+3" is read as one number.
        while (!atEnd()
               && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == QLatin1Char('.')
                   || m_text.at(m_pos) == QLatin1Char('-') || m_text.at(m_pos) == QLatin1Char('+'))) {
            ++m_pos;
        }
        const QString word = m_text.mid(start, m_pos - start);
        // No value starts with this character. Stopping here also keeps the call at the end of
        // this method from recursing without moving forward.
        if (word.isEmpty()) {
            return std::nullopt;
        }
        if (word == QLatin1String("true") || word == QLatin1String("false")) {
            return QVariant(word == QLatin1String("true"));
        }
        bool ok = false;
        // Integers are tried first, so "42" stays a qlonglong; a number beyond that range falls
        // through to double.
        const qlonglong integer = word.toLongLong(&ok);
        if (ok) {
            return QVariant(integer);
        }
        const double real = word.toDouble(&ok);
        if (ok) {
            return QVariant(real);
        }
        // Any other word is dropped as a type keyword: in "uint32 7" the first pass skips "uint32"
        // and this call returns 7.
        return value();
    }

    bool atEndAfterSpaces()
    {
        skipSpaces();
        return atEnd();
    }

private:
    bool atEnd() const
    {
        return m_pos >= m_text.size();
    }
    void skipSpaces()
    {
        while (!atEnd() && m_text.at(m_pos).isSpace()) {
            ++m_pos;
        }
    }

    // Expects m_pos on the opening bracket. Each turn reads an item, then needs a comma or the
    // closing bracket; anything else, or the end of the text, fails the list.
    std::optional<QVariant> list(QChar close)
    {
        ++m_pos;
        QVariantList items;
        skipSpaces();
        // The empty list is settled before the loop, because value() fails on a closing bracket.
        if (!atEnd() && m_text.at(m_pos) == close) {
            ++m_pos;
            return QVariant(items);
        }
        for (;;) {
            const auto item = value();
            if (!item) {
                return std::nullopt;
            }
            items.append(*item);
            skipSpaces();
            if (atEnd()) {
                return std::nullopt;
            }
            if (m_text.at(m_pos) == QLatin1Char(',')) {
                ++m_pos;
                skipSpaces();
                // A one-element tuple ends in ",)".
                if (!atEnd() && m_text.at(m_pos) == close) {
                    ++m_pos;
                    return QVariant(items);
                }
                continue;
            }
            if (m_text.at(m_pos) == close) {
                ++m_pos;
                return QVariant(items);
            }
            return std::nullopt;
        }
    }

    std::optional<QVariant> string()
    {
        // Either quote may open the string, and only the same one closes it, so "it's" in double
        // quotes needs no escape.
        const QChar quote = m_text.at(m_pos++);
        QList<uint> codes;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == quote) {
                return QVariant(QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()), codes.size()));
            }
            if (c != QLatin1Char('\\')) {
                // Joins a surrogate pair into one code point, since codes is converted as UCS-4 at
                // the end.
                if (c.isHighSurrogate() && !atEnd() && m_text.at(m_pos).isLowSurrogate()) {
                    codes.append(QChar::surrogateToUcs4(c, m_text.at(m_pos++)));
                } else {
                    codes.append(c.unicode());
                }
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'n':
                codes.append('\n');
                break;
            case 't':
                codes.append('\t');
                break;
            case 'r':
                codes.append('\r');
                break;
            case 'a':
                codes.append('\a');
                break;
            case 'b':
                codes.append('\b');
                break;
            case 'f':
                codes.append('\f');
                break;
            case 'v':
                codes.append('\v');
                break;
            case 'u':
            case 'U': {
                const int digits = e == QLatin1Char('u') ? 4 : 8;
                bool ok = false;
                const uint code = m_text.mid(m_pos, digits).toUInt(&ok, 16);
                // mid() returns fewer characters near the end of the text, and those could still
                // parse as hex; the length check rejects such a cut-off escape.
                if (!ok || m_pos + digits > m_text.size()) {
                    return std::nullopt;
                }
                m_pos += digits;
                codes.append(code);
                break;
            }
            default:
                codes.append(e.unicode());
                break;
            }
        }
        return std::nullopt;
    }

    // Only a reference: the string must outlive the Reader, as the local in parseTuple() does.
    const QString& m_text;
    int m_pos = 0;
};

} // namespace

std::optional<QVariantList> parseTuple(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('('))) {
        return std::nullopt;
    }
    Reader reader(trimmed);
    const auto tuple = reader.value();
    // Text left over after the closing bracket, as in "(true,) x", makes the whole reply
    // unreadable.
    if (!tuple || !reader.atEndAfterSpaces()) {
        return std::nullopt;
    }
    return tuple->toList();
}

} // namespace GVariantText
