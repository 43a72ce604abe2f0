/*
 * Drives the sheet in which a backup project's destination, options, filters and schedule are
 * edited. Showing it loads the registry's first selected project into the controls; these,
 * together with the entries in m_backupDeviceArray, hold the pending values until OK or Cancel. OK
 * runs its refusals first, then writes the project, closes the sheet and checks a changed
 * destination. The next run date and the save come after that check, because it can still take the
 * project off the schedule. The destination list is rebuilt when volumes come or go, with the
 * current choice carried over as a copy.
 */
#include "Stowen/Interface/IBSettingsViewController.h"

#include "Dialogs/DialogParent.h"
#include "NewInterface/IBackupScreenHost.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/DiscRecording/XorrisoDiscRecorder.h"
#include "Platform/Volumes/VolumeFacts.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ColorWell.h"
#include "Platform/Widgets/MountWatcher.h"
#include "Platform/Widgets/Sheet.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/IBFloatTextFieldFormatter.h"
#include "Stowen/Locations/CVolumeMounter.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Tasks/CZandorTool.h"
#include "Stowen/Tasks/IBackup.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Loading, mounting and OK each ask this one container again for the first selected project, so
// the selection must stay put while the sheet is open.
CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

// Light grey shown in the colour well for a project without a colour. It is also remembered as
// m_loadedColor, so that a well left alone does not count as a colour the user picked.
const QColor kNoColor = QColor::fromRgbF(0.87f, 0.87f, 0.87f, 1.0f);

// A function-local static, built at the first call and handed out by reference so that
// setBurnerSource can replace it. While it is empty, discBurners asks the recorder instead.
IBSettingsViewController::BurnerSource& burnerSource()
{
    static IBSettingsViewController::BurnerSource source;
    return source;
}

// Turns a path counted from the mount point into a relative one, for display and for joining:
// "/Backups/Daily" becomes "Backups/Daily". One slash is removed, and a path without one is
// returned as it is.
QString withoutLeadingSlash(const QString& path)
{
    if (path.isNull()) {
        return QStringLiteral("");
    }
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

// The identity of the volume a location stands on: its mount point and, where the volume has one, its
// UUID. A different disk mounted at the same place has another UUID.
struct VolumeIdentity
{
    QString mountPoint;
    QString uuid;
};

// Asks the mounter for the volume standing at the mount point now, whereas a location's
// getVolumeUUID answers what was recorded with it. No mount point, or no facts about it, gives an
// empty UUID, which clickOk reads as unknown and not as a different disk.
QString currentVolumeUUID(const QString& mountPoint)
{
    if (mountPoint.isEmpty()) {
        return {};
    }
    const std::optional<VolumeFacts> facts = CVolumeMounter::sharedVolumeMounter()->volumeFacts(mountPoint);
    return facts ? facts->uuid : QString();
}

// Compares the text of the two cleaned paths; a folder counts as inside itself. The slash added to
// the folder keeps siblings apart: "/data/docs2" does not start with "/data/docs/". The root
// already ends in a slash and gets no second one, otherwise nothing would match "//".
bool isInside(const QString& path, const QString& folder)
{
    const QString a = QDir::cleanPath(path);
    const QString b = QDir::cleanPath(folder);
    return a == b || a.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'));
}

// Null while there is no coordinator or it has no main controller; callers test the result before
// using it.
IBackupScreenHost* mainController()
{
    ICoordinator* coordinator = ICoordinator::sharedCoordinator();
    return coordinator ? coordinator->mainController : nullptr;
}

} // namespace

IBSettingsViewController::IBSettingsViewController(QWidget* parent)
    : ISynchronPropertiesController(parent, Layout::Custom)
{
    setObjectName(QStringLiteral("BackupSettings"));
    setWindowTitle(tr("Backup Settings"));
    // The order matters: layOutSheet places the tab widget that buildSheet creates.
    buildSheet();
    layOutSheet();
    // A hidden sheet needs no refresh, since setupView refills the list at the next showing.
    // Passing this as the context ends the connection together with the sheet.
    connect(MountWatcher::shared(), &MountWatcher::mountsChanged, this, [this] {
        if (isVisible()) {
            refreshDestinations();
        }
    });
    // The backup sheet speaks of backups where the synchronisation sheet speaks of synchronisation.
    excludeInvisible()->setToolTip(tr("Exclude invisible files from backup archive"));
    excludeFinderData()->setToolTip(tr("Exclude Finder auxiliary files from backup archive"));
    excludeApplications()->setToolTip(tr("Exclude applications from backup archive"));
    excludeAliases()->setToolTip(tr("Exclude aliases from backup archive"));
    useExcludePattern()->setToolTip(tr("Use pattern to exclude files from backup archive"));
    useScheduled()->setToolTip(tr("Enable/Disable scheduling for backup"));
    schedulePeriodType()->setToolTip(tr("Choose time interval for regular backup building"));
    onTheDay()->setToolTip(tr("Select the day when the backup should be built"));
    onTheTime()->setToolTip(tr("Select the time when the backup should be built"));
}

IBSettingsViewController::~IBSettingsViewController() = default;

namespace {
// The main window owns the sheet and may delete it. QPointer then turns null, so the next request
// builds a new sheet and does not return a dangling pointer.
QPointer<IBSettingsViewController> g_settingsController;
}

// Creates the sheet on first use, or again after its parent has deleted it. The caller gets a
// borrowed pointer.
IBSettingsViewController* IBSettingsViewController::sharedSettingsController()
{
    if (!g_settingsController) {
        g_settingsController = new IBSettingsViewController(DialogParent::mainWindow());
    }
    return g_settingsController;
}

// Answers without creating the sheet: when there is none, its schedule tab is not shown either.
bool IBSettingsViewController::isSharedScheduleTabShown()
{
    return g_settingsController && g_settingsController->isScheduleTabShown();
}

// Creates the four tabs and connects their controls. The widgets are owned through their Qt
// parents. The colour, exclusion and schedule groups come from the base class and are only placed
// on the pages here, which is why their signals are not connected in this method.
void IBSettingsViewController::buildSheet()
{
    m_settingsTabView = new QTabWidget(this);
    m_settingsTabView->setObjectName(QStringLiteral("settingsTabView"));

    // Destination.
    auto* destination = new QWidget(m_settingsTabView);
    destination->setObjectName(QStringLiteral("Destination"));
    m_backupDevice = new QComboBox(destination);
    m_backupDevice->setObjectName(QStringLiteral("backupDevice"));
    m_backupDevice->setToolTip(tr("Select Drive where backup should be stored"));
    // The width follows the minimum length of 28 characters and not the longest entry, so a long
    // volume name cannot stretch the sheet.
    m_backupDevice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_backupDevice->setMinimumContentsLength(28);
    m_signFolder = new QLabel(tr("Folder:"), destination);
    m_signFolder->setObjectName(QStringLiteral("signFolder"));
    m_backupLocation = new QLineEdit(destination);
    m_backupLocation->setObjectName(QStringLiteral("backupLocation"));
    m_backupLocation->setReadOnly(true);
    m_backupLocation->setToolTip(tr("Choose folder where backup should be stored"));
    m_signFolder->setBuddy(m_backupLocation);
    m_chooseLocation = new QPushButton(tr("Choose..."), destination);
    m_chooseLocation->setObjectName(QStringLiteral("chooseLocation"));
    m_chooseLocation->setToolTip(tr("Choose folder where backup should be stored"));
    m_checkAutomount = new QCheckBox(tr("Mount automatically before a backup"), destination);
    m_checkAutomount->setObjectName(QStringLiteral("checkAutomount"));
    m_checkAutomount->setToolTip(tr("Mount remote device automaticaly before backup"));
    m_btnMount = new QPushButton(tr("Mount"), destination);
    m_btnMount->setObjectName(QStringLiteral("btnMount"));
    m_btnMount->setToolTip(tr("Mount remote device"));
    auto* deviceLabel = new QLabel(tr("Store on:"), destination);
    deviceLabel->setBuddy(m_backupDevice);
    auto* destinationLayout = new QGridLayout(destination);
    destinationLayout->addWidget(deviceLabel, 0, 0);
    destinationLayout->addWidget(m_backupDevice, 0, 1, 1, 2);
    destinationLayout->addWidget(m_signFolder, 1, 0);
    destinationLayout->addWidget(m_backupLocation, 1, 1);
    destinationLayout->addWidget(m_chooseLocation, 1, 2);
    destinationLayout->addWidget(m_checkAutomount, 2, 1);
    destinationLayout->addWidget(m_btnMount, 2, 2);
    destinationLayout->setColumnStretch(1, 1);
    destinationLayout->setRowStretch(3, 1);
    m_settingsTabView->addTab(destination, tr("Destination"));

    // Options.
    auto* options = new QWidget(m_settingsTabView);
    options->setObjectName(QStringLiteral("Options"));
    m_useCompression = new QCheckBox(tr("Compress archives (gzip)"), options);
    m_useCompression->setObjectName(QStringLiteral("useCompression"));
    m_useCompression->setToolTip(tr("Enable/Disable archive compression for selected backup"));
    m_backupMethod = new QWidget(options);
    m_backupMethod->setObjectName(QStringLiteral("backupMethod"));
    m_backupMethod->setToolTip(tr("Choose backup method"));
    m_backupMethodCells = new QButtonGroup(m_backupMethod);
    auto* methodLayout = new QHBoxLayout(m_backupMethod);
    methodLayout->setContentsMargins(0, 0, 0, 0);
    // The ids of the radio buttons are the sheet's own tags, not the project's method values.
    // selectBackupMethod translates in one direction and clickOk in the other, so a new method has
    // to be added in all three places.
    const std::pair<int, QString> methods[] = {
        {kMethodFullTag, tr("Full")},
        {kMethodIncrementalTag, tr("Incremental")},
        {kMethodVersionedTag, tr("Versioned")},
    };
    for (const auto& [tag, title] : methods) {
        auto* cell = new QRadioButton(title, m_backupMethod);
        cell->setObjectName(QStringLiteral("backupMethod%1").arg(tag));
        m_backupMethodCells->addButton(cell, tag);
        methodLayout->addWidget(cell);
    }
    methodLayout->addStretch();
    m_backupSizeLimit = new QComboBox(options);
    m_backupSizeLimit->setObjectName(QStringLiteral("backupSizeLimit"));
    m_backupSizeLimit->setToolTip(tr("Choose backup archive size limit"));
    m_customSizeLimit = new QLineEdit(options);
    m_customSizeLimit->setObjectName(QStringLiteral("customSizeLimit"));
    m_customSizeLimit->setToolTip(tr("Enter custom backup archive size limit"));
    m_customSizeLimit->setValidator(new IBFloatTextFieldFormatter(m_customSizeLimit));
    m_customSizeLimit->setMaximumWidth(110);
    m_customSizeLimitLabel = new QLabel(tr("MB"), options);
    m_customSizeLimitLabel->setObjectName(QStringLiteral("customSizeLimitLabel"));
    m_lstEncryption = new QComboBox(options);
    m_lstEncryption->setObjectName(QStringLiteral("lstEncryption"));
    m_lstEncryption->setToolTip(tr("Choose encryption of the archives"));
    m_chkPasswordInKeychain = new QCheckBox(tr("Keep the password in the keyring"), options);
    m_chkPasswordInKeychain->setObjectName(QStringLiteral("chkPasswordInKeychain"));
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_backupSizeLimit);
    sizeRow->addWidget(m_customSizeLimit);
    sizeRow->addWidget(m_customSizeLimitLabel);
    sizeRow->addStretch();
    auto* optionsLayout = new QFormLayout(options);
    optionsLayout->addRow(tr("Method:"), m_backupMethod);
    optionsLayout->addRow(QString(), m_useCompression);
    optionsLayout->addRow(tr("Split archives:"), sizeRow);
    optionsLayout->addRow(tr("Encryption:"), m_lstEncryption);
    optionsLayout->addRow(QString(), m_chkPasswordInKeychain);
    optionsLayout->addRow(QString(), colorGroup());
    m_settingsTabView->addTab(options, tr("Options"));

    // Filters and schedule: the groups of the base.
    auto* filters = new QWidget(m_settingsTabView);
    filters->setObjectName(QStringLiteral("Filters"));
    auto* filtersLayout = new QVBoxLayout(filters);
    filtersLayout->addWidget(exclusionGroup());
    filtersLayout->addStretch();
    m_settingsTabView->addTab(filters, tr("Filters"));
    auto* schedule = new QWidget(m_settingsTabView);
    // This name is a key: isScheduleTabShown recognises the page by it. The tab's title cannot
    // serve for that because it is translated.
    schedule->setObjectName(QStringLiteral("Schedule"));
    auto* scheduleLayout = new QVBoxLayout(schedule);
    scheduleLayout->addWidget(scheduleGroup());
    m_settingsTabView->addTab(schedule, tr("Schedule"));
    m_settingsTabView->setCurrentWidget(destination);

    // The combo boxes are connected through activated, which Qt emits for a choice by the user and
    // not for setCurrentIndex. Code that selects an entry therefore has to call the handler
    // itself, as selectSizeLimit and selectCryptMethod do.
    connect(m_backupDevice, QOverload<int>::of(&QComboBox::activated), this, [this] {
        changeBackupdrive();
    });
    connect(m_chooseLocation, &QPushButton::clicked, this, [this] {
        chooseBackupLocation();
    });
    connect(m_btnMount, &QPushButton::clicked, this, [this] {
        mountVolume();
    });
    connect(m_backupSizeLimit, QOverload<int>::of(&QComboBox::activated), this, [this] {
        changeBackupSizeLimit();
    });
    connect(m_customSizeLimit, &QLineEdit::editingFinished, this, [this] {
        changeCustomSizeLimit();
    });
    connect(m_lstEncryption, QOverload<int>::of(&QComboBox::activated), this, [this] {
        changeEncryption();
    });
}

void IBSettingsViewController::layOutSheet()
{
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(m_settingsTabView);
    outer->addWidget(buttonRow());
    setMinimumWidth(560);
}

// ---------------------------------------------------------------------------------------------------
// Showing

void IBSettingsViewController::showWindowForBackup(const CObjPointer<CBackup>& backup,
                                                   QWidget* parentWindow,
                                                   std::function<void()> ended)
{
    // Kept so that OK can notice when this project has left the registry. The controls are not
    // loaded from it but from the registry's first selected project.
    _backup = backup;
    m_ended = std::move(ended);
    if (parentWindow && parentWidget() != parentWindow) {
        // Changing the parent hides the widget and replaces its window flags, so Qt::Dialog is
        // given again, and this has to happen before the sheet is shown.
        setParent(parentWindow, Qt::Dialog);
    }
    // Loads the controls before the sheet appears, so that values from its previous use are not
    // seen.
    setupView();
    Sheet::begin(this, [this](int) {
        if (m_ended) {
            // The callback is moved out and the member cleared before the call. It thus runs once,
            // and it may itself show the sheet again with a new callback without having that one
            // wiped afterwards.
            const auto ended = std::move(m_ended);
            m_ended = {};
            ended();
        }
    });
    setNewDelegateForColorPanel();
}

void IBSettingsViewController::updateData()
{
}

// Visibility is tested as well because a closed sheet keeps its last tab selected.
bool IBSettingsViewController::isScheduleTabShown() const
{
    const QWidget* page = m_settingsTabView->currentWidget();
    return isVisible() && page && page->objectName() == QLatin1String("Schedule");
}

void IBSettingsViewController::setupView()
{
    // The sheet is reused, so both lists are emptied and filled again at each showing. The tags 0
    // to 4 are indexes into kSizeLimitsKB and have to follow its order. The lists must be complete
    // before updateControls runs, which selects entries by tag.
    m_backupSizeLimit->clear();
    addTagged(m_backupSizeLimit, tr("Unlimited"), 0);
    addTagged(m_backupSizeLimit, QStringLiteral("650MB CD"), 1);
    addTagged(m_backupSizeLimit, QStringLiteral("700MB CD"), 2);
    addTagged(m_backupSizeLimit, QStringLiteral("2.3GB DVD"), 3);
    addTagged(m_backupSizeLimit, QStringLiteral("4.7GB DVD"), 4);
    addTagged(m_backupSizeLimit, tr("Custom"), kSizeLimitCustom);
    m_lstEncryption->clear();
    addTagged(m_lstEncryption, tr("None"), CBCryptNone);
    addTagged(m_lstEncryption, QStringLiteral("Blowfish"), CBCryptBlowfish);
    addTagged(m_lstEncryption, QStringLiteral("Triple DES"), CBCryptTripleDES);
    addTagged(m_lstEncryption, QStringLiteral("AES-128"), CBCryptAES128);
    addTagged(m_lstEncryption, QStringLiteral("AES-256"), CBCryptAES256);
    ISynchronPropertiesController::setupView();
    updateControls();
}

void IBSettingsViewController::fillTheTime()
{
    ISynchronPropertiesController::fillTheTime();
    // The first hour of a 12-hour clock is twelve, also before a time is selected.
    if (isAmPmShown() && atTheTimeHH()->count() > 0) {
        // Only the label changes; the data stored with the entry stays as it was.
        atTheTimeHH()->setItemText(0, QStringLiteral("12"));
    }
}

// Shows the fields for the given period, which may differ from the project's stored one while the
// user is trying periods. The project's day and time are offered in either case. Without a project
// the base gets no values to select.
void IBSettingsViewController::selectSchedule(int periodTag)
{
    const CObjPointer<CBackup> project = registry().findFirstSelected();
    if (project.isNull()) {
        showSchedule(periodTag, std::nullopt);
        return;
    }
    showSchedule(periodTag,
                 ScheduleValues {project->m_nWeekDay, project->m_nMonthDay, project->m_nTimeHH, project->m_nTimeMM});
}

// ---------------------------------------------------------------------------------------------------
// Loading

void IBSettingsViewController::updateControls()
{
    const CObjPointer<CBackup> p = registry().findFirstSelected();
    // With no project selected, the sheet shows neutral values, disables most controls and leaves
    // here. Nothing of this is stored, because clickOk treats a missing project as Cancel.
    if (p.isNull()) {
        m_chkPasswordInKeychain->setChecked(false);
        fillBackupDevice();
        setDestinationControlsEnabled(false);
        m_backupLocation->setText(QStringLiteral(""));
        m_useCompression->setChecked(true);
        m_useCompression->setEnabled(false);
        m_backupMethod->setEnabled(false);
        m_backupSizeLimit->setEnabled(false);
        m_customSizeLimit->setHidden(true);
        m_customSizeLimitLabel->setHidden(true);
        clearExclusionControls();
        useExcludePattern()->setEnabled(true);
        useScheduled()->setChecked(false);
        useScheduled()->setEnabled(false);
        schedulePeriodType()->setEnabled(false);
        m_lstEncryption->setEnabled(true);
        return;
    }
    // Set before the encryption is selected further down: selectCryptMethod unticks the box again
    // when the project is not encrypted.
    m_chkPasswordInKeychain->setChecked(p->m_bPasswordInKeychain);
    updateLocationControls(p.get());
    m_backupMethod->setEnabled(true);
    m_useCompression->setEnabled(true);
    m_useCompression->setChecked(p->m_bCompressed);
    selectBackupMethod(p->m_nMethod);
    m_backupSizeLimit->setEnabled(true);
    selectSizeLimit(p->m_nSizeLimitKB);
    selectCryptMethod(p->m_nCryptMethod);
    m_lstEncryption->setEnabled(true);
    loadExclusionControls(p->m_nFilters, p->m_sExcludePattern);
    selectSchedule(p->m_nIntervalType);
    loadScheduleEnabling(p->m_bScheduled, true);
    const std::optional<CBColor> color = p->getColor();
    m_loadedColor = color ? QColor::fromRgbF(color->red, color->green, color->blue, color->alpha) : kNoColor;
    cwBookmarkColor()->setColor(m_loadedColor);
    cwBookmarkColor()->setEnabled(true);
}

void IBSettingsViewController::setDestinationControlsEnabled(bool enabled)
{
    m_backupDevice->setEnabled(enabled);
    m_backupLocation->setEnabled(enabled);
    m_chooseLocation->setEnabled(enabled);
}

// A method other than incremental or versioned falls back to the Full button, so one button is
// checked for whatever value the project holds.
void IBSettingsViewController::selectBackupMethod(int method)
{
    const int tag = method == CBMethodIncremental ? kMethodIncrementalTag
        : method == CBMethodVersioned             ? kMethodVersionedTag
                                                  : kMethodFullTag;
    if (QAbstractButton* cell = m_backupMethodCells->button(tag)) {
        cell->setChecked(true);
    }
}

// Looks the limit up in the table and falls back to Custom when it is not there. A custom limit is
// shown in megabytes of 1000 KB: if 1234567 KB is not in the table, the field reads 1234.567 with
// the locale's decimal sign. The field's text is set only in the custom case.
void IBSettingsViewController::selectSizeLimit(quint64 sizeLimitKB)
{
    int tag = kSizeLimitCustom;
    for (int i = 0; i < 5; ++i) {
        if (kSizeLimitsKB[i] == sizeLimitKB) {
            tag = i;
        }
    }
    selectTag(m_backupSizeLimit, tag);
    if (tag == kSizeLimitCustom) {
        QLocale locale;
        // Without this option the number would carry group separators, 1,234.567 for the value
        // above in an English locale, in a field that OK reads back as a number.
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        m_customSizeLimit->setText(locale.toString(double(sizeLimitKB) / 1000.0, 'g', 15));
    }
    changeBackupSizeLimit();
}

// Shows the custom field and its unit for the Custom entry only. The text is kept while hidden, so
// returning to Custom brings the typed value back. A tag outside the known range leaves the
// controls as they are.
void IBSettingsViewController::changeBackupSizeLimit()
{
    const int tag = selectedTag(m_backupSizeLimit);
    if (tag < 0 || tag > kSizeLimitCustom) {
        return;
    }
    const bool custom = tag == kSizeLimitCustom;
    m_customSizeLimit->setHidden(!custom);
    m_customSizeLimitLabel->setHidden(!custom);
}

// Runs when editing ends. setText does not emit editingFinished, so the handler does not call
// itself.
void IBSettingsViewController::changeCustomSizeLimit()
{
    m_customSizeLimit->setText(IBFloatTextFieldFormatter::tidied(m_customSizeLimit->text()));
}

// No value means that no usable entry is selected, and clickOk then leaves the limits alone. A
// preset is read straight from the table by its tag. For Custom, text that yields no number counts
// as 0 megabytes.
std::optional<quint64> IBSettingsViewController::sizeLimitFromControls() const
{
    const int tag = selectedTag(m_backupSizeLimit);
    if (tag < 0 || tag > kSizeLimitCustom) {
        return std::nullopt;
    }
    if (tag < kSizeLimitCustom) {
        return kSizeLimitsKB[tag];
    }
    const std::optional<double> megabytes = IBFloatTextFieldFormatter::floatValue(m_customSizeLimit->text());
    return IBFloatTextFieldFormatter::kilobytesFromMegabytes(megabytes.value_or(0));
}

// The entries carry the CBCrypt values themselves as tags, so the stored method selects its entry
// without a translation table.
void IBSettingsViewController::selectCryptMethod(int method)
{
    selectTag(m_lstEncryption, method);
    changeEncryption();
}

// Keeping a password makes sense only with encryption, so the box is disabled and unticked for
// None, and likewise when nothing is selected. The tick is not remembered: going to None and back
// to AES-256 leaves the box enabled but empty.
void IBSettingsViewController::changeEncryption()
{
    const bool encrypted = selectedTag(m_lstEncryption) > 0;
    m_chkPasswordInKeychain->setEnabled(encrypted);
    if (!encrypted) {
        m_chkPasswordInKeychain->setChecked(false);
    }
}

// ---------------------------------------------------------------------------------------------------
// Destination entries

void IBSettingsViewController::setBurnerSource(BurnerSource source)
{
    // Replaces the source of burners for the whole process, not just for one sheet. An empty
    // source brings the recorder's own search back.
    burnerSource() = std::move(source);
}

QList<DiscBurner> IBSettingsViewController::discBurners()
{
    // Nothing is cached: each call asks the source or the recorder again, so the answer can differ
    // between two calls.
    if (burnerSource()) {
        return burnerSource()();
    }
    // The drives xorriso finds, then the image files offered as burners.
    XorrisoDiscRecorder recorder;
    return recorder.allBurners();
}

// Finds the burner behind a destination entry by its display name, the one property
// fillActiveBLDeviceArray copies from the burner. Of several burners with the same name the first
// is returned. There is no answer for other device types or when the burner is no longer listed.
std::optional<DiscBurner> IBSettingsViewController::burnerForLocation(IBLocation* location)
{
    if (!location || location->getDeviceType() != CBDeviceTypeDiscRecording) {
        return std::nullopt;
    }
    for (const DiscBurner& burner : discBurners()) {
        if (burner.displayName() == location->getDisplayName()) {
            return burner;
        }
    }
    return std::nullopt;
}

// Chooses the icon by device type and stores it in the location, from where fillBackupDevice takes
// it. The desktop theme is tried first for discs, images and drives, with the style's standard
// icon as the fallback. The location must not be null.
void IBSettingsViewController::setBLDeviceImage(IBLocation* location, int iconSize)
{
    QStyle* style = QApplication::style();
    QIcon icon;
    switch (location->getDeviceType()) {
    case CBDeviceTypeDiscRecording:
    case CBDeviceTypeOutsideBurner:
        icon = QIcon::fromTheme(QStringLiteral("media-optical"), style->standardIcon(QStyle::SP_DriveCDIcon));
        break;
    case CBDeviceTypeDiskImage:
        icon = QIcon::fromTheme(QStringLiteral("application-x-cd-image"), style->standardIcon(QStyle::SP_DriveCDIcon));
        break;
    case CBDeviceTypeNetworkVolume:
        icon = style->standardIcon(QStyle::SP_DriveNetIcon);
        // A network volume that is not mounted gets a greyed icon. Only here is iconSize needed,
        // because the disabled look has to be rendered to a pixmap.
        if (!location->isActive()) {
            icon = QIcon(icon.pixmap(iconSize, iconSize, QIcon::Disabled));
        }
        break;
    default:
        icon = location->isRemovable()
            ? QIcon::fromTheme(QStringLiteral("drive-removable-media"), style->standardIcon(QStyle::SP_DriveFDIcon))
            : QIcon::fromTheme(QStringLiteral("drive-harddisk"), style->standardIcon(QStyle::SP_DriveHDIcon));
        break;
    }
    location->setImage(QVariant::fromValue(icon));
}

// Rebuilds the list of destinations: mounted volumes first, then the Zandor entry, then the disc
// burners. The old entries are released at the start, so a pointer from findBLDeviceByIndex must
// not be kept across this call; refreshDestinations takes a copy first for that reason.
void IBSettingsViewController::fillActiveBLDeviceArray(int iconSize)
{
    m_backupDeviceArray.clear();
    CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter();
    VMVolumeInfoRec rec;
    for (const QString& mountPoint : IBLocation::mountPointList()) {
        // The record is reused in the loop and reset here, so that no value of the previous volume
        // remains in it.
        rec = VMVolumeInfoRec();
        if (!mounter->getVolumeInfo(mountPoint, rec)) {
            continue;
        }
        // A read-only removable volume is left out altogether. A read-only volume that is not
        // removable stays in the list, where fillBackupDevice disables entries that are not
        // writable.
        if (!rec.writable && rec.removable) {
            continue;
        }
        CObjPointer<IBLocation> location = IBLocation::create();
        location->setVolumeInfo(rec);
        // The root is tested first, so it is the startup volume even if it is neither local nor
        // directly accessed.
        if (mountPoint == QLatin1String("/")) {
            location->setDeviceType(CBDeviceTypeStartupVolume);
        } else if (rec.local || rec.directAccess) {
            location->setDeviceType(CBDeviceTypeLocalVolume);
        } else {
            location->setDeviceType(CBDeviceTypeNetworkVolume);
        }
        location->setActive(true);
        setBLDeviceImage(location.get(), iconSize);
        m_backupDeviceArray.push_back(location);
    }
    CZandorTool zandor;
    if (zandor.getStatus() == CZandorTool::kStatusOK) {
        CObjPointer<IBLocation> location = IBLocation::create();
        location->setDisplayName(tr("Zandor CD, DVD or Blu-ray Disc"));
        location->setDeviceType(CBDeviceTypeOutsideBurner);
        location->setWritable(true);
        // Disc entries have no mount point. refusalReason skips entries without one, as there is
        // no folder that could lie inside a backed-up item.
        location->setMountPoint(QString());
        location->setActive(true);
        setBLDeviceImage(location.get(), iconSize);
        m_backupDeviceArray.push_back(location);
    }
    for (const DiscBurner& burner : discBurners()) {
        CObjPointer<IBLocation> location = IBLocation::create();
        location->setDisplayName(burner.displayName());
        location->setWritable(true);
        location->setDeviceType(CBDeviceTypeDiscRecording);
        location->setActive(true);
        location->setMountPoint(QString());
        setBLDeviceImage(location.get(), iconSize);
        m_backupDeviceArray.push_back(location);
    }
}

// Rebuilds the combo box from a fresh device list. The previous choice and the folders set in the
// old entries are lost; updateLocationControls and refreshDestinations restore what they need
// through selectOrAddLocation.
void IBSettingsViewController::fillBackupDevice()
{
    fillActiveBLDeviceArray(16);
    m_backupDevice->clear();
    // Adds no separator at the top of an empty list and none directly after another. Qt marks
    // separator items with this accessible description, which is how the last item is recognised.
    const auto addSeparatorOnce = [this] {
        const int last = m_backupDevice->count() - 1;
        if (last >= 0
            && m_backupDevice->itemData(last, Qt::AccessibleDescriptionRole).toString() != QLatin1String("separator")) {
            m_backupDevice->insertSeparator(m_backupDevice->count());
        }
    };
    bool discSeparatorPlaced = false;
    for (size_t index = 0; index < m_backupDeviceArray.size(); ++index) {
        IBLocation* entry = m_backupDeviceArray[index].get();
        const int type = entry->getDeviceType();
        // The disc burners follow the volumes after a separator.
        if ((type == CBDeviceTypeOutsideBurner || type == CBDeviceTypeDiscRecording) && !discSeparatorPlaced) {
            addSeparatorOnce();
            discSeparatorPlaced = true;
        }
        // The array index goes along as the item's tag, because separators shift the rows. With
        // two volumes and one burner, the separator takes row 2 and the burner stands in row 3,
        // while its tag is 2.
        m_backupDevice->addItem(entry->getImage().value<QIcon>(), entry->getMenuTitleFreeSpace(), int(index));
        if (!entry->isWritable()) {
            // QComboBox has no call to disable a single item, so it is done in the model. The cast
            // holds for the standard model a combo box starts with; with another model the entry
            // would simply stay selectable.
            if (auto* model = qobject_cast<QStandardItemModel*>(m_backupDevice->model())) {
                model->item(m_backupDevice->count() - 1)->setEnabled(false);
            }
        }
    }
}

// Returns a borrowed pointer into the array, valid until the list is refilled. Any index out of
// range, including the negative one for no selection, gives null.
IBLocation* IBSettingsViewController::findBLDeviceByIndex(int index) const
{
    if (index < 0 || size_t(index) >= m_backupDeviceArray.size()) {
        return nullptr;
    }
    return m_backupDeviceArray[size_t(index)].get();
}

IBLocation* IBSettingsViewController::getBLDeviceByInterface() const
{
    return findBLDeviceByIndex(selectedTag(m_backupDevice));
}

// Returns the row in the combo box, not the array index, or -1. The startup volume is matched by
// its mount point and other entries by display name, so a disk mounted at another place under the
// same name is still found. The first match wins.
int IBSettingsViewController::getMenuItemBLDeviceByVolume(IBLocation* location) const
{
    if (!location) {
        return -1;
    }
    for (int item = 0; item < m_backupDevice->count(); ++item) {
        const QVariant tag = m_backupDevice->itemData(item);
        IBLocation* entry = tag.isValid() ? findBLDeviceByIndex(tag.toInt()) : nullptr;
        if (!entry) {
            continue; // a separator
        }
        if (entry->getDeviceType() == CBDeviceTypeStartupVolume) {
            if (entry->getMountPoint() == location->getMountPoint()) {
                return item;
            }
        } else if (entry->getDisplayName() == location->getDisplayName()) {
            return item;
        }
    }
    return -1;
}

// Appends a destination that is not available now and selects it. The list gets its own inactive
// copy, so later changes to the entry do not reach the caller's location. The copy goes to the end
// of the array, which leaves the tags of the existing items valid. A null or empty location adds
// nothing.
void IBSettingsViewController::addMenuItemBLDeviceByVolume(IBLocation* location, bool addSeparator)
{
    if (!location || location->isEmpty()) {
        return;
    }
    if (addSeparator) {
        m_backupDevice->insertSeparator(m_backupDevice->count());
    }
    CObjPointer<IBLocation> copy = IBLocation::createCopy(location);
    copy->setActive(false);
    copy->setImage(location->getImage());
    m_backupDeviceArray.push_back(copy);
    const int index = int(m_backupDeviceArray.size()) - 1;
    m_backupDevice->addItem(copy->getImage().value<QIcon>(), copy->getMenuTitleFreeSpace(), index);
    m_backupDevice->setCurrentIndex(m_backupDevice->count() - 1);
}

void IBSettingsViewController::updateLocationControls(CBackup* backup)
{
    fillBackupDevice();
    m_backupDevice->setEnabled(true);
    IBLocation* location = backup ? backup->getLocation() : nullptr;
    if (!location) {
        setBLControlAccessing(nullptr);
        return;
    }
    selectOrAddLocation(location);
    m_checkAutomount->setChecked(location->isAutomount());
    // The selected entry is preferred because it knows the present state of the volume. The
    // project's own location is used only when no entry could be selected, for example because an
    // empty location was not added.
    setBLControlAccessing(getBLDeviceByInterface() ? getBLDeviceByInterface() : location);
    m_backupLocation->setText(withoutLeadingSlash(location->getPathFromMountPoint()));
}

// Selects the entry for a location or, when its volume is not listed, adds it after a separator.
// In the second case the location passed in is itself changed: it is marked inactive and given a
// fresh icon.
void IBSettingsViewController::selectOrAddLocation(IBLocation* location)
{
    const int item = getMenuItemBLDeviceByVolume(location);
    if (item >= 0) {
        m_backupDevice->setCurrentIndex(item);
        if (IBLocation* entry = getBLDeviceByInterface()) {
            // The entry must carry the folder too: OK takes the destination from the entry and not
            // from the text field, which is read-only.
            entry->setPathFromMountPoint(location->getPathFromMountPoint());
        }
    } else {
        location->setActive(false);
        setBLDeviceImage(location, 16);
        addMenuItemBLDeviceByVolume(location, true);
    }
}

// Derives the state of the whole destination group from one location; null hides the folder,
// automount and mount controls. Discs have no folder row, and the automount and mount controls
// appear for network volumes only. For a network volume with a URL that is not mounted, the folder
// is shown, Choose is disabled, and both automount and Mount are enabled.
void IBSettingsViewController::setBLControlAccessing(IBLocation* location)
{
    const int type = location ? location->getDeviceType() : CBDeviceTypeNone;
    const bool disc = type == CBDeviceTypeDiscRecording || type == CBDeviceTypeOutsideBurner;
    const bool folder = location && !disc;
    // A location that is not there now has no folder to choose in.
    const bool active = location && (location->getURLStr().isEmpty() ? location->isWritable() : location->isActive());
    const bool entryActive = location && folder && active && !location->getMountPoint().isEmpty();
    m_signFolder->setHidden(!folder);
    m_signFolder->setEnabled(folder);
    m_backupLocation->setHidden(!folder);
    m_backupLocation->setEnabled(folder);
    m_chooseLocation->setHidden(!folder);
    m_chooseLocation->setEnabled(entryActive);
    const bool network = type == CBDeviceTypeNetworkVolume;
    const bool hasUrl = location && !location->getURLStr().isEmpty();
    m_checkAutomount->setHidden(!network);
    m_checkAutomount->setEnabled(network && hasUrl);
    m_btnMount->setHidden(!network);
    m_btnMount->setEnabled(network && hasUrl && !active);
}

// Called when mounts change while the sheet is open. The selected entry is copied before the
// refill releases it, so the folder chosen in it survives. If its volume has gone, the copy
// returns to the list as an inactive entry.
void IBSettingsViewController::refreshDestinations()
{
    IBLocation* selected = getBLDeviceByInterface();
    CObjPointer<IBLocation> kept = selected ? IBLocation::createCopy(selected) : CObjPointer<IBLocation>();
    fillBackupDevice();
    if (!kept.isNull()) {
        selectOrAddLocation(kept.get());
    }
    setBLControlAccessing(getBLDeviceByInterface());
}

// ---------------------------------------------------------------------------------------------------
// Destination actions

void IBSettingsViewController::changeBackupdrive()
{
    IBLocation* entry = getBLDeviceByInterface();
    if (!entry) {
        return;
    }
    setBLControlAccessing(entry);
    // Each entry remembers its own folder, so changing to another drive and back shows the first
    // folder again, as long as the list has not been refilled.
    const QString path = entry->getPathFromMountPoint();
    m_backupLocation->setText(withoutLeadingSlash(path));
}

void IBSettingsViewController::chooseBackupLocation()
{
    IBLocation* entry = getBLDeviceByInterface();
    if (!entry) {
        return;
    }
    const int type = entry->getDeviceType();
    if (type == CBDeviceTypeDiscRecording || type == CBDeviceTypeOutsideBurner) {
        return;
    }
    // The user's choice is made on a copy, so cancelling the panel leaves the entry untouched.
    CObjPointer<IBLocation> copy = IBLocation::createCopy(entry);
    ICoordinator* coordinator = ICoordinator::sharedCoordinator();
    if (!coordinator || !coordinator->chooseDestPathByUser(copy.get())) {
        return;
    }
    // The folder may lie on another volume than the one selected. The combo box then moves to that
    // volume's entry first, and the selected entry has to be read again before the folder is
    // written into it.
    const int item = getMenuItemBLDeviceByVolume(copy.get());
    if (item >= 0) {
        m_backupDevice->setCurrentIndex(item);
    }
    IBLocation* selected = getBLDeviceByInterface();
    if (!selected) {
        return;
    }
    const QString path = copy->getPathFromMountPoint();
    selected->setPathFromMountPoint(path.isNull() ? QStringLiteral("") : path);
    m_backupLocation->setText(withoutLeadingSlash(path));
    setBLControlAccessing(selected);
}

void IBSettingsViewController::mountVolume()
{
    const CObjPointer<CBackup> p = registry().findFirstSelected();
    IBLocation* location = p.isNull() ? nullptr : p->getLocation();
    if (!location) {
        return;
    }
    VMVolumeInfoRec rec;
    // The URL is all the mounter is given. After a successful mount nothing more happens here: the
    // new volume reaches the list through MountWatcher and refreshDestinations.
    rec.url = location->getURLStr();
    if (!CVolumeMounter::sharedVolumeMounter()->mountVolume(rec)) {
        // The sheet follows the mounted volumes; a failed mount leaves it as it is, and the log and the
        // status line say why.
        p->sendTextInfo(CVolumeMounter::sharedVolumeMounter()->errorString(), TextInfoWarning, 0x0b);
    }
}

// ---------------------------------------------------------------------------------------------------
// Ending

QString IBSettingsViewController::refusalReason(CBackup* project) const
{
    // Refuses a destination that lies in one of the project's own items, since the backup would
    // then take in its own archives. With the item /data/docs, the destination /data/docs/backups
    // is refused and /data/backups is accepted. An empty answer means there is no objection;
    // entries without a mount point are not examined.
    IBLocation* entry = getBLDeviceByInterface();
    if (entry && !entry->getMountPoint().isEmpty()) {
        const QString destination
            = QDir(entry->getMountPoint()).filePath(withoutLeadingSlash(entry->getPathFromMountPoint()));
        // QDir::filePath returns an absolute path unchanged, which would drop the mount point.
        // That is why the leading slash was taken off the folder before joining.
        for (const CObjPointer<CBackupItem>& item : project->items()) {
            const QString itemPath = item.isNull() ? QString() : item->getAbsolutePath();
            if (!itemPath.isEmpty() && isInside(destination, itemPath)) {
                return tr("The backup cannot be stored inside \"%1\", which it backs up itself.").arg(itemPath);
            }
        }
    }
    return {};
}

// Common end for OK and Cancel. The colour panel is shared by the application, so its former
// delegate is put back and the panel hidden before the sheet goes. done then ends the sheet with
// the given code.
void IBSettingsViewController::closeSheet(int code)
{
    setOldDelegateForColorPanel();
    ICoordinator::sharedColorPanel()->hide();
    m_bCombineExcludePattern = true;
    done(code);
}

void IBSettingsViewController::clickCancel()
{
    closeSheet(QDialog::Rejected);
}

// Both refusals come before the first write, so a refused OK leaves the project unchanged and the
// sheet open. Setters ending in 4Selected reach the whole selection; the other values go to the
// first selected project alone. The steps after closing may still ask the user something and can
// change the schedule again.
void IBSettingsViewController::clickOk()
{
    const CObjPointer<CBackup> p = registry().findFirstSelected();
    if (p.isNull()) {
        clickCancel();
        return;
    }
    // The sheet holds its project: one that left the registry or started running meanwhile is not
    // written; the user is told why.
    if (registry().getIndexBackup(p) < 0 || registry().isBackupBusy(p.get()) || p->m_nRunningJobs > 0
        || (!_backup.isNull() && _backup.get() != p.get() && registry().getIndexBackup(_backup) < 0)) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = tr("The settings cannot be saved now");
        request.informativeText = tr("The project is running or was removed. Try again when it has finished.");
        request.window = this;
        Alert::run(request);
        return;
    }
    const QString refusal = refusalReason(p.get());
    if (!refusal.isEmpty()) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = tr("The settings cannot be saved");
        request.informativeText = refusal;
        request.window = this;
        Alert::run(request);
        return;
    }

    // 1. The project and what its destination was.
    _backup = p;
    // Taken before step 8 overwrites the flag; step 17 needs it to tell whether scheduling was
    // switched on just now.
    const bool scheduledBefore = p->m_bScheduled;
    IBLocation* location = p->getLocation();
    // The old path, URL and volume are copied now because step 10 overwrites this same location
    // object, and step 13 has to compare both states.
    const QString oldPath = location ? location->getPathFromMountPoint() : QString();
    const QString oldUrl = location ? location->getURLStr() : QString();
    const VolumeIdentity oldVolume {location ? location->getMountPoint() : QString(),
                                    location ? location->getVolumeUUID() : QString()};

    // 2. The destination group from the selected entry.
    changeBackupdrive();

    // 3. Compression.
    if (p->m_bCompressed != m_useCompression->isChecked()) {
        p->m_bCompressed = m_useCompression->isChecked();
        // Step 16 saves only a project marked as modified, so a field written directly has to set
        // the mark itself, and does so only for a real difference.
        p->m_bModified = true;
    }

    // 4. Method.
    const int methodTag = m_backupMethodCells->checkedId();
    // With no button checked the id is -1, which ends up as the full method.
    const CBMethodType method = methodTag == kMethodIncrementalTag ? CBMethodIncremental
        : methodTag == kMethodVersionedTag                         ? CBMethodVersioned
                                                                   : CBMethodFull;
    if (method != p->m_nMethod) {
        p->setBackupMethod(method);
    }

    // 5. Encryption: switching it on starts without a stored password.
    const int crypt = selectedTag(m_lstEncryption);
    if (crypt >= 0 && crypt != p->m_nCryptMethod) {
        // Only the step from None to a cipher clears the digest; changing from one cipher to
        // another keeps it.
        if (p->m_nCryptMethod == CBCryptNone) {
            p->m_aPasswordMD5.fill(0);
            p->m_bModified = true;
        }
        p->m_nCryptMethod = CBCryptMethod(crypt);
        p->m_bModified = true;
    }

    // 6. Size limit, for every selected project.
    if (const std::optional<quint64> size = sizeLimitFromControls()) {
        registry().setSizeLimit4Selected(*size);
    }

    // 7. Filters, for every selected project.
    registry().setExcludeInvisible4Selected(excludeInvisible()->isChecked());
    registry().setExcludeFinderData4Selected(excludeFinderData()->isChecked());
    registry().setExcludeApplications4Selected(excludeApplications()->isChecked());
    registry().setExcludeAliases4Selected(excludeAliases()->isChecked());
    registry().setExcludeByPattern4Selected(useExcludePattern()->isChecked());
    registry().setExcludePattern4Selected(exludePattern()->text());
    // Has to follow the setters above, so that the filters are applied with the new flags and the
    // new pattern.
    registry().applyFilters4Selected();

    // 8. Schedule: the flag for this project, period, day and time for every selected one.
    const int period = selectedTag(schedulePeriodType());
    const int day = selectedTag(onTheDayDay());
    const int hour = selectedHour();
    // With no minute selected the tag is negative, and the full hour is used.
    const int minute = std::max(0, selectedTag(atTheTimeMM()));
    if (p->m_bScheduled != useScheduled()->isChecked()) {
        p->m_bScheduled = useScheduled()->isChecked();
        p->m_bModified = true;
    }
    // No selected period, or a tag of zero, leaves the stored interval as it was.
    if (period > 0) {
        registry().setScheduleIntervalType4Selected(CBSchedIntervalType(period));
    }
    if (day >= 0) {
        // The same combo box lists either weekdays or days of the month, and its length tells
        // which. With 7 entries a tag of 3 is stored as the weekday, with more than 7 as the day
        // of the month.
        if (onTheDayDay()->count() > 7) {
            registry().setScheduleMonthDay4Selected(short(day));
        } else {
            registry().setScheduleWeekDay4Selected(short(day));
        }
    }
    registry().setScheduleTimeHH4Selected(short(hour));
    registry().setScheduleTimeMM4Selected(short(minute));

    // 9. Keychain.
    p->setPasswordInKeychain(m_chkPasswordInKeychain->isChecked());

    // 10. Destination. The automount flag is a setting of the project like the others: a change is saved.
    if (IBLocation* entry = getBLDeviceByInterface(); entry && location) {
        // Read before fillFromLocation, which can replace the flag with the entry's own.
        const bool automountBefore = location->isAutomount();
        // Fills the project's location in place. The pointer therefore stays good, and step 13
        // reads the new destination through it.
        location->fillFromLocation(entry, true, true);
        location->setAutomount(m_checkAutomount->isChecked());
        if (location->isAutomount() != automountBefore) {
            p->m_bModified = true;
        }
    }

    // 11. Colour, only when the well was changed: a colour read back from the well is not the stored one.
    if (cwBookmarkColor()->color() != m_loadedColor) {
        if (ICoordinator* coordinator = ICoordinator::sharedCoordinator()) {
            coordinator->setCurrentBackupColor(cwBookmarkColor()->color());
        } else {
            const QColor color = cwBookmarkColor()->color();
            p->setColor(CBColor {float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF())});
        }
    }

    // 12. Close the sheet.
    closeSheet(QDialog::Accepted);

    // 13. The destination check, when the destination changed: its folder, its URL or its volume.
    const VolumeIdentity newVolume {location ? location->getMountPoint() : QString(),
                                    location ? currentVolumeUUID(location->getMountPoint()) : QString()};
    const QString newPath = location ? location->getPathFromMountPoint() : QString();
    const QString newUrl = location ? location->getURLStr() : QString();
    // A UUID missing on either side proves nothing, so the mount point alone decides then. The
    // same mount point with two different UUIDs is another disk, and the destination counts as
    // changed.
    const bool sameVolume = newVolume.mountPoint == oldVolume.mountPoint
        && (oldVolume.uuid.isEmpty() || newVolume.uuid.isEmpty() || oldVolume.uuid == newVolume.uuid);
    // This flag is also true when the project had no path or URL before, so that a first
    // destination is checked even if nothing differs. reallyChanged leaves that case out, because
    // QString treats null and empty as equal, and so the project is not marked modified without a
    // difference.
    const bool changed = oldPath.isNull() || oldUrl.isNull() || oldPath != newPath || oldUrl != newUrl || !sameVolume;
    const bool reallyChanged = oldPath != newPath || oldUrl != newUrl || !sameVolume;
    if (location && reallyChanged) {
        p->m_bModified = true;
    }
    if (location && changed) {
        if (!newVolume.uuid.isEmpty()) {
            // An unknown UUID does not overwrite the recorded one, which is still needed to
            // recognise the disk later.
            location->setVolumeUUID(newVolume.uuid);
        }
        if (!newPath.isNull() && !newVolume.mountPoint.isEmpty()) {
            p->setDestPath(location->getUnverifiedFullPath());
        }
        // The flag passed is the one just set from the sheet, so before means before the check,
        // not before the sheet was opened. The check may open questions of its own, and the sheet
        // is already closed by then.
        destinationCheck(p.get(), p->m_bScheduled);
    }

    // 14. The next run date (set only when it changes: setting it always marks the project modified).
    const QDateTime next = p->m_bScheduled
        ? nextProcessDate(p->m_nIntervalType, p->m_nMonthDay, p->m_nWeekDay, p->m_nTimeHH, p->m_nTimeMM)
        : QDateTime();
    // The date was worked out after the destination check, which may have switched scheduling off.
    // In that case an unset date replaces the former one.
    if (next != p->m_dtNextProcess) {
        p->setNextProcessDate(next);
    }

    // 16. Save.
    if (p->m_bModified && !registry().isNewBackupSlot(p.get())) {
        // A project still in the slot for new backups does not get here, even when it is modified.
        bool saved = true;
        if (p->m_bTopLevelOnlyLoaded) {
            // With m_bTopLevelOnlyLoaded set, save is reached only when the load level is 2 or
            // reload has succeeded. A failed reload counts as a failed save, and nothing is
            // written.
            if (p->m_nLoadLevel != 2 && !p->reload()) {
                saved = false;
            }
            saved = saved && p->save();
        } else {
            saved = p->saveProperties();
        }
        if (!saved) {
            // The sheet is gone, so a failure can only be reported through the project's messages.
            // The new values remain in the project in memory.
            p->sendTextInfo(tr("The settings of \"%1\" could not be saved: %2").arg(p->getName(), p->errorString()), 3, 2);
        }
    }

    // 17. Scheduling switched on while the agent is not wanted: ask.
    if (!scheduledBefore && p->m_bScheduled && !registry().isUseAgent()) {
        // No question is asked when the destination check has taken the project off the schedule
        // again.
        registry().setUseAgent(IAgentTool::needUseAgentByUser());
    }
    if (IBackupScreenHost* host = mainController()) {
        host->eventChangedCurrentBackup();
    }
}

// Decides whether a scheduled project may stay on the schedule. It needs a name if it is still in
// the slot for new backups, and a destination that can be written; each failure along the way
// takes it off. The project must have a location, which the caller has tested.
void IBSettingsViewController::destinationCheck(CBackup* project, bool scheduledBefore)
{
    IBLocation* location = project->getLocation();
    ICoordinator* coordinator = ICoordinator::sharedCoordinator();
    const bool newSlot = registry().isNewBackupSlot(project);
    // Marks the project modified only when the flag really changes, so a check that passes causes
    // no save by itself.
    const auto setScheduled = [project](bool on) {
        if (project->m_bScheduled != on) {
            project->m_bScheduled = on;
            project->m_bModified = true;
        }
    };
    bool scheduled = project->m_bScheduled;
    // A project in the new slot has to be named by the user before it can run on a schedule.
    // Declining, or having no coordinator or peer to ask through, switches the schedule off.
    if (scheduled && newSlot) {
        IBackup* peer = project->getBackupPeer();
        if (!coordinator || !peer || !coordinator->renameBackupByUser(peer)) {
            scheduled = false;
        }
    }
    if (scheduled && !location->isValidForWriteSize(0)) {
        // One chance to pick another destination. The choice is written into the project's
        // location and tested once more below; a second unusable choice ends the schedule without
        // asking again.
        scheduled = coordinator && coordinator->chooseDestPathByUser(location);
        if (scheduled) {
            project->setDestPath(location->getUnverifiedFullPath());
            project->m_bModified = true;
        }
    }
    if (scheduled && !location->isValidForWriteSize(0)) {
        scheduled = false;
    }
    setScheduled(scheduled);
    // The messages are for a project that came in scheduled and leaves unscheduled. The slot is
    // asked about again because the renaming above may have changed the answer since newSlot was
    // read.
    if (scheduledBefore && !project->m_bScheduled && !registry().isNewBackupSlot(project)) {
        project->sendTextInfo(tr("Backup can't be stored to choosen path"), 2, 2);
        project->sendTextInfo(tr("Backup is removed from schedule: check backup destination"), 2, 2);
        if (IBackupScreenHost* host = mainController()) {
            host->eventChangedCurrentBackup();
        }
    }
}

void IBSettingsViewController::helpPressed()
{
    openHelpPage(QStringLiteral("backup_properties.html"));
}
