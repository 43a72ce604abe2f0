// The restore sheet: the restore instance of the content controller.
#include "NewInterface/IBContentViewController.h"

#include "Dialogs/IOpenDialog.h"
#include "NewInterface/BackupContentModel.h"
#include "NewInterface/IBackupItem.h"
#include "NewInterface/IBackupScreenHost.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/Log/TextInfoType.h"
#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/PathNames.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/IBackup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

namespace {

// One registry serves the whole process. The sheet marks its project as the single selection
// there, and later steps such as validateControls() and restoreEverything() find the project again
// through that selection.
CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

// Name of the dynamic property that tells the sheet's buttons apart: 0 cancels, 1 restores the
// whole project, 2 restores the selected rows. restoreButton() reads it, and passes it on as the
// return code of the sheet.
const char* const kTag = "tag";

} // namespace

// Builds the widgets once and keeps them in the QPointer outlets. The sheet is a child of the
// window, so it is destroyed with it; the outlets then turn null and the next showing builds a new
// sheet.
void IBContentViewController::loadRestoreSheet(QWidget* window)
{
    auto* sheet = new QDialog(window);
    sheet->setObjectName(QStringLiteral("RestoreDetailsDialog"));
    sheet->setWindowTitle(tr("Restore"));
    sheet->resize(720, 520);
    auto* layout = new QVBoxLayout(sheet);

    archivesBox = new QGroupBox(tr("Archive"), sheet);
    archivesBox->setObjectName(QStringLiteral("archivesBox"));
    auto* archivesLayout = new QHBoxLayout(archivesBox);
    backupArchives = new QComboBox(archivesBox);
    backupArchives->setObjectName(QStringLiteral("backupArchives"));
    backupArchives->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    archivesLayout->addWidget(backupArchives, 1);
    _restoreArchiveLoadingProgressIndicator = new QProgressBar(archivesBox);
    _restoreArchiveLoadingProgressIndicator->setObjectName(QStringLiteral("_restoreArchiveLoadingProgressIndicator"));
    // An equal minimum and maximum makes Qt draw a busy indicator without a percentage, as the
    // length of a listing is not known.
    _restoreArchiveLoadingProgressIndicator->setRange(0, 0);
    _restoreArchiveLoadingProgressIndicator->setMaximumWidth(120);
    _restoreArchiveLoadingProgressIndicator->setTextVisible(false);
    _restoreArchiveLoadingProgressIndicator->hide();
    archivesLayout->addWidget(_restoreArchiveLoadingProgressIndicator);
    layout->addWidget(archivesBox);

    auto* outline = new QTreeView(sheet);
    outline->setObjectName(QStringLiteral("restoreContentView"));
    layout->addWidget(outline, 1);

    chbFromSelectedArchive = new QCheckBox(tr("Restore from the selected archive only"), sheet);
    chbFromSelectedArchive->setObjectName(QStringLiteral("chbFromSelectedArchive"));
    layout->addWidget(chbFromSelectedArchive);
    chbNotUseHistoryData = new QCheckBox(tr("Also restore items that the selected archive does not hold"), sheet);
    chbNotUseHistoryData->setObjectName(QStringLiteral("chbNotUseHistoryData"));
    layout->addWidget(chbNotUseHistoryData);

    auto* targetBox = new QGroupBox(tr("Restore to"), sheet);
    targetBox->setObjectName(QStringLiteral("_restoreTargetBox"));
    auto* targetLayout = new QHBoxLayout(targetBox);
    _restoreTargetMatrix = new QButtonGroup(sheet);
    _restoreTargetMatrix->setObjectName(QStringLiteral("_restoreTargetMatrix"));
    auto* toFolder = new QRadioButton(tr("A folder"), targetBox);
    toFolder->setObjectName(QStringLiteral("restoreToFolderCell"));
    auto* toOriginal = new QRadioButton(tr("The original places"), targetBox);
    toOriginal->setObjectName(QStringLiteral("restoreToOriginalCell"));
    // The ids 1 and 2 are what restoreTarget() returns and what restoreButton() and
    // restoreDetailsSheetDidEnd() compare with, so they must change together.
    _restoreTargetMatrix->addButton(toFolder, 1);
    _restoreTargetMatrix->addButton(toOriginal, 2);
    targetLayout->addWidget(toFolder);
    targetLayout->addWidget(toOriginal);
    _restoreFolderTextField = new QLineEdit(targetBox);
    _restoreFolderTextField->setObjectName(QStringLiteral("_restoreFolderTextField"));
    // The field only displays the folder. It is written when the sheet is shown and by
    // setRestoreTargetFolder(), so its text follows m_LastRestoreTargetFolder.
    _restoreFolderTextField->setReadOnly(true);
    _restoreFolderTextField->setPlaceholderText(tr("The folder is chosen when you restore"));
    targetLayout->addWidget(_restoreFolderTextField, 1);
    layout->addWidget(targetBox);

    auto* buttons = new QWidget(sheet);
    buttons->setObjectName(QStringLiteral("restoreButtons"));
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    auto* cancel = new QPushButton(tr("Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("restoreCancelButton"));
    cancel->setProperty(kTag, 0);
    _restoreSelectedButton = new QPushButton(tr("Restore Selected"), buttons);
    _restoreSelectedButton->setObjectName(QStringLiteral("_restoreSelectedButton"));
    _restoreSelectedButton->setProperty(kTag, 2);
    _restoreAllButton = new QPushButton(tr("Restore"), buttons);
    _restoreAllButton->setObjectName(QStringLiteral("_restoreAllButton"));
    _restoreAllButton->setProperty(kTag, 1);
    _restoreAllButton->setDefault(true);
    btnRestore = _restoreAllButton;
    auto* help = new QPushButton(QStringLiteral("?"), buttons);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setToolTip(tr("Help"));
    help->setAccessibleName(tr("Help"));
    // Push buttons in a dialog are auto-default, so without this the help button would take over
    // the Return key while it has the focus.
    help->setAutoDefault(false);
    help->setFixedWidth(help->sizeHint().height());
    buttonsLayout->addWidget(help);
    buttonsLayout->addStretch(1);
    buttonsLayout->addWidget(cancel);
    buttonsLayout->addWidget(_restoreSelectedButton);
    buttonsLayout->addWidget(_restoreAllButton);
    layout->addWidget(buttons);

    // data() turns the QPointer outlets into plain pointers, so that the braced list has one
    // element type.
    for (QPushButton* button : {cancel, _restoreSelectedButton.data(), _restoreAllButton.data()}) {
        connect(button, &QPushButton::clicked, this, [this, button] { restoreButton(button); });
    }
    connect(help, &QPushButton::clicked, this, [this] { restoreHelpPressed(); });
    // The sheet ends through its buttons only; Escape is Cancel.
    connect(sheet, &QDialog::rejected, this, [this] { restoreDetailsSheetDidEnd(0); });
    // activated is sent for the user's choice only, not for setCurrentIndex(). Code that moves the
    // pop-up itself must therefore apply the archive too, as refreshRestoreArchives() does.
    connect(backupArchives, &QComboBox::activated, this, [this] { changeBackupArchive(); });
    // clicked, unlike toggled, is not sent by setChecked(), so resetting the boxes when the sheet
    // is shown does not reload the rows.
    connect(chbFromSelectedArchive, &QCheckBox::clicked, this, [this] { changeStateOfcbFromSelectedArchive(); });
    connect(chbNotUseHistoryData, &QCheckBox::clicked, this, [this] { changeStateOfchbNotUseHistoryData(); });

    // From here on isRestoreContentViewController() answers true, which makes validateControls()
    // work on the sheet's buttons instead of passing the call to the main screen.
    _restoreDetailsDialog = sheet;
    // Both outlets name the same outline: the selection is read through contentView, while the
    // marks are refreshed through restoreContentView.
    contentView = outline;
    restoreContentView = outline;
    setupView();
    // Must follow setupView(), since the header has no name section to resize until the outline
    // has its model.
    outline->header()->resizeSection(BackupContentModel::ColumnName, 320);
}

// Prepares the sheet anew for each showing: the project becomes the registry's single selection,
// the pop-up and the rows are filled, the chosen archive is applied, and the boxes and target go
// back to their defaults. Only the last target folder is carried over from an earlier showing.
void IBContentViewController::showRestoreDetailsScheetForBackup(const CObjPointer<CBackup>& project, QWidget* window)
{
    if (project.isNull()) {
        restoreRefused(tr("No backup is chosen to restore from."));
        return;
    }
    // A sheet that still exists is used again, with the parent window it was first made for.
    if (!_restoreDetailsDialog) {
        loadRestoreSheet(window);
    }
    // The flag and the check box are opposites, as in changeStateOfchbNotUseHistoryData(), so both
    // are set here to keep them in step.
    project->m_bUseHistory = true;
    chbNotUseHistoryData->setChecked(false);
    registry().makeSingleSelection(project);
    IBackup* peer = project->getBackupPeer();
    setIBackup(peer);
    // Reloading may replace the project's items, so the top rows are made again at once and the
    // peer is told that the content changed. Rows kept from before would stand for the old items.
    if (project->m_nLoadLevel == 1) {
        (void)project->reload();
        fillTopBackupContent(true);
        if (peer) {
            peer->registerExternalChange(IBackup::ChangeContent);
        }
    }
    fillBackupArchives();
    fullReloadContentData(peer);
    // The pop-up was filled in code, which sends no activated signal, so its archive is applied by
    // an explicit call.
    changeBackupArchive();
    chbFromSelectedArchive->setChecked(false);
    if (QAbstractButton* first = _restoreTargetMatrix->button(1)) {
        first->setChecked(true);
    }
    _restoreFolderTextField->setText(m_LastRestoreTargetFolder);
    // Comes after the archive, the rows and the boxes are set, because the state of the buttons is
    // worked out from them.
    validateControls();
    _restoreDetailsDialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // open() returns at once. The outcome arrives later through the buttons or through the
    // rejected signal.
    _restoreDetailsDialog->open();
}

// Gives 0 when there is no sheet and -1 when no radio button is checked. Neither equals 1 or 2, so
// callers that compare with those values start no restore.
int IBContentViewController::restoreTarget() const
{
    return _restoreTargetMatrix ? _restoreTargetMatrix->checkedId() : 0;
}

// Routes a button by its tag and the chosen target. For example, tag 1 with target 2 passes
// restoreMayStart(), hides the sheet and reaches restoreEverything() with a null folder through
// restoreDetailsSheetDidEnd(1). Tag 2 with target 1 asks for a folder first and then calls
// restoreSelectionToTargetFolder() directly.
void IBContentViewController::restoreButton(QPushButton* sender)
{
    if (!sender || !_restoreDetailsDialog) {
        return;
    }
    const int tag = sender->property(kTag).toInt();
    const int target = restoreTarget();
    // Asked before the sheet is hidden, so a refusal leaves it open with its choices. Cancel skips
    // the question, as does a folder target, which is checked further down.
    if (tag != 0 && target == 2 && !restoreMayStart()) {
        return;
    }
    if (tag == 0 || target == 2) {
        // hide() sends neither accepted nor rejected, so the end handler has to be called here and
        // runs once. Escape reaches it through rejected instead.
        _restoreDetailsDialog->hide();
        _restoreDetailsDialog->setResult(tag);
        restoreDetailsSheetDidEnd(tag);
        return;
    }
    if (target != 1) {
        return;
    }
    // The target is a folder: only folders can be chosen, so nothing of the archive can replace a file
    // that the user picked by mistake.
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setParentWindow(_restoreDetailsDialog);
    panel->setCanCreateFolder(true);
    // Cancelling the folder panel returns to the sheet, which is still open and unchanged.
    if (!panel->executePrompt(tr("Choose folder where backup should be restored"),
                              tr("Choose"),
                              m_LastRestoreTargetFolder,
                              true,
                              false,
                              false)) {
        return;
    }
    const QString folder = panel->filename();
    // The answer is checked on disk as well, since a path that names a file or nothing at all
    // cannot take the restored items.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        restoreRefused(tr("No folder to restore into was chosen."));
        return;
    }
    // Remembered before the next check, so even when the restore is refused the field shows this
    // folder and the next panel is given it.
    setRestoreTargetFolder(folder);
    // Asked after the panel rather than before it, because the project may be queued or its
    // archives may change while the user is choosing.
    if (!restoreMayStart()) {
        return;
    }
    _restoreDetailsDialog->hide();
    // The result is 0 because the restore is started directly below; restoreDetailsSheetDidEnd()
    // takes no part in a restore to a folder.
    _restoreDetailsDialog->setResult(0);
    if (tag == 1) {
        restoreEverything(folder);
    } else {
        restoreSelectionToTargetFolder(folder);
    }
}

// Besides answering, this sets the project's selected archive index to match the pop-up, so it has
// to run before a restore is handed to the registry. Without a shown project it answers true and
// leaves the refusal to the restore methods.
bool IBContentViewController::restoreMayStart()
{
    CBackup* project = shownProject();
    if (!project) {
        return true;
    }
    // Returns false in every case, so a caller can show the reason and refuse in one return
    // statement.
    const auto refuse = [this](const QString& message, const QString& information) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = message;
        request.informativeText = information;
        request.window = _restoreDetailsDialog;
        Alert::run(request);
        return false;
    };
    // The sheet may have been opened before the project was queued; a restore never waits behind the
    // project's own build, which may replace the archive chosen here.
    if (registry().isBackupBusy(project)) {
        return refuse(tr("The backup cannot be restored now"),
                      tr("The project is running or waiting for its turn. Try again when it has finished."));
    }
    // By name: a change of the archive list since the pop-up was filled moves the indexes.
    const QString shown = backupArchives ? backupArchives->currentData(ArchiveNameRole).toString() : QString();
    // With no archive name in the pop-up there is nothing to look up, and the project's selected
    // index is left alone.
    if (shown.isEmpty()) {
        return true;
    }
    // If the pop-up showed "c" at index 2 of a, b, c and "a" has since been removed, the search
    // finds "c" at index 1 and selects that. The stored index 2 would now be out of range.
    for (int index = 0; index < project->getArchCount(); ++index) {
        if (project->getArchiveName(index) == shown) {
            project->setSelectedArchiveIndex(index);
            return true;
        }
    }
    // Runs before the alert, so the user sees the current archives behind the message. The name
    // was copied to shown beforehand, as this call fills the pop-up anew.
    refreshRestoreArchives();
    return refuse(tr("The archive \"%1\" no longer exists").arg(shown),
                  tr("Nothing was restored. Choose another archive of the backup \"%1\".").arg(project->getName()));
}

void IBContentViewController::restoreArchivesChanged()
{
    // Told while the build records its archive: the pop-up is read again once the end of the run
    // (which also selects the archive just built) is over, and once for several changes.
    if (m_bRestoreArchivesRefreshPending) {
        return;
    }
    m_bRestoreArchivesRefreshPending = true;
    // A zero timer fires once control is back in the event loop. Three changes reported in one
    // turn thus lead to one refresh, and with this as context the call is dropped if the
    // controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        refreshRestoreArchives();
    });
}

void IBContentViewController::refreshRestoreArchives()
{
    // Cleared before the early returns; if it stayed set after one of them, no later change would
    // be scheduled again.
    m_bRestoreArchivesRefreshPending = false;
    CBackup* project = shownProject();
    // A hidden sheet is skipped, since the next showing fills the pop-up anyway.
    if (!project || !backupArchives || !_restoreDetailsDialog || !_restoreDetailsDialog->isVisible()) {
        return;
    }
    // The archive chosen stays chosen while it exists; one that is gone is named, and the newest one
    // is shown in its place.
    const QString chosen = backupArchives->currentData(ArchiveNameRole).toString();
    listBackupArchives();
    // findData() gives -1 for a name that is gone, the same value as for no earlier choice. Both
    // fall back to item 0, but only a lost name is logged.
    int item = chosen.isEmpty() ? -1 : backupArchives->findData(chosen, ArchiveNameRole);
    if (item < 0) {
        item = 0;
        if (!chosen.isEmpty()) {
            log(tr("The archive \"%1\" of backup \"%2\" no longer exists.").arg(chosen, project->getName()),
                TextInfoWarning,
                0x0b);
        }
    }
    backupArchives->setCurrentIndex(item);
    applyChosenArchive(project);
    // The marks follow the archive; the rows stay, with their selection and open folders.
    if (BackupContentModel* model = modelOf(restoreContentView)) {
        model->refreshValues();
    }
    validateControls();
}

// Takes the project from the registry's selection, not from the shown rows. The empty list passed
// on means the whole project, and a null folder means the original places.
void IBContentViewController::restoreEverything(const QString& folder)
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull()) {
        restoreRefused(tr("No backup is chosen to restore from."));
        return;
    }
    registry().makeSingleSelection(project);
    registry().restoreSelectedBackups(mainController ? mainController->backupHost() : nullptr,
                                      folder,
                                      QStringList(),
                                      chbFromSelectedArchive && chbFromSelectedArchive->isChecked());
}

// Starts a restore only for the original places, because restoreButton() handles a folder itself.
// Code 0, from Cancel or Escape, matches neither branch.
void IBContentViewController::restoreDetailsSheetDidEnd(int returnCode)
{
    if (restoreTarget() != 2) {
        return;
    }
    if (returnCode == 1) {
        restoreEverything(QString());
    } else if (returnCode == 2) {
        restoreSelectionToOriginal();
    }
}

// Appends the archiver arguments for one item. When it returns false the list is unchanged, so a
// caller can go on with the next item.
bool IBContentViewController::addBackupItemToRestoreArray(QStringList& list, CBackupItem* item, bool useOriginPath) const
{
    if (!item) {
        return false;
    }
    const QString path = item->getPath();
    if (path.isNull()) {
        return false;
    }
    if (useOriginPath) {
        // The folder that held the top-level item, made again by the restore when it is gone: the
        // archiver is always told where the item goes.
        const CObjPointer<CBackupItem> root = item->getRootItem();
        // For a top-level item at /data/Docs this gives /data, so the list gets "-C", "/data" and
        // then the item. Items deeper down use the folder of their root as well, not their own
        // parent folder.
        const QString folder = root.isNull() ? QString() : PathNames::deletingLastComponent(root->getAbsolutePath());
        // Tested before anything is appended, because a "-C" without a folder would take the next
        // entry as its folder.
        if (folder.isEmpty()) {
            return false;
        }
        list << QStringLiteral("-C") << folder;
    }
    list << (item->isTopLevel() ? item->getName() : path);
    return true;
}

QStringList IBContentViewController::restoreSelectionList(bool useOriginPath) const
{
    // A template row stands for its folders; its own name is no item of the archive.
    std::vector<CBackupItem*> chosen;
    // Rows are gathered in a vector to keep their order; the sets further down serve for lookup
    // only.
    for (IBackupItem* row : selectedRows(contentView)) {
        if (row->isTemplate()) {
            for (IBackupItem* member : row->templateContent()) {
                chosen.push_back(member->getBackupItem());
            }
        } else {
            chosen.push_back(row->getBackupItem());
        }
    }
    // An item inside another chosen item comes with it: naming it again would ask the archive for it
    // twice. (Sets, since a selection may hold many thousands of rows.)
    const QSet<const CBackupItem*> chosenSet(chosen.begin(), chosen.end());
    // Walks up the parents of an item, so the cost depends on its depth and not on the size of the
    // selection. With Docs, Docs/a and Docs/a/b.txt chosen, the last two find Docs above them and
    // only Docs is listed.
    const auto chosenAbove = [&chosenSet](const CBackupItem* item) {
        for (CObjPointer<CBackupItem> parent = item->getParent(); !parent.isNull(); parent = parent->getParent()) {
            if (chosenSet.contains(parent.get())) {
                return true;
            }
        }
        return false;
    };
    QStringList list;
    QSet<const CBackupItem*> listed;
    for (CBackupItem* item : chosen) {
        // An item can turn up twice when both its own row and the template row that folds it are
        // selected; listed keeps the second one out. Rows without an item are passed over.
        if (!item || chosenAbove(item) || listed.contains(item)) {
            continue;
        }
        if (addBackupItemToRestoreArray(list, item, useOriginPath)) {
            listed.insert(item);
        }
    }
    return list;
}

// Uses a single "-C" pair in front for the whole selection, so the items are added without places
// of their own.
void IBContentViewController::restoreSelectionToTargetFolder(const QString& folder)
{
    CBackup* project = shownProject();
    if (!iBackup || !project) {
        restoreRefused(tr("No backup is chosen to restore from."));
        return;
    }
    if (selectedRows(contentView).empty()) {
        restoreRefused(tr("Nothing is selected to restore."));
        return;
    }
    if (folder.isEmpty()) {
        restoreRefused(tr("No folder to restore into was chosen."));
        return;
    }
    const QStringList list = QStringList {QStringLiteral("-C"), folder} + restoreSelectionList(false);
    // The "-C" and the folder are always there, so a size of 2 means that no item could be added.
    if (list.size() <= 2) {
        restoreRefused(tr("Nothing is selected to restore."));
        return;
    }
    // restoreSelectedBackups() is not given the project but works on the registry's selection,
    // which therefore has to be just this one.
    registry().makeSingleSelection(CObjPointer<CBackup>(project));
    registry().restoreSelectedBackups(
        mainController ? mainController->backupHost() : nullptr, folder, list, chbFromSelectedArchive->isChecked());
    if (mainController) {
        mainController->validateControls();
    }
}

// Here each item brings its own "-C" pair, since the selected items may come from different
// folders.
void IBContentViewController::restoreSelectionToOriginal()
{
    CBackup* project = shownProject();
    if (!iBackup || !project) {
        restoreRefused(tr("No backup is chosen to restore from."));
        return;
    }
    const QStringList list = restoreSelectionList(true);
    // This check must stay: restoreEverything() passes an empty list to ask for the whole project,
    // so an empty selection let through would restore everything.
    if (list.isEmpty()) {
        restoreRefused(tr("Nothing is selected to restore."));
        return;
    }
    registry().makeSingleSelection(CObjPointer<CBackup>(project));
    registry().restoreSelectedBackups(mainController ? mainController->backupHost() : nullptr,
                                      QString(),
                                      list,
                                      chbFromSelectedArchive && chbFromSelectedArchive->isChecked());
    if (mainController) {
        mainController->validateControls();
    }
}

void IBContentViewController::setRestoreTargetFolder(const QString& folder)
{
    // Kept in the controller, so the folder outlasts the sheet and is offered again at the next
    // showing.
    m_LastRestoreTargetFolder = folder;
    if (_restoreFolderTextField) {
        _restoreFolderTextField->setText(folder);
    }
}

void IBContentViewController::changeStateOfcbFromSelectedArchive()
{
    reloadView(restoreContentView);
}

void IBContentViewController::changeStateOfchbNotUseHistoryData()
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (!project.isNull() && chbNotUseHistoryData) {
        // A checked box turns the flag off. The rows are reloaded afterwards so that they are
        // shown under the new setting.
        project->m_bUseHistory = !chbNotUseHistoryData->isChecked();
    }
    reloadView(restoreContentView);
}

void IBContentViewController::restoreHelpPressed()
{
    if (!Workspace::openHelpPage(QStringLiteral("restore_vx.html"))) {
        log(tr("The help page could not be opened."), TextInfoWarning, TextTargetStatusLine | TextTargetLogWindow);
    }
}

// An instance without a sheet hands the call to the main screen. With a sheet, the buttons depend
// on the archive of the registry's first selected project and on the outline's selection.
void IBContentViewController::validateControls()
{
    if (!isRestoreContentViewController()) {
        if (mainController) {
            mainController->validateControls();
        }
        return;
    }
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    // Needs a name and an index in the project as well as an enabled pop-up with a choice in it.
    // If any of these is missing, both restore buttons are disabled.
    const bool archive = !project.isNull() && !project->m_sSelectedArchive.isEmpty()
        && project->m_nSelectedArchiveIndex >= 0 && backupArchives && backupArchives->isEnabled()
        && hasSelectedArchive();
    const bool selection = contentView && contentView->selectionModel()
        && contentView->selectionModel()->hasSelection();
    if (_restoreSelectedButton) {
        _restoreSelectedButton->setEnabled(archive && selection);
    }
    if (_restoreAllButton) {
        _restoreAllButton->setEnabled(archive);
    }
    if (chbFromSelectedArchive) {
        // Offered only when the selected archive is incremental. Hiding the box does not uncheck
        // it, and the restore methods read its state whether it is visible or not.
        chbFromSelectedArchive->setVisible(!project.isNull() && isArchiveFileIncremental(project->m_sSelectedArchive));
    }
}

void IBContentViewController::restoreWillRetrieveInfoEvent()
{
    m_bRetrievingInfo = true;
    if (_restoreSelectedButton && _restoreSelectedButton->parentWidget()) {
        // The buttons share one parent widget, so this search disables Cancel and the help button
        // too, not just the two restore buttons.
        for (QPushButton* button : _restoreSelectedButton->parentWidget()->findChildren<QPushButton*>()) {
            button->setEnabled(false);
        }
    }
    if (_restoreArchiveLoadingProgressIndicator) {
        _restoreArchiveLoadingProgressIndicator->show();
    }
}

void IBContentViewController::restoreDidRetrieveInfoEvent(int)
{
    // Only the end of a listing the sheet waited for: the end of any other step of the project (a
    // build under way) leaves the rows and their selection as they are.
    if (!m_bRetrievingInfo) {
        return;
    }
    // Cleared so that the end of a later, unrelated step does not reload the rows.
    m_bRetrievingInfo = false;
    if (_restoreSelectedButton && _restoreSelectedButton->parentWidget()) {
        for (QPushButton* button : _restoreSelectedButton->parentWidget()->findChildren<QPushButton*>()) {
            // Everything is enabled first because Cancel and help have no condition of their own.
            // validateControls() must follow, to disable the restore buttons again when there is
            // no archive or selection.
            button->setEnabled(true);
        }
    }
    validateControls();
    if (_restoreArchiveLoadingProgressIndicator) {
        _restoreArchiveLoadingProgressIndicator->hide();
    }
    reloadView(contentView);
}
