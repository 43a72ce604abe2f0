/*
 * Feeds bytes to the splitter in pieces and checks that lines come out whole, with their end
 * character, and that decoding copes with bytes that are not UTF-8.
 */
#include "Platform/Process/LineSplitter.h"

#include <gtest/gtest.h>

TEST(LineSplitterTest, CutsAtLineFeedsAndCarriageReturnsAcrossPieces)
{
    LineSplitter splitter;
    EXPECT_TRUE(splitter.append("first li").isEmpty());
    const QList<QByteArray> lines = splitter.append("ne\nprogress 10%\rprogress 20%\r\nlast");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0), QByteArray("first line\n"));
    EXPECT_EQ(lines.at(1), QByteArray("progress 10%\r"));
    EXPECT_EQ(lines.at(2), QByteArray("progress 20%\r"));
    // The carriage return already ended the line before, so the line feed of a "\r\n" pair comes
    // out as a line of its own.
    EXPECT_EQ(lines.at(3), QByteArray("\n"));
    EXPECT_TRUE(splitter.hasRest());
    EXPECT_EQ(splitter.takeRest(), QByteArray("last"));
    EXPECT_FALSE(splitter.hasRest());
}

TEST(LineSplitterTest, ACharacterCutBetweenReadsIsKeptWhole)
{
    // "Größe.txt" with the two bytes of "ö" arriving in different reads.
    const QByteArray name = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                              "e.txt\n")
                                .toUtf8();
    LineSplitter splitter;
    // Three bytes are "G", "r" and the first half of "ö".
    QList<QByteArray> lines = splitter.append(name.left(3));
    EXPECT_TRUE(lines.isEmpty());
    lines = splitter.append(name.mid(3));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(LineSplitter::decode(lines.at(0)),
              QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                "e.txt\n"));
}

TEST(LineSplitterTest, InvalidBytesAreReplacedAndDecodingGoesOn)
{
    // The byte e9 would open a longer UTF-8 sequence, but a blank follows: it alone becomes U+FFFD
    // and the blank stays.
    const QString text = LineSplitter::decode(QByteArray("caf\xe9 ok\n"));
    EXPECT_EQ(text, QString::fromUtf8("caf\xef\xbf\xbd ok\n"));
}
