/*
 * Feeds up to three outlines with the selected project's content and carries checkbox edits, drops
 * and deletions back into that project. A flat list of top rows is built from the project's items,
 * folders that make up a template are folded into one row, and the outlines' models ask here for
 * children and cell values. The models share these raw row pointers, so a rebuild of the list runs
 * between beginReload and endReload on all of them. Checkbox edits and deletions first pass
 * through rowsForEdit, which may read the project again and swap the rows. The last part lists the
 * project's archives in a pop-up and tests whether their files can be reached.
 */
#include "NewInterface/IBContentViewController.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupContentModel.h"
#include "NewInterface/IBackupItem.h"
#include "NewInterface/IBackupScreenHost.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/ITemplateTool.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Locations/VMVolumeInfoRec.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/IBackup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <map>

namespace {

// Hands out a reference to the one shared container, so a selection made elsewhere is seen at the
// next call.
CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

} // namespace

IBContentViewController::IBContentViewController(QObject* parent)
    : QObject(parent)
{
}

// An outline can still be alive here, so its model is told to let go before the rows disappear and
// is ended again afterwards, when the list is empty. Without the bracket a repaint could follow
// pointers to rows that went with the controller.
IBContentViewController::~IBContentViewController()
{
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->beginReload();
        }
    }
    clearTopRows();
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->endReload();
        }
    }
}

// ---- Outlines

BackupContentModel* IBContentViewController::modelOf(const QTreeView* outline) const
{
    return outline ? qobject_cast<BackupContentModel*>(outline->model()) : nullptr;
}

// Safe to call repeatedly: an outline that already has a content model is left as it is, which
// lets setupView run over outlines that a setter has attached before.
void IBContentViewController::attachModel(QTreeView* outline)
{
    if (!outline || modelOf(outline)) {
        return;
    }
    auto* model = new BackupContentModel(this, outline);
    // A model can go before the controller does. The list therefore holds guarded pointers that
    // turn null, and the loops over it test each one.
    m_models.emplace_back(model);
    // The model has to be set before the lines below: setModel gives the view a new selection
    // model, which is connected further down, and the header has no sections to size until a model
    // supplies the columns.
    outline->setModel(model);
    outline->setUniformRowHeights(true);
    outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    outline->setAcceptDrops(true);
    outline->setDragEnabled(true);
    // A drop hands over just its paths and no position, so an insertion mark between two rows
    // would promise a place that the item does not get.
    outline->setDropIndicatorShown(false);
    QHeaderView* header = outline->header();
    header->setStretchLastSection(false);
    // The name column takes whatever width the others leave; the two icon columns are fixed at 28
    // pixels, while date and size get a starting width.
    header->setSectionResizeMode(BackupContentModel::ColumnName, QHeaderView::Stretch);
    header->setSectionResizeMode(BackupContentModel::ColumnLocation, QHeaderView::Fixed);
    header->setSectionResizeMode(BackupContentModel::ColumnIncluded, QHeaderView::Fixed);
    header->resizeSection(BackupContentModel::ColumnLocation, 28);
    header->resizeSection(BackupContentModel::ColumnIncluded, 28);
    header->resizeSection(BackupContentModel::ColumnDate, 150);
    header->resizeSection(BackupContentModel::ColumnSize, 80);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(outline, &QTreeView::collapsed, model, &BackupContentModel::collapsed);
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { validateControls(); });
    // The outline is compared with contentView at the time of the click, so one attached first and
    // made contentView later still reacts.
    connect(header, &QHeaderView::sectionClicked, this, [this, outline](int section) {
        // Only the name column of the expandable outline changes the order.
        if (outline == contentView && section == BackupContentModel::ColumnName) {
            changeSortOrder();
        }
    });
}

// Makes this outline a flat list without expanders; isItemExpandable and the root branch of child
// treat it separately by comparing with mainContentView. The model is attached before the columns
// are hidden, because QTreeView ignores hiding a column its header does not have yet.
void IBContentViewController::setMainContentView(QTreeView* outline)
{
    mainContentView = outline;
    attachModel(outline);
    if (outline) {
        outline->setRootIsDecorated(false);
        outline->setItemsExpandable(false);
        // The flat list is narrow: names, where they are and whether they are saved.
        outline->setColumnHidden(BackupContentModel::ColumnDate, true);
        outline->setColumnHidden(BackupContentModel::ColumnSize, true);
    }
}

// The menu reaches the outline only if mainContentView is already set and is an IDDOutlineView.
// setMainContentView does not pass a stored menu on, so the outline has to be set first.
void IBContentViewController::setContentMenu(QMenu* menu)
{
    _contentMenu = menu;
    if (auto* outline = qobject_cast<IDDOutlineView*>(mainContentView)) {
        outline->setContextMenu(menu);
    }
}

void IBContentViewController::setContentView(QTreeView* outline)
{
    contentView = outline;
    attachModel(outline);
}

// Completes the set-up once the outline pointers are known. restoreContentView gets its model
// here, and null pointers are passed over by attachModel.
void IBContentViewController::setupView()
{
    if (backupArchives) {
        backupArchives->clear();
    }
    attachModel(contentView);
    attachModel(restoreContentView);
    attachModel(mainContentView);
    if (contentView) {
        QHeaderView* header = contentView->header();
        const int order = CBackupItem::m_nSortOrder;
        // A sort order other than 1 or -1 means no arrow in the header, matching changeSortOrder,
        // which flips just these two values.
        if (order == 1 || order == -1) {
            header->setSortIndicatorShown(true);
            header->setSortIndicator(BackupContentModel::ColumnName,
                                     order == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    }
}

// ---- Projects and refills

CBackup* IBContentViewController::shownProject() const
{
    // Null without a peer and also when the peer's backup is of another class, so callers test the
    // result before using it.
    return iBackup ? dynamic_cast<CBackup*>(iBackup->getBackup()) : nullptr;
}

// The selected project according to the registry, not the one behind iBackup. The top rows are
// built from this one, while checkbox edits, additions and clear() reach the project through
// shownProject, so both have to name the same project for rows and edits to agree.
CObjPointer<CBackup> IBContentViewController::currentProject() const
{
    return registry().findFirstSelected();
}

void IBContentViewController::setIBackup(IBackup* peer)
{
    iBackup = peer;
}

// Drops the raw row pointers first and the counted references that keep the items alive
// afterwards, so the list and the map do not point at rows already gone. Callers put this between
// beginReload and endReload of the models.
void IBContentViewController::clearTopRows()
{
    m_templateRowOf.clear();
    m_topBackupContent.clear();
    // Template pseudo-items go with their rows; the project's own items stay in the project.
    m_templateItems.clear();
    m_topItems.clear();
    m_rowsProject = nullptr;
}

// Tells whether the row list still mirrors the selected project: same project, same items in the
// same order, same removed flags. If an item was stored with false at the fill and has been marked
// removed since, the pairs differ and the answer is false. No project now and none at the last
// fill counts as current.
bool IBContentViewController::rowsAreCurrent() const
{
    const CObjPointer<CBackup> project = currentProject();
    if (project.get() != m_rowsProject) {
        return false;
    }
    if (project.isNull()) {
        return true;
    }
    // The items compared are held by m_topItems: a new item never takes the address of one of them.
    const std::vector<CObjPointer<CBackupItem>>& items = project->items();
    return std::equal(items.begin(),
                      items.end(),
                      m_topItems.begin(),
                      m_topItems.end(),
                      [](const CObjPointer<CBackupItem>& item, const std::pair<CObjPointer<CBackupItem>, bool>& shown) {
                          return item.get() == shown.first.get() && item->m_bRemoved == shown.second;
                      });
}

// Compares addresses without reading through the pointer, so the caller may ask about a row it no
// longer trusts to exist.
bool IBContentViewController::holdsTopRow(const IBackupItem* row) const
{
    return std::find(m_topBackupContent.begin(), m_topBackupContent.end(), row) != m_topBackupContent.end();
}

// Leads from a folder's row to the template row that stands for it in the list; nullptr means the
// folder is not folded.
IBackupItem* IBContentViewController::templateRowOf(const IBackupItem* row) const
{
    const auto found = m_templateRowOf.find(row);
    return found == m_templateRowOf.end() ? nullptr : found->second;
}

// Rebuilds the top rows and the template rows. With reload false the work is skipped while the
// rows still match the project; with reload true it is done regardless.
void IBContentViewController::fillTopBackupContent(bool reload)
{
    const CObjPointer<CBackup> project = currentProject();
    const bool empty = project.isNull() || project->getItemCount() == 0;
    // An empty project or an empty list does not take this shortcut, so rows left from a project
    // that has since been emptied are cleared.
    if (!empty && !reload && !m_topBackupContent.empty() && rowsAreCurrent()) {
        return;
    }
    // The outlines let go of the old rows before they are replaced.
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->beginReload();
        }
    }
    clearTopRows();
    m_rowsProject = project.get();
    if (!empty) {
        for (const CObjPointer<CBackupItem>& item : project->items()) {
            // Recorded ahead of the row test, so that an item without a row is still part of the
            // sequence that rowsAreCurrent compares. Left out, the lists would differ in length
            // and each refill request would rebuild the rows.
            m_topItems.emplace_back(item, item->m_bRemoved);
            IBackupItem* row = IBackupItem::of(item.get());
            if (!row) {
                continue;
            }
            // The removed flag is copied to the row because the counts and lookups for outlines
            // without deleted rows filter by the row's own flag.
            row->setDeletedFromBackup(item->m_bRemoved);
            m_topBackupContent.push_back(row);
        }
        // Folding waits until the list is complete, since a template needs all its folders at top
        // level. A folded folder leaves the list, so where two templates name the same folder, the
        // one with the lower index gets it.
        for (int i = 0; m_TT && i < m_TT->count(); ++i) {
            foldTemplate(i);
        }
    }
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->endReload();
        }
    }
}

// Replaces the rows of a template's folders by one row, but only when the whole set is there. With
// three folders in the template and two in the project, found holds 2 entries, 2 differs from 3,
// and the list stays untouched.
void IBContentViewController::foldTemplate(int index)
{
    if (!iBackup || !m_TT) {
        return;
    }
    const QString name = m_TT->templateName(index);
    const QStringList folders = m_TT->templateContent(name);
    if (m_topBackupContent.empty() || folders.isEmpty()) {
        return;
    }
    std::vector<IBackupItem*> found;
    for (const QString& folder : folders) {
        const QString path = ITemplateTool::expandTilde(folder);
        for (IBackupItem* row : m_topBackupContent) {
            CBackupItem* item = row->getBackupItem();
            // A removed folder does not count, so deleting one folder of a template breaks its row
            // up at the next refill. The search in found keeps a row from being counted twice when
            // two template entries expand to the same path.
            if (!row->isTemplate() && item && !item->m_bRemoved && item->getAbsolutePath() == path
                && std::find(found.begin(), found.end(), row) == found.end()) {
                found.push_back(row);
            }
        }
    }
    if (qsizetype(found.size()) != folders.size()) {
        return;
    }
    for (IBackupItem* member : found) {
        std::erase(m_topBackupContent, member);
    }
    // A pseudo-item named after the template, outside the project's tree, stands for the folders.
    CObjPointer<CBackupItem> pseudo(new CBackupItem(name, CObjPointer<CBackupItem>()));
    // This flag makes objectValue and isItemExpandable treat the item as a template, though it has
    // no place in the project.
    pseudo->m_nFlags |= CBackupItem::FlagTemplate;
    IBackupItem* row = IBackupItem::of(pseudo.get());
    if (!row) {
        return;
    }
    row->setIconRep(m_TT->templateIcon(name));
    const QList<IBackupItem*> members(found.begin(), found.end());
    row->setTemplateContent(members);
    // Kept so that templateRowOf can answer for a folder that no longer has a top row of its own.
    for (IBackupItem* member : members) {
        m_templateRowOf[member] = row;
    }
    // The project's tree does not hold the pseudo-item, so this reference keeps it alive until
    // clearTopRows.
    m_templateItems.push_back(pseudo);
    m_topBackupContent.push_back(row);
}

void IBContentViewController::reloadView(QTreeView* outline)
{
    if (BackupContentModel* model = modelOf(outline)) {
        model->reload();
    }
}

void IBContentViewController::reloadAll()
{
    reloadView(contentView);
    // Both pointers may name the same outline, which would otherwise be reloaded twice.
    if (restoreContentView != contentView) {
        reloadView(restoreContentView);
    }
    reloadView(mainContentView);
}

// The light refresh: top rows are rebuilt only if they no longer match the project, and the models
// of the content and main outlines then update their values. The argument is not used; iBackup
// stays as it is.
void IBContentViewController::reloadContentData(IBackup*)
{
    fillTopBackupContent(false);
    for (QTreeView* outline : {contentView.data(), mainContentView.data()}) {
        if (BackupContentModel* model = modelOf(outline)) {
            model->refreshValues();
        }
    }
    (mainController ? *mainController : IBackupScreenHost::none()).validateControls();
}

// The peer is set first because folding, child counts and child lookups give nothing while iBackup
// is null.
void IBContentViewController::fullReloadContentData(IBackup* peer)
{
    setIBackup(peer);
    fillTopBackupContent(true);
    reloadAll();
    (mainController ? *mainController : IBackupScreenHost::none()).validateControls();
}

// The index counts just the rows not deleted. With rows A, B (deleted) and C, index 1 passes A,
// which lowers it to 0, skips B and returns C. An index past the end gives nullptr.
IBackupItem* IBContentViewController::getTopBackupContentNotDeletedItem(int index) const
{
    for (IBackupItem* row : m_topBackupContent) {
        if (!row->isDeletedFromBackup()) {
            if (index == 0) {
                return row;
            }
            --index;
        }
    }
    return nullptr;
}

// Has to filter by the same flag as getTopBackupContentNotDeletedItem, so that the indexes below
// this count all lead to a row.
int IBContentViewController::getTopBackupContentNotDeletedItemCount() const
{
    return int(std::count_if(m_topBackupContent.begin(), m_topBackupContent.end(), [](const IBackupItem* row) {
        return !row->isDeletedFromBackup();
    }));
}

// ---- Outline data

int IBContentViewController::numberOfChildrenOfItem(const QTreeView* outline, IBackupItem* item, bool readDisk)
{
    // A null item stands for the root. Outlines of the restore controller, apart from the main
    // one, also list deleted rows. child() chooses its list by the same condition; if the two
    // drifted apart, an index within the count could yield the wrong row or none.
    if (!item) {
        if (!iBackup) {
            return 0;
        }
        return isRestoreContentViewController() && outline != mainContentView
            ? int(m_topBackupContent.size())
            : getTopBackupContentNotDeletedItemCount();
    }
    if (item->isTemplate()) {
        return int(item->templateContent().size());
    }
    CBackupItem* backupItem = item->getBackupItem();
    if (!backupItem) {
        return 0;
    }
    // With readDisk false the count covers the children already in the tree, which keeps a mere
    // query from reading a folder.
    if (readDisk) {
        refreshChildren(item);
    }
    return backupItem->getItemCount();
}

// Does not call refreshChildren: new entries of a folder turn up after numberOfChildrenOfItem was
// called with readDisk.
IBackupItem* IBContentViewController::child(const QTreeView* outline, int index, IBackupItem* item)
{
    if (!item) {
        if (!iBackup || index < 0) {
            return nullptr;
        }
        if (isRestoreContentViewController() && outline != mainContentView) {
            return index < int(m_topBackupContent.size()) ? m_topBackupContent[size_t(index)] : nullptr;
        }
        return getTopBackupContentNotDeletedItem(index);
    }
    if (item->isTemplate()) {
        // QList::value returns nullptr for an index outside the list, so no range test is needed
        // here.
        return item->templateContent().value(index);
    }
    CBackupItem* backupItem = item->getBackupItem();
    if (!backupItem) {
        return nullptr;
    }
    const CObjPointer<CBackupItem> childItem = backupItem->getItemAt(index);
    return childItem.isNull() ? nullptr : IBackupItem::of(childItem.get());
}

// Reads a folder's entries from disk into the tree if the row is marked for it. Rows without an
// item and rows not marked are left alone.
void IBContentViewController::refreshChildren(IBackupItem* item)
{
    CBackupItem* backupItem = item ? item->getBackupItem() : nullptr;
    CBackup* project = shownProject();
    if (!backupItem || !item->getShouldRefresh()) {
        return;
    }
    if (project) {
        backupItem->addSubItmesFromDisk(project, false, false, false);
    }
    // Clearing the mark limits the disk read to one per request; otherwise each count asked for
    // while painting or scrolling would read the folder again.
    item->setShouldRefresh(false);
}

// Decides by flags alone, without reading the disk, so an empty folder is expandable too. A
// package is a folder by its flag but is presented as a single item.
bool IBContentViewController::isItemExpandable(const QTreeView* outline, IBackupItem* item) const
{
    if (!item || (outline && outline == mainContentView)) {
        return false;
    }
    const CBackupItem* backupItem = item->getBackupItem();
    if (!backupItem) {
        return false;
    }
    if (backupItem->m_nFlags & CBackupItem::FlagTemplate) {
        return true;
    }
    return (backupItem->m_nFlags & CBackupItem::FlagFolder) && !(backupItem->m_nFlags & CBackupItem::FlagPackage);
}

// Answers with an icon name if the chosen archive, or its chain, holds the item, and with an empty
// string otherwise or when no archive is chosen.
QString IBContentViewController::restoreLocationValue(IBackupItem* item) const
{
    const CBackup* project = shownProject();
    if (!project || project->m_sSelectedArchive.isEmpty() || project->m_nSelectedArchiveIndex < 0) {
        return {};
    }
    const int selected = project->m_nSelectedArchiveIndex;
    const int first = project->m_nFirstRestoreArchive;
    bool located;
    // An incremental archive is looked at together with those before it, unless the checkbox
    // limits the view to the chosen one. With first archive 3 and chosen archive 5, the range
    // asked about is 3 to 5; with the box ticked, just 5. A negative first archive is raised to 0
    // before the cast, as -1 would become 65535 in 16 bits.
    const bool chainWide = isArchiveFileIncremental(project->m_sSelectedArchive)
        && !(chbFromSelectedArchive && chbFromSelectedArchive->isChecked());
    if (chainWide) {
        // As the restore takes it: with the history, only what was still there when the chosen archive
        // was built.
        const uint16_t lo = uint16_t(std::max(0, first));
        located = project->m_bUseHistory ? item->isRestoredFromChain(lo, uint16_t(selected))
                                         : item->isLocatedInBackupsLo(lo, uint16_t(selected));
    } else {
        located = item->isLocatedInBackup(uint16_t(selected));
    }
    return located ? QStringLiteral("check_icon") : QString();
}

// The column name picks the value, and an unknown name gives an empty one. In the restore outlines
// two columns change meaning: Location tells whether the chosen archive holds the item, and
// DateModified shows the last backup instead of the modification time.
QVariant IBContentViewController::objectValue(const QTreeView* outline, const QString& column, IBackupItem* item) const
{
    CBackupItem* backupItem = item ? item->getBackupItem() : nullptr;
    if (!backupItem) {
        return {};
    }
    const bool restoreOutline = isRestoreContentViewController() && outline != mainContentView;
    if (column == QLatin1String("FoldersAndFiles")) {
        return backupItem->getName();
    }
    if (column == QLatin1String("Location")) {
        if (!restoreOutline) {
            const QPixmap image = item->getLocationImage();
            return image.isNull() ? QVariant() : QVariant(image);
        }
        if (!iBackup) {
            return {};
        }
        const QString image = restoreLocationValue(item);
        // The icon name serves as a yes or no here; the picture itself comes from
        // getLocatedInBackupImage.
        return image.isEmpty() ? QVariant() : QVariant(IBackupItem::getLocatedInBackupImage(true));
    }
    if (column == QLatin1String("DateModified")) {
        if (!restoreOutline) {
            return backupItem->m_dtModified.isValid()
                ? QVariant(QLocale().toString(backupItem->m_dtModified.toLocalTime(), QLocale::ShortFormat))
                : QVariant();
        }
        const QDateTime& last = backupItem->m_dtLastBackup;
        if (!last.isValid()) {
            return {};
        }
        // A valid time at second 0 of the epoch is shown as dashes, not as a date in 1970.
        if (last.toSecsSinceEpoch() == 0) {
            return QStringLiteral("--");
        }
        return QLocale().toString(last.toLocalTime(), QLocale::ShortFormat);
    }
    if (column == QLatin1String("Size")) {
        // Templates are tested before folders, so that a pseudo-item gets its own word whatever
        // isFolder answers for it.
        if (backupItem->m_nFlags & CBackupItem::FlagTemplate) {
            return tr("template");
        }
        if (backupItem->isFolder()) {
            return (backupItem->m_nFlags & CBackupItem::FlagPackage) ? tr("bundle") : QStringLiteral("--");
        }
        return ICommon::sizeDescriptionWithFileSize(backupItem->m_nSize);
    }
    if (column == QLatin1String("Included")) {
        // The item's own flag is not enough: a file that is itself included shows as unticked
        // while a folder above it is excluded.
        bool included = backupItem->isIncluded() && backupItem->isParentIncluded();
        if (item->isTemplate()) {
            // A template row is included as its folders are.
            included = !item->templateContent().isEmpty();
            // One excluded folder is enough to untick the row: with three folders of which two are
            // included, the result is false. An empty template starts from false as well.
            for (const IBackupItem* member : item->templateContent()) {
                const CBackupItem* m = member->getBackupItem();
                included = included && m && m->isIncluded();
            }
        }
        return included;
    }
    return {};
}

void IBContentViewController::setObjectValue(const QTreeView*,
                                             const QVariant& value,
                                             const QString& column,
                                             IBackupItem* item)
{
    // Included is the one column that can be edited; other columns and rows without an item are
    // ignored.
    if (column != QLatin1String("Included") || !item || !item->getBackupItem()) {
        return;
    }
    const bool include = value.toBool();
    // The row passed in may be replaced when the project is read again, so from here on the rows
    // returned by rowsForEdit are used and item is not touched. If the read fails, the list is
    // empty and no flag changes.
    for (IBackupItem* row : rowsForEdit({item})) {
        if (CBackup* project = shownProject()) {
            project->m_bTreeModified = true;
        }
        row->getBackupItem()->setIncludeByUser(include);
        if (row->isTemplate()) {
            // The folders carry the setting, because the template's own item is not in the project
            // and objectValue derives the tick from the members.
            for (IBackupItem* member : row->templateContent()) {
                if (CBackupItem* m = member->getBackupItem()) {
                    m->setIncludeByUser(include);
                }
            }
        }
        // The same row can be on show in several outlines, so all models are told, not just the
        // one that was edited.
        for (const QPointer<BackupContentModel>& model : m_models) {
            if (model) {
                model->rowValuesChanged(row);
            }
        }
    }
    Q_EMIT contentChanged();
}

// ---- Editing the content

bool IBContentViewController::addingFiles(const QStringList& paths)
{
    // Adds the paths to the project one by one and returns true if at least one was taken. A
    // refused path does not stop those after it.
    CBackup* project = shownProject();
    if (!iBackup || !project) {
        return false;
    }
    // With a load level other than 0 or 2 the project is read again before anything is added. The
    // rows are then rebuilt at once, since the old ones stand for items of the earlier tree.
    if (project->m_nLoadLevel != 2 && project->m_nLoadLevel != 0) {
        (void)project->reload();
        fillTopBackupContent(true);
        iBackup->registerExternalChange(IBackup::ChangeContent);
    }
    log(tr("Reload content data..."), TextInfoInformation, 0x0b);
    bool added = false;
    bool refused = false;
    for (const QString& path : paths) {
        // The project says why it refuses a path (another top-level item of its name).
        const bool made = !project->addItemFromDisk(ITemplateTool::expandTilde(path)).isNull();
        // Both results are gathered over the whole list. With three paths of which the second is
        // refused, added and refused both end up true: the call succeeds, and the refusal stays
        // visible.
        added = made || added;
        refused = !made || refused;
    }
    // The outlines are reloaded even if all paths were refused; an empty list skips this and makes
    // the call return false.
    const bool answer = !paths.isEmpty();
    if (answer) {
        fullReloadContentData(iBackup);
        Q_EMIT contentChanged();
    }
    // A refusal stays on the status line: it says why a dropped item is missing from the list.
    if (!refused) {
        log(QString(), TextInfoSeparator, 0x01);
    }
    return answer && added;
}

// Returns the selected rows from top to bottom. The selection model promises no order, and
// removeSelectedBy relies on this one when it works from the end backwards.
std::vector<IBackupItem*> IBContentViewController::selectedRows(QTreeView* outline) const
{
    std::vector<IBackupItem*> rows;
    BackupContentModel* model = modelOf(outline);
    if (!model || !outline->selectionModel()) {
        return rows;
    }
    QModelIndexList indexes = outline->selectionModel()->selectedRows(0);
    // Row order as the outline shows it.
    std::sort(indexes.begin(), indexes.end(), [outline](const QModelIndex& a, const QModelIndex& b) {
        // Indexes whose rectangles begin at the same height are ordered by their row number.
        return outline->visualRect(a).top() < outline->visualRect(b).top()
            || (outline->visualRect(a).top() == outline->visualRect(b).top() && a.row() < b.row());
    });
    for (const QModelIndex& index : indexes) {
        if (IBackupItem* row = model->companionAt(index)) {
            rows.push_back(row);
        }
    }
    return rows;
}

namespace {

// The stored paths from the top-level item down to the row's item; empty for a row without item.
QStringList treePathOf(const IBackupItem* row)
{
    QStringList path;
    // Climbs from the item to its top-level parent and puts each step in front. For a file c in
    // folder b in folder a, the list grows from c to b, c to a, b, c, the order in which
    // rowAtTreePath descends.
    for (CObjPointer<CBackupItem> item(row->getBackupItem()); !item.isNull(); item = item->getParent()) {
        path.prepend(item->getStoredPath());
    }
    return path;
}

// The row of the item at a tree path of the project; nullptr when the project holds none there.
IBackupItem* rowAtTreePath(CBackup& project, const QStringList& path)
{
    // The first entry is looked up in the project itself and the rest level by level below it. An
    // empty path gives a null item, and the loop stops at the first level that cannot be found.
    CObjPointer<CBackupItem> item = path.isEmpty() ? CObjPointer<CBackupItem>() : project.findItem(path.first());
    for (qsizetype i = 1; i < path.size() && !item.isNull(); ++i) {
        CObjPointer<CBackupItem> child = item->findItem(path.at(i));
        if (child.isNull() && item->isFolder()) {
            // The saved tree holds only the entries known when it was saved: the others are read from
            // disk, as when the folder is opened.
            item->addSubItmesFromDisk(&project, false, false, false);
            child = item->findItem(path.at(i));
        }
        item = child;
    }
    return item.isNull() ? nullptr : IBackupItem::of(item.get());
}

} // namespace

// Returns rows that are fit to be edited. The result may hold other pointers than the argument,
// and more or fewer of them, so callers go on with the result alone. An empty result means there
// is nothing to edit.
std::vector<IBackupItem*> IBContentViewController::rowsForEdit(const std::vector<IBackupItem*>& rows)
{
    // An edit lands on the items that the project saves: a project read at its top level only is read
    // whole first (its save would read the whole tree over an edited one), and rows made before the
    // project was read again are made again. The rows chosen are then found again by their paths.
    const CObjPointer<CBackup> project = currentProject();
    // The quick way out: without a project, or with one not at level 1 whose rows are current, the
    // pointers passed in are still good.
    if (project.isNull() || (project->m_nLoadLevel != 1 && rowsAreCurrent())) {
        return rows;
    }
    // Read from here on, the rows may go with the tree they stand for: only their paths are kept.
    struct Chosen
    {
        // Stays null for an ordinary row; this is how the search below tells templates from plain
        // items.
        QString templateName;
        QList<QStringList> paths;
    };
    std::vector<Chosen> chosen;
    for (const IBackupItem* row : rows) {
        Chosen one;
        if (row->isTemplate()) {
            one.templateName = row->getBackupItem()->getName();
            for (const IBackupItem* member : row->templateContent()) {
                one.paths << treePathOf(member);
            }
        } else {
            one.paths << treePathOf(row);
        }
        chosen.push_back(one);
    }
    // Only level 1 causes a read. Rows that are merely out of date skip it and are rebuilt from
    // the tree in memory. After a failed read the empty result stops the edit.
    if (project->m_nLoadLevel == 1 && !project->reload()) {
        log(tr("The contents of backup \"%1\" could not be read; nothing was changed.").arg(project->getName()),
            TextInfoError,
            0x0b);
        return {};
    }
    // Every outline of this controller is reset around the new rows.
    fillTopBackupContent(true);
    std::vector<IBackupItem*> found;
    for (const Chosen& one : chosen) {
        // Templates are recognised by name, as the pseudo-item of the earlier fill no longer
        // exists. Plain rows have a null name, fail the first test and go on to the search by
        // path.
        const auto folded =
            std::find_if(m_topBackupContent.begin(), m_topBackupContent.end(), [&one](IBackupItem* row) {
                return !one.templateName.isNull() && row->isTemplate()
                    && row->getBackupItem()->getName() == one.templateName;
            });
        if (folded != m_topBackupContent.end()) {
            found.push_back(*folded);
            continue;
        }
        // A template that no longer folds stands for its folders.
        for (const QStringList& path : one.paths) {
            // A path that the newly read project no longer has is left out without a message,
            // which can make the result shorter than the selection.
            if (IBackupItem* row = rowAtTreePath(*project, path)) {
                found.push_back(row);
            }
        }
    }
    return found;
}

// Top-level items are not taken out of the tree: they are marked removed and their history is
// closed, so they stay known to the project. Items further down are excluded from the backup, or
// dropped if neither an archive listing nor the disk flag vouches for them.
void IBContentViewController::removeSelectedBy(QTreeView* outline)
{
    const CObjPointer<CBackup> project = currentProject();
    if (project.isNull() || !outline) {
        return;
    }
    std::vector<IBackupItem*> rows = selectedRows(outline);
    if (rows.empty()) {
        return;
    }
    // All items removed in this call have their history closed at this same index.
    const uint16_t nextIndex = uint16_t(project->getNextArchiveIndex());
    rows = rowsForEdit(rows);
    if (rows.empty()) {
        return;
    }
    // Every outline lets go of its rows before any item leaves the tree.
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->beginReload();
        }
    }
    // From the last row to the first, so that removals do not move the rows still to come.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        IBackupItem* row = *it;
        CBackupItem* item = row->getBackupItem();
        if (!item) {
            continue;
        }
        if (row->isTemplate()) {
            if (row->templateContent().isEmpty()) {
                // Nothing stands behind the row; the others are still removed and the views told.
                continue;
            }
            // The members are marked, since they are the project's items; the pseudo-item belongs
            // to the row list and is rebuilt or dropped at the refill below.
            for (IBackupItem* member : row->templateContent()) {
                if (CBackupItem* m = member->getBackupItem()) {
                    m->m_bRemoved = true;
                    m->closeHistoryAtIndex(nextIndex, true);
                }
            }
            row->setDeletedFromBackup(true);
        } else if (!item->isTopLevel()) {
            // Either flag is enough for the item to be known. Such an item is kept and excluded,
            // so that the exclusion has something to be recorded on.
            const bool known = item->m_nFlags & (CBackupItem::FlagInArchiveListing | CBackupItem::FlagExists);
            if (!known) {
                const CObjPointer<CBackupItem> parent = item->getParent();
                if (!parent.isNull()) {
                    // The row is cut loose before the parent gives up the item, so it does not
                    // refer to an item that has left the tree.
                    row->setBackupItem(nullptr);
                    parent->removeItem(CObjPointer<CBackupItem>(item));
                } else {
                    item->setIncludeByUser(false);
                }
            } else {
                item->setIncludeByUser(false);
            }
        } else {
            item->m_bRemoved = true;
            item->closeHistoryAtIndex(nextIndex, true);
            row->setDeletedFromBackup(true);
        }
        // Reached just for rows that were handled; the ones skipped by continue do not mark the
        // tree as changed.
        project->m_bTreeModified = true;
    }
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->endReload();
        }
    }
    // The models are ended first and then reset again around a forced rebuild, which folds
    // templates afresh and takes over the new removed flags.
    fillTopBackupContent(true);
    reloadAll();
    if (IBackup* peer = project->getBackupPeer()) {
        peer->registerExternalChange(IBackup::ChangeContent);
    }
    Q_EMIT contentChanged();
}

// Empties the project for real: unlike removeSelectedBy, the items listed here leave the tree and
// are not kept with a removed mark.
void IBContentViewController::clear()
{
    CBackup* project = shownProject();
    if (!iBackup || !project || project->getItemCount() == 0) {
        return;
    }
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->beginReload();
        }
    }
    // Counted references keep the items alive after clearTopRows has dropped its own, until each
    // has been taken out of the project.
    std::vector<CObjPointer<CBackupItem>> gone;
    for (auto it = m_topBackupContent.rbegin(); it != m_topBackupContent.rend(); ++it) {
        IBackupItem* row = *it;
        if (row->isTemplate()) {
            // A template row contributes its folders, because its own item is not part of the
            // project and could not be removed from it.
            for (IBackupItem* member : row->templateContent()) {
                if (CBackupItem* m = member->getBackupItem()) {
                    gone.emplace_back(m);
                }
            }
        } else if (CBackupItem* item = row->getBackupItem()) {
            gone.emplace_back(item);
        }
    }
    // The row list goes before the project loses its items, so that it does not hold rows whose
    // items are being removed.
    clearTopRows();
    for (const CObjPointer<CBackupItem>& item : gone) {
        if (IBackupItem* row = IBackupItem::of(item.get())) {
            row->setBackupItem(nullptr);
        }
        project->removeItem(item);
    }
    project->m_bTreeModified = true;
    for (const QPointer<BackupContentModel>& model : m_models) {
        if (model) {
            model->endReload();
        }
    }
    iBackup->registerExternalChange(IBackup::ChangeContent);
    Q_EMIT contentChanged();
}

// Flips between ascending (1) and descending (-1) and keeps the header arrow in step. Another
// value is left alone and shows no change in the header.
void IBContentViewController::changeSortOrder()
{
    if (!contentView) {
        return;
    }
    QHeaderView* header = contentView->header();
    // A reference to a static member: the new order applies to the content of all projects, not
    // just the one on show.
    int& order = CBackupItem::m_nSortOrder;
    if (order == 1) {
        order = -1;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(BackupContentModel::ColumnName, Qt::DescendingOrder);
    } else if (order == -1) {
        order = 1;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(BackupContentModel::ColumnName, Qt::AscendingOrder);
    }
    // Every container sorts itself again on its next use; every outline reads the new order.
    BackupContentModel::resetAll();
}

// ---- Drops and deletion

bool IBContentViewController::outlineValidateDrop(QAbstractItemView*, const QStringList& paths)
{
    // Asks just for a project and at least one path. Whether a path can be added turns out in
    // addingFiles, where the project may still refuse it.
    return iBackup && shownProject() && !paths.isEmpty();
}

bool IBContentViewController::outlineAcceptDrop(QAbstractItemView* outline, const QStringList& paths)
{
    return outlineValidateDrop(outline, paths) && addingFiles(paths);
}

void IBContentViewController::outlineRemoveSelectedItems(QAbstractItemView* outline)
{
    // An outline that is not a tree view becomes null in the cast, and removeSelectedBy then does
    // nothing.
    removeSelectedBy(qobject_cast<QTreeView*>(outline));
}

// ---- Archive pop-up

void IBContentViewController::fillBackupArchives()
{
    // Lists the archives, selects the first entry and applies it. changeBackupArchive is called
    // outright, because the index may already be 0 after the listing and setting it again would
    // then announce no change.
    if (!backupArchives) {
        return;
    }
    listBackupArchives();
    backupArchives->setCurrentIndex(0);
    changeBackupArchive();
}

// Expects backupArchives to be set, which fillBackupArchives has tested. Without a project the
// pop-up stays empty, without even the entry for no archives.
void IBContentViewController::listBackupArchives()
{
    backupArchives->clear();
    const CObjPointer<CBackup> project = currentProject();
    if (project.isNull()) {
        return;
    }
    if (IBLocation* location = project->getLocation()) {
        location->prepare();
        // The entry made here uses the same key as the network case of isArchiveAtItsRecord. Its
        // empty path reads there as a place already tried without success.
        if (!location->isValidForRead() && location->getDeviceType() == CBDeviceTypeNetworkVolume
            && !location->getURLStr().isEmpty()) {
            // The destination's network volume cannot be reached now: its archives are marked without
            // another attempt to mount it for each of them.
            m_mountedForFill.emplace(location->getURLStr() + QLatin1Char('\n') + location->getPathFromMountPoint(),
                                     QString());
        }
    }
    // Runs from the highest index down, so the first entry, which fillBackupArchives selects, is
    // the last archive in the project's list that has a readable name.
    for (int index = project->getArchCount() - 1; index >= 0; --index) {
        const QString name = project->getArchiveName(index);
        const std::optional<CBArchiveNameParts> parts = name.isEmpty() ? std::nullopt : archiveFileNameParse(name);
        // Archives whose names cannot be parsed are left out, so a position in the pop-up need not
        // equal the archive's index. The index is therefore stored with the entry.
        if (!parts) {
            continue;
        }
        // The precision pads with zeros: 7 March 2024, 9:05:00 becomes 2024-03-07 09:05:00.
        const QString date = QString::asprintf("%.4u-%.2u-%.2u %.2u:%.2u:%.2u",
                                               parts->year,
                                               parts->month,
                                               parts->day,
                                               parts->hour,
                                               parts->minute,
                                               parts->second);
        QString title = isArchiveFileSplited(name)
            ? QStringLiteral("%1: %2 %3").arg(parts->CBMethodPrefix, date, tr("multi-volume"))
            : QStringLiteral("%1: %2").arg(parts->CBMethodPrefix, date);
        // An archive that cannot be reached is marked, also when the destination itself cannot be.
        if (!isArchiveFileAccessible(index, project.get())) {
            title = QStringLiteral("(N/A) %1").arg(title);
        }
        backupArchives->addItem(title, index);
        backupArchives->setItemData(backupArchives->count() - 1, name, ArchiveNameRole);
    }
    // The network volumes mounted for this fill are looked up afresh next time.
    m_mountedForFill.clear();
    // The value -1 marks an entry that is no archive; applyChosenArchive and hasSelectedArchive
    // both test for it.
    if (backupArchives->count() == 0) {
        backupArchives->addItem(tr("Not found"), -1);
        if (btnRestore) {
            btnRestore->setEnabled(false);
        }
    } else if (btnRestore) {
        btnRestore->setEnabled(true);
    }
}

void IBContentViewController::changeBackupArchive()
{
    // An emptied pop-up has index -1; the project's chosen archive is then left as it was.
    if (!backupArchives || backupArchives->currentIndex() < 0 || !iBackup) {
        return;
    }
    CBackup* project = shownProject();
    if (!project) {
        return;
    }
    applyChosenArchive(project);
    // The Location column depends on the chosen archive, so the outlines are reloaded after the
    // choice is stored in the project.
    reloadView(restoreContentView);
    if (contentView != restoreContentView) {
        reloadView(contentView);
    }
    validateControls();
}

// Passes the archive index stored with the entry, not its position. For the entry without an
// archive both the name and the index are reset, the two values restoreLocationValue checks before
// it looks anything up.
void IBContentViewController::applyChosenArchive(CBackup* project)
{
    const int tag = backupArchives->currentData().toInt();
    if (tag == -1) {
        project->setSelectedArchive(QString());
        project->m_nSelectedArchiveIndex = -1;
    } else {
        project->setSelectedArchiveIndex(tag);
    }
}

// Tries the recorded place first and turns to the current archive folder only if that fails.
// Without a project the answer is false.
bool IBContentViewController::isArchiveFileAccessible(int index, CBackup* project)
{
    if (!project) {
        return false;
    }
    const CBArchivePath record = project->getArchivePath(index);
    // Where the place its record names no longer holds it, the archive folder at the current
    // destination may (the disk came back at another path), and the restore reads it from there.
    return isArchiveAtItsRecord(record, project) || !project->getArchiveInArchiveFolder(record).isNull();
}

// Rebuilds the file's path from the record according to its device type and tests whether the file
// exists. A type not handled below counts as not reachable.
bool IBContentViewController::isArchiveAtItsRecord(const CBArchivePath& record, CBackup* project)
{
    // A split archive is looked for by its first part.
    const auto exists = [](const QString& path) {
        // For a split archive the extension is exchanged, so name.ext is looked for as name.aaa.
        return QFileInfo::exists(isArchiveFileSplited(path) ? PathNames::deletingExtension(path) + QStringLiteral(".aaa") : path);
    };
    if (record.deviceType != CBDeviceTypeDiscRecording && record.urlStr.isEmpty() && record.pathFromMountPoint.isNull()) {
        // An archive known by its name only lies in the project's archive folder.
        const QString folder = project->getAbsolutePathName(false, false);
        // QDir takes an empty path as the current directory, so without this test a file of the
        // same name there could pass for the archive.
        if (folder.isEmpty()) {
            return false;
        }
        return exists(QDir(folder).filePath(record.fileName));
    }
    switch (record.deviceType) {
    case CBDeviceTypeStartupVolume:
        // cleanPath removes doubled separators: with the path backups/ and the file a.ext, the
        // joined /backups//a.ext becomes /backups/a.ext.
        return exists(QDir::cleanPath(QStringLiteral("/") + record.pathFromMountPoint + QLatin1Char('/') + record.fileName));
    case CBDeviceTypeLocalVolume:
    case CBDeviceTypeDiscRecording:
    case CBDeviceTypeOutsideBurner: {
        QStringList mounts = IBLocation::mountPointList();
        CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
        // The archive's own volume, which its file URL names, is looked at too where the list leaves its
        // file system out (tmpfs, ZFS, FUSE): the folder was chosen there and stays usable while it is
        // mounted. A place where nothing is mounted gives no volume facts below.
        if (const QUrl own(record.urlStr); own.isLocalFile()) {
            const QString ownPoint = QDir::cleanPath(own.toLocalFile());
            if (!mounts.contains(ownPoint)) {
                mounts.prepend(ownPoint);
            }
        }
        for (const QString& mount : mounts) {
            VMVolumeInfoRec info;
            // Volumes without information, network volumes and those without direct access are
            // passed over, so a like-named path on them is not mistaken for the archive.
            if (!mounter || !mounter->getVolumeInfo(mount, info) || !info.local || !info.directAccess) {
                continue;
            }
            QString path = QDir::cleanPath(mount + QLatin1Char('/') + record.pathFromMountPoint);
            // Only a local volume's record needs the file name added; for the other two types the
            // path from the mount point is tested as it stands.
            if (record.deviceType == CBDeviceTypeLocalVolume) {
                path = QDir::cleanPath(path + QLatin1Char('/') + record.fileName);
            }
            // The recorded path is tried below all mount points, so an archive is found even if
            // its volume is mounted elsewhere now. The first hit is enough.
            if (exists(path)) {
                return true;
            }
        }
        return false;
    }
    case CBDeviceTypeNetworkVolume: {
        // Each network place is mounted at most once per fill of the pop-up.
        const QString key = record.urlStr + QLatin1Char('\n') + record.pathFromMountPoint;
        // The line break in the key keeps address and path apart, so that different pairs do not
        // join into the same text. A stored empty path is a remembered failure and is not tried
        // again during this fill.
        auto known = m_mountedForFill.find(key);
        QString fullPath;
        if (known != m_mountedForFill.end()) {
            fullPath = known->second;
        } else {
            CObjPointer<IBLocation> location = IBLocation::create();
            location->setURLStr(record.urlStr);
            location->setPathFromMountPoint(record.pathFromMountPoint);
            location->setDeviceType(CBDeviceTypeNetworkVolume);
            // The location is filled in completely, with automounting on and no mount point given,
            // before prepare is called; the full path is read after that.
            location->setAutomount(true);
            location->setMountPoint(QString());
            location->prepare();
            fullPath = location->getFullPath();
            // Stored even when the path is empty, so that ten archives on one unreachable server
            // cost one attempt and not ten.
            m_mountedForFill.emplace(key, fullPath);
        }
        if (fullPath.isEmpty()) {
            return false;
        }
        return exists(QDir::cleanPath(fullPath + QLatin1Char('/') + record.fileName));
    }
    default:
        return false;
    }
}

bool IBContentViewController::hasSelectedArchive() const
{
    // The entry shown when there are no archives has a valid position but the value -1, so the
    // position alone would not do.
    return backupArchives && backupArchives->currentIndex() >= 0 && backupArchives->currentData().toInt() != -1;
}

// ---- Log

void IBContentViewController::log(const QString& text, int type, unsigned char target) const
{
    (mainController ? *mainController : IBackupScreenHost::none()).logText(text, type, target);
}

void IBContentViewController::restoreRefused(const QString& reason) const
{
    // Goes to the log with the same type and target as the message for a project that could not be
    // read in rowsForEdit.
    log(reason, TextInfoError, 0x0b);
}
