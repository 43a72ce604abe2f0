/*
 * Fills the project table from the global registry and turns the user's commands into registry
 * calls. No copy of the list is kept here: a row number is a registry index, looked up afresh for
 * each cell. Commands that touch the screen go through mainController, or through
 * IBackupScreenHost::none() while it is null. Opening, creating, reverting and closing change the
 * registry first and end in syncSelectionWithData, which reloads the screen for the first selected
 * project and announces the change.
 */
#include "Stowen/Interface/IBViewController.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/IBackupScreenHost.h"
#include "Platform/Widgets/Alert.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Tasks/IBackup.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

} // namespace

IBViewController::IBViewController(QObject* parent)
    : QObject(parent)
{
}

// The count comes from the same registry that objectValueForTableColumn reads, so the rows run
// from 0 to the count minus 1 as long as the registry does not change between the two calls.
int IBViewController::numberOfRowsInTableView() const
{
    return registry().getBackupCount();
}

// Three cases lead to "Never done": no project, the new-project entry, and a project without a
// usable build time.
QString IBViewController::dateText(const CBackup* project) const
{
    if (!project || registry().isNewBackupSlot(project)) {
        return tr("Never done");
    }
    const QDateTime& built = project->m_dtLastBuilt;
    // Second 0 of the epoch is a valid QDateTime, so the validity test alone would let an unset
    // time stored as 0 appear as a day in 1970 or 1969.
    if (!built.isValid() || built.toSecsSinceEpoch() == 0) {
        return tr("Never done");
    }
    // The locale's medium date followed by the time with seconds.
    const QLocale locale;
    // Date and time are both taken after the conversion to local time, so they agree around
    // midnight: a build at 23:30:00 UTC on 4 May shows as 5 May, 01:30:00 in a zone two hours
    // ahead. The date follows the locale, while the time keeps one 24-hour pattern.
    return locale.toString(built.toLocalTime().date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + built.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// The picture is painted on the first call and shared by the later ones. A QPixmap needs the GUI
// application object, so the first call must come after that object exists.
QPixmap IBViewController::scheduleImage()
{
    // A small clock face.
    static const QPixmap image = [] {
        QPixmap pixmap(16, 16);
        // A new pixmap holds undefined pixels; without the fill the corners outside the circle
        // would show them.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(40, 40, 40), 1.4));
        painter.setBrush(QColor(250, 250, 250));
        // The circle spans 1.5 to 14.5, and half of the 1.4 wide pen adds 0.7 on each side, giving
        // 0.8 to 15.2: the outline stays within the 16 pixels. Its centre is (8, 8), where both
        // hands start.
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.drawLine(QPointF(8, 8), QPointF(8, 4));
        painter.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        return pixmap;
    }();
    return image;
}

// The type of the answer depends on the column: a QColor for "Color", text for "Backups" and
// "Date", a QPixmap for "Schedule". The view has to handle each of them as well as the invalid
// variant.
QVariant IBViewController::objectValueForTableColumn(const QString& column, int row) const
{
    if (row < 0) {
        return {};
    }
    const CObjPointer<CBackup> project = registry().getBackupAt(row);
    if (project.isNull()) {
        return {};
    }
    if (column == QLatin1String("Color")) {
        const std::optional<CBColor> color = project->getColor();
        if (!color) {
            return {};
        }
        // fromRgbF takes fractions from 0.0 to 1.0, not bytes, and the stored components are
        // passed on unscaled.
        return QColor::fromRgbF(color->red, color->green, color->blue, color->alpha);
    }
    if (column == QLatin1String("Backups")) {
        // The new-project entry is no project of the user's, so it shows its name without a
        // number.
        if (registry().isNewBackupSlot(project.get())) {
            return project->getName();
        }
        // Rows count from 0 and the user's numbers from 1: row 0 named "Docs" reads "1. Docs". The
        // number goes in first because it cannot contain a place marker; a name with "%1" in it
        // goes in last and stays as typed.
        return QStringLiteral("%1. %2").arg(row + 1).arg(project->getName());
    }
    if (column == QLatin1String("Date")) {
        return dateText(project.get());
    }
    if (column == QLatin1String("Schedule")) {
        if (project->m_bScheduled) {
            return scheduleImage();
        }
        return {};
    }
    return {};
}

// Takes the result of an edit in the name column. A value for another column, or one that is not a
// string, is dropped without a message.
void IBViewController::setObjectValue(const QVariant& value, const QString& column, int row)
{
    if (column != QLatin1String("Backups") || value.typeId() != QMetaType::QString) {
        return;
    }
    const CObjPointer<CBackup> project = registry().getBackupAt(row);
    // The project files and the archive folder bear the name: a project that builds, restores, burns
    // or waits for its turn keeps it until its run has ended. (An editor may have been opened before.)
    if (!project.isNull() && registry().isBackupBusy(project.get()) && value.toString() != project->getName()) {
        // The test above also compares the text, so closing the editor with an unchanged name
        // raises no alert even while the project is busy.
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = tr("The project cannot be renamed now");
        request.informativeText = tr("The project is running or waiting for its turn. Try again when it has finished.");
        request.window = mainController ? mainController->mainWindowWidget() : nullptr;
        Alert::run(request);
        return;
    }
    // A name another project bears is refused; the row keeps its old name.
    (void)registry().renameBackup(project, value.toString());
}

// Looks at the number of paths only. Whether they exist is found out in createBackup, so a drop
// that was allowed here can still be answered with false by acceptDrop.
int IBViewController::validateDrop(const QStringList& paths) const
{
    return paths.isEmpty() ? 0 : 1;
}

bool IBViewController::acceptDrop(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return false;
    }
    return createBackup(paths);
}

// The flag lets the owner change the selection without a reload for each step. It governs this
// notification only: the commands below call syncSelectionWithData directly, whatever its value.
void IBViewController::tableViewSelectionDidChange()
{
    if (bSyncSelectionWithData) {
        syncSelectionWithData();
    }
}

void IBViewController::buildBackup()
{
    build();
}

void IBViewController::build()
{
    // Both branches yield a reference, so no host is copied and the next line needs no null test.
    // The other commands choose their host the same way.
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    registry().buildSelectedBackups(host.backupHost());
}

void IBViewController::stopAll()
{
    registry().stopTar();
}

// Restores the selected projects. The check looks at the first selected project only, and the
// new-project entry counts as no choice.
void IBViewController::restoreFromBackupToOriginal()
{
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    // The host updates its settings data before the project is looked up and the restore begins,
    // in the same order as in syncSelectionWithData.
    host.updateSettingsData();
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull() || registry().isNewBackupSlot(project.get())) {
        // Nothing would start: the user is told why.
        log(tr("Choose a backup to restore first."), TextInfoError, 0x0b);
        return;
    }
    registry().restoreSelectedBackups(host.backupHost(), QString(), QStringList(), true);
}

void IBViewController::restoreFromBackupToFolder()
{
    // Restoring to a folder is done from the restore sheet.
}

// The revert changes the projects behind the screen's back, so the selection is synchronized
// afterwards to show the values now in force.
void IBViewController::revertBackup()
{
    registry().revertSelectedBackups();
    syncSelectionWithData();
}

void IBViewController::saveBackup()
{
    registry().saveSelectedBackups();
}

void IBViewController::closeCurrentBackup()
{
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    // The screen gets a null peer before the project is closed, so it does not go on showing a
    // project that has left the registry. syncSelectionWithData cannot do this: it reloads only
    // when a peer is there.
    host.reloadContentViewData(nullptr);
    (void)registry().closeBackup(registry().findFirstSelected());
    // The same event follows again at the end of syncSelectionWithData, so a handler must cope
    // with two calls for one close.
    host.eventChangedCurrentBackup();
    syncSelectionWithData();
}

// Both tests must hold: the folder bears the project's name, and a file in it parses as an archive
// of that project. A folder that merely has the right name, or that is empty, missing or
// unreadable, gives false.
bool IBViewController::isOwnArchiveFolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || PathNames::lastComponent(folder) != name) {
        return false;
    }
    // Archive names are compared with spaces turned into underscores, while the folder is compared
    // with the name as it stands. For "My Docs" the folder must be called "My Docs" and an archive
    // in it must parse to the project name "My_Docs".
    QString archiveName = name;
    archiveName.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // A name that is no archive name parses to an empty optional, and the entry is passed
        // over.
        const std::optional<CBArchiveNameParts> parts = archiveFileNameParse(entry);
        if (parts && parts->projectName == archiveName) {
            return true;
        }
    }
    return false;
}

void IBViewController::log(const QString& text, int type, unsigned char target) const
{
    if (mainController) {
        mainController->logText(text, type, target);
    }
}

// Works in stages: name from the path, duplicate check, insertion, load, destination, save. A
// failure up to the load leaves the list without the project, because a project whose load fails
// is taken out again.
CObjPointer<CBackup> IBViewController::openProjectFile(const QString& path, QString* error)
{
    CBackupContainer& reg = registry();
    const QString name = CBackupContainer::getBackupNameFromPath(path);
    if (name.isEmpty()) {
        if (error) {
            *error = tr("\"%1\" is not a backup project file.").arg(PathNames::lastComponent(path));
        }
        return {};
    }
    // The check comes before the insertion, since the registry tells projects apart by name. The
    // user sees the alert at once, and *error receives the same text.
    if (!reg.findBackup(name).isNull()) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = tr("Backup Project '%1' has already opened.").arg(name);
        request.informativeText = tr("You can not use several Backup Projects with the same name simultaneously.");
        request.buttons = QStringList {tr("OK")};
        Alert::run(request);
        if (error) {
            *error = request.messageText;
        }
        return {};
    }
    const int slot = reg.newBackupIndex();
    // With a new-project entry at index slot the project is inserted relative to it; a negative
    // slot means there is none, and an empty pointer is passed instead.
    CObjPointer<CBackup> project =
        reg.insertNewBackup(name, slot >= 0 ? reg.getBackupAt(slot) : CObjPointer<CBackup>());
    if (project.isNull()) {
        if (error) {
            *error = tr("The project \"%1\" cannot be added to the list.").arg(name);
        }
        return {};
    }
    // The file's place says where the archives are only when it lies in the project's own archive
    // folder; a file exported elsewhere keeps the destination it was saved with.
    const QString folder = QFileInfo(path).absolutePath();
    const bool fromArchiveFolder = isOwnArchiveFolder(folder, name);
    // The peer is marked as reading for the length of the load. The mark is cleared before the
    // result is tested, so a failed load clears it too.
    if (IBackup* peer = project->getBackupPeer()) {
        peer->setInProcess(true, CBOperationReading);
    }
    const bool loaded = project->load(path, fromArchiveFolder);
    // The peer is asked for again rather than kept from before, so this does not depend on the
    // load leaving the same one in place.
    if (IBackup* peer = project->getBackupPeer()) {
        peer->setInProcess(false, CBOperationReading);
    }
    if (!loaded) {
        // The reason is fetched while the project is still in the registry, then the project is
        // removed.
        const QString reason = project->errorString();
        (void)reg.removeBackup(project);
        if (error) {
            *error = reason;
        }
        return {};
    }
    if (fromArchiveFolder) {
        // The destination is the folder that holds the archive folder.
        if (project->m_pLocation.isNull()) {
            project->m_pLocation = IBLocation::create();
        }
        // The destination is one level above the file's folder: for /mnt/disk/Docs/Docs.bif the
        // folder is /mnt/disk/Docs and the destination becomes /mnt/disk.
        const QString destination = PathNames::deletingLastComponent(folder);
        project->m_pLocation->fillFromFullPath(destination);
        project->setDestPath(destination);
    }
    // A file may carry another name inside; the list shows the file's.
    project->setName(name);
    // A file that lists no archives gets its list from the target folder. This stands after the
    // destination and the name have been settled, so the scan works with the final values.
    if (project->getArchCount() == 0) {
        project->fillArchivesArrayFromTargetFolder();
        project->setSelectedArchive(QString());
    }
    if (fromArchiveFolder) {
        log(tr("Project \"%1\" opened from its archive folder; its destination is now \"%2\".")
                .arg(name, project->getDestPath()),
            1,
            2);
    } else {
        log(tr("Project \"%1\" opened from \"%2\"; it keeps its destination \"%3\".")
                .arg(name, path, project->getDestPath()),
            1,
            2);
    }
    // A failed save is logged but does not undo the opening: the project stays in the list and is
    // still returned.
    if (!project->save()) {
        log(tr("Project %1 has not been saved to the Backups folder: %2").arg(name, project->errorString()), 3, 2);
    }
    return project;
}

void IBViewController::openBackup()
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setFileTypes(QStringList {QStringLiteral("bif"), QStringLiteral("bifx")});
    if (!panel->executePrompt(tr("Open Backup Project"), tr("Open"), QString(), false, true, true)) {
        return;
    }
    bool opened = false;
    for (const QString& path : panel->filenames()) {
        // The call stands left of the || on purpose. With the operands swapped, the first success
        // would stop the remaining files from being opened.
        opened = !openProjectFile(path).isNull() || opened;
    }
    if (opened) {
        syncSelectionWithData();
    }
}

void IBViewController::newBackup()
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (panel->executePrompt(tr("Choose folders or files to backup"), tr("Choose"), QString(), true, true, true)) {
        createBackup(panel->filenames());
    }
}

// The first existing path whose last part can serve as a name creates the project, and that path
// and the later ones become its items. Paths ahead of it are skipped. The answer is false when no
// path yields a project, and then the selection is not synchronized.
bool IBViewController::createBackup(const QStringList& paths)
{
    CBackupContainer& reg = registry();
    CObjPointer<CBackup> project;
    for (const QString& path : paths) {
        if (project.isNull()) {
            const QFileInfo info(path);
            // cleanPath removes a trailing slash, so "/home/u/Docs/" still gives "Docs". A missing
            // file gives an empty name and the next path gets its chance.
            const QString name = info.exists() ? PathNames::lastComponent(QDir::cleanPath(path)) : QString();
            // The root folder has no name of its own to give to a project, so it does not create
            // one. If the insertion fails, the project stays null and the loop tries the next
            // path.
            if (!name.isEmpty() && name != QLatin1String("/")) {
                const int slot = reg.newBackupIndex();
                project = reg.insertNewBackup(name, slot >= 0 ? reg.getBackupAt(slot) : CObjPointer<CBackup>());
                // Selected before its items are added, so that a refusal reaches the status line.
                if (!project.isNull()) {
                    reg.makeSingleSelection(project);
                }
            }
        }
        if (!project.isNull()) {
            project->addItemFromDisk(path);
        }
    }
    if (project.isNull()) {
        return false;
    }
    syncSelectionWithData();
    return true;
}

void IBViewController::sortBackups()
{
    registry().sortBackups();
}

// Build and Stop exclude each other through the running state. Restoring also needs a controller
// with a selected archive. A tag outside the enum keeps the state the caller passed in.
bool IBViewController::validateMenuItem(int tag, bool enabled) const
{
    const bool running = registry().isRunning();
    switch (tag) {
    case TagBuild:
        return !running;
    case TagStop:
        return running;
    case TagRestore:
    case TagRestoreToFolder:
        return mainController && mainController->hasSelectedArchive() && !running;
    default:
        return enabled;
    }
}

// The result is a raw pointer that keeps nothing alive, and it is null both without a selection
// and for a project without a peer.
IBackup* IBViewController::_syncSelectionWithData() const
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    return project.isNull() ? nullptr : project->getBackupPeer();
}

void IBViewController::syncSelectionWithData()
{
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    host.updateSettingsData();
    IBackup* peer = _syncSelectionWithData();
    // A null peer, or one without a project, causes no reload, yet the event below is sent all the
    // same. An empty selection therefore leaves the previous content on the screen unless the
    // caller has cleared it.
    if (peer && peer->getBackup()) {
        host.reloadContentViewData(peer);
    }
    host.eventChangedCurrentBackup();
}
