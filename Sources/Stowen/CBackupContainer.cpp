/*
 * Holds the application's settings, moves them to and from the preference file, and uses them to
 * decide which tools, temporary folder and log file apply. Loading and saving both walk kPrefKeys,
 * so a new setting needs a row there and a branch in each of the two loops. The first traced text
 * opens the log, which loads the preferences if that has not happened, which in turn creates the
 * folders. The temporary-folder settings, the last temporary name and the log-file count are
 * static and so shared by all instances; the other settings belong to one object.
 */
#include "Stowen/CBackupContainer.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Stowen/CPrefsFile.h"
#include "Stowen/ICommon.h"
#include "Stowen/ITaskWrapper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDefaultTmpFolder = QStringLiteral("/tmp");
const QString kDefaultTarTool = QStringLiteral("/usr/bin/gnutar");
const QString kDefaultSplitTool = QStringLiteral("/usr/bin/split");
const QString kDefaultOpensslTool = QStringLiteral("/usr/bin/openssl");
// Where the earlier platform mounted a disc; a missing file there may just need another disc.
const QString kBackupDiscPrefix = QStringLiteral("/Volumes/Backup Disc");

// The class is not a QObject and has no tr() of its own; the fixed context string is what ties
// these texts to their translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("CBackupContainer", text);
}

void makeFolder(const QString& path)
{
    if (!QFileInfo(path).isDir()) {
        QDir().mkpath(path);
    }
}

// lstat() does not follow links, so a link whose target is gone still counts as an entry.
// QFileInfo::exists() would call it missing.
bool entryExists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Moves an entry only when the target name is free. RENAME_NOREPLACE lets the kernel do the test
// and the move as one step.
bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two errors mean that the kernel or the file system does not support the flag. Any
    // other error, such as EEXIST for a taken name, is final. The fallback looks for the target
    // itself, because a plain rename() silently replaces an existing file.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    return !entryExists(to) && ::rename(src.constData(), dst.constData()) == 0;
}

// Volume n of a split archive: three letters spelling n in base 26, "aaa" for 0.
QString volumeSuffix(int n)
{
    QString suffix(3, QLatin1Char('a'));
    // Fills the letters from last to first. For 28, 28 % 26 = 2 gives "c", then 1 gives "b" and 0
    // gives "a", so the result is "abc".
    for (int i = 2; i >= 0; --i) {
        suffix[i] = QLatin1Char(char('a' + n % 26));
        n /= 26;
    }
    return suffix;
}

// stat() follows links, so a link counts with the size of its target. A path that cannot be
// examined counts as 0, which lets sums go on past a missing volume.
quint64 fileSize(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return quint64(st.st_size);
}

// The number of volumes of a recorded split archive name ("….cnt3"), else 0.
int splitVolumeCount(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must belong to the last component: in "/a.cnt3/file" a slash follows it, so this is
    // no split archive.
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0) {
        return 0;
    }
    const QString extension = path.mid(dot + 1);
    if (!extension.startsWith(QLatin1String("cnt"))) {
        return 0;
    }
    // The whole rest must be a positive number: "cnt3" gives 3, while "cnt", "cnt3a" and "cnt0"
    // give 0.
    bool ok = false;
    const int count = extension.mid(3).toInt(&ok);
    return ok && count > 0 ? count : 0;
}

} // namespace

QStringList CBackupContainer::m_aHiddenSystemPaths = {
    QStringLiteral("/bin"),
    QStringLiteral("/dev"),
    QStringLiteral("/etc"),
    QStringLiteral("/private"),
    QStringLiteral("/sbin"),
    QStringLiteral("/tmp"),
    QStringLiteral("/usr"),
};
int CBackupContainer::m_keepLogFilesCount = 50;
bool CBackupContainer::m_bUseCustomTmpFolder = false;
QString CBackupContainer::m_sCustomTmpFolder = QStringLiteral("/tmp");
QString CBackupContainer::m_sTempFolder = QStringLiteral("/tmp");
QString CBackupContainer::m_lastTempName;

// The order of definitions matters: statics of one source file are constructed from top to bottom,
// so the strings and the list above exist before this object does.
CBackupContainer CBackupContainer::m_globalBackupContainer;

CBackupContainer::CBackupContainer()
    : m_logClock([] {
        return QDateTime::currentDateTime();
    })
{
}

CBackupContainer::~CBackupContainer()
{
    closeLog();
}

// ---- Folders

QString CBackupContainer::getAppSupportPath()
{
    return Paths::applicationSupport();
}

QString CBackupContainer::getPreferencesPath()
{
    return Paths::configFolder();
}

QString CBackupContainer::getBackupsPath()
{
    return Paths::backupsFolder();
}

QString CBackupContainer::getOstrelBackupsPath()
{
    // A sibling of our own maker's folder: "<data home>/Ostrel Stowen/Backups".
    return QDir::cleanPath(getAppSupportPath() + QStringLiteral("/../../Ostrel Stowen/Backups"));
}

QString CBackupContainer::getLogsPath()
{
    // Looked up on each call and not kept in a member. The key has no row in kPrefKeys, so neither
    // loadPreferences() nor savePreferences() handles it.
    const QVariant folder = ICommon::loadMainPrefValueForKey(QStringLiteral("LogFilesFolder"));
    if (CPrefsFile::isString(folder)) {
        const QString path = folder.toString();
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            return path;
        }
    }
    return Paths::logsFolder();
}

void CBackupContainer::checkCreateAppSupportPath()
{
    makeFolder(getAppSupportPath());
    makeFolder(getPreferencesPath());
    // Not done through makeFolder(), because the move must run only when this very call created
    // the folder. Once the folder exists, later calls leave the old location alone.
    if (!QFileInfo(getBackupsPath()).isDir() && QDir().mkpath(getBackupsPath())) {
        moveLegacyBackups();
    }
    makeFolder(Paths::logsFolder());
    makeFolder(Paths::syncsFolder());
}

void CBackupContainer::moveLegacyBackups()
{
    const QString legacy = getOstrelBackupsPath();
    const QFileInfo legacyInfo(legacy);
    // isDir() follows links, so a link has to be ruled out separately; otherwise the contents of
    // the folder it points to would be moved.
    if (legacyInfo.isSymLink() || !legacyInfo.isDir()) {
        return;
    }
    const QString backups = getBackupsPath();
    // Hidden and System bring in dot files and broken links. Without them such entries would go
    // unnoticed, and rmdir() would then refuse the folder.
    const QStringList entries =
        QDir(legacy).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool allMoved = true;
    for (const QString& name : entries) {
        // An entry that cannot be moved, for example because its name is taken, stays where it is.
        // The loop still goes on with the others.
        if (!renameNoReplace(legacy + QLatin1Char('/') + name, backups + QLatin1Char('/') + name)) {
            allMoved = false;
        }
    }
    // The folder goes only when nothing was left behind; rmdir refuses a folder that is not empty anyway.
    if (allMoved) {
        QDir().rmdir(legacy);
    }
}

// ---- Preferences

namespace {

// Loading only tells String from the other two: Bool and Int values both have to pass isNumber().
enum class PrefKind
{
    Bool,
    Int,
    String,
};

struct PrefKey
{
    const char* key;
    PrefKind kind;
    bool fromDomain; // also read from the fallback domain
};

// The registry's keys, in the order they are written into a new dictionary. "AppFullPath" is written,
// never read back.
const PrefKey kPrefKeys[] = {
    {"AppVersion", PrefKind::String, true},
    {"ScheduleEnabled", PrefKind::Bool, true},
    {"UseAgent", PrefKind::Bool, true},
    {"CollectLogs", PrefKind::Bool, true},
    {"LogDetailsLevel", PrefKind::Int, true},
    {"KeepLogFilesCount", PrefKind::Int, true},
    {"ViewFilesAsAdmin", PrefKind::Bool, true},
    {"AdminInfoSaveToKeychain", PrefKind::Bool, true},
    {"HideCloneWarning", PrefKind::Bool, true},
    {"UseCustomTmpFolder", PrefKind::Bool, true},
    {"CustomTmpFolder", PrefKind::String, true},
    {"CaptureExcludePatternRule", PrefKind::Int, true},
    {"CombineExcludePattern", PrefKind::Bool, true},
    {"ResolveBundlesAsDir", PrefKind::Bool, false},
};

} // namespace

// Returns true when a readable file or the fallback domain supplied the values. Members without a
// fitting value keep what they held, so a second load does not bring back the defaults.
bool CBackupContainer::loadPreferences()
{
    checkCreateAppSupportPath();
    // Set before anything is read and whatever the outcome, so that openLog() does not start
    // another load if something called from here traces a line.
    m_bPreferencesLoaded = true;
    bool loaded = false;
    // Without a domain name no source is read at all, but the version and the paths are still
    // refreshed below.
    if (!CPrefsFile::domainName().isEmpty()) {
        PListDict source;
        bool haveSource = false;
        switch (CPrefsFile::read(&source)) {
        case CPrefsFile::State::Readable:
            haveSource = true;
            break;
        case CPrefsFile::State::Unreadable:
            // Left alone here; the defaults stay. The next rewrite moves it aside.
            break;
        case CPrefsFile::State::Missing:
            // The fallback is asked only when there is no file; an unreadable file does not lead
            // here.
            if (std::optional<PListDict> domain = CPrefsFile::readDomain()) {
                for (const PrefKey& key : kPrefKeys) {
                    const QString name = QString::fromLatin1(key.key);
                    // Removing these keys now lets the loop below treat both sources alike.
                    // "ResolveBundlesAsDir" found in the domain is dropped and the member stays as
                    // it was.
                    if (!key.fromDomain) {
                        domain->remove(name);
                    }
                }
                source = std::move(*domain);
                haveSource = true;
            }
            break;
        }
        if (haveSource) {
            for (const PrefKey& key : kPrefKeys) {
                const QVariant value = source.value(QString::fromLatin1(key.key));
                // A value of the wrong type is skipped without ending the load; the remaining keys
                // are still read.
                const bool fits =
                    key.kind == PrefKind::String ? CPrefsFile::isString(value) : CPrefsFile::isNumber(value);
                if (!fits) {
                    continue;
                }
                const QByteArray name(key.key);
                if (name == "AppVersion") {
                    m_sAppVersion = value.toString();
                } else if (name == "ScheduleEnabled") {
                    m_bScheduleEnabled = value.toBool();
                } else if (name == "UseAgent") {
                    m_bUseAgent = value.toBool();
                } else if (name == "CollectLogs") {
                    m_bCollectLogs = value.toBool();
                } else if (name == "LogDetailsLevel") {
                    m_nLogDetailsLevel = value.toInt();
                } else if (name == "KeepLogFilesCount") {
                    m_keepLogFilesCount = value.toInt();
                } else if (name == "ViewFilesAsAdmin") {
                    m_bViewFilesAsAdmin = value.toBool();
                } else if (name == "AdminInfoSaveToKeychain") {
                    m_bAdminInfoSaveToKeychain = value.toBool();
                } else if (name == "HideCloneWarning") {
                    m_bHideCloneWarning = value.toBool();
                } else if (name == "UseCustomTmpFolder") {
                    m_bUseCustomTmpFolder = value.toBool();
                } else if (name == "CustomTmpFolder") {
                    // Goes through the setter, so a stored folder that no longer exists turns into
                    // "/tmp".
                    setCustomTmpFolderPath(value.toString());
                } else if (name == "CaptureExcludePatternRule") {
                    m_nCaptureExcludePatternRule = value.toInt();
                } else if (name == "CombineExcludePattern") {
                    m_bCombineExcludePattern = value.toBool();
                } else if (name == "ResolveBundlesAsDir") {
                    m_bResolveBundlesAsDir = value.toBool();
                }
            }
            loaded = true;
        }
    }
    // Must follow the loop: the version of the running bundle takes precedence over the stored
    // one, which remains only when the bundle names none.
    updateAppVersion();
    updateAppFullPath();
    return loaded;
}

bool CBackupContainer::savePreferences()
{
    checkCreateAppSupportPath();
    // Starts from what the file holds and sets only the known keys, so entries that other code
    // keeps in the same file survive the rewrite.
    PListDict dict;
    // A missing file is not created here (the interface's store makes it); an unreadable one is moved
    // aside and not replaced.
    if (CPrefsFile::readForUpdate(&dict) != CPrefsFile::State::Readable) {
        return false;
    }
    if (!m_sAppFullPath.isEmpty()) {
        dict.insert(QStringLiteral("AppFullPath"), m_sAppFullPath);
    }
    for (const PrefKey& key : kPrefKeys) {
        const QString name = QString::fromLatin1(key.key);
        const QByteArray id(key.key);
        QVariant value;
        if (id == "AppVersion") {
            // Skipping the key, instead of writing an empty string, leaves a version already in
            // the file untouched.
            if (m_sAppVersion.isEmpty()) {
                continue;
            }
            value = m_sAppVersion;
        } else if (id == "ScheduleEnabled") {
            value = m_bScheduleEnabled;
        } else if (id == "UseAgent") {
            value = m_bUseAgent;
        } else if (id == "CollectLogs") {
            value = m_bCollectLogs;
        } else if (id == "LogDetailsLevel") {
            value = qint64(m_nLogDetailsLevel);
        } else if (id == "KeepLogFilesCount") {
            value = qint64(m_keepLogFilesCount);
        } else if (id == "ViewFilesAsAdmin") {
            value = m_bViewFilesAsAdmin;
        } else if (id == "AdminInfoSaveToKeychain") {
            value = m_bAdminInfoSaveToKeychain;
        } else if (id == "HideCloneWarning") {
            value = m_bHideCloneWarning;
        } else if (id == "UseCustomTmpFolder") {
            value = m_bUseCustomTmpFolder;
        } else if (id == "CustomTmpFolder") {
            // Stores the folder in effect: with the switch off that is m_sTempFolder, not the
            // custom path.
            value = getTmpFolderPath();
        } else if (id == "CaptureExcludePatternRule") {
            value = qint64(m_nCaptureExcludePatternRule);
        } else if (id == "CombineExcludePattern") {
            value = m_bCombineExcludePattern;
        } else if (id == "ResolveBundlesAsDir") {
            value = m_bResolveBundlesAsDir;
        }
        dict.insert(name, value);
    }
    return CPrefsFile::write(dict);
}

bool CBackupContainer::arePreferencesLoaded() const
{
    return m_bPreferencesLoaded;
}

void CBackupContainer::updateAppVersion()
{
    const QString version = Bundle::main().infoString(QStringLiteral("CFBundleShortVersionString"));
    if (!version.isEmpty()) {
        setAppVersion(version);
    }
}

void CBackupContainer::setAppVersion(const QString& version)
{
    // An empty version is ignored, so a known version cannot be cleared through this method.
    if (!version.isEmpty()) {
        m_sAppVersion = version;
    }
}

QString CBackupContainer::getAppVersion() const
{
    return m_sAppVersion;
}

// Settles the tar tool along with the application path. An "RQTarTool" entry of the bundle
// replaces any path set before; if the resulting tool does not exist, the path inside the bundle
// is taken without a further check.
void CBackupContainer::updateAppFullPath()
{
    const Bundle& bundle = Bundle::main();
    const QString appPath = bundle.bundlePath();
    const QString tar = bundle.infoString(QStringLiteral("RQTarTool"));
    if (!tar.isEmpty()) {
        setTarTool(tar);
    }
    // Asks the getter and not the member, so an unset path is tested as "/usr/bin/gnutar". When
    // that exists, the member stays empty.
    if (!QFileInfo::exists(getTarTool())) {
        setTarTool(appPath + QStringLiteral("/Contents/MacOS/gnutar"));
    }
    setAppFullPath(appPath);
}

void CBackupContainer::setAppFullPath(const QString& path)
{
    m_sAppFullPath = path;
}

QString CBackupContainer::getAppFullPath() const
{
    return m_sAppFullPath;
}

void CBackupContainer::setTarTool(const QString& path)
{
    m_sTarTool = path;
}

QString CBackupContainer::getTarTool() const
{
    return m_sTarTool.isEmpty() ? kDefaultTarTool : m_sTarTool;
}

QString CBackupContainer::getSplitTool() const
{
    return m_sSplitTool.isEmpty() ? kDefaultSplitTool : m_sSplitTool;
}

QString CBackupContainer::getOpensslTool() const
{
    return m_sOpensslTool.isEmpty() ? kDefaultOpensslTool : m_sOpensslTool;
}

bool CBackupContainer::isScheduleEnabled() const
{
    return m_bScheduleEnabled;
}

void CBackupContainer::setScheduleEnabled(bool on)
{
    m_bScheduleEnabled = on;
}

bool CBackupContainer::isUseAgent() const
{
    return m_bUseAgent;
}

void CBackupContainer::setUseAgent(bool on)
{
    m_bUseAgent = on;
}

bool CBackupContainer::isCollectLogs() const
{
    return m_bCollectLogs;
}

void CBackupContainer::setCollectLogs(bool on)
{
    m_bCollectLogs = on;
}

int CBackupContainer::getLogDetailsLevel() const
{
    return m_nLogDetailsLevel;
}

void CBackupContainer::setLogDetailsLevel(int level)
{
    m_nLogDetailsLevel = level;
}

bool CBackupContainer::isViewFilesAsAdmin() const
{
    return m_bViewFilesAsAdmin;
}

void CBackupContainer::setViewFilesAsAdmin(bool on)
{
    m_bViewFilesAsAdmin = on;
}

bool CBackupContainer::isAdminInfoSaveToKeychain() const
{
    return m_bAdminInfoSaveToKeychain;
}

void CBackupContainer::setAdminInfoSaveToKeychain(bool on)
{
    m_bAdminInfoSaveToKeychain = on;
}

void CBackupContainer::clearAdminInfoSaveToKeychain()
{
    m_bAdminInfoSaveToKeychain = false;
}

bool CBackupContainer::isHideCloneWarning() const
{
    return m_bHideCloneWarning;
}

void CBackupContainer::setHideCloneWarning(bool on)
{
    m_bHideCloneWarning = on;
}

int CBackupContainer::getCaptureExcludePatternRule() const
{
    return m_nCaptureExcludePatternRule;
}

void CBackupContainer::setCaptureExcludePatternRule(int rule)
{
    m_nCaptureExcludePatternRule = rule;
}

bool CBackupContainer::isCombineExcludePattern() const
{
    return m_bCombineExcludePattern;
}

void CBackupContainer::setCombineExcludePattern(bool on)
{
    m_bCombineExcludePattern = on;
}

bool CBackupContainer::isResolveBundlesAsDir() const
{
    return m_bResolveBundlesAsDir;
}

void CBackupContainer::setResolveBundlesAsDir(bool on)
{
    m_bResolveBundlesAsDir = on;
}

int CBackupContainer::getKeepLogFilesCount()
{
    return m_keepLogFilesCount;
}

void CBackupContainer::setKeepLogFilesCount(int count)
{
    m_keepLogFilesCount = count;
}

// ---- Temporary folder and names

QString CBackupContainer::getTmpFolderPath()
{
    if (m_bUseCustomTmpFolder && !m_sCustomTmpFolder.isEmpty()) {
        return m_sCustomTmpFolder;
    }
    return m_sTempFolder;
}

bool CBackupContainer::useCustomTmpFolder()
{
    return m_bUseCustomTmpFolder;
}

void CBackupContainer::setUseCustomTmpFolder(bool on)
{
    m_bUseCustomTmpFolder = on;
}

void CBackupContainer::setCustomTmpFolderPath(const QString& path)
{
    // Null and empty differ here: QString() keeps the present folder, while "" names nothing that
    // exists and so stores "/tmp".
    if (path.isNull()) {
        return;
    }
    m_sCustomTmpFolder = QFileInfo::exists(path) ? path : kDefaultTmpFolder;
}

QString CBackupContainer::customTmpFolderPath()
{
    return m_sCustomTmpFolder;
}

FileUtils::TempFile CBackupContainer::tempName(const QString& folder)
{
    // Cleared first, so that lastTempName() does not return an older name after a failure.
    // tempFolderName() uses the same variable, so it holds the result of whichever ran last.
    m_lastTempName.clear();
    if (folder.isEmpty()) {
        return {};
    }
    FileUtils::TempFile file = FileUtils::createTempFile(folder + QStringLiteral("/tmp.XXXXXX"));
    if (file.isValid()) {
        m_lastTempName = file.path;
    }
    return file;
}

QString CBackupContainer::tempFolderName(const QString& folder)
{
    m_lastTempName.clear();
    if (folder.isEmpty()) {
        return QString();
    }
    // mkdtemp() replaces the six X in place, so it needs a writable buffer, and the final name is
    // decoded from that same buffer.
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/tmp.XXXXXX"));
    if (!::mkdtemp(name.data())) {
        return QString();
    }
    m_lastTempName = QFile::decodeName(name);
    return m_lastTempName;
}

QString CBackupContainer::lastTempName()
{
    return m_lastTempName;
}

bool CBackupContainer::isHiddenByPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    // Compares whole paths: "/usr" is in the list, but "/usr/bin" does not match it. The custom
    // temporary folder is hidden only while it is in use.
    if (m_aHiddenSystemPaths.contains(path)) {
        return true;
    }
    return m_bUseCustomTmpFolder && !m_sCustomTmpFolder.isEmpty() && path == m_sCustomTmpFolder;
}

// ---- Files

int CBackupContainer::checkFileExisting(const QString& path, bool ask)
{
    // Each Retry returns to the test at the top, so a file that has appeared meanwhile ends the
    // loop with 0.
    for (;;) {
        if (QFileInfo::exists(path)) {
            return 0;
        }
        if (!ask || !m_missingFilePrompt) {
            return 1;
        }
        const QString message = tr("File \"%1\" has not found.").arg(path);
        QString information = tr("Make sure the file is located in specified directory");
        // A plain prefix test, so "/Volumes/Backup Disc 2/x" gets the hint as well.
        if (path.startsWith(kBackupDiscPrefix)) {
            information += QLatin1Char('\n') + tr("Maybe you have to change the disc.");
        }
        switch (m_missingFilePrompt(message, information)) {
        case MissingFileAnswer::Retry:
            continue;
        case MissingFileAnswer::Abort:
            return 2;
        case MissingFileAnswer::Skip:
            return 1;
        }
        // Reached only by a value outside the enumeration, which then counts as Skip.
        return 1;
    }
}

void CBackupContainer::setMissingFilePrompt(MissingFilePrompt prompt)
{
    m_missingFilePrompt = std::move(prompt);
}

quint64 CBackupContainer::getSizeOfFiles(const QString& archivePath)
{
    if (archivePath.isEmpty()) {
        return 0;
    }
    const int volumes = splitVolumeCount(archivePath);
    if (volumes == 0) {
        return fileSize(archivePath);
    }
    // "x.cnt3" is only a recorded name: the sizes added are those of "x.aaa", "x.aab" and "x.aac".
    const QString base = archivePath.left(archivePath.lastIndexOf(QLatin1Char('.')));
    quint64 total = 0;
    // Three letters give 26 * 26 * 26 = 17576 names. Past that volumeSuffix() would start again at
    // "aaa" and count the same files twice.
    for (int n = 0; n < volumes && n < 26 * 26 * 26; ++n) {
        total += fileSize(base + QLatin1Char('.') + volumeSuffix(n));
    }
    return total;
}

// ---- Log file

void CBackupContainer::traceToLog(const char* text)
{
    if (text) {
        traceToLog(QByteArray(text));
    }
}

void CBackupContainer::traceToLog(const QByteArray& text)
{
    if (!m_pLogFile) {
        openLog();
    }
    // The file can still be closed here: collecting is off, opening failed, or this call came from
    // within openLog(). The text is dropped, and the next call tries to open again.
    if (!m_pLogFile) {
        return;
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), m_pLogFile);
    // Flushing after each text takes it out of the process's buffer, so it is not lost if the
    // program ends abruptly.
    std::fflush(m_pLogFile);
}

void CBackupContainer::openLog()
{
    // The second flag stops recursion: if loading the preferences or finding the folder traces a
    // line, traceToLog() comes back here and must return at once.
    if (m_pLogFile || m_bOpeningLog) {
        return;
    }
    m_bOpeningLog = true;
    // "CollectLogs" must be known before the first line can make a file.
    if (!m_bPreferencesLoaded) {
        loadPreferences();
    }
    if (m_bCollectLogs) {
        const QString stamp = m_logClock().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        const QString base = getLogsPath() + QStringLiteral("/log_") + stamp;
        // A launch within the same second as another gets its own file beside the other's.
        for (int n = 0; n < 100 && !m_pLogFile; ++n) {
            // The first try has no number, so the names run "log_<stamp>.txt", "log_<stamp>_1.txt"
            // and so on up to "_99".
            const QString path = base + (n ? QStringLiteral("_%1").arg(n) : QString()) + QStringLiteral(".txt");
            // O_EXCL makes creation and the test for a taken name one step, and it fails for an
            // existing link too. O_APPEND puts each write at the end, O_CLOEXEC keeps the
            // descriptor out of programs started later, and 0600 leaves the log to its owner.
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                  0600);
            if (fd < 0) {
                // Only a taken name is worth another number; an error such as a missing permission
                // would come back for each of them.
                if (errno == EEXIST) {
                    continue;
                }
                break;
            }
            FileUtils::handBackToUser(fd);
            // On success the stream owns the descriptor, and fclose() in closeLog() closes both.
            // Only when fdopen() fails does fd have to be closed by hand.
            m_pLogFile = ::fdopen(fd, "a");
            if (!m_pLogFile) {
                ::close(fd);
                break;
            }
            // Recorded only once the stream exists, so a failed attempt leaves logFilePath()
            // empty.
            m_sLogFilePath = path;
        }
    }
    m_bOpeningLog = false;
}

// Can be called repeatedly, since the pointer is reset. Text traced afterwards goes to a new file,
// because openLog() does not reopen an existing one.
void CBackupContainer::closeLog()
{
    if (m_pLogFile) {
        std::fclose(m_pLogFile);
        m_pLogFile = nullptr;
    }
    m_sLogFilePath.clear();
}

bool CBackupContainer::isLogOpen() const
{
    return m_pLogFile != nullptr;
}

QString CBackupContainer::logFilePath() const
{
    return m_sLogFilePath;
}

void CBackupContainer::setLogClock(Clock clock)
{
    m_logClock = std::move(clock);
}

int CBackupContainer::getTaskToolFromPath(const QString& path) const
{
    // The getters supply the defaults for unset tools, so a path is compared with the tools that
    // would really be used.
    return ITaskWrapper::getTaskToolFromPath(path,
                                             getTarTool(),
                                             getSplitTool(),
                                             getOpensslTool(),
                                             Bundle::main().resourcePath(QStringLiteral("vx2_cat")));
}
