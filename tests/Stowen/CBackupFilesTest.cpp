// The item-tree (.bif) and header (.bih) files of a project.
#include "Stowen/Model/CBackup.h"

#include "Stowen/Files/CBackupFileHeader.h"
#include "Stowen/Files/CUDArch.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/ModelTestSupport.h"
#include "Stowen/ProjectFileWriter.h"
#include "testsupport/ScratchMount.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

using Item = CObjPointer<CBackupItem>;

// Each save writes a new stamp of fixed length as the file header's description; these compare files
// without it.
qsizetype fileHeaderSize(const QByteArray& file)
{
    // The fixed part is 20 bytes, and its last four hold the length of the description in
    // big-endian order. A length of 0x25 (37) gives 57 bytes. A file shorter than the fixed part
    // counts as header throughout, so nothing is read past its end.
    return file.size() < 20 ? file.size() : 20 + qsizetype(qFromBigEndian<quint32>(file.constData() + 16));
}

// Replaces the description with dashes of the same length, so offsets and block ends in the result
// still match those in the real file.
QByteArray withoutStamp(QByteArray file)
{
    const qsizetype size = fileHeaderSize(file);
    return file.replace(20, size - 20, QByteArray(size - 20, '-'));
}

// What an item that was not backed up yet has as its date after a load; see expectSameTree().
const QDateTime kEpoch = QDateTime::fromMSecsSinceEpoch(0);
const QDateTime kBuilt = QDateTime::fromMSecsSinceEpoch(1236450600000); // 2009-03-07 18:30:00 UTC
const QDateTime kModified = QDateTime::fromMSecsSinceEpoch(1236000000000);
const QDateTime kNext = QDateTime::fromMSecsSinceEpoch(1300000000000);

// A project with every header field away from its default, and two items.
CObjPointer<CBackup> makeTwoItemProject()
{
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Round Trip")));
    IBLocation& location = *project->getLocation();
    // The letter outside ASCII checks the encoding of stored text along with the fields.
    location.setDisplayName(QStringLiteral("Disk Ü"));
    location.setDeviceType(CBDeviceTypeLocalVolume);
    location.setPathFromMountPoint(QStringLiteral("backups/here"));
    location.setURLStr(QStringLiteral("smb://server/share"));
    location.setAutomount(true);
    location.setMountPoint(QStringLiteral("/media/disk"));
    project->setBackupMethod(CBMethodFull);
    project->m_bCompressed = false;
    project->m_nSizeLimitKB = 4589843;
    project->m_nCryptMethod = CBCryptAES128;
    project->m_nFilters = 27;
    project->setExcludePattern(QStringLiteral("*.tmp|.Trash"));
    project->m_bScheduled = true;
    project->m_nIntervalType = CBSchedMonthly;
    project->m_nTimeHH = 7;
    project->m_nTimeMM = 45;
    project->m_nWeekDay = 2;
    project->m_nMonthDay = 28;
    project->setLastBuiltDate(kBuilt);
    project->addArchPath({QStringLiteral("backups/here/Round Trip"),
                          QStringLiteral("smb://server/share"),
                          QStringLiteral("full_Round_Trip_2009-03-07_18-30-00.tar.aes128.cnt2"),
                          CBDeviceTypeNetworkVolume});
    // The second record has null paths, as opposed to the full first one, so both forms go through
    // the file.
    project->addArchPath({QString(), QString(), QStringLiteral("full_Round_Trip_2009-03-08_18-30-00.tar.aes128"), 1});
    project->setSelectedArchive(QStringLiteral("full_Round_Trip_2009-03-08_18-30-00.tar.aes128"));
    project->setColor(CBColor {0.25f, 0.5f, 0.75f, 1.0f});
    project->setNextProcessDate(kNext);
    const auto digest = CBackup::passwordDigest(QStringLiteral("secret"));
    project->setPasswordMD5(digest.data());
    project->m_bPasswordInKeychain = true;
    // A fixed identifier keeps the saved bytes the same from run to run, which the golden files
    // need.
    project->setUUID(QStringLiteral("6B29FC40-CA47-11D0-9B49-00C04FD430C8"));

    Item folder = project->insertNewItem(QStringLiteral("/home/user/Docs"), {});
    folder->m_nFlags = CBackupItem::FlagFolder | CBackupItem::FlagExists | CBackupItem::FlagIncludedByDefault;
    folder->m_nSize = 4096;
    folder->m_dtModified = kModified;
    folder->m_aHistory = {{0, 3}};
    // The tab in the name has to survive as it is.
    Item file = folder->insertNewItem(QStringLiteral("notes\ttab.txt"), folder);
    file->m_nFlags = CBackupItem::FlagExists | CBackupItem::FlagIncludedByUser | CBackupItem::FlagInvisible;
    // Just above 32 bits: cut down to 32 bits, this size would read back as 1.
    file->m_nSize = 0x1'0000'0001ull;
    file->m_dtModified = kModified;
    file->m_dtLastBackup = kBuilt;
    file->m_nCreator = 0x54455854;
    file->m_nType = 0x74747874;
    // An archive index of 300 does not fit in one byte, and 0x8003 uses the top bit of a 16-bit
    // state, so a field stored too narrow or with a sign would show.
    file->m_aHistory = {{0, 3}, {1, 2}, {300, 0x8003}};
    file->m_bRemoved = true;
    return project;
}

// Compares the stored properties and not what a load works out, such as m_sDestPath, the load
// level and the modified flags; tests check those separately. A new stored property needs a line
// here, or its loss goes unnoticed.
void expectSameProject(const CBackup& a, const CBackup& b)
{
    EXPECT_EQ(a.m_sName, b.m_sName);
    EXPECT_EQ(a.getLocation()->getDisplayName(), b.getLocation()->getDisplayName());
    EXPECT_EQ(a.getLocation()->getDeviceType(), b.getLocation()->getDeviceType());
    EXPECT_EQ(a.getLocation()->getPathFromMountPoint(), b.getLocation()->getPathFromMountPoint());
    EXPECT_EQ(a.getLocation()->getURLStr(), b.getLocation()->getURLStr());
    EXPECT_EQ(a.getLocation()->isAutomount(), b.getLocation()->isAutomount());
    EXPECT_EQ(a.getLocation()->getMountPoint(), b.getLocation()->getMountPoint());
    EXPECT_EQ(a.m_nMethod, b.m_nMethod);
    EXPECT_EQ(a.m_bCompressed, b.m_bCompressed);
    EXPECT_EQ(a.m_nSizeLimitKB, b.m_nSizeLimitKB);
    EXPECT_EQ(a.m_nCryptMethod, b.m_nCryptMethod);
    EXPECT_EQ(a.m_nFilters, b.m_nFilters);
    EXPECT_EQ(a.m_sExcludePattern, b.m_sExcludePattern);
    EXPECT_EQ(a.m_bScheduled, b.m_bScheduled);
    EXPECT_EQ(a.m_nIntervalType, b.m_nIntervalType);
    EXPECT_EQ(a.m_nTimeHH, b.m_nTimeHH);
    EXPECT_EQ(a.m_nTimeMM, b.m_nTimeMM);
    EXPECT_EQ(a.m_nWeekDay, b.m_nWeekDay);
    EXPECT_EQ(a.m_nMonthDay, b.m_nMonthDay);
    EXPECT_EQ(a.m_dtLastBuilt, b.m_dtLastBuilt);
    EXPECT_EQ(a.m_sSelectedArchive, b.m_sSelectedArchive);
    EXPECT_EQ(a.m_aArchives, b.m_aArchives);
    EXPECT_EQ(a.getColor(), b.getColor());
    EXPECT_EQ(a.m_dtNextProcess, b.m_dtNextProcess);
    EXPECT_EQ(a.m_aPasswordMD5, b.m_aPasswordMD5);
    EXPECT_EQ(a.m_bPasswordInKeychain, b.m_bPasswordInKeychain);
    EXPECT_EQ(a.getUUID(), b.getUUID());
}

// Walks two trees side by side, the saved one first and the loaded one second. The order matters
// because of the backup date below.
void expectSameTree(const CBackupItemsContainer& a, const CBackupItemsContainer& b)
{
    // Equal name lists also mean equal lengths, which makes the indexing of the second tree valid.
    // It must therefore stop the function when it fails.
    ASSERT_EQ(childNames(a), childNames(b));
    for (size_t i = 0; i < a.items().size(); ++i) {
        const CBackupItem& x = *a.items()[i];
        const CBackupItem& y = *b.items()[i];
        SCOPED_TRACE(x.getStoredPath().toStdString());
        EXPECT_EQ(x.m_nFlags, y.m_nFlags);
        EXPECT_EQ(x.m_nSize, y.m_nSize);
        EXPECT_EQ(x.m_dtModified, y.m_dtModified);
        // An item without a backup has an invalid date in memory, but the file stores a number,
        // which reads back as the epoch. The allowance is made for the first argument alone.
        EXPECT_EQ(x.m_dtLastBackup.isValid() ? x.m_dtLastBackup : kEpoch, y.m_dtLastBackup);
        EXPECT_EQ(x.m_nCreator, y.m_nCreator);
        EXPECT_EQ(x.m_nType, y.m_nType);
        EXPECT_EQ(x.m_aHistory, y.m_aHistory);
        EXPECT_EQ(x.m_bRemoved, y.m_bRemoved);
        expectSameTree(x, y);
    }
}

// What a failed load must leave alone.
struct Snapshot
{
    QString name;
    QStringList top;
    int archives;
    int32_t hour;
    QString uuid;
    // The defaulted comparison covers the members as they stand, so a field added to the struct is
    // compared without further work here, provided of() fills it.
    bool operator==(const Snapshot&) const = default;
    static Snapshot of(const CBackup& p)
    {
        return {p.m_sName, childNames(p), p.getArchCount(), p.m_nTimeHH, p.getUUID()};
    }
};

} // namespace

// Saves a fully filled project and loads it into a fresh one under the same name, then looks at
// the values that a load derives and not just the stored ones.
TEST(ProjectFiles, TwoItemProjectRoundTripsEveryField)
{
    QTemporaryDir dir;
    // Records what projects report to the objects around them; the change list is searched at the
    // end of the first half.
    ScopedPeers peers;
    CObjPointer<CBackup> project = makeTwoItemProject();
    const QString bif = dir.path() + QStringLiteral("/Round Trip.bif");
    ASSERT_TRUE(project->saveTo(bif, false)) << project->errorString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/Round Trip.bih")));
    EXPECT_EQ(treeOf(dir.path()).size(), 2); // no temporary file is left behind

    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Round Trip")));
    ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
    expectSameProject(*project, *loaded);
    expectSameTree(*project, *loaded);
    // Loaded with false as the second argument, so the destination comes from the stored location
    // and not from the folder the file lies in.
    EXPECT_EQ(loaded->m_sDestPath, QStringLiteral("backups/here"));
    EXPECT_EQ(loaded->m_nLoadLevel, 2);
    EXPECT_EQ(loaded->m_nDataVersion, 16);
    EXPECT_FALSE(loaded->m_bModified);
    EXPECT_FALSE(loaded->m_bTreeModified);
    EXPECT_NE(std::find(peers.log->changes.begin(), peers.log->changes.end(), 7), peers.log->changes.end());

    // Taking the destination from the file's folder, one level up when it is named as the project.
    const QString inner = dir.path() + QStringLiteral("/Round Trip");
    ASSERT_TRUE(QDir().mkpath(inner));
    // The file goes into a folder with the project's own name, the case in which the destination
    // is that folder's parent.
    ASSERT_TRUE(project->saveTo(inner + QStringLiteral("/copy.bif"), false));
    CObjPointer<CBackup> taken(new CBackup(QStringLiteral("Round Trip")));
    ASSERT_TRUE(taken->load(inner + QStringLiteral("/copy.bif"), true));
    EXPECT_EQ(taken->m_sDestPath, dir.path());
    // The destination now differs from what the file says, so the project counts as modified
    // straight after the load.
    EXPECT_TRUE(taken->m_bModified);
    EXPECT_TRUE(taken->m_bTreeModified);
}

// Fails whenever the written format changes by a byte. The round-trip tests cannot see that, since
// the reader may have changed in step with the writer.
TEST(ProjectFiles, GoldenFilesPinTheBytes)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project = makeTwoItemProject();
    const QString bif = dir.path() + QStringLiteral("/golden.bif");
    ASSERT_TRUE(project->saveTo(bif, false));
    const QString golden = QStringLiteral(VX_TEST_DATA_DIR) + QStringLiteral("/Model/golden.bif");
    // Setting this variable rewrites the stored files from the present writer. That is meant for
    // an intended change of the format, as the comparison below then has nothing independent to
    // compare with.
    if (qEnvironmentVariableIsSet("VX_WRITE_GOLDEN")) {
        ASSERT_TRUE(writeFile(golden, readFile(bif)));
        ASSERT_TRUE(writeFile(VXProjectHeaderFileName(golden), readFile(VXProjectHeaderFileName(bif))));
    }
    // Compared as hex so that a failure prints as readable text.
    EXPECT_EQ(withoutStamp(readFile(bif)).toHex(), withoutStamp(readFile(golden)).toHex());
    EXPECT_EQ(withoutStamp(readFile(VXProjectHeaderFileName(bif))).toHex(),
              withoutStamp(readFile(VXProjectHeaderFileName(golden))).toHex());

    // The start of both files, by hand: "BTR ", the kind, version 1, sub-version 16, and the save's
    // stamp as the description, the same in both files.
    EXPECT_EQ(readFile(golden).left(20).toHex(), QByteArray("42545220" "42494e20" "00000001" "00000010" "00000025"));
    EXPECT_EQ(readFile(VXProjectHeaderFileName(golden)).left(20).toHex(),
              QByteArray("42545220" "48445220" "00000001" "00000010" "00000025"));
    // 0x25 is the length announced in the last of the five header words, 37 bytes starting at
    // offset 20.
    EXPECT_TRUE(readFile(bif).mid(20, 0x25).startsWith("save "));
    EXPECT_EQ(readFile(bif).mid(20, 0x25), readFile(VXProjectHeaderFileName(bif)).mid(20, 0x25));
    // On an ordinary run the golden files come from an earlier save, so their stamp must differ.
    // This also shows that the stamp is really renewed and has to be masked out above.
    EXPECT_NE(readFile(bif).mid(20, 0x25), readFile(golden).mid(20, 0x25));

    const QString copy = dir.path() + QStringLiteral("/copy.bif");
    // The golden pair is copied into the temporary folder, so the load works on the copies.
    ASSERT_TRUE(writeFile(copy, readFile(golden)));
    ASSERT_TRUE(writeFile(VXProjectHeaderFileName(copy), readFile(VXProjectHeaderFileName(golden))));
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("x")));
    ASSERT_TRUE(loaded->load(copy, false)) << loaded->errorString().toStdString();
    expectSameProject(*project, *loaded);
    expectSameTree(*project, *loaded);
}

// The filter bits come back as they were stored, whatever a new project starts with: a project that
// left names beginning with "." out keeps doing so, read whole or at its top level.
TEST(ProjectFiles, FilterBitsReadBackAsStored)
{
    QTemporaryDir dir;
    // Both low bits off, one of them on, both on, and the five lowest bits together. The value 0
    // matters most: a reader that took it for "not set" would put the defaults back.
    for (const uint32_t filters : {0u, 1u, 2u, 3u, 31u}) {
        SCOPED_TRACE(filters);
        CObjPointer<CBackup> project = makeTwoItemProject();
        project->m_nFilters = filters;
        const QString bif = dir.path() + QStringLiteral("/f%1.bif").arg(filters);
        ASSERT_TRUE(project->saveTo(bif, false));
        CObjPointer<CBackup> whole(new CBackup(QStringLiteral("x")));
        ASSERT_TRUE(whole->load(bif, false));
        EXPECT_EQ(whole->m_nFilters, filters);
        CObjPointer<CBackup> top(new CBackup(QStringLiteral("x")));
        // The top-level reading is a separate way into the file, so it is checked with the same
        // values.
        ASSERT_TRUE(top->loadTopContentLevel(bif, false));
        EXPECT_EQ(top->m_nFilters, filters);
    }
}

// Which archives begin a restore chain follows the fields every reader knows, at the end of the header
// file's block, where an older reader skips it with the rest of the block; a file without it (older, or
// of a project with no such archive) is the same file as before, and reads as no chain start.
TEST(ProjectFiles, TheStartsOfRestoreChainsFollowTheKnownFields)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project = makeTwoItemProject();
    const QString plain = dir.path() + QStringLiteral("/plain.bif");
    ASSERT_TRUE(project->saveTo(plain, false));
    // Marks the second of two archives, so a mark written for the wrong archive would be noticed.
    project->m_aArchives[1].startsChain = true;
    const QString marked = dir.path() + QStringLiteral("/marked.bif");
    ASSERT_TRUE(project->saveTo(marked, false));

    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("x")));
    ASSERT_TRUE(loaded->load(marked, false)) << loaded->errorString().toStdString();
    expectSameProject(*project, *loaded);
    // Goes into the same object that has just read a marked file: the absence of the list has to
    // clear the marks left from before.
    ASSERT_TRUE(loaded->load(plain, false));
    EXPECT_FALSE(loaded->getArchivePath(0).startsChain);
    EXPECT_FALSE(loaded->getArchivePath(1).startsChain);

    // The header file holds block 1 alone: the marked one is the plain one with the count and one byte
    // per archive appended, and the block's end moved past them.
    const QByteArray before = withoutStamp(readFile(VXProjectHeaderFileName(plain)));
    const QByteArray after = withoutStamp(readFile(VXProjectHeaderFileName(marked)));
    // The count 2 in four bytes, then one byte per archive: 00 for the first, 01 for the second.
    // That is six bytes in all.
    const QByteArray field = QByteArray::fromHex("000000020001");
    ASSERT_EQ(after.size(), before.size() + field.size());
    EXPECT_EQ(after.mid(before.size()), field);
    // A block starts with one byte for its type, followed by four bytes for its end. The end is an
    // offset from the start of the file, and as this block is the last one it equals the file's
    // size.
    const qsizetype blockEnd = fileHeaderSize(before) + 1;
    EXPECT_EQ(qFromBigEndian<quint32>(before.constData() + blockEnd), quint32(before.size()));
    EXPECT_EQ(qFromBigEndian<quint32>(after.constData() + blockEnd), quint32(after.size()));
    // Together with the next line this compares the whole old file except the four bytes of the
    // block's end.
    EXPECT_EQ(after.left(blockEnd), before.left(blockEnd));
    EXPECT_EQ(after.mid(blockEnd + 4, before.size() - blockEnd - 4), before.mid(blockEnd + 4));

    // A list that does not fit the archive list marks nothing. (The stamp stays: it pairs the files.)
    QByteArray odd = readFile(VXProjectHeaderFileName(marked));
    odd.chop(field.size());
    // Claims three archives where the project has two. The whole list is dropped, and not just the
    // surplus entry.
    odd += QByteArray::fromHex("00000003010101");
    // The odd list is seven bytes long instead of six, so the block's end has to move by one.
    // Otherwise the file would fail for another reason than the one meant.
    qToBigEndian<quint32>(quint32(odd.size()), odd.data() + blockEnd);
    ASSERT_TRUE(writeFile(VXProjectHeaderFileName(marked), odd));
    ASSERT_TRUE(loaded->load(marked, false)) << loaded->errorString().toStdString();
    EXPECT_FALSE(loaded->getArchivePath(0).startsChain);
    EXPECT_FALSE(loaded->getArchivePath(1).startsChain);
}

// What builds remember of the disks mounted inside the items follows the starts of restore chains, which
// are then written whatever they hold, under a mark of its own that ends the header file's block: a reader
// that knows only the chain starts takes them and skips the rest. Names are kept byte for byte. A record
// under another mark, or one that does not end the block, is left unread, and the project still loads.
TEST(ProjectFiles, TheDisksInsideTheItemsFollowTheStartsOfRestoreChains)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project = makeTwoItemProject();
    project->m_aArchives[1].startsChain = true;
    const QString plain = dir.path() + QStringLiteral("/plain.bif");
    ASSERT_TRUE(project->saveTo(plain, false));
    // The second name holds a line break and the byte 0xff, which cannot occur in UTF-8. Neither a
    // list split at line breaks nor a text conversion that replaces bad bytes would keep it.
    const QStringList places = {QStringLiteral("/home/u/Photos"),
                                PathNames::decodeFileName(QByteArray("/home/u/Fotos \xff\nneu"))};
    project->nestedDisks().setPlaces(places);
    project->nestedDisks().setKeptArchives({QStringLiteral("full_Round Trip_2009-03-07_18-30-00.tgz")});
    const QString disks = dir.path() + QStringLiteral("/disks.bif");
    ASSERT_TRUE(project->saveTo(disks, false));

    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("x")));
    ASSERT_TRUE(loaded->load(disks, false)) << loaded->errorString().toStdString();
    expectSameProject(*project, *loaded);
    EXPECT_EQ(loaded->nestedDisks().places(), places);
    EXPECT_EQ(loaded->nestedDisks().keptArchives(), project->nestedDisks().keptArchives());
    // The object still remembers disks from the first load; a file without the record has to empty
    // them.
    ASSERT_TRUE(loaded->load(plain, false));
    EXPECT_TRUE(loaded->nestedDisks().isEmpty());

    // The plain file ends with the chain starts; the other one appends the record's mark, the length of
    // its content and the content, and moves the block's end past them.
    const QByteArray before = withoutStamp(readFile(VXProjectHeaderFileName(plain)));
    const QByteArray after = withoutStamp(readFile(VXProjectHeaderFileName(disks)));
    ASSERT_TRUE(before.endsWith(QByteArray::fromHex("000000020001")));
    const QByteArray content = project->nestedDisks().recordContent();
    QByteArray length(4, 0);
    qToBigEndian<quint32>(quint32(content.size()), length.data());
    EXPECT_EQ(after.mid(before.size()), QByteArray("NDSK") + length + content);
    // Two places, then the first one's length in bytes, 0x0e or 14 for "/home/u/Photos". Unlike
    // the project's other strings in these tests, these are single bytes and not UTF-16.
    EXPECT_TRUE(
        content.startsWith(QByteArray::fromHex("00000002") + QByteArray::fromHex("0000000e") + "/home/u/Photos"));
    EXPECT_TRUE(content.contains(QByteArray("/home/u/Fotos \xff\nneu")));
    const qsizetype blockEnd = fileHeaderSize(before) + 1;
    EXPECT_EQ(qFromBigEndian<quint32>(after.constData() + blockEnd), quint32(after.size()));

    // A project whose archives begin no chain writes the marks all the same, ahead of the record.
    project->m_aArchives[1].startsChain = false;
    ASSERT_TRUE(project->saveTo(disks, false));
    const QByteArray unmarked = withoutStamp(readFile(VXProjectHeaderFileName(disks)));
    // The list of chain starts is present with both marks at 00. Without it the reader would find
    // the record at the place where it expects the list. The list is as long as before, so the
    // offset from the plain file still fits.
    EXPECT_EQ(unmarked.mid(before.size() - 6, 6 + 4), QByteArray::fromHex("000000020000") + "NDSK");

    const QByteArray good = readFile(VXProjectHeaderFileName(disks));
    // The record ends the file and consists of a four-byte mark, a four-byte length and the
    // content, hence the 8.
    const qsizetype record = good.size() - content.size() - 8;
    // Writes an altered header file with its block end set right and expects a project that loads,
    // has its archives, and remembers no disks. Setting the end here keeps the cases below about
    // the record itself.
    const auto loadsWithout = [&](QByteArray header) {
        qToBigEndian<quint32>(quint32(header.size()), header.data() + blockEnd);
        EXPECT_TRUE(writeFile(VXProjectHeaderFileName(disks), header));
        CObjPointer<CBackup> read(new CBackup(QStringLiteral("x")));
        EXPECT_TRUE(read->load(disks, false)) << read->errorString().toStdString();
        EXPECT_TRUE(read->nestedDisks().isEmpty());
        EXPECT_EQ(read->m_aArchives, project->m_aArchives);
    };
    QByteArray otherMark = good;
    otherMark.replace(record, 4, "NDSX");
    loadsWithout(otherMark);
    // One byte after the record means that the record no longer ends the block, although nothing
    // in it has changed.
    loadsWithout(good + QByteArray(1, 0));
    QByteArray longer = good;
    // The length now reaches one byte past the end of the block; the next case falls one byte
    // short and leaves a byte over.
    qToBigEndian<quint32>(quint32(content.size() + 1), longer.data() + record + 4);
    loadsWithout(longer);
    QByteArray shorter = good;
    qToBigEndian<quint32>(quint32(content.size() - 1), shorter.data() + record + 4);
    loadsWithout(shorter);
    QByteArray badCount = good;
    // Overwrites the number of places at the start of the content, 2, with 7. The length is right
    // this time, so the content itself has to be checked while it is read.
    qToBigEndian<quint32>(quint32(7), badCount.data() + record + 8);
    loadsWithout(badCount);
}

TEST(ProjectFiles, OlderDataVersionsLoad)
{
    QTemporaryDir dir;
    for (const int version : {13, 14, 15}) {
        SCOPED_TRACE(version);
        const QString bif = dir.path() + QStringLiteral("/v%1.bif").arg(version);
        // The second argument decides whether a header file is written too. Version 13 loads
        // without one; from 14 on it is needed.
        ASSERT_TRUE((LegacyWriter {version}).write(bif, version >= 14));
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("x")));
        ASSERT_TRUE(project->load(bif, false)) << project->errorString().toStdString();
        EXPECT_EQ(project->m_nDataVersion, version);
        EXPECT_EQ(project->m_sName, QStringLiteral("Legacy"));
        EXPECT_EQ(project->getUUID(), QStringLiteral("00000000-1111-1222-3333-444444444444"));
        EXPECT_EQ(project->m_nMethod, CBMethodIncremental);
        EXPECT_EQ(project->m_nCryptMethod, CBCryptBlowfish);
        EXPECT_EQ(project->m_aPasswordMD5, CBackup::passwordDigest(QStringLiteral("old")));
        EXPECT_EQ(project->getLocation()->getMountPoint(), QStringLiteral("/media/old"));
        EXPECT_EQ(project->m_sExcludePattern, QStringLiteral("*.bak"));
        ASSERT_EQ(project->getArchCount(), 2);
        const CBArchivePath record = project->getArchivePath(1);
        EXPECT_EQ(record.fileName, QStringLiteral("incr20090201120000x.tgz"));
        // Before version 15 the archive list gives no device or path, so the load fills in -1 and
        // a null string. The null tells "not known" from a stored empty path.
        EXPECT_EQ(record.deviceType, version >= 15 ? 1 : -1);
        EXPECT_EQ(record.pathFromMountPoint.isNull(), version < 15);

        const Item docs = project->findItem(QStringLiteral("/data/Docs"));
        ASSERT_FALSE(docs.isNull());
        const Item file = docs->findItem(QStringLiteral("file"));
        ASSERT_FALSE(file.isNull());
        EXPECT_EQ(file->m_nSize, 77u);
        if (version >= 15) {
            // From version 15 on the file's own history is taken; for the earlier ones the load
            // works it out from the date of the last backup.
            EXPECT_EQ(file->m_aHistory, (std::vector<CBIHistoryState> {{1, 3}}));
        } else {
            // Given from the last-backup date: in the first archive, not in the second.
            EXPECT_EQ(file->m_aHistory, (std::vector<CBIHistoryState> {{0, 3}, {1, 2}}));
            EXPECT_EQ(docs->m_aHistory, (std::vector<CBIHistoryState> {{0, 2}}));
        }
    }

    // From version 14 on the properties live in the header file: without it nothing loads.
    const QString lonely = dir.path() + QStringLiteral("/lonely.bif");
    ASSERT_TRUE((LegacyWriter {14}).write(lonely, false));
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("x")));
    EXPECT_FALSE(project->load(lonely, false));
    EXPECT_EQ(project->getItemCount(), 0);
    // The name and the empty item list come from before the attempt, so the failed load has not
    // begun to fill the project.
    EXPECT_EQ(project->m_sName, QStringLiteral("x"));
}

// What a newer writer adds after the fields this code knows, at the end of the project's block or of
// every item's block, is skipped: the project loads with every item, in the application (the whole tree)
// and in the agent (the top level). The volume that this code records after a top-level item's fields is
// taken only from one whole record that ends the block, and the starts of restore chains only from a list
// that fits.
TEST(ProjectFiles, WhatANewerWriterAddsAtTheEndOfABlockIsSkipped)
{
    // Builds a string as the files store it: the number of UTF-16 units in big-endian order, then
    // the units with the low byte first. "USB" becomes 00000003 55 00 53 00 42 00, ten bytes.
    const auto string = [](const QString& text) {
        QByteArray bytes(4, '\0');
        qToBigEndian<quint32>(quint32(text.size()), bytes.data());
        for (const QChar unit : text) {
            bytes.append(char(unit.unicode() & 0xff)).append(char(unit.unicode() >> 8));
        }
        return bytes;
    };
    // The generator has a fixed seed, so the bytes are the same on each run and a failure can be
    // repeated.
    const auto noise = [](int size, quint32 seed) {
        QRandomGenerator random(seed);
        QByteArray bytes(size, '\0');
        for (char& byte : bytes) {
            byte = char(random.bounded(256));
        }
        return bytes;
    };
    const QByteArray record = string(QStringLiteral("/media/usb")) + string(QStringLiteral("USB"));
    const QByteArray value = QByteArray::fromHex("0000002a");
    // A count this large must be checked against the bytes left in the block before memory is set
    // aside for it.
    const QByteArray huge = QByteArray::fromHex("7fffffff");
    const QByteArray marks = QByteArray::fromHex("000000020001");
    struct Row
    {
        const char* name;
        QByteArray afterItem;
        QByteArray afterProperties;
        bool volumeKept;
        bool secondStartsChain;
    };
    // The two additions follow different rules. The volume record has to start right after the
    // known fields and end the block. The list of chain starts has to start there too, but may be
    // followed by more, as the row "chain starts, then a value" shows.
    const std::vector<Row> rows = {
        {"nothing", {}, {}, false, false},
        {"this code's volume and chain starts", record, marks, true, true},
        {"a newer writer's value", value, value, false, false},
        {"a value, then a volume and chain starts", value + record, value + marks, false, false},
        {"chain starts, then a value", record, marks + value, true, true},
        {"a record cut short", record.chopped(3), marks.chopped(1), false, false},
        {"a count larger than the block", huge, huge, false, false},
        {"one random byte", noise(1, 1), noise(1, 2), false, false},
        {"three random bytes", noise(3, 3), noise(3, 4), false, false},
        {"seven random bytes", noise(7, 5), noise(7, 6), false, false},
        {"64 random bytes", noise(64, 7), noise(64, 8), false, false},
        {"a record after 1,000 random bytes", noise(1000, 9) + record, noise(1000, 10), false, false},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One version above the 16 that this code writes, so the file counts as coming from a
        // newer program.
        LegacyWriter writer {17};
        writer.afterItemFields = row.afterItem;
        writer.afterProperties = row.afterProperties;
        const QString bif = dir.path() + QStringLiteral("/Legacy.bif");
        ASSERT_TRUE(writer.write(bif, true));
        // Both readings must give the same answer, since the agent and the application work on the
        // same projects.
        for (const bool topLevelOnly : {false, true}) {
            SCOPED_TRACE(topLevelOnly ? "the agent's reading" : "the application's reading");
            CObjPointer<CBackup> project(new CBackup(QStringLiteral("Legacy")));
            ASSERT_TRUE(topLevelOnly ? project->loadTopContentLevel(bif, false) : project->load(bif, false))
                << project->errorString().toStdString();
            EXPECT_EQ(project->getUUID(), QStringLiteral("00000000-1111-1222-3333-444444444444"));
            ASSERT_EQ(project->getArchCount(), 2);
            // The chopped list would hold just this archive's mark, and it is dropped like the
            // other lists that do not fit.
            EXPECT_FALSE(project->getArchivePath(0).startsChain);
            EXPECT_EQ(project->getArchivePath(1).startsChain, row.secondStartsChain);
            ASSERT_EQ(childNames(*project), QStringList {QStringLiteral("/data/Docs")});
            const Item docs = project->findItem(QStringLiteral("/data/Docs"));
            EXPECT_EQ(docs->m_sVolumeMountPoint, row.volumeKept ? QStringLiteral("/media/usb") : QString());
            EXPECT_EQ(docs->m_sVolumeName, row.volumeKept ? QStringLiteral("USB") : QString());
            if (!topLevelOnly) {
                // The file lies behind its folder's block with the added bytes, so correct values
                // here show that the reader went on from the block's end and not from the last
                // field it knows.
                const Item file = docs->findItem(QStringLiteral("file"));
                ASSERT_FALSE(file.isNull());
                EXPECT_EQ(file->m_nSize, 77u);
                EXPECT_EQ(file->m_aHistory, (std::vector<CBIHistoryState> {{1, 3}}));
                // Stays empty even in the rows where the top-level folder gets its volume: the
                // volume belongs to top-level items.
                EXPECT_TRUE(file->m_sVolumeMountPoint.isEmpty());
            }
        }
    }
}

// A project may be edited after its quick top-level load. The later whole load then brings in the
// tree without putting the stored properties over the edits.
TEST(ProjectFiles, TopLevelThenWholeLoadKeepsEditedProperties)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> saved = makeTwoItemProject();
    const QString bif = dir.path() + QStringLiteral("/p.bif");
    ASSERT_TRUE(saved->saveTo(bif, false));

    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Round Trip")));
    ASSERT_TRUE(project->loadTopContentLevel(bif, false));
    EXPECT_EQ(project->m_nLoadLevel, 1);
    EXPECT_TRUE(project->m_bTopLevelOnlyLoaded);
    ASSERT_EQ(project->getItemCount(), 1);
    // The folder is there, but its content has not been read; after the whole load it has one
    // entry.
    EXPECT_EQ(project->getItemAt(0)->getItemCount(), 0);

    // The file says 7 for the hour, so a 3 after the load below can come only from this edit.
    project->m_nTimeHH = 3;
    project->setExcludePattern(QStringLiteral("edited"));
    ASSERT_TRUE(project->load(bif, false));
    EXPECT_EQ(project->m_nLoadLevel, 2);
    EXPECT_FALSE(project->m_bTopLevelOnlyLoaded);
    EXPECT_EQ(project->m_nTimeHH, 3);
    EXPECT_EQ(project->m_sExcludePattern, QStringLiteral("edited"));
    EXPECT_EQ(project->getItemAt(0)->getItemCount(), 1);
}

TEST(ProjectFiles, ResourceForkEntriesSeenOnlyInAnArchiveAreDropped)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("P")));
    Item top = project->insertNewItem(QStringLiteral("/d"), {});
    top->m_nFlags |= CBackupItem::FlagFolder;
    // Known from an archive's listing alone, without FlagExists. The next entry has the same kind
    // of name and the same listing flag but also exists on disk, and that is enough to keep it.
    top->insertNewItem(QStringLiteral("._listed"), top)->m_nFlags |= CBackupItem::FlagInArchiveListing;
    top->insertNewItem(QStringLiteral("._ondisk"), top)->m_nFlags |= CBackupItem::FlagInArchiveListing | CBackupItem::FlagExists;
    // Follows the dropped entry, to show that leaving one out does not disturb those after it.
    top->insertNewItem(QStringLiteral("after"), top);
    const QString bif = dir.path() + QStringLiteral("/p.bif");
    ASSERT_TRUE(project->saveTo(bif, false));
    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("P")));
    ASSERT_TRUE(loaded->load(bif, false));
    EXPECT_EQ(childNames(*loaded->getItemAt(0)), (QStringList {QStringLiteral("._ondisk"), QStringLiteral("after")}));
}

// A dropped duplicate is still in the file, with its item block and, for a folder, its own list of
// children. The reader has to step over both, or the names after it are read from the wrong place.
TEST(ProjectFiles, DuplicateItemIsDroppedAndTheRestStaysAligned)
{
    QTemporaryDir dir;
    const QString bif = dir.path() + QStringLiteral("/dup.bif");
    // Used for its helpers, which write an item's fields and the project's properties; the
    // structure of the tree is laid out by hand below, since a normal save could not produce it.
    const LegacyWriter writer {16};
    {
        CUDArch a(bif, CUDArch::WriteMain);
        CBackupFileHeader header;
        ASSERT_TRUE(header.save(a));
        // Left empty because in this version the properties stand in the header file, whose block
        // 1 is written further down.
        a.BeginBlock(1);
        a.EndBlock();
        a.BeginBlock(2);
        a << uint32_t(2) << QStringLiteral("/data");
        // The last argument becomes the item's size. It differs from item to item, so the checks
        // can tell which of two items with one name was kept.
        writer.item(a, CBackupItem::FlagFolder | CBackupItem::FlagExists, QDateTime(), 1);
        a.BeginBlock(2);
        // The count includes the duplicate: a, b, a again, and c.
        a << uint32_t(4);
        a << QStringLiteral("a");
        writer.item(a, CBackupItem::FlagFolder, QDateTime(), 10);
        a.BeginBlock(2);
        a << uint32_t(1) << QStringLiteral("x");
        writer.item(a, 0, QDateTime(), 11);
        a.EndBlock();
        a << QStringLiteral("b");
        // Written without FlagFolder, so no list of children follows; after the folders there is
        // one.
        writer.item(a, 0, QDateTime(), 20);
        a << QStringLiteral("a"); // the same name again, a folder with its own children
        writer.item(a, CBackupItem::FlagFolder, QDateTime(), 30);
        a.BeginBlock(2);
        a << uint32_t(1) << QStringLiteral("y");
        writer.item(a, 0, QDateTime(), 31);
        a.EndBlock();
        a << QStringLiteral("c");
        writer.item(a, 0, QDateTime(), 40);
        a.EndBlock();
        a << QStringLiteral("/data"); // and a top-level duplicate
        writer.item(a, 0, QDateTime(), 50);
        a.EndBlock();
        ASSERT_TRUE(a.Close());
    }
    {
        CUDArch h(VXProjectHeaderFileName(bif), CUDArch::WriteHeader);
        CBackupFileHeader header(CBackupFileHeader::kMagic, CBackupFileHeader::kKindHeader, 16);
        ASSERT_TRUE(header.save(h));
        h.BeginBlock(1);
        writer.properties(h, QStringLiteral("Dup"));
        h.EndBlock();
        ASSERT_TRUE(h.Close());
    }
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Dup")));
    ASSERT_TRUE(project->load(bif, false)) << project->errorString().toStdString();
    ASSERT_EQ(project->getItemCount(), 1);
    const Item data = project->getItemAt(0);
    // Size 1 and not 50: the first of two equal names wins, at the top level as well as below.
    EXPECT_EQ(data->m_nSize, 1u);
    EXPECT_EQ(childNames(*data), (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    const Item a = data->findItem(QStringLiteral("a"));
    EXPECT_EQ(a->m_nSize, 10u);
    // The child y of the dropped folder is not merged into the folder that was kept.
    EXPECT_EQ(childNames(*a), QStringList {QStringLiteral("x")});
    EXPECT_EQ(data->findItem(QStringLiteral("b"))->m_nSize, 20u);
    // The item after the dropped folder and its child list has its own size, so the reading
    // position was right again.
    EXPECT_EQ(data->findItem(QStringLiteral("c"))->m_nSize, 40u);
}

TEST(ProjectFiles, CorruptFilesFailAndChangeNothing)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> source = makeTwoItemProject();
    const QString goodBif = dir.path() + QStringLiteral("/good.bif");
    ASSERT_TRUE(source->saveTo(goodBif, false));
    const QByteArray bif = readFile(goodBif);
    const QByteArray bih = readFile(VXProjectHeaderFileName(goodBif));

    // Overwrites bytes in a copy without changing its length. All other offsets stay valid, so a
    // row breaks the one thing it names.
    auto patched = [](QByteArray bytes, qsizetype at, QByteArray with) {
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    // Gives a number as four big-endian bytes by way of its hex digits, filled up with zeros: 255
    // becomes 000000ff.
    auto be32 = [](uint32_t v) {
        return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
    };
    // Offsets in the item-tree file: the file header, the empty block 1 (13 bytes), then the block of
    // the top level: its header (13), the count, the first path, the first item's block.
    const qsizetype topBlock = fileHeaderSize(bif) + 13;
    const qsizetype countAt = topBlock + 13;
    const qsizetype firstPathAt = countAt + 4;
    // Skips the length word and the path at two bytes per character: "/home/user/Docs" has 15
    // characters, so the item's block begins 34 bytes after the start of its path.
    const qsizetype firstItemAt = firstPathAt + 4 + 2 * QStringLiteral("/home/user/Docs").size();
    // In the header file: the file header, block 1's header, then the name.
    const qsizetype nameAt = fileHeaderSize(bih) + 13;

    struct Row
    {
        const char* what;
        QByteArray bif;
        QByteArray bih;
    };
    auto utf16le = [](const QString& text) {
        QByteArray bytes;
        for (const QChar ch : text) {
            bytes.append(char(ch.unicode() & 0xff));
            bytes.append(char(ch.unicode() >> 8));
        }
        return bytes;
    };
    // The replacement texts have the length of what they replace: "/home/../../etc" has 15
    // characters like the first path, and "../escape/" has 10 like "Round Trip". The length words
    // in front of them can therefore stay, and the refusal has to come from the text itself.
    const Row rows[] = {
        {"empty file", QByteArray(), bih},
        {"truncated header", bif.left(10), bih},
        {"truncated tree", bif.left(bif.size() - 7), bih},
        {"truncated header file", bif, bih.left(bih.size() / 2)},
        {"wrong signature", patched(bif, 0, "XTR "), bih},
        {"wrong kind", patched(bif, 4, "HDR "), bih},
        {"header file of the wrong kind", bif, patched(bih, 4, "BIN ")},
        {"impossible child count", patched(bif, countAt, be32(0xFFFFFFFF)), bih},
        {"block end past its parent", patched(bif, firstItemAt + 1, be32(uint32_t(bif.size() + 100))), bih},
        {"block end inside its header", patched(bif, topBlock + 1, be32(topBlock + 2)), bih},
        {"wrong block type", patched(bif, topBlock, QByteArray(1, '\x03')), bih},
        {"path that leaves the tree", patched(bif, firstPathAt + 4, utf16le(QStringLiteral("/home/../../etc"))), bih},
        {"project name that cannot name a file", bif, patched(bih, nameAt + 4, utf16le(QStringLiteral("../escape/")))},
    };

    const QString path = dir.path() + QStringLiteral("/bad.bif");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(writeFile(path, row.bif));
        ASSERT_TRUE(writeFile(VXProjectHeaderFileName(path), row.bih));
        // The project already has an item, an archive and an hour of its own, so a load that
        // cleared or filled it before it failed would change the snapshot.
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("Before")));
        project->insertNewItem(QStringLiteral("/kept"), {});
        project->addArchName(QStringLiteral("full_Before_2009-03-07_18-30-00.tgz"));
        project->m_nTimeHH = 1;
        const Snapshot before = Snapshot::of(*project);
        EXPECT_FALSE(project->load(path, false));
        EXPECT_FALSE(project->errorString().isEmpty());
        EXPECT_EQ(Snapshot::of(*project), before);
        // A refused load must not repair, rename or rewrite the files either.
        EXPECT_EQ(readFile(path), row.bif);
        EXPECT_EQ(readFile(VXProjectHeaderFileName(path)), row.bih);
    }
}

TEST(ProjectFiles, FailedSaveKeepsTheOldFilesAndTheModifiedFlags)
{
    // Holds 64 KB, enough for the first save with one item and too little for the second one.
    ScratchMount mount(QStringLiteral("size=64k"));
    if (!mount.isMounted()) {
        GTEST_SKIP() << "no scratch file system";
    }
    TestRegistry registry;
    // Makes save() write to the scratch file system, because the registry names the folder for the
    // project files.
    registry.backups = mount.path();
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Full Disk")));
    project->insertNewItem(QStringLiteral("/small"), {});
    ASSERT_TRUE(project->save());
    EXPECT_FALSE(project->m_bModified);
    const QByteArray oldBif = readFile(mount.path() + QStringLiteral("/Full Disk.bif"));
    const QByteArray oldBih = readFile(mount.path() + QStringLiteral("/Full Disk.bih"));

    // A path has at least 50 characters at two bytes each, so 2,000 of them need more than 200,000
    // bytes and cannot fit.
    for (int i = 0; i < 2000; ++i) {
        project->insertNewItem(QStringLiteral("/a rather long folder name to fill the disk/item %1").arg(i), {});
    }
    // Set by hand so that the checks after the failed save start from a known state. A flag
    // cleared too early would lose the user's changes at the next close.
    project->m_bModified = true;
    project->m_bTreeModified = true;
    EXPECT_FALSE(project->save());
    EXPECT_TRUE(project->m_bModified);
    EXPECT_TRUE(project->m_bTreeModified);
    EXPECT_EQ(readFile(mount.path() + QStringLiteral("/Full Disk.bif")), oldBif);
    EXPECT_EQ(readFile(mount.path() + QStringLiteral("/Full Disk.bih")), oldBih);
    // Also shows that the half-written new files were removed and do not go on filling the disk.
    EXPECT_EQ(treeOf(mount.path()), (QSet<QString> {QStringLiteral("Full Disk.bif"), QStringLiteral("Full Disk.bih")}));
}

TEST(ProjectFiles, SavingTheNewProjectEntryWritesNothingAndOldTwinsGo)
{
    QTemporaryDir dir;
    TestRegistry registry;
    registry.backups = dir.path();
    CObjPointer<CBackup> entry(new CBackup(QStringLiteral("New Backup Project")));
    // The registry knows this entry by the object and not by its name; saving it counts as success
    // but produces no file.
    registry.lastEntry = entry.get();
    EXPECT_TRUE(entry->save());
    EXPECT_TRUE(entry->saveTo(dir.path() + QStringLiteral("/x.bif"), false));
    EXPECT_TRUE(treeOf(dir.path()).isEmpty());

    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Twin")));
    // A file with the older extension for the same project. Left beside the new pair it would be a
    // second, outdated copy.
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/Twin.bifx"), "old"));
    ASSERT_TRUE(project->save());
    EXPECT_EQ(treeOf(dir.path()), (QSet<QString> {QStringLiteral("Twin.bif"), QStringLiteral("Twin.bih")}));
    EXPECT_FALSE(project->m_bModified);
    EXPECT_FALSE(project->m_bTreeModified);

    project->m_bModified = true;
    project->m_bTreeModified = true;
    ASSERT_TRUE(project->saveProperties());
    EXPECT_FALSE(project->m_bModified);
    // Saving the properties clears just the flag for the properties. The tree's flag has to stay,
    // or changed items would be taken for saved.
    EXPECT_TRUE(project->m_bTreeModified);
    ASSERT_TRUE(project->reload());
    EXPECT_EQ(project->m_nLoadLevel, 2);
}

TEST(ProjectFiles, FailedReloadKeepsTheTreeInMemory)
{
    QTemporaryDir dir;
    TestRegistry registry;
    registry.backups = dir.path();
    CObjPointer<CBackup> project = makeTwoItemProject();
    ASSERT_TRUE(project->save());
    const QString bif = project->makeBifFileName();
    const QByteArray good = readFile(bif);
    // Without its last seven bytes the tree cannot be read to the end, while the header file still
    // matches.
    ASSERT_TRUE(writeFile(bif, good.left(good.size() - 7)));

    EXPECT_FALSE(project->reload());
    ASSERT_EQ(childNames(*project), QStringList {QStringLiteral("/home/user/Docs")});
    EXPECT_EQ(project->getItemAt(0)->getItemCount(), 1);

    // A save after the failed reload writes the whole tree again.
    ASSERT_TRUE(project->save());
    // Equal apart from the stamp, so the project in memory was complete after the failed reload.
    EXPECT_EQ(withoutStamp(readFile(bif)), withoutStamp(good));
}

TEST(ProjectFiles, SavingAProjectReadAtItsTopLevelKeepsTheDeeperItems)
{
    QTemporaryDir dir;
    TestRegistry registry;
    registry.backups = dir.path();
    // The project is gone from memory after this line, so what the loop finds comes from the
    // files.
    ASSERT_TRUE(makeTwoItemProject()->save());

    // Goes through both ways of saving. The hour differs between the passes, 3 and then 4, so the
    // second cannot pass on the result of the first.
    for (const bool wholeSave : {false, true}) {
        SCOPED_TRACE(wholeSave);
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("Round Trip")));
        ASSERT_TRUE(project->loadTopContentLevel(project->makeBifFileName(), false));
        project->m_nTimeHH = wholeSave ? 4 : 3;
        project->m_bModified = true;
        ASSERT_TRUE(wholeSave ? project->save() : project->saveProperties());
        EXPECT_FALSE(project->m_bModified);

        CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Round Trip")));
        ASSERT_TRUE(loaded->load(project->makeBifFileName(), false));
        EXPECT_EQ(loaded->m_nTimeHH, wholeSave ? 4 : 3);
        ASSERT_EQ(loaded->getItemCount(), 1);
        // This item was not in memory when the project was saved, so the save must have taken the
        // deeper levels from the file first.
        EXPECT_EQ(childNames(*loaded->getItemAt(0)), QStringList {QStringLiteral("notes\ttab.txt")});
    }

    // Read from its file of the older extension, which the save then replaces.
    const QString bif = dir.path() + QStringLiteral("/Round Trip.bif");
    ASSERT_TRUE(QFile::rename(bif, dir.path() + QStringLiteral("/Round Trip.bifx")));
    {
        CObjPointer<CBackup> project(new CBackup(QStringLiteral("Round Trip")));
        ASSERT_TRUE(project->loadTopContentLevel(dir.path() + QStringLiteral("/Round Trip.bifx"), false));
        project->m_bModified = true;
        ASSERT_TRUE(project->saveProperties());
        CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Round Trip")));
        ASSERT_TRUE(loaded->load(bif, false));
        EXPECT_EQ(loaded->getItemAt(0)->getItemCount(), 1);
        EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/Round Trip.bifx")));
    }

    // A tree that can no longer be read whole is not written over.
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Round Trip")));
    // The top level is read while the file is still whole; it is damaged afterwards, so the
    // trouble first shows during the save.
    ASSERT_TRUE(project->loadTopContentLevel(project->makeBifFileName(), false));
    const QByteArray damaged = readFile(bif).chopped(7);
    ASSERT_TRUE(writeFile(bif, damaged));
    project->m_bModified = true;
    // A save from memory would write just the top level and lose what could still be rescued from
    // the damaged file, so it is refused and the flag stays set.
    EXPECT_FALSE(project->saveProperties());
    EXPECT_TRUE(project->m_bModified);
    EXPECT_EQ(readFile(bif), damaged);
}

namespace {

void putBig32(QByteArray& out, uint32_t value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// A valid item-tree file whose top-level folder "/d" holds the folder "d", which holds "d", and so on,
// `levels` deep. The file header (with its description) comes first as given.
QByteArray deepTreeFile(const QByteArray& fileHeader, int levels)
{
    // Stands in a block header for "no such block".
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // 46 bytes: the block header of 13, modification date 8, size 8, flags 4, last backup date 8,
    // number of history entries 4, removed mark 1. It has to match what the loop below writes.
    constexpr uint32_t kItemSize = 13 + 8 + 8 + 4 + 8 + 4 + 1; // a folder's item block
    // A length word and two bytes per character: 8 bytes for "/d" at the top, 6 for "d" below it.
    auto pathSize = [](int level) {
        return uint32_t(level == 0 ? 4 + 4 : 4 + 2);
    };
    // Size of the list block at each level with everything nested in it. It is worked out from the
    // innermost level outwards, because a block's end comes before its content. For one level, the
    // inner list has 17 bytes and the outer one 13 + 4 + 8 + 46 + 17 = 88.
    std::vector<uint32_t> listSize(size_t(levels) + 1);
    listSize[size_t(levels)] = 13 + 4;
    for (int level = levels - 1; level >= 0; --level) {
        listSize[size_t(level)] = 13 + 4 + pathSize(level) + kItemSize + listSize[size_t(level) + 1];
    }
    QByteArray out = fileHeader;
    out.reserve(out.size() + 13 + qsizetype(listSize[0]));
    const uint32_t first = uint32_t(out.size());
    // The empty block 1. A block header is the type, the block's end, the first block nested in it
    // and the block that follows it, all as offsets from the start of the file.
    out.append('\x01');
    putBig32(out, first + 13);
    putBig32(out, kNone);
    putBig32(out, first + 13);
    // A loop and not recursion, since 100,000 levels would use up the stack of the test itself.
    for (int level = 0;; ++level) {
        const uint32_t start = uint32_t(out.size());
        out.append('\x02');
        putBig32(out, start + listSize[size_t(level)]);
        // The innermost list has no items: nothing nested, nothing following, count 0.
        if (level == levels) {
            putBig32(out, kNone);
            putBig32(out, kNone);
            putBig32(out, 0);
            break;
        }
        // The nested item block comes after this list's header, its count and the one path.
        const uint32_t item = start + 13 + 4 + pathSize(level);
        putBig32(out, item);
        putBig32(out, kNone);
        putBig32(out, 1);
        if (level == 0) {
            putBig32(out, 2);
            // The length is given because the text contains NUL bytes, at which an append without
            // a length would stop.
            out.append("/\0d\0", 4);
        } else {
            putBig32(out, 1);
            out.append("d\0", 2);
        }
        out.append('\x03');
        putBig32(out, item + kItemSize);
        putBig32(out, kNone);
        // The list of the folder's children begins right where its item block ends.
        putBig32(out, item + kItemSize);
        out.append(QByteArray(16, '\0')); // modification date, size
        putBig32(out, CBackupItem::FlagFolder | CBackupItem::FlagExists | CBackupItem::FlagIncludedByDefault);
        out.append(QByteArray(8 + 4 + 1, '\0')); // last backup date, no history, not removed
    }
    return out;
}

// Follows the first child on each level in a loop, so measuring a deep tree needs no stack either.
// It gives the full depth because these trees have one child per level.
int depthOf(const CBackupItemsContainer& tree)
{
    int depth = 0;
    const CBackupItemsContainer* level = &tree;
    while (!level->items().empty()) {
        level = level->items().front().get();
        ++depth;
    }
    return depth;
}

} // namespace

// Item trees are read and written without running out of stack: a tree 1,000 folders deep loads and saves;
// a valid file 100,000 folders deep is refused with an error and changes nothing; an in-memory tree
// deeper than the files allow is not written, and the old files stay.
TEST(ProjectFiles, TreesNestedTooDeeplyFailCleanly)
{
    QTemporaryDir dir;
    CObjPointer<CBackup> source = makeTwoItemProject();
    const QString bif = dir.path() + QStringLiteral("/deep.bif");
    ASSERT_TRUE(source->saveTo(bif, false));
    const QByteArray saved = readFile(bif);
    // The description is taken over with the stamp in it, so that the generated tree still pairs
    // with the header file already on disk.
    const QByteArray fileHeader = saved.left(20 + qFromBigEndian<quint32>(saved.constData() + 16));

    ASSERT_TRUE(writeFile(bif, deepTreeFile(fileHeader, 1000)));
    CObjPointer<CBackup> project(new CBackup(QStringLiteral("Deep")));
    ASSERT_TRUE(project->load(bif, false)) << project->errorString().toStdString();
    EXPECT_EQ(depthOf(*project), 1000);
    // Writing has its own walk through the tree, so the depth that was read is written and read
    // once more.
    ASSERT_TRUE(project->saveTo(bif, false)) << project->errorString().toStdString();
    CObjPointer<CBackup> again(new CBackup(QStringLiteral("Deep")));
    ASSERT_TRUE(again->load(bif, false));
    EXPECT_EQ(depthOf(*again), 1000);

    const QByteArray tooDeep = deepTreeFile(fileHeader, 100000);
    ASSERT_TRUE(writeFile(bif, tooDeep));
    CObjPointer<CBackup> before(new CBackup(QStringLiteral("Before")));
    before->insertNewItem(QStringLiteral("/kept"), {});
    const Snapshot snapshot = Snapshot::of(*before);
    EXPECT_FALSE(before->load(bif, false));
    // The message is checked so that a refusal for another reason does not pass for the limit on
    // depth.
    EXPECT_TRUE(before->errorString().contains(QStringLiteral("nested"))) << before->errorString().toStdString();
    EXPECT_EQ(Snapshot::of(*before), snapshot);
    EXPECT_EQ(readFile(bif), tooDeep);

    ASSERT_TRUE(writeFile(bif, saved));
    const QByteArray savedHeader = readFile(VXProjectHeaderFileName(bif));
    CObjPointer<CBackupItem> folder = source->insertNewItem(QStringLiteral("/x"), {});
    // Adds 1,100 folders below "/x". The files accept 1,000 levels, as shown above, so this tree
    // lies beyond what they allow.
    for (int level = 0; level < 1100; ++level) {
        folder->m_nFlags |= CBackupItem::FlagFolder;
        folder = folder->insertNewItem(QStringLiteral("d"), folder);
    }
    EXPECT_FALSE(source->saveTo(bif, false));
    EXPECT_TRUE(source->errorString().contains(QStringLiteral("nested"))) << source->errorString().toStdString();
    // Refused before either file was replaced: both are still the ones put there above.
    EXPECT_EQ(readFile(bif), saved);
    EXPECT_EQ(readFile(VXProjectHeaderFileName(bif)), savedHeader);
    source->removeAllItems();
}

// A save stopped after any of its steps, as a kill would stop it, leaves a pair that loads whole as the
// old or the new state: before the renames the old pair stays; between them the staged item-tree file
// completes the new header file (loads write nothing; the next save finishes the cut-off one first, so
// that a second cut-off save still leaves a whole pair); after them the new pair.
TEST(ProjectFiles, ASaveCutOffAtAnyStepLeavesTheOldOrTheNewPair)
{
    struct Row
    {
        // Names the point at which the save is cut off. For each point the table says whether a
        // load afterwards gives the old project or the new one.
        const char* what;
        CBackup::SaveStep step;
        bool newState;
    };
    const Row rows[] = {
        {"before the renames", CBackup::SaveStep::FilesStaged, false},
        {"between the renames", CBackup::SaveStep::HeaderReplaced, true},
        {"after the renames", CBackup::SaveStep::BothReplaced, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString bif = dir.path() + QStringLiteral("/Cut.bif");
        CObjPointer<CBackup> project = makeTwoItemProject();
        ASSERT_TRUE(project->saveTo(bif, false));
        project->addArchName(QStringLiteral("full_Round_Trip_2009-03-09_18-30-00.tar.aes128"));
        project->insertNewItem(QStringLiteral("/home/user/New"), {});

        // The save calls this hook after its steps and stops where it returns true, leaving the
        // files as a killed process would.
        CBackup::m_saveInterruption = [&](CBackup::SaveStep step) {
            return step == row.step;
        };
        // The result is false even when both renames are done and the new state is on disk: an
        // interrupted save does not report success.
        EXPECT_FALSE(project->saveTo(bif, false));
        // The hook is static and refers to variables of this loop, so it must not stay behind for
        // the next save.
        CBackup::m_saveInterruption = nullptr;

        // The second pass shows that the first load left the pair as it found it.
        for (int pass = 0; pass < 2; ++pass) {
            CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("x")));
            ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
            // The project was saved with two archives and one top-level item, and one of each was
            // added before the cut-off save. Three and two therefore mean the new state; a mix of
            // the numbers would mean halves from different saves.
            EXPECT_EQ(loaded->getArchCount(), row.newState ? 3 : 2);
            EXPECT_EQ(childNames(*loaded).size(), row.newState ? 2 : 1);
            if (row.newState) {
                EXPECT_EQ(childNames(*loaded), childNames(*project));
                EXPECT_EQ(loaded->m_aArchives, project->m_aArchives);
            }
        }
        // The staged item-tree file is still there after the first two cut-offs. In the middle
        // case it is half of the valid pair and must not be cleaned up as a leftover.
        EXPECT_EQ(QFileInfo::exists(bif + QStringLiteral(".saving")), row.step != CBackup::SaveStep::BothReplaced);

        project->m_nTimeHH = 9;
        // The second save stops as soon as its files are staged. Staging must not destroy the
        // earlier staged file while the pair on disk depends on it.
        CBackup::m_saveInterruption = [](CBackup::SaveStep step) {
            return step == CBackup::SaveStep::FilesStaged;
        };
        EXPECT_FALSE(project->saveTo(bif, false));
        CBackup::m_saveInterruption = nullptr;
        CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("x")));
        ASSERT_TRUE(loaded->load(bif, false)) << loaded->errorString().toStdString();
        EXPECT_EQ(loaded->getArchCount(), row.newState ? 3 : 2);
        // The hour 9 belongs to the second save, which did not get as far as its renames, so it
        // must not be visible yet.
        EXPECT_NE(loaded->m_nTimeHH, 9);

        // An uninterrupted save ends the chain of cut-off ones and removes the staged file.
        ASSERT_TRUE(project->saveTo(bif, false));
        EXPECT_FALSE(QFileInfo::exists(bif + QStringLiteral(".saving")));
        ASSERT_TRUE(loaded->load(bif, false));
        EXPECT_EQ(loaded->m_nTimeHH, 9);
    }
}

// A header file and an item-tree file of different saves, put together by hand, are refused with an
// error, and the project in memory stays as it was.
TEST(ProjectFiles, AMixedPairIsRefused)
{
    QTemporaryDir dir;
    const QString bif = dir.path() + QStringLiteral("/Mixed.bif");
    CObjPointer<CBackup> project = makeTwoItemProject();
    ASSERT_TRUE(project->saveTo(bif, false));
    // Kept from the first save. Put next to the tree of the second, it gives two files that are
    // each valid but hold different stamps.
    const QByteArray oldHeader = readFile(VXProjectHeaderFileName(bif));
    project->addArchName(QStringLiteral("full_Round_Trip_2009-03-09_18-30-00.tar.aes128"));
    ASSERT_TRUE(project->saveTo(bif, false));
    ASSERT_TRUE(writeFile(VXProjectHeaderFileName(bif), oldHeader));

    CObjPointer<CBackup> loaded(new CBackup(QStringLiteral("Before")));
    loaded->insertNewItem(QStringLiteral("/kept"), {});
    const Snapshot before = Snapshot::of(*loaded);
    EXPECT_FALSE(loaded->load(bif, false));
    // Asks for this message in particular, since the archive list of one save and the history of
    // another would otherwise be combined without notice.
    EXPECT_TRUE(loaded->errorString().contains(QStringLiteral("different saves")))
        << loaded->errorString().toStdString();
    EXPECT_EQ(Snapshot::of(*loaded), before);
    // The top-level reading has to make the same check, although it reads less of the tree.
    EXPECT_FALSE(loaded->loadTopContentLevel(bif, false));
}
