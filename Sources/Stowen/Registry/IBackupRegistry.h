#pragma once

#include <QString>
#include <QStringList>

class CBackup;

// What a backup project and its item tree ask of the registry that owns them: its preferences, its
// folders and its place in the project list. The registry installs itself with setCurrent(); without
// one, the defaults below apply (the engine alone, the agent, the tests).
class IBackupRegistry
{
public:
    virtual ~IBackupRegistry() = default;

    // The unsaved "New Backup Project" entry at the end of the list is never written.
    virtual bool isLastEntry(const CBackup* project) const;
    // Load failures are logged only while a main window controller exists.
    virtual bool hasMainWindowController() const;
    // The preference "ResolveBundlesAsDir" (on by default).
    virtual bool resolveBundlesAsDir() const;
    // Item trees mark these paths invisible: the hidden system paths and the custom temporary folder
    // while it is in use.
    virtual bool isHiddenByPath(const QString& path) const;
    // What is no user's data, which item trees leave out of every build where it lies inside a chosen
    // item: the kernel's virtual file systems and run-time folders, the temporary folders and the
    // program's own logs (the live log grows while the archiver reads it).
    virtual QStringList neverArchivedPaths() const;
    virtual QString backupsFolder() const;
    // Creates the application-support folders; false when the Backups folder is missing afterwards.
    virtual bool createSupportFolders() const;
    // The folders of this platform that item trees always mark invisible, beside the registry's own.
    static const QStringList& hiddenSystemPaths();

    static IBackupRegistry& current();
    // nullptr restores the defaults. The registry outlives every project.
    static void setCurrent(IBackupRegistry* registry);
};
