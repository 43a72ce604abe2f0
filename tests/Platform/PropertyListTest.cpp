/*
 * Checks reading and writing of property lists in XML and binary form, in memory and through
 * files. Values go out through toXml or writeFile and come back through fromData or readFile, and
 * the two ends are compared. Binary input is made either by libplist or byte by byte with
 * appendBig, which deepBinary and binaryDate use to build lists of a chosen depth or date. Where a
 * refused call is given an error string, it must also fill it.
 */
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstring>

#include <sys/stat.h>

namespace {

// Mixes the value types that the round trip compares. Keys go in unsorted, Zulu before Alpha and
// in the inner dictionary zeta before alpha, so sorting them on the way would fail the comparison
// of keys().
PListDict sampleDict()
{
    PListDict inner;
    inner.insert(QStringLiteral("zeta"), QStringLiteral("last first"));
    inner.insert(QStringLiteral("alpha"), qint64(-1));

    PListDict dict;
    dict.insert(QStringLiteral("Zulu"), QStringLiteral("Grüße <&> \"quoted\""));
    dict.insert(QStringLiteral("negative"), qint64(-42));
    dict.insert(QStringLiteral("big"), qint64(1) << 40);
    dict.insert(QStringLiteral("real"), 2.5);
    dict.insert(QStringLiteral("yes"), true);
    dict.insert(QStringLiteral("no"), false);
    dict.insert(QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // The start of 1971. It lies before the 2001 epoch that property list dates count from, at
    // 31536000 - 978307200 = -946771200 seconds.
    dict.insert(QStringLiteral("before2001"), QDateTime::fromSecsSinceEpoch(86400 * 365, Qt::UTC));
    // The explicit length keeps the leading zero byte; without it the C string would end there and
    // the array would be empty.
    dict.insert(QStringLiteral("data"), QByteArray("\0\x01\xff", 3));
    dict.insert(QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(3), QVariant::fromValue(inner)});
    dict.insert(QStringLiteral("empty"), QString(QLatin1String("")));
    dict.insert(QStringLiteral("Alpha"), QStringLiteral("key order is not sorted"));
    return dict;
}

} // namespace

TEST(PropertyList, XmlRoundTripKeepsKeyOrderAndTypes)
{
    const PListDict dict = sampleDict();
    const auto xml = PropertyList::toXml(QVariant::fromValue(dict));
    ASSERT_TRUE(xml);
    const auto back = PropertyList::fromData(*xml);
    ASSERT_TRUE(back);
    const PListDict read = back->value<PListDict>();
    EXPECT_EQ(read.keys(), dict.keys());
    EXPECT_EQ(read.value(QStringLiteral("negative")).toLongLong(), -42);
    EXPECT_EQ(read.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
    EXPECT_EQ(read.value(QStringLiteral("Zulu")).toString(), QStringLiteral("Grüße <&> \"quoted\""));
    EXPECT_EQ(read.value(QStringLiteral("yes")).metaType().id(), QMetaType::Bool);
    EXPECT_FALSE(read.value(QStringLiteral("no")).toBool());
    EXPECT_DOUBLE_EQ(read.value(QStringLiteral("real")).toDouble(), 2.5);
    EXPECT_EQ(read.value(QStringLiteral("when")).toDateTime(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(read.value(QStringLiteral("before2001")).toDateTime(),
              QDateTime::fromSecsSinceEpoch(86400 * 365, Qt::UTC));
    EXPECT_EQ(read.value(QStringLiteral("data")).toByteArray(), QByteArray("\0\x01\xff", 3));
    const QVariantList list = read.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(2).value<PListDict>().keys(), (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha")}));
    EXPECT_EQ(list.at(2).value<PListDict>().value(QStringLiteral("alpha")).toLongLong(), -1);
    // The text written again is the same: nothing drifts between reads and writes.
    EXPECT_EQ(*PropertyList::toXml(*back), *xml);
}

TEST(PropertyList, ReadsBinaryLists)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Name", plist_new_string("Projects"));
    // The bits of -7 as an unsigned 64-bit number, 18446744073709551609; the reader is expected to
    // give them back as signed -7.
    plist_dict_set_item(root, "Count", plist_new_uint(uint64_t(-7)));
    // Longer than 15 (the count follows the marker) and not ASCII (stored as UTF-16).
    plist_dict_set_item(root, "A rather long key name", plist_new_string("Z\xc3\xbcrich, with a long tail"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    // Copies the bytes, so the buffer that plist_to_bin allocated can be released right after. The
    // tree is already freed by now, since the binary form does not refer to it.
    const QByteArray data(bin, length);
    free(bin);

    const auto read = PropertyList::fromData(data);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value<PListDict>().value(QStringLiteral("Name")).toString(), QStringLiteral("Projects"));
    EXPECT_EQ(read->value<PListDict>().value(QStringLiteral("Count")).toLongLong(), -7);
    EXPECT_EQ(read->value<PListDict>().value(QStringLiteral("A rather long key name")).toString(),
              QStringLiteral("Z\u00fcrich, with a long tail"));
}

TEST(PropertyList, RejectsWhatIsNotAPropertyList)
{
    // Nothing at all, plain text, XML cut off inside a dictionary, and a binary header with only 3
    // bytes after it, too few for the 32-byte trailer.
    const QList<QByteArray> inputs = {
        QByteArray(),
        QByteArray("hello"),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("bplist00\x01\x02\x03", 11),
    };
    for (const QByteArray& input : inputs) {
        QString error;
        EXPECT_FALSE(PropertyList::fromData(input, &error)) << input.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(PropertyList::toXml(QVariant(), &error)); // nothing to write is an error, not an empty file
    EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyList, WriteFileReplacesAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.plist"));
    PListDict first;
    first.insert(QStringLiteral("k"), qint64(1));
    ASSERT_TRUE(PropertyList::writeFile(path, QVariant::fromValue(first)));
    PListDict second;
    second.insert(QStringLiteral("k"), qint64(2));
    ASSERT_TRUE(PropertyList::writeFile(path, QVariant::fromValue(second)));
    EXPECT_EQ(PropertyList::readFile(path)->value<PListDict>().value(QStringLiteral("k")).toLongLong(), 2);
    // Hidden files are listed too, so a temporary file left behind by either write would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.plist")});
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A value that cannot be written leaves the file as it was.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariant::fromValue(QVariantList{QVariant::fromValue(QPoint(1, 2))})));
    EXPECT_EQ(PropertyList::readFile(path)->value<PListDict>().value(QStringLiteral("k")).toLongLong(), 2);
}

namespace {

// An array inside an array, depth levels deep, as XML.
QByteArray deepXml(int depth)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    text += QByteArray("<array>").repeated(depth);
    text += QByteArray("</array>").repeated(depth);
    text += "</plist>";
    return text;
}

// Appends the low width bytes of value, most significant first, as the binary format requires on
// any host. With value 258 and width 4 it writes 0, 0, 1, 2. Bits above the width are dropped, so
// the caller must choose a width that holds the value.
void appendBig(QByteArray* out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out->append(char((value >> (8 * i)) & 0xff));
    }
}

// The same in the binary form: object i is an array holding object i + 1; the last one is empty.
// With loop set, the last array holds the first one again.
QByteArray deepBinary(int depth, bool loop = false)
{
    QByteArray data = "bplist00";
    QList<quint64> offsets;
    for (int i = 0; i < depth; ++i) {
        // Offsets count from the start of the data, header included. An array with one reference
        // takes 5 bytes, so with depth 3 the objects start at 8, 13 and 18.
        offsets << quint64(data.size());
        const bool last = i == depth - 1;
        if (last && !loop) {
            data.append(char(0xA0));
        } else {
            data.append(char(0xA1));
            // Closing the loop means referring to object 0. deepBinary(3, true) gives the chain 0,
            // 1, 2, 0, which has no end for a reader that just follows references.
            appendBig(&data, last ? 0 : quint64(i + 1), 4);
        }
    }
    const quint64 table = quint64(data.size());
    for (quint64 offset : offsets) {
        appendBig(&data, offset, 4);
    }
    // The trailer is 32 bytes and has to come last: 6 filler bytes, two sizes, then object count,
    // top object and table position at 8 bytes each. The two sizes must agree with the widths
    // passed to appendBig above.
    data.append(QByteArray(6, '\0'));
    data.append(char(4)); // offset size
    data.append(char(4)); // object reference size
    appendBig(&data, quint64(depth), 8);
    appendBig(&data, 0, 8); // top object
    appendBig(&data, table, 8);
    return data;
}

// A binary dictionary {"When": <date>} whose date is seconds since 2001 as a double.
QByteArray binaryDate(double seconds)
{
    // Three objects: the dictionary at 8, its key at 11 and the date at 16, which puts the offset
    // table at 25. All of these fit in one byte, hence offsets and references of width 1.
    QByteArray data = "bplist00";
    QList<quint64> offsets;
    offsets << quint64(data.size());
    data.append(char(0xD1));
    data.append(char(1));
    data.append(char(2));
    offsets << quint64(data.size());
    data.append(char(0x54));
    data.append("When");
    offsets << quint64(data.size());
    data.append(char(0x33));
    quint64 bits = 0;
    // Takes the bit pattern of the double; a cast would convert the number instead, turning 1000.5
    // into 1000.
    std::memcpy(&bits, &seconds, sizeof bits);
    appendBig(&data, bits, 8);
    const quint64 table = quint64(data.size());
    for (quint64 offset : offsets) {
        appendBig(&data, offset, 1);
    }
    data.append(QByteArray(6, '\0'));
    data.append(char(1));
    data.append(char(1));
    appendBig(&data, 3, 8);
    appendBig(&data, 0, 8);
    appendBig(&data, table, 8);
    return data;
}

} // namespace

TEST(PropertyList, DeepNestingIsRefusedQuicklyBeforeTheLibrarySeesIt)
{
    // What the application writes itself stays readable.
    EXPECT_TRUE(PropertyList::fromData(deepXml(32)));
    EXPECT_TRUE(PropertyList::fromData(deepBinary(32)));

    // 65 levels must be refused while 32 are accepted above, so the limit lies in between. The
    // huge depths check that the refusal comes before recursion could exhaust the stack or take
    // long.
    const QList<std::pair<const char*, QByteArray>> cases = {
        {"xml, a million levels", deepXml(1000000)},
        {"xml, 20000 levels", deepXml(20000)},
        {"xml, just too deep", deepXml(65)},
        {"binary, 100000 levels", deepBinary(100000)},
        {"binary, just too deep", deepBinary(65)},
        {"binary, an array holding itself", deepBinary(3, true)},
    };
    for (const auto& [name, data] : cases) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        EXPECT_FALSE(PropertyList::fromData(data, &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
        EXPECT_LT(timer.elapsed(), 1000) << name;
    }
    // Nesting inside a comment or as text is no nesting.
    EXPECT_TRUE(PropertyList::fromData("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><!-- "
                                       + QByteArray("<array>").repeated(100)
                                       + " --><key>a</key><string>&lt;array&gt;</string><key>b</key><array/>"
                                         "</dict></plist>"));
    // Nothing deeper than it reads is written either.
    QVariant value = QVariantList {};
    // Each pass wraps the list once more: one empty list and 70 wrappers make 71 levels.
    for (int i = 0; i < 70; ++i) {
        value = QVariantList {value};
    }
    EXPECT_FALSE(PropertyList::toXml(value));
}

TEST(PropertyList, ANamedPipeAtTheNameIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.plist"));
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // so here, so a plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(PropertyList::readFile(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(PropertyList::readFile(dir.path(), &error)); // a folder
}

TEST(PropertyList, ADateOutsideTheWritableRangeNeverMakesTheFileUnwritable)
{
    // 1e20 seconds overflows 64-bit milliseconds, while 3e9 seconds is about 95 years and lands
    // near 2096 or, when negative, near 1906.
    for (double seconds : {1e20, -1e20, 3e9, -3e9}) {
        const auto read = PropertyList::fromData(binaryDate(seconds));
        ASSERT_TRUE(read) << seconds;
        QString error;
        EXPECT_TRUE(PropertyList::toXml(*read, &error)) << seconds << " " << error.toStdString();
        // The value that cannot be kept is dropped, not replaced by another date.
        EXPECT_FALSE(read->value<PListDict>().contains(QStringLiteral("When"))) << seconds;
    }
    // A date within the range keeps its fraction: the 978307200 seconds from 1970 to 2001 plus
    // 1000.5 give 978308200500 milliseconds.
    const auto read = PropertyList::fromData(binaryDate(1000.5));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value<PListDict>().value(QStringLiteral("When")).toDateTime(),
              QDateTime::fromMSecsSinceEpoch((978307200 + 1000) * qint64(1000) + 500, Qt::UTC));
}
