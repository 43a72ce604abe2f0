#pragma once

#include "Tasks/TaskTestSupport.h"

#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/IBackupBurner.h"
#include "Stowen/Model/PathNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The dialogs of a whole run: the task runner's questions plus the project name, the destination
// folder, waiting for a volume and the restore confirmation.
struct RoadPrompter : FakePrompter
{
    std::deque<std::optional<QString>> texts;
    std::deque<std::optional<QString>> folders;
    int locationAnswer = 0;
    bool confirmAnswer = true;
    int confirms = 0;
    int folderQuestions = 0;
    int locationWaits = 0;

    bool confirm(const ConfirmRequest&) override
    {
        ++confirms;
        return confirmAnswer;
    }
    std::optional<QString> askText(const QString&, const QString&) override
    {
        if (texts.empty()) {
            return std::nullopt;
        }
        auto answer = texts.front();
        texts.pop_front();
        return answer;
    }
    std::optional<QString> askFolder(const OpenRequest&) override
    {
        ++folderQuestions;
        if (folders.empty()) {
            return std::nullopt;
        }
        auto answer = folders.front();
        folders.pop_front();
        return answer;
    }
    int waitForLocation(IBLocation*) override
    {
        ++locationWaits;
        return locationAnswer;
    }
    void givePassword(const QString& password, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            passwords.push_back(PasswordAnswer {true, password, false});
        }
    }
};

// A disc burner that records its calls and answers as told.
struct FakeBurner : IBackupBurner
{
    bool answer = true;
    int burns = 0;
    std::function<void()> onBurn;
    IBackupBurner* previous = nullptr;

    FakeBurner()
    {
        previous = setShared(this);
    }
    ~FakeBurner() override
    {
        setShared(previous);
    }
    bool burnDisc() override
    {
        ++burns;
        if (onBurn) {
            onBurn();
        }
        return answer;
    }
    bool zandorDisc() override
    {
        return burnDisc();
    }
    bool keep = false;
    bool keepsBuildFolder() const override
    {
        return keep;
    }
};

// What a tree holds, entry by entry: kind, mode, size, modification time, content or link target.
struct Entry
{
    char kind = 0; // f file, d folder, l symbolic link
    mode_t mode = 0;
    qint64 mtime = 0;
    QByteArray data;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<QString, Entry>;

inline Snapshot snapshot(const QString& root, bool folderTimes = false)
{
    Snapshot result;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            continue;
        }
        Entry e;
        e.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.data = QFile::encodeName(QFile::symLinkTarget(path));
            char buffer[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            e.data = QByteArray(buffer, n > 0 ? int(n) : 0);
            e.mode = 0;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
            e.mtime = folderTimes ? st.st_mtime : 0;
        } else {
            e.kind = 'f';
            e.mtime = st.st_mtime;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                e.data = f.readAll();
            }
        }
        result[path.mid(root.size())] = e;
    }
    return result;
}

// A snapshot one entry a line (name, kind, mode, time, content), so that a difference reads as text.
inline std::string described(const Snapshot& tree)
{
    QStringList lines;
    for (const auto& [path, entry] : tree) {
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(path, QString(QLatin1Char(entry.kind)))
                     .arg(entry.mode, 0, 8)
                     .arg(entry.mtime)
                     .arg(QString::fromUtf8(entry.data.toPercentEncoding()));
    }
    return lines.join('\n').toStdString();
}

inline void setOldTime(const QString& path, qint64 secondsAgo = 86400)
{
    struct timespec times[2];
    times[0].tv_sec = ::time(nullptr) - secondsAgo;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

inline void writeFile(const QString& path, const QByteArray& data, bool old = true)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    f.close();
    if (old) {
        setOldTime(path);
    }
}

// Waits until what was just changed lies before the margin that a build keeps between its start and the
// last-backup date it gives its items: an incremental build takes a file changed within that margin
// again at the next build, so a test that expects an untouched file to stay out lets its changes age.
inline void letChangesAge()
{
    QThread::msleep(CBackup::kRunStartMarginMs + 50);
}

inline QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : data) {
        c = static_cast<char>(gen.generate());
    }
    return data;
}

// The member names of a gzip tar archive, decrypted first with the real openssl (AES-256, the password
// on its standard input, as a build encrypts) when a password is given; nothing when a tool fails.
inline std::optional<QStringList> archiveMembers(const QString& archive, const QString& password = {})
{
    QString plain = archive;
    if (!password.isEmpty()) {
        plain = archive + QStringLiteral(".plain");
        QProcess openssl;
        openssl.setStandardOutputFile(plain);
        openssl.start(QStringLiteral("/usr/bin/openssl"),
                      {QStringLiteral("enc"),
                       QStringLiteral("-d"),
                       QStringLiteral("-aes-256-cbc"),
                       QStringLiteral("-md"),
                       QStringLiteral("md5"),
                       QStringLiteral("-in"),
                       archive,
                       QStringLiteral("-pass"),
                       QStringLiteral("stdin")});
        openssl.write(password.toUtf8() + '\n');
        openssl.closeWriteChannel();
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            QFile::remove(plain);
            return std::nullopt;
        }
    }
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-tzf"), plain});
    tar.waitForFinished(30000);
    if (plain != archive) {
        QFile::remove(plain);
    }
    if (tar.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first archive of p rewritten as a version that let top-level items of one name into one build
// left it: each of paths archived by its name from its own folder, and a history that places each of
// them, and everything below it, in that archive. The archive must be plain or gzip-compressed.
inline bool writeMixedFirstArchive(const CObjPointer<CBackup>& p, const QStringList& paths)
{
    const QString archive = QDir(p->getAbsolutePathName(true, false)).filePath(p->getArchiveName(0));
    QStringList arguments {isFileCompressed(archive) ? QStringLiteral("-czf") : QStringLiteral("-cf"), archive};
    for (const QString& path : paths) {
        arguments << QStringLiteral("-C") << PathNames::deletingLastComponent(path) << PathNames::lastComponent(path);
    }
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"), arguments);
    if (!tar.waitForFinished() || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        return false;
    }
    const std::function<void(CBackupItem&)> placeInFirst = [&](CBackupItem& item) {
        const CBIHistoryState first {0, CBIHistoryState::OnDisk | CBIHistoryState::InArchive};
        if (!item.m_aHistory.empty() && item.m_aHistory.front().archiveIndex == 0) {
            item.m_aHistory.front() = first;
        } else {
            item.m_aHistory.insert(item.m_aHistory.begin(), first);
        }
        for (const CObjPointer<CBackupItem>& child : item.items()) {
            placeInFirst(*child);
        }
    };
    for (const QString& path : paths) {
        const CObjPointer<CBackupItem> item = p->findItem(path);
        if (item.isNull()) {
            return false;
        }
        placeInFirst(*item);
    }
    return true;
}

// A temporary source tree, destination and restore target, the registry set up with the real tools,
// and the run's dialogs, burner and log recorder.
class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registry().setTarTool(QStringLiteral("/usr/bin/tar"));
        registry().setScheduleEnabled(true);
        QDir().mkpath(dest());
        QDir().mkpath(out());
    }
    void TearDown() override
    {
        registry().stopTar();
        spinUntil([] {
            return !registry().isRunning();
        });
        registry().removeAllBackups();
    }

    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }
    QString src() const
    {
        return dir.filePath(QStringLiteral("src"));
    }
    QString dest() const
    {
        return dir.filePath(QStringLiteral("dest"));
    }
    QString out() const
    {
        return dir.filePath(QStringLiteral("out"));
    }

    // A small tree with nested folders, symbolic links (one dangling), unusual modes and names that look like options
    // or escapes; every time lies in the past.
    void makeTree(int bigSize = 1500)
    {
        writeFile(src() + "/a.txt", "alpha\n");
        writeFile(src() + "/big.bin", noise(bigSize, 7));
        writeFile(src() + "/sub/b.txt", "beta\n");
        writeFile(src() + "/sub/deep/c.bin", noise(700, 3));
        // A folder " --directory=" holding "etc": the path reads like an option naming /etc.
        writeFile(src() + "/ --directory=/etc", "option-like\n");
        writeFile(src() + "/-x", "dash\n");
        writeFile(src() + "/a\\b", "backslash\n");
        writeFile(src() + "/line\nfeed", "line feed\n");
        QFile::setPermissions(src() + "/sub/b.txt", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        ::symlink("sub/b.txt", QFile::encodeName(src() + "/link").constData());
        setOldTime(src() + "/link");
        // A link whose target is gone is kept as a link all the same.
        ::symlink("gone/nowhere", QFile::encodeName(src() + "/sub/dangling").constData());
        setOldTime(src() + "/sub/dangling");
        for (const QString& folder : {src() + "/ --directory=", src() + "/sub/deep", src() + "/sub", src()}) {
            setOldTime(folder);
        }
    }

    CObjPointer<CBackup> makeProject(const QString& name, const QString& source = QString())
    {
        CObjPointer<CBackup> p = registry().addNewBackup(name);
        EXPECT_FALSE(p.isNull());
        p->m_nFilters = 0;
        p->m_pLocation->fillFromFullPath(dest());
        p->addItemFromDisk(source.isNull() ? src() : source);
        return p;
    }

    // Archive options of a run; an encrypted run gets its password for the build and the restore.
    void setArchiveOptions(const CObjPointer<CBackup>& p, bool gzip, CBCryptMethod cipher, bool split)
    {
        p->m_bCompressed = gzip;
        p->m_nCryptMethod = cipher;
        p->m_nSizeLimitKB = split ? 40 : 0;
        if (cipher != CBCryptNone) {
            prompts.givePassword(QStringLiteral("s3cret pw"), 2);
        }
    }

    bool buildNow(const CObjPointer<CBackup>& p)
    {
        registry().makeSingleSelection(p);
        registry().buildSelectedBackups(nullptr);
        return spinUntil([] {
            return !registry().isRunning();
        });
    }

    bool restoreNow(const CObjPointer<CBackup>& p, int archive, const QString& folder, bool selectedOnly = false)
    {
        p->setSelectedArchiveIndex(archive);
        registry().makeSingleSelection(p);
        registry().restoreSelectedBackups(nullptr, folder, {}, selectedOnly);
        return spinUntil([] {
            return !registry().isRunning();
        });
    }

    QString archiveFolder(const CObjPointer<CBackup>& p) const
    {
        return p->getAbsolutePathName(true, false);
    }

    QStringList archiveFiles(const CObjPointer<CBackup>& p) const
    {
        return QDir(archiveFolder(p)).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    Recorder rec;
    RoadPrompter prompts;
};
