/*
 * Turns file names from bytes into text and back without losing bytes that are not UTF-8, writes
 * names for log lines, and resolves the links of absolute paths. validSequence decides for both
 * decodeFileName and printableName which bytes form a character, so the two agree on where a
 * broken sequence lies. resolvedPath takes its text to bytes with encodeFileName, works on bytes,
 * and comes back through decodeFileName, so an escaped byte in a path survives the trip. No state
 * is kept between calls.
 */
#include "Platform/Files/FileNames.h"

#include <QList>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace FileNames {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // an escaped byte b (0x80..0xFF) is kEscapeBase + b

// The length of the valid UTF-8 sequence at `at` (shortest form, no encoded surrogate, at most
// U+10FFFF) and its code point, or 0 when the bytes there are no such sequence.
int validSequence(const unsigned char* at, qsizetype left, char32_t& code)
{
    const unsigned char lead = at[0];
    int length;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and leads above
    // 0xF4 would pass U+10FFFF. A stray continuation byte (0x80..0xBF) also falls through to the 0
    // below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to at[length - 1]; a sequence cut off by the end
    // of the name counts as invalid.
    if (left < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // U+00E9.
        code = (code << 6) | (at[i] & 0x3F);
    }
    // E0 80 AF comes to 0x2F, below its minimum of 0x800, and is refused. ED A0 80 comes to U+D800
    // and is refused too: encoded surrogates let through would be confused with the escapes of
    // decodeFileName.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Does not check for surrogates or values above U+10FFFF; the caller sorts those out first. U+20AC
// gives E2 82 AC.
void appendUtf8(QByteArray& out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

void appendOctal(QString& out, unsigned char byte)
{
    // Three digits even for small bytes, so that a digit following in the name cannot be read as
    // part of the escape.
    out += QLatin1Char('\\');
    out += QLatin1Char(char('0' + (byte >> 6)));
    out += QLatin1Char(char('0' + ((byte >> 3) & 7)));
    out += QLatin1Char(char('0' + (byte & 7)));
}

// Whether a character can stand in a log line as it is: it prints, it breaks no line, and it is seen.
bool printsAsItIs(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// The components of an absolute path without "", "." and ".."; ".." takes away the one before it, and
// nothing at the top.
QList<QByteArray> cleanComponents(const QByteArray& path)
{
    // "/a//b/../c/" leaves "a" and "c".
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
            continue;
        }
        parts << part;
    }
    return parts;
}

QByteArray joined(const QList<QByteArray>& parts, qsizetype count)
{
    // Joins the first count parts, so count must not exceed their number; a count of 0 gives "/".
    QByteArray path;
    for (qsizetype i = 0; i < count; ++i) {
        path += '/' + parts.at(i);
    }
    return path.isEmpty() ? QByteArray("/") : path;
}

} // namespace

QString printableName(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString out;
    out.reserve(size);
    for (qsizetype pos = 0; pos < size;) {
        const unsigned char byte = data[pos];
        if (byte < 0x80) {
            static const char letters[] = "abtnvfr"; // the escapes of 7 to 13
            if (byte == '\\') {
                out += QLatin1String("\\\\");
            } else if (byte >= 0x20 && byte < 0x7f) {
                out += QLatin1Char(char(byte));
            } else if (byte >= '\a' && byte <= '\r') {
                out += QLatin1Char('\\');
                // A line feed is 10, and 10 - 7 = 3 picks 'n'.
                out += QLatin1Char(letters[byte - '\a']);
            } else {
                // The other control bytes and 0x7F: an escape character (0x1B) becomes "\033".
                appendOctal(out, byte);
            }
            ++pos;
            continue;
        }
        char32_t code = 0;
        const int length = validSequence(data + pos, size - pos, code);
        if (length > 0 && printsAsItIs(code)) {
            out += QString::fromUcs4(&code, 1);
        } else {
            // A valid character that does not print has all its bytes escaped, U+200B as
            // "\342\200\213". A length of 0 escapes just the one bad byte, and the scan resumes
            // right after it.
            for (int i = 0; i < std::max(length, 1); ++i) {
                appendOctal(out, data[pos + i]);
            }
        }
        pos += std::max(length, 1);
    }
    return out;
}

QString decodeFileName(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype ascii = 0;
    while (ascii < size && data[ascii] < 0x80) {
        ++ascii;
    }
    // For bytes below 0x80 Latin-1 and UTF-8 agree, so the common plain name skips the decoder.
    if (ascii == size) {
        return QString::fromLatin1(bytes);
    }
    QString out;
    out.reserve(size);
    out.append(QLatin1String(bytes.constData(), ascii));
    for (qsizetype pos = ascii; pos < size;) {
        if (data[pos] < 0x80) {
            out.append(QChar(char16_t(data[pos])));
            ++pos;
            continue;
        }
        char32_t code = 0;
        if (const int length = validSequence(data + pos, size - pos, code)) {
            // A high surrogate is written here only with its low half, so an escape, which is a
            // lone low surrogate, cannot be mistaken for half of a pair when the name is encoded
            // again.
            if (QChar::requiresSurrogates(code)) {
                out.append(QChar(QChar::highSurrogate(code)));
                out.append(QChar(QChar::lowSurrogate(code)));
            } else {
                out.append(QChar(char16_t(code)));
            }
            pos += length;
        } else {
            // One byte at a time: what follows a bad lead byte may begin a valid sequence again.
            out.append(QChar(char16_t(kEscapeBase + data[pos])));
            ++pos;
        }
    }
    return out;
}

QByteArray encodeFileName(const QString& name)
{
    const qsizetype size = name.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(name.utf16());
    bool plain = true;
    for (qsizetype i = 0; i < size && plain; ++i) {
        plain = !QChar::isSurrogate(units[i]);
    }
    // Without a surrogate there is neither an escape nor a pair to treat specially, and Qt's own
    // conversion gives the same bytes.
    if (plain) {
        return name.toUtf8();
    }
    QByteArray out;
    // Enough for the worst case: one unit gives at most three bytes, and a pair gives four for two
    // units.
    out.reserve(size * 3);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        // Pairs are tested before escapes because their low halves can lie in the escape range:
        // U+1F480 is D83D DC80, and its second unit alone would come out as the byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1]));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            out.append(char(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

QString resolvedPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return QString();
    }
    const QList<QByteArray> parts = cleanComponents(encodeFileName(path));
    // The longest leading part that exists; what does not exist yet cannot be a link.
    for (qsizetype count = parts.size(); count >= 0; --count) {
        // realpath allocates the result itself when given no buffer, hence std::free as the
        // deleter.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined(parts, count).constData(), nullptr),
                                                               &std::free);
        if (!real) {
            continue;
        }
        // With "/a" a link to "/x" and "b" missing, "/a/b/c" fails at counts 3 and 2, resolves to
        // "/x" at 1, and ends as "/x/b/c".
        QByteArray result(real.get());
        for (qsizetype i = count; i < parts.size(); ++i) {
            // Only a resolved "/" ends in a slash already; adding another would give "//b".
            if (!result.endsWith('/')) {
                result += '/';
            }
            result += parts.at(i);
        }
        return decodeFileName(result);
    }
    // Reached only when not even "/" resolves.
    return decodeFileName(joined(parts, parts.size()));
}

} // namespace FileNames
