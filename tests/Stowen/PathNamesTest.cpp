#include "Stowen/Model/PathNames.h"

#include "Stowen/Tasks/CBListingLine.h"

#include <gtest/gtest.h>

namespace {

struct CodecRow
{
    const char* name;
    QByteArray bytes;
    QString text;
};

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list) {
        s.append(QChar(u));
    }
    return s;
}

class FileNameCodec : public ::testing::TestWithParam<CodecRow>
{
};

std::string rowName(const ::testing::TestParamInfo<CodecRow>& info)
{
    return info.param.name;
}

} // namespace

// Each name of the disk reads as one text and that text names the same bytes again.
TEST_P(FileNameCodec, DecodesAndEncodesBackToTheSameBytes)
{
    const CodecRow& row = GetParam();
    const QString decoded = PathNames::decodeFileName(row.bytes);
    EXPECT_EQ(decoded, row.text);
    EXPECT_EQ(PathNames::encodeFileName(decoded), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    PathNames,
    FileNameCodec,
    ::testing::Values(
        CodecRow {"Empty", "", ""},
        CodecRow {"Ascii", "plain.txt", "plain.txt"},
        CodecRow {"Utf8", "caf\xc3\xa9 \xe2\x82\xac.txt", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac.txt")},
        CodecRow {"Utf8OutsideTheBmp", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
        CodecRow {"Latin1", "latin1-\xe9t\xe9.txt", QStringLiteral("latin1-") + units({0xdce9}) + "t" + units({0xdce9}) + ".txt"},
        CodecRow {"MixedValidAndInvalid", "\xc3\xa9\xe9\xc3\xa9", units({0xe9, 0xdce9, 0xe9})},
        CodecRow {"TruncatedSequenceAtTheEnd", "a\xe2\x82", units({'a', 0xdce2, 0xdc82})},
        CodecRow {"BadLeadThenValid", "\xff\xc3\xa9", units({0xdcff, 0xe9})},
        CodecRow {"Overlong", "\xc0\xaf", units({0xdcc0, 0xdcaf})},
        CodecRow {"OverlongThreeBytes", "\xe0\x80\xaf", units({0xdce0, 0xdc80, 0xdcaf})},
        // An encoded surrogate is not valid UTF-8: its bytes are kept, not the surrogate it spells.
        CodecRow {"EncodedSurrogate", "\xed\xb2\x80", units({0xdced, 0xdcb2, 0xdc80})},
        CodecRow {"BeyondUnicode", "\xf4\x90\x80\x80", units({0xdcf4, 0xdc90, 0xdc80, 0xdc80})},
        CodecRow {"LoneContinuation", "x\x80y", units({'x', 0xdc80, 'y'})}),
    rowName);

// Every byte value that a name can hold survives alone and between ASCII.
TEST(FileNameCodecBytes, EveryByteValueRoundTrips)
{
    for (int b = 1; b <= 0xff; ++b) {
        if (b == '/') {
            continue;
        }
        const QByteArray alone(1, char(b));
        const QByteArray framed = QByteArray("a") + char(b) + "z";
        EXPECT_EQ(PathNames::encodeFileName(PathNames::decodeFileName(alone)), alone) << b;
        EXPECT_EQ(PathNames::encodeFileName(PathNames::decodeFileName(framed)), framed) << b;
        EXPECT_EQ(PathNames::decodeFileName(alone).size(), 1) << b;
    }
}

// Texts that no disk name gives still encode to something: a lone surrogate outside the escape range
// becomes U+FFFD, never a byte that could name another file.
TEST(FileNameCodecBytes, LoneSurrogatesNotFromTheDiskEncodeAsReplacement)
{
    const QByteArray replacement("\xef\xbf\xbd");
    EXPECT_EQ(PathNames::encodeFileName(units({'a', 0xd800, 'b'})), "a" + replacement + "b");
    EXPECT_EQ(PathNames::encodeFileName(units({0xdc7f})), replacement);
    EXPECT_EQ(PathNames::encodeFileName(units({0xdd00})), replacement);
    // A real pair stays one character.
    EXPECT_EQ(PathNames::encodeFileName(units({0xd83d, 0xde00})), "\xf0\x9f\x98\x80");
}

// A name in a log line: one line, whatever it holds, and a text that only that name gives (the
// archiver's unescaping reads the bytes back from it). Names that look alike once decoded, a byte that
// is not UTF-8 and U+FFFD, a line feed and a backslash followed by "n", stay apart.
TEST(PrintableName, StaysOnOneLineAndGivesItsBytesBack)
{
    const struct
    {
        QByteArray bytes;
        QString shown;
    } rows[] = {
        {"plain name.txt", QStringLiteral("plain name.txt")},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"l\nf", QStringLiteral("l\\nf")},
        {"l\\nf", QStringLiteral("l\\\\nf")},
        {"t\ta\rb\a\b\f\v", QStringLiteral("t\\ta\\rb\\a\\b\\f\\v")},
        {QByteArray("n\x01\x7f\x1b", 4), QStringLiteral("n\\001\\177\\033")},
        {"n\xffx", QStringLiteral("n\\377x")},
        {"n\xef\xbf\xbdx", QString::fromUtf8("n\xef\xbf\xbdx")},
        {"lat\xe9", QStringLiteral("lat\\351")},
        {"a\xe2\x80\xa8z", QStringLiteral("a\\342\\200\\250z")}, // line separator
        {"a\xc2\x85z", QStringLiteral("a\\302\\205z")}, // next line, a control character
        {"a\xe2\x80\x8bz", QStringLiteral("a\\342\\200\\213z")}, // zero width space: unseen
        {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"x\xe2\x82", QStringLiteral("x\\342\\202")}, // cut short
    };
    for (const auto& row : rows) {
        const QString shown = PathNames::printableName(row.bytes);
        EXPECT_EQ(shown, row.shown) << row.bytes.toStdString();
        EXPECT_EQ(CBListingLine::unescape(shown.toUtf8()), row.bytes) << row.bytes.toStdString();
    }
}
