#include "Road/RoadSupport.h"

#include "Platform/Process/UniqueFd.h"
#include "Stowen/Model/CBArchivePath.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Past 4,096 bytes no whole path reaches an entry: these helpers go down one open folder at a time.
UniqueFd openFolderAt(int at, const QByteArray& name)
{
    return UniqueFd(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder below root reached through folders, one step at a time; invalid when a step fails.
UniqueFd openChain(const QString& root, const QStringList& folders)
{
    UniqueFd fd = openFolderAt(AT_FDCWD, QFile::encodeName(root));
    for (const QString& folder : folders) {
        if (!fd.isValid()) {
            break;
        }
        fd = openFolderAt(fd.get(), QFile::encodeName(folder));
    }
    return fd;
}

// Writes name in the open folder at, dated a day back like the test trees' other files.
bool writeAt(int at, const QByteArray& name, const QByteArray& data)
{
    UniqueFd fd(::openat(at, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.isValid() || ::write(fd.get(), data.constData(), size_t(data.size())) != data.size()) {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = ::time(nullptr) - 86400;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(fd.get(), times) == 0;
}

// A chain of folders below root, each holding one file "file-NN.txt" beside the next folder.
struct DeepChain
{
    QString root;
    QStringList folders;

    static QString fileName(int level)
    {
        return QStringLiteral("file-%1.txt").arg(level, 2, 10, QLatin1Char('0'));
    }
    static QByteArray content(int level, const QByteArray& note = {})
    {
        return QByteArrayLiteral("level ") + QByteArray::number(level) + note + '\n';
    }
    // The whole path of the folder of a level (level -1 is root).
    QString folderPath(int level) const
    {
        return root + QLatin1Char('/') + folders.mid(0, level + 1).join(QLatin1Char('/'));
    }
    bool make(int levels, int nameLength)
    {
        if (!QDir().mkpath(root)) {
            return false;
        }
        UniqueFd fd = openFolderAt(AT_FDCWD, QFile::encodeName(root));
        for (int level = 0; level < levels && fd.isValid(); ++level) {
            const QString name = QStringLiteral("level-%1-").arg(level, 2, 10, QLatin1Char('0'));
            folders << name + QString(nameLength - name.size(), QLatin1Char('x'));
            if (::mkdirat(fd.get(), QFile::encodeName(folders.back()).constData(), 0755) != 0) {
                return false;
            }
            fd = openFolderAt(fd.get(), QFile::encodeName(folders.back()));
            if (!fd.isValid() || !writeAt(fd.get(), QFile::encodeName(fileName(level)), content(level))) {
                return false;
            }
        }
        return fd.isValid();
    }
    bool rewrite(int level, const QByteArray& data) const
    {
        const UniqueFd fd = openChain(root, folders.mid(0, level + 1));
        return fd.isValid() && writeAt(fd.get(), QFile::encodeName(fileName(level)), data);
    }
};

// Removes what the test made below its temporary folder: QTemporaryDir cannot name entries past 4,096
// bytes, rm goes down relative to open folders.
struct DeepRemover
{
    QString folder;
    ~DeepRemover()
    {
        QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"), folder});
    }
};

// The files of a gzip archive, member name to content, and its folders; nothing when tar fails.
struct ArchiveContent
{
    std::map<QString, QByteArray> files;
    QStringList folders;
};

std::optional<ArchiveContent> readArchive(const QString& archive)
{
    const std::optional<QStringList> members = archiveMembers(archive);
    if (!members) {
        return std::nullopt;
    }
    ArchiveContent content;
    for (const QString& member : *members) {
        if (member.endsWith(QLatin1Char('/'))) {
            content.folders << member.chopped(1);
            continue;
        }
        QProcess tar;
        tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-xzOf"), archive, QStringLiteral("--"), member});
        if (!tar.waitForFinished(30000) || tar.exitCode() != 0) {
            return std::nullopt;
        }
        content.files[member] = tar.readAllStandardOutput();
    }
    return content;
}

// Names of a deep tree are long: a difference shows as the last component of each name.
std::string shortly(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names) {
        shown << QStringLiteral("%1 bytes, .../%2").arg(name.size()).arg(PathNames::lastComponent(name));
    }
    return shown.join(QLatin1Char('\n')).toStdString();
}

std::string shortly(const std::map<QString, QByteArray>& files)
{
    QStringList shown;
    for (const auto& [name, data] : files) {
        shown << name + QStringLiteral(": ") + QString::fromUtf8(data);
    }
    return shortly(shown);
}

// The log without the archiver's listing, each line cut to 300 characters: what a failure needs to show.
std::string briefly(const QStringList& lines)
{
    QStringList shown;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String(" root/root "))) {
            shown << (line.size() > 300 ? line.left(150) + QStringLiteral(" ... ") + line.right(150) : line);
        }
    }
    return shown.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// A tree whose deepest folders lie past 4,096 bytes of whole path: each build archives every entry that
// can be reached, names the folder whose entries it cannot read and ends with warnings, full and
// incremental alike, and an incremental build still takes the changes that it can reach.
TEST_F(RoadTest, ADeepTreeIsArchivedUpToTheLimitAndTheRestIsNamed)
{
    for (const CBMethodType method : {CBMethodFull, CBMethodIncremental}) {
        SCOPED_TRACE(method == CBMethodFull ? "full" : "incremental");
        // The project's folder "Deep" in a folder at about 230 bytes, then 22 folders of 200 characters:
        // the folder of level 19 is the first past 4,095 bytes, and so the first whose entries cannot be
        // listed by its path. The archiver, which reads names below the folder at 230 bytes, reaches it.
        const QString top = dir.filePath(method == CBMethodFull ? QStringLiteral("full") : QStringLiteral("incr"));
        const DeepRemover cleanup {top};
        DeepChain chain {top + QLatin1Char('/') + QString(229 - top.size(), QLatin1Char('p')) + QStringLiteral("/Deep"),
                         {}};
        ASSERT_TRUE(chain.make(22, 200));
        ASSERT_LE(chain.folderPath(18).size(), 4095);
        ASSERT_GT(chain.folderPath(19).size(), 4095);
        const QString unread = chain.folderPath(19);
        letChangesAge();

        CObjPointer<CBackup> p =
            makeProject(method == CBMethodFull ? QStringLiteral("Deep") : QStringLiteral("DeepIncr"), chain.root);
        p->m_nMethod = method;
        p->m_bCompressed = true;
        ASSERT_TRUE(buildNow(p));
        ASSERT_EQ(p->getArchCount(), 1) << briefly(rec.fileLines);
        EXPECT_TRUE(
            rec.logged(QStringLiteral("\"%1\" has completed with warnings or errors.").arg(p->getArchiveName(0))))
            << briefly(rec.fileLines);
        EXPECT_EQ(rec.fileLines.filter(QLatin1Char('"') + unread + QLatin1Char('"')).size(), 1)
            << briefly(rec.fileLines);

        // Everything down to the unreadable folder itself, byte for byte; nothing below it.
        const QString base = PathNames::lastComponent(chain.root);
        ArchiveContent expected;
        expected.folders << base;
        for (int level = 0; level <= 19; ++level) {
            expected.folders << base + QLatin1Char('/') + chain.folders.mid(0, level + 1).join(QLatin1Char('/'));
            if (level < 19) {
                expected.files[expected.folders.back() + QLatin1Char('/') + DeepChain::fileName(level)] =
                    DeepChain::content(level);
            }
        }
        const std::optional<ArchiveContent> got = readArchive(QDir(archiveFolder(p)).filePath(p->getArchiveName(0)));
        ASSERT_TRUE(got);
        EXPECT_EQ(shortly(got->folders), shortly(expected.folders));
        EXPECT_TRUE(got->folders == expected.folders);
        EXPECT_EQ(shortly(got->files), shortly(expected.files));
        EXPECT_TRUE(got->files == expected.files);

        if (method == CBMethodIncremental) {
            letChangesAge();
            ASSERT_TRUE(chain.rewrite(5, DeepChain::content(5, " changed")));
            ASSERT_TRUE(chain.rewrite(18, DeepChain::content(18, " changed")));
            ASSERT_TRUE(chain.rewrite(20, DeepChain::content(20, " changed")));
            rec.fileLines.clear();
            ASSERT_TRUE(buildNow(p));
            ASSERT_EQ(p->getArchCount(), 2) << briefly(rec.fileLines);
            EXPECT_TRUE(
                rec.logged(QStringLiteral("\"%1\" has completed with warnings or errors.").arg(p->getArchiveName(1))))
                << briefly(rec.fileLines);
            EXPECT_EQ(rec.fileLines.filter(QLatin1Char('"') + unread + QLatin1Char('"')).size(), 1);
            const std::optional<ArchiveContent> changed =
                readArchive(QDir(archiveFolder(p)).filePath(p->getArchiveName(1)));
            ASSERT_TRUE(changed);
            std::map<QString, QByteArray> changedFiles;
            for (const int level : {5, 18}) {
                changedFiles[expected.folders.at(level + 1) + QLatin1Char('/') + DeepChain::fileName(level)] =
                    DeepChain::content(level, " changed");
            }
            EXPECT_EQ(shortly(changed->files), shortly(changedFiles));
            EXPECT_TRUE(changed->files == changedFiles);
        }
        rec.fileLines.clear();
    }
}

// A split archive restores byte for byte wherever the build put it: in a destination whose path is about
// 1,000 bytes long, and in one whose path holds a line feed and backslashes. Every volume's whole path
// reaches the volume reader.
TEST_F(RoadTest, ASplitArchiveInADeepOrOddDestinationRestores)
{
    writeFile(src() + "/big.bin", noise(2500000, 5));
    writeFile(src() + "/sub/small.txt", "small\n");
    QString deep = dir.filePath(QStringLiteral("deep"));
    while (deep.size() < 1000) {
        deep += QLatin1Char('/') + QString(250, QLatin1Char('d'));
    }
    const QString odd = dir.filePath(QStringLiteral("line\nfeed \\n and \\"));
    for (const QString& destination : {deep, odd}) {
        SCOPED_TRACE(PathNames::printableName(destination.right(40).toUtf8()).toStdString());
        ASSERT_TRUE(QDir().mkpath(destination));
        CObjPointer<CBackup> p = makeProject(destination == deep ? QStringLiteral("Deep") : QStringLiteral("Odd"));
        p->m_pLocation->fillFromFullPath(destination);
        p->m_nSizeLimitKB = 1024;

        rec.fileLines.clear();
        ASSERT_TRUE(buildNow(p));
        ASSERT_EQ(p->getArchCount(), 1) << briefly(rec.fileLines);
        ASSERT_EQ(extToSplittedArcCount(PathNames::extension(p->getArchiveName(0))), 3) << briefly(rec.fileLines);
        EXPECT_TRUE(archiveFolder(p).startsWith(destination));
        EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << briefly(rec.fileLines);

        rec.fileLines.clear();
        const QString into = out() + QLatin1Char('/') + p->getName();
        ASSERT_TRUE(QDir().mkpath(into));
        ASSERT_TRUE(restoreNow(p, 0, into));
        EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << briefly(rec.fileLines);
        const Snapshot restored = snapshot(into + "/src");
        EXPECT_EQ(restored.size(), 3u);
        EXPECT_TRUE(restored == snapshot(src()));
    }
}
