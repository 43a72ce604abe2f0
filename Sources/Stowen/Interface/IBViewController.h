#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

class CBackup;
class IBackup;
class IBackupScreenHost;
template <class T> class CObjPointer;

// The controller of the backup project list: the values of its columns ("Color", "Backups", "Date",
// "Schedule") for each project of the registry, in registry order with the new-project entry last, and
// the commands that act on the selected projects: build, stop, restore, revert, save, close, open
// project files and create a project from files.
class IBViewController : public QObject
{
    Q_OBJECT

public:
    enum MenuTag
    {
        TagBuild = 1401,
        TagStop = 1402,
        TagRestore = 1403,
        TagRestoreToFolder = 1404,
    };

    explicit IBViewController(QObject* parent = nullptr);

    IBackupScreenHost* mainController = nullptr; // not owned
    bool bSyncSelectionWithData = true;

    // Table data source.
    int numberOfRowsInTableView() const;
    // nil (an invalid variant) for a negative row, a row without project or another column.
    QVariant objectValueForTableColumn(const QString& column, int row) const;
    void setObjectValue(const QVariant& value, const QString& column, int row);
    // Dropped files: 1 (copy) when there is at least one path, else 0.
    int validateDrop(const QStringList& paths) const;
    bool acceptDrop(const QStringList& paths);
    void tableViewSelectionDidChange();

    // The date text of a project (the new-project entry and a project never built: "Never done").
    QString dateText(const CBackup* project) const;
    static QPixmap scheduleImage();

    // Commands.
    void buildBackup();
    void build();
    void stopAll();
    void restoreFromBackupToOriginal();
    void restoreFromBackupToFolder();
    void revertBackup();
    void saveBackup();
    void closeCurrentBackup();
    void openBackup();
    void newBackup();
    bool createBackup(const QStringList& paths);
    void sortBackups();
    bool hasSelection() const
    {
        return true;
    }
    bool validateMenuItem(int tag, bool enabled = true) const;

    // The peer of the first selected project, or nullptr.
    IBackup* _syncSelectionWithData() const;
    void syncSelectionWithData();

    // Opens one project file into the registry, just before the new-project entry. Its destination is
    // taken from the file's place only when the file lies in the project's own archive folder; the
    // project is then saved into the Backups folder. Answers the project, or an empty pointer (with
    // the reason in *error; a duplicate name has already been told to the user).
    CObjPointer<CBackup> openProjectFile(const QString& path, QString* error = nullptr);
    // Whether folder is the archive folder of the project named name: named for it, and holding at
    // least one archive whose name is one of that project's.
    static bool isOwnArchiveFolder(const QString& folder, const QString& name);

private:
    void log(const QString& text, int type, unsigned char target) const;
};
