#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <optional>

class ColorWell;
class ISynchron;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The properties sheet of a synchronisation project, and the base of the backup settings sheet. It
// owns the parts both sheets share: the exclusion group (four boxes, the pattern box and field, and the
// capture panel), the colour well with the shared colour panel, and the schedule group (period, day,
// hour, minute and, with a 12-hour clock, AM/PM).
//
// Every step of showing, loading and writing is a virtual function called on the instance, so that a
// sheet built on this one replaces a step by overriding it. The controls carry their outlet names as
// objectName; tests and subclasses find them by those names. Pop-up items carry their tag as item
// data.
class ISynchronPropertiesController : public QDialog
{
    Q_OBJECT

public:
    // The day and time that the schedule group shows for a period.
    struct ScheduleValues
    {
        int16_t weekDay = 0;
        int16_t monthDay = 1;
        int16_t hour = 0;
        int16_t minute = 0;
    };

    explicit ISynchronPropertiesController(QWidget* parent = nullptr);
    ~ISynchronPropertiesController() override;

    static ISynchronPropertiesController* sharedSynchronPropertiesController();

    // Runs the sheet modally for the project (not owned); true after OK, when the project holds the
    // edited values.
    virtual bool showWindowFor(ISynchron* synchron);
    bool isWindowVisible() const;

    // ---- Sheet protocol: the steps a sheet built on this one replaces.
    virtual void setupView();
    virtual void updateControls();
    virtual void fillSchedulePeriodType();
    virtual void fillTheTime();
    virtual void fillTheDay(bool week);
    virtual void selectSchedule(int periodTag);
    virtual void selectScheduleTime(int16_t hour, int16_t minutes);
    virtual void setNewDelegateForColorPanel();
    virtual void setOldDelegateForColorPanel();
    virtual void updateSynchron();
    virtual void updateAutoMountControls();

    // ---- Actions.
    virtual void clickOk();
    virtual void clickCancel();
    virtual void changeColor(const QColor& color);
    virtual void helpPressed();
    void changeUseExcludePattern();
    void captureExcludePattern();
    void changeUseScheduled();
    void changeSchedulePeriodType();
    // Mounts the project's network ends now.
    void firstLocationMountClick();

    // ---- Outlets.
    QCheckBox* excludeInvisible() const
    {
        return m_excludeInvisible;
    }
    QCheckBox* excludeFinderData() const
    {
        return m_excludeFinderData;
    }
    QCheckBox* excludeApplications() const
    {
        return m_excludeApplications;
    }
    QCheckBox* excludeAliases() const
    {
        return m_excludeAliases;
    }
    QCheckBox* useExcludePattern() const
    {
        return m_useExcludePattern;
    }
    QLineEdit* exludePattern() const
    {
        return m_exludePattern;
    }
    QPushButton* capturePattern() const
    {
        return m_capturePattern;
    }
    ColorWell* cwBookmarkColor() const
    {
        return m_cwBookmarkColor;
    }
    QCheckBox* useScheduled() const
    {
        return m_useScheduled;
    }
    QComboBox* schedulePeriodType() const
    {
        return m_schedulePeriodType;
    }
    QGroupBox* onTheDay() const
    {
        return m_onTheDay;
    }
    QGroupBox* onTheTime() const
    {
        return m_onTheTime;
    }
    QComboBox* onTheDayDay() const
    {
        return m_onTheDayDay;
    }
    QComboBox* atTheTimeHH() const
    {
        return m_atTheTimeHH;
    }
    QComboBox* atTheTimeMM() const
    {
        return m_atTheTimeMM;
    }
    QComboBox* atTheTimeAM() const
    {
        return m_atTheTimeAM;
    }
    // The synchronisation sheet's own controls (null in a sheet that arranges the groups itself).
    QCheckBox* optionDelete() const
    {
        return m_optionDelete;
    }
    QCheckBox* optionConsiderModDate() const
    {
        return m_optionConsiderModDate;
    }
    ISynchron* synchron() const
    {
        return m_synchron;
    }
    bool result() const
    {
        return m_result;
    }

    // The rule last chosen in the capture panel (0 extension, 1 name, 2 whole name).
    int captureExcludePatternRule() const
    {
        return m_nCaptureExcludePatternRule;
    }
    bool isCombineExcludePattern() const
    {
        return m_bCombineExcludePattern;
    }
    // The pattern a capture rule makes of a chosen path; null for an unknown rule.
    static QString capturedPattern(const QString& path, int rule);
    // The pattern field's text after a capture: joined to the old text with "|" when asked.
    static QString combinedPattern(const QString& current, const QString& captured, bool combine);

    // Whether the locale's time format uses a 12-hour clock.
    static bool uses12HourClock();

    // Tag helpers: the item data of a pop-up's items is their tag.
    static int selectedTag(const QComboBox* popup); // -1 when nothing is selected
    static bool selectTag(QComboBox* popup, int tag);
    static void addTagged(QComboBox* popup, const QString& title, int tag);

protected:
    enum class Layout
    {
        Standard, // the synchronisation sheet's own arrangement
        Custom, // the subclass arranges the groups itself
    };
    ISynchronPropertiesController(QWidget* parent, Layout layout);

    // The groups, for arranging. The button row holds Help, Cancel and OK.
    QWidget* exclusionGroup() const
    {
        return m_exclusionGroup;
    }
    QWidget* scheduleGroup() const
    {
        return m_scheduleGroup;
    }
    QWidget* colorGroup() const
    {
        return m_colorGroup;
    }
    QWidget* buttonRow() const
    {
        return m_buttonRow;
    }
    // In the standard arrangement: the column that holds the groups, for controls of the synchronisation
    // sheet (its option boxes go first, its automount controls after the schedule).
    QVBoxLayout* contentLayout() const
    {
        return m_contentLayout;
    }

    // The AM/PM pop-up is in use (12-hour clock).
    bool isAmPmShown() const;
    // Puts the period, day and time into the schedule group; without values only the period is chosen.
    void showSchedule(int periodTag, const std::optional<ScheduleValues>& values);
    // The exclusion group from a project's filter bits (1, 2, 4, 8 the boxes, 16 the pattern box).
    void loadExclusionControls(uint32_t filters, const QString& pattern);
    // Exclusion group without a project: boxes disabled, pattern box unchecked, field emptied.
    void clearExclusionControls();
    // Enables the schedule pop-ups as the scheduled box says.
    void loadScheduleEnabling(bool scheduled, bool enabled);
    // The hour as the pop-ups give it (0-23).
    int selectedHour() const;
    // The colour panel shown with the well's colour.
    void showColorPanel();
    // The help page of that name from the bundle's help folder.
    static void openHelpPage(const QString& page);

    // Writes the colour well's colour; the schedule group's values, then the next run date of a scheduled
    // project from what was written.
    void writeColor(ISynchron* project);
    // The colour well (and the colour panel while it is taken) from the project.
    void loadColor(ISynchron* project);
    void writeSchedule(ISynchron* project);

    ISynchron* m_synchron = nullptr; // not owned
    QCheckBox* m_optionDelete = nullptr;
    QCheckBox* m_optionConsiderModDate = nullptr;
    QCheckBox* m_firstLocationAutomountCheck = nullptr;
    QPushButton* m_firstLocationMountButton = nullptr;
    bool m_result = false;
    int32_t m_nCaptureExcludePatternRule = 0;
    bool m_bCombineExcludePattern = true;
    bool m_colorPanelTaken = false;

private:
    void buildControls();
    void layOutStandard();
    void buildSynchronizationControls();

    QCheckBox* m_excludeInvisible = nullptr;
    QCheckBox* m_excludeFinderData = nullptr;
    QCheckBox* m_excludeApplications = nullptr;
    QCheckBox* m_excludeAliases = nullptr;
    QCheckBox* m_useExcludePattern = nullptr;
    QLineEdit* m_exludePattern = nullptr;
    QPushButton* m_capturePattern = nullptr;
    ColorWell* m_cwBookmarkColor = nullptr;
    QCheckBox* m_useScheduled = nullptr;
    QComboBox* m_schedulePeriodType = nullptr;
    QGroupBox* m_onTheDay = nullptr;
    QGroupBox* m_onTheTime = nullptr;
    QComboBox* m_onTheDayDay = nullptr;
    QComboBox* m_atTheTimeHH = nullptr;
    QComboBox* m_atTheTimeMM = nullptr;
    QComboBox* m_atTheTimeAM = nullptr;

    QWidget* m_exclusionGroup = nullptr;
    QWidget* m_scheduleGroup = nullptr;
    QWidget* m_colorGroup = nullptr;
    QWidget* m_buttonRow = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QMetaObject::Connection m_colorPanelConnection;
};
