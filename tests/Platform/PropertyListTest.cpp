#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <plist/plist.h>

namespace {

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
    dict.insert(QStringLiteral("before2001"), QDateTime::fromSecsSinceEpoch(86400 * 365, Qt::UTC));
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
    plist_dict_set_item(root, "Count", plist_new_uint(uint64_t(-7)));
    // Longer than 15 (the count follows the marker) and not ASCII (stored as UTF-16).
    plist_dict_set_item(root, "A rather long key name", plist_new_string("Z\xc3\xbcrich, with a long tail"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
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
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.plist")});
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A value that cannot be written leaves the file as it was.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariant::fromValue(QVariantList{QVariant::fromValue(QPoint(1, 2))})));
    EXPECT_EQ(PropertyList::readFile(path)->value<PListDict>().value(QStringLiteral("k")).toLongLong(), 2);
}
