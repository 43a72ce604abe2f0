#pragma once

#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CObjPointer.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace Agent {

// The agent's registry: the scheduling preferences and the scheduled backup projects, read once at
// start from the files the application writes. It reads only: no folder is made, nothing is saved,
// no log is written. Projects are read at their top level (no item tree).
class CBackupContainer
{
public:
    CBackupContainer() = default;
    ~CBackupContainer();
    CBackupContainer(const CBackupContainer&) = delete;
    CBackupContainer& operator=(const CBackupContainer&) = delete;

    static CBackupContainer m_globalBackupContainer;

    // true when a preference dictionary was found (the file, else the preference domain); without the
    // bundle key "Pref identifier" nothing is read and the defaults stay.
    bool loadPreferences();
    // Fills the list with the projects of the "Backups" folder that load and are scheduled.
    void loadRecentBackups();
    bool removeBackup(const CObjPointer<CBackup>& project);
    void removeAllBackups();

    int getBackupCount() const;
    CObjPointer<CBackup> getBackupAt(int index) const;

    // Is any project due at now?
    bool isHaveToBuildScheduledBackups(const QDateTime& now);
    bool isHaveToBuildScheduledBackups();

    bool m_bScheduleEnabled = true;
    bool m_bUseAgent = false;
    bool m_bCollectLogs = true;
    int m_nLogDetailsLevel = 1;
    int m_nCaptureExcludePatternRule = 0;
    bool m_bCombineExcludePattern = true;
    bool m_bResolveBundlesAsDir = true;
    bool m_bViewFilesAsAdmin = false;
    bool m_bAdminInfoSaveToKeychain = false;
    bool m_bHideCloneWarning = false;
    QString m_sAppVersion;
    QString m_sAppFullPath;

private:
    std::vector<CObjPointer<CBackup>> m_aBackups;
};

} // namespace Agent
