#pragma once

#include "Platform/Files/DiskFlush.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct CBArchivePath;

// What a project's task runner (IBackup) needs of its backup project. CBackup implements it; tests
// give the runner a small project of their own.
class IBackupProject
{
public:
    virtual ~IBackupProject() = default;

    virtual QString projectName() const = 0;
    virtual QString projectUUID() const = 0;
    // The project has top-level items (the main button can run it).
    virtual bool hasTopLevelItems() const = 0;
    virtual bool isCompressed() const = 0;
    // CBMethodType: 0 full, 1 incremental, 2 versioned.
    virtual int backupMethod() const = 0;
    // Files in the file list of the last build.
    virtual quint64 fileCount() const = 0;
    // The destination is a disc (built in a temporary folder, burnt afterwards).
    virtual bool isDiscDestination() const = 0;

    // The 16-byte MD5 digest of the password, all zero when none was ever set.
    virtual const unsigned char* passwordMD5() const = 0;
    virtual void setPasswordMD5(const unsigned char* digest) = 0;
    virtual bool isPasswordInKeychain() const = 0;
    // Turning it off deletes the project's keychain item.
    virtual void setPasswordInKeychain(bool inKeychain) = 0;
    // A new password was set: the tree's archive locations and last backup dates are cleared, so
    // that the next incremental build starts a new chain.
    virtual void startNewArchiveChain() = 0;

    // The project's archive folder at its current destination; null when it has none.
    virtual QString archiveFolder() const
    {
        return QString();
    }
    // The path of an archive in that folder under its recorded name when the folder holds it (for a
    // split archive, its first volume); null otherwise. Where an archive is looked for when the place
    // its record names does not hold it.
    virtual QString archiveInArchiveFolder(const CBArchivePath& record) const
    {
        (void)record;
        return QString();
    }

    // Before the verdict of a job (arguments as for stopTar): what the disk must hold first, or nothing
    // when the job keeps nothing that waits for the disk. The status line says what is being written.
    virtual std::optional<DiskFlush::Request>
    flushBeforeVerdict(const QString& path, int operation, unsigned char flags, bool failed)
    {
        (void)path;
        (void)operation;
        (void)flags;
        (void)failed;
        return std::nullopt;
    }
    // The disk did not take what the job wrote: the reason is logged; the job then fails.
    virtual void flushFailed(const QString& path, int operation, const QString& problem)
    {
        (void)path;
        (void)operation;
        (void)problem;
    }
    // The end of every job (last job of the run, stop the running job first, archive path or null,
    // TaskOperation, the job's flags, failed).
    virtual void stopTar(bool last, bool stopFirst, const QString& path, int operation, unsigned char flags, bool failed)
        = 0;
    // Takes the project out of the registry's processing queue; false when it was not waiting.
    virtual bool removeFromProcessing() = 0;
    // One queued job was dropped without running: the process-wide count of archive jobs goes down
    // by one, never below 0.
    virtual void lowerTarRunning() = 0;
    // The archiver of the running build went on past a listed name it could not open or find (the
    // name as the list gave it): that item is not in the archive.
    virtual void noteUnarchivedName(const QByteArray& name)
    {
        (void)name;
    }
};
