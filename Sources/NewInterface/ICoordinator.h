#pragma once

#include "NewInterface/IVXBookmarkListDataSource.h"
#include "NewInterface/IVXBookmarkListReceiver.h"
#include "NewInterface/IVXMainWindowController.h"
#include "NewInterface/IVXProcessIndicatorReceiver.h"
#include "Stowen/Interface/MainWndSeams.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class BackupViewSet;
class CBackupItem;
class IBContentViewController;
class IDetailedContentDrawerController;
class ITemplateTool;
class IVXBookmarkListView;
class QAbstractItemView;
class IBLocation;
class IBViewController;
class IBackup;
class IBackupScreenHost;
class IInputDialog;
class QColorDialog;

// Set from the moment the application or its main window starts closing; from then on the project
// list answers nothing and nothing touches the projects being torn down.
extern unsigned char g_appClosing;

// Ties the backup side of the main window together: it serves the project list view, turns the main
// button's click into a build or a stop, keeps the registry's trailing new-project entry in place,
// adds content to the current project and asks the user for names and folders on behalf of others.
// It keeps no state of its own: the current project is the registry's first selected one.
class ICoordinator : public QObject,
                     public IVXBookmarkListDataSource,
                     public IVXBookmarkListReceiver,
                     public IVXMainWindowController,
                     public IVXProcessIndicatorReceiver,
                     public IShellCoordinator
{
    Q_OBJECT

public:
    explicit ICoordinator(QObject* parent = nullptr);
    ~ICoordinator() override;
    ICoordinator(const ICoordinator&) = delete;
    ICoordinator& operator=(const ICoordinator&) = delete;

    static ICoordinator* sharedCoordinator();

    // Outlets (not owned).
    IBackupScreenHost* mainController = nullptr;
    IBViewController* viewController = nullptr;
    QPointer<IVXBookmarkListView> backupList;
    IInputDialog* inputDialog = nullptr;

    // IShellCoordinator
    void appClosing() override;
    // After the registry read the recent projects: the new-project entry last, the remembered project
    // selected, the views in step.
    void loadBackups() override;
    // The backup screen: the backup view set (made on first request).
    QWidget* contentView() override;
    IVXMainViewSet mainViewSet() override;
    // Enables the screen's controls as the current project allows.
    void validateControls() override;
    // The settings sheet shows its "Schedule" tab.
    bool isScheduleTabSelected() const override;
    BackupViewSet* screen() const;

    // IVXBookmarkListDataSource, IVXBookmarkListReceiver
    int numberOfItemsInBookmarkListView(QWidget* listView) override;
    int selectedRowIndexInBookmarkListView(QWidget* listView) override;
    void
    valuesForColumnIndex(QWidget* listView, int column, int row, QColor* color, QString* text, QPixmap* image) override;
    bool indicatorForRowIndex(QWidget* listView, int row) override;
    double maxBookmarkListHeight() override;
    bool wantSelectRow(QWidget* listView, int row) override;

    // Index and selection.
    int backupCount() const;
    int newBackupIndex() const;
    int currentBackupIndex() const override;
    bool setCurrentBackupIndex(int index);
    void setCurrentNewBackup();
    bool isCurrentNewBackup() const;
    int nextBPLItemIndex(int index) const;
    int prevBPLItemIndex(int index) const;
    void nextBackup();
    void prevBackup();
    // After the projects are loaded: the remembered project, else the new-project entry.
    void initFirstBackup();
    int addNewBackupProject();
    void closeCurrentBackup();

    // The content controllers: the main one (main content list and details outline) and the restore
    // sheet's; made with the screen. The template tool is read once.
    IBContentViewController* contentViewController() const;
    IBContentViewController* restoreDetailsViewController();
    IDetailedContentDrawerController* detailedContentDrawerController() const;
    ITemplateTool* templateTool();

    // Content of the current project.
    void addFilesToContent(const QStringList& paths);
    // Adds the folders of a content template (as the template resolver names them, else as the template
    // tool reads them).
    void addTemplateToContent(const QString& name);
    // A content template dropped on the outline.
    void addTemplateToContent(const QString& name, const QPixmap& icon);
    void setTemplateResolver(std::function<QStringList(const QString& name)> resolver)
    {
        m_templateResolver = std::move(resolver);
    }
    // The item of the first selected row of the main content list (none for a template row).
    CBackupItem* firstSelectedContentItem() const;
    // Whether rows are selected in the content list or in the details outline.
    bool hasSelectedContentRows() const;
    // The content list when rows are chosen in it, else the details outline while it shows chosen rows.
    QAbstractItemView* outlineWithSelectedRows() const;
    // The focused widget stands for the window's first responder: only a content outline deletes.
    void deleteSelectedContentItem();
    void clearCurrentBackup();
    void changedCurrentBackupContent();
    void fullReloadBackupData();
    bool isItMainContentView(const QWidget* view) const;
    void setMainContentView(QWidget* view);
    QWidget* mainContentView() const;
    // The current project builds, restores, is otherwise at work, or waits in the queue.
    bool isBackupRunning() const;
    // The build and restore queue is at work (some project builds, restores or waits, or a burn runs):
    // nothing that would queue more work or change a waiting project is offered meanwhile.
    bool isQueueRunning() const;
    // The main button's state: the current project's, and a stop whenever the queue is at work.
    int mainButtonState() const;
    // Whether the current project has top-level content.
    bool hasContent() const;

    // Main button.
    void mainButtonClickedOn(QWidget* button) override;
    void backupNow();
    void clickOnBB();

    // Dialogs on behalf of the engine and the settings sheet; both go through the engine's own loops.
    bool chooseDestPathByUser(IBLocation* location);
    bool renameBackupByUser(IBackup* peer);

    // Colours: the label colour of a row, and the shared colour panel.
    QColor backupColorAt(int row) const;
    void setCurrentBackupColor(const QColor& color);
    void setBackupColor();
    static QColorDialog* sharedColorPanel();

    // IVXMainWindowController
    bool mayMainWindowClose() override;
    void actNewBackup();

    void reloadList();
    // The screen's title and content list follow the current project.
    void refreshScreen();

Q_SIGNALS:
    // The list's rows or the selection changed (the list views reload).
    void listChanged();

private:
    void removeSelectedContentRows(QWidget* outline);
    void makeContentControllers();

    QPointer<QWidget> m_mainContentView;
    QPointer<IBContentViewController> m_contentViewController;
    QPointer<IBContentViewController> m_restoreDetailsViewController;
    std::unique_ptr<ITemplateTool> m_templateTool;
    QPointer<BackupViewSet> m_screen;
    std::function<QStringList(const QString&)> m_templateResolver;
};
