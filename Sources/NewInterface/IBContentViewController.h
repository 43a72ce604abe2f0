#pragma once

#include "NewInterface/IContentOutlineReceiver.h"
#include "Stowen/Model/CObjPointer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include <map>
#include <utility>
#include <vector>

class BackupContentModel;
struct CBArchivePath;
class CBackup;
class CBackupItem;
class IBackup;
class IBackupItem;
class IBackupScreenHost;
class ITemplateTool;
class QWidget;

// Shows what the current backup project saves and lets the user change it: the data source of the
// content outlines (the main window's flat list, the details outline, the restore sheet's outline). It
// folds a template's folders into one row, turns the "Included" boxes into the user's choices, adds
// files, removes rows, keeps the sort order, fills the archive pop-up and, in its restore instance,
// runs the restore sheet.
class IBContentViewController : public QObject, public IContentOutlineReceiver
{
    Q_OBJECT

public:
    explicit IBContentViewController(QObject* parent = nullptr);
    ~IBContentViewController() override;

    // Outlets (not owned; the widgets belong to their windows).
    QPointer<QTreeView> contentView;
    QPointer<QTreeView> restoreContentView;
    QPointer<QTreeView> mainContentView;
    IBackupScreenHost* mainController = nullptr;
    QPointer<QGroupBox> archivesBox;
    QPointer<QComboBox> backupArchives;
    QPointer<QPushButton> btnRestore;
    QPointer<QDialog> _restoreDetailsDialog;
    QPointer<QLineEdit> _restoreFolderTextField;
    QPointer<QButtonGroup> _restoreTargetMatrix;
    QPointer<QProgressBar> _restoreArchiveLoadingProgressIndicator;
    QPointer<QPushButton> _restoreSelectedButton;
    QPointer<QPushButton> _restoreAllButton;
    QPointer<QCheckBox> chbFromSelectedArchive;
    QPointer<QCheckBox> chbNotUseHistoryData;
    QPointer<QMenu> _contentMenu; // the main content outline's context menu
    ITemplateTool* m_TT = nullptr; // the coordinator's; not owned

    // The main content outline: flat, rows not expandable, files dropped on it are added.
    void setMainContentView(QTreeView* outline);
    // The menu that a right click (or the keyboard's menu key) on the main content outline offers.
    void setContentMenu(QMenu* menu);
    // The expandable content outline of this instance.
    void setContentView(QTreeView* outline);
    // Gives an outline its model and columns (sort indicator, header images, check boxes).
    void setupView();

    void setIBackup(IBackup* peer);
    IBackup* getIBackup() const
    {
        return iBackup;
    }
    void fillTopBackupContent(bool reload);
    // Whether the top-level rows still stand for the current project's top-level items, as they are now
    // (a full read of the project replaces every item).
    bool rowsAreCurrent() const;
    void reloadContentData(IBackup* peer);
    void fullReloadContentData(IBackup* peer);

    QTreeView* detailedContentView() const
    {
        return contentView;
    }
    const std::vector<IBackupItem*>& topBackupContent() const
    {
        return m_topBackupContent;
    }
    bool isRestoreContentViewController() const
    {
        return !_restoreDetailsDialog.isNull();
    }
    IBackupItem* getTopBackupContentNotDeletedItem(int index) const;
    int getTopBackupContentNotDeletedItemCount() const;
    bool holdsTopRow(const IBackupItem* row) const;
    // The template row of this controller that folds the row in; nullptr when none. Each controller folds
    // for itself: the rows (the items' companions) are shared by every controller that shows the project.
    IBackupItem* templateRowOf(const IBackupItem* row) const;

    // Outline data source (the outline is the one asking).
    int numberOfChildrenOfItem(const QTreeView* outline, IBackupItem* item, bool readDisk);
    IBackupItem* child(const QTreeView* outline, int index, IBackupItem* item);
    bool isItemExpandable(const QTreeView* outline, IBackupItem* item) const;
    QVariant objectValue(const QTreeView* outline, const QString& column, IBackupItem* item) const;
    void setObjectValue(const QTreeView* outline, const QVariant& value, const QString& column, IBackupItem* item);
    // Reads a folder's entries from disk when the row is marked to be refreshed; clears the mark.
    void refreshChildren(IBackupItem* item);

    // Editing the content.
    bool addingFiles(const QStringList& paths);
    void removeSelectedBy(QTreeView* outline);
    void clear();
    void changeSortOrder();

    // Archive pop-up. Each item's data is the archive's index; the item data of ArchiveNameRole is
    // its file name.
    static constexpr int ArchiveNameRole = Qt::UserRole + 1;
    void fillBackupArchives();
    void changeBackupArchive();
    bool isArchiveFileAccessible(int index, CBackup* project);
    bool isArchiveAtItsRecord(const CBArchivePath& record, CBackup* project);
    bool hasSelectedArchive() const;

    // IContentOutlineReceiver
    bool outlineValidateDrop(QAbstractItemView* outline, const QStringList& paths) override;
    bool outlineAcceptDrop(QAbstractItemView* outline, const QStringList& paths) override;
    void outlineRemoveSelectedItems(QAbstractItemView* outline) override;

    // Restore sheet (the restore instance).
    // Opens the sheet for the project; answers when it is shown (it runs window-modal).
    void showRestoreDetailsScheetForBackup(const CObjPointer<CBackup>& project, QWidget* window);
    void restoreButton(QPushButton* sender);
    void restoreDetailsSheetDidEnd(int returnCode);
    void restoreSelectionToTargetFolder(const QString& folder);
    void restoreSelectionToOriginal();
    // The whole project into folder, or to its original places when folder is null.
    void restoreEverything(const QString& folder);
    bool addBackupItemToRestoreArray(QStringList& list, CBackupItem* item, bool useOriginPath) const;
    // The restore file list of the outline's selected rows, in row order; an item inside another
    // selected one is left to it.
    QStringList restoreSelectionList(bool useOriginPath) const;
    void setRestoreTargetFolder(const QString& folder);
    QString getRestoreTargetFolder() const
    {
        return m_LastRestoreTargetFolder;
    }
    void changeStateOfcbFromSelectedArchive();
    void changeStateOfchbNotUseHistoryData();
    // Opens the sheet's help page in the browser.
    void restoreHelpPressed();
    void validateControls();
    void restoreWillRetrieveInfoEvent();
    void restoreDidRetrieveInfoEvent(int statusCode);
    // The shown project's archives changed while the sheet is open: its pop-up and marks are brought up
    // to date once the change is complete (on a later turn of the event loop).
    void restoreArchivesChanged();
    // The target chosen in the sheet: 1 a folder, 2 the original places.
    int restoreTarget() const;

    BackupContentModel* modelOf(const QTreeView* outline) const;

Q_SIGNALS:
    // The content of the shown project changed (rows removed or added).
    void contentChanged();

private:
    CBackup* shownProject() const;
    CObjPointer<CBackup> currentProject() const;
    void attachModel(QTreeView* outline);
    void reloadView(QTreeView* outline);
    void reloadAll();
    void foldTemplate(int index);
    void clearTopRows();
    void loadRestoreSheet(QWidget* window);
    // Lists the project's archives in the pop-up, newest first, without choosing one.
    void listBackupArchives();
    // Makes the pop-up's archive the project's selected one.
    void applyChosenArchive(CBackup* project);
    void refreshRestoreArchives();
    // Whether a restore confirmed now may go on: its project is neither queued, running nor burning,
    // and the archive that the pop-up shows, found by its name, is still one of the project's (it is
    // made the selected one). Otherwise the sheet says why and stays open.
    bool restoreMayStart();
    void log(const QString& text, int type, unsigned char target) const;
    void restoreRefused(const QString& reason) const;
    std::vector<IBackupItem*> selectedRows(QTreeView* outline) const;
    // The rows an edit acts on: the given ones, or, after the project was read whole, the rows made
    // again for the same items.
    std::vector<IBackupItem*> rowsForEdit(const std::vector<IBackupItem*>& rows);
    QString restoreLocationValue(IBackupItem* item) const;

    IBackup* iBackup = nullptr; // the peer of the shown project; owned by it
    // Top-level rows: companions of the project's top-level items and of template pseudo-items. The
    // items are held here so that no row outlives its item.
    std::vector<IBackupItem*> m_topBackupContent;
    // The project the rows were made for, and its top-level items with their removed marks as they were
    // then.
    const CBackup* m_rowsProject = nullptr;
    std::vector<std::pair<CObjPointer<CBackupItem>, bool>> m_topItems;
    // The pseudo-items of the template rows.
    std::vector<CObjPointer<CBackupItem>> m_templateItems;
    // The template row that folds each folded top-level row.
    std::map<const IBackupItem*, IBackupItem*> m_templateRowOf;
    QString m_LastRestoreTargetFolder;
    int32_t m_indexOfFirstSomeTypeArch = 0;
    std::vector<QPointer<BackupContentModel>> m_models;
    bool m_bRestoreArchivesRefreshPending = false;
    // The sheet waits for an archive listing (between the two retrieve-info events).
    bool m_bRetrievingInfo = false;
    // Full paths of the network places prepared during one fill of the archive pop-up.
    std::map<QString, QString> m_mountedForFill;
};
