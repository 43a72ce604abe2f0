/*
 * Turns a burner's text report into one DiscMediaFacts value. parse() splits each line at its
 * first colon and picks out the keys it knows; the free space may be stated in several places, so
 * those amounts wait in local variables until the whole report has been read. The helpers turn
 * block counts and amounts with a unit letter into bytes and answer -1 for a number that cannot be
 * used, which the final choice of free space passes over. mediaKind() cuts the type down to its
 * family, and parse() uses that to decide whether the medium can be erased.
 */
#include "Platform/DiscRecording/DiscMediaFacts.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// "Media summary: 2 sessions, 447 data blocks,  894k data, 1024k free" gives amounts with a unit
// letter; the block counts are exact and preferred where a report has them.
qint64 parseAmount(const QString& text)
{
    // Reads the number at the start and one unit letter after it, if there is one: "1024k free"
    // gives 1024 and "k", so 1048576 bytes. Without a unit letter the number is taken as bytes.
    static const QRegularExpression amount(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*([kmgtKMGT]?)"));
    const auto match = amount.match(text);
    // Text that does not start with a number counts as 0, not as unknown (-1).
    if (!match.hasMatch()) {
        return 0;
    }
    double value = match.captured(1).toDouble();
    const QString unit = match.captured(2).toLower();
    switch (unit.isEmpty() ? 0 : unit.at(0).unicode()) {
    case 'k':
        value *= 1024.0;
        break;
    case 'm':
        value *= 1024.0 * 1024.0;
        break;
    case 'g':
        value *= 1024.0 * 1024.0 * 1024.0;
        break;
    case 't':
        value *= 1024.0 * 1024.0 * 1024.0 * 1024.0;
        break;
    default:
        break;
    }
    // The range is checked before the cast, because converting a double that does not fit into
    // qint64 is undefined.
    if (!(value >= 0 && value <= double(DiscMediaFacts::kMaxBytes))) {
        return -1;
    }
    return qint64(value);
}

// A block count in bytes; -1 for a count that is not one or too large to be real.
qint64 blocksToBytes(const QString& digits)
{
    bool ok = false;
    const qint64 blocks = digits.toLongLong(&ok);
    // The limit is divided rather than the count multiplied, so the product below cannot overflow:
    // 2^53 / 2048 allows up to 2^42 blocks.
    if (!ok || blocks < 0 || blocks > DiscMediaFacts::kMaxBytes / DiscMediaFacts::kBlockSize) {
        return -1;
    }
    return blocks * DiscMediaFacts::kBlockSize;
}

// "512s" -> 512 blocks in bytes; -1 when the text holds no block count.
qint64 parseBlockBytes(const QString& text)
{
    static const QRegularExpression blocks(QStringLiteral("^\\s*([0-9]+)s\\b"));
    const auto match = blocks.match(text);
    return match.hasMatch() ? blocksToBytes(match.captured(1)) : -1;
}

}

QString DiscMediaFacts::mediaKind() const
{
    if (mediaType.startsWith(QLatin1String("stdio"))) {
        return QStringLiteral("Image");
    }
    // Capital letters, an optional sign, more capitals and an optional "/DL": "DVD-R sequential
    // recording" gives "DVD-R". A type that does not fit the pattern is returned whole.
    static const QRegularExpression kind(QStringLiteral("^([A-Z]+[-+]?[A-Z]*(?:/DL)?)"));
    const auto match = kind.match(mediaType);
    return match.hasMatch() ? match.captured(1) : mediaType;
}

DiscMediaFacts DiscMediaFacts::parse(const QString& report)
{
    DiscMediaFacts facts;
    bool sawStatus = false;
    // -1 stands for "not reported", which must stay distinct from 0, a real answer for a full
    // disc.
    qint64 mediaSpace = -1;
    qint64 writableBytes = -1;
    qint64 summaryFree = -1;

    const QStringList lines = report.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        // Splitting at the first colon leaves further colons in the value, so a volume name may
        // contain them.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();

        if (key == QLatin1String("Media current")) {
            // An empty type makes the report count as "no medium" after the loop, whatever its
            // status line says.
            if (value.startsWith(QLatin1String("is not"))) {
                facts.mediaType.clear();
            } else {
                facts.mediaType = value;
            }
        } else if (key == QLatin1String("Media status")) {
            sawStatus = true;
            const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            State state = State::Unknown;
            // One status line can hold several statements: "is blank, is erasable" sets the state
            // to Blank and also the erasable flag. Parts that are not recognised change nothing,
            // so a line without a known state ends as Unknown.
            for (const QString& rawPart : parts) {
                const QString part = rawPart.trimmed();
                if (part.startsWith(QLatin1String("is blank"))) {
                    state = State::Blank;
                } else if (part == QLatin1String("is appendable")) {
                    state = State::Appendable;
                } else if (part == QLatin1String("is closed")) {
                    state = State::Closed;
                } else if (part == QLatin1String("is not present")) {
                    state = State::NoMedium;
                } else if (part == QLatin1String("is erasable")) {
                    facts.erasable = true;
                }
            }
            facts.state = state;
        } else if (key == QLatin1String("Media summary")) {
            // "N sessions, B data blocks, D data, F free"
            const QStringList parts = value.split(QLatin1Char(','));
            for (const QString& rawPart : parts) {
                const QString part = rawPart.trimmed();
                if (part.endsWith(QLatin1String(" sessions")) || part.endsWith(QLatin1String(" session"))) {
                    facts.sessions = part.section(QLatin1Char(' '), 0, 0).toInt();
                } else if (part.endsWith(QLatin1String(" data blocks"))) {
                    // A count that cannot be used comes back as -1 and is stored as 0, so
                    // dataBytes stays non-negative.
                    facts.dataBytes = qMax<qint64>(0, blocksToBytes(part.section(QLatin1Char(' '), 0, 0)));
                } else if (part.endsWith(QLatin1String(" free"))) {
                    summaryFree = parseAmount(part);
                }
            }
        } else if (key == QLatin1String("Media blocks")) {
            // "512 readable , 512 writable , 1024 overall"
            static const QRegularExpression writable(QStringLiteral("([0-9]+)\\s+writable"));
            const auto match = writable.match(value);
            if (match.hasMatch()) {
                writableBytes = blocksToBytes(match.captured(1));
            }
        } else if (key == QLatin1String("Media space")) {
            mediaSpace = parseBlockBytes(value);
        } else if (key == QLatin1String("ISO session")) {
            // "  2 ,       224 ,       270s , Volume name" (the name may hold commas)
            const QString name = value.section(QLatin1Char(','), 3).trimmed();
            // Each session line overwrites the name, so the last one in the report remains. Taking
            // everything from the fourth field on keeps the commas inside a name.
            facts.volumeName = name;
        }
    }

    if (!sawStatus || facts.mediaType.isEmpty()) {
        facts.state = State::NoMedium;
    }
    // A fresh value is returned so that sessions, sizes or a name picked up on the way do not
    // appear beside an absent medium.
    if (!facts.isPresent()) {
        return DiscMediaFacts();
    }

    // These names must match the results of mediaKind() exactly. The list adds to what the status
    // line said and does not clear a flag set there.
    static const QStringList erasableKinds = {QStringLiteral("CD-RW"),
                                              QStringLiteral("DVD-RW"),
                                              QStringLiteral("DVD+RW"),
                                              QStringLiteral("DVD-RAM"),
                                              QStringLiteral("BD-RE"),
                                              QStringLiteral("Image")};
    if (erasableKinds.contains(facts.mediaKind())) {
        facts.erasable = true;
    }

    // The order matters: a closed disc has no free space even if the report gives an amount.
    // Otherwise the first known amount wins, and 0 counts as known. If none is known, freeBytes
    // keeps its default of 0.
    if (facts.state == State::Closed) {
        facts.freeBytes = 0;
    } else if (mediaSpace >= 0) {
        facts.freeBytes = mediaSpace;
    } else if (writableBytes >= 0) {
        facts.freeBytes = writableBytes;
    } else if (summaryFree >= 0) {
        facts.freeBytes = summaryFree;
    }
    return facts;
}
