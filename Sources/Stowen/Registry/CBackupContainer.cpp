/*
 * Keeps the list of open projects and runs their builds and restores one at a time, together with
 * the preferences, the session log and the temporary folder. Selected or due projects become
 * entries of a queue; processNext takes them from the back, sets the mode from the entry and
 * returns as soon as a job is running. A project that is queued, running or in the burn list is
 * busy, and removeBackupAt and closeBackup refuse it. The last list entry may be a new-project
 * slot, which saveAllBackups and the schedule pass over. Opening the log loads the preferences
 * first if nobody has.
 */
#include "Stowen/Registry/CBackupContainer.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Files/CPrefsFile.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupHost.h"
#include "Stowen/Model/IBackupPeer.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Stowen/Registry/IBackupRegistry.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/ITaskWrapper.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString kDefaultTmpFolder = QStringLiteral("/tmp");
const QString kDefaultTarTool = QStringLiteral("/usr/bin/gnutar");
const QString kDefaultSplitTool = QStringLiteral("/usr/bin/split");
const QString kDefaultOpensslTool = QStringLiteral("/usr/bin/openssl");
// Where the earlier platform mounted a disc; a missing file there may just need another disc.
const QString kBackupDiscPrefix = QStringLiteral("/Volumes/Backup Disc");

// The context is fixed here, so the free functions and the static methods find their texts under
// the same heading in the translation files.
QString tr(const char* text)
{
    return QCoreApplication::translate("CBackupContainer", text);
}

// mkpath makes missing parents as well. Its result is dropped, so a caller that depends on the
// folder has to test for it.
void makeFolder(const QString& path)
{
    if (!QFileInfo(path).isDir()) {
        QDir().mkpath(path);
    }
}

// Follows a symbolic link to its target. A file that cannot be read counts 0, the same as an empty
// one, so a missing volume simply adds nothing to a sum.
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
    // A slash behind the last dot means that the dot belongs to a folder: "/a.cnt3/b" is no split
    // archive. "cnt", "cnt0" and "cnt3x" give 0 too, because the rest must be a whole number above
    // zero.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0) {
        return 0;
    }
    const QString extension = path.mid(dot + 1);
    if (!extension.startsWith(QLatin1String("cnt"))) {
        return 0;
    }
    bool ok = false;
    const int count = extension.mid(3).toInt(&ok);
    return ok && count > 0 ? count : 0;
}

} // namespace

// A project name has to name its project files ("<name>.bif", "<name>.bih") in the Backups folder.
bool CBackupContainer::isUsableProjectName(const QString& name)
{
    // The longest archive name the project can make, "vers_<name>_<date>_<time>.tgz.aes128.aaa", must fit
    // in one file name too, or every build of the project would fail.
    const QString longestArchive = QStringLiteral("vers_%1_0000-00-00_00-00-00.tgz.aes128.aaa").arg(name);
    // The limits are in encoded bytes, not characters. The fixed parts of the longest archive name
    // take 40 bytes, which with Linux's NAME_MAX of 255 leaves 215 for the project name; a letter
    // that encodes to two bytes uses up two of them.
    return PathNames::isValidProjectName(name)
        && QFile::encodeName(name + QStringLiteral(".bifx")).size() <= NAME_MAX
        && PathNames::encodeFileName(longestArchive).size() <= NAME_MAX;
}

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
// The settings from here on are static: a container that loads its preferences or changes one of
// them changes it for every other container too.
bool CBackupContainer::m_bUseCustomTmpFolder = false;
QString CBackupContainer::m_sCustomTmpFolder = QStringLiteral("/tmp");
QString CBackupContainer::m_sTempFolder = QStringLiteral("/tmp");
// Emptied at the start of each tempName and tempFolderName call and filled only on success, so
// after a failure it does not show an older name.
QString CBackupContainer::m_lastTempName;

// What the projects ask of the registry that owns them.
class CBackupContainer::RegistryLink : public IBackupRegistry
{
public:
    // The container owns the link through m_pRegistryLink, so the reference stays good for as long
    // as the link exists.
    explicit RegistryLink(CBackupContainer& registry)
        : m_registry(registry)
    {
    }
    bool isLastEntry(const CBackup* project) const override
    {
        // Means the new-project entry, not just the last position: in a list without such an entry
        // the answer is false even for the project at the end.
        return m_registry.isNewBackupSlot(project);
    }
    bool hasMainWindowController() const override
    {
        return IBackupHost::shared() != nullptr;
    }
    bool resolveBundlesAsDir() const override
    {
        return m_registry.isResolveBundlesAsDir();
    }

private:
    CBackupContainer& m_registry;
};

// Must stay below the static settings and path constants. Statics of one source file are
// constructed in order and destroyed in reverse, so this object's constructor and destructor find
// those strings alive.
CBackupContainer CBackupContainer::m_globalBackupContainer;

CBackupContainer::CBackupContainer()
    : m_pRegistryLink(std::make_unique<RegistryLink>(*this))
    , m_logClock([] {
        return QDateTime::currentDateTime();
    })
{
    // Only the global container registers itself as the projects' registry. A further instance
    // leaves the current one in place, here and in the destructor.
    if (this == &m_globalBackupContainer) {
        IBackupRegistry::setCurrent(m_pRegistryLink.get());
    }
}

CBackupContainer::~CBackupContainer()
{
    removeAllBackups();
    m_aProcessing.clear();
    m_aBurnBackups.clear();
    m_pFirstSelected = nullptr;
    // The link itself is destroyed after this body, with the other members. Without this reset the
    // current registry would point at a dead object.
    if (this == &m_globalBackupContainer) {
        IBackupRegistry::setCurrent(nullptr);
    }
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

// cleanPath folds the two ".." steps as text and does not look at the disk, so the application
// folder need not exist for this to work.
QString CBackupContainer::getOstrelBackupsPath()
{
    // A sibling of our own maker's folder: "<data home>/Ostrel Stowen/Backups".
    return QDir::cleanPath(getAppSupportPath() + QStringLiteral("/../../Ostrel Stowen/Backups"));
}

// The preference is read at each call, so a changed folder holds from the next log file on. A
// value that is no string, is empty or names no existing folder falls back to the default; the
// chosen folder is not created here.
QString CBackupContainer::getLogsPath()
{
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
    // Held until the function returns, so that with administrator rights the folders below are
    // still made, and the legacy files moved, with the user's rights.
    const FileUtils::UserFileRights userRights;
    makeFolder(getAppSupportPath());
    makeFolder(getPreferencesPath());
    // The legacy projects are moved only at the moment this folder is first made. A Backups folder
    // that already exists, even an empty one, takes nothing over.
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
    // A link is not followed: moving the entries out of its target would empty a folder that lies
    // somewhere else.
    if (legacyInfo.isSymLink() || !legacyInfo.isDir()) {
        return;
    }
    const QString backups = getBackupsPath();
    // Hidden and System bring in dot files and dangling links too, which a plain listing leaves
    // out and which would stay behind.
    const QStringList entries =
        QDir(legacy).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool allMoved = true;
    for (const QString& name : entries) {
        // An entry whose name is already in use at the new place stays where it is. One failure
        // does not stop the others; it only keeps the old folder from being removed.
        if (!FileUtils::renameNoReplace(legacy + QLatin1Char('/') + name, backups + QLatin1Char('/') + name)) {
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

// Decides which values loadPreferences accepts: String wants a string, Bool and Int both want a
// number.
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

// Returns whether a source was found, not whether each key was there. Without a source the members
// keep their values, but the version and the application path are still brought up to date.
bool CBackupContainer::loadPreferences()
{
    checkCreateAppSupportPath();
    // Set before anything is read: a line logged during the load reaches openLog, which would
    // otherwise start a second load. It stays set after a failed read as well, so openLog does not
    // try again for each line.
    m_bPreferencesLoaded = true;
    bool loaded = false;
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
            if (std::optional<PListDict> domain = CPrefsFile::readDomain()) {
                for (const PrefKey& key : kPrefKeys) {
                    const QString name = QString::fromLatin1(key.key);
                    // A key not meant for the fallback domain is taken out of the copy, so that
                    // ResolveBundlesAsDir can come from the preferences file alone.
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
                const bool fits =
                    key.kind == PrefKind::String ? CPrefsFile::isString(value) : CPrefsFile::isNumber(value);
                // A missing key or a value of the wrong kind leaves the member as it is. On a
                // second load that is the value already in memory, not the built-in default.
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
                    // Goes through the setter, which puts /tmp in place of a stored folder that no
                    // longer exists.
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
    // Runs after the keys are read, so that the version of the running bundle wins over the stored
    // one.
    updateAppVersion();
    updateAppFullPath();
    return loaded;
}

// Reads the dictionary, replaces the keys known here and writes it back, so entries that other
// code keeps in the same file survive. Returns false without writing unless the file was readable.
bool CBackupContainer::savePreferences()
{
    checkCreateAppSupportPath();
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
            // Without a known version the stored entry is kept instead of being overwritten with
            // an empty one.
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
            // Widened to qint64, like the other whole numbers here, before it goes into the
            // variant.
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
    if (!version.isEmpty()) {
        m_sAppVersion = version;
    }
}

QString CBackupContainer::getAppVersion() const
{
    return m_sAppVersion;
}

// Settles the archiver in steps: the bundle's own entry is taken first; if the tool then in force
// does not exist, the copy inside the bundle takes its place. getTarTool falls back to the default
// path, so that path is tested too when nothing was set.
void CBackupContainer::updateAppFullPath()
{
    const Bundle& bundle = Bundle::main();
    const QString appPath = bundle.bundlePath();
    const QString tar = bundle.infoString(QStringLiteral("RQTarTool"));
    if (!tar.isEmpty()) {
        setTarTool(tar);
    }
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

void CBackupContainer::setSplitTool(const QString& path)
{
    m_sSplitTool = path;
}

void CBackupContainer::setOpensslTool(const QString& path)
{
    m_sOpensslTool = path;
}

// An empty setting means the default path, so passing an empty string to setTarTool brings the
// default back. The other two tools work the same way.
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
    // The custom folder needs both the switch and a path. With either missing, the standard folder
    // is used and the custom path is merely remembered.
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
    // A null string means "no value" and changes nothing. An empty one names no existing file and
    // therefore selects /tmp.
    if (path.isNull()) {
        return;
    }
    m_sCustomTmpFolder = QFileInfo::exists(path) ? path : kDefaultTmpFolder;
}

QString CBackupContainer::customTmpFolderPath()
{
    return m_sCustomTmpFolder;
}

// Checks in turn that the folder can be reached, is a folder, can be written to and has room, and
// reports the first thing that fails. The one repair it makes is to recreate the missing folder
// itself, which goes into note. Both pointers may be null.
bool CBackupContainer::prepareTmpFolder(QString* problem, QString* note)
{
    const QString folder = getTmpFolderPath();
    const QByteArray path = QFile::encodeName(folder);
    const auto fail = [problem](const QString& text) {
        if (problem) {
            *problem = text;
        }
        return false;
    };
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        // Kept at once, because later calls may change errno.
        const int error = errno;
        if (error != ENOENT) {
            return fail(tr("The folder for temporary files \"%1\" cannot be reached: %2.")
                            .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
        }
        // Only the folder itself is made again: a missing parent means the place itself is gone (a
        // volume that is not mounted, say), and nothing is made in its stead.
        const QString parent = PathNames::deletingLastComponent(folder);
        // mkdir makes one level and no parents. Mode 0700 keeps other users out of the temporary
        // files.
        if (parent.isEmpty() || parent == folder || !QFileInfo(parent).isDir()
            || ::mkdir(path.constData(), 0700) != 0) {
            return fail(tr("The folder for temporary files \"%1\" is missing.").arg(folder));
        }
        // Made with administrator rights for a user, the folder is given back to that user.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)FileUtils::handBackToUser(fd);
            ::close(fd);
        }
        if (note) {
            *note = tr("The folder for temporary files \"%1\" was missing and has been made again.").arg(folder);
        }
        // The first stat failed and left st zeroed, so the folder just made has to be read again
        // or the type test below would reject it.
        if (::stat(path.constData(), &st) != 0) {
            return fail(tr("The folder for temporary files \"%1\" is missing.").arg(folder));
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(tr("The folder for temporary files \"%1\" is not a folder.").arg(folder));
    }
    // Making a file in a folder takes the right to search it as well as the right to write to it.
    if (::access(path.constData(), W_OK | X_OK) != 0) {
        return fail(tmpFolderWriteProblem(errno));
    }
    // A full folder takes the run's first file and then fails its first write, with no reason to show.
    struct statvfs space = {};
    // A file system that cannot report its space is not treated as full; the check is then
    // skipped.
    if (::statvfs(path.constData(), &space) == 0) {
        const bool root = ::geteuid() == 0;
        // f_bfree includes the blocks reserved for root, f_bavail does not. An ordinary user can
        // thus find a disk full that still has room for root.
        const auto blocks = root ? space.f_bfree : space.f_bavail;
        const auto inodes = root ? space.f_ffree : space.f_favail;
        // A file system that reports f_files as 0 does not count inodes, so its zero of free ones
        // says nothing about a shortage.
        if (blocks == 0 || (space.f_files != 0 && inodes == 0)) {
            return fail(tmpFolderWriteProblem(ENOSPC));
        }
    }
    return true;
}

// Turns an error number into a message. With 0 the cause is unknown and prepareTmpFolder is asked
// to find it, which may make a missing folder again; if it finds nothing wrong, the text for EIO
// is used. prepareTmpFolder passes its own error number back here, so the two do not go round in a
// circle.
QString CBackupContainer::tmpFolderWriteProblem(int error)
{
    QString problem;
    if (error == 0 && !prepareTmpFolder(&problem)) {
        return problem;
    }
    return tr("The folder for temporary files \"%1\" cannot be written to: %2.")
        .arg(getTmpFolderPath(), QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO)));
}

FileUtils::TempFile CBackupContainer::tempName(const QString& folder, QString* error)
{
    m_lastTempName.clear();
    if (folder.isEmpty()) {
        return {};
    }
    // The file exists when this returns, so nobody else can take the name between choosing and
    // opening it. An invalid result leaves lastTempName empty.
    FileUtils::TempFile file = FileUtils::createTempFile(folder + QStringLiteral("/tmp.XXXXXX"), 0, error);
    if (file.isValid()) {
        m_lastTempName = file.path;
    }
    return file;
}

QString CBackupContainer::tempFolderName(const QString& folder, QString* error)
{
    m_lastTempName.clear();
    if (folder.isEmpty()) {
        return QString();
    }
    // mkdtemp writes the chosen letters over the six X in this buffer, so the real path is read
    // back from it after the call. The folder is made for its owner alone.
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/tmp.XXXXXX"));
    if (!::mkdtemp(name.data())) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return QString();
    }
    m_lastTempName = QFile::decodeName(name);
    return m_lastTempName;
}

QString CBackupContainer::lastTempName()
{
    return m_lastTempName;
}

// Compares whole paths, not prefixes: "/usr" is hidden, "/usr/lib" and "/usr/" are not. The custom
// temporary folder counts only while it is switched on.
bool CBackupContainer::isHiddenByPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    if (m_aHiddenSystemPaths.contains(path)) {
        return true;
    }
    return m_bUseCustomTmpFolder && !m_sCustomTmpFolder.isEmpty() && path == m_sCustomTmpFolder;
}

// ---- Files

int CBackupContainer::checkFileExisting(const QString& path, bool ask)
{
    // Answers 0 when the file is there, 1 when it is missing and is to be skipped, 2 when the user
    // aborts. Retry goes round the loop and looks at the disk again. Without a prompt, or with ask
    // off, a missing file is a 1 at once.
    for (;;) {
        if (QFileInfo::exists(path)) {
            return 0;
        }
        if (!ask || !m_missingFilePrompt) {
            return 1;
        }
        const QString message = tr("File \"%1\" has not found.").arg(path);
        QString information = tr("Make sure the file is located in specified directory");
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
        return 1;
    }
}

// An empty function turns the question off; checkFileExisting then treats a missing file as
// skipped.
void CBackupContainer::setMissingFilePrompt(MissingFilePrompt prompt)
{
    m_missingFilePrompt = std::move(prompt);
}

void CBackupContainer::setNormalOwnerToFiles(const QString& path)
{
    // Run with administrator rights (pkexec, sudo) the process's real and effective users are both
    // root: the user it runs for is known from the environment alone. An archive is the user's alone,
    // so a root-owned one could not even be read back by its user.
    uid_t uid = 0;
    gid_t gid = 0;
    // Run by an ordinary user there is nobody to hand the files to, and the function ends here.
    if (path.isEmpty() || !FileUtils::invokingUser(&uid, &gid)) {
        return;
    }
    QStringList files;
    const int volumes = splitVolumeCount(path);
    if (volumes == 0) {
        files.append(path);
    } else {
        // For "/b/x.tgz.cnt3" the base is "/b/x.tgz" and the volumes 0, 1 and 2 are visited, each
        // with the suffix for its number. The recorded "cnt3" name itself is not touched.
        const QString base = path.left(path.lastIndexOf(QLatin1Char('.')));
        for (int n = 0; n < volumes; ++n) {
            const QString suffix = getMultivolumeArchiveExtensionByNumber(n);
            // An empty suffix means that the numbering has no name for this volume, so the loop
            // ends whatever count was recorded.
            if (suffix.isEmpty()) {
                break;
            }
            files.append(base + QLatin1Char('.') + suffix);
        }
    }
    for (const QString& file : std::as_const(files)) {
        // O_NOFOLLOW keeps a link from handing over some other file, and O_NONBLOCK keeps a pipe
        // of that name from holding up the open. A volume that cannot be opened is passed over.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            FileUtils::handBackToUser(fd);
            ::close(fd);
        }
    }
}

// An empty result tells the caller that the helper is not there as a file.
QString CBackupContainer::getCatTool()
{
    const QString path = Bundle::main().resourcePath(QStringLiteral("vx2_cat"));
    return QFileInfo(path).isFile() ? path : QString();
}

// Takes the recorded name: a plain archive gives its own size, a name ending in a volume count the
// sum over its volumes. Missing volumes add 0, so a positive result does not prove that the set is
// complete.
quint64 CBackupContainer::getSizeOfFiles(const QString& archivePath)
{
    if (archivePath.isEmpty()) {
        return 0;
    }
    const int volumes = splitVolumeCount(archivePath);
    if (volumes == 0) {
        return fileSize(archivePath);
    }
    const QString base = archivePath.left(archivePath.lastIndexOf(QLatin1Char('.')));
    quint64 total = 0;
    for (int n = 0; n < volumes; ++n) {
        const QString suffix = getMultivolumeArchiveExtensionByNumber(n);
        if (suffix.isEmpty()) {
            break;
        }
        total += fileSize(base + QLatin1Char('.') + suffix);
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

// Opens the log on first use and tries again at each line while there is none. A line that finds
// no file is dropped here, with a notice if a reason is known; with log collection switched off
// there is no reason and nothing is said.
void CBackupContainer::traceToLog(const QByteArray& text)
{
    if (m_logFd < 0) {
        openLog();
    }
    if (m_logFd < 0) {
        sayLogProblem();
        return;
    }
    // One write a line, straight to the file: nothing waits in a buffer of ours, so a line that was
    // written survives the process being killed.
    if (FileUtils::writeAll(m_logFd, text)) {
        m_sLogProblem.clear();
        m_bLogProblemSaid = false;
        return;
    }
    // Read directly after the failed write, before another call can change errno.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    m_sLogProblem = tr("The log file \"%1\" cannot be written: %2. Until it can, the lines of this session are kept "
                       "in the log window only.")
                        .arg(m_sLogFilePath, reason);
    sayLogProblem();
}

// Said in the log window alone (its line to the file fails as well, and says nothing more), once until a
// line reaches the file again; every line still tries the file first.
void CBackupContainer::sayLogProblem()
{
    if (m_sLogProblem.isEmpty() || m_bLogProblemSaid) {
        return;
    }
    // Set before the notice goes out. The notice's own line comes back through traceToLog and
    // fails as well, and without the flag the two would call each other without end.
    m_bLogProblemSaid = true;
    CLogRouter::sendEngineNotice(m_sLogProblem, TextInfoError);
}

void CBackupContainer::openLog()
{
    // The second test stops re-entry: loading the preferences or asking for the folder may log a
    // line, which would come back here before m_logFd is set.
    if (m_logFd >= 0 || m_bOpeningLog) {
        return;
    }
    m_bOpeningLog = true;
    // "CollectLogs" must be known before the first line can make a file.
    if (!m_bPreferencesLoaded) {
        loadPreferences();
    }
    // Only the reason is cleared, not the mark that it was said, so a failure that repeats at each
    // line is not announced each time.
    m_sLogProblem.clear();
    if (m_bCollectLogs) {
        // The log lies in the user's folders: made with the user's rights.
        const FileUtils::UserFileRights userRights;
        const QString stamp = m_logClock().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        const QString folder = getLogsPath();
        const QString base = folder + QStringLiteral("/log_") + stamp;
        // A launch within the same second as another gets its own file beside the other's.
        for (int n = 0; n < 100 && m_logFd < 0; ++n) {
            // The names tried are "log_<stamp>.txt", then "log_<stamp>_1.txt" up to "_99". O_EXCL
            // makes the open fail on an existing file, so two sessions cannot share one; O_APPEND
            // puts each write at the end.
            const QString path = base + (n ? QStringLiteral("_%1").arg(n) : QString()) + QStringLiteral(".txt");
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                  0600);
            if (fd < 0) {
                // Only a name in use is worth another try. Other errors, such as a folder without
                // write permission, would meet the next name too, so they are kept as the reason
                // and end the loop.
                if (errno == EEXIST) {
                    continue;
                }
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                m_sLogProblem = tr("No log file can be made in \"%1\": %2. Until one can, the lines of this session "
                                   "are kept in the log window only.")
                                    .arg(folder, reason);
                break;
            }
            FileUtils::handBackToUser(fd);
            m_logFd = fd;
            m_sLogFilePath = path;
        }
    }
    m_bOpeningLog = false;
}

// May be called with no log open. A line traced afterwards opens a new file, named by the clock at
// that moment.
void CBackupContainer::closeLog()
{
    if (m_logFd >= 0) {
        ::close(m_logFd);
        m_logFd = -1;
    }
    m_sLogFilePath.clear();
}

bool CBackupContainer::isLogOpen() const
{
    return m_logFd >= 0;
}

QString CBackupContainer::logFilePath() const
{
    return m_sLogFilePath;
}

// The clock is asked once for each file that is opened, to name it. It must be callable, since
// openLog does not test it.
void CBackupContainer::setLogClock(Clock clock)
{
    m_logClock = std::move(clock);
}

int CBackupContainer::getTaskToolFromPath(const QString& path) const
{
    return ITaskWrapper::getTaskToolFromPath(path,
                                             getTarTool(),
                                             getSplitTool(),
                                             getOpensslTool(),
                                             Bundle::main().resourcePath(QStringLiteral("vx2_cat")));
}

// ---- Projects

int CBackupContainer::getBackupCount() const
{
    return int(m_aBackups.size());
}

// An index outside the list gives a null pointer, which callers have to test for.
CObjPointer<CBackup> CBackupContainer::getBackupAt(int index) const
{
    if (index < 0 || index >= int(m_aBackups.size())) {
        return {};
    }
    return m_aBackups[size_t(index)];
}

// Compares identity, not names. The index holds only until the list next changes, since projects
// are inserted and erased in the middle.
int CBackupContainer::getIndexBackup(const CObjPointer<CBackup>& project) const
{
    for (size_t i = 0; i < m_aBackups.size(); ++i) {
        if (m_aBackups[i].get() == project.get()) {
            return int(i);
        }
    }
    return -1;
}

// Case is ignored, because names differing only in case are treated as the same project
// throughout. A null name matches nothing.
CObjPointer<CBackup> CBackupContainer::findBackup(const QString& name) const
{
    if (name.isNull()) {
        return {};
    }
    for (const auto& project : m_aBackups) {
        if (!project->getName().isNull() && project->getName().compare(name, Qt::CaseInsensitive) == 0) {
            return project;
        }
    }
    return {};
}

CObjPointer<CBackup> CBackupContainer::findFirstSelected()
{
    // The remembered project is kept for as long as it stays selected, even when one further up
    // the list has been selected since. Only when it loses the selection is the list searched
    // again.
    if (!m_pFirstSelected.isNull() && m_pFirstSelected->m_bSelected) {
        return m_pFirstSelected;
    }
    m_pFirstSelected = nullptr;
    for (const auto& project : m_aBackups) {
        if (project->m_bSelected) {
            m_pFirstSelected = project;
            break;
        }
    }
    return m_pFirstSelected;
}

bool CBackupContainer::makeSingleSelection(const CObjPointer<CBackup>& project)
{
    if (project.isNull()) {
        return false;
    }
    // The project itself is deselected here too if it was selected, so the selection below is set
    // afresh. m_pFirstSelected may be stale afterwards; findFirstSelected notices that by the
    // flag.
    for (const auto& other : m_aBackups) {
        if (other->m_bSelected) {
            other->setSelection(false);
        }
    }
    project->setSelection(true);
    return true;
}

bool CBackupContainer::makeSingleSelection(int index)
{
    if (index < 0 || index >= int(m_aBackups.size())) {
        return false;
    }
    return makeSingleSelection(m_aBackups[size_t(index)]);
}

// except leaves out the project being renamed, so that it may change the case of its own name,
// "Docs" to "docs".
bool CBackupContainer::isNameTaken(const QString& name, const CBackup* except) const
{
    for (const auto& project : m_aBackups) {
        if (project.get() != except && !project->getName().isNull()
            && project->getName().compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Returns null for a name that is unusable or taken. loadRecentBackups relies on that to pass over
// the second file of a project that is already loaded.
CObjPointer<CBackup> CBackupContainer::addNewBackup(const QString& name)
{
    if (!isUsableProjectName(name) || isNameTaken(name, nullptr)) {
        return {};
    }
    // The new-project entry stays last.
    CObjPointer<CBackup> project(new CBackup(name));
    if (m_bHasNewSlot && !m_aBackups.empty()) {
        m_aBackups.insert(m_aBackups.end() - 1, project);
    } else {
        m_aBackups.push_back(project);
    }
    return project;
}

// Takes the first free name in the row "New Backup Project", "New Backup Project1", "New Backup
// Project2". Only the last entry counts as the slot, so a second call turns the earlier one into
// an ordinary project.
CObjPointer<CBackup> CBackupContainer::addNewBackupSlot()
{
    const QString base = tr("New Backup Project");
    QString name = base;
    for (int counter = 1; isNameTaken(name, nullptr); ++counter) {
        name = base + QString::number(counter);
    }
    CObjPointer<CBackup> project(new CBackup(name));
    m_aBackups.push_back(project);
    m_bHasNewSlot = true;
    return project;
}

int CBackupContainer::newBackupIndex() const
{
    return m_bHasNewSlot && !m_aBackups.empty() ? int(m_aBackups.size()) - 1 : -1;
}

// Both the flag and the position count: while the flag is set, the last entry is the slot, and
// code that adds projects has to keep it last.
bool CBackupContainer::isNewBackupSlot(const CBackup* project) const
{
    return project && m_bHasNewSlot && !m_aBackups.empty() && m_aBackups.back().get() == project;
}

CObjPointer<CBackup> CBackupContainer::insertNewBackup(const QString& name, const CObjPointer<CBackup>& before)
{
    if (!isUsableProjectName(name)) {
        return {};
    }
    const int at = getIndexBackup(before);
    // The new project goes directly in front of an entry of this list. A null or foreign pointer
    // gives no place for it.
    if (before.isNull() || at < 0) {
        return {};
    }
    QString unique = name;
    // The 16-bit counter runs from 1 to 65535 and then wraps to 0, which ends the search with null
    // instead of starting over.
    for (quint16 counter = 1; isNameTaken(unique, nullptr); ++counter) {
        if (counter == 0) {
            return {};
        }
        unique = name + QString::number(counter);
    }
    // Checked a second time because the added digits can push a name that just fitted over the
    // length limit.
    if (!isUsableProjectName(unique)) {
        return {};
    }
    CObjPointer<CBackup> project(new CBackup(unique));
    m_aBackups.insert(m_aBackups.begin() + at, project);
    return project;
}

// A null project has nothing to rename and counts as success. On false, an empty error means that
// the name is unusable or taken, while a filled one gives the reason why the project's own rename
// failed.
bool CBackupContainer::renameBackup(const CObjPointer<CBackup>& project, const QString& name, QString* error)
{
    if (error) {
        error->clear();
    }
    if (project.isNull()) {
        return true;
    }
    if (!isUsableProjectName(name) || isNameTaken(name, project.get())) {
        return false;
    }
    // The project files are named after the project: they move with the name.
    const QString oldName = project->getName();
    QString reason;
    if (!project->rename(name, &reason)) {
        project->sendTextInfo(
            tr("Project \"%1\" keeps its name, it cannot be renamed \"%2\": %3").arg(oldName, name, reason),
            TextInfoError,
            3);
        if (error) {
            *error = reason;
        }
        return false;
    }
    return true;
}

bool CBackupContainer::isBackupBusy(const CBackup* project) const
{
    if (!project) {
        return false;
    }
    const bool burning = std::any_of(m_aBurnBackups.begin(), m_aBurnBackups.end(), [project](const auto& entry) {
        return entry.get() == project;
    });
    // The queue alone would not do: processNext takes an entry out before it starts the work, and
    // from then on the running jobs tell that the project is in use.
    return project->m_nRunningJobs > 0 || isBackupQueued(project) || burning;
}

bool CBackupContainer::isBackupQueued(const CBackup* project) const
{
    return getQueuedMode(project) != ModeIdle;
}

// ModeIdle doubles as "not queued", so no entry may be queued with that mode. A project with
// several entries gives the mode of the one nearest the front, which runs last.
int CBackupContainer::getQueuedMode(const CBackup* project) const
{
    if (!project) {
        return ModeIdle;
    }
    for (const QueuedWork& work : m_aProcessing) {
        if (work.project.get() == project) {
            return work.mode;
        }
    }
    return ModeIdle;
}

void CBackupContainer::eraseEntry(int index)
{
    // This copy keeps the project alive past the erase, for the comparison below. The index must
    // be valid and the project not busy; the callers check both.
    CObjPointer<CBackup> project = m_aBackups[size_t(index)];
    project->removeAllItems();
    m_aBackups.erase(m_aBackups.begin() + index);
    // Otherwise findFirstSelected could hand out a project that is no longer in the list.
    if (m_pFirstSelected.get() == project.get()) {
        m_pFirstSelected = nullptr;
    }
    // Without its new-project entry the list has none: the project now last is a real one.
    if (m_bHasNewSlot && size_t(index) == m_aBackups.size()) {
        // Reached when the last entry went: of three entries, erasing index 2 leaves a size of 2,
        // equal to the index.
        m_bHasNewSlot = false;
    }
}

// The aim is that the project is not in the list, so null and unknown projects count as success.
// closeBackup answers false for them.
bool CBackupContainer::removeBackup(const CObjPointer<CBackup>& project)
{
    if (project.isNull()) {
        return true;
    }
    const int index = getIndexBackup(project);
    return index < 0 || removeBackupAt(index);
}

bool CBackupContainer::removeBackupAt(int index)
{
    if (index < 0 || index >= int(m_aBackups.size())) {
        return false;
    }
    if (isBackupBusy(m_aBackups[size_t(index)].get())) {
        return false;
    }
    eraseEntry(index);
    return true;
}

// Empties the list without asking whether a project is busy. The queue and the burn list hold
// references of their own, which the destructor drops separately.
void CBackupContainer::removeAllBackups()
{
    for (const auto& project : m_aBackups) {
        project->removeAllItems();
    }
    m_aBackups.clear();
    m_pFirstSelected = nullptr;
    m_bHasNewSlot = false;
}

bool CBackupContainer::closeBackup(const CObjPointer<CBackup>& project)
{
    if (project.isNull() || getIndexBackup(project) < 0) {
        return false;
    }
    if (isBackupBusy(project.get())) {
        return false;
    }
    project->close();
    // Looked up after close(), so that the index fits the list as close() leaves it.
    eraseEntry(getIndexBackup(project));
    return true;
}

int CBackupContainer::closeSelectedBackups()
{
    int busy = 0;
    // Collected first because closeBackup erases from m_aBackups, which would invalidate a loop
    // running over it. The result counts the projects that stayed open.
    std::vector<CObjPointer<CBackup>> selected;
    for (const auto& project : m_aBackups) {
        if (project->m_bSelected) {
            selected.push_back(project);
        }
    }
    for (const auto& project : selected) {
        if (!closeBackup(project)) {
            ++busy;
        }
    }
    return busy;
}

template<class Apply>
void CBackupContainer::forSelected(Apply apply)
{
    // A copy: an operation may log, and a log line must not see the list change under it.
    const std::vector<CObjPointer<CBackup>> projects = m_aBackups;
    // The selection is tested when a project's turn comes, so an operation that deselects a later
    // project keeps it from being handled.
    for (const auto& project : projects) {
        if (project->m_bSelected) {
            apply(*project);
        }
    }
}

// Results are dropped here and in saveSelectedBackups: a project that fails does not stop the ones
// after it, and the caller learns nothing of it.
void CBackupContainer::revertSelectedBackups()
{
    forSelected([](CBackup& project) {
        (void)project.reload();
    });
}

void CBackupContainer::saveSelectedBackups()
{
    forSelected([](CBackup& project) {
        (void)project.save();
    });
}

void CBackupContainer::saveAllBackups()
{
    for (size_t i = 0; i < m_aBackups.size(); ++i) {
        CBackup& project = *m_aBackups[i];
        if (isNewBackupSlot(&project)) {
            continue;
        }
        // A changed tree is tested first, so a project with both marks gets the full save; one
        // with changed properties alone has just those written.
        if (project.m_bTreeModified) {
            (void)project.save();
        } else if (project.m_bModified) {
            (void)project.saveProperties();
        }
    }
}

void CBackupContainer::loadRecentBackups()
{
    if (CLogRouter* router = CLogRouter::mainRouter()) {
        router->sendTextInfo(tr("Loading recent backups..."), TextInfoInformation, 11, nullptr);
    }
    checkCreateAppSupportPath();
    QDir folder(getBackupsPath());
    // "X.bif" and "X.bifx" are one project: the current name is read first and the older one is then
    // a name already taken. Both extensions are matched without regard to case.
    QStringList current;
    // Filled with the "bifx" names, while current takes "bif". The folder listing is unsorted, so
    // without two lists either file of a pair could come first.
    QStringList older;
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (!matchFileAsBIF(entry)) {
            continue;
        }
        (PathNames::extension(entry).compare(QLatin1String("bif"), Qt::CaseInsensitive) == 0 ? current : older)
            .append(entry);
    }
    for (const QString& entry : current + older) {
        const QString fileName = getBackupNameFromPath(entry);
        // The name is claimed before the file is read. A null project means that the name cannot
        // be used or is taken, by the "bif" file of the same project for instance, and the file is
        // passed over.
        CObjPointer<CBackup> project = addNewBackup(fileName);
        if (project.isNull()) {
            continue;
        }
        if (!project->loadTopContentLevel(folder.filePath(entry), false)) {
            // Removing the project frees its name again, so when "X.bif" cannot be read, "X.bifx"
            // still gets its turn.
            removeBackup(project);
            continue;
        }
        // A project is named after its files. The name inside gives way when no files bear it (a rename
        // whose save of the moved files failed); the next save writes the file's name inside.
        const QString inside = project->getName();
        const auto hasFiles = [&folder](const QString& name) {
            return QFileInfo::exists(folder.filePath(name + QStringLiteral(".bif")))
                || QFileInfo::exists(folder.filePath(name + QStringLiteral(".bifx")));
        };
        // Example: "b.bif" holds the name "a". With neither "a.bif" nor "a.bifx" in the folder the
        // project becomes "b", and the mark makes the next saveAllBackups write it.
        if (inside != fileName && !hasFiles(inside)) {
            project->setName(fileName);
            project->m_bModified = true;
        }
    }
    // Added after the loaded projects, so that it comes last and its generated name avoids theirs.
    addNewBackupSlot();
}

void CBackupContainer::sortBackups()
{
}

void CBackupContainer::setSizeLimit4Selected(unsigned long long sizeLimitKB)
{
    // The mark is set only for a real change, so applying the same limit again does not cause a
    // save.
    forSelected([sizeLimitKB](CBackup& project) {
        if (project.m_nSizeLimitKB != sizeLimitKB) {
            project.m_nSizeLimitKB = sizeLimitKB;
            project.m_bModified = true;
        }
    });
}

void CBackupContainer::setExcludeInvisible4Selected(bool on)
{
    forSelected([on](CBackup& project) {
        project.setExcludeInvisible(on);
    });
}

void CBackupContainer::setExcludeFinderData4Selected(bool on)
{
    forSelected([on](CBackup& project) {
        project.setExcludeFinderData(on);
    });
}

void CBackupContainer::setExcludeApplications4Selected(bool on)
{
    forSelected([on](CBackup& project) {
        project.setExcludeApplications(on);
    });
}

void CBackupContainer::setExcludeAliases4Selected(bool on)
{
    forSelected([on](CBackup& project) {
        project.setExcludeAliases(on);
    });
}

void CBackupContainer::setExcludeByPattern4Selected(bool on)
{
    forSelected([on](CBackup& project) {
        project.setExcludeByPattern(on);
    });
}

void CBackupContainer::setExcludePattern4Selected(const QString& pattern)
{
    forSelected([&pattern](CBackup& project) {
        project.setExcludePattern(pattern);
    });
}

namespace {

// Converts the value to the member's own type before comparing, so that the test and the
// assignment see the same number. An unchanged value leaves the project unmarked.
template<class T, class V>
void writeIfChanged(CBackup& project, T& member, V value)
{
    if (member != T(value)) {
        member = T(value);
        project.m_bModified = true;
    }
}

} // namespace

void CBackupContainer::setScheduleIntervalType4Selected(CBSchedIntervalType type)
{
    forSelected([type](CBackup& project) {
        writeIfChanged(project, project.m_nIntervalType, type);
    });
}

void CBackupContainer::setScheduleTimeHH4Selected(short hour)
{
    forSelected([hour](CBackup& project) {
        writeIfChanged(project, project.m_nTimeHH, hour);
    });
}

void CBackupContainer::setScheduleTimeMM4Selected(short minute)
{
    forSelected([minute](CBackup& project) {
        writeIfChanged(project, project.m_nTimeMM, minute);
    });
}

void CBackupContainer::setScheduleWeekDay4Selected(short weekDay)
{
    forSelected([weekDay](CBackup& project) {
        writeIfChanged(project, project.m_nWeekDay, weekDay);
    });
}

void CBackupContainer::setScheduleMonthDay4Selected(short monthDay)
{
    forSelected([monthDay](CBackup& project) {
        writeIfChanged(project, project.m_nMonthDay, monthDay);
    });
}

void CBackupContainer::applyFilters4Selected()
{
    forSelected([](CBackup& project) {
        project.applyFilters(&project, true, true);
    });
    // The filters work on the projects, so a view that is showing one has to be told separately.
    // There may be no host, or a host that shows none.
    if (m_pMainWndCtrl) {
        if (IBackup* shown = m_pMainWndCtrl->getViewIBackup()) {
            shown->registerExternalChange(5);
        }
    }
}

bool CBackupContainer::matchFileAsBIF(const QString& path)
{
    const QString extension = PathNames::extension(path);
    return extension.compare(QLatin1String("bif"), Qt::CaseInsensitive) == 0
        || extension.compare(QLatin1String("bifx"), Qt::CaseInsensitive) == 0;
}

// "/b/My.Work.bif" gives "My.Work": only the last extension goes. A path that is no project file
// gives a null string.
QString CBackupContainer::getBackupNameFromPath(const QString& path)
{
    if (path.isNull() || !matchFileAsBIF(path)) {
        return QString();
    }
    return PathNames::deletingExtension(PathNames::lastComponent(path));
}

// ---- Build and restore queue

bool CBackupContainer::isRunning() const
{
    // The burn list counts as well, so scheduled builds stay away until clearBurnBackups has
    // emptied it.
    return !m_aProcessing.empty() || !m_aBurnBackups.empty() || CBackup::m_nTarRunning != 0;
}

void CBackupContainer::buildSelectedBackups(IBackupHost* controller)
{
    // The mode names the work under way; work already queued keeps its own.
    if (m_nMode == ModeIdle) {
        m_nMode = ModeBuilding;
    }
    // A controller that is passed in is not stored. processNext sets the pointer anew from
    // IBackupHost::shared() in either case.
    if (!controller) {
        m_pMainWndCtrl = nullptr;
    }
    // Taken from the back, so pushing from the end makes them run in list order.
    for (auto it = m_aBackups.rbegin(); it != m_aBackups.rend(); ++it) {
        // With A, B and C selected, C is pushed first and A last, so A runs first. Entries waiting
        // from an earlier request lie beneath these and run after them. Busy projects are left
        // out, which keeps a project from being queued twice.
        if ((*it)->m_bSelected && !isBackupBusy(it->get())) {
            m_aProcessing.push_back(QueuedWork {*it, ModeBuilding, QString(), QStringList(), false});
            // The peer is told that its project is waiting. removeFromProcessing and stopTar take
            // that back when the entry leaves the queue unprocessed.
            if (IBackupPeer* peer = (*it)->peer()) {
                peer->setInProcess(true, 6);
            }
        }
    }
    processNext();
}

int CBackupContainer::buildScheduledBackups(IBackupHost* controller)
{
    return buildScheduledBackups(controller, QDateTime::currentDateTime());
}

int CBackupContainer::buildScheduledBackups(IBackupHost*, const QDateTime& now)
{
    // While other work is under way no project is even asked, so one that is due remains so for a
    // later call.
    if (!m_bScheduleEnabled || isRunning() || !now.isValid()) {
        return 0;
    }
    const QDateTime local = now.toLocalTime();
    // Qt counts Monday as 1 and Sunday as 7. The remainder turns 7 into 0 and leaves Monday to
    // Saturday at 1 to 6.
    const int weekDay = local.date().dayOfWeek() % 7; // Sunday 0
    const int dayOfMonth = local.date().day();
    const int hour = local.time().hour();
    const int minute = local.time().minute();
    const int previousMode = m_nMode;
    // Set before the projects are asked and put back below if none of them is due.
    m_nMode = ModeBuilding;
    if (!IBackupHost::shared()) {
        m_pMainWndCtrl = nullptr;
    }
    int queued = 0;
    for (const auto& project : m_aBackups) {
        // The new-project entry has no files of its own and is never due.
        if (isNewBackupSlot(project.get())) {
            continue;
        }
        if (project->isTimeToBackup(now, dayOfMonth, weekDay, hour, minute)) {
            // Pushed in list order and taken from the back, so the last due project runs first,
            // unlike in buildSelectedBackups.
            m_aProcessing.push_back(QueuedWork {project, ModeBuilding, QString(), QStringList(), false});
            ++queued;
        }
    }
    if (queued == 0) {
        m_nMode = previousMode;
        return 0;
    }
    processNext();
    return queued;
}

void CBackupContainer::restoreSelectedBackups(IBackupHost* controller,
                                              const QString& folder,
                                              const QStringList& files,
                                              bool selectedArchiveOnly)
{
    const int previousMode = m_nMode;
    if (m_nMode == ModeIdle) {
        m_nMode = ModeRestoring;
    }
    if (!controller) {
        m_pMainWndCtrl = nullptr;
    }
    if (m_pMainWndCtrl) {
        m_pMainWndCtrl->registerStartRestore();
    }
    // New entries go on the end, so this size is enough to undo the request: with 2 entries
    // waiting and 3 added, cutting back to 2 drops exactly the new ones.
    const size_t queuedBefore = m_aProcessing.size();
    for (auto it = m_aBackups.rbegin(); it != m_aBackups.rend(); ++it) {
        if ((*it)->m_bSelected && !isBackupBusy(it->get())) {
            // Folder, files and the archive choice travel with the entry, because another request
            // may arrive while this one waits.
            m_aProcessing.push_back(QueuedWork {*it, ModeRestoring, folder, files, selectedArchiveOnly});
        }
    }
    // The question is tied to a null folder; an empty but non-null string passes without it. Where
    // there is no prompter to ask, the request counts as declined.
    if (folder.isNull()) {
        IBackupPrompter* prompter = IBackupPrompter::shared();
        const bool confirmed = prompter
            && prompter->confirm(
                {tr("Warning! The existing files may be replaced with the same ones from the backup during "
                    "the operation."),
                 tr("Would you like to continue?"),
                 tr("Continue"),
                 tr("Cancel")});
        // The smaller of the two sizes is used because the queue may have become shorter while the
        // question was open; resizing to the old size would then add empty entries.
        if (!confirmed) {
            // Only what this request queued leaves the queue; work queued before it goes on.
            m_aProcessing.resize(std::min(queuedBefore, m_aProcessing.size()));
            if (!isRunning()) {
                m_nMode = ModeIdle;
                m_aRestoreFiles.clear();
            } else {
                // Earlier work is still waiting or running, so the mode goes back to what it was
                // before this request.
                m_nMode = previousMode;
            }
            if (m_pMainWndCtrl) {
                m_pMainWndCtrl->registerStopRestore();
            }
            return;
        }
    }
    processNext();
}

// Starts the next piece of work, if no job is running. It returns once a job has started, so it
// has to be called again when that job is over, or the rest of the queue stays where it is.
void CBackupContainer::processNext()
{
    m_pMainWndCtrl = IBackupHost::shared();
    // One project at a time; a project that starts no job is wound up and the next one is tried at
    // once, so that it never blocks the queue.
    while (CBackup::m_nTarRunning == 0) {
        if (m_aProcessing.empty()) {
            m_aRestoreFiles.clear();
            m_nMode = ModeIdle;
            return;
        }
        // An idle mode with entries still waiting means that the work was called off, so the queue
        // and the burn list are dropped instead of being run.
        if (m_nMode == ModeIdle) {
            m_aProcessing.clear();
            clearBurnBackups();
            m_aRestoreFiles.clear();
            return;
        }
        // Copied and taken off the queue before the work starts: a reference into the queue would
        // not survive the pop, and the copy keeps the project alive until it is wound up.
        const QueuedWork work = m_aProcessing.back();
        m_aProcessing.pop_back();
        // Each project does the work it was queued for, whatever was asked after it.
        m_nMode = work.mode;
        if (work.mode == ModeRestoring) {
            setRestoreToFolder(work.restoreToFolder);
            setRestoreFiles(work.restoreFiles);
            m_bRestoreSelectedArchiveOnly = work.restoreSelectedArchiveOnly;
            work.project->restoreBegining(m_sRestoreToFolder, m_aRestoreFiles, m_bRestoreSelectedArchiveOnly);
        } else {
            work.project->build(true);
        }
        if (CBackup::m_nTarRunning > 0) {
            return;
        }
        // The queue is already idle when the last project is wound up, so code called from stopTar
        // finds no work left and no mode in force.
        if (m_aProcessing.empty()) {
            m_aRestoreFiles.clear();
            m_nMode = ModeIdle;
        }
        work.project->stopTar(true, true, QString(), 0, 0, false);
    }
}

bool CBackupContainer::removeFromProcessing(const CObjPointer<CBackup>& project)
{
    return removeFromProcessing(project.get());
}

// An empty queue answers true, while a queue without this project answers false. The first
// matching entry is removed. The caller must hold a reference of its own, because the project is
// still used after the entry is gone.
bool CBackupContainer::removeFromProcessing(const CBackup* project)
{
    if (m_aProcessing.empty()) {
        return true;
    }
    for (auto it = m_aProcessing.begin(); it != m_aProcessing.end(); ++it) {
        if (it->project.get() == project) {
            m_aProcessing.erase(it);
            if (IBackupPeer* peer = project->peer()) {
                peer->setInProcess(false, 6);
            }
            return true;
        }
    }
    return false;
}

void CBackupContainer::stopTar()
{
    // Projects still waiting were marked so; they are told that they no longer wait.
    std::vector<QueuedWork> waiting;
    // The entries are moved out before a peer is told, so that code called from here finds the
    // queue empty and the projects no longer queued.
    waiting.swap(m_aProcessing);
    m_nMode = ModeIdle;
    for (const QueuedWork& work : waiting) {
        if (IBackupPeer* peer = work.project->peer()) {
            peer->setInProcess(false, 6);
        }
    }
    // Goes over a copy, so that a change to the list while a project stops does not upset the
    // loop. Each project in the list is stopped, selected or not.
    const std::vector<CObjPointer<CBackup>> projects = m_aBackups;
    for (const auto& project : projects) {
        project->stopTar(true, true, QString(), 0, 0, false);
    }
}

void CBackupContainer::setRestoreToFolder(const QString& folder)
{
    m_sRestoreToFolder = folder;
}

void CBackupContainer::setRestoreFiles(const QStringList& files)
{
    m_aRestoreFiles = files;
}

int CBackupContainer::getMode() const
{
    return m_nMode;
}

int CBackupContainer::getProcessingCount() const
{
    return int(m_aProcessing.size());
}

IBackupHost* CBackupContainer::getMainWndCtrl() const
{
    return m_pMainWndCtrl;
}

void CBackupContainer::forgetMainWndCtrl(const IBackupHost* host)
{
    // For a host that goes away: without this call the pointer would outlive it. A different host
    // that is in use by now stays.
    if (m_pMainWndCtrl == host) {
        m_pMainWndCtrl = nullptr;
    }
}

QStringList CBackupContainer::addArchivesToDRFolder()
{
    // A burn list that is already filled is used as it stands, and the present selection is
    // ignored. Projects added here are busy until clearBurnBackups runs.
    if (m_aBurnBackups.empty()) {
        for (const auto& project : m_aBackups) {
            if (project->m_bSelected) {
                m_aBurnBackups.push_back(project);
            }
        }
    }
    QStringList folders;
    for (const auto& project : m_aBurnBackups) {
        const QString folder = project->getAbsolutePathName(false, false);
        // A project without an existing folder adds nothing to the result but stays in the burn
        // list.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            folders.append(folder);
        }
    }
    return folders;
}

void CBackupContainer::addArchivesToZandor(const std::function<void(const QByteArray& path)>& addBackupFile)
{
    if (!addBackupFile) {
        return;
    }
    if (m_aBurnBackups.empty()) {
        for (const auto& project : m_aBackups) {
            if (project->m_bSelected && project->isLocationDeviceCDRW_ZANDOR_Type()) {
                m_aBurnBackups.push_back(project);
            }
        }
    }
    for (const auto& project : m_aBurnBackups) {
        // Needed although the loop above filters: the list may have been filled earlier, by
        // addArchivesToDRFolder, which takes selected projects of all types.
        if (!project->isLocationDeviceCDRW_ZANDOR_Type()) {
            continue;
        }
        const QString folder = project->getAbsolutePathName(false, false);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            continue;
        }
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        // canonicalFilePath is empty when the path cannot be resolved; the unresolved folder is
        // passed on then.
        addBackupFile(QFile::encodeName(resolved.isEmpty() ? folder : resolved));
    }
}

namespace {

// Called by nftw for each entry. With FTW_DEPTH a folder comes after its contents, as FTW_DP, and
// is empty by the time rmdir sees it. A result other than 0 ends the walk, so the first failure
// leaves the rest in place.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    // FTW_PHYS: a symbolic link is removed as a link; its target is never visited.
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

} // namespace

void CBackupContainer::clearBurnBackups(bool deleteFolders)
{
    for (const auto& project : m_aBurnBackups) {
        if (!project->isLocationDeviceCDRWType()) {
            continue;
        }
        // The files stay, and forgetting the folder makes sure that a later call with
        // deleteFolders does not remove them after all.
        if (!deleteFolders) {
            project->m_sRunBuildFolder.clear();
            continue;
        }
        // Only the folder this launch's build made for the run; a destination read from a project file
        // may be any folder of the user's.
        const QString folder = project->m_sRunBuildFolder;
        // The destination must still be the folder made for the run. If it has changed since,
        // nothing is deleted and the record is kept.
        if (folder.isEmpty() || folder != project->getDestPath(false)) {
            continue;
        }
        struct stat info
        {
        };
        const QByteArray native = QFile::encodeName(folder);
        // lstat turns down a link in the folder's place. FTW_MOUNT keeps the deletion on one file
        // system, so something mounted inside is not emptied, and 16 limits how many folders are
        // held open at once.
        if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            ::nftw(native.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        }
        // Cleared even when some of it could not be deleted, so the folder is not tried again.
        project->m_sRunBuildFolder.clear();
    }
    // From here on these projects no longer count as busy on account of the burn list and can be
    // closed or removed.
    m_aBurnBackups.clear();
}

int CBackupContainer::getBurnBackupsCount() const
{
    return int(m_aBurnBackups.size());
}
