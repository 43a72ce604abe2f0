// The cloner's half of the synchroniser controller: the volume pop-ups, the status of the chosen pair
// and the content tree of the clone's source.

#include "Synchronizer/Interface/ISynchronizeController.h"

#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/PathNames.h"
#include "Platform/Widgets/SkinImages.h"
#include "Synchronizer/Cloning/CloneDisks.h"
#include "Synchronizer/Cloning/ICloneContentTree.h"
#include "Synchronizer/Cloning/IDiskutil.h"
#include "Synchronizer/Interface/CloneContentModel.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"

#include <QComboBox>
#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QTreeView>

namespace {

// Takes the location's own image when it holds a usable icon. A null location, an image of another
// type or a null icon falls through to the generic drive icon, so the menus can pass what they
// have without checking it first.
QIcon volumeIcon(IBLocation* location)
{
    const QVariant image = location ? location->getImage() : QVariant();
    if (image.canConvert<QIcon>()) {
        const QIcon icon = image.value<QIcon>();
        if (!icon.isNull()) {
            return icon;
        }
    }
    static const QFileIconProvider provider;
    return provider.icon(QFileIconProvider::Drive);
}

// Separators and items without user data give -1, which getLocationFromDiskArrayByIndex turns into
// a null pointer. Callers can therefore walk a whole popup without treating such rows apart.
int tagAt(const QComboBox* popup, int index)
{
    const QVariant tag = popup->itemData(index);
    return tag.isValid() ? tag.toInt() : -1;
}

void addSeparatorUnlessLast(QComboBox* popup)
{
    // Qt marks a combo box separator by putting "separator" in the accessible description role,
    // and this is what the test reads. On an empty popup last is -1 and nothing is added, so a
    // menu never starts with a separator made here.
    const int last = popup->count() - 1;
    if (last >= 0 && popup->itemData(last, Qt::AccessibleDescriptionRole).toString() != QLatin1String("separator")) {
        popup->insertSeparator(popup->count());
    }
}

// An end that names a place, mounted or not.
bool hasPlace(IBLocation* location)
{
    // A null location has no place. Otherwise one filled value of the three is enough: a volume
    // that has lost its mount point but still has a URL counts.
    return location
        && (!location->isEmpty() || !location->getURLStr().isEmpty() || !location->getMountPoint().isEmpty());
}

} // namespace

// Volume items in the popups carry indexes into this array as their tags. After a refill, a tag
// from an earlier fill may point at another volume or past the end, so the popups have to be
// filled again from the new array.
void ISynchronizeController::fillActiveDiskArray()
{
    m_diskArray = CloneDisks::fillActiveDiskArray(IDiskutil::sharedDiskutil());
}

// The pointer is borrowed from m_diskArray, so copy the location if it has to outlive the next
// refill. A negative index or one past the end gives null.
IBLocation* ISynchronizeController::getLocationFromDiskArrayByIndex(int index) const
{
    return index >= 0 && index < m_diskArray.size() ? m_diskArray.at(index).get() : nullptr;
}

// Rebuilds the popup from scratch: the prompt at row 0, a separator, then the volumes that
// CloneDisks offers for this end. The source shows titles with used space and the destination
// titles with full space. No choice is restored here; setupDiskList does that afterwards.
void ISynchronizeController::fillActiveDisksToDiskList(QComboBox* popup, bool source)
{
    popup->clear();
    popup->addItem(source ? tr("Select a Source") : tr("Select a Destination"), int(CloneDisks::TagPrompt));
    addSeparatorUnlessLast(popup);
    const QList<int> offered = CloneDisks::offeredIndexes(m_diskArray, source);
    // The titles are gathered in a pass of their own because a title can be judged a duplicate
    // only once the whole list is known. Two volumes titled "Data" then read "Data at /mnt/a" and
    // "Data at /mnt/b", while a title that occurs once stays as it is.
    QStringList titles;
    for (const int index : offered) {
        IBLocation* disk = m_diskArray.at(index).get();
        titles << (source ? disk->getMenuTitleUsedSpace() : disk->getMenuTitleFullSpace());
    }
    for (qsizetype i = 0; i < offered.size(); ++i) {
        IBLocation* disk = m_diskArray.at(offered.at(i)).get();
        // One volume mounted at several places (its btrfs subvolumes, a folder of it bound elsewhere), or
        // two volumes of one name: the items are told apart by where each is mounted.
        const QString title =
            titles.count(titles.at(i)) > 1 ? tr("%1 at %2").arg(titles.at(i), disk->getMountPoint()) : titles.at(i);
        // The tag is the position in m_diskArray, not the row in the popup or the position in
        // offered. If offered holds 0 and 3, the second volume gets tag 3, and the lookup by tag
        // still finds it.
        popup->addItem(volumeIcon(disk), title, offered.at(i));
        popup->setItemData(popup->count() - 1, disk->getMountPoint(), Qt::ToolTipRole);
    }
}

// Returns a popup row, not a tag. A volume that is equal and has the same mount point wins at
// once; failing that, the first equal volume is used. The result is -1 for a null location or when
// nothing matches.
int ISynchronizeController::getMenuItemFromDiskList(QComboBox* popup, IBLocation* location) const
{
    if (!location) {
        return -1;
    }
    // Of the mounts of the end's volume, the one the end was chosen at.
    int first = -1;
    for (int i = 0; i < popup->count(); ++i) {
        IBLocation* disk = getLocationFromDiskArrayByIndex(tagAt(popup, i));
        // Tags from TagNoActiveSource upwards belong to the remembered locations that are not
        // accessible, so they must not be looked up as volumes.
        if (disk && tagAt(popup, i) < CloneDisks::TagNoActiveSource && disk->isEqualToLocation(location)) {
            if (disk->getMountPoint() == location->getMountPoint()) {
                return i;
            }
            if (first < 0) {
                first = i;
            }
        }
    }
    return first;
}

// Appends the location as a "not accessible" item and makes it the current one, so a caller that
// wants another item selected must set the index after this call. Without a place the popup stays
// untouched and the result is -1.
int ISynchronizeController::addNoActiveLocationToDiskList(QComboBox* popup,
                                                          IBLocation* location,
                                                          bool source,
                                                          bool addSeparator)
{
    if (!hasPlace(location)) {
        return -1;
    }
    if (addSeparator) {
        addSeparatorUnlessLast(popup);
    }
    // The item and the project work with a copy, so later changes to the caller's location do not
    // reach the remembered one.
    const CObjPointer<IBLocation> copy = IBLocation::createCopy(location);
    const int tag = source ? CloneDisks::TagNoActiveSource : CloneDisks::TagNoActiveDestination;
    popup->addItem(volumeIcon(copy.get()), tr("%1 (not accessible)").arg(copy->getDisplayName()), tag);
    popup->setCurrentIndex(popup->count() - 1);
    const CObjPointer<ISynchron> project = currentSynchron();
    // The item's tag says only that a remembered location is meant, not which one. The location
    // itself is kept on the project, where chooseDisk fetches it when the item is picked.
    if (project) {
        if (source) {
            project->setFirstNoActiveLocation(copy);
        } else {
            project->setSecondNoActiveLocation(copy);
        }
    }
    return popup->count() - 1;
}

// Brings one popup in line with the project's end. The remembered location is settled first, then
// the popup is refilled, then the end is looked up among the volumes. An end that is found gets
// selected, one that is not found but names a place is listed as not accessible, and otherwise the
// prompt is selected.
void ISynchronizeController::setupDiskList(QComboBox* popup, ISynchron* project, bool source)
{
    if (!project) {
        return;
    }
    CObjPointer<IBLocation> end = source ? project->firstLocation() : project->secondLocation();
    CObjPointer<IBLocation> copy = source ? project->firstNoActiveLocation() : project->secondNoActiveLocation();
    // An inactive end becomes the remembered location itself. With an active end, a remembered
    // location that has become active is dropped, as it no longer needs an item of its own; one
    // that is still inactive stays on offer beside the volumes.
    if (end && !end->isActive()) {
        copy = end;
    } else if (end && copy && copy->isActive()) {
        copy = CObjPointer<IBLocation>();
    }
    if (source) {
        project->setFirstNoActiveLocation(copy);
    } else {
        project->setSecondNoActiveLocation(copy);
    }
    fillActiveDisksToDiskList(popup, source);
    // This has to come before the lookup, because getMenuItemFromDiskList compares mount points to
    // choose between several mounts of one volume.
    if (end) {
        end->correctMountPoint();
    }
    const int item = end && end->isActive() ? getMenuItemFromDiskList(popup, end.get()) : -1;
    if (item >= 0) {
        // Adding the remembered item moves the selection to it, so the end's own row is selected
        // afterwards. That row is still right, since the extra item goes to the end of the popup.
        if (copy) {
            addNoActiveLocationToDiskList(popup, copy.get(), source, true);
        }
        popup->setCurrentIndex(item);
        // The listed volume takes over the end's path below the mount point. The list entry is
        // what chooseDisk copies when this volume is picked again.
        if (IBLocation* disk = getLocationFromDiskArrayByIndex(tagAt(popup, item))) {
            disk->setPathFromMountPoint(end->getPathFromMountPoint());
        }
    } else if (hasPlace(end.get())) {
        // An end that is marked active but matches no listed volume is switched to inactive before
        // it is copied into the popup and the project.
        end->setActive(false);
        addNoActiveLocationToDiskList(popup, end.get(), source, true);
    } else {
        popup->setCurrentIndex(0);
    }
}

void ISynchronizeController::actChooseSourceDisk()
{
    chooseDisk(true);
}

void ISynchronizeController::actChooseDestinationDisk()
{
    chooseDisk(false);
}

// Turns the popup's current tag into an end of the project: a volume tag gives a copy of that
// volume, this end's remembered tag gives the stored location, and the prompt gives null, which
// clears the end. Other tags leave the project alone. While m_loadingControls is set nothing is
// written, so filling the controls cannot alter the project.
void ISynchronizeController::chooseDisk(bool source)
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project || !m_view || m_loadingControls) {
        return;
    }
    QComboBox* popup = source ? m_view->ppbChooseSourceDisk : m_view->ppbChooseDestinationDisk;
    const int tag = popup->currentData().toInt();
    const int remembered = source ? CloneDisks::TagNoActiveSource : CloneDisks::TagNoActiveDestination;
    CObjPointer<IBLocation> end;
    if (tag >= 0 && tag < CloneDisks::TagNoActiveSource) {
        IBLocation* disk = getLocationFromDiskArrayByIndex(tag);
        if (!disk) {
            return;
        }
        // A copy keeps the project's end separate from the entry in m_diskArray, which is shared
        // with the popups and replaced on a refill.
        end = IBLocation::createCopy(disk);
    } else if (tag == remembered) {
        end = source ? project->firstNoActiveLocation() : project->secondNoActiveLocation();
    } else if (tag != CloneDisks::TagPrompt) {
        return;
    }
    if (source) {
        project->setFirstLocation(end);
    } else {
        project->setSecondLocation(end);
    }
    // The checks of the pair depend on both ends.
    eventProjectPropertyChanged();
}

// Judges the pair from what the two popups show now, passes the facts to CloneDisks, then shows
// the resulting text and icon. The return value is the verdict from CloneDisks, or false without a
// view.
bool ISynchronizeController::defineCloneParamsStatus(ISynchron*)
{
    if (!m_view) {
        return false;
    }
    const int sourceTag = m_view->ppbChooseSourceDisk->currentData().toInt();
    const int destinationTag = m_view->ppbChooseDestinationDisk->currentData().toInt();
    IBLocation* source = sourceTag < CloneDisks::TagNoActiveSource ? getLocationFromDiskArrayByIndex(sourceTag) : nullptr;
    IBLocation* destination =
        destinationTag < CloneDisks::TagNoActiveSource ? getLocationFromDiskArrayByIndex(destinationTag) : nullptr;
    // Both sets of facts are taken against the source's mount point, so it is needed before either
    // is built. It stays empty when the source item is no listed volume.
    const QString sourceMountPoint = source ? source->getMountPoint() : QString();
    CloneDisks::Facts sourceFacts;
    CloneDisks::Facts destinationFacts;
    if (source) {
        sourceFacts = CloneDisks::factsOf(source, sourceMountPoint);
    }
    if (destination) {
        destinationFacts = CloneDisks::factsOf(destination, sourceMountPoint);
    }
    // An end without a listed volume is passed as null facts, and its tag tells CloneDisks which
    // kind of item was selected instead.
    const CloneDisks::Status status = CloneDisks::defineCloneParamsStatus(sourceTag,
                                                                          destinationTag,
                                                                          source ? &sourceFacts : nullptr,
                                                                          destination ? &destinationFacts : nullptr,
                                                                          false);
    // The status text serves as the key for translation at run time. The detail is added
    // afterwards, untranslated: text "A" with detail "B" is shown as "A: B (help)".
    QString text = tr(status.text.toUtf8().constData());
    if (!status.detail.isEmpty()) {
        text = tr("%1: %2").arg(text, status.detail);
    }
    setCloneParamStatusString(tr("%1 (%2)").arg(text, tr("help")), tr("help"), QStringLiteral("select_disks"));
    const char* icon = status.icon == CloneDisks::IconOk        ? "CloneStatus_ok"
                       : status.icon == CloneDisks::IconWarning ? "CloneStatus_warning"
                                                                : "CloneStatus_error";
    m_view->ivCloneParamsStatusIcon->setPixmap(
        SkinImages::pixmap(QString::fromLatin1(icon), QSize(16, 16), m_view->devicePixelRatioF()));
    // A pixmap does not know its name, so the name is kept as a property from which the shown
    // state can be read back.
    m_view->ivCloneParamsStatusIcon->setProperty("statusIcon", QString::fromLatin1(icon));
    return status.result;
}

void ISynchronizeController::setCloneParamStatusString(const QString& text, const QString& link, const QString& code)
{
    if (!m_view) {
        return;
    }
    // The position of the link is found in the raw text and the three parts are escaped one by
    // one, because escaping shifts positions. In "A & B (help)" the link starts at 7, but at 11
    // once "&" has become "&amp;". If the link is empty or not found, the whole text is shown
    // escaped and without an anchor.
    QString html = text.toHtmlEscaped();
    const qsizetype at = link.isEmpty() ? -1 : text.indexOf(link);
    if (at >= 0) {
        html = text.left(at).toHtmlEscaped()
            + QStringLiteral("<a href=\"%1\" style=\"color:#d00000; text-decoration:underline\">%2</a>")
                  .arg(code.toHtmlEscaped(), link.toHtmlEscaped())
            + text.mid(at + link.size()).toHtmlEscaped();
    }
    m_view->tvCloneParamsStatus->setText(html);
    m_view->tvCloneParamsStatus->setProperty("plainText", text);
}

// The column settings address sections by number, so the view must already have its model when
// this runs.
void ISynchronizeController::setupDiskContentView()
{
    if (!m_view) {
        return;
    }
    QTreeView* outline = m_view->ovDiskContent;
    // Qt would otherwise stretch the last column. With that off, the spare width goes to the
    // folders and files column.
    outline->header()->setStretchLastSection(false);
    outline->header()->setSectionResizeMode(CloneContentModel::ColumnFoldersAndFiles, QHeaderView::Stretch);
    outline->header()->setSectionResizeMode(CloneContentModel::ColumnIncluded, QHeaderView::Fixed);
    outline->setColumnWidth(CloneContentModel::ColumnIncluded, 32);
    outline->setColumnWidth(CloneContentModel::ColumnKind, 90);
    outline->setColumnWidth(CloneContentModel::ColumnDateModified, 150);
    m_cloneTree->setIconProvider([](const QString& path, bool folder) {
        static const QFileIconProvider provider;
        // Qt reaches a file by a name in UTF-8 only: a name that is not UTF-8 gets the icon of its kind.
        if (QFile::encodeName(path) != PathNames::encodeFileName(path)) {
            return QVariant::fromValue(
                provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File));
        }
        return QVariant::fromValue(provider.icon(QFileInfo(path)));
    });
}

bool ISynchronizeController::needReloadFolderContent()
{
    return m_cloneTree->needReloadFolderContent();
}

// Expands the rows whose paths are in the tree's list of expanded folders. It goes over the tree
// again until a pass opens nothing new, so folders whose rows appear only after an expansion are
// reached too.
void ISynchronizeController::restoreExpandedFolders()
{
    if (!m_view) {
        return;
    }
    // Parents first: a folder's row exists once its parent was opened.
    bool opened = true;
    while (opened) {
        opened = false;
        const QModelIndex none;
        // A std::function is used because the lambda has to call itself for the children of a row.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            const int rows = m_cloneModel->rowCount(parent);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = m_cloneModel->index(row, 0, parent);
                ICloneFileSystemItem* item = m_cloneModel->itemAt(index);
                if (item && m_cloneTree->isItemExpandable(item) && m_cloneTree->isPathInExpandedFoldersList(item->path())
                    && !m_view->ovDiskContent->isExpanded(index)) {
                    m_view->ovDiskContent->expand(index);
                    opened = true;
                }
                if (m_view->ovDiskContent->isExpanded(index)) {
                    walk(index);
                }
            }
        };
        walk(none);
    }
}

// The array is refilled before the project is announced as changed, so whatever reacts to that
// call sees the current volumes. Without a container nothing is done, and the properties sheet is
// updated only while its window is visible.
void ISynchronizeController::eventDeviceListChanged()
{
    if (!synchronContainer()) {
        return;
    }
    fillActiveDiskArray();
    eventProjectChanged();
    ISynchronPropertiesController* sheet = ISynchronPropertiesController::sharedSynchronPropertiesController();
    if (sheet->isWindowVisible()) {
        sheet->updateAutoMountControls();
    }
}
