#pragma once

#include <QObject>
#include <QString>

#include <functional>

class IAgentHandOver;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The application's preferences dialog: scheduling and the scheduling agent, log collection (detail
// level, how many log files to keep, the logs folder), viewing files as administrator with the
// administrator's name and password kept in the keychain, the cloning warning and a custom folder for
// temporary files. It reads the registry's values when it opens and writes them only on OK; the
// administrator's keychain items are removed only on OK (or by Cancel when they were added while it was
// open and the preference is off).
class IBPreferencesController : public QObject
{
    Q_OBJECT

public:
    // The detail levels of the log, as the tags of their buttons.
    enum LogDetailsLevel
    {
        LogDetailsBrief = 0,
        LogDetailsNormal = 1,
        LogDetailsFull = 2,
    };

    IBPreferencesController();
    ~IBPreferencesController() override;

    static IBPreferencesController* sharedPreferencesController();

    // Runs the dialog modally: 1 after OK, 0 after Cancel or closing.
    int runDialog();
    void setupDialog();

    // The Preferences command: runs the dialog and, after OK, starts the backup schedule and, when
    // scheduling was switched on while the agent was not wanted, asks the agent question; the answer
    // installs the agent or leaves it off. agent may be null (an instance that leaves the agent alone).
    void showPreferences(IAgentHandOver* agent, const std::function<void()>& startSchedule);

    QDialog* window() const
    {
        return dlgWindow;
    }

    // Removes the regular files named like the application's log files ("log_*.txt") from folder,
    // never following a link and never touching anything else; except is kept (the open log file).
    // Answers how many were removed.
    static int removeLogFiles(const QString& folder, const QString& except = QString());

public Q_SLOTS:
    void okPressed();
    void cancelPressed();
    void windowWillClose();
    void changeEnableSchedule();
    void useCustomTmpFolderChanged();
    void changeCollectLogs();
    void changeAdminInfoSaveToKeychain();
    void chooseTmpFolderPressed();
    void chooseLogFolderPressed();
    void revealInFinder();
    void clearLogsFolder();
    void helpPressed();

private:
    void build();
    // An open panel for one folder starting at the field's folder; the chosen path goes into the field.
    void chooseFolder(const QString& title, QLineEdit* field);
    void selectKeepCount(int count);

    QDialog* dlgWindow = nullptr; // owned
    QCheckBox* enableSchedule = nullptr;
    QCheckBox* useAgent = nullptr;
    QCheckBox* collectLogs = nullptr;
    QPushButton* helpButton = nullptr;
    QButtonGroup* logsDetailLevel = nullptr;
    QLineEdit* logsFolder = nullptr;
    QPushButton* btnRevealInFinder = nullptr;
    QPushButton* btnClearLogs = nullptr;
    QCheckBox* viewFilesAsAdmin = nullptr;
    QLabel* viewFilesAsAdminInfo = nullptr;
    QCheckBox* adminInfoSaveToKeychainCheck = nullptr;
    QLabel* adminInfoSaveToKeychainInfo = nullptr;
    QCheckBox* hideCloneWarningCheck = nullptr;
    QCheckBox* _useCustomTmpFolder = nullptr;
    QLineEdit* _customTmpFolder = nullptr;
    QPushButton* _chooseTmpFolder = nullptr;
    QPushButton* btnChooseLogFolder = nullptr;
    QComboBox* ppbLogFileCountList = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    bool m_usedAgent = false;
};
