/*
 * Connects the synchroniser and cloner screen with the list of projects behind it. User actions
 * arrive through receivers and Qt signals, change the current project or ask the list to run it,
 * and mostly end in eventProjectPropertyChanged(), which loads the project back into the controls.
 * Status changes come the other way, from the list through eventChangedProjectStatus(), and update
 * the main button. Which project is current depends on the current type, clone or synchronise, so
 * it is looked up anew for every command instead of being stored here. Once closing has begun
 * synchronContainer() gives null, and the handlers built on it do nothing.
 */
#include "Synchronizer/Interface/ISynchronizeController.h"

#include "Dialogs/IInputDialog.h"
#include "Dialogs/IOpenDialog.h"
#include "Platform/Bundle/Bundle.h"
#include "NewInterface/IVXBookmarkListView.h"
#include "NewInterface/IVXProcessIndicatorView.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Platform/Widgets/SkinImages.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/ILogDrawerController.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Stowen/Tasks/CBackuptorOperation.h"
#include "Synchronizer/Cloning/ICloneContentTree.h"
#include "Synchronizer/Interface/CloneContentModel.h"
#include "Synchronizer/Interface/DataSource.h"
#include "Synchronizer/Interface/FileSystemItem.h"
#include "Synchronizer/Interface/IClonePropertiesController.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"
#include "Synchronizer/Interface/IVXSynchronizerTopPanel.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Tasks/ISynchronProcessor.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

namespace {

// Set by the constructor and cleared by the destructor, so it is null before the first controller
// exists. A later controller replaces an earlier one.
ISynchronizeController* s_shared = nullptr;

// The date follows the user's locale, but the time is fixed to 24 hours with seconds, so five past
// nine in the evening reads 21:05:00 everywhere.
QString lastDateText(const QDateTime& date)
{
    const QLocale locale;
    return locale.toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + date.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// The order matters here: the models and the menu exist before connectScreen() hands them to the
// view, and the list comes after the view. Until the list is set, synchronContainer() gives null
// and the project list view is told that there are no rows.
ISynchronizeController::ISynchronizeController(std::unique_ptr<ISynchronContainer> list, QObject* parent)
    : QObject(parent)
    , m_router(this)
{
    m_view = new SynchronizerScreenView();
    m_dataSource = new DataSource(this);
    m_cloneTree = std::make_unique<ICloneContentTree>();
    m_cloneModel = new CloneContentModel(m_cloneTree.get(), this);
    m_contextMenu = new QMenu(m_view);
    m_contextMenu->setObjectName(QStringLiteral("topPanelContextMenu"));
    connectScreen();

    // Waking up.
    s_shared = this;
    // The link text is passed a second time on its own, with the same translation as inside the
    // sentence, so that it matches the part in brackets.
    setCloneParamStatusString(tr("%1 (%2)").arg(tr("Select source and destination"), tr("help")),
                              tr("help"),
                              QStringLiteral("select_disks"));
    m_view->ivCloneParamsStatusIcon->setPixmap(
        SkinImages::pixmap(QStringLiteral("CloneStatus_warning"), QSize(16, 16), m_view->devicePixelRatioF()));
    fillActiveDiskArray();
    m_view->viewProcessIndicator->setToolTip(tr("Synchronize Now"));
    // The timer may start before the list exists: its ticks need the event loop, and the first is
    // due ten seconds from now.
    startSchedule();
    setupDiskContentView();

    // A list that is handed in keeps the runner it came with. Only the list created here is given
    // an ISynchronProcessor.
    if (list) {
        m_synchronContainer = std::move(list);
    } else {
        m_synchronContainer = std::make_unique<ISynchronContainer>();
        m_synchronContainer->setRunner(std::make_unique<ISynchronProcessor>());
    }
    // Both lists of hidden items belong to the container, so the tree can get them only now that
    // the container exists.
    m_cloneTree->setHiddensList(m_synchronContainer->volumeHiddensList(), m_synchronContainer->defaultHiddensList());
    // The list learns its host before initFirstSynchron(), so that this controller is already in
    // place for whatever the list reports from then on.
    m_synchronContainer->setInterfaceController(this);
    m_synchronContainer->initFirstSynchron();
    // The temporary pointer lives until the call returns, so the raw pointer stays valid for its
    // whole length. With no current project this passes null, which empties the controls.
    loadSettingsFromSynchron(currentSynchron().get());
    reloadList();

    connect(MountWatcher::shared(), &MountWatcher::mountsChanged, this, &ISynchronizeController::eventDeviceListChanged);
    // The default sheets: the first serves synchronisations, the second clones. Setting them also
    // shows the settings button that connectScreen() hid. A later call of setPropertiesSheets()
    // replaces both.
    setPropertiesSheets(
        [](ISynchron* project) {
            return ISynchronPropertiesController::sharedSynchronPropertiesController()->showWindowFor(project);
        },
        [](ISynchron* project) {
            return IClonePropertiesController::sharedClonePropertiesController()->showWindowFor(project);
        });
}

// Cuts the ties that lead back here before the members go. The list is destroyed after this body
// has run, so it must no longer hold a pointer to a controller that is half gone.
ISynchronizeController::~ISynchronizeController()
{
    // If a newer controller has taken the shared place, it has to stay there.
    if (s_shared == this) {
        s_shared = nullptr;
    }
    if (m_synchronContainer) {
        m_synchronContainer->setInterfaceController(nullptr);
    }
    m_cloneTree->setItemChanged({});
    // The view is held by a QPointer, which turns null if a parent widget has deleted it already;
    // deleting null does nothing. The context menu is a child of the view and goes with it.
    delete m_view.data();
}

ISynchronizeController* ISynchronizeController::shared()
{
    return s_shared;
}

// Needs the data source, the clone model and the context menu to exist already, because it passes
// them to the view.
void ISynchronizeController::connectScreen()
{
    SynchronizerScreenView* v = m_view;
    v->bmlSynchronList->setDataSource(this);
    v->bmlSynchronList->setReceiver(this);
    v->ovFolderComparer->setModel(m_dataSource);
    v->ovFolderComparer->header()->setStretchLastSection(true);
    v->ovFolderComparer->setColumnWidth(DataSource::ColumnName, 260);
    v->ovFolderComparer->setColumnWidth(DataSource::ColumnDirection, 70);
    v->ovDiskContent->setModel(m_cloneModel);
    v->viewTopPanel->setReceiver([this](QWidget* sender) {
        mainButtonClickedOn(sender);
    });
    v->viewTopPanel->setDropHandler([this](int side, const QString& path) {
        folderDropped(side, path);
    });
    v->viewTopPanel->setContextMenu(m_contextMenu);
    QAction* choose = m_contextMenu->addAction(tr("Choose Folder..."));
    // The object names are keys: validateMenuItems() finds the items by them, since the visible
    // texts are translated. A name changed here has to be changed there too.
    choose->setObjectName(QStringLiteral("actChooseFolderItem"));
    connect(choose, &QAction::triggered, this, &ISynchronizeController::actChooseFolderItem);
    QAction* reveal = m_contextMenu->addAction(tr("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("actRevealInFinderItem"));
    connect(reveal, &QAction::triggered, this, &ISynchronizeController::actRevealInFinderItem);
    connect(m_contextMenu, &QMenu::aboutToShow, this, &ISynchronizeController::validateMenuItems);

    v->viewProcessIndicator->setReceiver(this);
    connect(v->btnSynchAnalyze, &QPushButton::clicked, this, &ISynchronizeController::actSynchAnalyze);
    connect(v->btnCreateSynchron, &QToolButton::clicked, this, &ISynchronizeController::actCreateSynchron);
    connect(v->btnDeleteSynchron, &QToolButton::clicked, this, &ISynchronizeController::actDeleteSynchron);
    connect(v->btnProperties, &QPushButton::clicked, this, &ISynchronizeController::showSynchronProperties);
    // Stays hidden until setPropertiesSheets() supplies at least one sheet to open.
    v->btnProperties->setVisible(false);
    // QComboBox emits activated for a choice of the user and not when code changes the index, so
    // filling the pop-ups does not look like picking a disk.
    connect(v->ppbChooseSourceDisk, qOverload<int>(&QComboBox::activated), this, [this] {
        actChooseSourceDisk();
    });
    connect(v->ppbChooseDestinationDisk, qOverload<int>(&QComboBox::activated), this, [this] {
        actChooseDestinationDisk();
    });
    connect(v->tvCloneParamsStatus, &QLabel::linkActivated, this, [this] {
        openHelpPage(QStringLiteral("cloning_messages.html"));
    });
    // The tree is told which folders open and close, so the expanded state is known outside the
    // view and can be put back after a reload.
    connect(v->ovDiskContent, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        m_cloneTree->itemDidExpand(m_cloneModel->itemAt(index));
    });
    connect(v->ovDiskContent, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        m_cloneTree->itemWillCollapse(m_cloneModel->itemAt(index));
    });
}

// One sheet is enough to show the button. If the sheet for the current project's type is the
// missing one, showSynchronProperties() returns without doing anything.
void ISynchronizeController::setPropertiesSheets(PropertiesSheet synchronization, PropertiesSheet clone)
{
    m_synchronSheet = std::move(synchronization);
    m_cloneSheet = std::move(clone);
    if (m_view) {
        m_view->btnProperties->setVisible(m_synchronSheet || m_cloneSheet);
    }
}

// Callers have to expect null. The methods that must still work during closing, such as
// terminateProcess() and savePreferences(), use m_synchronContainer directly instead.
ISynchronContainer* ISynchronizeController::synchronContainer() const
{
    // Nothing is handed out while the application closes: the list is being saved and torn down.
    if (g_appClosing || m_closing) {
        return nullptr;
    }
    return m_synchronContainer.get();
}

// Gives an empty pointer while the application closes, so a test of the result covers both "no
// project" and "closing".
CObjPointer<ISynchron> ISynchronizeController::currentSynchron() const
{
    ISynchronContainer* list = synchronContainer();
    return list ? list->currentSynchronByType(ISynchronContainer::currentSyncType()) : CObjPointer<ISynchron>();
}

int ISynchronizeController::currentSyncType() const
{
    return ISynchronContainer::currentSyncType();
}

QWidget* ISynchronizeController::contentView()
{
    return m_view;
}

// Once the view is gone the caller gets an empty set instead of pointers to deleted widgets.
IVXMainViewSet ISynchronizeController::mainViewSet()
{
    return m_view ? m_view->viewSet(this) : IVXMainViewSet();
}

void ISynchronizeController::reloadList()
{
    if (m_view) {
        m_view->bmlSynchronList->reloadData();
    }
}

// ---------------------------------------------------------------------------------------------------
// Function kits and project events

void ISynchronizeController::setMode(int)
{
    // The number passed in is not used. The handlers ask currentSyncType() instead, so the
    // function kit must have been switched before this call.
    eventFunctionKitChanged();
    eventProjectPropertyChanged();
}

void ISynchronizeController::eventFunctionKitChanged()
{
    reloadList();
    eventProjectChanged();
}

void ISynchronizeController::eventProjectListChanged()
{
    eventProjectChanged();
}

// Type 1 shows the clone page. Any other value, a negative one included, falls back to the
// synchronisation page.
void ISynchronizeController::validateControls(int type)
{
    if (m_view) {
        m_view->tvSyncModeContaiter->setCurrentIndex(type == 1 ? 1 : 0);
        m_view->viewProcessIndicator->setToolTip(type == 1 ? tr("Clone Now") : tr("Synchronize Now"));
    }
}

// Chooses the page for the current type first and then loads the project into it. The view is
// tested on its own, because the container can exist without it.
void ISynchronizeController::eventProjectChanged()
{
    if (!synchronContainer()) {
        return;
    }
    validateControls(currentSyncType());
    eventProjectPropertyChanged();
    if (m_view) {
        m_view->changeTrackingRect();
    }
}

// The common refresh after a change to the current project: list rows, status line, controls,
// folder contents, title and buttons. A method that changes a project can set the value and call
// this, without touching the widgets itself.
void ISynchronizeController::eventProjectPropertyChanged()
{
    if (!synchronContainer() || !m_view) {
        return;
    }
    reloadList();
    const CObjPointer<ISynchron> project = currentSynchron();
    if (project) {
        // Comes before loadSettingsFromSynchron(), which may replace this text, for instance with
        // the reason why the project cannot start.
        setStatusText(project->lastStatusString());
        loadSettingsFromSynchron(project.get());
        // Must follow loadSettingsFromSynchron(): the folder comparison takes its paths and
        // direction from the top panel, which that call has just filled.
        eventProjectFolderChanged();
        m_view->contentTitle->setText(project->name());
    } else {
        loadSettingsFromSynchron(nullptr);
        m_view->contentTitle->clear();
    }
    // The new-project row counts as a current project but cannot be deleted. Its properties can be
    // opened, so that button asks only for a project.
    const bool hasProject = project && !synchronContainer()->isNewSynchron(project.get());
    m_view->btnDeleteSynchron->setEnabled(hasProject);
    m_view->btnProperties->setEnabled(bool(project));
}

void ISynchronizeController::eventProjectFolderChanged()
{
    if (!synchronContainer() || !m_view) {
        return;
    }
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project) {
        return;
    }
    // A clone shows the content tree and leaves the folder comparison alone. The outline is
    // rebuilt only when needReloadFolderContent() asks for it, and its open folders are then
    // restored, since a rebuild loses them.
    if (project->synchronType() == ISynchronTypeClone) {
        m_cloneTree->setProject(project.get());
        if (needReloadFolderContent()) {
            m_cloneModel->reload();
            restoreExpandedFolders();
        }
        return;
    }
    IVXSynchronizerTopPanel* panel = m_view->viewTopPanel;
    // Switched off first and on again only for a project that is ready, so an analysis cannot be
    // started for folders that are not set up.
    m_view->btnSynchAnalyze->setEnabled(false);
    if (project->isReady()) {
        m_dataSource->setFolders(panel->firstFolder(), panel->secondFolder(), panel->direction());
        m_view->btnSynchAnalyze->setEnabled(true);
    } else {
        // Empty paths clear the comparison, so the rows of the project shown before do not stay on
        // screen under this one.
        m_dataSource->setFolders(QString(), QString(), panel->direction());
    }
    // actSynchAnalyze() leaves this setting on. It is reset before the tree is filled, or an
    // ordinary refresh after an analysis would ask for a full one as well.
    FileSystemItem::setNeedFullAnalyze(false);
    m_dataSource->fillFileItemsTree();
}

// The state is kept as well as drawn, because mainButtonClickedOn() decides by it: 1 starts the
// project, 2 stops it, and with any other value, such as the 0 used for a project that is not
// ready, a click does nothing.
void ISynchronizeController::updateMainButton(int state, double percent)
{
    if (!m_view) {
        return;
    }
    m_buttonState = state;
    IVXProcessIndicatorView* button = m_view->viewProcessIndicator;
    const bool clone = currentSyncType() == ISynchronTypeClone;
    button->setStateButton(state, percent);
    button->setToolTip(state == 2 ? tr("Stop") : clone ? tr("Clone Now") : tr("Synchronize Now"));
}

// Null empties the panel and disarms the main button. A project may be passed only while
// synchronContainer() gives a list, because the last branch uses it without a test; projects from
// currentSynchron() meet this.
void ISynchronizeController::loadSettingsFromSynchron(ISynchron* project)
{
    if (!m_view) {
        return;
    }
    IVXSynchronizerTopPanel* panel = m_view->viewTopPanel;
    if (!project) {
        panel->setFirstFolder(QString());
        panel->setSecondFolder(QString());
        panel->setDirection(0);
        updateMainButton(0, 0);
        return;
    }
    bool ready = true;
    if (project->synchronType() == ISynchronTypeSynchronize) {
        panel->setFirstFolder(project->firstFolder());
        panel->setSecondFolder(project->secondFolder());
        panel->setDirection(project->direction());
        panel->verifyFolders();
    } else {
        // The flag covers just the filling of the two pop-ups. The status of the pair is worked
        // out afterwards, when both ends are in place.
        m_loadingControls = true;
        setupDiskList(m_view->ppbChooseSourceDisk, project, true);
        setupDiskList(m_view->ppbChooseDestinationDisk, project, false);
        m_loadingControls = false;
        ready = defineCloneParamsStatus(project);
    }
    QString reason;
    // The project is asked only if the clone check passed. When that check fails, reason stays
    // empty, and the status line then shows just what the project itself last said.
    if (ready && project->isReadyForInterface(&reason)) {
        if (!project->isInProcess()) {
            m_router.sendTextInfo(tr("Ready"), TextInfoStatusOnly, TextTargetStatusLine, nullptr);
        } else {
            m_router.sendTextInfo(project->lastStatusString(), TextInfoSeparator, TextTargetStatusLine, nullptr);
        }
        updateMainButton(project->mainButtonState(), project->indicatorPosition());
    } else {
        // Why the project cannot start now, where the project has not said anything of its own.
        const QString last = project->lastStatusString();
        // The condition is the whole "or" expression. A project with the last status "Stopped"
        // shows that; one with no status shows the reason; a new project shows its own text even
        // when it is empty, so an untouched row does not open with a complaint.
        setStatusText(!last.isEmpty() || synchronContainer()->isNewSynchron(project) ? last : reason);
        updateMainButton(0, 0);
    }
}

// Called for any project, not just the one on screen. The main button belongs to the current
// project, so changes of the others must not reach it; a busy change redraws the list, where every
// project has its row.
void ISynchronizeController::eventChangedProjectStatus(ISynchron* project)
{
    if (!project || !synchronContainer()) {
        return;
    }
    switch (project->lastStateChange()) {
    case ISynchronChangeBusy:
        // The rows have to be read again because indicatorForRowIndex() answers from the project's
        // present state.
        reloadList();
        if (m_view) {
            m_view->viewProcessIndicator->update();
        }
        break;
    // Progress moves the button alone. A full refresh at this point would reload the folder views
    // with each step.
    case ISynchronChangeBusyCurrent:
    case ISynchronChangeProgress:
        if (project->isSelected()) {
            updateMainButton(project->mainButtonState(), project->indicatorPosition());
        }
        break;
    // The button is set at once, and the full refresh then loads the rest. That refresh sets the
    // button again, this time taking into account whether the project is ready to start.
    case ISynchronChangeSelected:
    case ISynchronChangeEnd:
        if (project->isSelected()) {
            updateMainButton(project->mainButtonState(), project->indicatorPosition());
            eventProjectChanged();
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Log router

void ISynchronizeController::sendTextInfo(const QString& text,
                                          TextInfoType type,
                                          unsigned char target,
                                          const ILogSender* sender)
{
    // Only synchronisation and cloning projects count as senders here.
    const ILogSender* project = dynamic_cast<const ISynchron*>(sender) ? sender : nullptr;
    // Text from any other sender, or from none, still goes out, but with a null sender. A
    // dynamic_cast of null gives null, so that case needs no test.
    m_router.sendTextInfo(text, type, target, project);
}

// Log lines may end in line breaks that would add empty lines to the label: "Done" followed by two
// breaks becomes "Done". Breaks inside the text are kept.
void ISynchronizeController::setStatusText(const QString& text)
{
    if (m_view) {
        QString line = text;
        while (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
        m_view->tfStatus->setText(line);
        m_view->tfStatus->setToolTip(line);
    }
}

void ISynchronizeController::appendLog(const QString& text)
{
    ILogDrawerController::sharedLogWindowController()->appendLog(text);
}

void ISynchronizeController::showLog()
{
    ILogDrawerController* log = ILogDrawerController::sharedLogWindowController();
    log->show();
    log->raise();
}

// ---------------------------------------------------------------------------------------------------
// Project list

int ISynchronizeController::numberOfItemsInBookmarkListView(QWidget*)
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    // A negative type means that no list applies, so the view gets no rows. The count includes the
    // new-project row, which setCurrentNewSynchron() expects to be the last.
    return list && type >= 0 ? list->countOfSynchronsByType(type) : 0;
}

int ISynchronizeController::selectedRowIndexInBookmarkListView(QWidget*)
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    return list && type >= 0 ? list->currentSynchronIndexByType(type) : 0;
}

void ISynchronizeController::valuesForColumnIndex(QWidget*,
                                                  int column,
                                                  int row,
                                                  QColor* color,
                                                  QString* text,
                                                  QPixmap* image)
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    // On an early return the outputs are left as the caller set them. The text pointer is
    // required, while colour and image may be null.
    if (!list || !text || type < 0) {
        return;
    }
    const CObjPointer<ISynchron> project = list->synchronByIndex(row, type);
    if (!project) {
        return;
    }
    if (color) {
        // Written only if the project has a colour of its own; otherwise the colour the caller put
        // in stays.
        if (const std::optional<CBColor> c = project->getColor()) {
            *color = QColor::fromRgbF(c->red, c->green, c->blue, c->alpha);
        }
    }
    switch (column) {
    // Rows count from 0 but are shown from 1: row 2 named "Photos" reads "3. Photos". The name is
    // inserted last, so a "%1" typed in a name stays as it is. The new-project row has no number.
    case 0:
        *text = list->isNewSynchron(project.get()) ? project->name()
                                                   : QStringLiteral("%1. %2").arg(row + 1).arg(project->name());
        break;
    case 1:
        *text = project->lastSyncDate().isValid() ? lastDateText(project->lastSyncDate()) : tr("Never done");
        break;
    case 2:
        *text = tr("Manual");
        // The image is overwritten with an empty one for a project without a schedule, so a pixmap
        // reused from the row before does not keep its icon.
        if (image) {
            *image = project->isScheduled() ? SkinImages::pixmap(QStringLiteral("schedule"), QSize(14, 14)) : QPixmap();
        }
        break;
    default:
        break;
    }
}

bool ISynchronizeController::indicatorForRowIndex(QWidget*, int row)
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    if (!list || type < 0) {
        return false;
    }
    const CObjPointer<ISynchron> project = list->synchronByIndex(row, type);
    // A project waiting for its turn counts as in process but is not yet working, so its row shows
    // no activity.
    return project && project->isInProcess() && project->currentOperation() != CBOperationWaiting;
}

bool ISynchronizeController::wantSelectRow(QWidget*, int row)
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    // Answers whether the list accepted the row, so the view can keep its old selection when it
    // did not.
    return list && type >= 0 && list->setCurrentSynchronByIndex(row, type);
}

// ---------------------------------------------------------------------------------------------------
// Main button and top panel

void ISynchronizeController::mainButtonClickedOn(QWidget* sender)
{
    ISynchronContainer* list = synchronContainer();
    if (!list || !m_view) {
        return;
    }
    if (sender == m_view->viewProcessIndicator) {
        // Decides by the state last drawn, so a click does what the button showed at that moment.
        if (m_buttonState == 1) {
            list->processCurrentSynchron();
        } else if (m_buttonState == 2) {
            list->abortProcessCurrentSynchron();
        }
    } else if (sender == m_view->viewTopPanel) {
        // By now the panel shows the new direction while the project still has the old one;
        // directionPicked() compares the two.
        directionPicked(m_view->viewTopPanel->direction());
    }
}

// Accepts 0 to 2. Picking the direction that is already set ends early, with neither a question
// nor a refresh.
void ISynchronizeController::directionPicked(int direction)
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project || direction < 0 || direction > 2) {
        return;
    }
    const int old = project->direction();
    if (direction == old) {
        return;
    }
    // A one-way run with deleting on removes from its destination what its source lacks: turning the
    // direction round makes the other folder the one that loses files, so the user is asked first.
    if (direction != ISynchronBothWays && project->isOptionDelete()) {
        // Worked out for the new direction, not the present one. With folders A and B and a pick
        // of first to second, A is the source and B the destination, so the text warns that files
        // missing from A will be deleted in B.
        const QString destination = direction == ISynchronFirstToSecond ? project->secondFolder()
                                                                         : project->firstFolder();
        const QString source = direction == ISynchronFirstToSecond ? project->firstFolder() : project->secondFolder();
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = tr("Change the direction of \"%1\"?").arg(project->name());
        request.informativeText = tr("Files that are not in \"%1\" will be deleted in \"%2\" at the next "
                                     "synchronization.")
                                      .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination));
        request.buttons = {tr("Change Direction"), tr("Cancel")};
        request.window = m_view ? m_view->window() : nullptr;
        // The result is the index of the button, so 0 is "Change Direction". Anything else puts
        // the panel back to the old direction, because it has already switched and the project has
        // not.
        if (Alert::run(request) != 0) {
            m_view->viewTopPanel->setDirection(old);
            return;
        }
    }
    project->setDirection(direction);
    eventProjectPropertyChanged();
}

// Side 1 is the first folder and any other value the second. The panel is not touched here; the
// refresh fills it from the project.
void ISynchronizeController::folderDropped(int side, const QString& path)
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project) {
        return;
    }
    if (side == 1) {
        project->setFirstFolder(path);
    } else {
        project->setSecondFolder(path);
    }
    eventProjectPropertyChanged();
}

void ISynchronizeController::dirMenuReset()
{
    if (m_view) {
        m_view->viewTopPanel->dirMenuReset();
    }
}

// ---------------------------------------------------------------------------------------------------
// Commands

void ISynchronizeController::startSynchronize()
{
    // Unlike a click on the main button, this does not look at the button's state. Whether the
    // project can run is left to the list.
    if (ISynchronContainer* list = synchronContainer()) {
        list->processCurrentSynchron();
    }
}

// Ends the work through the list's terminateProcess(), whereas the main button aborts the current
// project.
void ISynchronizeController::stopSynchronize()
{
    if (ISynchronContainer* list = synchronContainer()) {
        list->terminateProcess();
    }
}

// Tells whether the button shows "Stop", which is about the project on screen.
// isSynchronizationNow() asks the list itself and also works while the application closes.
bool ISynchronizeController::isSynchronizeRunning() const
{
    return m_buttonState == 2;
}

bool ISynchronizeController::isSynchronizationNow() const
{
    return m_synchronContainer && m_synchronContainer->isProcessing();
}

// Without a list there is nothing to stop, which counts as success. The member is used directly
// because synchronContainer() gives null during closing.
bool ISynchronizeController::terminateProcess()
{
    return !m_synchronContainer || m_synchronContainer->terminateProcess();
}

void ISynchronizeController::setCurrentNewSynchron()
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    if (!list || type < 0 || list->countOfSynchrons() == 0) {
        return;
    }
    // The new-project row is the last of its type: with three projects and that row the count is
    // 4, and index 3 is selected.
    list->setCurrentSynchronByIndex(list->countOfSynchronsByType(type) - 1, type);
    reloadList();
    eventProjectChanged();
}

void ISynchronizeController::actCreateSynchron()
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    if (!list || type < 0) {
        return;
    }
    // The new-project row is the one to fill in: it becomes a project once it is named.
    setCurrentNewSynchron();
}

void ISynchronizeController::actDeleteSynchron()
{
    ISynchronContainer* list = synchronContainer();
    const int type = currentSyncType();
    const CObjPointer<ISynchron> project = currentSynchron();
    // The new-project row is not a stored project, so it is refused here as well as by the
    // disabled button.
    if (!list || !project || list->isNewSynchron(project.get())) {
        return;
    }
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = tr("Delete the project \"%1\"?").arg(project->name());
    request.informativeText = tr("The project is removed from the list. No file of its folders is deleted.");
    request.buttons = {tr("Delete"), tr("Cancel")};
    request.window = m_view ? m_view->window() : nullptr;
    if (Alert::run(request) != 0) {
        return;
    }
    // The list refuses by answering false, and the user is then told why the project is still
    // there. The screen is refreshed in both cases.
    if (!list->deleteCurrentSynchronByType(type)) {
        sendTextInfo(tr("The project \"%1\" could not be deleted while it runs").arg(project->name()),
                     TextInfoWarning,
                     TextTargetStatusLine | TextTargetLogWindow,
                     nullptr);
    }
    eventProjectChanged();
}

// Nothing changes unless the dialog is confirmed with a path, so an existing folder cannot be
// cleared this way. A project with no folder yet starts browsing at the root.
void ISynchronizeController::chooseFolder(bool first)
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project || !m_view) {
        return;
    }
    QString start = first ? project->firstFolder() : project->secondFolder();
    if (start.isEmpty()) {
        start = QStringLiteral("/");
    }
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (!panel->executePrompt(first ? tr("Choose first folder") : tr("Choose second folder"),
                              tr("Choose"),
                              start,
                              true,
                              false,
                              false)) {
        return;
    }
    const QString path = panel->filename();
    if (path.isEmpty()) {
        return;
    }
    if (first) {
        m_view->viewTopPanel->setFirstFolder(path);
        project->setFirstFolder(path);
    } else {
        m_view->viewTopPanel->setSecondFolder(path);
        project->setSecondFolder(path);
    }
    eventProjectPropertyChanged();
}

void ISynchronizeController::actChooseFirstFolder()
{
    chooseFolder(true);
}

void ISynchronizeController::actChooseSecondFolder()
{
    chooseFolder(false);
}

void ISynchronizeController::actChooseFolderItem()
{
    if (!m_view) {
        return;
    }
    // The place under the pointer selects the side: 1 for the first folder, 2 for the second.
    // Anything else is ignored.
    switch (m_view->viewTopPanel->getMousePlace()) {
    case 1:
        actChooseFirstFolder();
        break;
    case 2:
        actChooseSecondFolder();
        break;
    default:
        break;
    }
}

void ISynchronizeController::actRevealInFinderItem()
{
    if (!m_view) {
        return;
    }
    const int place = m_view->viewTopPanel->getMousePlace();
    if (place != 1 && place != 2) {
        return;
    }
    const QString path = place == 1 ? m_view->viewTopPanel->firstFolder() : m_view->viewTopPanel->secondFolder();
    // A folder can vanish after it was chosen, for example with an unmounted volume, so it is
    // checked at the moment of use. If it is gone, the alert names the path.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        Workspace::openFolder(path);
        return;
    }
    AlertRequest request;
    request.style = AlertRequest::Style::Critical;
    request.messageText = tr("File or folder not found");
    request.informativeText = path;
    request.buttons = {tr("OK")};
    request.window = m_view->window();
    Alert::run(request);
}

void ISynchronizeController::validateMenuItems()
{
    if (!m_view) {
        return;
    }
    const int place = m_view->viewTopPanel->getMousePlace();
    const CObjPointer<ISynchron> project = currentSynchron();
    // The menu is shared by both sides of the panel, so its items are set again each time it is
    // about to open. An empty folder has nothing to show, but one can still be chosen for it.
    for (QAction* item : m_contextMenu->actions()) {
        if (item->objectName() == QLatin1String("actRevealInFinderItem")) {
            bool enabled = true;
            if (place == 1) {
                enabled = project && !project->firstFolder().isEmpty();
            } else if (place == 2) {
                enabled = project && !project->secondFolder().isEmpty();
            }
            item->setEnabled(enabled);
        } else if (item->objectName() == QLatin1String("actChooseFolderItem")) {
            item->setEnabled(place != 0);
        }
    }
}

void ISynchronizeController::actSynchAnalyze()
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project || !m_view) {
        return;
    }
    // Has to be set before the tree is filled. It stays on until eventProjectFolderChanged()
    // switches it off again.
    FileSystemItem::setNeedFullAnalyze(true);
    // Automounting comes before the folders are read, so that a volume it brings in can take part
    // in the comparison.
    project->doAutomount();
    const IVXSynchronizerTopPanel* panel = m_view->viewTopPanel;
    m_dataSource->setFolders(panel->firstFolder(), panel->secondFolder(), panel->direction());
    m_dataSource->fillFileItemsTree();
}

// An invalid colour is ignored and the old one stays. The parts are stored as fractions from 0 to
// 1, so a red of 255 becomes 1.0; valuesForColumnIndex() turns them back into a QColor.
void ISynchronizeController::changeColor(const QColor& color)
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project || !color.isValid()) {
        return;
    }
    CBColor c;
    c.red = float(color.redF());
    c.green = float(color.greenF());
    c.blue = float(color.blueF());
    c.alpha = float(color.alphaF());
    project->setColor(c);
    eventProjectPropertyChanged();
}

// ---------------------------------------------------------------------------------------------------
// Properties

void ISynchronizeController::showSynchronProperties()
{
    const CObjPointer<ISynchron> project = currentSynchron();
    if (!project) {
        return;
    }
    // Read before the sheet opens, because the sheet edits the project itself and the old value
    // would be lost.
    const bool wasScheduled = project->isScheduled();
    const PropertiesSheet& sheet = project->synchronType() == ISynchronTypeSynchronize ? m_synchronSheet
                                                                                        : m_cloneSheet;
    // A sheet that is missing or was cancelled ends here, so nothing is refreshed or asked.
    if (!sheet || !sheet(project.get())) {
        return;
    }
    // May take the schedule off again, so isScheduled() has to be read after this call and not
    // before.
    prepareScheduledSynchron(project);
    if (!project->isScheduled()) {
        // An invalid date clears the next run, so a project taken off its schedule keeps no old
        // date.
        project->setNextProcessDate(QDateTime());
    }
    eventProjectPropertyChanged();
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    // Asked only when this edit turned the schedule on while the agent is off. A project that was
    // scheduled before and still is brings no question.
    if (!wasScheduled && project->isScheduled() && !registry.isUseAgent()) {
        registry.setUseAgent(m_useAgentQuestion ? m_useAgentQuestion() : IAgentTool::needUseAgentByUser());
    }
}

// Concerns just the new-project row. If the list cannot turn it into a real project, the schedule
// is taken off, so the row is not left scheduled.
void ISynchronizeController::prepareScheduledSynchron(const CObjPointer<ISynchron>& project)
{
    ISynchronContainer* list = synchronContainer();
    if (!list || !project || !project->isScheduled() || !list->isNewSynchron(project.get())) {
        return;
    }
    if (!list->prepareFirstSynchronize(project)) {
        project->setScheduled(false);
    }
}

// A cancelled dialog gives an empty string, the same as an empty name, so the caller cannot tell
// the two apart.
QString ISynchronizeController::setNewNameForSynhron(ISynchron*, const QString& proposal)
{
    const std::optional<QString> name =
        IInputDialog::sharedInputDialog()->executeTitle(QString(), tr("Input name for new project"), proposal);
    return name ? *name : QString();
}

// Without a project the warning about deletion is shown, since that is the more cautious text.
// True means that the first button, "Continue", was pressed.
bool ISynchronizeController::confirmCloneStart(ISynchron* project)
{
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = tr("Varnex will now start cloning your disk. Are you sure you want to proceed?");
    // The note tells what this clone does: with "Never delete anything" ticked it removes nothing.
    if (!project || project->isOptionDelete()) {
        request.informativeText = tr("Note that this will delete files on the destination disk that do not exist on "
                                     "the source disk. To make the process faster, identical files present on both "
                                     "disks will not be rewritten.");
    } else {
        request.informativeText = tr("Files on the destination disk that do not exist on the source disk are kept. "
                                     "To make the process faster, identical files present on both disks will not be "
                                     "rewritten.");
    }
    request.buttons = {tr("Continue"), tr("Cancel")};
    request.window = m_view ? m_view->window() : nullptr;
    return Alert::run(request) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Schedule, saving and closing

void ISynchronizeController::startSchedule()
{
    // A second call keeps the running timer, so the schedule is not checked twice per interval.
    if (m_scheduleTimer) {
        return;
    }
    m_scheduleTimer = new QTimer(this);
    // In milliseconds: the schedule is looked at every ten seconds, so a due project may start up
    // to about that much late.
    m_scheduleTimer->setInterval(10000);
    connect(m_scheduleTimer, &QTimer::timeout, this, &ISynchronizeController::scheduleEvent);
    m_scheduleTimer->start();
}

// The timer is deleted later rather than at once, which also holds if this is called from its own
// timeout. The pointer is cleared so that startSchedule() can make a new one.
void ISynchronizeController::stopSchedule()
{
    if (m_scheduleTimer) {
        m_scheduleTimer->stop();
        m_scheduleTimer->deleteLater();
        m_scheduleTimer = nullptr;
    }
}

void ISynchronizeController::scheduleEvent()
{
    // A tick that arrives during closing finds no list and starts nothing.
    if (ISynchronContainer* list = synchronContainer()) {
        list->scheduleProcess();
    }
}

void ISynchronizeController::savePreferences()
{
    // Uses the member directly: eventAppClosing() saves after m_closing is set, when
    // synchronContainer() already gives null and the projects would go unsaved.
    if (m_synchronContainer) {
        (void)m_synchronContainer->save();
    }
}

void ISynchronizeController::appClosing()
{
    eventAppClosing();
}

// May be reached more than once during shutdown; the calls after the first do nothing.
void ISynchronizeController::eventAppClosing()
{
    if (m_closing) {
        return;
    }
    // Set before anything else, so that events raised by the steps below find no list and cannot
    // refresh the screen or start a project.
    m_closing = true;
    // The clone model is detached first and then taken from its view, so the outline no longer
    // asks for rows while the rest shuts down.
    m_cloneModel->detach();
    if (m_view) {
        m_view->ovDiskContent->setModel(nullptr);
    }
    if (m_synchronContainer) {
        // Running work is ended before saving, so that what is written reflects the stopped state.
        m_synchronContainer->terminateProcess();
    }
    savePreferences();
    stopSchedule();
}

void ISynchronizeController::openHelpPage(const QString& page)
{
    const QString path = Bundle::main().helpPagePath(page);
    // The page is opened only if the file exists; a missing file and a failed opening give the
    // same message. Building the URL from the path takes care of characters such as spaces.
    if (!QFileInfo::exists(path) || !Workspace::openUrl(QUrl::fromLocalFile(path).toString())) {
        sendTextInfo(tr("The help page \"%1\" could not be opened").arg(page),
                     TextInfoWarning,
                     TextTargetStatusLine | TextTargetLogWindow,
                     nullptr);
    }
}

bool ISynchronizeController::mayMainWindowClose()
{
    MainWndController* main = MainWndController::sharedMainWndController();
    // With no main window controller there is nobody to object, so closing is allowed.
    return !main || main->mayMainWindowClose();
}
