/*
 * Keeps the synchronisation and cloning projects in one list, stores them in the project list file
 * and hands them one at a time to a runner. The last two entries of the list are unnamed
 * placeholders, one per type; a placeholder becomes a real project when it is named, and a fresh
 * one then takes its place. Reading and writing go through property-list dictionaries, and a
 * loading flag holds back writes while the list is being filled. A started or due project first
 * enters a waiting queue, from which synchronizeNext takes the first entry when nothing else runs.
 * Changes are passed on to the screen's host when one is set.
 */
#include "Synchronizer/Registry/ISynchronContainer.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Files/CPrefsFile.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Model/ScheduleDates.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Stowen/Locations/IBLocation.h"
#include "Synchronizer/Cloning/IDiskutil.h"
#include "Synchronizer/Registry/ISynchronHost.h"
#include "Synchronizer/Registry/ISynchronRunner.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

namespace {

// Not an owning pointer: the newest list puts itself here in its constructor and takes itself out
// in its destructor.
ISynchronContainer* s_shared = nullptr;

QString tr(const char* text)
{
    return QCoreApplication::translate("ISynchronContainer", text);
}

QString placeholderName(int type)
{
    return type == ISynchronTypeClone ? tr("New cloning project") : tr("New synchronize project");
}

// readProjectsDict uses this to drop stored entries that bear a placeholder's name, since the
// constructor appends fresh placeholders after every load.
bool isPlaceholderName(const QString& name)
{
    return name == placeholderName(ISynchronTypeSynchronize) || name == placeholderName(ISynchronTypeClone);
}

// A cloning project makes the destination a copy of the source: what the source lacks goes. The user
// confirms every clone, and "Never delete anything" in the clone's settings turns this off. New cloning
// projects, the cloning placeholder included, start so, and so does that placeholder when it is reset.
void startCloneDeleting(ISynchron& project)
{
    if (project.synchronType() == ISynchronTypeClone) {
        project.setOptionDelete(true);
    }
}

// A project as the list makes it, named or as a placeholder of its type.
CObjPointer<ISynchron> makeSynchron(const QString& name, int type)
{
    CObjPointer<ISynchron> project = ISynchron::create();
    // The type comes first because startCloneDeleting below tests it; a project fresh from
    // create() is a synchronisation, and delete would stay off for a clone.
    project->setSynchronType(type);
    // Names beginning with "." hold the user's mail, keys and settings here: a new project takes them.
    project->setExcludeInvisible(false);
    if (!name.isEmpty()) {
        project->setName(name);
    } else {
        // An empty name means a placeholder. Only the synchronisation placeholder also gets the
        // modification-date option; a project created with a name keeps that option as create()
        // left it.
        project->setName(placeholderName(type));
        if (type != ISynchronTypeClone) {
            project->setOptionConsiderModDate(true);
        }
    }
    startCloneDeleting(*project);
    return project;
}

bool isNumber(const QVariant& value)
{
    return CPrefsFile::isNumber(value);
}

// Compares the stored type itself and converts nothing, so a value of another type counts as no
// dictionary even where QVariant could convert it.
bool isDict(const QVariant& value)
{
    return value.metaType().id() == qMetaTypeId<PListDict>();
}

// Tolerates a malformed value: anything but a list gives an empty result, and entries that are not
// strings are skipped while the others keep their order.
QStringList stringArray(const QVariant& value)
{
    QStringList out;
    if (value.metaType().id() != QMetaType::QVariantList) {
        return out;
    }
    for (const QVariant& entry : value.toList()) {
        if (entry.metaType().id() == QMetaType::QString) {
            out.append(entry.toString());
        }
    }
    return out;
}

} // namespace

ISynchronContainer::ISynchronContainer(Clock clock)
    : m_clock(std::move(clock))
{
    // Projects report to the shared list while the file is read, so this list is shared from the start.
    s_shared = this;
    // Holds back saveIfChanged until both placeholders are in. save() leaves out the last two
    // entries whatever they are, so a write before that point would lose real projects.
    m_loading = true;
    load();
    // The placeholders go in after the file's projects, because isNewSynchron, saving and
    // inserting all recognise them by their place at the end.
    appendPlaceholder(ISynchronTypeSynchronize);
    appendPlaceholder(ISynchronTypeClone);
    m_loading = false;
    m_syncProc = std::make_unique<ISynchronProcessor>();
    projectChanged();
}

ISynchronContainer::~ISynchronContainer()
{
    // A later list may have taken over the shared pointer, and its registration must survive the
    // end of this one.
    if (s_shared == this) {
        s_shared = nullptr;
    }
}

ISynchronContainer* ISynchronContainer::sharedSynchronContainer()
{
    return s_shared;
}

// The host is not owned and may be null; each use tests it first. A new host is told at once that
// the project changed, so that it can show the present state.
void ISynchronContainer::setInterfaceController(ISynchronHost* controller)
{
    m_synchronizeController = controller;
    projectChanged();
}

ISynchronHost* ISynchronContainer::interfaceController() const
{
    return m_synchronizeController;
}

// Takes ownership and destroys the runner held before. A null runner is accepted: synchronizeNext
// then reports an error for the project in place of running it.
void ISynchronContainer::setRunner(std::unique_ptr<ISynchronRunner> runner)
{
    m_syncProc = std::move(runner);
}

ISynchronRunner* ISynchronContainer::runner() const
{
    return m_syncProc.get();
}

void ISynchronContainer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// Schedule decisions take the time from here, so a clock that is passed in controls when projects
// fall due. Without one the system's local time is used.
QDateTime ISynchronContainer::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// ---- Counting and access

int ISynchronContainer::countOfSynchrons() const
{
    return int(m_synchronList.size());
}

int ISynchronContainer::countOfSynchronsByType(int type) const
{
    int count = 0;
    for (const CObjPointer<ISynchron>& project : m_synchronList) {
        if (project->synchronType() == type) {
            ++count;
        }
    }
    return count;
}

CObjPointer<ISynchron> ISynchronContainer::synchronByIndex(int index) const
{
    return index >= 0 && index < m_synchronList.size() ? m_synchronList.at(index) : CObjPointer<ISynchron>();
}

// The index counts only projects of the given type, not places in the whole list. With the types
// 0, 1, 0, 0, 1 in the list, index 1 of type 1 is the fifth entry. Too large or negative an index
// gives null.
CObjPointer<ISynchron> ISynchronContainer::synchronByIndex(int index, int type) const
{
    int count = 0;
    for (const CObjPointer<ISynchron>& project : m_synchronList) {
        if (project->synchronType() == type) {
            if (count == index) {
                return project;
            }
            ++count;
        }
    }
    return {};
}

// The type doubles as the index into a two-element array, so other values, such as the -1 from
// currentSyncType, must be turned away before the lookup.
CObjPointer<ISynchron> ISynchronContainer::currentSynchronByType(int type) const
{
    if (type != 0 && type != 1) {
        return {};
    }
    return synchronByIndex(m_currentSynchronIndex[type], type);
}

int ISynchronContainer::currentSynchronIndexByType(int type) const
{
    return type == 0 || type == 1 ? m_currentSynchronIndex[type] : -1;
}

// An index out of range is refused and the earlier selection stays. Placeholders count as projects
// of their type and can be selected like the others.
bool ISynchronContainer::setCurrentSynchronByIndex(int index, int type)
{
    if (type != 0 && type != 1) {
        return false;
    }
    const int count = countOfSynchronsByType(type);
    if (count == 0 || index < 0 || index >= count) {
        return false;
    }
    // The old project has to be looked up before the index changes, since currentSynchronByType
    // reads that index; otherwise its selected mark would stay on.
    if (CObjPointer<ISynchron> old = currentSynchronByType(type)) {
        old->setSelected(false);
    }
    m_currentSynchronIndex[type] = index;
    if (CObjPointer<ISynchron> current = currentSynchronByType(type)) {
        current->setSelected(true);
    }
    // The selection is part of the list file.
    saveIfChanged();
    return true;
}

// Applies the indexes that load() read. It needs the placeholders in the list, because a negative
// index stands for the last project of the type, which is the placeholder: with three projects and
// the placeholder the count is 4 and index 3 is chosen.
void ISynchronContainer::initFirstSynchron()
{
    // Restoring the saved selection is no change worth a write.
    const bool wasLoading = m_loading;
    m_loading = true;
    for (const int type : {1, 0}) {
        const int index = m_initSynchronIndex[type];
        setCurrentSynchronByIndex(index < 0 ? countOfSynchronsByType(type) - 1 : index, type);
    }
    m_loading = wasLoading;
}

int ISynchronContainer::initSynchronIndex(int type) const
{
    return type == 0 || type == 1 ? m_initSynchronIndex[type] : -1;
}

// Position alone decides, not the name: the last two entries are the placeholders. Code that
// inserts a project must therefore put it before them, or a real project would be taken for a
// placeholder and left out of the file.
bool ISynchronContainer::isNewSynchron(const ISynchron* project) const
{
    const int n = int(m_synchronList.size());
    return project
        && ((n >= 1 && m_synchronList.at(n - 1).get() == project)
            || (n >= 2 && m_synchronList.at(n - 2).get() == project));
}

bool ISynchronContainer::isCurrentNewSynchron(int type) const
{
    const CObjPointer<ISynchron> current = currentSynchronByType(type);
    return current && isNewSynchron(current.get());
}

bool ISynchronContainer::isUniqueName(const QString& name) const
{
    for (const CObjPointer<ISynchron>& project : m_synchronList) {
        if (project->name() == name) {
            return false;
        }
    }
    return true;
}

// Gives -1 when the current function kit is neither of the two for projects. currentSynchronByType
// answers null for that, so starting and aborting then do nothing.
int ISynchronContainer::currentSyncType()
{
    switch (ICommon::currentFunctionKit()) {
    case 3:
        return ISynchronTypeSynchronize;
    case 2:
        return ISynchronTypeClone;
    default:
        return -1;
    }
}

QStringList ISynchronContainer::defaultExcludesList() const
{
    return m_defaultExcludesList;
}

// The destination must be present, active and writable before anything else is asked. Then one of
// two tests decides: in the isTigetCurrent case the system folders of the source count, otherwise
// what the disk tool reports for the destination's mount point.
bool ISynchronContainer::isCloneWillBeBootable(ISynchron* project) const
{
    if (!project || project->synchronType() != ISynchronTypeClone) {
        return false;
    }
    const CObjPointer<IBLocation> destination = project->secondLocation();
    if (!destination || destination->isEmpty() || !destination->isActive() || !destination->isWritable()) {
        return false;
    }
    if (ICommon::isTigetCurrent()) {
        const CObjPointer<IBLocation> source = project->firstLocation();
        return source && source->hasSytemFolders();
    }
    IDiskutil& diskutil = IDiskutil::sharedDiskutil();
    return diskutil.getDiskInfo(destination->getMountPoint()) && diskutil.isBootable();
}

QStringList ISynchronContainer::defaultHiddensList() const
{
    return m_defaultHiddensList;
}

// Works on the text of the path only: "//" and "/./" clean to "/" and count, while a link that
// leads to the root does not.
bool ISynchronContainer::isStartupVolume(const QString& sourceFolder)
{
    return !sourceFolder.isEmpty() && QDir::cleanPath(sourceFolder) == QLatin1String("/");
}

// load() puts the hidden entries first and the default exclusions after them, and keeps the count
// of the first part. With 4 hidden entries and 3 exclusions this returns the first 4 of 7.
QStringList ISynchronContainer::volumeHiddensList() const
{
    return m_defaultHiddensList.mid(0, m_volumeHiddensCount);
}

// Compares by identity, not by name, and gives -1 for a project that is not in the list;
// synchronChanged relies on that to ignore strangers.
int ISynchronContainer::indexOfSynchron(const ISynchron* project) const
{
    for (int i = 0; i < m_synchronList.size(); ++i) {
        if (m_synchronList.at(i).get() == project) {
            return i;
        }
    }
    return -1;
}

// ---- Editing

CObjPointer<ISynchron> ISynchronContainer::createNewSynchron(const QString& name, int type)
{
    CObjPointer<ISynchron> project = makeSynchron(name, type);
    // Before the placeholders, which stay the last two entries.
    m_synchronList.insert(m_synchronList.size() >= 2 ? m_synchronList.size() - 2 : m_synchronList.size(), project);
    // The index is counted within the type, so the cloning projects ahead of the new one are
    // counted: with two of them in front, the new project gets index 2 and the cloning placeholder
    // moves to 3.
    if (type == ISynchronTypeClone) {
        // The new project becomes the current cloning project.
        int byType = 0;
        for (const CObjPointer<ISynchron>& entry : m_synchronList) {
            if (entry == project) {
                break;
            }
            byType += entry->synchronType() == ISynchronTypeClone ? 1 : 0;
        }
        m_currentSynchronIndex[1] = byType;
    }
    projectListChanged();
    saveIfChanged();
    return project;
}

void ISynchronContainer::appendPlaceholder(int type)
{
    // The placeholder is what the user's next project of the type starts from: it gets what a new
    // project gets.
    m_synchronList.append(makeSynchron(QString(), type));
}

void ISynchronContainer::addSinchron(const CObjPointer<ISynchron>& project)
{
    // A project already in the list is not added again, so an entry stays unique and
    // indexOfSynchron has one answer.
    if (!project || indexOfSynchron(project.get()) >= 0) {
        return;
    }
    // Before the placeholders, which stay the last two entries.
    const int at = qMax(0, int(m_synchronList.size()) - 2);
    m_synchronList.insert(m_synchronList.size() >= 2 ? at : m_synchronList.size(), project);
    projectListChanged();
    saveIfChanged();
}

// Turns a placeholder into a named project. A name is proposed from the ends, the host may change
// it or call the start off, and a number makes it unique. Until the host has answered nothing is
// altered, so a false result leaves the placeholder and the list as they were.
bool ISynchronContainer::prepareFirstSynchronize(const CObjPointer<ISynchron>& placeholder)
{
    if (!placeholder || !isNewSynchron(placeholder.get())) {
        return false;
    }
    const int type = placeholder->synchronType();
    QString name;
    if (type == ISynchronTypeClone) {
        const CObjPointer<IBLocation> first = placeholder->firstLocation();
        const CObjPointer<IBLocation> second = placeholder->secondLocation();
        if (first && second && !first->getDisplayName().isEmpty() && !second->getDisplayName().isEmpty()) {
            name = tr("%1 to %2").arg(first->getDisplayName(), second->getDisplayName());
        } else {
            name = tr("Untitled Cloning");
        }
    } else {
        const QString folder = placeholder->firstFolder();
        // Cleaning the path drops a trailing slash, which would otherwise give an empty file name:
        // "/data/Photos/" proposes "Photos". The root folder has no name even then and falls
        // through to "Untitled".
        name = folder.isEmpty() ? tr("Untitled") : QFileInfo(QDir::cleanPath(folder)).fileName();
        if (name.isEmpty()) {
            name = tr("Untitled");
        }
    }
    if (m_synchronizeController) {
        name = m_synchronizeController->setNewNameForSynhron(placeholder.get(), name);
        // Null, not merely empty, is the host's sign that the user called off the start.
        if (name.isNull()) {
            return false;
        }
    }
    // If "Photos" is taken, "Photos1" is tried, then "Photos2", until one is free. The
    // placeholders are in the list too, so a project given a placeholder's name also gets a
    // number; under the bare name readProjectsDict would drop it at the next load.
    if (!isUniqueName(name)) {
        const QString base = name;
        for (int n = 1;; ++n) {
            name = QStringLiteral("%1%2").arg(base).arg(n);
            if (isUniqueName(name)) {
                break;
            }
        }
    }
    placeholder->setName(name);
    // The named project moves just before the last entry; a fresh placeholder of its type follows.
    m_synchronList.removeAt(indexOfSynchron(placeholder.get()));
    m_synchronList.insert(int(m_synchronList.size()) - 1, placeholder);
    appendPlaceholder(type);
    // The last project of the type is now the new placeholder, so the one just named is the last
    // but one of its type.
    m_currentSynchronIndex[type] = countOfSynchronsByType(type) - 2;
    if (m_synchronizeController) {
        m_synchronizeController->eventProjectListChanged();
    }
    saveIfChanged();
    return true;
}

// setToDefault keeps name and type but resets the options, so delete has to be turned on again for
// a cloning project.
void ISynchronContainer::setSynchronToDefault(ISynchron* project)
{
    if (project) {
        project->setToDefault();
        startCloneDeleting(*project);
    }
}

// A placeholder is reset in place of being removed, which keeps the last two entries intact. The
// local pointer keeps a removed project alive until the function ends, through the calls that
// follow its removal from the list.
bool ISynchronContainer::deleteCurrentSynchronByType(int type)
{
    const CObjPointer<ISynchron> current = currentSynchronByType(type);
    if (!current) {
        return false;
    }
    if (isNewSynchron(current.get())) {
        setSynchronToDefault(current.get());
    } else {
        // Both calls are made without asking which case holds, as each checks for itself: the
        // first acts only on a waiting project, the second only on the one the runner has.
        if (current->isInProcess()) {
            // A queued project leaves the queue; a running one is stopped first.
            removeSynchronFromProcessingList(current);
            stopProcessSynchron(current.get());
        }
        m_synchronList.removeAt(indexOfSynchron(current.get()));
        m_processingList.removeAll(current);
        // These marks are bare pointers that keep no project alive, so the mark has to go along
        // with the project.
        m_queuedBySchedule.remove(current.get());
        m_currentSynchronIndex[type] = 0;
    }
    projectListChanged();
    saveIfChanged();
    return true;
}

// ---- File

QString ISynchronContainer::projectsPath()
{
    const QString folder = Paths::syncsFolder();
    return QFileInfo(folder).isDir() ? folder : QString();
}

QString ISynchronContainer::projectsFilePath()
{
    return Paths::syncsFolder() + QStringLiteral("/Projects.plist");
}

void ISynchronContainer::prepareDefaultHiddensList()
{
    for (QString& entry : m_defaultHiddensList) {
        if (entry.endsWith(QLatin1String("/*"))) {
            entry.chop(2);
        } else if (entry.endsWith(QLatin1Char('/'))) {
            entry.chop(1);
        }
    }
}

ISynchronContainer::FileContents ISynchronContainer::readProjectsDict(const PListDict& root)
{
    FileContents contents;
    // The preferences must be handled before the projects, because they carry the layout number
    // that loadFromDict needs to read each project's dictionary.
    const QVariant prefs = root.value(QStringLiteral("Preferences"));
    if (isDict(prefs)) {
        const PListDict dict = prefs.value<PListDict>();
        contents.hasPreferences = true;
        // A preferences dictionary that lacks an index leaves -1, which initFirstSynchron takes as
        // the placeholder of that type.
        contents.selectedIndex[0] = -1;
        contents.selectedIndex[1] = -1;
        if (const QVariant v = dict.value(QStringLiteral("SelectedSynchronIndex")); isNumber(v)) {
            contents.selectedIndex[0] = int(v.toLongLong());
        }
        if (const QVariant v = dict.value(QStringLiteral("SelectedClonIndex")); isNumber(v)) {
            contents.selectedIndex[1] = int(v.toLongLong());
        }
        if (const QVariant v = dict.value(QStringLiteral("SynchronizePropertyScheme")); isNumber(v)) {
            contents.scheme = int(v.toLongLong());
        }
        setCurPropScheme(contents.scheme);
    }
    const QVariant array = root.value(QStringLiteral("Synchrons"));
    if (array.metaType().id() == QMetaType::QVariantList) {
        for (const QVariant& entry : array.toList()) {
            if (!isDict(entry)) {
                continue;
            }
            // One bad entry does not spoil the list: what is no dictionary, fails to load or bears
            // a placeholder's name is skipped, and the rest keep their order.
            CObjPointer<ISynchron> project = ISynchron::create();
            if (project->loadFromDict(entry.value<PListDict>()) && !isPlaceholderName(project->name())) {
                contents.projects.append(project);
            }
        }
    }
    return contents;
}

ISynchronContainer::FileState
ISynchronContainer::readProjectsFile(const QString& path, FileContents* contents, QString* error)
{
    // Missing and unreadable must stay apart: load() looks for an earlier list in the first case
    // and must protect the existing file in the second.
    if (!FileUtils::entryExists(path)) {
        return FileState::Missing;
    }
    const std::optional<QVariant> value = PropertyList::readFile(path, error);
    if (!value || !isDict(*value)) {
        // The reader can succeed and still deliver something other than a dictionary; it may then
        // have given no error text, so one is supplied here for the notice.
        if (error && error->isEmpty()) {
            *error = tr("not a property-list dictionary");
        }
        return FileState::Unreadable;
    }
    if (contents) {
        *contents = readProjectsDict(value->value<PListDict>());
    }
    return FileState::Readable;
}

// Wraps the dictionary so that the one reader serves here too. As a side effect the layout number
// for later project reading is set from it.
void ISynchronContainer::loadPreferencesFromDict(const PListDict& dict)
{
    PListDict root;
    root.insert(QStringLiteral("Preferences"), QVariant::fromValue(dict));
    const FileContents contents = readProjectsDict(root);
    m_initSynchronIndex[0] = contents.selectedIndex[0];
    m_initSynchronIndex[1] = contents.selectedIndex[1];
}

// The array carries no layout number of its own, so the projects are read in the layout set last.
// Each goes in before the placeholders through addSinchron.
void ISynchronContainer::loadSynchronsFromArray(const QVariantList& array)
{
    PListDict root;
    root.insert(QStringLiteral("Synchrons"), array);
    const FileContents contents = readProjectsDict(root);
    for (const CObjPointer<ISynchron>& project : contents.projects) {
        addSinchron(project);
    }
}

void ISynchronContainer::load()
{
    // The earlier value is put back on each way out, not simply false: the constructor calls this
    // with the flag already set and still has the placeholders to append.
    const bool wasLoading = m_loading;
    m_loading = true;
    // The clone defaults come from the bundle information at every load.
    const Bundle& bundle = Bundle::main();
    m_defaultExcludesList = stringArray(bundle.infoValue(QStringLiteral("ClonerDefaultExcludes")));
    m_defaultHiddensList = stringArray(bundle.infoValue(QStringLiteral("ClonerDefaultHiddens")));
    // The count has to be taken before the exclusions are appended, as it marks where the hidden
    // entries end.
    m_volumeHiddensCount = m_defaultHiddensList.size();
    m_defaultHiddensList.append(m_defaultExcludesList);
    prepareDefaultHiddensList();

    // Without a preference id no list is read; the bundle's default lists are set by now and stay
    // usable.
    if (CBackup::mainPrefId().isEmpty()) {
        m_loading = wasLoading;
        return;
    }
    const QString path = projectsFilePath();
    FileContents contents;
    QString error;
    const FileState state = readProjectsFile(path, &contents, &error);
    if (state == FileState::Unreadable) {
        // Never replaced by an empty list: the file is kept aside for the user.
        QString aside;
        // Once the unreadable file is out of the way, later saves may write a new one. If it
        // cannot be moved, the blocked flag makes dictToFile refuse every write for the life of
        // this list, so the user's file is not overwritten.
        if (FileUtils::moveAside(path, &aside)) {
            CLogRouter::sendEngineNotice(
                tr("The synchronisation project list could not be read (%1) and was moved to \"%2\".")
                    .arg(error, aside),
                TextInfoWarning);
        } else {
            m_fileBlocked = true;
            CLogRouter::sendEngineNotice(
                tr("The synchronisation project list \"%1\" cannot be read (%2); it is left unchanged and no "
                   "changes to the projects are saved.")
                    .arg(path, error),
                TextInfoError);
        }
        m_loading = wasLoading;
        return;
    }
    if (state == FileState::Missing) {
        // Earlier versions kept the list in the preference domain.
        const std::optional<PListDict> domain = CPrefsFile::readDomain();
        // A domain with neither key holds no project list, so the start is an empty one. Otherwise
        // just the two keys are taken over; nothing is written now, and the file comes into being
        // at the next save.
        if (!domain
            || (!domain->contains(QStringLiteral("Preferences")) && !domain->contains(QStringLiteral("Synchrons")))) {
            m_loading = wasLoading;
            return;
        }
        PListDict root;
        if (domain->contains(QStringLiteral("Preferences"))) {
            root.insert(QStringLiteral("Preferences"), domain->value(QStringLiteral("Preferences")));
        }
        if (domain->contains(QStringLiteral("Synchrons"))) {
            root.insert(QStringLiteral("Synchrons"), domain->value(QStringLiteral("Synchrons")));
        }
        contents = readProjectsDict(root);
    }
    // Without preferences the starting indexes keep their initial values.
    if (contents.hasPreferences) {
        m_initSynchronIndex[0] = contents.selectedIndex[0];
        m_initSynchronIndex[1] = contents.selectedIndex[1];
    }
    // Read before the placeholders are appended: the projects keep the file's order.
    m_synchronList.append(contents.projects);
    m_loading = wasLoading;
}

// The indexes count within the type and may point at a placeholder. With two synchronisations and
// the placeholder selected, 2 is stored, and after the next load the placeholder is at 2 again.
// The scheme number tells the reader which layout saveToDict wrote.
void ISynchronContainer::savePreferencesToDict(PListDict& dict) const
{
    dict.insert(QStringLiteral("SelectedSynchronIndex"), m_currentSynchronIndex[0]);
    dict.insert(QStringLiteral("SelectedClonIndex"), m_currentSynchronIndex[1]);
    dict.insert(QStringLiteral("SynchronizePropertyScheme"), 1);
}

void ISynchronContainer::saveSynchronsToArray(QVariantList& array) const
{
    // Stops two entries short, so the placeholders are not stored: of 5 entries the first 3 are
    // written.
    for (int i = 0; i + 2 < m_synchronList.size(); ++i) {
        PListDict dict;
        m_synchronList.at(i)->saveToDict(dict);
        array.append(QVariant::fromValue(dict));
    }
}

bool ISynchronContainer::dictToFile(const PListDict& root)
{
    if (root.isEmpty()) {
        return false;
    }
    if (m_fileBlocked) {
        return false;
    }
    // Lives until the function returns and so covers both making the folder and writing the file.
    const FileUtils::UserFileRights userRights;
    if (!QDir().mkpath(Paths::syncsFolder())) {
        return false;
    }
    QString error;
    if (!PropertyList::writeFile(projectsFilePath(), QVariant::fromValue(root), &error)) {
        CLogRouter::sendEngineNotice(
            tr("The synchronisation project list \"%1\" could not be written: %2").arg(projectsFilePath(), error),
            TextInfoError);
        return false;
    }
    return true;
}

bool ISynchronContainer::save()
{
    // Fewer than two entries means the placeholders are not in yet, and writing now would replace
    // the file with an incomplete list.
    if (m_synchronList.size() < 2) {
        return false;
    }
    PListDict prefs;
    savePreferencesToDict(prefs);
    QVariantList array;
    saveSynchronsToArray(array);
    PListDict root;
    root.insert(QStringLiteral("Preferences"), QVariant::fromValue(prefs));
    root.insert(QStringLiteral("Synchrons"), array);
    return dictToFile(root);
}

// The usual way to save after a change. A failed write is not returned to the caller; dictToFile
// sends the notice for it.
void ISynchronContainer::saveIfChanged()
{
    if (!m_loading) {
        (void)save();
    }
}

// ---- Running

void ISynchronContainer::processCurrentSynchron()
{
    const int type = currentSyncType();
    const CObjPointer<ISynchron> project = currentSynchronByType(type);
    if (!project || project->isInProcess()) {
        return;
    }
    // A placeholder must become a named project before it can be queued, since placeholders are
    // not stored. For a placeholder, false comes back only when the host called the start off,
    // hence the message.
    if (isNewSynchron(project.get()) && !prepareFirstSynchronize(project)) {
        project->sendTextInfo(
            tr("Terminated by user"), TextInfoInformation, TextTargetStatusLine | TextTargetLogWindow, project.get());
        return;
    }
    // Comes after the naming, so declining the clone here does not undo it: the former placeholder
    // stays in the list as a real project.
    if (type == ISynchronTypeClone && !CBackupContainer::m_globalBackupContainer.isHideCloneWarning()) {
        if (m_synchronizeController && !m_synchronizeController->confirmCloneStart(project.get())) {
            return;
        }
    }
    if (!project->isReadyForInterface()) {
        return;
    }
    addSynchronToProcessingList(project);
    synchronizeNext();
}

void ISynchronContainer::abortProcessCurrentSynchron()
{
    const CObjPointer<ISynchron> project = currentSynchronByType(currentSyncType());
    if (!project || !project->isInProcess()) {
        return;
    }
    // A waiting project only leaves the queue, as the runner does not know it yet; one being
    // synchronised has to be stopped through the runner.
    if (project->currentOperation() == CBOperationWaiting) {
        removeSynchronFromProcessingList(project);
    } else if (project->currentOperation() == CBOperationSynchronizing) {
        stopProcessSynchron(project.get());
    }
}

void ISynchronContainer::addSynchronToProcessingList(const CObjPointer<ISynchron>& project)
{
    // A project counts as in process from the moment it is queued, so this test also keeps it from
    // entering the queue twice.
    if (!project || project->isInProcess()) {
        return;
    }
    m_processingList.append(project);
    project->setInProcess(true, CBOperationWaiting);
}

void ISynchronContainer::removeSynchronFromProcessingList(const CObjPointer<ISynchron>& project)
{
    // Acts on waiting projects alone. The in-process state of a running project must not be
    // cleared here while the runner still works on it.
    if (!project || !project->isInProcess() || project->currentOperation() != CBOperationWaiting) {
        return;
    }
    m_processingList.removeAll(project);
    m_queuedBySchedule.remove(project.get());
    project->setInProcess(false, CBOperationWaiting);
}

void ISynchronContainer::stopProcessSynchron(ISynchron* project)
{
    // The comparison with the running project matters: without it, stopping one project would end
    // the run of another.
    if (m_syncProc && project && m_syncProc->isRunning() && m_syncProc->runningSynchron() == project) {
        m_syncProc->terminateProcess();
    }
}

// Starts at most one project per call; the others stay queued until it is called again. With a run
// under way it returns at once.
void ISynchronContainer::synchronizeNext()
{
    if (isProcessing()) {
        return;
    }
    // The runner does not report itself as running until process() has begun, while the messages
    // below already reach the host. The flag makes isProcessing() true in between, so a nested
    // call cannot start a second project.
    m_synchronizeNext = true;
    if (!m_processingList.isEmpty()) {
        const CObjPointer<ISynchron> project = m_processingList.first();
        sendTextInfo(QString(), TextInfoSeparator, TextTargetLogWindow, project.get());
        project->sendTextInfo(project->synchronType() == ISynchronTypeClone ? tr("Cloning has started")
                                                                            : tr("Synchronize started"),
                              TextInfoInformation,
                              TextTargetStatusLine | TextTargetLogWindow | TextTargetWindowDateTime,
                              project.get());
        m_processingList.removeFirst();
        // The next date moves on before the run starts, also for a run started by hand, so the
        // date that has just been met does not make the project due again.
        if (project->isScheduled()) {
            project->setNextProcessDate(nextProcessDate(project->getScheduleIntervalType(),
                                                        unsigned(project->getScheduleMonthDay()),
                                                        unsigned(project->getScheduleWeekDay()),
                                                        unsigned(project->getScheduleTimeHH()),
                                                        unsigned(project->getScheduleTimeMM()),
                                                        now()));
        }
        if (m_syncProc) {
            // remove() answers whether the mark was there, so this reads and clears it in one
            // step: a project queued by the schedule runs as not interactive, one started by the
            // user as interactive.
            m_syncProc->setInteractive(!m_queuedBySchedule.remove(project.get()));
            m_syncProc->process(project);
        } else {
            // Without a runner nothing can run: the project is not left waiting for ever.
            project->sendTextInfo(tr("Tool RSYNC not started"),
                                  TextInfoError,
                                  TextTargetStatusLine | TextTargetLogWindow | TextTargetWindowDateTime,
                                  project.get());
            project->setInProcess(false, CBOperationSynchronizing);
        }
    }
    m_synchronizeNext = false;
}

bool ISynchronContainer::isProcessing() const
{
    return m_synchronizeNext || (m_syncProc && m_syncProc->isRunning());
}

// True when nothing is running, so a caller may take it as permission to go on; otherwise the
// runner's own answer counts.
bool ISynchronContainer::terminateProcess()
{
    if (!isProcessing()) {
        return true;
    }
    return m_syncProc ? m_syncProc->terminateProcess() : true;
}

// Runs at each tick of the timer. The queue is tested rather than the result of the first call, so
// projects left waiting from earlier also get their turn.
void ISynchronContainer::scheduleProcess()
{
    isHaveToScheduledSynchronize();
    if (!m_processingList.isEmpty()) {
        synchronizeNext();
    }
}

void ISynchronContainer::startScheduleTimer(int intervalMs)
{
    // The timer is made and connected once; a further call only restarts it with the new interval,
    // so one tick does not run the schedule twice. The list owns the timer, so the captured
    // pointer does not outlive it.
    if (!m_scheduleTimer) {
        m_scheduleTimer = std::make_unique<QTimer>();
        QObject::connect(m_scheduleTimer.get(), &QTimer::timeout, [this] {
            scheduleProcess();
        });
    }
    m_scheduleTimer->start(intervalMs);
}

void ISynchronContainer::stopScheduleTimer()
{
    if (m_scheduleTimer) {
        m_scheduleTimer->stop();
    }
}

bool ISynchronContainer::isScheduleTimerActive() const
{
    return m_scheduleTimer && m_scheduleTimer->isActive();
}

bool ISynchronContainer::isHaveToScheduledSynchronize()
{
    // The schedule preference holds for synchronisations and clones as for backups: with scheduling off
    // nothing starts by itself (a clone would run as root behind the user's back).
    if (m_synchronList.isEmpty() || !CBackupContainer::m_globalBackupContainer.isScheduleEnabled()) {
        return false;
    }
    const QDateTime date = now();
    if (!date.isValid()) {
        return false;
    }
    // Qt counts Monday as 1 to Sunday as 7; the remainder leaves Monday to Saturday alone and
    // makes Sunday 0.
    const int weekDay = date.date().dayOfWeek() % 7;
    const int monthDay = date.date().day();
    const int hh = date.time().hour();
    const int mm = date.time().minute();
    bool queued = false;
    // A copy: a project's reports may reach the screen, which must not disturb this walk.
    const QList<CObjPointer<ISynchron>> list = m_synchronList;
    for (const CObjPointer<ISynchron>& project : list) {
        // Only a scheduled project can be due; the readiness check may read volume facts.
        if (project->isScheduled() && !project->isInProcess() && project->isReadyForInterface()
            && project->isTimeToSynchronize(date, monthDay, weekDay, hh, mm)) {
            addSynchronToProcessingList(project);
            // Set after queuing so that synchronizeNext can tell this run from one the user
            // started.
            m_queuedBySchedule.insert(project.get());
            queued = true;
        }
    }
    return queued;
}

bool ISynchronContainer::isSynchronizeNext() const
{
    return m_synchronizeNext;
}

void ISynchronContainer::setSynchronizeNext(bool on)
{
    m_synchronizeNext = on;
}

QList<CObjPointer<ISynchron>> ISynchronContainer::processingList() const
{
    return m_processingList;
}

// A run leaves results in its project that belong in the file, so the list is written whichever
// project ended.
void ISynchronContainer::synchronRunEnded(ISynchron* project)
{
    Q_UNUSED(project);
    saveIfChanged();
}

// Placeholders are not stored and a project outside the list has no entry in the file, so a change
// to either needs no write.
void ISynchronContainer::synchronChanged(ISynchron* project)
{
    const int index = indexOfSynchron(project);
    if (index < 0 || isNewSynchron(project)) {
        return;
    }
    saveIfChanged();
}

// ---- Passing on

void ISynchronContainer::projectChanged()
{
    if (m_synchronizeController) {
        m_synchronizeController->eventProjectChanged();
    }
}

// Unlike the other notifications here, this one also saves, because a property is part of the
// stored project.
void ISynchronContainer::projectPropertyChanged()
{
    if (m_synchronizeController) {
        m_synchronizeController->eventProjectPropertyChanged();
    }
    saveIfChanged();
}

void ISynchronContainer::projectListChanged()
{
    if (m_synchronizeController) {
        m_synchronizeController->eventProjectListChanged();
    }
}

void ISynchronContainer::eventChangedProjectStatus(ISynchron* project)
{
    if (m_synchronizeController) {
        m_synchronizeController->eventChangedProjectStatus(project);
    }
}

void ISynchronContainer::sendTextInfo(const QString& text,
                                      TextInfoType type,
                                      unsigned char target,
                                      const ILogSender* sender)
{
    if (m_synchronizeController) {
        m_synchronizeController->sendTextInfo(text, type, target, sender);
    }
}

// On success the file is already open, and the caller has to close its descriptor and remove the
// file when done. An invalid result means that the folder or the file could not be made.
FileUtils::TempFile ISynchronContainer::generateTempFileName(QString* problem, QString* note) const
{
    if (!CBackupContainer::prepareTmpFolder(problem, note)) {
        return {};
    }
    QString error;
    FileUtils::TempFile file = CBackupContainer::tempName(CBackupContainer::getTmpFolderPath(), &error);
    if (!file.isValid() && problem) {
        *problem = tr("No temporary file could be made: %1").arg(error);
    }
    return file;
}

QString ISynchronContainer::writeTempFile(const QByteArray& contents, QString* problem, QString* note) const
{
    FileUtils::TempFile file = generateTempFileName(problem, note);
    if (!file.isValid()) {
        return QString();
    }
    // Closing comes first in the expression so that it happens even after a failed write; the
    // other way round the descriptor would leak. A failed close counts as a failed write, since
    // some file systems report write errors only then. A partial file is removed and null
    // returned.
    bool written = FileUtils::writeAll(file.fd, contents);
    written = ::close(file.fd) == 0 && written;
    if (!written) {
        ::unlink(QFile::encodeName(file.path).constData());
        return QString();
    }
    return file.path;
}
