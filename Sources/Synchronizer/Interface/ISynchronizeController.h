#pragma once

#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"
#include "NewInterface/IVXMainWindowController.h"
#include "NewInterface/IVXProcessIndicatorReceiver.h"
#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Log/ILogView.h"
#include "Stowen/Model/CObjPointer.h"
#include "Stowen/Interface/MainWndSeams.h"
#include "Synchronizer/Cloning/ICloneContentTree.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Registry/ISynchronHost.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CloneContentModel;
class DataSource;
class IBLocation;
class ISynchron;
class QComboBox;
class QMenu;
class QTimer;

// Drives the synchroniser and cloner screen: it owns the list of synchronisation and cloning projects,
// serves the project list view, turns clicks of the main button into starting and stopping projects,
// loads the current project into the controls, receives the status changes of every project and routes
// their log lines through a log router of its own. The cloner's volume pop-ups, pair status and content
// tree are served from ISynchronizeControllerCloning.cpp.
class ISynchronizeController : public QObject,
                               public IShellSyncController,
                               public ISynchronHost,
                               public IVXBookmarkListDataSource,
                               public IVXBookmarkListReceiver,
                               public IVXMainWindowController,
                               public IVXProcessIndicatorReceiver,
                               public ILogView
{
    Q_OBJECT

public:
    // list: the project list to drive (tests hand in one with their own runner); without one the list is
    // read from the projects file and runs rsync itself.
    explicit ISynchronizeController(std::unique_ptr<ISynchronContainer> list = {}, QObject* parent = nullptr);
    ~ISynchronizeController() override;
    ISynchronizeController(const ISynchronizeController&) = delete;
    ISynchronizeController& operator=(const ISynchronizeController&) = delete;

    static ISynchronizeController* shared();

    // The project list; null once the application closes.
    ISynchronContainer* synchronContainer() const;
    SynchronizerScreenView* screen() const
    {
        return m_view;
    }
    DataSource* dataSource() const
    {
        return m_dataSource;
    }
    CloneContentModel* cloneContentModel() const
    {
        return m_cloneModel;
    }
    // The sheets that edit a project's properties; each answers true after OK. Without one the screen's
    // settings button is hidden.
    using PropertiesSheet = std::function<bool(ISynchron* project)>;
    void setPropertiesSheets(PropertiesSheet synchronization, PropertiesSheet clone);
    // The question whether the agent should start the application for scheduled projects (asked once a
    // project becomes scheduled while UseAgent is off); true for yes. The agent's consent question by default.
    void setUseAgentQuestion(std::function<bool()> question)
    {
        m_useAgentQuestion = std::move(question);
    }

    // ---- IShellSyncController
    // After the main window controller switched the function kit to Clone (2) or Synchronize (3).
    void setMode(int functionKit) override;
    bool isSynchronizationNow() const override;
    bool terminateProcess() override;
    void appClosing() override;
    void eventProjectFolderChanged() override;
    void dirMenuReset() override;
    QWidget* contentView() override;
    IVXMainViewSet mainViewSet() override;

    // ---- Commands
    void startSynchronize() override;
    void stopSynchronize();
    bool isSynchronizeRunning() const;
    void showSynchronProperties() override;
    void setCurrentNewSynchron() override;
    void eventDeviceListChanged();
    void eventAppClosing();
    int currentSyncType() const;
    void actCreateSynchron();
    void actDeleteSynchron() override;
    void actChooseFirstFolder() override;
    void actChooseSecondFolder() override;
    void actChooseFolderItem();
    void actRevealInFinderItem();
    void actSynchAnalyze();
    void showLog();
    void changeColor(const QColor& color);
    // Enables the context menu's items for the panel the pointer is over.
    void validateMenuItems();

    // ---- IVXBookmarkListDataSource, IVXBookmarkListReceiver
    int numberOfItemsInBookmarkListView(QWidget* listView) override;
    int selectedRowIndexInBookmarkListView(QWidget* listView) override;
    void
    valuesForColumnIndex(QWidget* listView, int column, int row, QColor* color, QString* text, QPixmap* image) override;
    bool indicatorForRowIndex(QWidget* listView, int row) override;
    bool wantSelectRow(QWidget* listView, int row) override;

    // The main button (sender: the main button) and the top panel's direction pick (sender: the panel).
    void mainButtonClickedOn(QWidget* sender) override;

    // ---- ISynchronHost
    void eventProjectChanged() override;
    void eventProjectPropertyChanged() override;
    void eventProjectListChanged() override;
    void eventChangedProjectStatus(ISynchron* project) override;
    void
    sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender) override;
    QString setNewNameForSynhron(ISynchron* project, const QString& proposal) override;
    bool confirmCloneStart(ISynchron* project) override;

    // ---- ILogView
    void setStatusText(const QString& text) override;
    void appendLog(const QString& text) override;

    void eventFunctionKitChanged();
    void loadSettingsFromSynchron(ISynchron* project);
    void validateControls(int type);
    void prepareScheduledSynchron(const CObjPointer<ISynchron>& project);
    void savePreferences();
    void startSchedule();
    void stopSchedule();
    void scheduleEvent();
    QTimer* scheduleTimer() const
    {
        return m_scheduleTimer;
    }
    bool mayMainWindowClose() override;
    void reloadList();
    void openHelpPage(const QString& page);

    // ---- Cloning (ISynchronizeControllerCloning.cpp)
    void fillActiveDiskArray();
    void setupDiskList(QComboBox* popup, ISynchron* project, bool source);
    void fillActiveDisksToDiskList(QComboBox* popup, bool source);
    int getMenuItemFromDiskList(QComboBox* popup, IBLocation* location) const;
    int addNoActiveLocationToDiskList(QComboBox* popup, IBLocation* location, bool source, bool addSeparator);
    IBLocation* getLocationFromDiskArrayByIndex(int index) const;
    void actChooseSourceDisk();
    void actChooseDestinationDisk();
    bool defineCloneParamsStatus(ISynchron* project);
    void setCloneParamStatusString(const QString& text, const QString& link, const QString& code);
    void setupDiskContentView();
    bool needReloadFolderContent();
    // Opens again the folders that were open before the outline was reloaded.
    void restoreExpandedFolders();

private:
    CObjPointer<ISynchron> currentSynchron() const;
    void updateMainButton(int state, double percent);
    // The user's choice in the source (or destination) pop-up becomes the project's end.
    void chooseDisk(bool source);
    void chooseFolder(bool first);
    // The top panel's direction pick; asks first where the new direction would delete in a folder.
    void directionPicked(int direction);
    void folderDropped(int side, const QString& path);
    void connectScreen();

    std::unique_ptr<ISynchronContainer> m_synchronContainer;
    QPointer<SynchronizerScreenView> m_view;
    DataSource* m_dataSource = nullptr; // child
    std::unique_ptr<ICloneContentTree> m_cloneTree;
    CloneContentModel* m_cloneModel = nullptr; // child
    QMenu* m_contextMenu = nullptr; // owned by the screen
    QTimer* m_scheduleTimer = nullptr; // child
    CLogRouter m_router;
    QList<CObjPointer<IBLocation>> m_diskArray;
    PropertiesSheet m_synchronSheet;
    PropertiesSheet m_cloneSheet;
    std::function<bool()> m_useAgentQuestion;
    int m_buttonState = 0;
    bool m_closing = false;
    bool m_loadingControls = false; // the pop-ups are being filled: their choices are not the user's
};
