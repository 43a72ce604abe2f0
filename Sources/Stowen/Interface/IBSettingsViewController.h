#pragma once

#include "Platform/DiscRecording/DiscRecorder.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CObjPointer.h"
#include "Synchronizer/Interface/ISynchronPropertiesController.h"

#include <QList>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QTabWidget;

// The settings sheet of a backup project: destination, options (compression, method, size limit,
// encryption, keeping the password in the keychain), exclusion filters, schedule and tab colour. It is a
// non-blocking sheet on the main window; every value reaches the projects when OK is pressed. The
// exclusion group, the schedule group and the colour come from the synchronisation properties sheet.
//
// Values that the registry changes for every selected project (size limit, filters, schedule period, day
// and time) reach all of them; the others reach the first selected project only.
class IBSettingsViewController : public ISynchronPropertiesController
{
    Q_OBJECT

public:
    // Size-limit tags and kilobytes.
    static constexpr int kSizeLimitCustom = 5;
    static constexpr quint64 kSizeLimitsKB[] = {0, 650000, 700000, 2240000, 4580000};
    // Method cells.
    static constexpr int kMethodFullTag = 211;
    static constexpr int kMethodIncrementalTag = 212;
    static constexpr int kMethodVersionedTag = 213;

    explicit IBSettingsViewController(QWidget* parent = nullptr);
    ~IBSettingsViewController() override;

    static IBSettingsViewController* sharedSettingsController();

    // Opens the sheet on parentWindow for the project and returns at once; ended runs when it closes.
    void showWindowForBackup(const CObjPointer<CBackup>& backup,
                             QWidget* parentWindow,
                             std::function<void()> ended = {});
    // Does nothing: the sheet reads the project when it opens and when asked to update its controls.
    void updateData();
    QTabWidget* getSettingsTabView() const
    {
        return m_settingsTabView;
    }
    // The sheet is on screen with its "Schedule" tab selected (scheduled builds wait meanwhile).
    bool isScheduleTabShown() const;
    // The same for the shared sheet, without making it.
    static bool isSharedScheduleTabShown();

    // Where the burners of the disc-recording layer come from: by default the drives xorriso finds and
    // the image files offered with DiscRecorder::addImageBurner ("stdio:/path"). Tests may put a fixed
    // list in its place (an empty one spares the drive scan).
    using BurnerSource = std::function<QList<DiscBurner>()>;
    static void setBurnerSource(BurnerSource source);
    static QList<DiscBurner> discBurners();
    // The burner a disc destination of the pop-up stands for (found by its display name).
    static std::optional<DiscBurner> burnerForLocation(IBLocation* location);

    // ---- Sheet protocol (replacing the base's steps)
    void setupView() override;
    void updateControls() override;
    void fillTheTime() override;
    void selectSchedule(int periodTag) override;
    void clickOk() override;
    void clickCancel() override;
    void helpPressed() override;

    // ---- Actions
    void changeBackupdrive();
    void chooseBackupLocation();
    void mountVolume();
    void changeBackupSizeLimit();
    void changeCustomSizeLimit();
    void changeEncryption();

    // ---- Destination entries
    void fillActiveBLDeviceArray(int iconSize);
    void fillBackupDevice();
    IBLocation* findBLDeviceByIndex(int index) const;
    IBLocation* getBLDeviceByInterface() const;
    // The pop-up index of the first entry matching the location; -1 when none.
    int getMenuItemBLDeviceByVolume(IBLocation* location) const;
    void addMenuItemBLDeviceByVolume(IBLocation* location, bool addSeparator);
    void updateLocationControls(CBackup* backup);
    // Selects the pop-up entry of the location's volume, taking over its path; without one, adds the
    // location as an entry of its own, greyed out.
    void selectOrAddLocation(IBLocation* location);
    void setBLControlAccessing(IBLocation* location);
    // After a volume came or went while the sheet is open: the pop-up anew, the chosen entry kept and
    // the other controls left as the user set them.
    void refreshDestinations();
    const std::vector<CObjPointer<IBLocation>>& backupDeviceArray() const
    {
        return m_backupDeviceArray;
    }
    static void setBLDeviceImage(IBLocation* location, int iconSize);

    // ---- Loading helpers
    void selectBackupMethod(int method);
    void selectSizeLimit(quint64 sizeLimitKB);
    void selectCryptMethod(int method);
    // The size limit in kilobytes that the size controls give; nothing for a tag above 5 or no choice.
    std::optional<quint64> sizeLimitFromControls() const;

    CObjPointer<CBackup> backup() const
    {
        return _backup;
    }

private:
    void buildSheet();
    void layOutSheet();
    void setDestinationControlsEnabled(bool enabled);
    // Reasons OK cannot write the settings as they are; empty when it can.
    QString refusalReason(CBackup* project) const;
    void closeSheet(int code);
    void destinationCheck(CBackup* project, bool scheduledBefore);

    CObjPointer<CBackup> _backup;
    QTabWidget* m_settingsTabView = nullptr;
    QComboBox* m_backupDevice = nullptr;
    QLabel* m_signFolder = nullptr;
    QLineEdit* m_backupLocation = nullptr;
    QPushButton* m_chooseLocation = nullptr;
    QCheckBox* m_checkAutomount = nullptr;
    QPushButton* m_btnMount = nullptr;
    QCheckBox* m_useCompression = nullptr;
    QWidget* m_backupMethod = nullptr;
    QButtonGroup* m_backupMethodCells = nullptr;
    QComboBox* m_backupSizeLimit = nullptr;
    QLineEdit* m_customSizeLimit = nullptr;
    QLabel* m_customSizeLimitLabel = nullptr;
    QComboBox* m_lstEncryption = nullptr;
    QCheckBox* m_chkPasswordInKeychain = nullptr;
    std::vector<CObjPointer<IBLocation>> m_backupDeviceArray;
    // The colour the well showed when the controls were loaded; OK writes the well only when it changed.
    QColor m_loadedColor;
    std::function<void()> m_ended;
};
