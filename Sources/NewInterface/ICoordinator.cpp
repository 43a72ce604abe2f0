/*
 * Drives the backup screen: clicks, drops and list choices become changes to the project registry,
 * and the views are then brought up to date. The registry holds the selection, so methods look up
 * the current project there at each call instead of keeping their own copy. Changes are announced
 * through listChanged, which contentView() ties first to the list and then to refreshScreen().
 * contentView() builds the views and the content controller, so methods that use these cope with
 * their absence before it has run. After appClosing() the list callbacks and refreshes return
 * early.
 */
#include "NewInterface/ICoordinator.h"

#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupContentModel.h"
#include "NewInterface/BackupViewSet.h"
#include "NewInterface/IBContentViewController.h"
#include "NewInterface/IBackupItem.h"
#include "NewInterface/IDDOutlineView.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "NewInterface/IBackupScreenHost.h"
#include "NewInterface/IDetailedContentDrawerController.h"
#include "NewInterface/ITemplateTool.h"
#include "Stowen/Interface/IBSettingsViewController.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Tasks/IBackup.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileInfo>
#include <QLabel>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>
#include <QPushButton>
#include <QToolButton>

namespace {

// The coordinator built last, held without ownership; null before the first one is made and after
// that last one is destroyed.
ICoordinator* g_coordinator = nullptr;

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

} // namespace

ICoordinator::ICoordinator(QObject* parent)
    : QObject(parent)
{
    g_appClosing = 0;
    g_coordinator = this;
    // Every item made from now on gets the companion the content outlines show.
    IBackupItem::installFactory();
}

ICoordinator::~ICoordinator()
{
    // A newer coordinator may have taken the place in the meantime, and the end of an older one
    // must not clear it.
    if (g_coordinator == this) {
        g_coordinator = nullptr;
    }
}

ICoordinator* ICoordinator::sharedCoordinator()
{
    return g_coordinator;
}

// From here on the list counts zero rows, and painting, selecting and refreshing return before
// they reach the registry or the views.
void ICoordinator::appClosing()
{
    g_appClosing = 1;
}

int ICoordinator::numberOfItemsInBookmarkListView(QWidget*)
{
    return g_appClosing ? 0 : backupCount();
}

int ICoordinator::selectedRowIndexInBookmarkListView(QWidget*)
{
    return g_appClosing ? 0 : currentBackupIndex();
}

// Each out pointer may be null. While closing, or without a view controller, nothing is written,
// so the caller's initial values stand.
void ICoordinator::valuesForColumnIndex(QWidget*, int column, int row, QColor* color, QString* text, QPixmap* image)
{
    if (g_appClosing || !viewController) {
        return;
    }
    const QVariant colorValue = viewController->objectValueForTableColumn(QStringLiteral("Color"), row);
    if (colorValue.isValid() && color) {
        *color = colorValue.value<QColor>();
    }
    switch (column) {
    case 0: {
        const QVariant name = viewController->objectValueForTableColumn(QStringLiteral("Backups"), row);
        if (text) {
            *text = name.isValid() ? name.toString() : QStringLiteral("");
        }
        break;
    }
    case 1: {
        const QVariant date = viewController->objectValueForTableColumn(QStringLiteral("Date"), row);
        if (text) {
            *text = date.isValid() ? date.toString() : QString();
        }
        break;
    }
    case 2: {
        const QVariant schedule = viewController->objectValueForTableColumn(QStringLiteral("Schedule"), row);
        if (schedule.isValid()) {
            if (text) {
                *text = tr("Schedule");
            }
            // Replaces the project's own colour written above, so the schedule column of a
            // scheduled project is dark green whatever colour the project has.
            if (color) {
                *color = QColor(Qt::darkGreen);
            }
            if (image) {
                *image = schedule.value<QPixmap>();
            }
        } else if (text) {
            *text = tr("Manual");
        }
        break;
    }
    default:
        break;
    }
}

bool ICoordinator::indicatorForRowIndex(QWidget*, int row)
{
    if (g_appClosing) {
        return false;
    }
    const CObjPointer<CBackup> project = registry().getBackupAt(row);
    if (project.isNull()) {
        return false;
    }
    // A project queued by the schedule is not marked waiting; the queue itself knows it.
    IBackup* peer = project->getBackupPeer();
    return (peer && peer->isInProcess()) || registry().isBackupQueued(project.get());
}

double ICoordinator::maxBookmarkListHeight()
{
    return mainController ? mainController->maxBookmarkHeight() : 0;
}

bool ICoordinator::wantSelectRow(QWidget*, int row)
{
    if (g_appClosing) {
        return false;
    }
    return setCurrentBackupIndex(row);
}

int ICoordinator::backupCount() const
{
    return registry().getBackupCount();
}

int ICoordinator::newBackupIndex() const
{
    // The new-project entry is taken to be the last one, which loadBackups() sees to. An empty
    // registry gives -1.
    return backupCount() - 1;
}

// Worked out from the registry's selection at each call, so it stays right when projects are added
// or closed; -1 means that none is selected.
int ICoordinator::currentBackupIndex() const
{
    CBackupContainer& reg = registry();
    const CObjPointer<CBackup> current = reg.findFirstSelected();
    return current.isNull() ? -1 : reg.getIndexBackup(current);
}

// The registry changes first, then the view controller is told, and listChanged goes out last, so
// that both find the new selection in place. An index that the registry refuses returns false with
// no notice sent.
bool ICoordinator::setCurrentBackupIndex(int index)
{
    // Choosing the current row again succeeds without any notice. A negative index must not take
    // this way out: with nothing selected the current index is -1 as well, and the request would
    // wrongly count as done.
    if (index == currentBackupIndex() && index >= 0) {
        return true;
    }
    if (!registry().makeSingleSelection(index)) {
        return false;
    }
    if (viewController) {
        viewController->tableViewSelectionDidChange();
    }
    Q_EMIT listChanged();
    return true;
}

void ICoordinator::setCurrentNewBackup()
{
    setCurrentBackupIndex(newBackupIndex());
}

bool ICoordinator::isCurrentNewBackup() const
{
    // With an empty registry both sides are -1, so the answer is true.
    return currentBackupIndex() == newBackupIndex();
}

int ICoordinator::nextBPLItemIndex(int index) const
{
    const int count = backupCount();
    // Wraps at the end: with 4 projects, 3 leads to 4 % 4 = 0. With nothing selected, -1 leads to
    // 0, the first project.
    return count > 0 ? (index + 1) % count : 0;
}

int ICoordinator::prevBPLItemIndex(int index) const
{
    const int count = backupCount();
    // Adding count before taking 1 away keeps the sum from going negative for a valid index, as %
    // would keep the minus sign: with 4 projects, 0 leads to 3 % 4 = 3, and 2 leads to 5 % 4 = 1.
    return count > 0 ? (index + count - 1) % count : 0;
}

void ICoordinator::nextBackup()
{
    setCurrentBackupIndex(nextBPLItemIndex(currentBackupIndex()));
}

void ICoordinator::prevBackup()
{
    setCurrentBackupIndex(prevBPLItemIndex(currentBackupIndex()));
}

void ICoordinator::initFirstBackup()
{
    const int remembered = mainController ? mainController->loadBackupIndexFromPrefs() : -1;
    // The remembered index may come from a time when the list was longer, or be -1 for none;
    // outside the present range the new-project entry is chosen instead.
    if (remembered >= 0 && remembered < backupCount()) {
        setCurrentBackupIndex(remembered);
    } else {
        setCurrentNewBackup();
    }
}

int ICoordinator::addNewBackupProject()
{
    registry().addNewBackupSlot();
    Q_EMIT listChanged();
    return newBackupIndex();
}

// The order matters: the content view is given a null peer before the registry closes the project,
// so it does not go on showing rows of a closed one. The window hears of the change only after the
// new-project entry has been selected.
void ICoordinator::closeCurrentBackup()
{
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    host.reloadContentViewData(nullptr);
    registry().closeSelectedBackups();
    setCurrentNewBackup();
    host.eventChangedCurrentBackup();
    // Sent here as well because setCurrentNewBackup() stays silent when that entry is already the
    // current one or the registry refuses it.
    Q_EMIT listChanged();
}

// Adds the paths through the content controller when there is one, and otherwise straight to the
// project, expanding each path here. Without a selected project, or while the project is being
// worked on, the request is dropped.
void ICoordinator::addFilesToContent(const QStringList& paths)
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull() || isBackupRunning()) {
        return;
    }
    IBContentViewController* content = contentViewController();
    if (!content) {
        for (const QString& path : paths) {
            project->addItemFromDisk(ITemplateTool::expandTilde(path));
        }
    } else {
        // The content controller adds to the project it shows: the current one.
        if (content->getIBackup() != project->getBackupPeer()) {
            content->fullReloadContentData(project->getBackupPeer());
        }
        content->addingFiles(paths);
    }
    // Sent once after the whole batch, so that many dropped files do not cause a refresh each.
    changedCurrentBackupContent();
}

void ICoordinator::addTemplateToContent(const QString& name)
{
    if (isBackupRunning()) {
        return;
    }
    QStringList folders;
    // A resolver that is set has the last word: when it finds no folders, the template tool is not
    // tried after it.
    if (m_templateResolver) {
        folders = m_templateResolver(name);
    } else if (ITemplateTool* tool = templateTool()) {
        folders = tool->templateContent(name);
    }
    if (folders.isEmpty()) {
        IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
        host.logText(tr("The template \"%1\" names no folder that exists here.").arg(name),
                     TextInfoWarning,
                     TextTargetStatusLine | TextTargetLogWindow);
        return;
    }
    addFilesToContent(folders);
}

// Acts on the outline that has the keyboard focus, so a caller that means a certain outline must
// give it the focus first.
void ICoordinator::deleteSelectedContentItem()
{
    QWidget* focus = QApplication::focusWidget();
    IBContentViewController* content = contentViewController();
    const bool details = content && focus && focus == content->detailedContentView();
    // With the focus elsewhere, for example in a text field, a delete command must not remove
    // content rows.
    if (!focus || !(isItMainContentView(focus) || details)) {
        return;
    }
    removeSelectedContentRows(focus);
    if (mainController) {
        mainController->eventChangedCurrentBackup();
    }
}

// Empties the new-project entry only; the content of any other project is left as it is.
void ICoordinator::clearCurrentBackup()
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull() || !registry().isNewBackupSlot(project.get())) {
        return;
    }
    if (IBContentViewController* content = contentViewController()) {
        // The controller may still show another project. Loading this one first makes clear() work
        // on the right rows.
        content->fullReloadContentData(project->getBackupPeer());
        content->clear();
    }
    // Takes out whatever is left, which is everything when there is no content controller. Item 0
    // is removed each time because the rest move down; the loop ends only because removeItem()
    // lowers the count.
    while (project->getItemCount() > 0) {
        project->removeItem(project->getItemAt(0));
    }
    changedCurrentBackupContent();
}

void ICoordinator::changedCurrentBackupContent()
{
    if (g_appClosing) {
        return;
    }
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (!project.isNull() && mainController) {
        mainController->reloadContentViewData(project->getBackupPeer());
    }
    Q_EMIT listChanged();
}

// Unlike changedCurrentBackupContent(), this also reports when no project is selected, with a null
// peer, so that the content view does not keep old rows. The window validates its controls last,
// after the receivers of listChanged have brought the screen up to date.
void ICoordinator::fullReloadBackupData()
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBackupScreenHost& host = mainController ? *mainController : IBackupScreenHost::none();
    host.reloadContentViewData(project.isNull() ? nullptr : project->getBackupPeer());
    Q_EMIT listChanged();
    host.validateControls();
}

bool ICoordinator::isItMainContentView(const QWidget* view) const
{
    return view && view == m_mainContentView;
}

void ICoordinator::setMainContentView(QWidget* view)
{
    m_mainContentView = view;
}

QWidget* ICoordinator::mainContentView() const
{
    return m_mainContentView;
}

// Speaks for the selected project only, going by its peer or by the registry; isQueueRunning()
// tells whether the registry is at work for any project.
bool ICoordinator::isBackupRunning() const
{
    if (g_appClosing) {
        return false;
    }
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBackup* peer = project.isNull() ? nullptr : project->getBackupPeer();
    return (peer && peer->isInProcess()) || registry().isBackupBusy(project.get());
}

bool ICoordinator::isQueueRunning() const
{
    return !g_appClosing && registry().isRunning();
}

// A working queue outranks the project's own state: a project that is ready shows as busy while
// another one is processed. No project, or one without a peer, counts as having no items.
int ICoordinator::mainButtonState() const
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBackup* peer = project.isNull() ? nullptr : project->getBackupPeer();
    const int state = peer ? peer->mainButtonState() : IBackup::ButtonNoItems;
    return isQueueRunning() ? int(IBackup::ButtonBusy) : state;
}

bool ICoordinator::hasContent() const
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull()) {
        return false;
    }
    IBContentViewController* content = contentViewController();
    // The controller's count leaves out rows marked as deleted, so it is preferred, but only while
    // it shows this very project. The last test keeps two null peers from passing as a match.
    if (content && content->getIBackup() == project->getBackupPeer() && project->getBackupPeer()) {
        return content->getTopBackupContentNotDeletedItemCount() > 0;
    }
    return project->getItemCount() > 0;
}

void ICoordinator::mainButtonClickedOn(QWidget*)
{
    clickOnBB();
}

void ICoordinator::backupNow()
{
    clickOnBB();
}

void ICoordinator::clickOnBB()
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBackup* peer = project.isNull() ? nullptr : project->getBackupPeer();
    // The main button shows the current project's state (nothing to do, ready, or stop), and a stop
    // while the queue is at work for any project.
    const int state = mainButtonState();
    if (state == IBackup::ButtonNoItems) {
        return;
    }
    if (state == IBackup::ButtonReady) {
        if (viewController) {
            viewController->build();
        }
    } else if (state == IBackup::ButtonBusy) {
        // Stops the narrowest thing that applies: the current project's own run, else its place in
        // the queue, else the work that the registry is doing for some other project.
        if (peer && peer->isInProcess()) {
            peer->stopTar();
        } else if (registry().isBackupQueued(project.get())) {
            // Queued by the schedule and not yet started: it leaves the queue, as a waiting project
            // that the user stops does.
            registry().removeFromProcessing(project);
        } else {
            registry().stopTar();
        }
    }
    if (mainController) {
        mainController->validateControls();
    }
}

// Returns true only once the location holds the chosen folder. A null location, a cancelled panel
// or a path that is not an existing folder returns false before the location is touched.
bool ICoordinator::chooseDestPathByUser(IBLocation* location)
{
    if (!location) {
        return false;
    }
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (!panel->executePrompt(tr("Choose folder where backup should be stored"),
                              tr("Choose"),
                              location->getFullPath(),
                              true,
                              false,
                              false)) {
        return false;
    }
    const QString path = panel->filename();
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return false;
    }
    location->fillFromFullPath(path);
    return !location->isEmpty();
}

bool ICoordinator::renameBackupByUser(IBackup* peer)
{
    CBackup* project = peer ? dynamic_cast<CBackup*>(peer->getBackup()) : nullptr;
    if (!project) {
        return false;
    }
    // The engine's own loop: the input sheet, then numbered tries while the name is taken, and a new
    // new-project entry when the entry was named.
    const bool renamed = project->renameNewProjectByUser();
    // The window is told only of a rename that took place, while listChanged goes out even when
    // the user gave up.
    if (renamed && mainController) {
        mainController->eventChangedCurrentBackup();
    }
    Q_EMIT listChanged();
    return renamed;
}

QColor ICoordinator::backupColorAt(int row) const
{
    const CObjPointer<CBackup> project = registry().getBackupAt(row);
    if (project.isNull()) {
        return {};
    }
    const std::optional<CBColor> color = project->getColor();
    return color ? QColor::fromRgbF(color->red, color->green, color->blue, color->alpha) : QColor();
}

void ICoordinator::setCurrentBackupColor(const QColor& color)
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull()) {
        return;
    }
    // An invalid colour means no colour: it is stored as an empty optional, which backupColorAt()
    // turns back into an invalid QColor.
    if (color.isValid()) {
        project->setColor(
            CBColor {float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF())});
    } else {
        project->setColor(std::nullopt);
    }
    Q_EMIT listChanged();
}

bool ICoordinator::isScheduleTabSelected() const
{
    return IBSettingsViewController::isSharedScheduleTabShown();
}

QColorDialog* ICoordinator::sharedColorPanel()
{
    // The QPointer becomes null if the dialog is destroyed elsewhere, so the next call builds a
    // new one instead of handing out a dangling pointer.
    static QPointer<QColorDialog> panel;
    if (!panel) {
        panel = new QColorDialog;
        panel->setObjectName(QStringLiteral("colorPanel"));
        // Without buttons there is no moment of acceptance, so whoever uses the chosen colour has
        // to follow the dialog's change signal.
        panel->setOption(QColorDialog::NoButtons, true);
        panel->setOption(QColorDialog::DontUseNativeDialog, true);
    }
    return panel;
}

void ICoordinator::setBackupColor()
{
    QColorDialog* panel = sharedColorPanel();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

bool ICoordinator::mayMainWindowClose()
{
    return mainController ? mainController->mayMainWindowClose() : true;
}

void ICoordinator::actNewBackup()
{
    if (mainController) {
        mainController->showStowen();
    }
    setCurrentNewBackup();
}

void ICoordinator::reloadList()
{
    Q_EMIT listChanged();
}

void ICoordinator::removeSelectedContentRows(QWidget* outline)
{
    auto* view = qobject_cast<QTreeView*>(outline);
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBContentViewController* content = contentViewController();
    if (!view || !content || project.isNull() || isBackupRunning()) {
        return;
    }
    // The controller may not have caught up with the selection yet. Its rows would then belong to
    // another project, so the request is dropped.
    if (content->getIBackup() != project->getBackupPeer()) {
        return;
    }
    content->removeSelectedBy(view);
    changedCurrentBackupContent();
}

IBContentViewController* ICoordinator::contentViewController() const
{
    return m_contentViewController;
}

// Made on first use with the coordinator as QObject parent, which destroys it. It is a controller
// apart from the one for the main list, so each can show a project of its own.
IBContentViewController* ICoordinator::restoreDetailsViewController()
{
    if (!m_restoreDetailsViewController) {
        m_restoreDetailsViewController = new IBContentViewController(this);
        m_restoreDetailsViewController->setObjectName(QStringLiteral("restoreDetailsViewController"));
        // Copied once, when the controller is made, so mainController has to be set before the
        // first call; this method does not pass on a later change.
        m_restoreDetailsViewController->mainController = mainController;
        m_restoreDetailsViewController->m_TT = templateTool();
    }
    return m_restoreDetailsViewController;
}

// Null until contentView() has built the screen.
IDetailedContentDrawerController* ICoordinator::detailedContentDrawerController() const
{
    return m_screen ? m_screen->detailedContentDrawer : nullptr;
}

ITemplateTool* ICoordinator::templateTool()
{
    if (!m_templateTool) {
        m_templateTool = std::make_unique<ITemplateTool>();
    }
    return m_templateTool.get();
}

CBackupItem* ICoordinator::firstSelectedContentItem() const
{
    IBContentViewController* content = contentViewController();
    auto* view = qobject_cast<QTreeView*>(mainContentView());
    BackupContentModel* model = content ? content->modelOf(view) : nullptr;
    if (!model || !view->selectionModel()) {
        return nullptr;
    }
    QModelIndexList rows = view->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        return nullptr;
    }
    // Qt promises no order for selected rows, so they are sorted by their number within their
    // parent and the lowest is taken.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    IBackupItem* row = model->companionAt(rows.first());
    // A template row stands for a group of member rows, so there is no single item to hand back,
    // even if ordinary rows are selected after it.
    if (!row || row->isTemplate()) {
        return nullptr;
    }
    return row->getBackupItem();
}

QAbstractItemView* ICoordinator::outlineWithSelectedRows() const
{
    // Rows are removed from the content list and from the details outline alike; a closed drawer's
    // leftover selection does not count.
    IBContentViewController* content = contentViewController();
    QAbstractItemView* details = content ? content->detailedContentView() : nullptr;
    if (details && !details->isVisible()) {
        details = nullptr;
    }
    // The main list is asked first, so when both outlines have selected rows, those of the main
    // list are the ones meant.
    for (QAbstractItemView* view : {qobject_cast<QAbstractItemView*>(mainContentView()), details}) {
        if (view && view->selectionModel() && view->selectionModel()->hasSelection()) {
            return view;
        }
    }
    return nullptr;
}

bool ICoordinator::hasSelectedContentRows() const
{
    return outlineWithSelectedRows() != nullptr;
}

// Needs m_screen, so contentView() calls it only after building the screen. A second call changes
// nothing, and mainController must be set by the first one because it is copied here.
void ICoordinator::makeContentControllers()
{
    if (m_contentViewController) {
        return;
    }
    m_contentViewController = new IBContentViewController(this);
    m_contentViewController->setObjectName(QStringLiteral("contentViewController"));
    m_contentViewController->mainController = mainController;
    m_contentViewController->m_TT = templateTool();
    m_contentViewController->setMainContentView(m_screen->mainContentView);
    m_screen->detailedContentDrawer->setContentController(m_contentViewController);
    m_contentViewController->setupView();
}

// The icon that comes with a dropped template is not needed, as the folders are found by name
// alone.
void ICoordinator::addTemplateToContent(const QString& name, const QPixmap& icon)
{
    Q_UNUSED(icon);
    addTemplateToContent(name);
}

void ICoordinator::loadBackups()
{
    CBackupContainer& reg = registry();
    const int count = reg.getBackupCount();
    // The list has to end with a new-project entry, because newBackupIndex() and its callers take
    // the last place for it. The count is tested first, since an empty registry would otherwise be
    // asked for place -1.
    if (count == 0 || !reg.isNewBackupSlot(reg.getBackupAt(count - 1).get())) {
        addNewBackupProject();
    }
    initFirstBackup();
    if (viewController) {
        // Needed even after initFirstBackup(): setCurrentBackupIndex() does not tell the view
        // controller anything when the wanted row is already the current one.
        viewController->syncSelectionWithData();
    }
    Q_EMIT listChanged();
}

BackupViewSet* ICoordinator::screen() const
{
    return m_screen;
}

IVXMainViewSet ICoordinator::mainViewSet()
{
    // Called for its effect, not its result: it builds the screen on first use, so that m_screen
    // can be used on the next line.
    contentView();
    return m_screen->viewSet(this);
}

// Builds and wires the screen on the first call and returns the same widget from then on. The
// outline and the content controllers come before the menu, the connections and the first refresh,
// which all work with them. A mainController should be set beforehand, as the context menu is made
// only here.
QWidget* ICoordinator::contentView()
{
    if (m_screen) {
        return m_screen;
    }
    m_screen = new BackupViewSet;
    backupList = m_screen->backupList;
    backupList->setDataSource(this);
    backupList->setReceiver(this);
    backupList->setDropHandler([this](const QStringList& paths) {
        // The view controller is looked up at the moment of the drop, so it may be set after the
        // screen is built; until then drops are refused.
        return viewController && viewController->acceptDrop(paths);
    });
    connect(backupList.data(), &IVXBookmarkListView::renameRequested, this, [this](int row) {
        const CObjPointer<CBackup> project = registry().getBackupAt(row);
        if (project.isNull() || isBackupRunning()) {
            return;
        }
        // The editor renames the project it was opened for, wherever that stands in the list by then, and
        // ends once another project is the current one.
        const auto renamed = [this, project](const QString& name) {
            const int at = registry().getIndexBackup(project);
            // A negative place means that the project left the list while its name was being
            // edited; the typed name is then discarded.
            if (at < 0 || g_appClosing) {
                return;
            }
            if (viewController) {
                viewController->setObjectValue(name, QStringLiteral("Backups"), at);
            }
            if (mainController) {
                mainController->eventChangedCurrentBackup();
            }
            Q_EMIT listChanged();
        };
        const auto stillCurrent = [project] {
            return registry().findFirstSelected().get() == project.get();
        };
        backupList->beginEditing(row, project->getName(), renamed, stillCurrent);
    });
    connect(backupList.data(), &IVXBookmarkListView::removeRequested, this, [this] {
        if (mainController) {
            mainController->performCommand(QStringLiteral("removeSelected:"));
        }
    });
    m_screen->processIndicator->setReceiver(this);
    IDDOutlineView* outline = m_screen->mainContentView;
    setMainContentView(outline);
    makeContentControllers();
    // The list's context menu: the window's content commands, those for the chosen rows first.
    if (mainController) {
        QMenu* menu = mainController->commandMenu({QStringLiteral("deleteContentMenuItem:"),
                                                   QStringLiteral("actRevealInFinderContentItem:"),
                                                   QString(),
                                                   QStringLiteral("addContentMenuItem:"),
                                                   QStringLiteral("showContentDetails:")},
                                                  outline);
        if (menu) {
            menu->setObjectName(QStringLiteral("_contentMenu"));
            m_contentViewController->setContentMenu(menu);
        }
    }
    outline->setBusyCheck([this] {
        return isBackupRunning();
    });
    // Qt calls receivers in the order they were connected, so the list has its new rows before
    // refreshScreen() brings the rest into line.
    connect(this, &ICoordinator::listChanged, backupList.data(), &IVXBookmarkListView::reloadData);
    connect(this, &ICoordinator::listChanged, this, &ICoordinator::refreshScreen);
    connect(outline, &IDDOutlineView::filesDropped, this, [this](const QStringList& paths) {
        if (!isBackupRunning()) {
            addFilesToContent(paths);
        }
    });
    connect(outline, &IDDOutlineView::templateDropped, this, [this](const QString& name, const QPixmap& icon) {
        addTemplateToContent(name, icon);
    });
    // Makes a click handler for a window command. Only the bare pointer to the name is kept until
    // the click, so pass string literals, which last as long as the program. Without a main
    // controller the click does nothing.
    const auto command = [this](const char* name) {
        return [this, name] {
            if (mainController) {
                mainController->performCommand(QString::fromLatin1(name));
            }
        };
    };
    connect(m_screen->addContentSegment, &QToolButton::clicked, this, command("addContentMenuItem:"));
    connect(m_screen->deleteContentSegment, &QToolButton::clicked, this, [this] {
        // The button removes the rows chosen in the list, or else those chosen in the open details outline.
        QAbstractItemView* outline = outlineWithSelectedRows();
        (outline ? static_cast<QWidget*>(outline) : m_screen->mainContentView)->setFocus();
        if (mainController) {
            mainController->performCommand(QStringLiteral("deleteContentMenuItem:"));
        }
    });
    connect(m_screen->_viewContentButton, &QPushButton::clicked, this, command("showContentDetails:"));
    connect(m_screen->_propertiesButton, &QPushButton::clicked, this, command("showProperties:"));
    connect(m_screen->btnRestoreBackup, &QPushButton::clicked, this, command("restoreFromBackupButton:"));
    connect(m_screen.data(), &BackupViewSet::deleteRequested, this, [this](QAbstractItemView* outline) {
        // The focus has to move first, because deleteSelectedContentItem() removes rows only from
        // the outline that has it.
        outline->setFocus();
        if (mainController) {
            mainController->performCommand(QStringLiteral("deleteContentMenuItem:"));
        } else {
            deleteSelectedContentItem();
        }
    });
    connect(m_screen.data(), &BackupViewSet::templateChosen, this, [this](const QString& name) {
        // addTemplateToContent() would ignore the request without a sign while a backup runs; the
        // beep tells the user that it was refused.
        if (isBackupRunning()) {
            QApplication::beep();
            return;
        }
        addTemplateToContent(name);
        if (mainController) {
            mainController->validateControls();
        }
    });
    connect(m_screen.data(), &BackupViewSet::filesDropped, this, [this](const QStringList& paths) {
        if (!isBackupRunning()) {
            addFilesToContent(paths);
        }
    });
    // A Qt view gets a new selection model whenever its model is set, so this connection serves
    // only the model in place by now. Giving the outline another one later means connecting again.
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (mainController) {
            mainController->validateControls();
        }
    });
    m_screen->dragItemTitleView->setText(tr("Drag the items you need to backup below"));
    // The connections above only catch later changes, so the present state is filled in once by
    // hand.
    refreshScreen();
    return m_screen;
}

void ICoordinator::refreshScreen()
{
    if (!m_screen || g_appClosing) {
        return;
    }
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    m_screen->contentTitle->setText(project.isNull() ? QString() : project->getName());
    if (IBContentViewController* content = contentViewController()) {
        IBackup* peer = project.isNull() ? nullptr : project->getBackupPeer();
        // A new project, or rows that no longer stand for the project's items (made for another project,
        // added, removed, or all replaced by a full read), are read afresh; otherwise the rows stay (with
        // the outline's open folders) and only their values are read again.
        if (content->getIBackup() != peer || !content->rowsAreCurrent()) {
            content->fullReloadContentData(peer);
        } else {
            content->reloadContentData(peer);
        }
    }
    // Comes last because hasContent() counts the controller's rows, which must already be those of
    // the selected project.
    validateControls();
}

void ICoordinator::validateControls()
{
    if (!m_screen || g_appClosing) {
        return;
    }
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    IBackup* peer = project.isNull() ? nullptr : project->getBackupPeer();
    // An empty registry counts as busy, which turns off the buttons that would need a project to
    // work on.
    const bool busy = isBackupRunning() || backupCount() == 0;
    const bool content = hasContent();
    m_screen->addContentSegment->setEnabled(!busy);
    m_screen->deleteContentSegment->setEnabled(content && !busy);
    // Looking at the content changes nothing, so unlike its neighbours this button stays available
    // while a backup runs.
    m_screen->_viewContentButton->setEnabled(content);
    m_screen->_propertiesButton->setEnabled(!busy);
    if (!project.isNull()) {
        // A restore would join the queue while it works for other projects: offered only once it is idle.
        m_screen->btnRestoreBackup->setEnabled(!busy && !isQueueRunning() && project->getArchCount() > 0);
    }
    const int state = mainButtonState();
    m_screen->processIndicator->setStateButton(state, peer ? peer->indicatorPosition() : 0);
    m_screen->processIndicator->setToolTip(state == IBackup::ButtonBusy ? tr("Stop") : tr("Backup Now"));
}
