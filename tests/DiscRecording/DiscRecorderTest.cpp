/*
 * Checks disc recording without a physical burner. Recorded xorriso reports go straight through
 * the static parsers, while the fixture tests run the real xorriso program against an image file
 * that takes the place of a disc. Those tests follow one path: write source files, build a
 * request, burn, then ask for the media facts or read the image back and compare contents. Burns
 * within one test share the same image, so their order decides which sessions it holds. The fake
 * recorder is tested apart, with in-memory media that have to change as real ones would.
 */
#include "Platform/DiscRecording/FakeDiscRecorder.h"
#include "Platform/DiscRecording/XorrisoDiscRecorder.h"

#include "testsupport/DiscImages.h"
#include "testsupport/ScratchMount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reports as xorriso prints them for real media (-toc followed by -tell_media_space).
const char* const kBlankCdR = R"(Drive current: -outdev '/dev/sr0'
Drive type   : vendor 'HL-DT-ST' product 'DVDRAM GH24NSD1' revision 'LG00'
Media current: CD-R
Media product: 97m15s17f , CMC Magnetics Corporation
Media status : is blank
Media blocks : 0 readable , 359844 writable , 359847 overall
Media summary: 0 sessions, 0 data blocks, 0 data,  703m free
Media space  : 359844s
After commit : 359844s
)";

// Writable blocks (2133952) and media space (2133392) differ here on purpose for the parser: the
// expected free size comes from the media space line.
const char* const kAppendableDvdPlusR = R"(Drive current: -outdev '/dev/sr0'
Media current: DVD+R
Media product: RICOHJPN/R02/2 , Ricoh Company, Ltd.
Media status : is written , is appendable
Media blocks : 161712 readable , 2133952 writable , 2295104 overall
TOC layout   : Idx ,  sbsector ,       Size , Volume Id
ISO session  :   1 ,         0 ,    161696s , Backup Disc 2009.05.01, Monday
Media summary: 1 session, 161696 data blocks,  316m data, 4168m free
Media nwa    : 161712s
Media space  : 2133392s
After commit : 2133392s
)";

// Two sessions with different names show that the volume name is taken from the last one. The text
// after "DVD-R" in the media line must not end up in the media kind.
const char* const kClosedDvdMinusR = R"(Drive current: -outdev '/dev/sr0'
Media current: DVD-R sequential recording
Media status : is written , is closed
Media blocks : 2295104 readable , 0 writable , 2295104 overall
TOC layout   : Idx ,  sbsector ,       Size , Volume Id
ISO session  :   1 ,         0 ,    1200000s , FIRST
ISO session  :   2 ,   1200016 ,    1095088s , LAST
Media summary: 2 sessions, 2295088 data blocks, 4482m data,     0 free
Media space  : 0s
After commit : 0s
)";

// Rewritable media count as erasable even while they are appendable, so this report has to give
// both facts.
const char* const kDvdPlusRw = R"(Drive current: -outdev '/dev/sr0'
Media current: DVD+RW
Media status : is written , is appendable
Media blocks : 195644 readable , 2099460 writable , 2295104 overall
TOC layout   : Idx ,  sbsector ,       Size , Volume Id
ISO session  :   1 ,         0 ,    195644s , BACKUP 2026
Media summary: 1 session, 195644 data blocks,  382m data, 4100m free
Media space  : 2099456s
After commit : 2099456s
)";

// With no block, session or space lines at all, the counts must come out as zero and the names as
// empty.
const char* const kNoMedium = R"(Drive current: -outdev '/dev/sr0'
Media current: is not present
Media status : is not present
)";

// Creates the parent folders, then writes the file in chunks of 64 KiB, each filled with fresh
// random numbers. The last chunk is cut to what is left: 300000 bytes make four full chunks and
// one of 37856 bytes. The function has to return void because the ASSERT macros return from it; a
// failure ends this helper, not the calling test.
void writeRandomFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        const qint64 n = qMin<qint64>(left, chunk.size());
        ASSERT_EQ(file.write(chunk.constData(), n), n);
        left -= n;
    }
}

// Creates the parent folders and replaces whatever the file held before. The file is closed, and
// so flushed, when the function returns.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Gives each test its own empty folder and its own recorder. The folder is declared first, so the
// recorder is destroyed while the folder still exists.
class DiscRecorderTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    XorrisoDiscRecorder m_recorder;

    QString path(const QString& relative) const
    {
        return m_dir.filePath(relative);
    }
    // The "stdio:" prefix makes xorriso treat a regular file as a drive. The path is the same
    // throughout a test, so a second burn meets the image the first one left.
    QString image() const
    {
        return QStringLiteral("stdio:") + path(QStringLiteral("disc.iso"));
    }
    // Builds a request against the shared image. Passing false for appendable asks for the disc to
    // be closed after the burn.
    DiscBurnRequest request(const QList<DiscGraft>& grafts, bool appendable = true) const
    {
        DiscBurnRequest request;
        request.device = image();
        request.grafts = grafts;
        request.volumeName = QStringLiteral("Backup Disc 2026.12.16");
        request.appendable = appendable;
        return request;
    }
    // Starts a burn and blocks until it ends, for at most two minutes. False means either that the
    // start was refused or that the burn did not succeed, so tests about refusals call startBurn
    // themselves.
    bool burn(const DiscBurnRequest& request, QString* error = nullptr)
    {
        if (!m_recorder.startBurn(request, error)) {
            return false;
        }
        return m_recorder.waitForFinished(120000);
    }
};

}

TEST(DiscMediaFacts, ParsesRecordedReports)
{
    using State = DiscMediaFacts::State;
    // Free bytes are the blocks of the media space line times 2048; for the blank CD-R that is
    // 359844 * 2048 = 736960512.
    const struct
    {
        const char* name;
        const char* report;
        State state;
        const char* kind;
        int sessions;
        qint64 freeBytes;
        bool erasable;
        const char* volumeName;
    } rows[] = {
        {"blank CD-R", kBlankCdR, State::Blank, "CD-R", 0, 359844LL * 2048, false, ""},
        {"appendable DVD+R",
         kAppendableDvdPlusR,
         State::Appendable,
         "DVD+R",
         1,
         2133392LL * 2048,
         false,
         "Backup Disc 2009.05.01, Monday"},
        {"closed DVD-R", kClosedDvdMinusR, State::Closed, "DVD-R", 2, 0, false, "LAST"},
        {"DVD+RW", kDvdPlusRw, State::Appendable, "DVD+RW", 1, 2099456LL * 2048, true, "BACKUP 2026"},
        {"empty drive", kNoMedium, State::NoMedium, "", 0, 0, false, ""},
    };
    for (const auto& row : rows) {
        const DiscMediaFacts facts = DiscMediaFacts::parse(QString::fromUtf8(row.report));
        EXPECT_EQ(facts.state, row.state) << row.name;
        EXPECT_EQ(facts.mediaKind(), QString::fromUtf8(row.kind)) << row.name;
        EXPECT_EQ(facts.sessions, row.sessions) << row.name;
        EXPECT_EQ(facts.freeBytes, row.freeBytes) << row.name;
        EXPECT_EQ(facts.erasable, row.erasable) << row.name;
        EXPECT_EQ(facts.volumeName, QString::fromUtf8(row.volumeName)) << row.name;
        // Writability must follow from the state alone, so closed media and an empty drive both
        // have to answer false.
        EXPECT_EQ(facts.isWritable(), row.state == State::Blank || row.state == State::Appendable) << row.name;
    }
}

TEST(DiscMediaFacts, FreeSpaceFallsBackToWritableBlocksThenSummary)
{
    // With no media space line, the writable blocks win: 1000 * 2048 = 2048000 bytes. The summary
    // says 1m, which is 1048576, so the result shows which line was used.
    const DiscMediaFacts blocks =
        DiscMediaFacts::parse(QStringLiteral("Media current: CD-RW\n"
                                             "Media status : is blank\n"
                                             "Media blocks : 0 readable , 1000 writable , 1000 overall\n"
                                             "Media summary: 0 sessions, 0 data blocks, 0 data, 1m free\n"));
    EXPECT_EQ(blocks.freeBytes, 1000 * 2048);
    EXPECT_TRUE(blocks.erasable);
    // Only the summary is left here, and its unit has to be applied: 1984k is 1984 * 1024 =
    // 2031616 bytes.
    const DiscMediaFacts summary =
        DiscMediaFacts::parse(QStringLiteral("Media current: CD-R\n"
                                             "Media status : is blank\n"
                                             "Media summary: 0 sessions, 0 data blocks, 0 data, 1984k free\n"));
    EXPECT_EQ(summary.freeBytes, 1984 * 1024);
}

TEST(XorrisoDiscRecorder, ParsesDevicesProgressAndSizes)
{
    const QList<DiscBurner> burners = XorrisoDiscRecorder::parseDevices(
        QStringLiteral("Beginning to scan for devices ...\n"
                       "Full drive scan done\n"
                       "-----------------------------------------------------------------------------\n"
                       "0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'\n"
                       "1  -dev '/dev/sr1' rwrw-- :  'ASUS    ' 'BW-16D1HT'\n"
                       "-----------------------------------------------------------------------------\n"));
    ASSERT_EQ(burners.size(), 2);
    EXPECT_EQ(burners[0].device, QStringLiteral("/dev/sr0"));
    EXPECT_EQ(burners[0].displayName(), QStringLiteral("HL-DT-ST DVDRAM GH24NSD1 (/dev/sr0)"));
    // The vendor field is padded with blanks in the report, and the padding has to go.
    EXPECT_EQ(burners[1].vendor, QStringLiteral("ASUS"));

    // Percentages are cut, not rounded, so 27.9 gives 27. The first line also carries fifo and
    // buffer percentages that must not be taken instead. The last line has a percent sign inside a
    // file name, which must not count as progress.
    const struct
    {
        const char* line;
        int percent; // -1: no progress
    } rows[] = {
        {"xorriso : UPDATE : Writing:      27264s   27.9%   fifo  77%  buf  50%", 27},
        {"xorriso : UPDATE : Blanking  ( 45.3% done in 12 seconds )", 45},
        {"xorriso : UPDATE :       2 files added in 1 seconds", -1},
        {"Added to ISO image: directory '/100%'='/tmp/100%'", -1},
    };
    for (const auto& row : rows) {
        const auto percent = XorrisoDiscRecorder::parseProgress(QString::fromUtf8(row.line));
        EXPECT_EQ(percent.value_or(-1), row.percent) << row.line;
    }

    // Image sizes are reported in blocks of 2048 bytes, so 448s is 917504 bytes.
    EXPECT_EQ(XorrisoDiscRecorder::parseImageSize(QStringLiteral("Volume id    : 'X'\nImage size   : 448s\n")),
              std::optional<qint64>(448 * 2048));
    EXPECT_FALSE(XorrisoDiscRecorder::parseImageSize(QStringLiteral("nothing")).has_value());

    EXPECT_EQ(XorrisoDiscRecorder::volumeIdFor(QStringLiteral("Backup Disc 2026.12.16")),
              QStringLiteral("Backup Disc 2026.12.16"));
    const QString longName = QString(30, QLatin1Char('a')) + QStringLiteral("\u00e9\u00e9");
    EXPECT_EQ(XorrisoDiscRecorder::volumeIdFor(longName), QString(30, QLatin1Char('a')) + QStringLiteral("\u00e9"));
}

TEST_F(DiscRecorderTest, BurnsAnImageThatReadsBackByteForByte)
{
    writeRandomFile(path(QStringLiteral("src/Project A/full_A.tgz")), 300000);
    writeText(path(QStringLiteral("src/Project A/A.bif")), "tree");
    // Blanks, quotes and a backslash have to survive the way into xorriso's arguments.
    writeText(path(QStringLiteral("src/Project A/odd \"name\" \\ here.txt")), "odd");
    const DiscBurnRequest req = request({{path(QStringLiteral("src/Project A")), QStringLiteral("/Project A")}});

    QList<int> percents;
    // The connection lasts as long as the recorder, but the list ends with the test body, so the
    // burn must be over before the test returns.
    QObject::connect(&m_recorder, &DiscRecorder::progress, [&](int percent, const QString&) {
        percents.append(percent);
    });
    QString error;
    ASSERT_TRUE(burn(req, &error)) << error.toStdString();
    ASSERT_FALSE(percents.isEmpty());
    // Full progress must come last and just once, even if xorriso itself reports it along the way.
    EXPECT_EQ(percents.last(), 100);
    EXPECT_EQ(percents.count(100), 1);
    EXPECT_FALSE(m_recorder.isBusy());

    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(readBackImage(path(QStringLiteral("disc.iso")), out));
    // Both sides are maps from relative path to content, so a missing, extra or altered file shows
    // up as a difference.
    EXPECT_EQ(filesBelow(out + QStringLiteral("/Project A")), filesBelow(path(QStringLiteral("src/Project A"))));

    const auto facts = m_recorder.mediaFacts(image(), &error);
    ASSERT_TRUE(facts) << error.toStdString();
    EXPECT_EQ(facts->state, DiscMediaFacts::State::Appendable);
    EXPECT_EQ(facts->sessions, 1);
    EXPECT_EQ(facts->volumeName, QStringLiteral("Backup Disc 2026.12.16"));
}

TEST_F(DiscRecorderTest, AppendsASecondSessionThatKeepsTheFirst)
{
    writeText(path(QStringLiteral("one/a.txt")), "first");
    writeText(path(QStringLiteral("two/b.txt")), "second");
    QString error;
    ASSERT_TRUE(burn(request({{path(QStringLiteral("one")), QStringLiteral("/one")}}), &error)) << error.toStdString();
    // The same image is used again, so this burn has to add a session and not start over.
    ASSERT_TRUE(burn(request({{path(QStringLiteral("two")), QStringLiteral("/two")}}), &error)) << error.toStdString();

    const auto facts = m_recorder.mediaFacts(image(), &error);
    ASSERT_TRUE(facts) << error.toStdString();
    EXPECT_EQ(facts->sessions, 2);
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(readBackImage(path(QStringLiteral("disc.iso")), out));
    // Reading back gives the tree of the newest session, which must still list the file from the
    // first.
    const QMap<QString, QByteArray> expected {{QStringLiteral("one/a.txt"), "first"},
                                              {QStringLiteral("two/b.txt"), "second"}};
    EXPECT_EQ(filesBelow(out), expected);
}

TEST_F(DiscRecorderTest, RefusesABurnThatWouldNotFitBeforeWriting)
{
    // A file system of 1 MiB (1048576 bytes) acts as the small disc. Mounting may not be permitted
    // on a given machine, so the test is skipped there.
    ScratchMount small(QStringLiteral("size=1m"));
    if (!small.isMounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    writeRandomFile(path(QStringLiteral("big/archive.tgz")), 1500000);
    DiscBurnRequest req = request({{path(QStringLiteral("big")), QStringLiteral("/big")}});
    const QString imagePath = small.path() + QStringLiteral("/disc.iso");
    // Replaces the fixture's image with one on the small mount, whose free space is the limit
    // being tested.
    req.device = QStringLiteral("stdio:") + imagePath;

    QString error;
    const auto estimate = m_recorder.estimateSize(req, &error);
    ASSERT_TRUE(estimate) << error.toStdString();
    // The estimate must exceed the file's own 1500000 bytes, because the directory structures of
    // the image take room too.
    EXPECT_GT(*estimate, 1500000);
    EXPECT_FALSE(m_recorder.startBurn(req, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("bytes free"))) << error.toStdString();
    EXPECT_FALSE(m_recorder.isBusy());
    // A missing image file shows that the refusal came before anything was written.
    EXPECT_FALSE(QFileInfo::exists(imagePath));

    // What fits still burns on the same small medium.
    writeText(path(QStringLiteral("little/a.txt")), "fits");
    // Only the content changes; the device stays on the small mount, so an earlier refusal must
    // not block a later burn.
    req.grafts = {{path(QStringLiteral("little")), QStringLiteral("/little")}};
    EXPECT_TRUE(burn(req, &error)) << error.toStdString();
}

TEST_F(DiscRecorderTest, ErasesAnImage)
{
    writeText(path(QStringLiteral("one/a.txt")), "first");
    QString error;
    ASSERT_TRUE(burn(request({{path(QStringLiteral("one")), QStringLiteral("/one")}}), &error)) << error.toStdString();

    // The image has a session at this point, so a blank result below can only come from the erase.
    ASSERT_TRUE(m_recorder.startErase(image(), &error)) << error.toStdString();
    EXPECT_TRUE(m_recorder.waitForFinished(60000));
    const auto facts = m_recorder.mediaFacts(image(), &error);
    ASSERT_TRUE(facts) << error.toStdString();
    EXPECT_EQ(facts->state, DiscMediaFacts::State::Blank);
    EXPECT_EQ(facts->sessions, 0);
}

TEST_F(DiscRecorderTest, ClosesTheDiscWhenAskedAndRefusesBadRequests)
{
    writeText(path(QStringLiteral("one/a.txt")), "first");
    QString error;
    ASSERT_TRUE(burn(request({{path(QStringLiteral("one")), QStringLiteral("/one")}}, false), &error))
        << error.toStdString();

    // The second row names a source that does not exist. The last three concern the path on the
    // disc: one without a leading slash, the root itself, and one that climbs out with "..".
    const struct
    {
        const char* name;
        QList<DiscGraft> grafts;
    } rows[] = {
        {"nothing to burn", {}},
        {"missing source", {{path(QStringLiteral("gone")), QStringLiteral("/gone")}}},
        {"relative disc path", {{path(QStringLiteral("one")), QStringLiteral("one")}}},
        {"disc root", {{path(QStringLiteral("one")), QStringLiteral("/")}}},
        {"outside the disc", {{path(QStringLiteral("one")), QStringLiteral("/../x")}}},
    };
    for (const auto& row : rows) {
        // A message left over from the previous row would otherwise satisfy the check below.
        error.clear();
        EXPECT_FALSE(m_recorder.startBurn(request(row.grafts), &error)) << row.name;
        EXPECT_FALSE(error.isEmpty()) << row.name;
    }
    EXPECT_FALSE(m_recorder.isBusy());
}

TEST_F(DiscRecorderTest, CancelStopsXorrisoAndLeavesNoHalfImage)
{
    // 64 MiB keeps xorriso at work long enough for the cancel to arrive during the burn.
    writeRandomFile(path(QStringLiteral("big/archive.tgz")), 64 * 1024 * 1024);
    writeText(path(QStringLiteral("one/a.txt")), "first");
    const QString imagePath = path(QStringLiteral("disc.iso"));
    QString error;

    // A new image: a cancelled burn leaves no file behind.
    ASSERT_TRUE(m_recorder.startBurn(request({{path(QStringLiteral("big")), QStringLiteral("/big")}}), &error))
        << error.toStdString();
    QString finishedError;
    // Connected after the start was accepted and before the cancel, so the end of this burn is
    // caught. The connection also stays for the later burns, which overwrite the text; it has to
    // be checked before they start.
    QObject::connect(&m_recorder, &DiscRecorder::finished, [&](bool, const QString& text) {
        finishedError = text;
    });
    m_recorder.cancel();
    // A cancelled burn counts as unsuccessful, so the wait returns false even though xorriso has
    // ended.
    EXPECT_FALSE(m_recorder.waitForFinished(60000));
    EXPECT_FALSE(m_recorder.isBusy());
    EXPECT_EQ(finishedError, QStringLiteral("Burning was cancelled."));
    EXPECT_FALSE(QFileInfo::exists(imagePath));

    // An image with a session: a cancelled second session leaves the first one as it was.
    ASSERT_TRUE(burn(request({{path(QStringLiteral("one")), QStringLiteral("/one")}}), &error)) << error.toStdString();
    // This burn is cancelled while adding to an existing image, so the file has to stay, without
    // the new session or any part of it.
    ASSERT_TRUE(m_recorder.startBurn(request({{path(QStringLiteral("big")), QStringLiteral("/big")}}), &error))
        << error.toStdString();
    m_recorder.cancel();
    EXPECT_FALSE(m_recorder.waitForFinished(60000));
    const auto facts = m_recorder.mediaFacts(image(), &error);
    ASSERT_TRUE(facts) << error.toStdString();
    EXPECT_EQ(facts->sessions, 1);
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(readBackImage(imagePath, out));
    EXPECT_EQ(filesBelow(out), (QMap<QString, QByteArray> {{QStringLiteral("one/a.txt"), "first"}}));
}

TEST(FakeDiscRecorder, BurnsChangeTheMediumAsARealBurnWould)
{
    QTemporaryDir dir;
    writeRandomFile(dir.filePath(QStringLiteral("p/a.tgz")), 5000);
    DiscMediaFacts blank;
    blank.mediaType = QStringLiteral("CD-R");
    blank.state = DiscMediaFacts::State::Blank;
    // A capacity of 200 blocks is small enough to follow the free space by hand in the checks
    // below.
    blank.freeBytes = 200 * DiscMediaFacts::kBlockSize;
    FakeDiscRecorder recorder;
    recorder.addBurner(DiscBurner {QStringLiteral("/dev/sr0"), QStringLiteral("V"), QStringLiteral("P")}, blank);

    DiscBurnRequest request;
    request.device = QStringLiteral("/dev/sr0");
    request.grafts = {{dir.filePath(QStringLiteral("p")), QStringLiteral("/p")}};
    request.volumeName = QStringLiteral("Backup Disc");
    ASSERT_TRUE(recorder.startBurn(request));
    EXPECT_TRUE(recorder.waitForFinished(5000));
    auto facts = recorder.mediaFacts(QStringLiteral("/dev/sr0"));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->state, DiscMediaFacts::State::Appendable);
    EXPECT_EQ(facts->sessions, 1);
    // 5000 bytes fill 3 blocks of 2048, rounded up, and the fake charges another 64 for the
    // session. That leaves 200 - 3 - 64 = 133 blocks, or 272384 bytes.
    EXPECT_EQ(facts->freeBytes, (200 - 3 - 64) * DiscMediaFacts::kBlockSize);
    EXPECT_EQ(recorder.burnRequests().size(), 1);

    // Too much for what is left: refused, nothing recorded.
    writeRandomFile(dir.filePath(QStringLiteral("big/b.tgz")), 200 * DiscMediaFacts::kBlockSize);
    // The new file needs 200 blocks and just 133 are free, so the start must fail and the request
    // must not be added to the list.
    request.grafts = {{dir.filePath(QStringLiteral("big")), QStringLiteral("/big")}};
    QString error;
    EXPECT_FALSE(recorder.startBurn(request, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(recorder.burnRequests().size(), 1);

    // A held burn can be cancelled; a failure is reported once.
    request.grafts = {{dir.filePath(QStringLiteral("p")), QStringLiteral("/p2")}};
    // While held, a burn stays busy instead of finishing, which gives cancel something to stop. No
    // wait is needed afterwards: the fake is idle as soon as cancel returns.
    recorder.setHold(true);
    ASSERT_TRUE(recorder.startBurn(request));
    EXPECT_TRUE(recorder.isBusy());
    recorder.cancel();
    EXPECT_FALSE(recorder.isBusy());
    recorder.setHold(false);
    // The failure is set up ahead of time for the next burn. The start is still accepted, and the
    // error shows in the result of the wait.
    recorder.failNext(QStringLiteral("media error"));
    ASSERT_TRUE(recorder.startBurn(request));
    EXPECT_FALSE(recorder.waitForFinished(5000));
    // Neither the cancelled nor the failed burn may add a session, so the count from the first
    // burn stands.
    EXPECT_EQ(recorder.mediaFacts(QStringLiteral("/dev/sr0"))->sessions, 1);
}

namespace {

// The names one tree of an image holds below a folder (Rock Ridge, or with norock the Joliet tree).
QStringList imageNames(const QString& image, const QString& folder, bool joliet)
{
    QProcess xorriso;
    // xorriso obeys this option only as its first argument; it keeps the user's startup files from
    // changing the result.
    QStringList arguments {QStringLiteral("-no_rc")};
    if (joliet) {
        // Ignoring Rock Ridge makes xorriso fall back to the Joliet names. Arguments are carried
        // out in order, so this has to stand before the image is loaded.
        arguments << QStringLiteral("-read_fs") << QStringLiteral("norock");
    }
    arguments << QStringLiteral("-indev") << QStringLiteral("stdio:") + image << QStringLiteral("-lsl") << folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes xorriso print names in UTF-8, which is how the output is decoded below; otherwise
    // accented names could be altered by the listing itself.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xorriso.setProcessEnvironment(environment);
    xorriso.start(QStringLiteral("xorriso"), arguments);
    xorriso.waitForFinished(60000);
    QStringList names;
    const QStringList lines = QString::fromUtf8(xorriso.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // "-rw-r--r--    1 0        0               3 Dec 16 20:08 'name'" (a link: "... 'name' -> 'target'")
        if (line.size() > 1 && (line.at(0) == QLatin1Char('-') || line.at(0) == QLatin1Char('l')
                                || line.at(0) == QLatin1Char('d'))) {
            // Cuts from the first quote on, dropping mode, owner, size and date. For a link the
            // arrow and target stay in the entry, so it can't be mistaken for a file.
            names.append(line.at(0) + line.mid(line.indexOf(QLatin1Char('\''))));
        }
    }
    return names;
}

}

// Archive folders reached through symbolic links, burnt from a process with an empty environment (no
// locale at all): the disc holds the files themselves, and the Joliet names keep every character.
TEST_F(DiscRecorderTest, BurnsWhatLinksPointAtWithUtf8NamesWhateverTheLocale)
{
    writeText(path(QStringLiteral("real/Projet \u00e9t\u00e9/full_\u00e9.tgz")), "archive");
    writeText(path(QStringLiteral("real/single.bif")), "tree");
    // One link points directly at a burnt folder, the other at the parent of a burnt file, so both
    // ways of reaching content through a link are covered.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real/Projet \u00e9t\u00e9")), path(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("via"))));
    const QString wrapper = path(QStringLiteral("bare-xorriso"));
    // "env -i" clears the whole environment, including PATH, hence the full program path. "exec"
    // lets xorriso take the place of the shell, so the process the recorder started is xorriso
    // itself.
    writeText(wrapper, "#!/bin/sh\nexec env -i /usr/bin/xorriso \"$@\"\n");
    // A newly written file is not executable, so the owner's right to run it has to be added.
    QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFile::ExeOwner);
    m_recorder.setProgram(wrapper);

    QString error;
    ASSERT_TRUE(burn(request({{path(QStringLiteral("linked")), QStringLiteral("/Projet \u00e9t\u00e9")},
                              {path(QStringLiteral("via/single.bif")), QStringLiteral("/single.bif")}}),
                     &error))
        << error.toStdString();

    const QString image = path(QStringLiteral("disc.iso"));
    // The "d" and "-" prefixes show that a real folder and a real file were stored; a stored link
    // would begin with "l".
    EXPECT_EQ(imageNames(image, QStringLiteral("/"), false),
              (QStringList {QStringLiteral("d'Projet \u00e9t\u00e9'"), QStringLiteral("-'single.bif'")}));
    EXPECT_EQ(imageNames(image, QStringLiteral("/Projet \u00e9t\u00e9"), false),
              (QStringList {QStringLiteral("-'full_\u00e9.tgz'")}));
    // The same folder is read through Joliet, where a burn that relied on the locale could lose
    // the accented letter although the Rock Ridge names look right.
    EXPECT_EQ(imageNames(image, QStringLiteral("/Projet \u00e9t\u00e9"), true),
              (QStringList {QStringLiteral("-'full_\u00e9.tgz'")}));
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(readBackImage(image, out));
    EXPECT_EQ(filesBelow(out),
              (QMap<QString, QByteArray> {{QStringLiteral("Projet \u00e9t\u00e9/full_\u00e9.tgz"), "archive"},
                                          {QStringLiteral("single.bif"), "tree"}}));
}
