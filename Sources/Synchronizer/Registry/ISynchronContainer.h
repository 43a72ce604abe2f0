#pragma once

#include "Platform/Files/FileUtils.h"
#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/CObjPointer.h"
#include "Synchronizer/Model/ISynchron.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class ILogSender;
class QTimer;
class ISynchronHost;
class ISynchronRunner;

// The one list of all synchronisation and cloning projects. Each type keeps a placeholder project (the
// "new project" row of its list) as its last entry; the two placeholders are the last two entries of
// the list and are never saved. The list remembers the current project of each type, keeps the projects
// in "Syncs/Projects.plist", decides at every schedule tick which projects are due, and runs queued
// projects one after another through its runner. Status changes and log lines of its projects go on to
// its interface controller.
//
// Indices "by type" count only the projects of one type in list order, placeholder included; a list
// index counts every entry.
class ISynchronContainer
{
public:
    using Clock = std::function<QDateTime()>;

    // What a list file holds, read without changing anything (the agent reads the file this way too).
    struct FileContents
    {
        bool hasPreferences = false;
        int selectedIndex[2] = {0, 0}; // -1 for a key the "Preferences" dictionary lacks
        int scheme = 0;
        QList<CObjPointer<ISynchron>> projects; // without placeholder names and unnamed entries
    };
    enum class FileState
    {
        Missing,
        Readable,
        Unreadable, // exists but is not a property-list dictionary
    };

    // Reads the list (or, without a file, the keys that earlier versions kept in the preference domain)
    // and appends the two placeholders. clock gives "now" for the schedule check (local time by default).
    explicit ISynchronContainer(Clock clock = {});
    ~ISynchronContainer();
    ISynchronContainer(const ISynchronContainer&) = delete;
    ISynchronContainer& operator=(const ISynchronContainer&) = delete;

    // The last list made that still exists; null when none.
    static ISynchronContainer* sharedSynchronContainer();

    // Not owned; it must outlive the list or be reset to null first.
    void setInterfaceController(ISynchronHost* controller);
    ISynchronHost* interfaceController() const;
    // The runner that runs rsync for the queued projects; owned.
    void setRunner(std::unique_ptr<ISynchronRunner> runner);
    ISynchronRunner* runner() const;
    void setClock(Clock clock);

    // ---- Counting and access

    int countOfSynchrons() const;
    int countOfSynchronsByType(int type) const;
    CObjPointer<ISynchron> synchronByIndex(int index) const;
    CObjPointer<ISynchron> synchronByIndex(int index, int type) const;
    CObjPointer<ISynchron> currentSynchronByType(int type) const;
    int currentSynchronIndexByType(int type) const;
    bool setCurrentSynchronByIndex(int index, int type);
    // Selects the current project of each type from the indices read from the file.
    void initFirstSynchron();
    int initSynchronIndex(int type) const;
    // One of the last two list entries.
    bool isNewSynchron(const ISynchron* project) const;
    bool isCurrentNewSynchron(int type) const;
    bool isUniqueName(const QString& name) const;
    // 0 while the Synchronize function is shown, 1 for Clone, -1 otherwise.
    static int currentSyncType();
    QStringList defaultExcludesList() const;
    QStringList defaultHiddensList() const;
    // The default exclusions and the hiddens taken from them name the running system's own folders
    // (/proc, /dev, /tmp, ...): they hold only for a clone of the start-up volume, the one mounted at "/".
    // Any other volume's folders of those names are its owner's, shown and cloned like the rest.
    static bool isStartupVolume(const QString& sourceFolder);
    // The hidden paths that hold on every source volume: those the bundle names as hidden, trimmed.
    QStringList volumeHiddensList() const;
    // Whether a clone is run as a bootable clone (with the bootability steps before rsync): never for a
    // synchronisation or without a mounted, writable destination; otherwise as "diskutil" tells of the
    // destination (no Linux volume answers bootable).
    bool isCloneWillBeBootable(ISynchron* project) const;
    int indexOfSynchron(const ISynchron* project) const; // list index; -1 when absent

    // ---- Editing

    // A new project appended to the list; an empty name gives the placeholder name of the type.
    CObjPointer<ISynchron> createNewSynchron(const QString& name, int type);
    void addSinchron(const CObjPointer<ISynchron>& project);
    // Names a placeholder (asking the interface controller) and makes it a project of the list.
    bool prepareFirstSynchronize(const CObjPointer<ISynchron>& placeholder);
    // Resets a project to its defaults; a cloning project deletes on its destination again.
    void setSynchronToDefault(ISynchron* project);
    bool deleteCurrentSynchronByType(int type);

    // ---- File

    void load();
    // Writes the list file atomically. False when there is nothing to write, the write fails, or an
    // unreadable list file could not be moved aside (it is never overwritten).
    bool save();
    void loadPreferencesFromDict(const PListDict& dict);
    void loadSynchronsFromArray(const QVariantList& array);
    void savePreferencesToDict(PListDict& dict) const;
    void saveSynchronsToArray(QVariantList& array) const;
    bool dictToFile(const PListDict& root);
    // The "Syncs" folder; null when it does not exist.
    static QString projectsPath();
    // "Projects.plist" in the "Syncs" folder, whether or not it exists.
    static QString projectsFilePath();
    void prepareDefaultHiddensList();

    // Reads a list file without touching it; sets the process-wide property scheme from it.
    static FileState readProjectsFile(const QString& path, FileContents* contents, QString* error = nullptr);
    // Reads the projects and preferences of a root dictionary (the file's, or the preference domain's).
    static FileContents readProjectsDict(const PListDict& root);

    // ---- Running

    void processCurrentSynchron();
    void abortProcessCurrentSynchron();
    void addSynchronToProcessingList(const CObjPointer<ISynchron>& project);
    void removeSynchronFromProcessingList(const CObjPointer<ISynchron>& project);
    void stopProcessSynchron(ISynchron* project);
    void synchronizeNext();
    bool isProcessing() const;
    bool terminateProcess();
    // The schedule tick (every 10 seconds): queues the due projects and starts the next one.
    void scheduleProcess();
    // Runs scheduleProcess() every intervalMs (10 seconds by default) until stopped or the list goes.
    void startScheduleTimer(int intervalMs = 10000);
    void stopScheduleTimer();
    bool isScheduleTimerActive() const;
    bool isHaveToScheduledSynchronize();
    bool isSynchronizeNext() const;
    void setSynchronizeNext(bool on);
    QList<CObjPointer<ISynchron>> processingList() const;

    // Called by the runner when a run of project has ended and the project is idle again.
    void synchronRunEnded(ISynchron* project);
    // Called by a project when a field that the list file keeps has changed.
    void synchronChanged(ISynchron* project);

    // ---- Passing on

    void projectChanged();
    void projectPropertyChanged();
    void projectListChanged();
    void eventChangedProjectStatus(ISynchron* project);
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender);

    // A fresh temporary file (created exclusively, mode 0600) in the registry's temporary folder (made
    // again when only it is missing, note then says so); invalid when none could be made, and problem
    // then names the folder and why.
    FileUtils::TempFile generateTempFileName(QString* problem = nullptr, QString* note = nullptr) const;
    // Such a file holding contents: its path, or null when it could not be made or written (none is
    // left behind then).
    QString writeTempFile(const QByteArray& contents, QString* problem = nullptr, QString* note = nullptr) const;

private:
    void appendPlaceholder(int type);
    void saveIfChanged();
    QDateTime now() const;

    int m_initSynchronIndex[2] = {0, 0};
    QList<CObjPointer<ISynchron>> m_synchronList;
    int m_currentSynchronIndex[2] = {-1, -1};
    std::unique_ptr<ISynchronRunner> m_syncProc;
    ISynchronHost* m_synchronizeController = nullptr; // not owned
    QList<CObjPointer<ISynchron>> m_processingList;
    // Queued projects that the schedule queued: their runs may not ask the user anything.
    QSet<const ISynchron*> m_queuedBySchedule;
    bool m_synchronizeNext = false;
    QStringList m_defaultExcludesList;
    QStringList m_defaultHiddensList;
    qsizetype m_volumeHiddensCount = 0; // the first entries of m_defaultHiddensList, from ClonerDefaultHiddens
    Clock m_clock;
    std::unique_ptr<QTimer> m_scheduleTimer;
    bool m_loading = false; // no saves while the list is being built
    bool m_fileBlocked = false; // an unreadable list file that could not be moved aside
};
