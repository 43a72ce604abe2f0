/*
 * Runs the settings sheet of a synchronisation project and serves as the base of sheets with
 * another arrangement. showWindowFor() fills the popups, loads the project through
 * updateControls(), attaches the shared colour panel and runs the sheet; edits stay in the
 * controls until clickOk() calls updateSynchron(). The combo boxes keep an integer tag in each
 * item's data, and the schedule code works with these tags, not with rows or titles. The option
 * and network controls are made only for the standard layout, so code shared with other sheets
 * tests their pointers first.
 */
#include "Synchronizer/Interface/ISynchronPropertiesController.h"

#include "Dialogs/DialogParent.h"
#include "Dialogs/FilePanelLayout.h"
#include "Dialogs/IOpenDialog.h"
#include "NewInterface/ICoordinator.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Widgets/ColorWell.h"
#include "Platform/Widgets/Sheet.h"
#include "Platform/Widgets/Workspace.h"
#include "Stowen/Model/ScheduleDates.h"
#include "Synchronizer/Interface/ICapturePatternController.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Locations/CVolumeMounter.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The colour a project without one shows: light grey.
const QColor kNoProjectColor = QColor::fromRgbF(0.87f, 0.87f, 0.87f, 1.0f);

QCheckBox* makeBox(QWidget* parent, const char* name, const QString& title, const QString& tip)
{
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setToolTip(tip);
    return box;
}

QComboBox* makePopup(QWidget* parent, const char* name)
{
    auto* popup = new QComboBox(parent);
    popup->setObjectName(QString::fromLatin1(name));
    // The popups are filled after they are made, so their width has to follow the contents.
    popup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return popup;
}

} // namespace

ISynchronPropertiesController::ISynchronPropertiesController(QWidget* parent)
    : ISynchronPropertiesController(parent, Layout::Standard)
{
}

// The groups are made for either layout, but only Standard places them. A subclass that passes
// Custom has to put the groups and the button row into a layout of its own.
ISynchronPropertiesController::ISynchronPropertiesController(QWidget* parent, Layout layout)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SynchronProperties"));
    buildControls();
    if (layout == Layout::Standard) {
        // Has to run first: it creates the content layout that buildSynchronizationControls()
        // inserts into.
        layOutStandard();
        buildSynchronizationControls();
    }
}

void ISynchronPropertiesController::buildSynchronizationControls()
{
    auto* options = new QGroupBox(tr("Options"), this);
    options->setObjectName(QStringLiteral("optionsGroup"));
    m_optionDelete = new QCheckBox(tr("Never delete anything"), options);
    m_optionDelete->setObjectName(QStringLiteral("optionDelete"));
    m_optionDelete->setToolTip(tr("Never delete anything"));
    m_optionConsiderModDate = new QCheckBox(tr("Copy only files that are newer"), options);
    m_optionConsiderModDate->setObjectName(QStringLiteral("optionConsiderModDate"));
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(m_optionDelete);
    optionsLayout->addWidget(m_optionConsiderModDate);
    // Index 0 puts the options above the exclusion group, while the network row is appended below
    // the schedule.
    contentLayout()->insertWidget(0, options);

    auto* network = new QWidget(this);
    network->setObjectName(QStringLiteral("automountGroup"));
    m_firstLocationAutomountCheck = new QCheckBox(tr("Mount network folders automatically"), network);
    m_firstLocationAutomountCheck->setObjectName(QStringLiteral("firstLocationAutomountCheck"));
    m_firstLocationMountButton = new QPushButton(tr("Mount Now"), network);
    m_firstLocationMountButton->setObjectName(QStringLiteral("firstLocationMountButton"));
    connect(m_firstLocationMountButton, &QPushButton::clicked, this, [this] {
        firstLocationMountClick();
    });
    auto* networkLayout = new QHBoxLayout(network);
    networkLayout->setContentsMargins(0, 0, 0, 0);
    networkLayout->addWidget(m_firstLocationAutomountCheck, 1);
    networkLayout->addWidget(m_firstLocationMountButton);
    contentLayout()->addWidget(network);
}

void ISynchronPropertiesController::firstLocationMountClick()
{
    if (!m_synchron) {
        return;
    }
    // One button serves both ends: a mount is requested for each end that is on a network volume,
    // and local or unset ends are passed over.
    for (const CObjPointer<IBLocation>& end : {m_synchron->firstLocation(), m_synchron->secondLocation()}) {
        if (end && end->getDeviceType() == CBDeviceTypeNetworkVolume) {
            VMVolumeInfoRec info;
            info.url = end->getURLStr();
            if (CVolumeMounter* mounter = CVolumeMounter::sharedVolumeMounter()) {
                (void)mounter->mountVolume(info);
            }
        }
    }
}

ISynchronPropertiesController::~ISynchronPropertiesController()
{
    // A sheet destroyed while it still holds the shared colour panel lets go of it here, before
    // its own controls are deleted.
    if (m_colorPanelTaken) {
        QObject::disconnect(m_colorPanelConnection);
    }
}

ISynchronPropertiesController* ISynchronPropertiesController::sharedSynchronPropertiesController()
{
    static QPointer<ISynchronPropertiesController> controller;
    if (!controller) {
        controller = new ISynchronPropertiesController(DialogParent::mainWindow());
    }
    return controller;
}

// Makes the groups and lays out their insides, but does not place them in the sheet;
// layOutStandard() or a subclass does that. The signals are connected at the end, when every
// control that a handler touches exists.
void ISynchronPropertiesController::buildControls()
{
    // Exclusion group.
    m_exclusionGroup = new QGroupBox(tr("Exclude"), this);
    m_exclusionGroup->setObjectName(QStringLiteral("exclusionGroup"));
    m_excludeInvisible = makeBox(m_exclusionGroup,
                                 "excludeInvisible",
                                 tr("Invisible files"),
                                 tr("Exclude invisible files from synchronization"));
    m_excludeFinderData = makeBox(m_exclusionGroup,
                                  "excludeFinderData",
                                  tr("File manager auxiliary files"),
                                  tr("Exclude Finder auxiliary files from synchronization"));
    m_excludeApplications = makeBox(m_exclusionGroup,
                                    "excludeApplications",
                                    tr("Applications"),
                                    tr("Exclude applications from synchronization"));
    m_excludeAliases
        = makeBox(m_exclusionGroup, "excludeAliases", tr("Links"), tr("Exclude aliases from synchronization"));
    m_useExcludePattern = makeBox(m_exclusionGroup,
                                  "useExcludePattern",
                                  tr("Files matching:"),
                                  tr("Use pattern to exclude files from synchronization"));
    m_exludePattern = new QLineEdit(m_exclusionGroup);
    m_exludePattern->setObjectName(QStringLiteral("exludePattern"));
    m_exludePattern->setToolTip(tr("Enter exclusion pattern"));
    m_exludePattern->setPlaceholderText(tr("*.tmp|*.bak"));
    m_capturePattern = new QPushButton(tr("Capture..."), m_exclusionGroup);
    m_capturePattern->setObjectName(QStringLiteral("capturePattern"));
    m_capturePattern->setToolTip(tr("Capture exclusion pattern through the extended file dialog"));
    auto* exclusionLayout = new QGridLayout(m_exclusionGroup);
    exclusionLayout->addWidget(m_excludeInvisible, 0, 0);
    exclusionLayout->addWidget(m_excludeFinderData, 0, 1, 1, 2);
    exclusionLayout->addWidget(m_excludeApplications, 1, 0);
    exclusionLayout->addWidget(m_excludeAliases, 1, 1, 1, 2);
    exclusionLayout->addWidget(m_useExcludePattern, 2, 0);
    exclusionLayout->addWidget(m_exludePattern, 2, 1);
    exclusionLayout->addWidget(m_capturePattern, 2, 2);
    exclusionLayout->setColumnStretch(1, 1);

    // Colour.
    m_colorGroup = new QWidget(this);
    m_colorGroup->setObjectName(QStringLiteral("colorGroup"));
    m_cwBookmarkColor = new ColorWell(m_colorGroup);
    m_cwBookmarkColor->setObjectName(QStringLiteral("cwBookmarkColor"));
    m_cwBookmarkColor->setToolTip(tr("Colour of the project's tab in the project list"));
    auto* colorLayout = new QHBoxLayout(m_colorGroup);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    auto* colorLabel = new QLabel(tr("Tab colour:"), m_colorGroup);
    colorLabel->setBuddy(m_cwBookmarkColor);
    colorLayout->addWidget(colorLabel);
    colorLayout->addWidget(m_cwBookmarkColor);
    colorLayout->addStretch();

    // Schedule group.
    m_scheduleGroup = new QWidget(this);
    m_scheduleGroup->setObjectName(QStringLiteral("scheduleGroup"));
    m_useScheduled = makeBox(m_scheduleGroup,
                             "useScheduled",
                             tr("Run on a schedule"),
                             tr("Enable/Disable scheduling for synchronization"));
    m_schedulePeriodType = makePopup(m_scheduleGroup, "schedulePeriodType");
    m_schedulePeriodType->setToolTip(tr("Choose time interval for regular synchronization"));
    m_onTheDay = new QGroupBox(tr("On the day"), m_scheduleGroup);
    m_onTheDay->setObjectName(QStringLiteral("onTheDay"));
    m_onTheDay->setToolTip(tr("Select the day when synchronization should process"));
    m_onTheDayDay = makePopup(m_onTheDay, "onTheDayDay");
    // Keeps room for ten characters, so the popup changes width less between day numbers and names
    // such as "Wednesday".
    m_onTheDayDay->setMinimumContentsLength(10);
    auto* dayLayout = new QHBoxLayout(m_onTheDay);
    dayLayout->addWidget(m_onTheDayDay);
    dayLayout->addStretch();
    m_onTheTime = new QGroupBox(tr("At the time"), m_scheduleGroup);
    m_onTheTime->setObjectName(QStringLiteral("onTheTime"));
    m_onTheTime->setToolTip(tr("Select the time when synchronization should process"));
    m_atTheTimeHH = makePopup(m_onTheTime, "atTheTimeHH");
    m_atTheTimeMM = makePopup(m_onTheTime, "atTheTimeMM");
    m_atTheTimeAM = makePopup(m_onTheTime, "atTheTimeAM");
    auto* timeLayout = new QHBoxLayout(m_onTheTime);
    timeLayout->addWidget(m_atTheTimeHH);
    timeLayout->addWidget(new QLabel(QStringLiteral(":"), m_onTheTime));
    timeLayout->addWidget(m_atTheTimeMM);
    timeLayout->addWidget(m_atTheTimeAM);
    timeLayout->addStretch();
    auto* periodRow = new QHBoxLayout;
    auto* periodLabel = new QLabel(tr("Repeat:"), m_scheduleGroup);
    periodLabel->setBuddy(m_schedulePeriodType);
    periodRow->addWidget(periodLabel);
    periodRow->addWidget(m_schedulePeriodType);
    periodRow->addStretch();
    auto* scheduleLayout = new QVBoxLayout(m_scheduleGroup);
    scheduleLayout->addWidget(m_useScheduled);
    scheduleLayout->addLayout(periodRow);
    scheduleLayout->addWidget(m_onTheDay);
    scheduleLayout->addWidget(m_onTheTime);
    scheduleLayout->addStretch();

    // Buttons.
    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("buttonRow"));
    auto* help = new QPushButton(tr("Help"), m_buttonRow);
    help->setObjectName(QStringLiteral("helpButton"));
    auto* cancel = new QPushButton(tr("Cancel"), m_buttonRow);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* ok = new QPushButton(tr("OK"), m_buttonRow);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);

    // The lambda calls helpPressed() at click time, so the override of a subclass is the one that
    // runs.
    connect(help, &QPushButton::clicked, this, [this] {
        helpPressed();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        clickCancel();
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        clickOk();
    });
    // toggled() is emitted for changes made by code as well, so loading a project can run this
    // handler too. The same holds for the schedule box below.
    connect(m_useExcludePattern, &QCheckBox::toggled, this, [this] {
        changeUseExcludePattern();
    });
    connect(m_capturePattern, &QPushButton::clicked, this, [this] {
        captureExcludePattern();
    });
    connect(m_useScheduled, &QCheckBox::toggled, this, [this] {
        changeUseScheduled();
    });
    // activated() is emitted only for a choice made by the user. selectTag() changes this popup's
    // index inside showSchedule(), and a signal that also reported such changes would lead back
    // into changeSchedulePeriodType().
    connect(m_schedulePeriodType, QOverload<int>::of(&QComboBox::activated), this, [this] {
        changeSchedulePeriodType();
    });
    connect(m_cwBookmarkColor, &ColorWell::colorPanelRequested, this, [this] {
        showColorPanel();
    });
}

void ISynchronPropertiesController::layOutStandard()
{
    setWindowTitle(tr("Synchronization Settings"));
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->addWidget(m_exclusionGroup);
    m_contentLayout->addWidget(m_colorGroup);
    auto* scheduleBox = new QGroupBox(tr("Schedule"), this);
    scheduleBox->setObjectName(QStringLiteral("scheduleBox"));
    auto* boxLayout = new QVBoxLayout(scheduleBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(m_scheduleGroup);
    m_contentLayout->addWidget(scheduleBox);
    auto* outer = new QVBoxLayout(this);
    // The groups sit in an inner layout, so the stretch and the button row stay last whatever is
    // added to it later.
    outer->addLayout(m_contentLayout);
    outer->addStretch();
    outer->addWidget(m_buttonRow);
}

// ---------------------------------------------------------------------------------------------------
// Showing

bool ISynchronPropertiesController::showWindowFor(ISynchron* synchron)
{
    m_synchron = synchron;
    // Starts as false, so that closing the sheet in any way other than OK counts as cancelling.
    m_result = false;
    // The popups must be filled before updateControls(), which selects entries by tag and would
    // find none in an empty popup. Filling them for each showing also picks up a changed time
    // format.
    setupView();
    updateControls();
    // From here until the sheet ends, a colour chosen in the shared panel goes to this sheet's
    // well. The panel is shared, so the connection has to be dropped again after the run.
    setNewDelegateForColorPanel();
    QWidget* parent = DialogParent::sheetParent();
    // The sheet is moved to the window it should cover this time. The window flags are passed
    // along because setParent() without them would clear them and turn the dialog into an embedded
    // child widget. The last test keeps the sheet from becoming its own parent.
    if (parent && parent != parentWidget() && parent != this) {
        setParent(parent, windowFlags());
    }
    // The result is read right after this call, so it has to return only when the sheet has ended.
    Sheet::run(this);
    setOldDelegateForColorPanel();
    return m_result;
}

bool ISynchronPropertiesController::isWindowVisible() const
{
    return isVisible();
}

void ISynchronPropertiesController::setupView()
{
    fillSchedulePeriodType();
    fillTheTime();
}

void ISynchronPropertiesController::updateControls()
{
    ISynchron* project = m_synchron;
    // Without a project there is nothing to load. updateSynchron() returns early in the same case,
    // so OK then writes nothing.
    if (!project) {
        m_cwBookmarkColor->setEnabled(false);
        if (m_optionDelete) {
            m_optionDelete->setEnabled(false);
        }
        clearExclusionControls();
        m_useScheduled->setChecked(false);
        m_useScheduled->setEnabled(false);
        m_schedulePeriodType->setEnabled(false);
        updateAutoMountControls();
        return;
    }
    // These bits only carry the five settings to loadExclusionControls(), whose table uses the
    // same values. Excluding invisible files and links, for example, gives 1 | 8 = 9.
    uint32_t filters = 0;
    filters |= project->isExcludeInvisible() ? 1u : 0u;
    filters |= project->isExcludeFinderData() ? 2u : 0u;
    filters |= project->isExcludeApplications() ? 4u : 0u;
    filters |= project->isExcludeAliases() ? 8u : 0u;
    filters |= project->isExcludeByPattern() ? 16u : 0u;
    loadExclusionControls(filters, project->getExcludePattern());
    if (m_optionConsiderModDate) {
        // Both ways never deletes and always compares dates: the boxes show the stored bits unchangeable.
        const bool oneWay = project->direction() != 2;
        // The delete bit is shown inverted, as the box says never. Options of 12 (4 | 8) leave
        // this box clear and check the one for newer files. updateSynchron() writes both boxes
        // back even when they are disabled, so they must hold the stored bits.
        m_optionDelete->setChecked(!(project->options() & 4u));
        m_optionConsiderModDate->setChecked(project->options() & 8u);
        m_optionDelete->setEnabled(oneWay);
        m_optionConsiderModDate->setEnabled(oneWay);
    }

    selectSchedule(project->getScheduleIntervalType());
    // Has to come after selectSchedule(), which enables the day popup for a weekly or monthly
    // period even when the project is not scheduled; this call sets the final state.
    loadScheduleEnabling(project->isScheduled(), true);

    loadColor(project);
    updateAutoMountControls();
}

void ISynchronPropertiesController::loadColor(ISynchron* project)
{
    const std::optional<CBColor> color = project->getColor();
    const QColor well = color ? QColor::fromRgbF(color->red, color->green, color->blue, color->alpha) : kNoProjectColor;
    m_cwBookmarkColor->setColor(well);
    // A panel attached to this sheet follows the loaded colour. The signal this may cause ends in
    // changeColor(), which merely sets the well again.
    if (m_colorPanelTaken) {
        ICoordinator::sharedColorPanel()->setCurrentColor(well);
    }
    m_cwBookmarkColor->setEnabled(true);
}

void ISynchronPropertiesController::updateAutoMountControls()
{
    // The synchronisation sheet's network controls; the backup settings sheet has its own.
    if (!m_firstLocationAutomountCheck) {
        return;
    }
    const CObjPointer<IBLocation> first = m_synchron ? m_synchron->firstLocation() : CObjPointer<IBLocation>();
    const CObjPointer<IBLocation> second = m_synchron ? m_synchron->secondLocation() : CObjPointer<IBLocation>();
    // An end that is not set counts as not on a network here, and as not unmounted below.
    auto isNetwork = [](const CObjPointer<IBLocation>& end) {
        return end && end->getDeviceType() == CBDeviceTypeNetworkVolume;
    };
    const bool network = isNetwork(first) || isNetwork(second);
    m_firstLocationAutomountCheck->setEnabled(network);
    // One box stands for both ends: it is checked as soon as either of them mounts automatically.
    m_firstLocationAutomountCheck->setChecked(network
                                              && ((first && first->isAutomount()) || (second && second->isAutomount())));
    const bool unmounted = (first && !first->isActive()) || (second && !second->isActive());
    m_firstLocationMountButton->setEnabled(network && unmounted);
}

void ISynchronPropertiesController::loadExclusionControls(uint32_t filters, const QString& pattern)
{
    const std::pair<QCheckBox*, uint32_t> boxes[] = {
        {m_excludeInvisible, 1},
        {m_excludeFinderData, 2},
        {m_excludeApplications, 4},
        {m_excludeAliases, 8},
        {m_useExcludePattern, 16},
    };
    for (const auto& [box, bit] : boxes) {
        box->setChecked((filters & bit) != 0);
        box->setEnabled(true);
    }
    m_exludePattern->setText(pattern.isNull() ? QStringLiteral("") : pattern);
    // Called directly because setChecked() emits nothing when the box already had the loaded
    // state; the pattern field and the capture button would then keep the enabling of the project
    // shown before.
    changeUseExcludePattern();
}

void ISynchronPropertiesController::clearExclusionControls()
{
    for (QCheckBox* box : {m_excludeInvisible, m_excludeFinderData, m_excludeApplications, m_excludeAliases}) {
        box->setEnabled(false);
    }
    m_useExcludePattern->setChecked(false);
    m_useExcludePattern->setEnabled(false);
    m_exludePattern->setText(QString());
    // Disabled directly for the same reason: clearing a box that was already clear does not run
    // its handler.
    m_exludePattern->setEnabled(false);
    m_capturePattern->setEnabled(false);
}

// The second argument governs only the schedule box itself; the other controls follow whether the
// project is scheduled.
void ISynchronPropertiesController::loadScheduleEnabling(bool scheduled, bool enabled)
{
    m_useScheduled->setEnabled(enabled);
    m_useScheduled->setChecked(scheduled);
    const bool daily = selectedTag(m_schedulePeriodType) == CBSchedDaily;
    m_schedulePeriodType->setEnabled(scheduled);
    // A daily schedule needs no day, so the day popup stays disabled for it.
    m_onTheDayDay->setEnabled(scheduled && !daily);
    m_atTheTimeHH->setEnabled(scheduled);
    m_atTheTimeMM->setEnabled(scheduled);
    m_atTheTimeAM->setEnabled(scheduled);
}

// ---------------------------------------------------------------------------------------------------
// The schedule group

void ISynchronPropertiesController::fillSchedulePeriodType()
{
    m_schedulePeriodType->clear();
    // The tags are the interval types stored in the project, so the titles can be translated or
    // reordered freely.
    addTagged(m_schedulePeriodType, tr("Daily"), CBSchedDaily);
    addTagged(m_schedulePeriodType, tr("Weekly"), CBSchedWeekly);
    addTagged(m_schedulePeriodType, tr("Monthly"), CBSchedMonthly);
}

// Weekday tags run from 0 for Sunday to 6 for Saturday, month days from 1 to 31. The number of
// entries, 7 or 31, also matters: writeSchedule() uses it to tell which of the two lists is
// showing.
void ISynchronPropertiesController::fillTheDay(bool week)
{
    m_onTheDayDay->clear();
    if (week) {
        const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        for (int day = 0; day < 7; ++day) {
            addTagged(m_onTheDayDay, tr(days[day]), day);
        }
    } else {
        for (int day = 1; day <= 31; ++day) {
            addTagged(m_onTheDayDay, QString::number(day), day);
        }
    }
}

bool ISynchronPropertiesController::uses12HourClock()
{
    // The locale's own time format decides, as the user's time settings do.
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // A format with a day-half marker, such as "h:mm AP", contains an "a" in one case or the
    // other; "HH:mm" does not.
    return format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

void ISynchronPropertiesController::fillTheTime()
{
    const bool twelve = uses12HourClock();
    m_atTheTimeHH->clear();
    m_atTheTimeMM->clear();
    m_atTheTimeAM->clear();
    // With the 12-hour clock the tags run from 0 to 11, and selectScheduleTime() later gives tag 0
    // the text "12".
    for (int hour = 0; hour < (twelve ? 12 : 24); ++hour) {
        addTagged(m_atTheTimeHH, QString::number(hour), hour);
    }
    for (int minute = 0; minute < 60; ++minute) {
        // Minutes are padded to two digits, so 5 is listed as "05" while its tag stays 5.
        addTagged(m_atTheTimeMM, QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0')), minute);
    }
    // The hidden state also records which clock the hour list was filled for; isAmPmShown() reads
    // it back and does not ask the locale again.
    m_atTheTimeAM->setHidden(!twelve);
    if (twelve) {
        const QLocale locale;
        // A locale may have no text for the halves of the day; the fixed texts keep the entries
        // from being blank.
        const QString am = locale.amText().isEmpty() ? QStringLiteral("AM") : locale.amText();
        const QString pm = locale.pmText().isEmpty() ? QStringLiteral("PM") : locale.pmText();
        addTagged(m_atTheTimeAM, am, 0);
        addTagged(m_atTheTimeAM, pm, 1);
    }
}

bool ISynchronPropertiesController::isAmPmShown() const
{
    // isVisible() would not do here: it is false for every control until the sheet is on screen,
    // and the schedule is loaded before that.
    return !m_atTheTimeAM->isHidden();
}

// Day and time are taken from the project on each call, so choosing another period shows the
// stored ones again in place of those set in the sheet. Without a project only the period is
// selected.
void ISynchronPropertiesController::selectSchedule(int periodTag)
{
    std::optional<ScheduleValues> values;
    if (m_synchron) {
        values = ScheduleValues {m_synchron->getScheduleWeekDay(),
                                 m_synchron->getScheduleMonthDay(),
                                 m_synchron->getScheduleTimeHH(),
                                 m_synchron->getScheduleTimeMM()};
    }
    showSchedule(periodTag, values);
}

void ISynchronPropertiesController::showSchedule(int periodTag, const std::optional<ScheduleValues>& values)
{
    selectTag(m_schedulePeriodType, periodTag);
    if (!values) {
        return;
    }
    if (periodTag == CBSchedDaily) {
        m_onTheDay->setHidden(true);
    } else {
        const bool monthly = periodTag == CBSchedMonthly;
        m_onTheDay->setHidden(false);
        m_onTheDayDay->setEnabled(true);
        // The list must be refilled before the day is selected, because the same tag means
        // different things in the two lists: 1 is Monday in a weekly schedule and the first of the
        // month in a monthly one.
        fillTheDay(!monthly);
        selectTag(m_onTheDayDay, monthly ? values->monthDay : values->weekDay);
    }
    selectScheduleTime(values->hour, values->minute);
}

// Splits a 24-hour time over the popups. With the 12-hour clock 15:30 becomes hour 3 in the second
// half, 12:00 becomes hour 0 in the second half and 0:05 hour 0 in the first. With the 24-hour
// clock the hour is selected unchanged.
void ISynchronPropertiesController::selectScheduleTime(int16_t hour, int16_t minutes)
{
    int h = hour;
    if (isAmPmShown()) {
        if (h > 11) {
            h -= 12;
            selectTag(m_atTheTimeAM, 1);
        } else {
            selectTag(m_atTheTimeAM, 0);
        }
        // Only the text of hour 0 becomes "12", as noon and midnight are written. The tag stays 0,
        // which lets selectedHour() convert back by plain addition.
        const int zero = m_atTheTimeHH->findData(0);
        if (zero >= 0) {
            m_atTheTimeHH->setItemText(zero, QStringLiteral("12"));
        }
    }
    selectTag(m_atTheTimeHH, h);
    selectTag(m_atTheTimeMM, minutes);
}

// The inverse of selectScheduleTime(): hour 3 in the second half gives 3 + 12 = 15, and the entry
// shown as "12" gives 0 + 12 = 12 there and 0 in the first half. A popup without a selection
// answers -1, which is taken as 0.
int ISynchronPropertiesController::selectedHour() const
{
    int hour = std::max(0, selectedTag(m_atTheTimeHH));
    if (isAmPmShown()) {
        hour += 12 * std::max(0, selectedTag(m_atTheTimeAM));
    }
    return hour;
}

// Applies the enabling of loadScheduleEnabling() when the box changes, without touching the box
// itself, so it cannot trigger itself.
void ISynchronPropertiesController::changeUseScheduled()
{
    const bool scheduled = m_useScheduled->isChecked();
    m_schedulePeriodType->setEnabled(scheduled);
    m_onTheDayDay->setEnabled(scheduled && selectedTag(m_schedulePeriodType) != CBSchedDaily);
    m_atTheTimeHH->setEnabled(scheduled);
    m_atTheTimeMM->setEnabled(scheduled);
    m_atTheTimeAM->setEnabled(scheduled);
}

void ISynchronPropertiesController::changeSchedulePeriodType()
{
    // The period popup is enabled only while the schedule box is checked, so the day popup that
    // showSchedule() may enable here needs no further test.
    selectSchedule(selectedTag(m_schedulePeriodType));
}

// ---------------------------------------------------------------------------------------------------
// The exclusion pattern

void ISynchronPropertiesController::changeUseExcludePattern()
{
    // The pattern text is kept while the box is off, so checking it again in the same showing
    // brings the text back.
    const bool on = m_useExcludePattern->isChecked();
    m_exludePattern->setEnabled(on);
    m_capturePattern->setEnabled(on);
}

// Works on the last component of the path only. For "/data/report.tar.gz" rule 0 gives "*.gz",
// rule 1 "report.tar.*" and rule 2 "report.tar.gz".
QString ISynchronPropertiesController::capturedPattern(const QString& path, int rule)
{
    QString name = path;
    // A trailing slash would leave an empty last component, so it is removed first; a lone "/" is
    // kept by this loop.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    // Without a slash lastIndexOf() gives -1, and mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // The extension is what follows the last dot of the last component, when that dot is not its
    // first character.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension: ".profile" has none, and rule 1 turns it into
    // ".profile.*".
    const bool hasExtension = dot > 0;
    switch (rule) {
    case 0:
        return QStringLiteral("*.") + (hasExtension ? name.mid(dot + 1) : QString());
    case 1:
        return (hasExtension ? name.left(dot) : name) + QStringLiteral(".*");
    case 2:
        return name;
    default:
        // A null string marks an unknown rule; captureExcludePattern() tests for it and then
        // leaves the field alone.
        return QString();
    }
}

// Patterns are joined with "|": "*.tmp" and a captured "*.bak" give "*.tmp|*.bak". A capture equal
// to the whole current text is not added to it, and an empty field simply takes the capture.
QString ISynchronPropertiesController::combinedPattern(const QString& current, const QString& captured, bool combine)
{
    if (combine && !current.isEmpty() && current != captured) {
        return current + QLatin1Char('|') + captured;
    }
    return captured;
}

void ISynchronPropertiesController::captureExcludePattern()
{
    ICapturePatternController* capture = ICapturePatternController::sharedCapturePatternController();
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setParentWindow(this);
    // The view must be made before the two setters below, which act on the controller's current
    // view.
    FilePanelLayout::addAccessoryView(panel, capture->makeAccessoryView(panel));
    // The rule chosen in the last confirmed capture is offered again, whereas the combine box
    // starts checked for each one.
    capture->setPatternRule(m_nCaptureExcludePatternRule);
    capture->setCombPatWithPrev(true);
    panel->setCanCreateFolder(false);
    // A cancelled panel leaves the field and the remembered rule unchanged.
    if (!panel->executePrompt(tr("Capture exclude pattern"), tr("Capture"), QString(), true, true, false)) {
        return;
    }
    // The choices are read as soon as the panel returns; if the accessory view were already gone,
    // the getters would answer with their defaults, 0 and true.
    m_nCaptureExcludePatternRule = capture->getPatternRule();
    m_bCombineExcludePattern = capture->isCombPatWithPrev();
    const QString chosen = panel->filename();
    if (chosen.isEmpty()) {
        return;
    }
    const QString pattern = capturedPattern(chosen, m_nCaptureExcludePatternRule);
    if (pattern.isNull()) {
        return;
    }
    m_exludePattern->setText(combinedPattern(m_exludePattern->text(), pattern, m_bCombineExcludePattern));
}

// ---------------------------------------------------------------------------------------------------
// Colour

void ISynchronPropertiesController::setNewDelegateForColorPanel()
{
    // A second connection would run changeColor() twice for each change and overwrite the handle
    // needed to drop the first.
    if (m_colorPanelTaken) {
        return;
    }
    QColorDialog* panel = ICoordinator::sharedColorPanel();
    m_colorPanelConnection = connect(panel, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
        changeColor(color);
    });
    m_colorPanelTaken = true;
}

void ISynchronPropertiesController::setOldDelegateForColorPanel()
{
    if (!m_colorPanelTaken) {
        return;
    }
    QObject::disconnect(m_colorPanelConnection);
    m_colorPanelTaken = false;
}

void ISynchronPropertiesController::changeColor(const QColor& color)
{
    // Only the well changes; the project gets the colour from it in writeColor().
    m_cwBookmarkColor->setColor(color);
}

void ISynchronPropertiesController::showColorPanel()
{
    QColorDialog* panel = ICoordinator::sharedColorPanel();
    // The panel is shared and may still hold a colour set elsewhere, so it takes the well's colour
    // before it is shown.
    panel->setCurrentColor(m_cwBookmarkColor->color());
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// ---------------------------------------------------------------------------------------------------
// Ending

void ISynchronPropertiesController::clickOk()
{
    // The values are written and the result is set before accept() ends the sheet, so the caller
    // of showWindowFor() finds the project already updated when it gets true.
    updateSynchron();
    m_result = true;
    m_bCombineExcludePattern = true;
    // The colour panel is a window of its own and would otherwise stay open after the sheet has
    // closed.
    ICoordinator::sharedColorPanel()->hide();
    accept();
}

void ISynchronPropertiesController::clickCancel()
{
    m_result = false;
    m_bCombineExcludePattern = true;
    ICoordinator::sharedColorPanel()->hide();
    reject();
}

void ISynchronPropertiesController::updateSynchron()
{
    ISynchron* project = m_synchron;
    if (!project) {
        return;
    }
    // This box exists only in the standard layout; a sheet without it has to write the delete
    // option itself, as the cloning sheet does in its override.
    if (m_optionConsiderModDate) {
        project->setOptionDelete(!m_optionDelete->isChecked());
        project->setOptionConsiderModDate(m_optionConsiderModDate->isChecked());
    }
    writeColor(project);
    writeSchedule(project);
    project->setExcludeInvisible(m_excludeInvisible->isChecked());
    project->setExcludeFinderData(m_excludeFinderData->isChecked());
    project->setExcludeApplications(m_excludeApplications->isChecked());
    project->setExcludeAliases(m_excludeAliases->isChecked());
    project->setExcludeByPattern(m_useExcludePattern->isChecked());
    // The pattern is stored only while its box is checked; otherwise a null string replaces the
    // stored one.
    project->setExcludePattern(m_useExcludePattern->isChecked() ? m_exludePattern->text() : QString());
    if (m_firstLocationAutomountCheck) {
        const bool automount = m_firstLocationAutomountCheck->isChecked();
        // The single box is written to both ends, whichever of them is on a network volume.
        for (const CObjPointer<IBLocation>& end : {project->firstLocation(), project->secondLocation()}) {
            if (end) {
                end->setAutomount(automount);
            }
        }
    }
}

void ISynchronPropertiesController::writeColor(ISynchron* project)
{
    const QColor color = m_cwBookmarkColor->color();
    // The components run from 0 to 1 in both types, so nothing is scaled; loadColor() makes the
    // reverse conversion.
    project->setColor(CBColor {float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF())});
}

void ISynchronPropertiesController::writeSchedule(ISynchron* project)
{
    project->setScheduled(m_useScheduled->isChecked());
    project->setScheduleIntervalType(selectedTag(m_schedulePeriodType));
    const int day = selectedTag(m_onTheDayDay);
    // -1 means that no day is selected, as when the day list was never filled; the project then
    // keeps its stored days.
    if (day >= 0) {
        // The weekday list has 7 entries and the month list 31, so fewer than 8 means that the tag
        // is a weekday. Only the matching field is written and the other keeps its value.
        if (m_onTheDayDay->count() < 8) {
            project->setScheduleWeekDay(int16_t(day));
        } else {
            project->setScheduleMonthDay(int16_t(day));
        }
    }
    project->setScheduleTimeHH(int16_t(selectedHour()));
    project->setScheduleTimeMM(int16_t(std::max(0, selectedTag(m_atTheTimeMM))));
    // The next run is computed from the values read back from the project, so this has to come
    // after all the setters above. An unscheduled project keeps the date it had.
    if (project->isScheduled()) {
        project->setNextProcessDate(nextProcessDate(project->getScheduleIntervalType(),
                                                    project->getScheduleMonthDay(),
                                                    project->getScheduleWeekDay(),
                                                    project->getScheduleTimeHH(),
                                                    project->getScheduleTimeMM()));
    }
}

void ISynchronPropertiesController::helpPressed()
{
    openHelpPage(QStringLiteral("synchro_settings.html"));
}

void ISynchronPropertiesController::openHelpPage(const QString& page)
{
    const QString path = Bundle::main().helpPagePath(page);
    // A missing page is logged and nothing is opened.
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "Help page missing:" << path;
        return;
    }
    Workspace::openUrl(QUrl::fromLocalFile(path).toString());
}

// ---------------------------------------------------------------------------------------------------
// Tags

int ISynchronPropertiesController::selectedTag(const QComboBox* popup)
{
    // Answers -1 both when nothing is selected and when the entry has no tag. Zero is a real tag
    // (Sunday, midnight, the first half of the day), so callers must not take it for "none".
    const int index = popup->currentIndex();
    if (index < 0) {
        return -1;
    }
    const QVariant tag = popup->itemData(index);
    return tag.isValid() ? tag.toInt() : -1;
}

bool ISynchronPropertiesController::selectTag(QComboBox* popup, int tag)
{
    // A tag that is not in the list leaves the current selection as it was and returns false.
    const int index = popup->findData(tag);
    if (index < 0) {
        return false;
    }
    popup->setCurrentIndex(index);
    return true;
}

void ISynchronPropertiesController::addTagged(QComboBox* popup, const QString& title, int tag)
{
    // Stores the tag under the role that itemData() and findData() use by default, which is where
    // selectedTag() and selectTag() look for it.
    popup->addItem(title, tag);
}
