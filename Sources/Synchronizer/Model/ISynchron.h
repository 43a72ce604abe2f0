#pragma once

#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Log/ILogSender.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Model/CRefCounter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class ISynchronContainer;

// The two kinds of project the synchroniser keeps.
enum ISynchronType : int
{
    ISynchronTypeSynchronize = 0,
    ISynchronTypeClone = 1,
};

// Which way a synchronisation copies.
enum ISynchronDirection : int
{
    ISynchronFirstToSecond = 0,
    ISynchronSecondToFirst = 1,
    ISynchronBothWays = 2, // two rsync passes, one each way
};

// Option bits of a project.
enum ISynchronOption : uint32_t
{
    ISynchronOptionDelete = 4, // delete on the destination what the source lacks
    ISynchronOptionConsiderModDate = 8, // copy only files that are newer
};

// Exclusion bits of a project.
enum ISynchronExclude : uint32_t
{
    ISynchronExcludeInvisible = 1, // names beginning with "."
    ISynchronExcludeFinderData = 2, // ".DS_Store"
    ISynchronExcludeApplications = 4, // "*.app"
    ISynchronExcludeAliases = 8, // links are not carried over
    ISynchronExcludeByPattern = 16,
};

// What the last status change of a project was, as the screens read it.
enum ISynchronStateChange : int
{
    ISynchronChangeNone = 0,
    ISynchronChangeBusy = 1,
    ISynchronChangeBusyCurrent = 2,
    ISynchronChangeSelected = 3,
    ISynchronChangeProgress = 4,
    ISynchronChangeEnd = 5,
};

// The layout of the project dictionaries being read: 0 the old one (each end a plain folder path),
// 1 the one written now. The project list sets it from its file before reading the projects.
int curPropScheme();
void setCurPropScheme(int scheme);

// The identity of the volume that a cloning project's end was chosen on. A clone writes over a whole
// volume, so an end is only used again while the same volume is mounted there.
struct ISynchronVolumeIdentity
{
    QString uuid;
    QString label;
    uint64_t sizeBytes = 0;

    bool isEmpty() const
    {
        return uuid.isEmpty() && label.isEmpty() && sizeBytes == 0;
    }
    bool operator==(const ISynchronVolumeIdentity&) const = default;
};

// One synchronisation project or one cloning project: a named pair of ends, how rsync keeps them alike,
// what it leaves out, when it runs, and the live status that the synchroniser's screen shows. The
// project list (ISynchronContainer) owns every project and saves them as dictionaries in
// "Syncs/Projects.plist"; the agent reads the same dictionaries.
class ISynchron : public CRefCounter, public ILogSender
{
public:
    ISynchron();
    ~ISynchron() override; // deletes the project's exclusion file
    ISynchron(const ISynchron&) = delete;
    ISynchron& operator=(const ISynchron&) = delete;

    static CObjPointer<ISynchron> create();

    // Back to the values of a new project, except name, type, remembered ends, exclusion list and status.
    void setToDefault();

    // ---- Fields

    QString name() const;
    void setName(const QString& name);
    CObjPointer<IBLocation> firstLocation() const;
    // Replaces the end and reports change 5. For a cloning project the identity of the end's volume is
    // recorded at the same time.
    void setFirstLocation(const CObjPointer<IBLocation>& location);
    CObjPointer<IBLocation> secondLocation() const;
    void setSecondLocation(const CObjPointer<IBLocation>& location);
    CObjPointer<IBLocation> firstNoActiveLocation() const;
    void setFirstNoActiveLocation(const CObjPointer<IBLocation>& location);
    CObjPointer<IBLocation> secondNoActiveLocation() const;
    void setSecondNoActiveLocation(const CObjPointer<IBLocation>& location);
    int synchronType() const;
    void setSynchronType(int type);
    int direction() const;
    // Two ways turns delete off and modification dates on.
    void setDirection(int direction);
    // The option bits as stored (and saved).
    uint32_t options() const;
    // Whether a run deletes: never for a two-way project, whatever the stored bit says, since the
    // second pass would delete what the first pass just brought over.
    bool isOptionDelete() const;
    void setOptionDelete(bool on);
    bool isOptionConsiderModDate() const;
    void setOptionConsiderModDate(bool on);
    QDateTime lastSyncDate() const;
    void setLastSyncDate(const QDateTime& date);
    uint32_t excludeBits() const;
    bool isExcludeInvisible() const;
    void setExcludeInvisible(bool on);
    bool isExcludeFinderData() const;
    void setExcludeFinderData(bool on);
    bool isExcludeApplications() const;
    void setExcludeApplications(bool on);
    bool isExcludeAliases() const;
    void setExcludeAliases(bool on);
    bool isExcludeByPattern() const;
    void setExcludeByPattern(bool on);
    QString getExcludePattern() const;
    void setExcludePattern(const QString& pattern);
    bool isScheduled() const;
    void setScheduled(bool on);
    int getScheduleIntervalType() const;
    void setScheduleIntervalType(int type);
    int16_t getScheduleTimeHH() const;
    void setScheduleTimeHH(int16_t hour);
    int16_t getScheduleTimeMM() const;
    void setScheduleTimeMM(int16_t minute);
    int16_t getScheduleWeekDay() const;
    void setScheduleWeekDay(int16_t weekDay);
    int16_t getScheduleMonthDay() const;
    void setScheduleMonthDay(int16_t monthDay);
    std::optional<CBColor> getColor() const;
    void setColor(const std::optional<CBColor>& color);
    QDateTime getNextProcessDate() const;
    void setNextProcessDate(const QDateTime& date);
    QString lastStatusString() const; // "" when none
    void setLastStatusString(const QString& text);
    int currentOperation() const;
    bool isInProcess() const;
    double indicatorPosition() const;
    int lastStateChange() const;
    QStringList excludePathListArray() const;
    QString excludesTmpFileName() const;

    // Volume identities recorded for a cloning project's ends (empty when none was recorded).
    ISynchronVolumeIdentity firstVolumeIdentity() const;
    ISynchronVolumeIdentity secondVolumeIdentity() const;
    void setFirstVolumeIdentity(const ISynchronVolumeIdentity& identity);
    void setSecondVolumeIdentity(const ISynchronVolumeIdentity& identity);
    // Records the identity of the volume each present end is on now.
    void recordVolumeIdentities();
    // The identity of the volume mounted at mountPoint; empty when it cannot be read.
    static ISynchronVolumeIdentity volumeIdentityAt(const QString& mountPoint);

    // The places below a synchronisation end's folder where a disk was mounted at the last run, as names
    // below the folder (bytes as the file system holds them): a disk that is not mounted there at the next
    // run is told from the empty folder it leaves behind. Choosing another folder for the end forgets them.
    QList<QByteArray> disksBelowEnd(bool firstEnd) const;
    void setDisksBelowEnd(bool firstEnd, const QList<QByteArray>& names);

    // ---- Folders and readiness

    // The full path of the end as its location composes it, without looking at the disk; null without end.
    QString firstFolder() const;
    QString secondFolder() const;
    // Makes the end when there is none, fills it from a local folder and reports change 5. A folder
    // that does not exist, or whose name cannot be stored (the list file holds text: a name that is
    // not valid UTF-8), is refused: the end stays as it was, the result is false, and the reason,
    // which names the folder, goes to *reason and to the log.
    bool setFirstFolder(const QString& path, QString* reason = nullptr);
    bool setSecondFolder(const QString& path, QString* reason = nullptr);
    // The folder exists and lies on its end's volume: a volume that has left its mount point leaves no
    // folder of the end behind, only the empty place where it was mounted.
    bool isFirstFolderEnabled() const;
    bool isSecondFolderEnabled() const;
    // Moves each end whose volume has left its mount point to where that volume is mounted now (found
    // by its UUID, or a server volume by its URL). Answers whether an end moved.
    bool followMovedVolumes();
    // What to tell of an end whose volume has left its mount point; empty while it is in place.
    static QString missingVolumeText(IBLocation* end);

    // The project can be started from the screen. On NO, *reason (when given) says why in words.
    bool isReadyForInterface(QString* reason = nullptr) const;
    // The project can run now.
    bool isReady(QString* reason = nullptr) const;

    // A path with its links resolved as far as it exists, the rest appended; null for a relative path.
    static QString resolvedPath(const QString& path);
    // Whether two absolute paths are the same folder or one lies inside the other: after resolving
    // links, and by identity (device and inode, and the place in the file system that the mount table
    // gives), so that a folder reached through a second mount is seen through.
    static bool arePathsEqualOrNested(const QString& a, const QString& b);

    // ---- Status

    int mainButtonState();
    void setInProcess(bool inProcess, int operation);
    void setSelected(bool selected);
    bool isSelected() const;
    bool isCurrent() const;
    void setIndicatorPosition(double percent);
    // Keeps a status-line text as the last status, then passes the line on to the list.
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender);
    // The process-wide list, or null.
    ISynchronContainer* synchronContainer() const;

    QString logSenderName() const override;
    bool isLogSenderSelected() const override;

    // ---- Schedule

    // Due when scheduled and date is later than the next date (computed and stored first when unset).
    bool isTimeToSynchronize(const QDateTime& date, int monthDay, int weekDay, int hh, int mm);

    // ---- Clone exclusions

    void addPathToExcludePathList(const QString& path);
    void removePathFromExcludePathList(const QString& path);
    bool isPathInExcludePathList(const QString& path) const;
    bool isPathChildInExcludePathList(const QString& path) const;
    // Writes the exclusion file for a clone of source (rsync "--from0" form: NUL-terminated "- /path" rules),
    // with morePatterns (in bytes, as rsync compares names) after the project's own. The application's
    // default exclusions are written only for a clone of the start-up volume. *nothingToExclude is set when
    // there is nothing to write (and then no file is made). problem and note: those of the temporary folder
    // (ISynchronContainer::generateTempFileName).
    bool saveExcludesIntoTmpFile(bool* nothingToExclude,
                                 QString* problem = nullptr,
                                 QString* note = nullptr,
                                 const QList<QByteArray>& morePatterns = QList<QByteArray>());
    // The patterns of such a file: each entry of the list that lies inside the source, as a path below it
    // with rsync's wildcard characters escaped, then each default exclusion as the pattern it is.
    static QStringList
    excludePatterns(const QString& source, const QStringList& excludePaths, const QStringList& defaultExcludes);
    // An entry of the exclusion list as the project list stores it, and back. An entry keeps the bytes of
    // its file's name (PathNames): one whose bytes are UTF-8 is stored as the path it is; one that holds
    // bytes that are not UTF-8 is stored as a "file://" URL with its bytes percent-encoded
    // ("file:///media/SRC/u%FE"), which no absolute path can be taken for. The names of the disks below an
    // end are stored the same way (no name below a folder holds "//" either), and so is one whose bytes spell
    // U+FFFD, which earlier versions wrote, plain, in place of bytes they could not read.
    static QString storedExcludePath(const QString& path);
    static QString excludePathFromStored(const QString& stored);
    // The bytes of such a file: those patterns, then morePatterns, each as a rule.
    static QByteArray excludeFileContents(const QString& source,
                                          const QStringList& excludePaths,
                                          const QStringList& defaultExcludes,
                                          const QList<QByteArray>& morePatterns = QList<QByteArray>());
    // The patterns that a clone of this project leaves out: its list and, for a clone of the start-up
    // volume, the application's defaults.
    QStringList cloneExcludePatterns() const;
    // The application's default exclusions where they hold: for a clone of the start-up volume only.
    QStringList cloneDefaultExcludes() const;
    void setExcludesTmpFileName(const QString& path);
    void removeExcludesTmpFile();
    static bool removeFile(const QString& path);

    // ---- Network ends

    // Mounts each network end that is not mounted and has automount on; a failure is logged.
    void doAutomount();

    // ---- Dictionary form

    void saveToDict(PListDict& dict) const;
    bool loadFromDict(const PListDict& dict);
    // identity is added for a cloning project's ends (extra keys after the location's own).
    static PListDict dictFromLocation(IBLocation* location, const ISynchronVolumeIdentity& identity = {});
    // For a cloning project, the mount point is then corrected from the URL.
    CObjPointer<IBLocation> locationFromDict(const PListDict& dict, ISynchronVolumeIdentity* identity = nullptr) const;

    // The colour form of the "Color" key: red, green, blue and alpha as big-endian 32-bit floats.
    static QByteArray colorToData(const CBColor& color);
    static std::optional<CBColor> colorFromData(const QByteArray& data);

private:
    void reportStatus(int change);
    // Tells the list that a saved field changed, so that the list file is rewritten.
    void noteChanged();
    void setBit(uint32_t& bits, uint32_t bit, bool on);
    void setEndLocation(CObjPointer<IBLocation>& end,
                        ISynchronVolumeIdentity& identity,
                        QList<QByteArray>& disks,
                        const CObjPointer<IBLocation>& location);
    bool checkEnds(bool forInterface, QString* reason) const;
    // A synchronisation end keeps the UUID of the disk it lies on, so that the disk is found again
    // where it is mounted next; an end on the system volume or a server volume keeps none.
    static void recordEndVolume(IBLocation* end);
    // Makes a chosen folder an end (setFirstFolder, setSecondFolder); logs the reason when it cannot be one
    // and leaves the end as it was.
    bool setEndFolder(CObjPointer<IBLocation>& end,
                      ISynchronVolumeIdentity& identity,
                      QList<QByteArray>& disks,
                      const QString& path,
                      QString* reason);
    bool checkCloneEnd(IBLocation* end,
                       const ISynchronVolumeIdentity& identity,
                       const QString& which,
                       QString* reason) const;

    QString m_name;
    CObjPointer<IBLocation> m_firstLocation;
    CObjPointer<IBLocation> m_secondLocation;
    CObjPointer<IBLocation> m_firstNoActiveLocation;
    CObjPointer<IBLocation> m_secondNoActiveLocation;
    int m_syncType = ISynchronTypeSynchronize;
    int m_direction = ISynchronFirstToSecond;
    uint32_t m_options = 0;
    QDateTime m_lastSyncDate;
    // What a project read from a list that lacks an exclusion key has, as every earlier list was read;
    // the list gives a user's new project its own defaults.
    uint32_t m_exclude = ISynchronExcludeInvisible;
    QString m_nsExcludePattern;
    bool m_bScheduled = false;
    int m_ScheduleIntervalType = CBSchedWeekly;
    int16_t m_nScheduleTimeHH = 18;
    int16_t m_nScheduleTimeMM = 30;
    int16_t m_nScheduleWeekDay = 5;
    int16_t m_nScheduleMonthDay = 1;
    std::optional<CBColor> m_color = CBColor();
    QDateTime m_nextProcessDate;
    bool m_selected = false;
    bool m_inProcess = false;
    double m_indicatorPosition = 0;
    QString m_lastStatus;
    int m_buttonState = 0;
    int m_lastStateChange = ISynchronChangeNone;
    int m_currentOperation = 0;
    QStringList m_excludePathList;
    QString m_excludesTmpFileName;
    ISynchronVolumeIdentity m_firstVolumeIdentity;
    ISynchronVolumeIdentity m_secondVolumeIdentity;
    QList<QByteArray> m_firstDisks;
    QList<QByteArray> m_secondDisks;
    bool m_loading = false; // no change reports while a dictionary is read
};
