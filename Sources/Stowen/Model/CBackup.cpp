#include "Stowen/Model/CBackup.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Stowen/Tasks/CArchiveToolArgs.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Files/CBackupFileHeader.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Tasks/CBackupRunnerPeer.h"
#include "Stowen/Tasks/CBackupTaskDesc.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupBurner.h"
#include "Stowen/Tasks/IBackupHost.h"
#include "Stowen/Tasks/IBackupPrompter.h"
#include "Stowen/Tasks/TaskOperation.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Files/CUDArch.h"
#include "Stowen/Model/IBackupPeer.h"
#include "Stowen/Registry/IBackupRegistry.h"
#include "Stowen/Model/PathNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QtDebug>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <tuple>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <mbedtls/md5.h>
#include <ossp/uuid.h>
#include <sys/stat.h>
#include <unistd.h>

const CBCryptMethodInfo cryptMethodTable[5] = {
    {CBCryptNone, nullptr, nullptr},
    {CBCryptBlowfish, "bfe", "bf"},
    {CBCryptTripleDES, "3des", "des3"},
    {CBCryptAES128, "aes128", "aes-128-cbc"},
    {CBCryptAES256, "aes256", "aes-256-cbc"},
};

int32_t CBackup::m_nTarRunning = 0;
bool CBackup::m_bRestoreWholeItems = true;

namespace {

// Operations and changes told to the peer.
constexpr int kOperationReading = 3;
constexpr int kOperationSaving = 8;
constexpr int kChangeTree = 5;
constexpr int kChangeArchives = 6;
constexpr int kChangeProject = 7;

QString tr(const char* text)
{
    return QCoreApplication::translate("CBackup", text);
}

// Strings change when exactly one is null, or both are set and differ without regard to case.
bool differsIgnoringCase(const QString& a, const QString& b)
{
    if (a.isNull() != b.isNull()) {
        return true;
    }
    return !a.isNull() && a.compare(b, Qt::CaseInsensitive) != 0;
}

bool datesDiffer(const QDateTime& a, const QDateTime& b)
{
    if (a.isValid() != b.isValid()) {
        return true;
    }
    return a.isValid() && a != b;
}

// Our archived forms of the colour and the next run date (fields written with a one-byte length).
constexpr uint8_t kColorFormLength = 16;
constexpr uint8_t kDateFormLength = 8;

void putBigEndian32(QByteArray& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char((value >> shift) & 0xff));
    }
}

uint32_t getBigEndian32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// Hands a finished file back to the invoking user through its open descriptor.
void handBack(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        FileUtils::handBackToUser(fd);
        ::close(fd);
    }
}

// Writes one project file under a staging name; the final rename is the caller's.
template<class Body>
bool writeStaged(const QString& stagePath,
                 CUDArch::Mode mode,
                 uint32_t kind,
                 const std::string& stamp,
                 Body body,
                 QString* error)
{
    CUDArch archive(stagePath, mode);
    if (!archive.isOpen()) {
        *error = archive.errorString();
        return false;
    }
    try {
        CBackupFileHeader header(CBackupFileHeader::kMagic, kind, CBackupFileHeader::kCurrentSubVersion);
        header.m_sDescription = stamp;
        if (!header.save(archive)) {
            throw CUDArchError("the file header could not be written");
        }
        body(archive);
    } catch (const std::exception& e) {
        // The system's own reason when a write failed, such as a full disk.
        *error = archive.errorString().isEmpty() ? QString::fromStdString(e.what()) : archive.errorString();
        archive.Abort();
        return false;
    }
    if (!archive.Close()) {
        *error = archive.errorString();
        QFile::remove(stagePath);
        return false;
    }
    return true;
}

bool renameOver(const QString& from, const QString& to, QString* error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The renames of a save reach the disk in their order.
    FileUtils::syncFolder(QFileInfo(to).absolutePath());
    return true;
}

// The name under which a save stages the item-tree file; a save cut off after replacing the header file
// leaves it there, complete, and loads read it in place of the older item-tree file.
QString stagedMainName(const QString& path)
{
    return path + QStringLiteral(".saving");
}

// Finishes a save cut off between its two renames (the new header file beside the old item-tree file,
// the new item-tree file staged) before a new save reuses the staging name.
void finishInterruptedSave(const QString& path)
{
    const QString staged = stagedMainName(path);
    if (!QFileInfo(staged).isFile()) {
        return;
    }
    const auto header =
        CBackupFileHeader::readDescription(VXProjectHeaderFileName(path), CBackupFileHeader::kKindHeader);
    const auto stagedStamp = CBackupFileHeader::readDescription(staged, CBackupFileHeader::kKindMain);
    const auto current = CBackupFileHeader::readDescription(path, CBackupFileHeader::kKindMain);
    if (header && !header->empty() && stagedStamp == header && current != header) {
        QString ignored;
        (void)renameOver(staged, path, &ignored);
    }
}

// Whether two paths reach one file: a second link to it, or its own name in other letter case on a file
// system that ignores case.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first;
    struct stat second;
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0
        && ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// Whether the folder holds an entry of exactly this name (a file system that ignores case finds a name
// in other letter case too, without holding an entry of that name).
bool holdsEntry(const QString& path)
{
    const std::optional<QStringList> names = FileUtils::folderEntries(PathNames::deletingLastComponent(path));
    return names && names->contains(PathNames::lastComponent(path));
}

QString lastSystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the missing folders of an absolute path, never the location's mount point nor anything
// above it: a volume that is not mounted must not get a folder of our own in its place. The path is a
// project's archive folder: made here, it is the user's alone from the start, as the archives in it
// are; a folder that was there keeps its mode, and folders above it are made as before.
bool createPathFolders(const QString& path, const QString& mountPoint)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString mount = QDir::cleanPath(mountPoint.isEmpty() ? QStringLiteral("/") : mountPoint);
    QString prefix;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype level = 0; level < parts.size(); ++level) {
        prefix += QLatin1Char('/') + parts[level];
        if (QFileInfo::exists(prefix)) {
            continue;
        }
        const bool protectedLevel = mount == QLatin1String("/") ? false
                                                                 : (mount == prefix || mount.startsWith(prefix + QLatin1Char('/')));
        if (protectedLevel) {
            return false;
        }
        const QByteArray native = QFile::encodeName(prefix);
        const bool archiveFolder = level == parts.size() - 1;
        const bool made = ::mkdir(native.constData(), archiveFolder ? 0700 : 0755) == 0;
        if (!made && errno != EEXIST) {
            return false;
        }
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (made && archiveFolder) {
                // A mask that takes the user's own rights would leave a folder no archive can be
                // written into. (A file system that keeps no modes refuses or ignores this.)
                (void)::fchmod(fd, 0700);
            }
            FileUtils::handBackToUser(fd);
            ::close(fd);
        }
    }
    return QFileInfo(path).isDir();
}

} // namespace

QString VXProjectHeaderFileName(const QString& path)
{
    if (path.isNull()) {
        return QString();
    }
    return PathNames::deletingExtension(path) + QStringLiteral(".bih");
}

// ---- Construction

CBackup::CBackup(const QString& name)
    : CBackup(name, Bare())
{
    m_sUUID = generateUUID();
    m_pBackupPeer = IBackupPeer::make(this);
    if (!m_pBackupPeer) {
        m_pBackupPeer = std::make_unique<CBackupRunnerPeer>(this);
    }
}

CBackup::CBackup(const QString& name, Bare)
    : m_sName(name)
    , m_pLocation(IBLocation::create())
{
}

CBackup::~CBackup()
{
    // The runner goes with the project and ends what still runs; its jobs no longer count.
    while (m_nRunningJobs > 0) {
        lowerTarRunning();
    }
    m_nSelectedArchiveIndex = -1;
    deleteTmpFiles();
    m_aArchives.clear();
    m_pBackupPeer.reset();
    removeAllItems();
}

// ---- Properties

void CBackup::markModifiedIf(bool changed)
{
    if (changed) {
        m_bModified = true;
    }
}

void CBackup::setName(const QString& name)
{
    markModifiedIf(differsIgnoringCase(m_sName, name));
    m_sName = name;
}

void CBackup::setSelectedArchive(const QString& name)
{
    markModifiedIf(differsIgnoringCase(m_sSelectedArchive, name));
    m_sSelectedArchive = name;
}

void CBackup::setExcludePattern(const QString& pattern)
{
    markModifiedIf(differsIgnoringCase(m_sExcludePattern, pattern));
    m_sExcludePattern = pattern;
}

void CBackup::setLastBuiltDate(const QDateTime& date)
{
    markModifiedIf(datesDiffer(m_dtLastBuilt, date));
    m_dtLastBuilt = date;
}

void CBackup::setColor(const std::optional<CBColor>& color)
{
    markModifiedIf(color != m_pColor);
    m_pColor = color;
}

void CBackup::setNextProcessDate(const QDateTime& date)
{
    m_dtNextProcess = date;
    m_bModified = true;
}

void CBackup::setUUID(const QString& uuid)
{
    if (uuid != m_sUUID || uuid.isNull() != m_sUUID.isNull()) {
        m_sUUID = uuid;
    }
}

void CBackup::setDestPath(const QString& path)
{
    m_sDestPath = path;
}

void CBackup::setFilterBit(uint32_t bit, bool on)
{
    const uint32_t filters = on ? (m_nFilters | bit) : (m_nFilters & ~bit);
    markModifiedIf(filters != m_nFilters);
    m_nFilters = filters;
}

void CBackup::setExcludeInvisible(bool on)
{
    setFilterBit(CBFilterInvisible, on);
}

void CBackup::setExcludeFinderData(bool on)
{
    setFilterBit(CBFilterFinderData, on);
}

void CBackup::setExcludeApplications(bool on)
{
    setFilterBit(CBFilterApplications, on);
}

void CBackup::setExcludeAliases(bool on)
{
    setFilterBit(CBFilterAliases, on);
}

void CBackup::setExcludeByPattern(bool on)
{
    setFilterBit(CBFilterByPattern, on);
}

void CBackup::setBackupMethod(CBMethodType method)
{
    if (method != m_nMethod) {
        resetLocationInBackup();
        m_bModified = true;
    }
    m_nMethod = method;
}

void CBackup::setSelection(bool selected)
{
    m_bSelected = selected;
    if (m_pBackupPeer) {
        m_pBackupPeer->setSelected(selected);
    }
}

void CBackup::setPasswordMD5(const unsigned char* digest)
{
    if (!digest || std::memcmp(digest, m_aPasswordMD5.data(), m_aPasswordMD5.size()) == 0) {
        return;
    }
    std::memcpy(m_aPasswordMD5.data(), digest, m_aPasswordMD5.size());
    m_bModified = true;
}

void CBackup::setPasswordInKeychain(bool inKeychain)
{
    if (inKeychain == m_bPasswordInKeychain) {
        return;
    }
    m_bPasswordInKeychain = inKeychain;
    m_bModified = true;
    if (!inKeychain) {
        deleteKeychain();
    }
}

void CBackup::clearLastBackupDate()
{
    CBackupItemsContainer::clearLastBackupDate();
    setLastBuiltDate(QDateTime());
}

const std::vector<QByteArray>& CBackup::excludePatternTokens() const
{
    if (!m_bTokensValid || m_sTokensPattern != m_sExcludePattern) {
        m_aPatternTokens.clear();
        if (!m_sExcludePattern.isEmpty()) {
            for (const QString& piece : m_sExcludePattern.split(QLatin1Char('|'))) {
                qsizetype start = 0;
                while (start < piece.size() && piece.at(start).isSpace()) {
                    ++start;
                }
                if (start < piece.size()) {
                    m_aPatternTokens.push_back(QFile::encodeName(piece.mid(start)));
                }
            }
        }
        m_sTokensPattern = m_sExcludePattern;
        m_bTokensValid = true;
    }
    return m_aPatternTokens;
}

bool CBackup::isLocationDeviceCDRWType() const
{
    const int type = getLocationDeviceType();
    return type == CBDeviceTypeDiscRecording || type == CBDeviceTypeOutsideBurner;
}

bool CBackup::isLocationDeviceCDRW_ZANDOR_Type() const
{
    return getLocationDeviceType() == CBDeviceTypeOutsideBurner;
}

int CBackup::getLocationDeviceType() const
{
    return m_pLocation ? m_pLocation->getDeviceType() : CBDeviceTypeNone;
}

QString CBackup::getDestPath(bool) const
{
    if (isLocationDeviceCDRWType()) {
        return m_sDestPath;
    }
    return m_pLocation ? m_pLocation->getFullPath() : QString();
}

bool CBackup::operator==(const CBackup& other) const
{
    if (m_sName.isNull() || other.m_sName.isNull()) {
        return false;
    }
    return m_sName.compare(other.m_sName, Qt::CaseInsensitive) == 0;
}

bool CBackup::operator!=(const CBackup& other) const
{
    return !(*this == other);
}

QString CBackup::generateUUID()
{
    uuid_t* uuid = nullptr;
    if (uuid_create(&uuid) != UUID_RC_OK) {
        return QString();
    }
    QString text;
    char* exported = nullptr;
    size_t length = 0;
    if (uuid_make(uuid, UUID_MAKE_V1) == UUID_RC_OK
        && uuid_export(uuid, UUID_FMT_STR, &exported, &length) == UUID_RC_OK && exported) {
        text = QString::fromLatin1(exported, qsizetype(std::strlen(exported))).toUpper();
    }
    std::free(exported);
    uuid_destroy(uuid);
    return text;
}

std::array<unsigned char, 16> CBackup::passwordDigest(const QString& password)
{
    std::array<unsigned char, 16> digest {};
    const QByteArray bytes = password.toUtf8();
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), digest.data());
    return digest;
}

void CBackup::sendTextInfo(const QString& text, int type, unsigned char target) const
{
    if (m_pBackupPeer) {
        m_pBackupPeer->sendTextInfo(text, type, target);
    }
}

void CBackup::logLine(const QString& text, int type, unsigned char target) const
{
    sendTextInfo(text, type, target);
}

void CBackup::refreshFromDisk(CBackup*, bool recurse, bool onlyIncluded, bool resetInBackup)
{
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(true, kOperationReading);
    }
    const int before = getItemCount();
    readNeverArchived();
    CBackupItemsContainer::refreshFromDisk(this, recurse, onlyIncluded, resetInBackup);
    if (getItemCount() != before) {
        m_bTreeModified = true;
    }
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(false, kOperationReading);
    }
}

void CBackup::readNeverArchived()
{
    const CVolumeMounter* volumes = CVolumeMounter::sharedVolumeMounter();
    const MountTable mounts = volumes->mountTable();
    m_neverArchived.read(*this, mounts);
    m_nestedDisks.readMissing(*this, mounts, volumes->configuredDiskPlaces());
}

void CBackup::refreshProcessStep()
{
    ++m_nRefreshStep;
    if (m_sRefreshText.isEmpty()) {
        return;
    }
    // One clock for the whole process: reports at most every half second.
    static QElapsedTimer s_lastReport;
    if (s_lastReport.isValid() && s_lastReport.elapsed() <= 500) {
        return;
    }
    s_lastReport.start();
    sendTextInfo(m_sRefreshText.arg(m_nRefreshStep), 5, 1);
}

void CBackup::deleteKeychain()
{
    if (m_sUUID.isEmpty()) {
        return;
    }
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    const KeychainItem item = KeychainItem::backupProject(m_sName, m_sUUID);
    if (store.hasItem(item)) {
        (void)store.deleteItem(item);
    }
}

void CBackup::close()
{
    const QString bif = makeBifFileName();
    if (!bif.isNull()) {
        QFile::remove(bif);
        QFile::remove(VXProjectHeaderFileName(bif));
    }
    deleteKeychain();
}

bool CBackup::rename(const QString& name, QString* error)
{
    const QString oldName = m_sName;
    if (name == oldName) {
        return true;
    }
    const auto fail = [error](const QString& reason) {
        if (error) {
            *error = reason;
        }
        return false;
    };
    if (!PathNames::isValidProjectName(name)) {
        return fail(tr("The project name cannot name a file"));
    }
    if (!PathNames::isValidProjectName(oldName)) {
        setName(name);
        return true;
    }
    const QString folder = IBackupRegistry::current().backupsFolder();
    const auto fileOf = [&folder](const QString& project, const QString& extension) {
        return PathNames::appendingComponent(folder, project + extension);
    };
    const QString bif = QStringLiteral(".bif");
    const QString bifx = QStringLiteral(".bifx");
    const QString bih = QStringLiteral(".bih");

    // The pair under the old name is made whole first: a save cut off between its two renames is
    // finished, so that the files that move are the project's latest.
    finishInterruptedSave(fileOf(oldName, bif));
    // The item-tree file goes under its older extension until the project's first save.
    const QString mainExtension = FileUtils::entryExists(fileOf(oldName, bif)) ? bif : bifx;
    const QString oldMain = fileOf(oldName, mainExtension);
    const QString oldHeader = fileOf(oldName, bih);
    const QString newMain = fileOf(name, mainExtension);
    const QString newHeader = fileOf(name, bih);
    const bool hasMain = FileUtils::entryExists(oldMain);
    const bool hasHeader = FileUtils::entryExists(oldHeader);

    // Nothing under the new name may be replaced unless it is the project's own file: the same file in
    // other letter case (a file system that ignores case), or a second name of it that a move cut off
    // left (which goes first).
    for (const QString& extension : {bif, bifx, bih}) {
        const QString target = fileOf(name, extension);
        if (!FileUtils::entryExists(target)) {
            continue;
        }
        const QString own = fileOf(oldName, extension);
        if (!FileUtils::entryExists(own) || !sameFile(target, own)) {
            return fail(tr("\"%1\" is already in the Backups folder").arg(PathNames::lastComponent(target)));
        }
        if (holdsEntry(target) && holdsEntry(own) && ::unlink(QFile::encodeName(target).constData()) != 0) {
            return fail(lastSystemError());
        }
    }

    // Why the old name of the header file could not go, when it could not.
    QString oldHeaderStays;
    const auto renamePlain = [](const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    if ((hasMain && FileUtils::entryExists(newMain)) || (hasHeader && FileUtils::entryExists(newHeader))) {
        // A file system that ignores case reaches the files under the new name already: each rename
        // only changes the letter case, and either name finds the pair meanwhile.
        if (hasHeader && !renamePlain(oldHeader, newHeader)) {
            return fail(lastSystemError());
        }
        if (hasMain && !renamePlain(oldMain, newMain)) {
            const QString reason = lastSystemError();
            if (hasHeader) {
                (void)renamePlain(newHeader, oldHeader);
            }
            return fail(reason);
        }
    } else {
        // One complete pair is there at every moment: the header file gets its new name as a second
        // link, the item-tree file moves (the one step that switches the project over), then the old
        // name of the header file goes. Where the file system has no links, the two files move one
        // after the other, and back when the second cannot.
        bool linked = false;
        if (hasHeader) {
            linked = ::link(QFile::encodeName(oldHeader).constData(), QFile::encodeName(newHeader).constData()) == 0;
            if (!linked && errno == EEXIST) {
                return fail(tr("\"%1\" is already in the Backups folder").arg(PathNames::lastComponent(newHeader)));
            }
        }
        if (hasMain && !FileUtils::renameNoReplace(oldMain, newMain)) {
            const QString reason = lastSystemError();
            if (linked) {
                ::unlink(QFile::encodeName(newHeader).constData());
            }
            return fail(reason);
        }
        if (linked) {
            if (::unlink(QFile::encodeName(oldHeader).constData()) != 0) {
                oldHeaderStays = lastSystemError();
            }
        } else if (hasHeader && !FileUtils::renameNoReplace(oldHeader, newHeader)) {
            const QString reason = lastSystemError();
            if (hasMain) {
                (void)FileUtils::renameNoReplace(newMain, oldMain);
            }
            return fail(reason);
        }
    }
    // What else carries the old name: the older twin of an item-tree file that moved under the current
    // extension (a save removes it), and staged files of a save that no load takes.
    if (mainExtension == bif) {
        QFile::remove(fileOf(oldName, bifx));
    }
    for (const QString& extension : {bif, bih}) {
        const QString staged = fileOf(oldName, extension) + QStringLiteral(".saving");
        QFile::remove(staged);
        QFile::remove(staged + QLatin1Char('~'));
    }
    FileUtils::syncFolder(folder);

    setName(name);
    // Also a change of the letter case alone is saved: the files carry the name inside.
    m_bModified = true;
    if (!oldHeaderStays.isEmpty()) {
        sendTextInfo(
            tr("\"%1\" stays in the Backups folder: %2").arg(PathNames::lastComponent(oldHeader), oldHeaderStays),
            TextInfoWarning,
            2);
    }
    renameKeychainItem();
    if (hasMain || hasHeader) {
        (void)(m_bTreeModified ? save() : saveProperties());
    }
    return true;
}

void CBackup::renameKeychainItem()
{
    if (m_sUUID.isEmpty()) {
        return;
    }
    // The item is found by the project's identifier; only its name changes.
    KeychainPasswordStore& store = KeychainPasswordStore::shared();
    const KeychainItem item = KeychainItem::backupProject(m_sName, m_sUUID);
    if (!store.hasItem(item)) {
        return;
    }
    std::optional<QString> password = store.readItem(item);
    const bool renamed = password && store.changeItem(item, *password);
    if (password) {
        SecretWipe::wipe(*password);
    }
    if (!renamed) {
        sendTextInfo(
            tr("The keychain item of the password of \"%1\" keeps its earlier name.").arg(m_sName), TextInfoWarning, 2);
    }
}

void CBackup::addTmpFile(const QString& path)
{
    if (!path.isNull()) {
        m_aTmpFiles.append(path);
    }
}

void CBackup::deleteTmpFiles()
{
    if (m_aTmpFiles.isEmpty()) {
        return;
    }
    m_sFilesFrom = QString();
    m_sExcludeFrom = QString();
    m_sRsrcForkFolder = QString();
    for (const QString& path : std::as_const(m_aTmpFiles)) {
        const QByteArray native = QFile::encodeName(path);
        struct stat info;
        if (::lstat(native.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                QDir(path).removeRecursively();
            } else {
                ::unlink(native.constData());
            }
        }
    }
    m_aTmpFiles.clear();
}

QString CBackup::mainAppId()
{
    return Bundle::main().identifier();
}

QString CBackup::mainPrefId()
{
    return Bundle::main().infoString(QStringLiteral("Pref identifier"));
}

// ---- Archive names and archive list

QString CBackup::getNewArchiveName() const
{
    return getNewArchiveName(QDateTime::currentDateTime());
}

QString CBackup::getNewArchiveName(const QDateTime& when) const
{
    QString prefix;
    switch (m_nMethod) {
    case CBMethodFull:
        prefix = QStringLiteral("full");
        break;
    case CBMethodIncremental:
        prefix = QStringLiteral("incr");
        break;
    case CBMethodVersioned:
        prefix = QStringLiteral("vers");
        break;
    default:
        return QString();
    }
    QString project = m_sName;
    project.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString name = prefix + QLatin1Char('_') + project + QLatin1Char('_')
        + when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
        + (m_bCompressed ? QStringLiteral(".tgz") : QStringLiteral(".tar"));
    if (m_nCryptMethod > CBCryptNone && m_nCryptMethod <= CBCryptAES256) {
        name += QLatin1Char('.') + QLatin1String(cryptMethodTable[m_nCryptMethod].extension);
    }
    return name;
}

QString CBackup::getAbsolutePathName(bool, bool create) const
{
    if (!PathNames::isValidProjectName(m_sName)) {
        return QString();
    }
    // Without a destination there is no archive folder (never one relative to the working folder).
    const QString dest = getDestPath();
    if (dest.isEmpty()) {
        return QString();
    }
    const QString folder = PathNames::appendingComponent(dest, m_sName);
    if (create && !QFileInfo(folder).isDir()) {
        createPathFolders(folder, m_pLocation ? m_pLocation->getMountPoint() : QString());
    }
    return folder;
}

QString CBackup::getAbsoluteNewArchiveName(bool create) const
{
    const QString folder = getAbsolutePathName(true, create);
    const QString name = getNewArchiveName();
    if (folder.isEmpty() || name.isNull()) {
        return QString();
    }
    return PathNames::appendingComponent(folder, name);
}

QString CBackup::getArchiveInArchiveFolder(const CBArchivePath& record) const
{
    if (record.deviceType == CBDeviceTypeDiscRecording || record.deviceType == CBDeviceTypeOutsideBurner
        || !PathNames::isSafeComponent(record.fileName)) {
        return QString();
    }
    const QString folder = getAbsolutePathName(false, false);
    if (folder.isEmpty()) {
        return QString();
    }
    const QString path = PathNames::appendingComponent(folder, record.fileName);
    const QString first = isArchiveFileSplited(record.fileName)
        ? PathNames::deletingExtension(path) + QLatin1Char('.') + getMultivolumeArchiveExtensionByNumber(0)
        : path;
    return QFileInfo(first).isFile() ? path : QString();
}

int CBackup::getArchCount() const
{
    return int(m_aArchives.size());
}

int CBackup::getNextArchiveIndex() const
{
    return getArchCount();
}

CBArchivePath CBackup::getArchivePath(int index) const
{
    if (index < 0 || index >= getArchCount()) {
        return CBArchivePath();
    }
    return m_aArchives[size_t(index)];
}

QString CBackup::getArchiveName(int index) const
{
    if (index < 0 || index >= getArchCount()) {
        return QString();
    }
    return m_aArchives[size_t(index)].fileName;
}

void CBackup::addArchName(const QString& name)
{
    if (name.isNull()) {
        return;
    }
    CBArchivePath record;
    record.fileName = name;
    m_aArchives.push_back(record);
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeArchives);
    }
}

int CBackup::addArchPath(const CBArchivePath& record)
{
    m_aArchives.push_back(record);
    return getArchCount() - 1;
}

void CBackup::addArchNameWithPattern(const QString& name)
{
    if (isArchiveFileVersioned(name) || isArchiveFileIncremental(name) || isArchiveFileFull(name)) {
        addArchName(name);
    }
}

void CBackup::removeArchNameByIndex(int index)
{
    if (index < 0 || index >= getArchCount()) {
        return;
    }
    m_aArchives.erase(m_aArchives.begin() + index);
}

void CBackup::removeAllArchNames()
{
    m_aArchives.clear();
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeArchives);
    }
}

void CBackup::setSelectedArchiveIndex(int index)
{
    if (index >= getArchCount()) {
        return;
    }
    m_nSelectedArchiveIndex = index;
    if (index < 0) {
        m_sSelectedArchive = QString();
    } else {
        setSelectedArchive(m_aArchives[size_t(index)].fileName);
    }
    findIndexOfFirstSomeTypeArch();
}

int CBackup::findIndexOfFirstSomeTypeArch()
{
    int index = m_nSelectedArchiveIndex;
    const QString selected = m_sSelectedArchive;
    // A chain never reaches back past the archive that began it (one built after a new password).
    while (index >= 1 && !(index < getArchCount() && m_aArchives[size_t(index)].startsChain)) {
        --index;
        const QString name = getArchiveName(index);
        if (selected.isEmpty() || name.isEmpty() || name.at(0) != selected.at(0)) {
            break;
        }
    }
    m_nFirstRestoreArchive = index;
    return index;
}

int CBackup::getArchIndexByDate(const QDateTime& date) const
{
    if (m_aArchives.empty()) {
        return -2;
    }
    const QString stamp = date.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int i = getArchCount() - 1; i >= 0; --i) {
        const QString& name = m_aArchives[size_t(i)].fileName;
        if (name.isNull()) {
            continue;
        }
        QString rest = PathNames::deletingExtension(name);
        rest.chop(1);
        if (rest.right(14).compare(stamp) <= 0) {
            return i;
        }
    }
    return -1;
}

void CBackup::fillArchivesArrayFromTargetFolder()
{
    const QString folder = getAbsolutePathName(true, false);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return;
    }
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Archives are recorded in the order they were built, whatever their method prefix, so that a restore
    // chain that looks back for the full archive finds the one it was built on.
    std::vector<std::pair<CBArchiveNameParts, QString>> archives;
    for (const QString& name : std::as_const(names)) {
        if (std::optional<CBArchiveNameParts> parts = archiveFileNameParse(name)) {
            archives.emplace_back(std::move(*parts), name);
        }
    }
    const auto builtAt = [](const CBArchiveNameParts& p) {
        return std::make_tuple(p.year, p.month, p.day, p.hour, p.minute, p.second);
    };
    std::sort(archives.begin(), archives.end(), [&](const auto& a, const auto& b) {
        return std::make_pair(builtAt(a.first), a.second) < std::make_pair(builtAt(b.first), b.second);
    });
    bool added = false;
    for (const auto& [archive, name] : archives) {
        const CBArchiveNameParts* parts = &archive;
        if (!parts
            || (parts->CBMethodPrefix != QLatin1String("full") && parts->CBMethodPrefix != QLatin1String("incr")
                && parts->CBMethodPrefix != QLatin1String("vers"))) {
            continue;
        }
        QString recorded;
        if (parts->splitExt.isEmpty()) {
            recorded = name;
        } else if (parts->splitExt == QLatin1String("aaa")) {
            // The volumes of a split archive become one record that counts them.
            const QString base = PathNames::deletingExtension(name);
            const int volumes = getExistentArchiveFilesNumber(base, folder, true);
            if (volumes <= 0) {
                continue;
            }
            recorded = base + QStringLiteral(".cnt") + QString::number(volumes);
        } else {
            continue; // later volumes, or names that are no archive file
        }
        const bool known = std::any_of(m_aArchives.begin(), m_aArchives.end(), [&](const CBArchivePath& record) {
            return record.fileName == recorded;
        });
        if (!known) {
            CBArchivePath record;
            record.fileName = recorded;
            m_aArchives.push_back(record);
            added = true;
        }
    }
    if (added && m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeArchives);
    }
}

bool CBackup::deleteFilesWithPrefix(const QString& folder, const QString& prefix, QString* problem)
{
    if (folder.isEmpty() || !PathNames::isSafeComponent(prefix)) {
        return false;
    }
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool ok = true;
    for (const QString& name : names) {
        if (!name.startsWith(prefix, Qt::CaseSensitive)) {
            continue;
        }
        if (::unlink(PathNames::encodeFileName(PathNames::appendingComponent(folder, name)).constData()) != 0
            && errno != ENOENT) {
            if (ok && problem) {
                *problem = QString::fromLocal8Bit(std::strerror(errno));
            }
            ok = false;
        }
    }
    return ok;
}

// ---- Project files

QString CBackup::makeBifFileName(const QString&) const
{
    if (!PathNames::isValidProjectName(m_sName)) {
        return QString();
    }
    return PathNames::appendingComponent(IBackupRegistry::current().backupsFolder(), m_sName + QStringLiteral(".bif"));
}

std::function<bool(CBackup::SaveStep)> CBackup::m_saveInterruption;

bool CBackup::saveTo(const QString& path, bool forceHeader)
{
    if (IBackupRegistry::current().isLastEntry(this)) {
        return true;
    }
    m_sError.clear();
    if (path.isEmpty()) {
        m_sError = tr("No file name");
        return false;
    }
    if (!PathNames::isValidProjectName(m_sName)) {
        m_sError = tr("The project name cannot name a file");
        return false;
    }
    // A project read at its top level holds only that level in memory: written as it is, every deeper
    // item and its history would be gone from the files. Its tree is read whole first (the properties
    // in memory stay); when its file holds a tree that cannot be read, nothing is written over it.
    if (m_nLoadLevel == 1) {
        // Its file: under the current name, or under the older extension until the first save.
        QString source = makeBifFileName();
        if (!QFileInfo::exists(source)) {
            source = PathNames::deletingExtension(source) + QStringLiteral(".bifx");
        }
        const bool modified = m_bModified;
        const bool treeModified = m_bTreeModified;
        const bool completed = !QFileInfo::exists(source) || load(source, false);
        m_bModified = modified;
        m_bTreeModified = treeModified;
        if (!completed) {
            m_sError = tr("The project's items could not be read in full");
            logLine(tr("Can't write backup info file \"%1\" properly").arg(PathNames::lastComponent(path)), 3, 3);
            return false;
        }
    }
    logLine(tr("Content data saving..."), 1, 11);
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(true, kOperationSaving);
    }

    // Both files are written completely under staging names, with one new stamp in both; only then do
    // they replace the old pair, the header file first. A save cut off between the two renames leaves
    // the new header file beside the old item-tree file and the staged new one, from which the next load
    // finishes the save (loadFile).
    const QString headerPath = VXProjectHeaderFileName(path);
    const QString mainStage = stagedMainName(path);
    const QString headerStage = headerPath + QStringLiteral(".saving");
    const std::string stamp = CBackupFileHeader::makeSaveStamp();
    finishInterruptedSave(path);
    QString mainError;
    QString headerError;
    const bool mainOk = writeStaged(
        mainStage,
        CUDArch::WriteMain,
        CBackupFileHeader::kKindMain,
        stamp,
        [this](CUDArch& a) { serialize(a, false); },
        &mainError);
    bool headerOk = false;
    if (mainOk || forceHeader) {
        // Alone, the header file keeps the stamp of the item-tree file that stays.
        const std::string headerStamp = mainOk
            ? stamp
            : CBackupFileHeader::readDescription(path, CBackupFileHeader::kKindMain).value_or(stamp);
        headerOk = writeStaged(
            headerStage,
            CUDArch::WriteHeader,
            CBackupFileHeader::kKindHeader,
            headerStamp,
            [this](CUDArch& a) { serialize(a, false); },
            &headerError);
    }

    auto interrupted = [](SaveStep step) {
        return m_saveInterruption && m_saveInterruption(step);
    };
    bool ok = false;
    bool keepMainStage = false;
    if (mainOk && headerOk) {
        handBack(mainStage);
        handBack(headerStage);
        if (interrupted(SaveStep::FilesStaged)) {
            return false;
        }
        ok = renameOver(headerStage, headerPath, &headerError);
        if (ok && interrupted(SaveStep::HeaderReplaced)) {
            return false;
        }
        if (ok) {
            ok = renameOver(mainStage, path, &mainError);
            // The header file is already the new one: the staged item-tree file completes the pair.
            keepMainStage = !ok;
        }
        if (ok && interrupted(SaveStep::BothReplaced)) {
            return false;
        }
    } else if (headerOk) {
        handBack(headerStage);
        ok = renameOver(headerStage, headerPath, &headerError);
    }
    if (!keepMainStage) {
        QFile::remove(mainStage);
    }
    QFile::remove(headerStage);

    if (ok) {
        m_nDataVersion = CBackupFileHeader::kCurrentSubVersion;
        m_bTopLevelOnlyLoaded = false;
        if (mainOk && path == makeBifFileName()) {
            deleteSupersededArchives();
        }
    } else {
        m_sError = !mainError.isEmpty() ? mainError : headerError;
        logLine(tr("Can't write backup info file \"%1\" properly").arg(PathNames::lastComponent(path)), 3, 3);
    }
    if (!mainOk && ok && !mainError.isEmpty()) {
        m_sError = mainError;
    }
    logLine(QStringLiteral(""), 0, 1);
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(false, kOperationSaving);
    }
    return ok;
}

bool CBackup::save()
{
    if (IBackupRegistry::current().isLastEntry(this)) {
        return true;
    }
    const QString bif = makeBifFileName();
    if (bif.isNull()) {
        m_sError = tr("The project name cannot name a file");
        return false;
    }
    IBackupRegistry::current().createSupportFolders();
    if (!saveTo(bif, false)) {
        return false; // the old files stay, and so do the modified flags
    }
    delSameAltFormatBif();
    m_bTreeModified = false;
    m_bModified = false;
    return true;
}

bool CBackup::saveProperties()
{
    const QString bif = makeBifFileName();
    if (bif.isNull()) {
        m_sError = tr("The project name cannot name a file");
        return false;
    }
    IBackupRegistry::current().createSupportFolders();
    if (!saveTo(bif, true)) {
        return false;
    }
    delSameAltFormatBif();
    m_bModified = false;
    return true;
}

void CBackup::delSameAltFormatBif()
{
    const QString bif = makeBifFileName();
    if (bif.isNull() || !QFileInfo::exists(bif)) {
        return;
    }
    QFile::remove(PathNames::deletingExtension(bif) + QStringLiteral(".bifx"));
}

bool CBackup::load(const QString& path, bool takeDestination)
{
    const bool loaded = loadFile(path, takeDestination, false);
    if (loaded) {
        selectStoredArchive();
    }
    return loaded;
}

bool CBackup::loadTopContentLevel(const QString& path, bool takeDestination)
{
    const bool loaded = loadFile(path, takeDestination, true);
    if (loaded) {
        selectStoredArchive();
    }
    return loaded;
}

void CBackup::selectArchiveKeepingModified(int index)
{
    const bool modified = m_bModified;
    setSelectedArchiveIndex(index);
    // Which archive is selected is a choice of the session, not a change of the project.
    m_bModified = modified;
}

void CBackup::selectNewestArchive()
{
    selectArchiveKeepingModified(getArchCount() - 1);
}

void CBackup::selectStoredArchive()
{
    // The archive the project file names when it is still listed, else the newest one.
    for (int i = getArchCount() - 1; i >= 0 && !m_sSelectedArchive.isEmpty(); --i) {
        if (m_aArchives[size_t(i)].fileName == m_sSelectedArchive) {
            selectArchiveKeepingModified(i);
            return;
        }
    }
    selectNewestArchive();
}

bool CBackup::reload()
{
    const QString bif = makeBifFileName();
    if (bif.isNull() || !QFileInfo::exists(bif)) {
        return false;
    }
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(true, kOperationReading);
    }
    logLine(tr("Reload content data..."), 1, 11);
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeTree);
    }
    // The load replaces the tree only when the whole pair was read: a reload that fails keeps the tree
    // in memory, so that a later save does not write an emptied project over its files. The project is
    // named after its files, whatever name they still hold inside (from before a rename whose save failed).
    const QString name = m_sName;
    const bool ok = load(bif, false);
    if (ok && m_sName != name) {
        m_sName = name;
        m_bModified = true;
    }
    if (m_pBackupPeer) {
        m_pBackupPeer->setInProcess(false, kOperationReading);
        m_pBackupPeer->registerExternalChange(kChangeTree);
    }
    logLine(QStringLiteral(""), 0, 1);
    return ok;
}

void CBackup::copyPropertiesTo(CBackup& other) const
{
    other.m_dtNextProcess = m_dtNextProcess;
    other.m_sName = m_sName;
    other.m_sDestPath = m_sDestPath;
    other.m_nLoadLevel = m_nLoadLevel;
    other.m_aPasswordMD5 = m_aPasswordMD5;
    other.m_nMethod = m_nMethod;
    other.m_bCompressed = m_bCompressed;
    other.m_nSizeLimitKB = m_nSizeLimitKB;
    other.m_nCryptMethod = m_nCryptMethod;
    other.m_nFilters = m_nFilters;
    other.m_sExcludePattern = m_sExcludePattern;
    other.m_bScheduled = m_bScheduled;
    other.m_nIntervalType = m_nIntervalType;
    other.m_nTimeHH = m_nTimeHH;
    other.m_nTimeMM = m_nTimeMM;
    other.m_nWeekDay = m_nWeekDay;
    other.m_nMonthDay = m_nMonthDay;
    other.m_dtLastBuilt = m_dtLastBuilt;
    other.m_aArchives = m_aArchives;
    other.m_sSelectedArchive = m_sSelectedArchive;
    other.m_nSelectedArchiveIndex = m_nSelectedArchiveIndex;
    other.m_nFirstRestoreArchive = m_nFirstRestoreArchive;
    other.m_bPasswordInKeychain = m_bPasswordInKeychain;
    other.m_sUUID = m_sUUID;
    other.m_pColor = m_pColor;
    other.m_nestedDisks = m_nestedDisks;
    other.m_bModified = m_bModified;
    other.m_bTreeModified = m_bTreeModified;
}

bool CBackup::loadFile(const QString& path, bool takeDestination, bool topLevelOnly)
{
    m_sError.clear();
    if (path.isEmpty()) {
        m_sError = tr("No file name");
        return false;
    }

    // Everything is read into a fresh project; this one changes only when the whole pair was read.
    const bool propertiesKept = m_nLoadLevel == 1;
    auto prepare = [&](CBackup& fresh) {
        copyPropertiesTo(fresh);
        if (propertiesKept) {
            fresh.m_pLocation = m_pLocation;
        }
    };
    // Reads one item-tree file and, from data version 14 on, the header file into `into`; the stamps
    // are the two files' descriptions.
    const QString headerPath = VXProjectHeaderFileName(path);
    auto readPair = [&](const QString& mainPath, CBackup& into, std::string* mainStamp, std::string* headerStamp) {
        {
            CUDArch archive(mainPath, CUDArch::ReadMain);
            if (!archive.isOpen()) {
                m_sError = archive.errorString();
                return false;
            }
            CBackupFileHeader header;
            if (!header.load(archive) || header.m_nMagic != CBackupFileHeader::kMagic
                || header.m_nKind != CBackupFileHeader::kKindMain) {
                qWarning().noquote() << "Warning: Project file have not correct signature. It's not loaded.";
                qWarning().noquote() << mainPath;
                m_sError = tr("The file is not a project file");
                archive.Abort();
                return false;
            }
            *mainStamp = header.m_sDescription;
            into.m_nDataVersion = header.m_nSubVersion;
            try {
                into.serialize(archive, topLevelOnly);
            } catch (const std::exception& e) {
                m_sError = QString::fromStdString(e.what());
                archive.Abort();
                return false;
            }
        }
        if (into.m_nDataVersion <= 13) {
            *headerStamp = *mainStamp;
            return true;
        }
        CUDArch archive(headerPath, CUDArch::ReadHeader);
        if (!archive.isOpen()) {
            m_sError = archive.errorString();
            return false;
        }
        CBackupFileHeader header;
        if (!header.load(archive) || header.m_nMagic != CBackupFileHeader::kMagic
            || header.m_nKind != CBackupFileHeader::kKindHeader) {
            m_sError = tr("The header file is not a project header file");
            archive.Abort();
            return false;
        }
        *headerStamp = header.m_sDescription;
        try {
            into.serialize(archive, false);
        } catch (const std::exception& e) {
            m_sError = QString::fromStdString(e.what());
            archive.Abort();
            return false;
        }
        return true;
    };

    CBackup loaded(m_sName, Bare());
    prepare(loaded);
    CBackup* result = &loaded;
    std::string mainStamp;
    std::string headerStamp;
    bool ok = readPair(path, loaded, &mainStamp, &headerStamp);
    // A pair of two different saves: the archive list and the items' history would disagree.
    CObjPointer<CBackup> finished;
    if (ok && mainStamp != headerStamp) {
        ok = false;
        m_sError = tr("The project's item file and header file were written by different saves");
        // A save cut off between its two renames left its complete item-tree file staged beside the new
        // header file: the pair of that save is read. Reading writes nothing (the agent reads these
        // files too); the next save finishes the cut-off one first (finishInterruptedSave).
        const QString staged = stagedMainName(path);
        std::string stagedStamp;
        std::string stagedHeaderStamp;
        if (QFileInfo(staged).isFile()) {
            finished = CObjPointer<CBackup>(new CBackup(m_sName, Bare()));
            prepare(*finished);
            const QString reason = m_sError;
            if (readPair(staged, *finished, &stagedStamp, &stagedHeaderStamp) && stagedStamp == stagedHeaderStamp
                && stagedStamp == headerStamp && !stagedStamp.empty()) {
                ok = true;
                result = finished.get();
                m_sError.clear();
            } else {
                m_sError = reason;
            }
        }
    }
    if (!ok) {
        if (IBackupRegistry::current().hasMainWindowController()) {
            logLine(tr("Can't read backup info file \"%1\" properly").arg(PathNames::lastComponent(path)), 1, 11);
        }
        return false;
    }

    takeOverLoaded(*result);
    m_bTopLevelOnlyLoaded = topLevelOnly;
    if (takeDestination) {
        QString folder = PathNames::deletingLastComponent(QFileInfo(path).absoluteFilePath());
        if (PathNames::lastComponent(folder) == m_sName) {
            folder = PathNames::deletingLastComponent(folder);
        }
        if (!folder.isEmpty()) {
            setDestPath(folder);
        }
        m_bModified = true;
        m_bTreeModified = true;
    } else {
        m_bModified = false;
        m_bTreeModified = false;
    }
    if (topLevelOnly) {
        m_nLoadLevel = 1;
    } else {
        m_nLoadLevel = 2;
        setLegacyHistory(this);
    }
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeArchives);
        m_pBackupPeer->registerExternalChange(kChangeProject);
    }
    return true;
}

void CBackup::takeOverLoaded(CBackup& loaded)
{
    loaded.copyPropertiesTo(*this);
    m_pLocation = loaded.m_pLocation;
    m_nDataVersion = loaded.m_nDataVersion;
    swapChildren(loaded);
}

void CBackup::serialize(CUDArch& archive, bool topLevelOnly)
{
    const int32_t rememberedLevel = m_nLoadLevel;
    const bool headerFile = archive.mode() == CUDArch::WriteHeader || archive.mode() == CUDArch::ReadHeader;
    const int32_t version = archive.m_nDataVersion;
    const bool withProperties = headerFile || version <= 13;

    if (archive.isWriting()) {
        archive.BeginBlock(1);
        if (withProperties) {
            writeProperties(archive);
        }
        archive.EndBlock();
    } else {
        if (!archive.BeginBlock(1)) {
            throw CUDArchError("the project block is missing");
        }
        if (withProperties) {
            if (rememberedLevel == 1) {
                // Already read at the top level: the properties in memory (perhaps edited) stay.
                archive.JumpToEndBlock();
            } else {
                readProperties(archive);
            }
        }
        archive.EndBlock();
    }
    if (!(version >= 14 && headerFile)) {
        CBackupItemsContainer::serialize(archive, topLevelOnly);
    }
}

void CBackup::writeProperties(CUDArch& archive)
{
    IBLocation& location = *m_pLocation;
    archive << m_sName;
    archive << int32_t(location.getDeviceType());
    archive << QString(); // the device name of the older form
    archive << location.getPathFromMountPoint();
    archive << location.getDisplayName();
    archive << int32_t(location.getDeviceType());
    archive << location.getPathFromMountPoint();
    archive << location.getURLStr();
    archive << location.isAutomount();
    archive << location.getMountPoint();
    archive << int32_t(m_nMethod);
    archive << m_bCompressed;
    archive << m_nSizeLimitKB;
    archive << m_nFilters;
    archive << m_sExcludePattern;
    archive << m_bScheduled;
    archive << int32_t(m_nIntervalType);
    archive << m_nTimeHH << m_nTimeMM << m_nWeekDay << m_nMonthDay;
    archive << m_dtLastBuilt;
    archive << m_sSelectedArchive;
    archive << uint32_t(m_aArchives.size());
    for (const CBArchivePath& record : m_aArchives) {
        archive << record.fileName;
        archive << int32_t(record.deviceType);
        archive << record.pathFromMountPoint;
        archive << record.urlStr;
    }
    if (m_pColor) {
        QByteArray form;
        putBigEndian32(form, std::bit_cast<uint32_t>(m_pColor->red));
        putBigEndian32(form, std::bit_cast<uint32_t>(m_pColor->green));
        putBigEndian32(form, std::bit_cast<uint32_t>(m_pColor->blue));
        putBigEndian32(form, std::bit_cast<uint32_t>(m_pColor->alpha));
        archive << uint8_t(form.size());
        archive.Write(form.constData(), uint32_t(form.size()));
    } else {
        archive << uint8_t(0);
    }
    if (m_dtNextProcess.isValid()) {
        archive << kDateFormLength;
        archive << double(m_dtNextProcess.toMSecsSinceEpoch()) / 1000.0;
    } else {
        archive << uint8_t(0);
    }
    archive << int32_t(m_nCryptMethod);
    archive.Write(m_aPasswordMD5.data(), uint32_t(m_aPasswordMD5.size()));
    archive << m_bPasswordInKeychain;
    archive << m_sUUID;
    // Which archives begin a restore chain: a count and one byte per archive (1 begins one), past the
    // fields every reader knows, so that an older reader skips it with the rest of the block. Written
    // only when an archive does, or ahead of the record of the disks inside the items, which readers
    // look for past it; so that other projects' files stay as they were.
    const bool remembersDisks = !m_nestedDisks.isEmpty();
    if (remembersDisks || std::any_of(m_aArchives.begin(), m_aArchives.end(), [](const CBArchivePath& record) {
            return record.startsChain;
        })) {
        archive << uint32_t(m_aArchives.size());
        for (const CBArchivePath& record : m_aArchives) {
            archive << uint8_t(record.startsChain ? 1 : 0);
        }
    }
    if (remembersDisks) {
        writeNestedDisksRecord(archive);
    }
}

namespace {

// The mark of the record of the disks inside the items.
constexpr char kNestedDisksMark[4] = {'N', 'D', 'S', 'K'};

} // namespace

void CBackup::writeNestedDisksRecord(CUDArch& archive) const
{
    const QByteArray content = m_nestedDisks.recordContent();
    archive.Write(kNestedDisksMark, sizeof kNestedDisksMark);
    archive << uint32_t(content.size());
    archive.Write(content.constData(), uint32_t(content.size()));
}

void CBackup::readNestedDisksRecord(CUDArch& archive)
{
    if (archive.bytesLeftInBlock() < int64_t(sizeof kNestedDisksMark + 4)) {
        return;
    }
    char mark[sizeof kNestedDisksMark];
    uint32_t length = 0;
    archive.Read(mark, sizeof mark);
    archive >> length;
    if (std::memcmp(mark, kNestedDisksMark, sizeof mark) != 0 || int64_t(length) > archive.bytesLeftInBlock()) {
        return;
    }
    QByteArray content(qsizetype(length), Qt::Uninitialized);
    archive.Read(content.data(), length);
    // The record ends the block; a record followed by more is of another writer.
    if (archive.isAtEndOfBlock()) {
        (void)m_nestedDisks.readRecordContent(content);
    }
}

void CBackup::readProperties(CUDArch& archive)
{
    const int32_t version = archive.m_nDataVersion;
    IBLocation& location = *m_pLocation;

    QString name;
    archive >> name;
    if (!PathNames::isValidProjectName(name)) {
        throw CUDArchError("the project name cannot name a file: " + name.toStdString());
    }
    setName(name);
    int32_t deviceType = 0;
    archive >> deviceType;
    QString deviceName;
    archive >> deviceName;
    if (deviceName.isEmpty()) {
        deviceName = QStringLiteral("Unknown device");
    }
    location.setDisplayName(deviceName);
    location.setDeviceType(deviceType);
    QString destPath;
    archive >> destPath;
    setDestPath(destPath);
    location.setPathFromMountPoint(destPath);
    location.setEmpty(false);
    if (version >= 3) {
        QString text;
        int32_t type = 0;
        bool automount = false;
        archive >> text;
        location.setDisplayName(text);
        archive >> type;
        location.setDeviceType(type);
        archive >> text;
        location.setPathFromMountPoint(text);
        archive >> text;
        location.setURLStr(text);
        location.setEmpty(false);
        archive >> automount;
        location.setAutomount(automount);
    }
    if (version >= 8) {
        QString mountPoint;
        archive >> mountPoint;
        location.setMountPoint(mountPoint);
    }
    int32_t method = 0;
    archive >> method;
    setBackupMethod(CBMethodType(method));
    archive >> m_bCompressed;
    archive >> m_nSizeLimitKB;
    archive >> m_nFilters;
    QString pattern;
    archive >> pattern;
    setExcludePattern(pattern);
    archive >> m_bScheduled;
    int32_t interval = 0;
    archive >> interval;
    markModifiedIf(interval != m_nIntervalType);
    m_nIntervalType = interval;
    archive >> m_nTimeHH >> m_nTimeMM >> m_nWeekDay >> m_nMonthDay;
    QDateTime lastBuilt;
    archive >> lastBuilt;
    setLastBuiltDate(lastBuilt);
    QString selected;
    archive >> selected;
    setSelectedArchive(selected);

    uint32_t count = 0;
    archive >> count;
    // Each record holds at least one 4-byte count: more than fits is a damaged file.
    archive.CheckEndBlockBeforeRead(int64_t(count) * (version >= 15 ? 16 : 4));
    removeAllArchNames();
    for (uint32_t i = 0; i < count; ++i) {
        CBArchivePath record;
        archive >> record.fileName;
        if (version >= 15) {
            archive >> record.deviceType;
            archive >> record.pathFromMountPoint;
            archive >> record.urlStr;
        }
        addArchPath(record);
    }

    if (version == 4) {
        float unused = 0;
        archive >> unused >> unused >> unused;
    }
    if (version >= 5) {
        uint8_t length = 0;
        archive >> length;
        if (length > 0) {
            unsigned char form[255];
            archive.Read(form, length);
            if (length == kColorFormLength) {
                CBColor color;
                color.red = std::bit_cast<float>(getBigEndian32(form));
                color.green = std::bit_cast<float>(getBigEndian32(form + 4));
                color.blue = std::bit_cast<float>(getBigEndian32(form + 8));
                color.alpha = std::bit_cast<float>(getBigEndian32(form + 12));
                setColor(color);
            }
            // Another platform's archived colour cannot be read here: the colour stays.
        } else {
            setColor(std::nullopt);
        }
    }
    if (version >= 6) {
        uint8_t length = 0;
        archive >> length;
        QDateTime next;
        if (length == kDateFormLength) {
            double seconds = 0;
            archive >> seconds;
            if (std::isfinite(seconds) && std::abs(seconds) < 1e13) {
                next = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)));
            }
        } else if (length > 0) {
            unsigned char form[255];
            archive.Read(form, length);
        }
        setNextProcessDate(next);
    }
    if (version >= 9) {
        int32_t crypt = 0;
        archive >> crypt;
        m_nCryptMethod = CBCryptMethod(crypt);
    }
    if (version >= 10) {
        unsigned char digest[16];
        archive.Read(digest, 16);
        setPasswordMD5(digest);
    }
    if (version >= 11) {
        archive >> m_bPasswordInKeychain;
    }
    if (version >= 13) {
        QString uuid;
        archive >> uuid;
        if (!uuid.isEmpty()) {
            setUUID(uuid);
        }
    }
    // Files without the starts of restore chains (older ones, or of projects whose password never
    // changed) find every chain by the archive names alone.
    m_nestedDisks = NestedDisks();
    if (version >= 16 && !archive.isAtEndOfBlock()) {
        readChainStarts(archive);
    }
    if (version >= 16 && !archive.isAtEndOfBlock()) {
        readNestedDisksRecord(archive);
    }
}

void CBackup::readChainStarts(CUDArch& archive)
{
    // A count, then a byte per archive. What a newer writer put here instead is skipped with the rest of
    // the block: a count that does not fit in it, or a list of another length than the archive list,
    // marks nothing.
    if (archive.bytesLeftInBlock() < 4) {
        return;
    }
    uint32_t count = 0;
    archive >> count;
    if (int64_t(count) > archive.bytesLeftInBlock()) {
        return;
    }
    std::vector<uint8_t> marks(count);
    archive.Read(marks.data(), count);
    if (count == uint32_t(m_aArchives.size())) {
        for (uint32_t i = 0; i < count; ++i) {
            m_aArchives[i].startsChain = (marks[i] & 1) != 0;
        }
    }
}

// ---- Schedule

bool CBackup::isTimeToBackup(const QDateTime& now, int, int, int, int)
{
    bool computed = false;
    QDateTime next = m_dtNextProcess;
    const bool due = isScheduleDue(now,
                                   m_bScheduled,
                                   next,
                                   m_nIntervalType,
                                   unsigned(std::max<int>(m_nMonthDay, 0)),
                                   unsigned(std::max<int>(m_nWeekDay, 0)),
                                   unsigned(std::max<int>(m_nTimeHH, 0)),
                                   unsigned(std::max<int>(m_nTimeMM, 0)),
                                   &computed);
    if (computed) {
        setNextProcessDate(next);
    }
    return due;
}

// ---- Building

namespace {

constexpr int kDeviceDisc = CBDeviceTypeDiscRecording;
constexpr int kDeviceOutsideBurner = CBDeviceTypeOutsideBurner;
constexpr unsigned char kFlagWarnings = CBackupTaskDesc::FlagWarnings;
constexpr unsigned char kFlagFatal = CBackupTaskDesc::FlagFatal;
constexpr unsigned char kFlagStopped = CBackupTaskDesc::FlagStoppedByUser;
constexpr unsigned char kFlagBurnFailed = CBackupTaskDesc::FlagBurnFailed;

QString withoutLastExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return dot > slash ? name.left(dot) : name;
}

// A recorded archive as the log names it: a split one ("X.tgz.cnt3") as its volumes, "X.tgz.*".
QString recordedArchiveName(const QString& fileName)
{
    return isArchiveFileSplited(fileName) ? withoutLastExtension(fileName) + QStringLiteral(".*") : fileName;
}

// Whether folder holds a file whose name begins with prefix.
bool holdsFilesWithPrefix(const QString& folder, const QString& prefix)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.begin(), names.end(), [&prefix](const QString& name) {
        return name.startsWith(prefix, Qt::CaseSensitive);
    });
}

bool writeListLine(FILE* stream, const QByteArray& line)
{
    return std::fwrite(line.constData(), 1, size_t(line.size()), stream) == size_t(line.size())
        && std::fputc('\n', stream) != EOF;
}

// Whether a symbolic link stands at path and leads to a folder.
bool isLinkToFolder(const QString& path)
{
    const QByteArray encoded = PathNames::encodeFileName(path);
    struct stat info;
    return ::lstat(encoded.constData(), &info) == 0 && S_ISLNK(info.st_mode) && ::stat(encoded.constData(), &info) == 0
        && S_ISDIR(info.st_mode);
}

// The items a name of the build's list stands for (relative to the folder of its top-level item; two
// top-level items of one name in different folders share their names), found by binary search.
void unmarkListedName(const CBackupItemsContainer& project, QByteArray name)
{
    // Top-level links are listed by other names than their entries'.
    for (const auto& [listed, stored] : project.m_aFollowedFileNames) {
        if (name == listed) {
            name = stored;
        }
    }
    if (name.endsWith("/.")) {
        name.chop(2);
    }
    if (name.startsWith("./")) {
        name.remove(0, 2);
    }
    const QList<QByteArray> parts = name.split('/');
    for (const CObjPointer<CBackupItem>& top : project.items()) {
        if (top->m_bRemoved || PathNames::encodeFileName(top->getPath()) != parts.front()) {
            continue;
        }
        CObjPointer<CBackupItem> item = top;
        for (qsizetype i = 1; i < parts.size() && !item.isNull(); ++i) {
            if (!parts[i].isEmpty()) {
                item = item->findItem(PathNames::decodeFileName(parts[i]));
            }
        }
        if (!item.isNull()) {
            item->m_bInListForBackup = false;
            item->m_bIncludedToStream = false;
        }
    }
}

} // namespace

IBackup* CBackup::getBackupPeer() const
{
    return m_pBackupPeer ? m_pBackupPeer->taskRunner() : nullptr;
}

void CBackup::raiseTarRunning()
{
    ++m_nTarRunning;
    ++m_nRunningJobs;
}

QString CBackup::archiveFolder() const
{
    return getAbsolutePathName(false, false);
}

QString CBackup::archiveInArchiveFolder(const CBArchivePath& record) const
{
    return getArchiveInArchiveFolder(record);
}

void CBackup::lowerTarRunning()
{
    // Only a job of this project lowers the process-wide count: winding up another project (or this one
    // twice) never makes a running job look finished.
    if (m_nRunningJobs <= 0) {
        return;
    }
    --m_nRunningJobs;
    if (m_nTarRunning > 0) {
        --m_nTarRunning;
    }
}

bool CBackup::tmpFolderReady(const QString& failure)
{
    QString problem;
    QString note;
    const bool ready = CBackupContainer::prepareTmpFolder(&problem, &note);
    if (!note.isEmpty()) {
        sendTextInfo(note, TextInfoWarning, 0x0a);
    }
    if (!ready) {
        // The reason comes last, so that the status line keeps it.
        sendTextInfo(failure, TextInfoInformation, 0x0b);
        sendTextInfo(problem, TextInfoError, 0x0b);
    }
    return ready;
}

// Ends a run that started no job: the count and the operation go back, and the next run date is set.
int CBackup::endRunWithoutJob()
{
    lowerTarRunning();
    if (IBackup* runner = getBackupPeer()) {
        runner->setInProcess(false, CBOperationNone);
    }
    setScheduleAfterStart();
    return 0;
}

void CBackup::setScheduleAfterStart()
{
    if (m_bScheduled) {
        setNextProcessDate(nextProcessDate(m_nIntervalType,
                                           unsigned(std::max<int>(m_nMonthDay, 0)),
                                           unsigned(std::max<int>(m_nWeekDay, 0)),
                                           unsigned(std::max<int>(m_nTimeHH, 0)),
                                           unsigned(std::max<int>(m_nTimeMM, 0))));
    }
}

void CBackup::setFilesFrom(const QString& path)
{
    m_sFilesFrom = path;
    addTmpFile(path);
}

void CBackup::setExcludeFrom(const QString& path)
{
    m_sExcludeFrom = path;
    addTmpFile(path);
}

void CBackup::setRsrcForkFolder(const QString& path)
{
    m_sRsrcForkFolder = path;
    addTmpFile(path);
}

void CBackup::setRefreshProcessText(const QString& format)
{
    m_sRefreshText = format;
    m_nRefreshStep = 0;
}

CObjPointer<CBackupItem> CBackup::addItemFromDisk(const QString& path)
{
    const std::vector<CObjPointer<CBackupItem>> namesakes = findNamesakes(path);
    if (!namesakes.empty()) {
        const CObjPointer<CBackupItem>& other = namesakes.front();
        // The gist comes first: the status line shows the beginning of a long line.
        sendTextInfo(other->m_bRemoved
                         ? tr("Not added: backup \"%1\" keeps an item named \"%2\" (\"%3\", removed from the list) "
                              "for its archives, which could not tell \"%4\" apart from it.")
                               .arg(m_sName, other->getName(), other->getAbsolutePath(), path)
                         : tr("Not added: backup \"%1\" already holds an item named \"%2\" (\"%3\"), and its "
                              "archive could not tell \"%4\" apart from it.")
                               .arg(m_sName, other->getName(), other->getAbsolutePath(), path),
                     TextInfoError,
                     0x0b);
        return {};
    }
    CObjPointer<CBackupItem> item = insertNewItem(path, CObjPointer<CBackupItem>());
    if (item.isNull()) {
        return item;
    }
    item->refreshFromDisk(this, false, false, false);
    item->m_bRemoved = false;
    item->openHistoryAtIndex(uint16_t(getArchCount()), true);
    m_bTreeModified = true;
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeTree);
    }
    return item;
}

std::vector<std::pair<CObjPointer<CBackupItem>, CObjPointer<CBackupItem>>> CBackup::topLevelNamesakes() const
{
    std::vector<std::pair<CObjPointer<CBackupItem>, CObjPointer<CBackupItem>>> pairs;
    QHash<QString, CObjPointer<CBackupItem>> firstOfName;
    for (const CObjPointer<CBackupItem>& item : items()) {
        if (item->m_bRemoved) {
            continue;
        }
        const auto first = firstOfName.constFind(item->getName());
        if (first == firstOfName.cend()) {
            firstOfName.insert(item->getName(), item);
        } else {
            pairs.emplace_back(*first, item);
        }
    }
    return pairs;
}

bool CBackup::buildRsrcForkArchive(IBackupHost*, const QString&)
{
    return false;
}

bool CBackup::renameNewProjectByUser()
{
    IBackupPrompter* prompter = IBackupPrompter::shared();
    if (!prompter) {
        return false;
    }
    QString defaultText = tr("Untitled");
    if (const CObjPointer<CBackupItem> first = getItemAt(0); !first.isNull()) {
        defaultText = PathNames::deletingExtension(first->getName());
    }
    const std::optional<QString> text = prompter->askText(tr("Input name for new project"), defaultText);
    if (!text || text->isEmpty()) {
        return false;
    }
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    CObjPointer<CBackup> self(this);
    // Numbered tries while the name is taken. A name that cannot name the project's files is refused
    // for good, and a number only makes it longer: that ends the tries at once.
    QString name = *text;
    for (int counter = 1;; ++counter) {
        if (!CBackupContainer::isUsableProjectName(name)) {
            sendTextInfo(tr("The project cannot be named \"%1\": the name is too long or holds characters "
                            "that a file name cannot have.")
                             .arg(*text),
                         TextInfoInformation,
                         3);
            return false;
        }
        QString failure;
        if (registry.renameBackup(self, name, &failure)) {
            break;
        }
        // The files could not be moved (said in the log): another number would not help.
        if (!failure.isEmpty()) {
            return false;
        }
        if (counter > 65535) {
            return false;
        }
        name = *text + QString::number(counter);
    }
    if (registry.isNewBackupSlot(this)) {
        registry.addNewBackupSlot();
    }
    return true;
}

bool CBackup::chooseDestPathByUser()
{
    IBackupPrompter* prompter = IBackupPrompter::shared();
    if (!prompter || !m_pLocation) {
        return false;
    }
    IBackupPrompter::OpenRequest request;
    request.prompt = tr("Choose folder where backup should be stored");
    request.okButton = tr("Choose");
    request.startFolder = m_pLocation->getFullPath();
    const std::optional<QString> chosen = prompter->askFolder(request);
    if (!chosen || chosen->isEmpty() || !QFileInfo(*chosen).isDir()) {
        return false;
    }
    m_pLocation->fillFromFullPath(*chosen);
    if (m_pLocation->isEmpty()) {
        return false;
    }
    setDestPath(m_pLocation->getFullPath());
    m_bModified = true;
    return true;
}

// The destination loop of a build for a destination other than a disc; false when the run is declined.
bool CBackup::prepareDestination(bool newSlot)
{
    IBLocation* location = m_pLocation.get();
    if (!location) {
        return false;
    }
    for (;;) {
        const bool prepared = location->prepare();
        const bool local = location->getURLStr().isEmpty();
        bool askLocation = false;
        if (newSlot) {
            if (local || prepared) {
                if (!chooseDestPathByUser()) {
                    return false;
                }
                if (local) {
                    location->prepare();
                }
                return true;
            }
            askLocation = true;
        } else if (prepared && !location->getFullPath().isEmpty()) {
            return true;
        } else if (prepared) {
            return chooseDestPathByUser();
        } else {
            askLocation = true;
        }
        if (askLocation) {
            // A destination that could not be mounted says why before the wait for it begins.
            if (!location->mountError().isEmpty()) {
                sendTextInfo(location->mountError(), TextInfoWarning, 0x0b);
            }
            IBackupPrompter* prompter = IBackupPrompter::shared();
            if (!prompter || prompter->waitForLocation(location) != 1) {
                return false;
            }
        }
    }
}

// A new archive path in the archive folder that names no archive yet: two runs in one second would
// otherwise share a name, and the second would overwrite (or, as a full archive, delete) the first.
QString CBackup::uniqueNewArchivePath()
{
    const QString folder = getAbsolutePathName(true, true);
    if (folder.isEmpty()) {
        return QString();
    }
    QDateTime when = QDateTime::currentDateTime();
    for (int attempt = 0; attempt < 3600; ++attempt, when = when.addSecs(1)) {
        const QString name = getNewArchiveName(when);
        if (name.isNull()) {
            return QString();
        }
        const QString path = PathNames::appendingComponent(folder, name);
        bool taken = QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".aaa"));
        for (const CBArchivePath& record : m_aArchives) {
            taken = taken || withoutLastExtension(record.fileName) == name || record.fileName == name;
        }
        if (!taken) {
            return path;
        }
    }
    return QString();
}

int CBackup::build(bool)
{
    IBackup* runner = getBackupPeer();
    if (m_nTarRunning != 0 || !runner) {
        setScheduleAfterStart();
        return 0;
    }
    raiseTarRunning();
    runner->setInProcess(true, CBOperationBuild);
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    const bool controllerExists = IBackupHost::shared() != nullptr;

    const bool newSlot = registry.isNewBackupSlot(this);
    bool declined = newSlot && !renameNewProjectByUser();

    sendTextInfo(QString(), TextInfoSeparator, 2);
    sendTextInfo(tr("Backup has started"), TextInfoInformation, 0x0b);
    runner->clearAnalitics();
    runner->setBeginningDateToNow();

    // The archive stores top-level items by their names alone: two of one name would share their
    // members, and no restore could tell them apart. Nothing is prepared or asked for such a project.
    const auto namesakes = topLevelNamesakes();
    if (!namesakes.empty()) {
        // The reasons come last, so that the status line keeps one.
        sendTextInfo(tr("Failed to start building of backup \"%1\".").arg(m_sName), TextInfoInformation, 3);
        for (const auto& [first, other] : namesakes) {
            sendTextInfo(tr("Backup \"%1\" is not built: two of its items are named \"%2\" (\"%3\" and \"%4\"), and "
                            "its archive could not tell them apart. Remove one of them from the project.")
                             .arg(m_sName, first->getName(), first->getAbsolutePath(), other->getAbsolutePath()),
                         TextInfoError,
                         0x0b);
        }
        return endRunWithoutJob();
    }

    // The run's lists (and a disc's build folder) go into the temporary folder: one that cannot take
    // them stops the run before anything is asked or prepared, and says which folder and why.
    if (!declined && !tmpFolderReady(tr("Failed to start building of backup \"%1\".").arg(m_sName))) {
        return endRunWithoutJob();
    }

    const bool disc = isLocationDeviceCDRWType();
    bool startFailed = false;
    QString tempError;
    QString listProblem;
    if (disc) {
        // A new folder for every disc run; without one the run cannot start (an older folder may hold
        // anything by now).
        const QString folder = CBackupContainer::tempFolderName(CBackupContainer::getTmpFolderPath(), &tempError);
        if (folder.isEmpty()) {
            startFailed = true;
        } else {
            setDestPath(folder);
            m_sRunBuildFolder = folder;
            addTmpFile(folder);
        }
    } else if (!prepareDestination(newSlot)) {
        declined = true;
    }

    const auto startFailure = [&] {
        if (registry.isNewBackupSlot(this)) {
            sendTextInfo(tr("Terminated"), TextInfoInformation, 3);
        } else if (!disc && !(m_pLocation && m_pLocation->isValidForWriteSize(0))) {
            sendTextInfo(tr("Failed backup \"%1\" into choosen folder.").arg(m_sName), TextInfoInformation, 3);
        } else {
            sendTextInfo(tr("Failed to start building of backup \"%1\".").arg(m_sName), TextInfoInformation, 3);
        }
        if (!tempError.isEmpty()) {
            sendTextInfo(tr("No temporary file could be made: %1").arg(tempError), TextInfoError, 0x0b);
        }
        if (!listProblem.isEmpty()) {
            sendTextInfo(listProblem, TextInfoError, 0x0b);
        }
        return endRunWithoutJob();
    };

    if (declined) {
        sendTextInfo(tr("Terminated"), TextInfoInformation, 3);
        return endRunWithoutJob();
    }
    if (startFailed || (!disc && !(m_pLocation && m_pLocation->isValidForWriteSize(0)))
        || registry.isNewBackupSlot(this)) {
        return startFailure();
    }

    // The project files are saved during and after the run.
    registry.checkCreateAppSupportPath();
    if (m_nLoadLevel == 1) {
        (void)reload();
    }
    sendTextInfo(tr("Preparing file list..."), TextInfoInformation, 0x0b);
    setRefreshProcessText(tr("Preparing file list: %1 items processed"));
    refreshFromDisk(this, true, true, m_nMethod != CBMethodIncremental);
    setRefreshProcessText(QString());
    // The disks mounted inside the items now, so that a later build tells one that is not mounted from
    // the empty folder it leaves.
    markModifiedIf(m_nestedDisks.learn(*this, CVolumeMounter::sharedVolumeMounter()->mountTable()));

    quint64 reserveKB = 0;
    if (m_nSizeLimitKB != 0) {
        (void)getAbsolutePathName(true, true);
        if (saveTo(makeBifFileName(), false)) {
            const QFileInfo bif(makeBifFileName());
            if (bif.isFile()) {
                reserveKB = quint64(std::ceil(double(bif.size()) / 1000.0));
            }
        }
    }

    FileUtils::TempFile list = CBackupContainer::tempName(CBackupContainer::getTmpFolderPath(), &tempError);
    if (!list.isValid()) {
        return startFailure();
    }
    // Registered at once, so that the file goes with the run whatever happens next.
    addTmpFile(list.path);

    QString password;
    bool listWritten = false;
    uint32_t entries = 0;
    double totalSize = 0;
    if (m_nCryptMethod != CBCryptNone) {
        const std::optional<QString> answer = runner->getBackupPasswordByUser();
        if (answer) {
            password = *answer;
        }
    }
    if (m_nCryptMethod == CBCryptNone || !password.isNull()) {
        FILE* stream = ::fdopen(list.fd, "w");
        if (stream) {
            list.fd = -1;
            runner->setInProcess(true, CBOperationReading);
            clearIncludedToStreamFlag();
            m_bHasWarnings = false;
            m_nWarnCount = 0;
            m_nFileCount = computeTotalFileCount();
            // Taken before the first name is written: anything changed from here on is newer than the
            // last-backup date the items of this run get.
            m_dtRunStart = QDateTime::currentDateTimeUtc().addMSecs(-kRunStartMarginMs);
            // After a new password (which clears the last-build and last-backup dates) the archives of
            // the old chain cannot be continued: this archive holds every item, and a restore of it or of
            // a later one needs none of them. A date read back as the reference date stands for none.
            const bool builtBefore = m_dtLastBuilt.isValid() && m_dtLastBuilt.toMSecsSinceEpoch() != 0;
            m_bRunStartsChain = m_nMethod == CBMethodIncremental && !builtBefore && takesEveryItemAfresh();
            m_aUnarchivedNames.clear();
            m_aRunMissingDisks.clear();
            m_bRunRemovalTrouble = false;
            m_aRunArchiveFiles.clear();
            entries = collectIncludedFilesToStream(stream, m_nMethod == CBMethodIncremental, totalSize);
            runner->setWarnCount(m_nWarnCount);
            runner->setInProcess(false, CBOperationReading);
            int writeError = std::fflush(stream) != 0 ? errno : 0;
            const bool writeFailed = std::ferror(stream) != 0;
            if (std::fclose(stream) != 0 && writeError == 0) {
                writeError = errno;
            }
            if (!writeFailed) {
                m_sFilesFrom = list.path;
                listWritten = true;
            } else {
                listProblem = CBackupContainer::tmpFolderWriteProblem(writeError);
            }
        }
    }
    if (list.fd >= 0) {
        ::close(list.fd);
    }

    sendTextInfo(tr("Backup has started"), TextInfoInformation, 0x0b);
    if (listWritten && entries == 0) {
        sendTextInfo(m_nMethod == CBMethodIncremental ? tr("Files for incremental backup are not found")
                                                      : tr("Files for backup are not found"),
                     TextInfoInformation,
                     3);
        return endRunWithoutJob();
    }
    if (!listWritten || m_sFilesFrom.isEmpty()) {
        return startFailure();
    }
    const QString archive = uniqueNewArchivePath();
    if (archive.isEmpty()) {
        return startFailure();
    }
    const QString archiveFolder = PathNames::deletingLastComponent(archive);
    if (!QFileInfo(archiveFolder).isDir()) {
        if (controllerExists) {
            sendTextInfo(tr("Failed to create folder \"%1\".").arg(archiveFolder), TextInfoInformation, 3);
        }
        return startFailure();
    }

    const QString cipher = CArchiveToolArgs::cipherName(m_nCryptMethod);
    const QString splitSize =
        m_nSizeLimitKB != 0 ? CArchiveToolArgs::splitSizeArgument(m_nSizeLimitKB, reserveKB) : QString();
    const CArchiveToolArgs::Vectors vectors = CArchiveToolArgs::build(
        CArchiveToolArgs::tools(), m_bCompressed, cipher, splitSize, archive, m_sFilesFrom, m_aListTransforms);
    runner->setFullSize(totalSize);
    runner->setWarnErrorsBeforeStartUtils(m_bHasWarnings ? kFlagWarnings : 0);
    runner->startTar(vectors.args1,
                     vectors.args2,
                     vectors.args3,
                     vectors.mainTaskIndex,
                     TaskOperationBuild,
                     0,
                     0,
                     0,
                     CBArchivePath(),
                     password);
    // The job holds its own copy of the list's warnings; no later job of this project starts with them.
    runner->setWarnErrorsBeforeStartUtils(0);
    setScheduleAfterStart();
    return 1;
}

// ---- Finishing

void CBackup::stopTar(bool last, bool stopFirst, const QString& path, int operation, unsigned char flags, bool failed)
{
    IBackup* runner = getBackupPeer();
    bool stillRunning = false;
    if (stopFirst && runner) {
        runner->stopTar();
        // A job told to stop ends through its own report, which lowers the count then.
        stillRunning = runner->isRunning();
    }
    if (!stillRunning) {
        lowerTarRunning();
    }
    IBackupHost* controller = IBackupHost::shared();

    bool deleteTemporaries = false;
    if (!path.isNull()) {
        if (operation == TaskOperationBuild) {
            postBuildProcessing(controller, path, flags, failed);
            deleteTemporaries = true;
        } else if (operation == TaskOperationRestore) {
            deleteTemporaries = postRestoreProcessing(controller, path, flags, last) && last;
        }
    } else {
        deleteTemporaries = last;
    }

    if (m_nTarRunning == 0 && !path.isNull() && !(runner && runner->cmdVectorSize() > 0)) {
        // Keeps this project alive while the queue may start (and a caller may drop) others.
        CObjPointer<CBackup> self(this);
        CBackupContainer::m_globalBackupContainer.processNext();
        if (deleteTemporaries) {
            deleteTmpFiles();
        }
        return;
    }
    if (deleteTemporaries) {
        deleteTmpFiles();
    }
}

bool CBackup::postBuildProcessing(IBackupHost*, const QString& path, unsigned char flags, bool failed)
{
    IBackup* runner = getBackupPeer();
    const BuiltArchive built = builtArchive(path);
    const QString& archive = built.archive;
    const bool exists = built.exists;
    // Volumes the splitter wrote past the last one an archive name can count: such an archive could never
    // be read back whole, so the run has failed.
    const QStringList& unnamedVolumes = built.unnamedVolumes;
    if (!unnamedVolumes.isEmpty()) {
        failed = true;
        sendTextInfo(tr("The archive needs more than %1 volumes; choose a larger size limit.").arg(built.volumes),
                     TextInfoError,
                     0x0b);
    }

    if (exists) {
        CBackupContainer::setNormalOwnerToFiles(archive);
        if (runner) {
            runner->setResultSize(CBackupContainer::getSizeOfFiles(archive));
        }
    }

    const int device = getLocationDeviceType();
    // This run's build folder, taken before a burn: the burner clears the project's note of it.
    const QString buildFolder = m_sRunBuildFolder;
    bool keepBuildFolder = false;
    if (!failed && !(flags & (kFlagStopped | kFlagBurnFailed)) && exists
        && (device == kDeviceDisc || (device == kDeviceOutsideBurner && m_nSizeLimitKB == 0))) {
        if (runner) {
            runner->setInProcess(true, CBOperationBurning);
        }
        // The disc carries the project files beside the archives, so that it can be opened on its own.
        const QString archiveFolder = getAbsolutePathName(false, false);
        if (!buildFolder.isEmpty() && !archiveFolder.isEmpty() && QFileInfo(archiveFolder).isDir()) {
            (void)saveTo(PathNames::appendingComponent(archiveFolder, m_sName + QStringLiteral(".bif")), false);
        }
        IBackupBurner* burner = IBackupBurner::shared();
        const bool burned = burner && (device == kDeviceDisc ? burner->burnDisc() : burner->zandorDisc());
        if (!burned) {
            flags |= kFlagBurnFailed;
            if (burner && burner->keepsBuildFolder() && !buildFolder.isEmpty()) {
                keepBuildFolder = true;
            }
        }
    }

    // A job that failed in any way leaves nothing behind: its archive and volumes go, the archive list
    // and the item history stay as they were, and so does the previous full archive.
    const bool kept = exists && !failed && !(flags & (kFlagFatal | kFlagStopped | kFlagBurnFailed));
    if (keepBuildFolder) {
        // Some discs hold part of this archive; the build folder holds all of it and stays where it is.
        m_aTmpFiles.removeAll(buildFolder);
        sendTextInfo(tr("The archives of \"%1\" are kept in %2.").arg(m_sName, buildFolder), TextInfoInformation, 0x0b);
    } else if (!kept && (exists || !m_aRunArchiveFiles.empty())) {
        // Where the archive is no longer found by its name, the files the wait for the disk held are.
        QStringList files;
        if (exists) {
            files = CBackupContainer::archiveFiles(archive) + unnamedVolumes;
        } else {
            for (const WrittenFile& file : std::as_const(m_aRunArchiveFiles)) {
                files << file.path;
            }
        }
        const QString shown = exists || !path.endsWith(QLatin1Char('.'))
            ? shownArchiveName(archive)
            : PathNames::lastComponent(path.chopped(1)) + QStringLiteral(".*");
        removeRunArchive(shown, files);
    } else if (!exists && m_nSizeLimitKB != 0 && path.endsWith(QLatin1Char('.'))) {
        // Volumes of a run that broke off before the first one was complete.
        const QString folder = PathNames::deletingLastComponent(path);
        QString problem;
        if (!deleteFilesWithPrefix(folder, PathNames::lastComponent(path), &problem)) {
            sendTextInfo(tr("The volumes of the archive \"%1\" stay in \"%2\": they could not be removed (%3).")
                             .arg(PathNames::lastComponent(path.chopped(1)) + QStringLiteral(".*"), folder, problem),
                         TextInfoWarning,
                         0x0b);
        }
    }

    if (kept) {
        m_bTreeModified = true;
        setLastBuiltDate(QDateTime::currentDateTime());
        unmarkUnreadableItems();
        const uint16_t index = addArchNameWithCompletedBackup(archive);
        // The first archive begins its chain anyway: only a later one is marked, so that the project
        // files of a project whose password never changed stay as they were.
        if (m_bRunStartsChain && index >= 1 && index < getArchCount()) {
            m_aArchives[index].startsChain = true;
        }
        addHistoryDataForBackupArchive(index);
        // The archive just built is the one a restore takes unless the user picks another.
        selectNewestArchive();
        // In UTC like the dates read from the disk: saving a local date asks the time zone database
        // once per item.
        setLastBackupDateToItems(m_dtRunStart.isValid() ? m_dtRunStart : QDateTime::currentDateTimeUtc());
        const QString bif = makeBifFileName();
        const bool recorded = saveTo(bif, false) && QFileInfo(bif).isFile();
        if (recorded) {
            CBackupContainer::setNormalOwnerToFiles(bif);
            m_bTreeModified = false;
            m_bModified = false;
        }
        const QString shown = shownArchiveName(archive);
        if (!recorded) {
            // The project stays modified: the next save that works records the archive.
            sendTextInfo(tr("The archive \"%1\" was built but is not yet recorded in the project: its files could "
                            "not be written in \"%2\": %3. It is recorded at the next save that works.")
                             .arg(shown, PathNames::deletingLastComponent(bif), errorString()),
                         TextInfoError,
                         0x0b);
        }
        const QString text = flags == 0 && recorded && !m_bRunRemovalTrouble
            ? tr("Building of backup archive \"%1\" has succeeded").arg(shown)
            : tr("Building of backup archive \"%1\" has completed with warnings or errors.").arg(shown);
        sendTextInfo(text + QLatin1Char('\n'), TextInfoInformation, 0x0b);
    } else {
        if (flags & kFlagStopped) {
            sendTextInfo(tr("Terminated by user"), TextInfoInformation, 0x0b);
        }
        sendTextInfo(tr("Building of backup archive \"%1\" has failed").arg(PathNames::lastComponent(path)),
                     TextInfoInformation,
                     0x0b);
    }
    if (kept && runner) {
        runner->printAnalitics();
    }
    m_dtRunStart = QDateTime();
    m_bRunStartsChain = false;
    m_aRunMissingDisks.clear();
    m_bRunRemovalTrouble = false;
    m_aRunArchiveFiles.clear();
    if (runner) {
        runner->setInProcess(false, CBOperationNone);
    }
    return true;
}

void CBackup::unmarkUnreadableItems()
{
    for (const QByteArray& name : std::as_const(m_aUnarchivedNames)) {
        unmarkListedName(*this, name);
    }
    m_aUnarchivedNames.clear();
}

void CBackup::noteUnarchivedName(const QByteArray& name)
{
    m_aUnarchivedNames.append(name);
}

uint16_t CBackup::addArchNameWithCompletedBackup(const QString& path)
{
    if (path.isNull()) {
        return 0xFFFF;
    }
    CBArchivePath record;
    record.fileName = PathNames::lastComponent(path);
    record.deviceType = getLocationDeviceType();
    const QString folder = PathNames::deletingLastComponent(path);
    if (isLocationDeviceCDRWType() && !m_sDestPath.isEmpty() && path.startsWith(m_sDestPath + QLatin1Char('/'))) {
        QString rest = folder.mid(m_sDestPath.size());
        while (rest.startsWith(QLatin1Char('/'))) {
            rest.remove(0, 1);
        }
        record.pathFromMountPoint = rest;
    } else {
        CObjPointer<IBLocation> where = IBLocation::create();
        where->fillFromFullPath(folder);
        record.pathFromMountPoint = where->getPathFromMountPoint();
        record.urlStr = where->getURLStr();
    }
    int index = addArchPath(record);
    if (isArchiveFileFull(record.fileName) && getArchCount() >= 2) {
        const int before = getArchCount();
        deleteOldFullArchives();
        index -= before - getArchCount();
    }
    if (m_pBackupPeer) {
        m_pBackupPeer->registerExternalChange(kChangeArchives);
    }
    return uint16_t(index);
}

void CBackup::deleteOldFullArchives()
{
    if (isLocationDeviceCDRWType() || m_nMethod != CBMethodFull || getArchCount() < 2) {
        return;
    }
    const QString folder = getAbsolutePathName(true, false);
    const int previous = getArchCount() - 2;
    const QStringList holders = archivesOfMissingDisks();
    CBArchivePath& record = m_aArchives[size_t(previous)];
    const bool full = isArchiveFileFull(record.fileName);
    const QString kept = full && holders.contains(record.fileName) ? record.fileName : QString();
    if (full && kept.isEmpty()) {
        noteSupersededArchive(folder, record, false);
        record.fileName.clear();
    }
    if (record.fileName.isEmpty()) {
        removeArchNameByIndex(previous);
        removeHistoryDataForBackupArchive(uint16_t(previous));
    }
    replaceKeptArchives(folder, holders, kept);
}

void CBackup::noteSupersededArchive(const QString& folder, const CBArchivePath& record, bool keptForDisk)
{
    SupersededArchive superseded;
    superseded.prefix = withoutLastExtension(record.fileName);
    superseded.shown = recordedArchiveName(record.fileName);
    superseded.keptForDisk = keptForDisk;
    // An archive that lies elsewhere (the project was renamed, its destination changed, or it is a copy
    // of a project that still names the archive) is not this project's to remove; one whose files are in
    // the archive folder is, wherever its record says it was built.
    QString elsewhere;
    if (!superseded.prefix.isEmpty() && !holdsFilesWithPrefix(folder, superseded.prefix)
        && !liesInArchiveFolder(record, folder, &elsewhere)) {
        superseded.folder = elsewhere;
        superseded.outside = true;
        m_aSupersededArchives.push_back(superseded);
        return;
    }
    superseded.folder = folder;
    // The new archive never shares the prefix (its name is unique in the folder), so only the
    // superseded archive's files and volumes go.
    if (!superseded.prefix.isEmpty()
        && !withoutLastExtension(m_aArchives.back().fileName).startsWith(superseded.prefix)) {
        m_aSupersededArchives.push_back(superseded);
    }
}

bool CBackup::liesInArchiveFolder(const CBArchivePath& record, const QString& folder, QString* elsewhere) const
{
    if (record.urlStr.isEmpty() && record.pathFromMountPoint.isEmpty()) {
        return true; // known by its name only: found in the archive folder
    }
    // As the record of an archive built in the folder now would name it.
    CObjPointer<IBLocation> here = IBLocation::create();
    here->fillFromFullPath(folder);
    if (record.urlStr == here->getURLStr() && record.pathFromMountPoint == here->getPathFromMountPoint()) {
        return true;
    }
    // The folder the record names, found without mounting anything.
    CObjPointer<IBLocation> there = IBLocation::create();
    there->setURLStr(record.urlStr);
    there->setPathFromMountPoint(record.pathFromMountPoint);
    there->setDeviceType(record.deviceType);
    there->setAutomount(false);
    there->setMountPoint(QString());
    there->prepare();
    QString named = there->getFullPath();
    if (named.isEmpty()) {
        named = there->getUnverifiedFullPath();
    }
    // Another way to the same folder (a link, another mount of the volume) is still the archive folder.
    struct stat a = {};
    struct stat b = {};
    if (!named.isEmpty() && ::stat(PathNames::encodeFileName(named).constData(), &a) == 0
        && ::stat(PathNames::encodeFileName(folder).constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino) {
        return true;
    }
    *elsewhere = !named.isEmpty() ? named : record.pathFromMountPoint;
    return false;
}

QStringList CBackup::archivesOfMissingDisks() const
{
    QStringList holders;
    for (const QString& place : m_aRunMissingDisks) {
        const CBackupItem* item = NestedDisks::itemAt(*this, place);
        for (int i = getArchCount() - 2; item && i >= 0; --i) {
            if (item->isSubtreeInArchives(uint16_t(i), uint16_t(i))) {
                holders.append(m_aArchives[size_t(i)].fileName);
                break;
            }
        }
    }
    return holders;
}

void CBackup::replaceKeptArchives(const QString& folder, const QStringList& holders, const QString& previous)
{
    QStringList kept;
    if (!previous.isEmpty()) {
        kept.append(previous);
        sendTextInfo(tr("The archive \"%1\" is kept: it alone holds the files of a disk that is not mounted.")
                         .arg(recordedArchiveName(previous)),
                     TextInfoInformation,
                     0x0b);
    }
    for (const QString& name : m_nestedDisks.keptArchives()) {
        const auto record = std::find_if(m_aArchives.begin(), m_aArchives.end(), [&name](const CBArchivePath& r) {
            return r.fileName == name;
        });
        const int index = int(record - m_aArchives.begin());
        // The newest archive is the one this build made.
        if (index >= getArchCount() - 1 || kept.contains(name) || !isArchiveFileFull(name)) {
            continue;
        }
        if (holders.contains(name)) {
            kept.append(name);
            continue;
        }
        // Its disks are mounted again and in the new archive, or no longer part of the project. It is
        // said to be replaced once its files are gone.
        noteSupersededArchive(folder, *record, true);
        removeArchNameByIndex(index);
        removeArchiveFromHistory(uint16_t(index), index < getArchCount() - 1);
    }
    m_nestedDisks.setKeptArchives(kept);
}

// The project files on disk may name these archives until a save has replaced them: deleting first would
// leave a crash or a full disk in between with files that name an archive that is gone. When that save
// fails the old archive simply stays on disk.
void CBackup::deleteSupersededArchives()
{
    for (const SupersededArchive& superseded : std::as_const(m_aSupersededArchives)) {
        if (superseded.outside) {
            sendTextInfo(tr("The previous archive \"%1\" stays in \"%2\": it lies outside this project's archive "
                            "folder.")
                             .arg(superseded.shown, superseded.folder),
                         TextInfoInformation,
                         0x0b);
            continue;
        }
        QString problem;
        const bool there = holdsFilesWithPrefix(superseded.folder, superseded.prefix);
        if (!deleteFilesWithPrefix(superseded.folder, superseded.prefix, &problem)) {
            m_bRunRemovalTrouble = true;
            sendTextInfo(tr("The previous archive \"%1\" stays in \"%2\": it could not be removed (%3).")
                             .arg(superseded.shown, superseded.folder, problem),
                         TextInfoWarning,
                         0x0b);
            continue;
        }
        // The new archive is on the disk already: a removal that does not reach it leaves an archive that
        // nothing names, never a project without one.
        if (!FileUtils::syncFolder(superseded.folder, &problem)) {
            m_bRunRemovalTrouble = true;
            sendTextInfo(tr("The removal of the previous archive could not be written to the disk: %1").arg(problem),
                         TextInfoWarning,
                         0x0b);
        }
        if (superseded.keptForDisk && there) {
            sendTextInfo(tr("The archive \"%1\", kept while a disk was not mounted, is replaced by the new one.")
                             .arg(superseded.shown),
                         TextInfoInformation,
                         0x0b);
        }
    }
    m_aSupersededArchives.clear();
}

void CBackup::removeRunArchive(const QString& shown, const QStringList& files)
{
    QString folder;
    QString problem;
    for (const QString& file : files) {
        const QByteArray native = PathNames::encodeFileName(file);
        const auto written =
            std::find_if(m_aRunArchiveFiles.begin(), m_aRunArchiveFiles.end(), [&](const WrittenFile& w) {
                return w.path == file;
            });
        struct stat now = {};
        if (::lstat(native.constData(), &now) != 0) {
            if (errno != ENOENT) {
                folder = PathNames::deletingLastComponent(file);
                problem = QString::fromLocal8Bit(std::strerror(errno));
                continue;
            }
            // Gone from its folder; unless the folder no longer leads to the disk that holds the file.
            struct stat there = {};
            const QString parent = PathNames::deletingLastComponent(file);
            if (written != m_aRunArchiveFiles.end()
                && (::stat(PathNames::encodeFileName(parent).constData(), &there) != 0
                    || there.st_dev != written->device)) {
                folder = parent;
                problem = tr("the folder no longer leads to the disk that holds it");
            }
            continue;
        }
        if (written != m_aRunArchiveFiles.end() && (now.st_dev != written->device || now.st_ino != written->inode)) {
            // Another file has taken the name since: it is not this build's to remove.
            sendTextInfo(tr("\"%1\" is not removed: it is no longer the file this build wrote.").arg(file),
                         TextInfoInformation,
                         0x0b);
            continue;
        }
        if (S_ISDIR(now.st_mode) || ::unlink(native.constData()) != 0) {
            folder = PathNames::deletingLastComponent(file);
            problem = S_ISDIR(now.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                           : QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (!problem.isEmpty()) {
        m_bRunRemovalTrouble = true;
        sendTextInfo(tr("The archive \"%1\" of this build stays in \"%2\": it could not be removed (%3).")
                         .arg(shown, folder, problem),
                     TextInfoWarning,
                     0x0b);
    }
}

CBackup::BuiltArchive CBackup::builtArchive(const QString& path) const
{
    BuiltArchive built;
    built.archive = path;
    if (m_nSizeLimitKB != 0 && path.endsWith(QLatin1Char('.'))) {
        const QString prefix = path.chopped(1);
        const QString name = PathNames::lastComponent(prefix);
        const QString folder = PathNames::deletingLastComponent(prefix);
        built.volumes = getExistentArchiveFilesNumber(name, folder, true);
        if (built.volumes > 0) {
            built.archive = prefix + QStringLiteral(".cnt%1").arg(built.volumes);
            built.exists = true;
            built.unnamedVolumes = getVolumesBeyondNames(name, folder);
        } else {
            built.archive = prefix;
        }
    } else {
        built.exists = QFileInfo(path).isFile();
    }
    return built;
}

QString CBackup::shownArchiveName(const QString& archive) const
{
    return m_nSizeLimitKB != 0 ? withoutLastExtension(PathNames::lastComponent(archive)) + QStringLiteral(".*")
                               : PathNames::lastComponent(archive);
}

std::optional<DiskFlush::Request>
CBackup::flushBeforeVerdict(const QString& path, int operation, unsigned char flags, bool failed)
{
    if (path.isNull()) {
        return std::nullopt;
    }
    if (operation == TaskOperationBuild) {
        // Only an archive that is kept waits; a disc's build folder is only the burner's source.
        const BuiltArchive built = builtArchive(path);
        if (!built.exists || failed || !built.unnamedVolumes.isEmpty()
            || (flags & (kFlagFatal | kFlagStopped | kFlagBurnFailed)) || isLocationDeviceCDRWType()) {
            return std::nullopt;
        }
        DiskFlush::Request request;
        request.files = CBackupContainer::archiveFiles(built.archive);
        // What the run wrote, as the disk has it now: a Stop during the wait removes these and no other.
        m_aRunArchiveFiles.clear();
        for (const QString& file : std::as_const(request.files)) {
            struct stat info = {};
            if (::lstat(PathNames::encodeFileName(file).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
                m_aRunArchiveFiles.push_back({file, info.st_dev, info.st_ino});
            }
        }
        sendTextInfo(tr("Writing \"%1\" to the disk...").arg(shownArchiveName(built.archive)), TextInfoStatusOnly, 1);
        // Nothing names the new archive before it is recorded: when the program is gone before the disk
        // has it all, the archive goes too.
        request.removeUnclaimedFiles = true;
        return request;
    }
    if (operation == TaskOperationRestore) {
        // A job the user stopped is not waited for, nor one that ends as the window closes (it gives no
        // verdict).
        IBackupHost* controller = IBackupHost::shared();
        if ((flags & kFlagStopped) || (controller && controller->isWindowClosing())) {
            return std::nullopt;
        }
        sendTextInfo(tr("Writing the restored files to the disk..."), TextInfoStatusOnly, 1);
        DiskFlush::Request request;
        request.fileSystems = m_aRestorePlaces;
        return request;
    }
    return std::nullopt;
}

void CBackup::flushFailed(const QString& path, int operation, const QString& problem)
{
    if (operation == TaskOperationBuild) {
        sendTextInfo(tr("The archive \"%1\" could not be written to the disk: %2")
                         .arg(shownArchiveName(builtArchive(path).archive), problem),
                     TextInfoError,
                     0x0b);
    } else {
        sendTextInfo(tr("The restored files could not be written to the disk: %1").arg(problem), TextInfoError, 0x0b);
    }
}

// ---- Restoring

bool CBackup::prepareOriginalPlaces(const QStringList& files, QString* problem)
{
    // Every name goes to a folder that the list names with "-C": the folders that held the top-level
    // items are made again when they are gone, and a name before any "-C" would land in the program's
    // working folder, so such a list is refused.
    QStringList folders;
    if (files.isEmpty()) {
        for (const CObjPointer<CBackupItem>& item : items()) {
            // Nothing is made in the empty place of a volume that is not mounted.
            if (item->isOnMissingVolume()) {
                continue;
            }
            const QString parent = PathNames::deletingLastComponent(item->getStoredPath());
            if (!parent.isEmpty() && !folders.contains(parent)) {
                folders.append(parent);
            }
        }
    } else {
        bool placed = false;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files[i] == QLatin1String("-C")) {
                if (i + 1 < files.size()) {
                    folders.append(files[++i]);
                    placed = true;
                }
                continue;
            }
            if (!placed) {
                *problem = tr("The original place of \"%1\" is not known.").arg(files[i]);
                return false;
            }
        }
    }
    for (const QString& folder : folders) {
        if (!QDir::isAbsolutePath(folder)) {
            *problem = tr("The original place \"%1\" is not an absolute folder.").arg(folder);
            return false;
        }
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
            *problem = tr("The folder \"%1\" could not be created.").arg(folder);
            return false;
        }
    }
    return true;
}

QString CBackup::restoreOntoMissingVolume(const QStringList& files, int first, int last) const
{
    const auto refusal = [](const CBackupItem& item) {
        return tr("Nothing is restored to the original places: the volume \"%1\" that held \"%2\" is not "
                  "mounted at \"%3\". Mount it, or restore into a chosen folder.")
            .arg(item.m_sVolumeName, item.getAbsolutePath(), item.m_sVolumeMountPoint);
    };
    if (files.isEmpty()) {
        for (const CObjPointer<CBackupItem>& item : items()) {
            if (item->isOnMissingVolume()
                && item->isInsertedInArchives(uint16_t(std::max(0, first)), uint16_t(std::max(0, last)))) {
                return refusal(*item);
            }
        }
        return {};
    }
    QString place;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i] == QLatin1String("-C")) {
            if (i + 1 < files.size()) {
                place = files[++i];
            }
            continue;
        }
        const QString top = files[i].section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
        for (const CObjPointer<CBackupItem>& item : items()) {
            if (item->getName() == top && PathNames::deletingLastComponent(item->getStoredPath()) == place
                && item->isOnMissingVolume()) {
                return refusal(*item);
            }
        }
    }
    return {};
}

void CBackup::leaveMissingDisksOut(const QStringList& files, int first, int last)
{
    readNeverArchived();
    m_aRestoreMissingDisks = m_nestedDisks.missingPlaces();
    m_aRestoreMissingDisks.sort();
    // The places the chosen names stand for.
    QStringList chosen;
    QString place;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i] == QLatin1String("-C")) {
            if (i + 1 < files.size()) {
                place = files[++i];
            }
        } else {
            chosen.append(PathNames::appendingComponent(place, files[i]));
        }
    }
    const uint16_t from = uint16_t(std::max(0, std::min(first, last)));
    const uint16_t to = uint16_t(std::max(0, last));
    for (const QString& disk : std::as_const(m_aRestoreMissingDisks)) {
        const CBackupItem* item = NestedDisks::itemAt(*this, disk);
        const bool held = item && item->isSubtreeInArchives(from, to);
        bool written = files.isEmpty() && held;
        for (const QString& name : std::as_const(chosen)) {
            written = written || PathNames::isWithin(disk, name) || (held && PathNames::isWithin(name, disk));
        }
        if (written) {
            m_bRestoreNamedMissingDisk = true;
            sendTextInfo(tr("The disk of \"%1\" is not mounted: nothing is restored into its empty mount point.")
                             .arg(PathNames::printableName(PathNames::encodeFileName(disk))),
                         TextInfoWarning,
                         0x0b);
        }
    }
}

bool CBackup::isOnRestoreMissingDisk(const QString& place) const
{
    return std::any_of(m_aRestoreMissingDisks.begin(), m_aRestoreMissingDisks.end(), [&place](const QString& disk) {
        return PathNames::isWithin(disk, place);
    });
}

CBackupItem* CBackup::findRestoreItem(const QString& name,
                                      const QString& folder,
                                      const QSet<const CBackupItem*>& namesakesLeftOut) const
{
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return nullptr;
    }
    // The top-level item of that name; of two such items, the one that lived in the folder the list
    // changes into (a restore to the original places), else the one the archive is asked for.
    CBackupItem* found = nullptr;
    int matches = 0;
    for (const CObjPointer<CBackupItem>& item : items()) {
        if (item->getName() != parts.first()) {
            continue;
        }
        if (!folder.isNull() && PathNames::deletingLastComponent(item->getStoredPath()) == folder) {
            found = item.get();
            matches = 1;
            break;
        }
        if (namesakesLeftOut.contains(item.get())) {
            continue;
        }
        found = item.get();
        ++matches;
    }
    if (matches != 1) {
        return nullptr;
    }
    for (qsizetype i = 1; found && i < parts.size(); ++i) {
        found = found->findItem(parts[i]).get();
    }
    return found;
}

CBackup::RestoreNamesakes CBackup::restoreNamesakes(uint16_t index) const
{
    std::vector<std::vector<const CBackupItem*>> groups;
    QHash<QString, size_t> groupOf;
    for (const CObjPointer<CBackupItem>& item : items()) {
        const auto found = groupOf.constFind(item->getName());
        const size_t at = found == groupOf.cend() ? groups.size() : *found;
        if (at == groups.size()) {
            groupOf.insert(item->getName(), at);
            groups.emplace_back();
        }
        groups[at].push_back(item.get());
    }
    RestoreNamesakes result;
    for (const std::vector<const CBackupItem*>& group : groups) {
        if (group.size() < 2) {
            continue;
        }
        std::vector<const CBackupItem*> held;
        std::vector<const CBackupItem*> onList;
        for (const CBackupItem* item : group) {
            if (item->isInsertedInArchive(index)) {
                held.push_back(item);
            }
            if (!item->m_bRemoved) {
                onList.push_back(item);
            }
        }
        const CBackupItem* asked = nullptr;
        if (held.size() == 1) {
            asked = held.front();
        } else if (held.empty() && onList.size() == 1) {
            asked = onList.front();
        } else if (held.size() > 1) {
            result.clashes.emplace_back(held[0], held[1]);
        }
        for (const CBackupItem* item : group) {
            if (item != asked) {
                result.leftOut.insert(item);
            }
        }
    }
    return result;
}

QString CBackup::restoreNamesakeClash(int first, int last, const QStringList& files) const
{
    for (int index = std::max(0, first); index <= last; ++index) {
        for (const auto& [one, other] : restoreNamesakes(uint16_t(index)).clashes) {
            bool asked = files.isEmpty();
            for (qsizetype i = 0; !asked && i < files.size(); ++i) {
                if (files[i] == QLatin1String("-C")) {
                    ++i;
                } else {
                    asked = files[i].section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty) == one->getName();
                }
            }
            if (asked) {
                return tr("Nothing is restored from archive \"%1\": it holds two items named \"%2\" (\"%3\" and "
                          "\"%4\") under that one name and cannot tell their files apart. An archive built after "
                          "one of them was removed from the list restores the other.")
                    .arg(getArchiveName(index), one->getName(), one->getAbsolutePath(), other->getAbsolutePath());
            }
        }
    }
    return {};
}

int CBackup::restoreBegining(const QString& folder, const QStringList& files, bool selectedOnly)
{
    IBackup* runner = getBackupPeer();
    if (!runner) {
        return 0;
    }
    runner->setInProcess(true, CBOperationRestore);
    m_aRestoreTrouble.clear();
    m_bRestoreJobEnded = false;
    // A password typed for a restore serves the archives of that restore only: the next one asks again
    // (or takes a matching password from the keychain), whether this one succeeds or not.
    const auto forgetPassword = qScopeGuard([runner] {
        runner->setCurrentPassword(std::nullopt);
    });
    m_aRestoreChosen.clear();
    m_aRestoreChosenHeld.clear();
    m_aRestoreMissingDisks.clear();
    m_bRestoreNamedMissingDisk = false;
    // A restore that cannot start says why, in the log and on the status line.
    const auto refuse = [&](const QString& reason) {
        sendTextInfo(reason, TextInfoError, 0x0b);
        sendTextInfo(tr("Failed to start restoration of backup \"%1\"...").arg(m_sName), TextInfoInformation, 0x0b);
        runner->setInProcess(false, CBOperationNone);
        return 0;
    };
    if (getArchCount() == 0 || !m_dtLastBuilt.isValid()) {
        return refuse(tr("Backup \"%1\" has no archive to restore from.").arg(m_sName));
    }
    if (m_nSelectedArchiveIndex < 0) {
        return refuse(tr("No archive of backup \"%1\" is chosen for the restore.").arg(m_sName));
    }
    if (!folder.isNull() && !QFileInfo(folder).isDir()) {
        return refuse(tr("The folder \"%1\" to restore into does not exist.").arg(folder));
    }
    // Each archive's list goes into the temporary folder: one that cannot take it stops the restore
    // before anything is asked or made.
    if (!tmpFolderReady(tr("Failed to start restoration of backup \"%1\"...").arg(m_sName))) {
        runner->setInProcess(false, CBOperationNone);
        return 0;
    }
    if (folder.isNull()) {
        const int selected = m_nSelectedArchiveIndex;
        const bool single = !isArchiveFileIncremental(getArchiveName(selected)) || selectedOnly;
        if (const QString missing =
                restoreOntoMissingVolume(files, single ? selected : m_nFirstRestoreArchive, selected);
            !missing.isEmpty()) {
            return refuse(missing);
        }
        QString problem;
        if (!prepareOriginalPlaces(files, &problem)) {
            return refuse(problem);
        }
    }
    // Where the restore writes: the chosen folder, or the folders the list changes into and the top-level
    // items themselves (one may be a volume of its own).
    m_aRestorePlaces.clear();
    if (!folder.isNull()) {
        m_aRestorePlaces.append(folder);
    } else {
        for (qsizetype i = 0; i + 1 < files.size(); ++i) {
            if (files[i] == QLatin1String("-C")) {
                m_aRestorePlaces.append(files[++i]);
            }
        }
        for (const CObjPointer<CBackupItem>& item : items()) {
            m_aRestorePlaces.append(PathNames::deletingLastComponent(item->getStoredPath()));
            m_aRestorePlaces.append(item->getStoredPath());
        }
    }
    // A project read at its top level only (as at start-up) knows none of the items below it: its
    // restore list would name empty folders. The whole tree is read first, and a restore that needs it
    // does not run without it.
    if (m_nLoadLevel == 1 && (!reload() || m_nLoadLevel == 1) && files.isEmpty()) {
        sendTextInfo(tr("The contents of backup \"%1\" could not be read.").arg(m_sName), TextInfoError, 0x0b);
        sendTextInfo(tr("Failed to start restoration of backup \"%1\"...").arg(m_sName), TextInfoInformation, 0x0b);
        runner->setInProcess(false, CBOperationNone);
        return 0;
    }
    const int selected = m_nSelectedArchiveIndex;
    const bool single = !isArchiveFileIncremental(getArchiveName(selected)) || selectedOnly;
    {
        QString place = folder;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files[i] == QLatin1String("-C")) {
                if (i + 1 < files.size()) {
                    place = files[++i];
                }
            } else if (!CBackupItem::makePathStringForTar(files[i], WildcardSafeMode(2)).isEmpty()) {
                const QString shown = folder.isNull() ? QDir(place).filePath(files[i]) : files[i];
                m_aRestoreChosen.emplace_back(restoreChosenKey(place, files[i]), shown);
            }
        }
    }
    // An archive that mixed two items of one name is read by no restore: the check comes before any
    // archive of a chain is queued, so that nothing is written.
    if (const QString clash = restoreNamesakeClash(single ? selected : m_nFirstRestoreArchive, selected, files);
        !clash.isEmpty()) {
        // The reason comes last, so that the status line keeps it.
        sendTextInfo(tr("Failed to start restoration of backup \"%1\"...").arg(m_sName), TextInfoInformation, 0x0b);
        sendTextInfo(clash, TextInfoError, 0x0b);
        runner->setInProcess(false, CBOperationNone);
        return 0;
    }
    if (folder.isNull()) {
        leaveMissingDisksOut(files, single ? selected : m_nFirstRestoreArchive, selected);
    }
    if (single) {
        const int result = restore(selected, folder, files, 0, 0, true);
        if (result == -1) {
            runner->setInProcess(false, CBOperationNone);
        }
        return result == -1 ? 0 : 1;
    }
    int queued = 0;
    bool endedEarly = false;
    const int first = m_nFirstRestoreArchive;
    if (first >= 0 && first <= selected) {
        for (int index = first; index <= selected; ++index) {
            const unsigned char attr = index == selected ? 3 : 1;
            const int result = restore(index, folder, files, attr, unsigned(queued), false);
            if (result == -1) {
                endedEarly = true;
                break;
            }
            if (result > 0) {
                ++queued;
            }
        }
    }
    if (runner->cmdVectorSize() > 0) {
        reportChosenNotRestored();
        runner->run();
    } else {
        if (!endedEarly) {
            sendTextInfo(tr("The archives of backup \"%1\" hold nothing of what is to be restored.").arg(m_sName),
                         TextInfoError,
                         0x0b);
        }
        runner->setInProcess(false, CBOperationNone);
    }
    return endedEarly ? 0 : queued;
}

int CBackup::restore(int index,
                     const QString& folder,
                     const QStringList& files,
                     unsigned char processAttr,
                     unsigned int chainIndex,
                     bool start)
{
    IBackup* runner = getBackupPeer();
    if (!runner || index < 0 || index >= getArchCount()) {
        return 0;
    }
    CBArchivePath record = getArchivePath(index);
    if (record.deviceType != kDeviceDisc && record.urlStr.isEmpty() && record.pathFromMountPoint.isNull()) {
        // An archive known by its name only lies in the project's archive folder.
        CObjPointer<IBLocation> where = IBLocation::create();
        where->fillFromFullPath(getAbsolutePathName(true, false));
        record.urlStr = m_pLocation ? m_pLocation->getURLStr() : QString();
        record.pathFromMountPoint = where->getPathFromMountPoint();
        record.deviceType = getLocationDeviceType();
    }
    raiseTarRunning();

    const auto failure = [&] {
        sendTextInfo(tr("Failed to start restoration of backup \"%1\"...").arg(m_sName), TextInfoInformation, 0x0b);
        lowerTarRunning();
        return -1;
    };

    QString tempError;
    // The reason comes after the failure line, so that the status line keeps it.
    const auto tempFailure = [&] {
        failure();
        sendTextInfo(tr("No temporary file could be made: %1").arg(tempError), TextInfoError, 0x0b);
        return -1;
    };
    const auto listFailure = [&](int error) {
        failure();
        sendTextInfo(CBackupContainer::tmpFolderWriteProblem(error), TextInfoError, 0x0b);
        return -1;
    };
    FileUtils::TempFile list = CBackupContainer::tempName(CBackupContainer::getTmpFolderPath(), &tempError);
    if (!list.isValid()) {
        return tempFailure();
    }
    FILE* stream = ::fdopen(list.fd, "w");
    if (!stream) {
        ::close(list.fd);
        ::unlink(QFile::encodeName(list.path).constData());
        return failure();
    }
    uint32_t entries = 0;
    QSet<QByteArray> notExpected;
    QString exclusionsPath;
    QStringList exclusionArguments;
    QByteArray exclusions;
    QList<QByteArray> oddExclusions;
    if (!folder.isNull()) {
        writeListLine(stream, CBackupItem::makeChangeDirLine(folder));
    }

    // With the history, an archive is asked only for what it holds, and a member of a restore chain only
    // for the items that still existed when the chain's last archive was built, so that the chain gives
    // the state of that build: files deleted before it do not come back from an earlier archive. Without
    // it, every item is asked for whatever its history says. Either way, a member of a chain is never
    // asked for a name that changed kind after it was built (a folder that became a file, or back): the
    // later archive holds that name's form, and the older form, with all below it, would stand in its
    // way. Of top-level items of one name, either way, only the one whose members the archive holds under
    // that name is asked for. The place of a disk that is not mounted is left out with everything below
    // it (leaveMissingDisksOut).
    const QSet<const CBackupItem*> namesakesLeftOut = restoreNamesakes(uint16_t(index)).leftOut;
    QSet<const CBackupItem*> missingDisks;
    for (const QString& place : std::as_const(m_aRestoreMissingDisks)) {
        if (const CBackupItem* item = NestedDisks::itemAt(*this, place)) {
            missingDisks.insert(item);
        }
    }
    std::function<bool(const CBackupItem&)> skipped;
    if (processAttr != 0 || !namesakesLeftOut.isEmpty() || !missingDisks.isEmpty()) {
        const bool chain = processAttr != 0;
        const bool history = m_bUseHistory;
        const uint16_t member = uint16_t(index);
        const uint16_t chainLast = uint16_t(std::max(m_nSelectedArchiveIndex, index));
        skipped = [chain, history, member, chainLast, namesakesLeftOut, missingDisks](const CBackupItem& item) {
            return namesakesLeftOut.contains(&item) || missingDisks.contains(&item)
                || (chain && ((history && !item.existedAtArchive(chainLast)) || item.formStartAt(chainLast) > member));
        };
    }
    const auto leftOut = [&](const CBackupItem& item) {
        return (m_bUseHistory && !item.isInsertedInArchive(uint16_t(index))) || (skipped && skipped(item));
    };
    // A folder item whose original place holds a symbolic link to a folder (such as a folder the user keeps
    // on another disk) is restored into that folder, and the link stays: the item's own entry is not
    // extracted, since the archiver would put a folder in the link's place, only what lies below it.
    QSet<const CBackupItem*> throughLinks;
    if (folder.isNull()) {
        for (const CObjPointer<CBackupItem>& item : items()) {
            if (item->isFolder() && isLinkToFolder(item->getAbsolutePath())) {
                throughLinks.insert(item.get());
            }
        }
    }
    std::function<bool(const CBackupItem&)> entered;
    if (!throughLinks.isEmpty()) {
        entered = [&throughLinks](const CBackupItem& item) {
            return throughLinks.contains(&item);
        };
    }
    // Items are named whole, with what the list leaves out below them excluded, unless those exclusions
    // cannot be said: then every name is listed.
    bool wholeItems = m_bRestoreWholeItems;
    // Chosen names. Each one that the tree knows is listed only when this archive's list keeps it, and
    // once; a name the tree does not know is asked for as it is.
    struct Chosen
    {
        bool changeDir; // text is the folder of a "-C"
        QString text;
        CBackupItem* item;
    };
    std::vector<Chosen> kept;
    QByteArray wholeList;
    if (!files.isEmpty()) {
        QSet<const CBackupItem*> keptItems;
        QString place = folder;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files[i] == QLatin1String("-C")) {
                if (i + 1 < files.size()) {
                    place = files[++i];
                    kept.push_back({true, place, nullptr});
                }
                continue;
            }
            CBackupItem* item = findRestoreItem(files[i], folder.isNull() ? place : QString(), namesakesLeftOut);
            if (CBackupItem::makePathStringForTar(files[i], WildcardSafeMode(2)).isEmpty()) {
                continue;
            }
            // Named already, as a disk that is not mounted.
            if (folder.isNull() && isOnRestoreMissingDisk(PathNames::appendingComponent(place, files[i]))) {
                m_aRestoreChosenHeld.insert(restoreChosenKey(place, files[i]));
                continue;
            }
            // A name the tree does not know is asked for as it is, and the archiver names a miss itself.
            if (!item || (!leftOut(*item) && item->isInsertedInArchive(uint16_t(index)))) {
                m_aRestoreChosenHeld.insert(restoreChosenKey(place, files[i]));
            }
            // Rows of two items of one name both stand for the one asked for: it is listed once.
            if (item && (leftOut(*item) || keptItems.contains(item))) {
                continue;
            }
            kept.push_back({false, files[i], item});
            const bool throughLink = item && throughLinks.contains(item);
            if (!throughLink) {
                ++entries;
            }
            if (item) {
                keptItems.insert(item);
                if (!throughLink && !item->isInsertedInArchive(uint16_t(index))) {
                    notExpected.insert(CBackupItem::tarListedName(files[i]));
                }
                if (wholeItems) {
                    entries += collectRestoreExclusions(*item, leftOut, exclusions, oddExclusions);
                }
            }
        }
    } else if (wholeItems) {
        const std::optional<uint32_t> wholeCount = collectWholeItemsForRestore(wholeList,
                                                                               exclusions,
                                                                               oddExclusions,
                                                                               folder.isNull(),
                                                                               uint16_t(index),
                                                                               m_bUseHistory,
                                                                               skipped,
                                                                               &notExpected,
                                                                               entered);
        wholeItems = wholeCount.has_value();
        entries = wholeCount.value_or(0);
    }
    // Names the exclusion file cannot hold go to the archiver's command line, byte for byte; when there
    // are many, or one cannot be passed as it is, every name is listed instead.
    constexpr qsizetype kMaxExclusionArguments = 256;
    wholeItems = wholeItems && oddExclusions.size() <= kMaxExclusionArguments;
    for (qsizetype i = 0; wholeItems && i < oddExclusions.size(); ++i) {
        const QString argument = PathNames::decodeFileName(oddExclusions[i]);
        wholeItems = QFile::encodeName(argument) == oddExclusions[i];
        exclusionArguments.append(argument);
    }
    // A list of every name is read without recursion; otherwise each listed name brings what lies below it.
    const bool everyName = !wholeItems;
    if (everyName) {
        exclusions.clear();
        exclusionArguments.clear();
        entries = 0;
    }

    if (!files.isEmpty()) {
        for (const Chosen& entry : kept) {
            if (entry.changeDir) {
                // The archiver takes "-C" and its folder on one line of a list.
                writeListLine(stream, CBackupItem::makeChangeDirLine(entry.text));
                continue;
            }
            if (entry.item && throughLinks.contains(entry.item)) {
                if (everyName) {
                    entries += entry.item->collectItemsForRestoreToStream(
                        stream, true, false, uint16_t(index), m_bUseHistory, skipped, &notExpected);
                } else {
                    // Named whole, each with the exclusions counted above.
                    for (const CObjPointer<CBackupItem>& child : entry.item->items()) {
                        if (leftOut(*child)) {
                            continue;
                        }
                        writeListLine(stream, CBackupItem::makePathStringForTar(child->getPath(), WildcardSafeMode(2)));
                        if (!child->isInsertedInArchive(uint16_t(index))) {
                            notExpected.insert(CBackupItem::tarListedName(child->getPath()));
                        }
                    }
                }
                continue;
            }
            writeListLine(stream, CBackupItem::makePathStringForTar(entry.text, WildcardSafeMode(2)));
            if (everyName) {
                ++entries;
                if (entry.item) {
                    entries += entry.item->collectItemsForRestoreToStream(
                        stream, true, false, uint16_t(index), m_bUseHistory, skipped, &notExpected);
                }
            }
        }
    } else if (wholeItems) {
        std::fwrite(wholeList.constData(), 1, size_t(wholeList.size()), stream);
    } else {
        notExpected.clear();
        entries = collectItemsForRestoreToStream(
            stream, true, folder.isNull(), uint16_t(index), m_bUseHistory, skipped, &notExpected, entered);
    }
    if (!exclusions.isEmpty()) {
        FileUtils::TempFile excluded = CBackupContainer::tempName(CBackupContainer::getTmpFolderPath(), &tempError);
        if (!excluded.isValid()) {
            std::fclose(stream);
            setFilesFrom(list.path);
            return tempFailure();
        }
        setExcludeFrom(excluded.path);
        const bool written = FileUtils::writeAll(excluded.fd, exclusions);
        const int writeError = written ? 0 : errno;
        ::close(excluded.fd);
        if (!written) {
            std::fclose(stream);
            setFilesFrom(list.path);
            return listFailure(writeError);
        }
        exclusionsPath = excluded.path;
    }
    int writeError = std::fflush(stream) != 0 ? errno : 0;
    const bool writeFailed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 && writeError == 0) {
        writeError = errno;
    }
    setFilesFrom(list.path);
    if (writeFailed) {
        return listFailure(writeError);
    }
    if (entries == 0) {
        // The archiver reads a list without names as "every member": nothing of this archive is wanted.
        // A chain goes on without it; a single restore has nothing to do.
        if (processAttr == 0) {
            sendTextInfo(tr("The archive \"%1\" holds nothing of what is to be restored.").arg(getArchiveName(index)),
                         TextInfoError,
                         0x0b);
            return failure();
        }
        lowerTarRunning();
        return 0;
    }
    runner->setFullSize(double(entries));

    const QString name = getArchiveName(index);
    const bool compressed = isFileCompressed(name);
    const int crypt = getCryptMethodFromFileName(name);
    const bool split = isArchiveFileSplited(name);

    QString password;
    if (crypt != CBCryptNone) {
        std::optional<QString> current = runner->getCurrentPassword();
        if (!current) {
            current = runner->getRestorePasswordByUser();
            runner->setCurrentPassword(current);
        }
        if (!current) {
            return failure();
        }
        password = *current;
    }

    CArchiveToolArgs::Tools tools = CArchiveToolArgs::tools();
    if (split) {
        tools.volumeReader = CBackupContainer::getCatTool();
        if (tools.volumeReader.isEmpty()) {
            return failure();
        }
    }
    const CArchiveToolArgs::Vectors vectors = CArchiveToolArgs::restore(tools,
                                                                        compressed,
                                                                        CArchiveToolArgs::cipherName(crypt),
                                                                        split,
                                                                        everyName,
                                                                        m_sFilesFrom,
                                                                        exclusionsPath,
                                                                        exclusionArguments);
    // The folders this job extracts into below the top-level items, for the check for symbolic links
    // that the runner makes just before the archiver starts: the folder of every listed name that the
    // archive holds, and of every name the tree does not know. A restore into a chosen folder extracts
    // only into folders that it makes itself.
    std::vector<RestoreFolderPlaces::Place> folderPlaces;
    if (folder.isNull()) {
        QSet<QString> seen;
        const auto addFolderOf = [&](const QString& base, const QString& path) {
            const QString parent = PathNames::deletingLastComponent(path);
            // The top-level item itself is followed wherever it leads.
            if (!parent.contains(QLatin1Char('/')) || seen.contains(base + QLatin1Char('\n') + parent)) {
                return;
            }
            seen.insert(base + QLatin1Char('\n') + parent);
            folderPlaces.push_back({base, parent});
        };
        // The top-level item itself where the archive holds it as a folder: a link there that leads to no
        // folder is replaced too.
        const auto addTopLevel = [&](const QString& base, const CBackupItem& item) {
            const QString key = base + QLatin1Char('\n') + item.getPath();
            if (item.isTopLevel() && item.isFolder() && item.isInsertedInArchive(uint16_t(index))
                && !seen.contains(key)) {
                seen.insert(key);
                folderPlaces.push_back({base, item.getPath()});
            }
        };
        std::function<void(const CBackupItem&, const QString&)> addBelow = [&](const CBackupItem& item,
                                                                               const QString& base) {
            for (const CObjPointer<CBackupItem>& child : item.items()) {
                if (leftOut(*child)) {
                    continue;
                }
                if (child->isInsertedInArchive(uint16_t(index))) {
                    addFolderOf(base, child->getPath());
                }
                addBelow(*child, base);
            }
        };
        if (!files.isEmpty()) {
            QString base;
            for (const Chosen& entry : kept) {
                if (entry.changeDir) {
                    base = entry.text;
                } else if (!entry.item) {
                    addFolderOf(base, entry.text);
                } else {
                    if (entry.item->isInsertedInArchive(uint16_t(index))) {
                        addFolderOf(base, entry.text);
                    }
                    addTopLevel(base, *entry.item);
                    addBelow(*entry.item, base);
                }
            }
        } else {
            for (const CObjPointer<CBackupItem>& item : items()) {
                if (!leftOut(*item)) {
                    addTopLevel(PathNames::deletingLastComponent(item->getStoredPath()), *item);
                    addBelow(*item, PathNames::deletingLastComponent(item->getStoredPath()));
                }
            }
        }
    }
    // A job starts with the flags last set for a new job; those are the warnings of the last build's list,
    // which are no part of a restore.
    runner->setWarnErrorsBeforeStartUtils(0);
    runner->setNamesNotExpected(notExpected);
    runner->setFolderPlaces(folderPlaces);
    // Where the archiver puts each top-level name of this job, for the check made when it ends.
    QHash<QString, QString> bases;
    if (!files.isEmpty()) {
        QString base = folder;
        for (const Chosen& entry : kept) {
            if (entry.changeDir) {
                base = entry.text;
            } else if (!base.isNull()) {
                bases.insert(entry.text.section(QLatin1Char('/'), 0, 0), base);
            }
        }
    } else if (!folder.isNull()) {
        bases.insert(QString(), folder);
    } else {
        for (const CObjPointer<CBackupItem>& item : items()) {
            bases.insert(item->getPath(), PathNames::deletingLastComponent(item->getStoredPath()));
        }
    }
    runner->setRestoreBases(bases);
    if (start) {
        // The only job of its restore.
        reportChosenNotRestored();
        runner->startTar(vectors.args1,
                         vectors.args2,
                         vectors.args3,
                         vectors.mainTaskIndex,
                         TaskOperationRestore,
                         processAttr,
                         int(chainIndex),
                         vectors.archivePathIndex,
                         record,
                         password);
    } else {
        runner->prepareForTar(vectors.args1,
                              vectors.args2,
                              vectors.args3,
                              vectors.mainTaskIndex,
                              TaskOperationRestore,
                              processAttr,
                              int(chainIndex),
                              vectors.archivePathIndex,
                              record,
                              password);
    }
    runner->setNamesNotExpected({});
    runner->setFolderPlaces({});
    runner->setRestoreBases({});
    return int(entries);
}

QString CBackup::restoreChosenKey(const QString& place, const QString& name)
{
    return place + QLatin1Char('\n') + name;
}

void CBackup::reportChosenNotRestored()
{
    for (const auto& [key, shown] : m_aRestoreChosen) {
        if (!m_aRestoreChosenHeld.contains(key)) {
            sendTextInfo(tr("\"%1\" is not restored: no archive of this restore holds it.").arg(shown),
                         TextInfoWarning,
                         0x0a);
        }
    }
}

bool CBackup::restoreMissesChosenRow() const
{
    return std::any_of(m_aRestoreChosen.begin(), m_aRestoreChosen.end(), [this](const auto& chosen) {
        return !m_aRestoreChosenHeld.contains(chosen.first);
    });
}

bool CBackup::postRestoreProcessing(IBackupHost* controller, const QString& path, unsigned char flags, bool last)
{
    if (controller && controller->isWindowClosing()) {
        return false;
    }
    QString shown = path;
    if (isArchiveFileSplited(path)) {
        shown = withoutLastExtension(PathNames::lastComponent(path)) + QStringLiteral(".*");
    }
    shown = PathNames::lastComponent(shown);
    // A skipped or failed archive of a chain leaves files as an earlier archive had them: the restore's
    // verdict says so, and never that it succeeded.
    const bool othersEnded = m_bRestoreJobEnded;
    m_bRestoreJobEnded = true;
    if ((flags & ~kFlagWarnings) != 0) {
        // The user's stop ends the restore: a job stopped by the user before the last one was skipped.
        QString what = tr("archive \"%1\" failed");
        if (flags & kFlagStopped) {
            what = last ? tr("archive \"%1\" was skipped or stopped") : tr("archive \"%1\" was skipped");
        }
        m_aRestoreTrouble.append(what.arg(shown));
    }
    // A chosen row that no archive gave, or a disk left out, is a warning of the restore's last job.
    if (last && (restoreMissesChosenRow() || m_bRestoreNamedMissingDisk)) {
        flags |= kFlagWarnings;
    }
    // A restore of one job says what went wrong in its own line.
    const bool incomplete = last && othersEnded && !m_aRestoreTrouble.isEmpty();
    QString text;
    if (flags == 0) {
        text = tr("Restoration from archive \"%1\" has succeeded").arg(shown);
    } else if ((flags & kFlagWarnings) && !(flags & ~kFlagWarnings)) {
        text = tr("Restoration from archive \"%1\" has completed with warnings or errors...").arg(shown);
    } else {
        text = tr("Restoration from archive \"%1\" has failed").arg(shown);
    }
    if (!incomplete || flags != 0) {
        sendTextInfo(text + QLatin1Char('\n'), TextInfoInformation, 0x0b);
    }
    if (incomplete) {
        sendTextInfo(tr("Restoration from archive \"%1\" is incomplete: %2; files may be older than the chosen archive")
                             .arg(shown, m_aRestoreTrouble.join(QStringLiteral("; ")))
                         + QLatin1Char('\n'),
                     TextInfoInformation,
                     0x0b);
    }
    if (last) {
        m_aRestoreTrouble.clear();
        m_bRestoreJobEnded = false;
        m_aRestoreMissingDisks.clear();
        m_bRestoreNamedMissingDisk = false;
    }
    if (IBackup* runner = getBackupPeer()) {
        runner->setInProcess(false, CBOperationRestore);
    }
    return true;
}

// ---- What the task runner asks of its project

QString CBackup::projectName() const
{
    return m_sName;
}

QString CBackup::projectUUID() const
{
    return m_sUUID;
}

bool CBackup::hasTopLevelItems() const
{
    return getItemCount() > 0;
}

bool CBackup::isCompressed() const
{
    return m_bCompressed;
}

int CBackup::backupMethod() const
{
    return m_nMethod;
}

quint64 CBackup::fileCount() const
{
    return m_nFileCount;
}

bool CBackup::isDiscDestination() const
{
    return isLocationDeviceCDRWType();
}

const unsigned char* CBackup::passwordMD5() const
{
    return m_aPasswordMD5.data();
}

bool CBackup::isPasswordInKeychain() const
{
    return m_bPasswordInKeychain;
}

void CBackup::startNewArchiveChain()
{
    resetLocationInBackup();
    clearLastBackupDate();
}

bool CBackup::removeFromProcessing()
{
    return CBackupContainer::m_globalBackupContainer.removeFromProcessing(this);
}
