#pragma once

#include <QWidget>

class BackupListView;
class QLabel;
class IDetailedContentDrawerController;
class QAbstractItemView;
class QTreeView;
class QPushButton;
class QToolButton;

// The backup screen in its plain form: the project list, the current project's name and top-level
// content, and the row of controls (main button, add and delete content, content details, settings,
// restore). The skinned chrome draws the same outlets its own way.
class BackupScreenView : public QWidget
{
    Q_OBJECT

public:
    explicit BackupScreenView(QWidget* parent = nullptr);

    BackupListView* backupList = nullptr;
    QLabel* contentTitle = nullptr;
    QTreeView* mainContentView = nullptr;
    // The five template buttons, in the order of the template names they add.
    QList<QToolButton*> templateButtons;
    IDetailedContentDrawerController* detailedContentDrawer = nullptr;

    // The template names behind the template buttons.
    static const QStringList& templateNames();

    // Carries drops and the Delete key of an outline to the signals below.
    void watchOutline(QAbstractItemView* outline);
    QPushButton* processIndicator = nullptr;
    QWidget* _manageContentSegmentedControl = nullptr;
    QToolButton* addContentSegment = nullptr;
    QToolButton* deleteContentSegment = nullptr;
    QPushButton* _viewContentButton = nullptr;
    QPushButton* _propertiesButton = nullptr;
    QPushButton* btnRestoreBackup = nullptr;

Q_SIGNALS:
    // Files dropped on the content list.
    void filesDropped(const QStringList& paths);
    // The Delete key in a content outline.
    void deleteRequested(QAbstractItemView* outline);
    // A template button was clicked.
    void templateChosen(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
