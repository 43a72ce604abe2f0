/*
 * Keeps the agent's scheduling switches and the list of backup projects that can come due.
 * AgentTracker::run calls loadPreferences first, because the switches it fills decide whether
 * loadRecentBackups is called at all. That call fills m_aBackups, which the due check then walks
 * on later ticks. A project stays listed only when its file loaded and it is scheduled.
 */
#include "Agent/AgentBackupContainer.h"

#include "Agent/AgentPreferences.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Files/CPrefsFile.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QDir>

namespace Agent {

// A static object is destroyed after main returns; at its normal end AgentTracker::run empties the
// list earlier, while the QCoreApplication still exists.
CBackupContainer CBackupContainer::m_globalBackupContainer;

CBackupContainer::~CBackupContainer()
{
    removeAllBackups();
}

bool CBackupContainer::loadPreferences()
{
    if (CPrefsFile::domainName().isEmpty()) {
        return false;
    }
    const std::optional<PListDict> read = readPreferences();
    if (!read) {
        return false;
    }
    const PListDict& source = *read;

    // These three readers write to the target only when the stored value has the expected type, so
    // a missing or mistyped key leaves the field as it was.
    auto string = [&source](const char* key, QString* target) {
        const QVariant value = source.value(QString::fromLatin1(key));
        if (CPrefsFile::isString(value)) {
            *target = value.toString();
        }
    };
    // Any number but 0 counts as true, so 2 or -1 switches an option on.
    auto boolean = [&source](const char* key, bool* target) {
        const QVariant value = source.value(QString::fromLatin1(key));
        if (CPrefsFile::isNumber(value)) {
            *target = value.toLongLong() != 0;
        }
    };
    auto integer = [&source](const char* key, int* target) {
        const QVariant value = source.value(QString::fromLatin1(key));
        if (CPrefsFile::isNumber(value)) {
            *target = value.toInt();
        }
    };
    string("AppFullPath", &m_sAppFullPath);
    string("AppVersion", &m_sAppVersion);
    boolean("ScheduleEnabled", &m_bScheduleEnabled);
    boolean("UseAgent", &m_bUseAgent);
    boolean("CollectLogs", &m_bCollectLogs);
    integer("LogDetailsLevel", &m_nLogDetailsLevel);
    integer("CaptureExcludePatternRule", &m_nCaptureExcludePatternRule);
    boolean("CombineExcludePattern", &m_bCombineExcludePattern);
    boolean("ResolveBundlesAsDir", &m_bResolveBundlesAsDir);
    boolean("ViewFilesAsAdmin", &m_bViewFilesAsAdmin);
    boolean("AdminInfoSaveToKeychain", &m_bAdminInfoSaveToKeychain);
    boolean("HideCloneWarning", &m_bHideCloneWarning);
    return true;
}

// Adds to the list without emptying it, so a second reading needs removeAllBackups first.
void CBackupContainer::loadRecentBackups()
{
    const QDir folder(Paths::backupsFolder());
    // "X.bif" and "X.bifx" name one project: the current extension is read first, and a name that is
    // already in the list (without regard to case) is not read again.
    QStringList current;
    QStringList older;
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (!::CBackupContainer::matchFileAsBIF(entry)) {
            continue;
        }
        (entry.endsWith(QLatin1String(".bif"), Qt::CaseInsensitive) ? current : older).append(entry);
    }
    QStringList tried;
    for (const QString& entry : current + older) {
        const QString name = ::CBackupContainer::getBackupNameFromPath(entry);
        if (!::CBackupContainer::isUsableProjectName(name) || tried.contains(name, Qt::CaseInsensitive)) {
            continue;
        }
        // The name is noted before the load, so a project that fails or is not scheduled still
        // blocks its older twin: of "A.bif" and "a.bifx" only "A.bif" is tried.
        tried.append(name);
        CObjPointer<CBackup> project(new CBackup(name));
        m_aBackups.push_back(project);
        if (!project->loadTopContentLevel(folder.filePath(entry), false) || !project->m_bScheduled) {
            removeBackup(project);
        }
    }
}

bool CBackupContainer::removeBackup(const CObjPointer<CBackup>& project)
{
    // Entries are matched by object, not by name. The loop must end right after erase, which
    // invalidates the iterator.
    for (auto it = m_aBackups.begin(); it != m_aBackups.end(); ++it) {
        if (it->get() == project.get()) {
            m_aBackups.erase(it);
            return true;
        }
    }
    return false;
}

void CBackupContainer::removeAllBackups()
{
    m_aBackups.clear();
}

int CBackupContainer::getBackupCount() const
{
    return int(m_aBackups.size());
}

CObjPointer<CBackup> CBackupContainer::getBackupAt(int index) const
{
    // Without the test for a negative index, the cast to size_t below would turn -1 into a huge
    // position.
    if (index < 0 || index >= getBackupCount()) {
        return {};
    }
    return m_aBackups[size_t(index)];
}

bool CBackupContainer::isHaveToBuildScheduledBackups(const QDateTime& now)
{
    if (!m_bScheduleEnabled || !now.isValid()) {
        return false;
    }
    const QDate date = now.date();
    const QTime time = now.time();
    // Qt counts Monday as 1 and Sunday as 7; the remainder changes only the 7.
    const int weekDay = date.dayOfWeek() % 7; // Sunday is 0
    for (const CObjPointer<CBackup>& project : m_aBackups) {
        // The first due project settles the answer, and those after it are not asked in this call.
        if (project->isTimeToBackup(now, date.day(), weekDay, time.hour(), time.minute())) {
            return true;
        }
    }
    return false;
}

bool CBackupContainer::isHaveToBuildScheduledBackups()
{
    return isHaveToBuildScheduledBackups(QDateTime::currentDateTime());
}

} // namespace Agent
