/*
 * Builds the preferences dialog and carries its settings to and from the global backup container.
 * Each run fills the widgets from the stored values; OK writes them all back and saves, while
 * Cancel leaves them unwritten. The keychain is the exception: ticking the box stores name and
 * password at once, so closing the dialog has to clear them again if the preference stayed off.
 * After a confirmed dialog, showPreferences() compares the agent setting with the one before and
 * installs or removes the schedule agent's login item.
 */
#include "Stowen/Interface/IBPreferencesController.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/IOpenDialog.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/IAuthorizer.h"
#include "Stowen/Interface/MainWndSeams.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pointer empties itself when the controller is deleted, so the next request builds a fresh
// one.
QPointer<IBPreferencesController>& sharedSlot()
{
    static QPointer<IBPreferencesController> controller;
    return controller;
}

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

const char* const kLogFilesFolderKey = "LogFilesFolder";

// Makes the explanatory text below a check box: wrapped, indented, and at nine tenths of the
// normal size, so 10 points become 9.
QLabel* makeInfo(const QString& text, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setIndent(22);
    return label;
}

} // namespace

IBPreferencesController::IBPreferencesController()
{
    setObjectName(QStringLiteral("IBPreferencesController"));
    build();
}

IBPreferencesController::~IBPreferencesController()
{
    // The dialog has no parent widget, so it is deleted here, and the controls inside it go with
    // it.
    delete dlgWindow;
}

IBPreferencesController* IBPreferencesController::sharedPreferencesController()
{
    if (!sharedSlot()) {
        sharedSlot() = new IBPreferencesController;
    }
    return sharedSlot();
}

// Runs once, from the constructor, and only lays out and connects the controls; their values come
// from setupDialog() before each showing. The object names match the member names.
void IBPreferencesController::build()
{
    dlgWindow = new QDialog;
    dlgWindow->setObjectName(QStringLiteral("dlgWindow"));
    dlgWindow->setWindowTitle(tr("Preferences"));

    // Scheduling.
    auto* scheduling = new QGroupBox(tr("Scheduling"), dlgWindow);
    enableSchedule = new QCheckBox(tr("Enable scheduled backups"), scheduling);
    enableSchedule->setObjectName(QStringLiteral("enableSchedule"));
    useAgent = new QCheckBox(tr("Run scheduled tasks when Varnex 2 is not running (schedule agent)"), scheduling);
    useAgent->setObjectName(QStringLiteral("useAgent"));
    auto* schedulingLayout = new QVBoxLayout(scheduling);
    schedulingLayout->addWidget(enableSchedule);
    schedulingLayout->addWidget(useAgent);

    // Logs.
    auto* logs = new QGroupBox(tr("Logs"), dlgWindow);
    collectLogs = new QCheckBox(tr("Collect logs"), logs);
    collectLogs->setObjectName(QStringLiteral("collectLogs"));
    // The buttons' ids are the log detail values themselves, so checkedId() can be stored and
    // button() looked up without a table between them.
    logsDetailLevel = new QButtonGroup(logs);
    logsDetailLevel->setObjectName(QStringLiteral("logsDetailLevel"));
    auto* levels = new QHBoxLayout;
    levels->addWidget(new QLabel(tr("Details:"), logs));
    const std::pair<int, QString> levelCells[] = {
        {LogDetailsBrief, tr("Brief")}, {LogDetailsNormal, tr("Normal")}, {LogDetailsFull, tr("Full")}};
    for (const auto& [tag, title] : levelCells) {
        auto* cell = new QRadioButton(title, logs);
        cell->setObjectName(QStringLiteral("logsDetailLevel%1").arg(tag));
        logsDetailLevel->addButton(cell, tag);
        levels->addWidget(cell);
    }
    levels->addStretch(1);
    ppbLogFileCountList = new QComboBox(logs);
    ppbLogFileCountList->setObjectName(QStringLiteral("ppbLogFileCountList"));
    for (const int count : {10, 20, 50, 100, 200}) {
        ppbLogFileCountList->addItem(QString::number(count), count);
    }
    // The number kept is the entry's data, not its title; "All" is stored as 0.
    ppbLogFileCountList->addItem(tr("All"), 0);
    auto* keep = new QHBoxLayout;
    keep->addWidget(new QLabel(tr("Keep log files:"), logs));
    keep->addWidget(ppbLogFileCountList);
    keep->addStretch(1);
    logsFolder = new QLineEdit(logs);
    logsFolder->setObjectName(QStringLiteral("logsFolder"));
    logsFolder->setMinimumWidth(320);
    btnChooseLogFolder = new QPushButton(tr("Choose..."), logs);
    btnChooseLogFolder->setObjectName(QStringLiteral("btnChooseLogFolder"));
    btnRevealInFinder = new QPushButton(tr("Show"), logs);
    btnRevealInFinder->setObjectName(QStringLiteral("btnRevealInFinder"));
    btnClearLogs = new QPushButton(tr("Clear Logs..."), logs);
    btnClearLogs->setObjectName(QStringLiteral("btnClearLogs"));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(tr("Folder:"), logs));
    folderRow->addWidget(logsFolder, 1);
    folderRow->addWidget(btnChooseLogFolder);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addStretch(1);
    folderButtons->addWidget(btnRevealInFinder);
    folderButtons->addWidget(btnClearLogs);
    auto* logsLayout = new QVBoxLayout(logs);
    logsLayout->addWidget(collectLogs);
    logsLayout->addLayout(levels);
    logsLayout->addLayout(keep);
    logsLayout->addLayout(folderRow);
    logsLayout->addLayout(folderButtons);

    // Administrator rights.
    auto* admin = new QGroupBox(tr("Administrator"), dlgWindow);
    viewFilesAsAdmin = new QCheckBox(tr("View and restore files as administrator"), admin);
    viewFilesAsAdmin->setObjectName(QStringLiteral("viewFilesAsAdmin"));
    viewFilesAsAdminInfo = makeInfo(tr("Varnex 2 starts with administrator rights, so that files only the "
                                       "administrator may read can be backed up and restored."),
                                    admin,
                                    "viewFilesAsAdminInfo");
    adminInfoSaveToKeychainCheck = new QCheckBox(tr("Save admin access information"), admin);
    adminInfoSaveToKeychainCheck->setObjectName(QStringLiteral("adminInfoSaveToKeychainCheck"));
    adminInfoSaveToKeychainInfo = makeInfo(tr("Your name and password are kept in your keyring, so that "
                                              "administrator rights are had without asking."),
                                           admin,
                                           "adminInfoSaveToKeychainInfo");
    auto* adminLayout = new QVBoxLayout(admin);
    adminLayout->addWidget(viewFilesAsAdmin);
    adminLayout->addWidget(viewFilesAsAdminInfo);
    adminLayout->addWidget(adminInfoSaveToKeychainCheck);
    adminLayout->addWidget(adminInfoSaveToKeychainInfo);

    // Other.
    auto* other = new QGroupBox(tr("Other"), dlgWindow);
    hideCloneWarningCheck = new QCheckBox(tr("Don't show the warning before cloning"), other);
    hideCloneWarningCheck->setObjectName(QStringLiteral("hideCloneWarningCheck"));
    _useCustomTmpFolder = new QCheckBox(tr("Use this folder for temporary files:"), other);
    _useCustomTmpFolder->setObjectName(QStringLiteral("_useCustomTmpFolder"));
    _customTmpFolder = new QLineEdit(other);
    _customTmpFolder->setObjectName(QStringLiteral("_customTmpFolder"));
    _chooseTmpFolder = new QPushButton(tr("Choose..."), other);
    _chooseTmpFolder->setObjectName(QStringLiteral("_chooseTmpFolder"));
    auto* tmpRow = new QHBoxLayout;
    tmpRow->addWidget(_customTmpFolder, 1);
    tmpRow->addWidget(_chooseTmpFolder);
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(hideCloneWarningCheck);
    otherLayout->addWidget(_useCustomTmpFolder);
    otherLayout->addLayout(tmpRow);

    helpButton = new QPushButton(QStringLiteral("?"), dlgWindow);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setToolTip(tr("Help"));
    // Taking the width from the height makes the one-character button about square.
    helpButton->setFixedWidth(helpButton->sizeHint().height());
    btnOk = new QPushButton(tr("OK"), dlgWindow);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), dlgWindow);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnOk);

    auto* layout = new QVBoxLayout(dlgWindow);
    layout->addWidget(scheduling);
    layout->addWidget(logs);
    layout->addWidget(admin);
    layout->addWidget(other);
    layout->addLayout(buttons);
    // The window always takes the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOk, &QPushButton::clicked, this, &IBPreferencesController::okPressed);
    connect(btnCancel, &QPushButton::clicked, this, &IBPreferencesController::cancelPressed);
    // Escape and the window's close button end in rejected, so the keychain is tidied there too.
    // OK finishes with code 1, which emits accepted instead.
    connect(dlgWindow, &QDialog::rejected, this, &IBPreferencesController::windowWillClose);
    // clicked is emitted for the user's action but not for setChecked(). Filling the dialog
    // therefore starts no password prompt, and setupDialog() has to call the dependent handlers
    // itself.
    connect(enableSchedule, &QCheckBox::clicked, this, &IBPreferencesController::changeEnableSchedule);
    connect(_useCustomTmpFolder, &QCheckBox::clicked, this, &IBPreferencesController::useCustomTmpFolderChanged);
    connect(collectLogs, &QCheckBox::clicked, this, &IBPreferencesController::changeCollectLogs);
    connect(adminInfoSaveToKeychainCheck,
            &QCheckBox::clicked,
            this,
            &IBPreferencesController::changeAdminInfoSaveToKeychain);
    connect(_chooseTmpFolder, &QPushButton::clicked, this, &IBPreferencesController::chooseTmpFolderPressed);
    connect(btnChooseLogFolder, &QPushButton::clicked, this, &IBPreferencesController::chooseLogFolderPressed);
    connect(btnRevealInFinder, &QPushButton::clicked, this, &IBPreferencesController::revealInFinder);
    connect(btnClearLogs, &QPushButton::clicked, this, &IBPreferencesController::clearLogsFolder);
    connect(helpButton, &QPushButton::clicked, this, &IBPreferencesController::helpPressed);
}

// Selects by the stored number. For example, 30 is not among the six standard entries, so it is
// added at index 6 and selected; the entry stays in the list, and a later call finds it there.
void IBPreferencesController::selectKeepCount(int count)
{
    int index = ppbLogFileCountList->findData(count);
    if (index < 0) {
        // A count the list does not offer (set elsewhere) stays as it is.
        ppbLogFileCountList->addItem(QString::number(count), count);
        index = ppbLogFileCountList->count() - 1;
    }
    ppbLogFileCountList->setCurrentIndex(index);
}

// Loads every control from the stored settings and is called by runDialog() before each showing,
// so edits from a cancelled run do not reappear.
void IBPreferencesController::setupDialog()
{
    // The box shows what the keychain really holds: without both items the preference is off. Only
    // whether the items exist is asked; their secrets are not read.
    if (!IAuthorizer::sharedAuthorizator()->hasKeychainItems()) {
        // This changes the setting itself, not just the box, and has to happen before the box is
        // filled from it below.
        registry().setAdminInfoSaveToKeychain(false);
    }
    selectKeepCount(CBackupContainer::getKeepLogFilesCount());

    enableSchedule->setChecked(registry().isScheduleEnabled());
    useAgent->setChecked(registry().isUseAgent());
    // The agent box starts enabled whatever the scheduling box shows; the dependency applies on change.
    useAgent->setEnabled(true);
    collectLogs->setChecked(registry().isCollectLogs());
    viewFilesAsAdmin->setChecked(registry().isViewFilesAsAdmin());
    adminInfoSaveToKeychainCheck->setChecked(registry().isAdminInfoSaveToKeychain());
    hideCloneWarningCheck->setChecked(registry().isHideCloneWarning());
    if (QAbstractButton* cell = logsDetailLevel->button(registry().getLogDetailsLevel())) {
        cell->setChecked(true);
    } else {
        // An exclusive group does not let its checked button be cleared, so exclusivity is lifted
        // while all are unticked. This leaves an unknown level showing no choice instead of a
        // wrong one.
        logsDetailLevel->setExclusive(false);
        for (QAbstractButton* button : logsDetailLevel->buttons()) {
            button->setChecked(false);
        }
        logsDetailLevel->setExclusive(true);
    }
    logsFolder->setText(CBackupContainer::getLogsPath());
    _useCustomTmpFolder->setChecked(CBackupContainer::useCustomTmpFolder());
    _customTmpFolder->setText(CBackupContainer::getTmpFolderPath());

    // setChecked() above did not trigger these handlers, so the temporary folder's field and
    // button would otherwise keep their state from the last run.
    useCustomTmpFolderChanged();
    changeCollectLogs();
    m_usedAgent = useAgent->isChecked();
}

int IBPreferencesController::runDialog()
{
    setupDialog();
    // The focus is set through the callback passed to runOwned(), so that return confirms the
    // dialog unless the user moves elsewhere.
    const int code = DialogParent::runOwned(dlgWindow, [this] { btnOk->setFocus(); });
    return code == 1 ? 1 : 0;
}

// Writes every control back, then saves once, then closes. The closing code 1 is what makes
// runDialog() report success, so anything that must be stored has to come before it.
void IBPreferencesController::okPressed()
{
    registry().setUseAgent(useAgent->isChecked());
    registry().setScheduleEnabled(enableSchedule->isChecked());
    registry().setCollectLogs(collectLogs->isChecked());
    // checkedId() is -1 when no level is selected; the stored level then stays as it was.
    if (logsDetailLevel->checkedId() >= 0) {
        registry().setLogDetailsLevel(logsDetailLevel->checkedId());
    }
    registry().setViewFilesAsAdmin(viewFilesAsAdmin->isChecked());
    registry().setAdminInfoSaveToKeychain(adminInfoSaveToKeychainCheck->isChecked());
    registry().setHideCloneWarning(hideCloneWarningCheck->isChecked());
    CBackupContainer::setUseCustomTmpFolder(_useCustomTmpFolder->isChecked());
    CBackupContainer::setCustomTmpFolderPath(_customTmpFolder->text());
    // The entry's data is passed on, so "All" arrives as 0.
    CBackupContainer::setKeepLogFilesCount(ppbLogFileCountList->currentData().toInt());
    // The keychain items go only now that the unticked box is confirmed.
    if (!adminInfoSaveToKeychainCheck->isChecked()) {
        IAuthorizer::sharedAuthorizator()->clearKeychain();
    }
    // The log folder goes straight into the main preferences under its own key, unlike the other
    // settings, which pass through the container.
    ICommon::saveMainPrefValue(logsFolder->text(), QString::fromLatin1(kLogFilesFolderKey));
    registry().savePreferences();
    dlgWindow->done(1);
}

void IBPreferencesController::cancelPressed()
{
    dlgWindow->done(0);
    windowWillClose();
}

// Compares with the stored preference, not the box: after Cancel the box may be ticked while the
// preference is still off, and those are the items to remove. If the preference was already on,
// the items stay. A second call finds nothing left to delete.
void IBPreferencesController::windowWillClose()
{
    // Items saved while the dialog was open do not stay behind when the preference stays off.
    if (!registry().isAdminInfoSaveToKeychain()) {
        IAuthorizer::sharedAuthorizator()->clearKeychain();
    }
}

void IBPreferencesController::changeEnableSchedule()
{
    if (enableSchedule->isChecked()) {
        useAgent->setEnabled(true);
    } else {
        // The agent has no work without scheduling, so its box is unticked as well as disabled.
        // Switching scheduling on again enables it but does not bring back the tick.
        useAgent->setEnabled(false);
        useAgent->setChecked(false);
    }
}

void IBPreferencesController::useCustomTmpFolderChanged()
{
    // The path stays in the field while it is disabled, so ticking the box again shows the same
    // folder.
    const bool on = _useCustomTmpFolder->isChecked();
    _customTmpFolder->setEnabled(on);
    _chooseTmpFolder->setEnabled(on);
}

void IBPreferencesController::changeCollectLogs()
{
}

void IBPreferencesController::changeAdminInfoSaveToKeychain()
{
    // The password is asked for only when the box goes on while the stored preference is off. If
    // the preference is on, unticking and ticking again needs no dialog, because the items are
    // still there.
    if (adminInfoSaveToKeychainCheck->isChecked() && !registry().isAdminInfoSaveToKeychain()) {
        // A successful dialog has already written the items. After a cancelled one the tick is
        // taken back, and since setChecked() does not emit clicked, this handler is not entered
        // again.
        if (!IAuthorizer::sharedAuthorizator()->userAuthorize()) {
            adminInfoSaveToKeychainCheck->setChecked(false);
        }
    }
    // Unticking removes nothing yet: the items go when OK confirms it.
}

// Shared by both folder buttons. The panel is a shared object, so its parent window and options
// are set before each use; it opens at the field's present text. A cancelled panel or an empty
// result leaves the field unchanged, and a chosen folder is stored only when OK is pressed.
void IBPreferencesController::chooseFolder(const QString& title, QLineEdit* field)
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setParentWindow(dlgWindow);
    panel->setCanCreateFolder(true);
    if (panel->executePrompt(title, tr("Choose"), field->text(), true, false, false)) {
        const QString chosen = panel->filename();
        if (!chosen.isEmpty()) {
            field->setText(chosen);
        }
    }
}

void IBPreferencesController::chooseTmpFolderPressed()
{
    chooseFolder(tr("Choose folder for Temporaries"), _customTmpFolder);
}

void IBPreferencesController::chooseLogFolderPressed()
{
    chooseFolder(tr("Choose folder for Logs"), logsFolder);
}

void IBPreferencesController::revealInFinder()
{
    // Shows the folder now in use, which may differ from a path just typed into the field and not
    // yet confirmed.
    const QString folder = CBackupContainer::getLogsPath();
    if (!Workspace::openFolder(folder)) {
        CLogRouter::sendEngineNotice(QStringLiteral("Can't show the folder %1").arg(folder), TextInfoWarning);
    }
}

// Deletes the log files directly inside the folder, without descending, and returns how many went.
// Everything works relative to one open directory descriptor, so the listing and the deletions
// concern the same directory even if the path is renamed meanwhile. A folder that cannot be opened
// gives 0, and so does one without log files.
int IBPreferencesController::removeLogFiles(const QString& folder, const QString& except)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return 0;
    }
    // closedir() also closes the descriptor the stream was given. The duplicate is used up there,
    // and dirFd stays open for the calls further down.
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    // The exception applies only if that file lies in this very folder: with folder /logs, /logs/x
    // yields "x", while /other/x yields an empty name, which protects nothing.
    const QString exceptName = except.isEmpty() || QFileInfo(except).absolutePath() != QFileInfo(folder).absoluteFilePath()
        ? QString()
        : QFileInfo(except).fileName();
    // Names are collected first and deleted afterwards, because POSIX leaves open what readdir()
    // returns for entries removed during the reading.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        // The name is copied, since the next readdir() may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (CLogRouter::isLogFileName(QFile::decodeName(name)) && QFile::decodeName(name) != exceptName) {
            names.append(name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray& name : std::as_const(names)) {
        // Looked at without following a link: only a regular file of that name goes.
        struct stat info
        {
        };
        // The order matters: the type is known before unlinkat() is tried. A file that cannot be
        // examined or deleted is passed over and not counted, and the loop goes on with the next.
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && ::unlinkat(dirFd, name.constData(), 0) == 0) {
            ++removed;
        }
    }
    ::close(dirFd);
    return removed;
}

void IBPreferencesController::clearLogsFolder()
{
    const QString folder = CBackupContainer::getLogsPath();
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = tr("Do you want to delete the log files?");
    alert.informativeText = tr("The log files in the folder \"%1\" will be deleted. Other files stay.").arg(folder);
    alert.buttons = QStringList {tr("Delete"), tr("Cancel")};
    alert.window = dlgWindow;
    // Button 0 is "Delete"; any other answer leaves the folder untouched.
    if (Alert::run(alert) != 0) {
        return;
    }
    // The container's present log file is passed as the exception, so it survives and can still
    // take the notice that follows.
    const int removed = removeLogFiles(folder, registry().logFilePath());
    CLogRouter::sendEngineNotice(QStringLiteral("%1 log files deleted from %2").arg(removed).arg(folder),
                                 TextInfoInformation);
}

void IBPreferencesController::helpPressed()
{
    const QString page = Bundle::main().helpPagePath(QStringLiteral("ui_preferences.html"), QStringLiteral("Help"));
    // The file is checked first, so a missing page is logged without the desktop being asked to
    // open it.
    if (!QFileInfo(page).isFile() || !Workspace::openUrl(QUrl::fromLocalFile(page).toString())) {
        CLogRouter::sendEngineNotice(QStringLiteral("Can't open the help page %1").arg(page), TextInfoWarning);
    }
}

// Runs the dialog and then brings the schedule agent into line with the result. A cancelled dialog
// changes nothing here. Both arguments may be empty: without startSchedule no restart of the
// schedule is requested, and without agent the settings are still saved but no login item is
// touched.
void IBPreferencesController::showPreferences(IAgentHandOver* agent, const std::function<void()>& startSchedule)
{
    // Both values have to be read before the dialog, because OK overwrites them and the later
    // steps depend on what changed.
    const bool usedAgent = registry().isUseAgent();
    const bool scheduled = registry().isScheduleEnabled();
    if (runDialog() != 1) {
        return;
    }
    // Called after every confirmed dialog, whether or not a scheduling setting changed, and before
    // the question about the agent.
    if (startSchedule) {
        startSchedule();
    }
    const bool wantsAgent = registry().isUseAgent();
    // Scheduling switched on (or the agent box ticked) while the agent was not wanted: the user agrees to
    // the agent first.
    if (!usedAgent && registry().isScheduleEnabled() && (wantsAgent || !scheduled)) {
        // The user's answer replaces the ticked value. It has to be saved again, since okPressed()
        // saved before the question was put.
        registry().setUseAgent(IAgentTool::needUseAgentByUser());
        registry().savePreferences();
    }
    if (!agent) {
        return;
    }
    // The setting is read again because the answer above may have changed it: a refusal makes it
    // false, and nothing is installed. An agent that was wanted before and still is also needs no
    // action.
    if (registry().isUseAgent() && !usedAgent) {
        // Installed and registered now, so that scheduling goes on should the application not end
        // normally; the hand-over at quitting starts it.
        if (agent->prepareWorkingAgent()) {
            agent->addLoginItem();
        }
    } else if (!registry().isUseAgent() && usedAgent) {
        // Reached only when the setting went from on to off, so a login item is not removed for a
        // user who never had the agent on.
        agent->removeLoginItem();
    }
}
