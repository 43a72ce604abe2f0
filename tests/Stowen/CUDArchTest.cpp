/*
 * Pins the archive's byte format and its behaviour on errors by writing files to a temporary
 * folder and comparing bytes or reading them back. Numbers are big-endian; a string is a count of
 * UTF-16 units followed by the units in little-endian order. An extended block starts with 13
 * bytes: its type, then the offsets of its end, first child and next sibling, with FFFFFFFF for no
 * such block. Blocks open and close as a stack. A writer fills a temporary file, named with an
 * added "~", and Close puts it in place of the old one.
 */
#include "Stowen/Files/CUDArch.h"

#include "Stowen/Files/CBackupFileHeader.h"
#include "testsupport/ScratchMount.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Spaces in the text only group the fields and drop out before decoding.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// An unreadable file gives an empty array, so a match with non-empty bytes also proves that the
// file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file closes on return, which flushes the data before an archive opens the same path.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class CUDArchTest : public ::testing::Test
{
protected:
    QString file(const QString& name = QStringLiteral("Project.bif")) const
    {
        return m_dir.filePath(name);
    }
    // Deleted with its contents when the fixture goes, after the test body and its archives are
    // done.
    QTemporaryDir m_dir;
};

// The file header takes 20 bytes: 8 of text and three 4-byte numbers. Block 1 starts at 20, holds
// nothing and ends at 33 (0x21), where block 2 starts, so its end and its sibling link are equal.
// Block 2 ends at 33 + 13 + 4 = 50 (0x32).
TEST_F(CUDArchTest, DefaultHeaderWithTwoTopBlocksIsExactlyTheKnownBytes)
{
    CUDArch archive(file(), CUDArch::WriteMain);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_TRUE(QFile::exists(file() + "~"));
    CBackupFileHeader header;
    ASSERT_TRUE(header.save(archive));
    // The version in the header and the one the archive works with must agree: 16 here, written as
    // 00000010.
    EXPECT_EQ(archive.m_nDataVersion, 16);
    EXPECT_TRUE(archive.BeginBlock(1));
    archive.EndBlock();
    EXPECT_TRUE(archive.BeginBlock(2));
    archive << int32_t(0);
    archive.EndBlock();
    ASSERT_TRUE(archive.Close());

    EXPECT_FALSE(QFile::exists(file() + "~"));
    const QByteArray expected = QByteArray("BTR BIN ")
        + hex("00000001 00000010 00000000"
              "01 00000021 FFFFFFFF 00000021"
              "02 00000032 FFFFFFFF FFFFFFFF 00000000");
    ASSERT_EQ(expected.size(), 50);
    EXPECT_EQ(readAll(file()).toHex(' '), expected.toHex(' '));
}

// Each row goes into a fresh file without a file header, so the expected bytes start at offset 0
// and block ends count from there.
TEST_F(CUDArchTest, ValueEncodings)
{
    struct Row
    {
        const char* name;
        std::function<void(CUDArch&)> write;
        const char* bytes;
    };
    const Row rows[] = {
        {"string Ab",
         [](CUDArch& a) {
             a << QStringLiteral("Ab");
         },
         "00000002 41006200"},
        {"empty string",
         [](CUDArch& a) {
             a << QStringLiteral("");
         },
         "00000000"},
        {"null string",
         [](CUDArch& a) {
             // Null and empty strings share one encoding, a count of 0.
             a << QString();
         },
         "00000000"},
        {"non-BMP string",
         [](CUDArch& a) {
             // A character beyond 16 bits takes two units, so the count is 2: D83D and DE00, each
             // with its low byte first.
             a << QString::fromUtf8("\xF0\x9F\x98\x80");
         },
         "00000002 3DD8 00DE"},
        {"int32 16",
         [](CUDArch& a) {
             a << int32_t(16);
         },
         "00000010"},
        {"int32 -2",
         [](CUDArch& a) {
             a << int32_t(-2);
         },
         "FFFFFFFE"},
        {"int16 18",
         [](CUDArch& a) {
             a << int16_t(18);
         },
         "0012"},
        {"bool true",
         [](CUDArch& a) {
             a << true;
         },
         "01"},
        {"bool false",
         [](CUDArch& a) {
             a << false;
         },
         "00"},
        {"uint64",
         [](CUDArch& a) {
             a << uint64_t(0x0102030405060708ULL);
         },
         "0102030405060708"},
        {"float 1",
         [](CUDArch& a) {
             a << 1.0f;
         },
         "3F800000"},
        {"double 1",
         [](CUDArch& a) {
             a << 1.0;
         },
         "3FF0000000000000"},
        {"revers write",
         [](CUDArch& a) {
             // The four bytes go out in the reverse of their order in memory; on a little-endian
             // machine that puts 11 first.
             const uint32_t v = 0x11223344;
             a.ReversWrite(&v, 4);
         },
         "11223344"},
        {"byte string",
         [](CUDArch& a) {
             // Byte strings count bytes and are stored without conversion to UTF-16.
             a.WriteStdString("xy");
         },
         "00000002 7879"},
        {"null date",
         [](CUDArch& a) {
             // A null date is stored as 0 seconds, the same value as the start of 1970.
             a << QDateTime();
         },
         "0000000000000000"},
        {"date 1.5 s",
         [](CUDArch& a) {
             // Dates are seconds since 1970 as a double, so 1500 ms becomes 1.5.
             a << QDateTime::fromMSecsSinceEpoch(1500, QTimeZone::utc());
         },
         "3FF8000000000000"},
        {"simple block",
         [](CUDArch& a) {
             // Type 0x80 gets a short header of 5 bytes, type and end without links. With 1 byte
             // of data the end is 6.
             a.BeginBlock(0x80);
             a << uint8_t(7);
             a.EndBlock();
         },
         "80 00000006 07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            CUDArch archive(file(), CUDArch::WriteMain);
            ASSERT_TRUE(archive.isOpen());
            row.write(archive);
            // Close has to succeed before the bytes are compared: until then the target name still
            // holds the file of the row before.
            ASSERT_TRUE(archive.Close());
        }
        EXPECT_EQ(readAll(file()).toHex(' '), hex(row.bytes).toHex(' '));
    }
}

// A project-like tree: properties, then children with an item, a folder item and the folder's children.
void writeTree(CUDArch& a)
{
    CBackupFileHeader header;
    // A failed ASSERT in a helper returns from the helper only, so the calling test still goes on
    // to its own checks.
    ASSERT_TRUE(header.save(a));
    a.BeginBlock(1);
    // The reading test must name the same types in the same order, because values are stored
    // without type tags.
    a << QStringLiteral("Name") << int32_t(-1) << QDateTime::fromMSecsSinceEpoch(1234567890123) << QDateTime()
      << QString::fromUtf8("Grüße 😀") << QString() << true << 2.5f << -0.25 << uint16_t(65535) << uint64_t(1)
      << int64_t(-3) << uint8_t(0xAB);
    // The embedded zero byte shows that the stored length, not a terminator, decides where the
    // string ends.
    a.WriteStdString(std::string("a\0b", 3));
    a.EndBlock();
    a.BeginBlock(2);
    // The count covers the two named entries, while this block gets three child blocks: two items
    // and the folder's own children.
    a << int32_t(2);
    a << QStringLiteral("/file");
    a.BeginBlock(3);
    a << int32_t(10);
    a.EndBlock();
    a << QStringLiteral("/folder");
    a.BeginBlock(3);
    a << int32_t(20) << int32_t(21); // a field that older readers do not know
    a.EndBlock();
    a.BeginBlock(2);
    a << int32_t(1) << QStringLiteral("inner");
    // An item without fields is just its 13-byte header.
    a.BeginBlock(3);
    a.EndBlock();
    a.EndBlock();
    a.EndBlock();
}

TEST_F(CUDArchTest, TreeRoundTripSkipsUnknownFieldsAndLinksBlocks)
{
    {
        CUDArch archive(file(), CUDArch::WriteMain);
        ASSERT_TRUE(archive.isOpen());
        writeTree(archive);
        ASSERT_TRUE(archive.Close());
    }

    CUDArch a(file(), CUDArch::ReadMain);
    ASSERT_TRUE(a.isOpen());
    // Starts with zeros, so that the values checked below can only come from the file.
    CBackupFileHeader header(0, 0, 0);
    ASSERT_TRUE(header.load(a));
    EXPECT_EQ(header.m_nMagic, CBackupFileHeader::kMagic);
    EXPECT_EQ(header.m_nKind, CBackupFileHeader::kKindMain);
    EXPECT_EQ(header.m_nVersion, 1);
    EXPECT_EQ(a.m_nDataVersion, 16);

    EXPECT_FALSE(a.BeginBlock(2)); // wrong type: nothing consumed
    // 20 is the first byte after the file header, where the type byte of block 1 stands.
    EXPECT_EQ(a.pos(), 20);
    ASSERT_TRUE(a.BeginBlock(1));
    QString name, unicode, nilString;
    int32_t device = 0;
    QDateTime date, nilDate;
    bool flag = false;
    float f = 0;
    double d = 0;
    uint16_t u16 = 0;
    uint64_t u64 = 0;
    int64_t i64 = 0;
    uint8_t byte = 0;
    std::string bytes;
    a >> name >> device >> date >> nilDate >> unicode >> nilString >> flag >> f >> d >> u16 >> u64 >> i64 >> byte;
    a.ReadStdString(bytes);
    EXPECT_EQ(name, "Name");
    EXPECT_EQ(device, -1);
    // The milliseconds survive the trip through a double: 1234567890.123 seconds.
    EXPECT_EQ(date.toMSecsSinceEpoch(), 1234567890123);
    EXPECT_EQ(nilDate.toMSecsSinceEpoch(), 0); // nil comes back as the 1970 reference date
    EXPECT_EQ(unicode, QString::fromUtf8("Grüße 😀"));
    // A count of 0 reads as a null string, so an empty one written here would come back null too.
    EXPECT_TRUE(nilString.isNull());
    EXPECT_TRUE(flag);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(u64, 1u);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    // The file goes on after this block, so the refusal comes from the block's end and not from
    // the end of the file.
    EXPECT_THROW(a >> byte, CUDArchError); // the block is used up
    a.EndBlock();

    ASSERT_TRUE(a.BeginBlock(2));
    int32_t count = 0, value = 0;
    QString path;
    a >> count >> path;
    ASSERT_TRUE(a.BeginBlock(3));
    a >> value;
    EXPECT_EQ(value, 10);
    a.EndBlock();
    a >> path;
    EXPECT_EQ(path, "/folder");
    ASSERT_TRUE(a.BeginBlock(3));
    a >> value; // reads fewer fields than were written
    EXPECT_EQ(value, 20);
    // EndBlock moves to the stored end, past the unread 21, so that the next BeginBlock finds a
    // type byte.
    a.EndBlock();
    ASSERT_TRUE(a.BeginBlock(2)); // the folder's children, read as a top-level-only reader does
    // Passes over the count, the name and the inner item without opening them. EndBlock is still
    // needed to leave the block.
    a.JumpToEndBlock();
    a.EndBlock();
    a.EndBlock();
    // Block 2 was the last thing written, so leaving it ends exactly at the file's size.
    EXPECT_EQ(a.pos(), readAll(file()).size());
    EXPECT_TRUE(a.Close());
    // A second Close has nothing left to close and reports false.
    EXPECT_FALSE(a.Close());

    // Links: block 1 -> block 2; block 2's first child is the first item, whose sibling is the
    // folder item, whose sibling is the folder's children block.
    const QByteArray raw = readAll(file());
    // Reads a stored offset straight from the bytes, independently of the archive's own reading
    // code.
    const auto be32 = [&raw](int at) {
        return qFromBigEndian<uint32_t>(raw.constData() + at);
    };
    // Block 1 starts at 20 and its sibling link lies at +9, after the type (1 byte), the end (4)
    // and the first child (4).
    const uint32_t block2 = be32(20 + 9);
    EXPECT_EQ(uint8_t(raw[block2]), 2);
    EXPECT_EQ(be32(block2 + 9), 0xFFFFFFFFu);
    EXPECT_EQ(be32(block2 + 1), uint32_t(raw.size()));
    const uint32_t item1 = be32(block2 + 5);
    EXPECT_EQ(uint8_t(raw[item1]), 3);
    // The link leads to the type byte of the next block and so passes over the name "/folder",
    // which lies between the two items.
    const uint32_t item2 = be32(item1 + 9);
    EXPECT_EQ(uint8_t(raw[item2]), 3);
    const uint32_t children = be32(item2 + 9);
    EXPECT_EQ(uint8_t(raw[children]), 2);
    EXPECT_EQ(be32(children + 9), 0xFFFFFFFFu);
    const uint32_t inner = be32(children + 5);
    EXPECT_EQ(uint8_t(raw[inner]), 3);
    EXPECT_EQ(be32(inner + 5), 0xFFFFFFFFu);
    EXPECT_EQ(be32(inner + 9), 0xFFFFFFFFu);
}

TEST_F(CUDArchTest, DatesOfOldDataVersionsAreText)
{
    {
        CUDArch archive(file(), CUDArch::WriteMain);
        archive << QStringLiteral("2005-03-14 10:22:33 +0100") << QStringLiteral("2005-03-14 10:22:33 -0530")
                << QString() << QStringLiteral("yesterday") << QStringLiteral("2005-02-30 10:22:33 +0000");
        ASSERT_TRUE(archive.Close());
    }
    CUDArch archive(file(), CUDArch::ReadMain);
    // No file header was written, so the version that selects text dates is set by hand.
    archive.m_nDataVersion = 6;
    QDateTime plus, minus, nil, garbage, badDay;
    // A text that is no date is still read in full, so that the next date starts at the right
    // place.
    archive >> plus >> minus >> nil >> garbage >> badDay;
    EXPECT_EQ(plus, QDateTime(QDate(2005, 3, 14), QTime(9, 22, 33), QTimeZone::utc()));
    // 10:22:33 at -0530 is 15:52:33 in UTC; applying the offset with the wrong sign would give
    // 04:52:33.
    EXPECT_EQ(minus, QDateTime(QDate(2005, 3, 14), QTime(15, 52, 33), QTimeZone::utc()));
    EXPECT_TRUE(nil.isNull());
    EXPECT_TRUE(garbage.isNull());
    // 30 February fits the pattern but is not a day of the calendar.
    EXPECT_TRUE(badDay.isNull());
}

// Blocks far larger than the write and read buffers: headers written out long before they are final
// must still get their ends and links, and values that cross buffer windows must read back whole.
TEST_F(CUDArchTest, LargeNestedBlocksKeepTheirLinks)
{
    // The length varies with i modulo 97, so values and headers fall at changing places in the
    // buffers.
    const auto nameOf = [](int i) {
        return QStringLiteral("item %1 ").arg(i) + QString(i % 97, QLatin1Char('x'));
    };
    constexpr int kItems = 30000;
    {
        CUDArch a(file(), CUDArch::WriteMain);
        ASSERT_TRUE(a.isOpen());
        CBackupFileHeader header;
        ASSERT_TRUE(header.save(a));
        a.BeginBlock(1);
        a.WriteStdString(std::string(3 << 20, 'p')); // a single value larger than either buffer
        a.EndBlock();
        a.BeginBlock(2);
        a << int32_t(kItems);
        for (int i = 0; i < kItems; ++i) {
            a << nameOf(i);
            a.BeginBlock(3);
            a << int32_t(i) << QDateTime::fromMSecsSinceEpoch(qint64(i) * 1000, QTimeZone::utc());
            a.EndBlock();
            if (i % 10000 == 0) { // a folder whose children outgrow the buffer
                // Reached for 0, 10000 and 20000, which makes three folders.
                a.BeginBlock(2);
                for (int j = 0; j < 20000; ++j) {
                    a << nameOf(j);
                    a.BeginBlock(0x80);
                    // Keeps j modulo 256, and the reading loop compares it the same way.
                    a << uint8_t(j);
                    a.EndBlock();
                }
                a.EndBlock();
            }
        }
        a.EndBlock();
        ASSERT_TRUE(a.Close());
    }

    // Read it all back, noting where every extended block starts and ends and who its parent is.
    struct Seen
    {
        // The end stays 0 until the block is left. The parent is an index in seen, or -1 at the
        // top level.
        int64_t start, end;
        int parent;
    };
    // Filled in the order of opening, so a parent comes before its children.
    std::vector<Seen> seen;
    // Indices of the blocks that are open now, innermost last, in step with the archive's own
    // nesting.
    std::vector<int> open;
    CUDArch a(file(), CUDArch::ReadMain);
    ASSERT_TRUE(a.isOpen());
    const auto begin = [&](unsigned char type) {
        // Taken before BeginBlock, which moves past the header when it succeeds.
        const int64_t start = a.pos();
        const bool ok = a.BeginBlock(type);
        if (ok) {
            // The parent is looked up before this block is pushed, or the block would become its
            // own parent.
            seen.push_back({start, 0, open.empty() ? -1 : open.back()});
            open.push_back(int(seen.size()) - 1);
        }
        return ok;
    };
    // EndBlock comes first: the position after it is the block's end, which is later compared with
    // the stored offset.
    const auto end = [&] {
        a.EndBlock();
        seen[size_t(open.back())].end = a.pos();
        open.pop_back();
    };
    CBackupFileHeader header(0, 0, 0);
    ASSERT_TRUE(header.load(a));
    ASSERT_TRUE(begin(1));
    std::string big;
    a.ReadStdString(big);
    EXPECT_EQ(big, std::string(3 << 20, 'p'));
    end();
    ASSERT_TRUE(begin(2));
    int32_t count = 0;
    a >> count;
    ASSERT_EQ(count, kItems);
    for (int i = 0; i < kItems; ++i) {
        QString name;
        int32_t value = -1;
        QDateTime date;
        a >> name;
        ASSERT_EQ(name, nameOf(i));
        ASSERT_TRUE(begin(3));
        a >> value >> date;
        ASSERT_EQ(value, i);
        ASSERT_EQ(date.toMSecsSinceEpoch(), qint64(i) * 1000);
        end();
        if (i % 10000 == 0) {
            ASSERT_TRUE(begin(2));
            for (int j = 0; j < 20000; ++j) {
                a >> name;
                ASSERT_EQ(name, nameOf(j));
                uint8_t byte = 0;
                // Short blocks carry no links, so they are opened directly and stay out of seen.
                ASSERT_TRUE(a.BeginBlock(0x80));
                a >> byte;
                ASSERT_EQ(byte, uint8_t(j));
                a.EndBlock();
            }
            end();
        }
    }
    end();
    const QByteArray raw = readAll(file());
    EXPECT_EQ(a.pos(), raw.size());

    const auto be32 = [&raw](int64_t at) {
        return qFromBigEndian<uint32_t>(raw.constData() + at);
    };
    // Covers 30,005 blocks: two at the top level, 30,000 items and three folders.
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen& block = seen[i];
        ASSERT_EQ(be32(block.start + 1), uint32_t(block.end));
        uint32_t firstChild = 0xFFFFFFFFu;
        uint32_t nextSibling = 0xFFFFFFFFu;
        // If block i has children, the first was opened right after it, so a look at the next
        // entry is enough.
        if (i + 1 < seen.size() && seen[i + 1].parent == int(i)) {
            firstChild = uint32_t(seen[i + 1].start);
        }
        // The next sibling is the next entry with the same parent. Blocks nested in between have
        // other parents and are passed over.
        for (size_t k = i + 1; k < seen.size(); ++k) {
            if (seen[k].parent == block.parent) {
                nextSibling = uint32_t(seen[k].start);
                break;
            }
        }
        ASSERT_EQ(be32(block.start + 5), firstChild);
        ASSERT_EQ(be32(block.start + 9), nextSibling);
    }
}

// Two archives read the same values side by side, one giving local time and the other UTC, and
// must agree on which are valid and on the instant.
TEST_F(CUDArchTest, UtcDatesAreTheSameInstantsAsLocalOnes)
{
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", "Pacific/Kiritimati"); // far from UTC, so that the ends of the range differ
    ::tzset();
    // A date holds milliseconds in 64 bits, which ends near 9.2234e15 seconds: 9.2233e15 still
    // fits, 9.3e15 does not. NaN and infinity are no instants at all.
    const double seconds[] = {0, 1.5, -1e9, 1234567890.123, 1e15, -1e15, 9.2233e15, -9.2233e15, 9.3e15, -9.3e15,
                              1e16, 1e17, std::nan(""), HUGE_VAL};
    {
        CUDArch archive(file(), CUDArch::WriteMain);
        for (const double value : seconds) {
            // Written as bare doubles, since a QDateTime could not carry the out-of-range values
            // into the file.
            archive << value;
        }
        ASSERT_TRUE(archive.Close());
    }
    {
        CUDArch archive(file("legacy.bif"), CUDArch::WriteMain);
        archive << QStringLiteral("2005-03-14 10:22:33 +0100") << QStringLiteral("nonsense");
        ASSERT_TRUE(archive.Close());
    }
    const auto check = [](CUDArch& asLocal, CUDArch& asUtc, const char* what) {
        SCOPED_TRACE(what);
        QDateTime local, utc;
        // Each call takes one date from both archives, so the calls must follow the order of
        // writing to keep the two in step.
        asLocal >> local;
        readArchiveDate(asUtc, utc, Qt::UTC);
        EXPECT_EQ(local.isValid(), utc.isValid());
        if (local.isValid()) {
            EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
            EXPECT_EQ(utc.timeSpec(), Qt::UTC);
            EXPECT_EQ(local.toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
        }
    };
    {
        CUDArch asLocal(file(), CUDArch::ReadMain), asUtc(file(), CUDArch::ReadMain);
        // Neither file has a header to take the version from.
        asLocal.m_nDataVersion = asUtc.m_nDataVersion = 16;
        for (const double value : seconds) {
            check(asLocal, asUtc, QByteArray::number(value).constData());
        }
    }
    {
        CUDArch asLocal(file("legacy.bif"), CUDArch::ReadMain), asUtc(file("legacy.bif"), CUDArch::ReadMain);
        asLocal.m_nDataVersion = asUtc.m_nDataVersion = 6;
        check(asLocal, asUtc, "text date");
        check(asLocal, asUtc, "text that is no date");
    }
    // The zone belongs to the whole process, so it goes back for the tests that follow. A null
    // value means that TZ was not set at all, which is not the same as an empty TZ, so it is then
    // removed.
    qputenv("TZ", savedZone);
    if (savedZone.isNull()) {
        qunsetenv("TZ");
    }
    ::tzset();
}

// One damaged input and the read that must fail on it. In several rows the limit is smaller than
// the file, so that a read stopped merely by the end of the file does not pass.
struct CorruptRow
{
    const char* name;
    QByteArray bytes;
    std::function<void(CUDArch&)> read; // must throw
    int64_t limit; // the reader may never have moved past this offset
};

// In the first row the block ends at 15, two bytes after its 13-byte header, while the file goes
// on to 19. A 4-byte read would need 17, so the block's end has to stop it.
TEST_F(CUDArchTest, CorruptAndTruncatedInputsAreRejectedInsideTheirBlock)
{
    const auto readInt = [](CUDArch& a) {
        int32_t v;
        a >> v;
    };
    const auto readString = [](CUDArch& a) {
        QString s;
        a >> s;
    };
    // Wraps a read so that it happens inside block 1. BeginBlock may itself throw, and the rows
    // whose inner read is empty depend on that.
    const auto inBlock = [](std::function<void(CUDArch&)> inner) {
        return [inner](CUDArch& a) {
            a.BeginBlock(1);
            inner(a);
        };
    };
    // The huge count, 0x7FFFFFFF units, stands for almost 4 GiB of text, a byte size that no
    // longer fits a signed 32-bit number.
    const CorruptRow rows[] = {
        {"int past block end", hex("01 0000000F FFFFFFFF FFFFFFFF 0000 00000000"), inBlock(readInt), 15},
        {"string count past block end",
         hex("01 00000013 FFFFFFFF FFFFFFFF 00000002 4100 0000000000"),
         inBlock(readString),
         19},
        {"huge string count", hex("01 00000013 FFFFFFFF FFFFFFFF 7FFFFFFF 41004200"), inBlock(readString), 19},
        {"byte string count past block end",
         hex("01 00000012 FFFFFFFF FFFFFFFF 00000001"),
         inBlock([](CUDArch& a) {
             std::string s;
             a.ReadStdString(s);
         }),
         17},
        {"block end past file end", hex("01 00000040 FFFFFFFF FFFFFFFF 00000000"), inBlock([](CUDArch&) {}), 17},
        {"block end inside its own header",
         hex("01 00000005 FFFFFFFF FFFFFFFF 00000000"),
         inBlock([](CUDArch&) {}),
         17},
        {"child block past parent end",
         hex("01 0000001A FFFFFFFF FFFFFFFF 02 00000040 FFFFFFFF FFFFFFFF 00000000 00000000"),
         inBlock([](CUDArch& a) {
             // The child starts at 13 and claims to end at 64, while its parent ends at 26.
             a.BeginBlock(2);
         }),
         26},
        {"block header past parent end",
         hex("01 0000000F FFFFFFFF FFFFFFFF 0300 000000000000"),
         inBlock([](CUDArch& a) {
             // A child header needs 13 bytes, from 13 to 26, but the parent leaves only 2.
             a.BeginBlock(3);
         }),
         15},
        {"truncated block header", hex("01 000000"), inBlock([](CUDArch&) {}), 4},
        {"truncated value outside blocks", hex("0000"), readInt, 2},
        {"read past skipped block",
         hex("01 0000000D FFFFFFFF FFFFFFFF"),
         [](CUDArch& a) {
             // Leaving the block returns to the level of the file, which ends at the same offset,
             // 13, so one more byte is one too many.
             a.BeginBlock(1);
             a.EndBlock();
             int8_t unused;
             a.Read(&unused, 1);
         },
         13},
    };
    for (const CorruptRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(file(), row.bytes));
        CUDArch archive(file(), CUDArch::ReadMain);
        ASSERT_TRUE(archive.isOpen());
        EXPECT_THROW(row.read(archive), CUDArchError);
        EXPECT_LE(archive.pos(), row.limit);
    }
}

// A header that cannot be read is an ordinary answer: load returns false, where the damaged blocks
// above make the archive throw.
TEST_F(CUDArchTest, BadHeadersDoNotLoad)
{
    struct Row
    {
        const char* name;
        QByteArray bytes;
    };
    // The last row is complete up to its description, whose count of 0x7FFFFFF0 is followed by a
    // single byte.
    const Row rows[] = {
        {"empty file", QByteArray()},
        {"shorter than the header", QByteArray("BTR BIN ")},
        {"description count past the file end", QByteArray("BTR BIN ") + hex("00000001 00000010 7FFFFFF0 41")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(file(), row.bytes));
        CUDArch archive(file(), CUDArch::ReadHeader);
        // Opening an empty file succeeds; the failure shows in load.
        ASSERT_TRUE(archive.isOpen());
        CBackupFileHeader header;
        EXPECT_FALSE(header.load(archive));
    }
}

// Both ways of giving up run in both write modes, and the old file must come through all four
// untouched.
TEST_F(CUDArchTest, OnlyCloseReplacesTheOldFile)
{
    const QByteArray old("old project");
    ASSERT_TRUE(writeFile(file(), old));
    const std::function<void(CUDArch&)> ends[] = {
        [](CUDArch& a) {
            a.Abort();
        },
        [](CUDArch&) {}, // destroyed without Close
    };
    for (const auto& end : ends) {
        for (const CUDArch::Mode mode : {CUDArch::WriteMain, CUDArch::WriteHeader}) {
            // Destroyed at the end of each pass, so the checks after the loop also see what the
            // destructor leaves behind.
            CUDArch archive(file(), mode);
            ASSERT_TRUE(archive.isOpen());
            archive << QStringLiteral("new");
            end(archive);
        }
        EXPECT_EQ(readAll(file()), old);
        EXPECT_FALSE(QFile::exists(file() + "~"));
    }

    CUDArch archive(file(), CUDArch::WriteHeader);
    archive << uint8_t('n');
    EXPECT_TRUE(archive.Close());
    archive.Abort(); // after Close: nothing left to abort
    EXPECT_EQ(readAll(file()), QByteArray("n"));
    EXPECT_FALSE(QFile::exists(file() + "~"));
    // Neither the group nor others may read the finished file.
    EXPECT_EQ(QFile::permissions(file()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(CUDArchTest, FilesThatCannotBeOpened)
{
    EXPECT_FALSE(CUDArch(file("missing.bif"), CUDArch::ReadMain).isOpen());
    // A missing folder is not created for the caller.
    EXPECT_FALSE(CUDArch(m_dir.filePath("no/such/folder/x.bif"), CUDArch::WriteMain).isOpen());
    EXPECT_FALSE(CUDArch(QString(), CUDArch::WriteMain).isOpen());

    // A link planted at the temporary name is not followed.
    const QString victim = file("victim");
    ASSERT_TRUE(writeFile(victim, "keep"));
    ASSERT_TRUE(QFile::link(victim, file() + "~"));
    CUDArch archive(file(), CUDArch::WriteMain);
    EXPECT_FALSE(archive.isOpen());
    // Close on an archive that never opened returns false and leaves the link's target alone.
    EXPECT_FALSE(archive.Close());
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
}

// A named pipe, a device or a folder under a project file's name is refused at once, in both read modes;
// an alarm turns a hang into a failure.
TEST_F(CUDArchTest, OnlyRegularFilesAreRead)
{
    const QString fifo = file("Pipe.bif");
    // Opening a pipe for reading normally blocks until a writer opens it, and this one never gets
    // a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("Folder.bih"));
    ::alarm(20);
    // /dev/zero has no end, so reading it whole would not return.
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), file("Folder.bih")}) {
        for (const CUDArch::Mode mode : {CUDArch::ReadMain, CUDArch::ReadHeader}) {
            CUDArch archive(path, mode);
            EXPECT_FALSE(archive.isOpen()) << path.toStdString();
            EXPECT_FALSE(archive.errorString().isEmpty());
        }
    }
    ::alarm(0);
}

// What a saver does: write, and on an exception abort.
bool saveLarge(const QString& path, int bytes)
{
    CUDArch archive(path, CUDArch::WriteMain);
    if (!archive.isOpen()) {
        return false;
    }
    try {
        CBackupFileHeader header;
        if (!header.save(archive)) {
            archive.Abort();
            return false;
        }
        archive.BeginBlock(1);
        const std::string chunk(1000, 'x');
        // Goes in steps of 1000, so the size is rounded up: 100 gives one chunk and 256 * 1024
        // gives 263.
        for (int written = 0; written < bytes; written += int(chunk.size())) {
            archive.WriteStdString(chunk);
        }
        archive.EndBlock();
    } catch (const CUDArchError&) {
        archive.Abort();
        return false;
    }
    // Written data may still be in the buffer at this point, so a full disk can show first in the
    // result of Close.
    return archive.Close();
}

// The first save has to fit under the limit in force: 20 bytes of file header, 13 of block header
// and one value of 1004 bytes make 1037.
void expectFailedSaveKeepsOldFile(const QString& path, int bytes)
{
    ASSERT_TRUE(saveLarge(path, 100));
    const QByteArray old = readAll(path);
    ASSERT_FALSE(old.isEmpty());
    EXPECT_FALSE(saveLarge(path, bytes));
    EXPECT_EQ(readAll(path), old);
    EXPECT_FALSE(QFile::exists(path + "~"));

    // Also when the failure only shows at Close (the caller ignored a thrown write).
    CUDArch archive(path, CUDArch::WriteMain);
    ASSERT_TRUE(archive.isOpen());
    const std::string chunk(1000, 'y');
    // Goes on writing after a failure. Close can only report false below if the archive remembers
    // the earlier error, and that keeps an incomplete file from taking the old one's place.
    for (int written = 0; written < bytes; written += 1000) {
        try {
            archive.WriteStdString(chunk);
        } catch (const CUDArchError&) {
        }
    }
    EXPECT_FALSE(archive.Close());
    EXPECT_FALSE(archive.errorString().isEmpty());
    EXPECT_EQ(readAll(path), old);
    EXPECT_FALSE(QFile::exists(path + "~"));
}

TEST_F(CUDArchTest, FullFileSystemKeepsThePreviousFile)
{
    ScratchMount small;
    if (!small.isMounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    // 512 KiB makes 525 chunks; the test relies on the mount being too small for them.
    expectFailedSaveKeepsOldFile(small.path() + "/Project.bif", 512 * 1024);
}

TEST_F(CUDArchTest, InjectedWriteFailureKeepsThePreviousFile)
{
    // A file size limit makes every write past it fail with EFBIG.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process at a write past the limit. Ignored, it lets the write
    // return an error.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Just the soft limit goes down. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // A failed ASSERT inside the helper returns to this point, so the limit and the handler are
    // put back either way.
    expectFailedSaveKeepsOldFile(file(), 256 * 1024);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit is lifted, or a write in between could still raise the signal.
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace
