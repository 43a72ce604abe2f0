#pragma once

#include "Stowen/Model/CBArchivePath.h"
#include "Stowen/Tasks/RestoreFolderPlaces.h"
#include "Stowen/Tasks/TaskOperation.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// One queued archive job of a backup project: up to three argument vectors chained by pipes (a stage
// exists only when its vector is set; element 0 is the tool's path), what the job does, and what the
// job has met so far.
struct CBackupTaskDesc
{
    enum Flags : unsigned char
    {
        FlagWarnings = 1,
        FlagFatal = 2,
        FlagStoppedByUser = 4,
        FlagBurnFailed = 8,
    };
    enum ProcessAttr : unsigned char
    {
        SingleRestore = 0,
        ChainMember = 1,
        ChainLast = 2, // set together with ChainMember for the last member of a chain (3)
    };

    unsigned char flags = 0;
    QStringList args1;
    QStringList args2;
    QStringList args3;
    int mainTaskIndex = 0;
    unsigned char processAttr = SingleRestore;
    int index = 0;
    TaskOperation operation = TaskOperationNone;
    // Where a restore job inserts the archive path, as the composer gave it (recorded only).
    int restoreArchNameparamIndex = 0;
    CBArchivePath archive;
    // The encryption password of this job, handed to the encryption stage on its descriptor 3 and
    // nowhere else; never logged.
    QString password;
    // The names of a restore list that the item history does not expect in this archive, as the list
    // hands them to the archiver. The archiver's "Not found in archive" for one of them is no trouble
    // (the archives that hold it gave its data), even though the archiver then ends with its fatal status.
    QSet<QByteArray> namesNotExpected;
    // The folders below the project's top-level items that a restore to the original places extracts
    // into: checked for symbolic links just before the archiver starts.
    std::vector<RestoreFolderPlaces::Place> folderPlaces;
    // Where the members of a restore job land: the folder each top-level name is extracted into (the key
    // "" stands for every name of a restore into a chosen folder).
    QHash<QString, QString> restoreBases;
    // The members that the archive holds with an access control list, as the archiver listed them.
    QStringList membersWithLists;
    // What the archiver said while this job ran: a missing name that was expected missing, and any
    // other trouble (which keeps a fatal status fatal).
    bool expectedNotFound = false;
    bool archiverTrouble = false;
    // What a restore job reads, looked for before the first job of its restore starts: whether that was
    // done, the archive's path (for a split archive the recorded path that names the volume count; empty
    // when the user skipped the archive or the restore was cancelled: the job then runs nothing), and the
    // path of each volume in order.
    bool sourcesChecked = false;
    QString archivePath;
    QStringList volumePaths;

    CBackupTaskDesc() = default;
    // A copy does not carry the folder of the last volume found.
    CBackupTaskDesc(const CBackupTaskDesc& other);
    CBackupTaskDesc& operator=(const CBackupTaskDesc& other);
    CBackupTaskDesc(CBackupTaskDesc&&) = default;
    CBackupTaskDesc& operator=(CBackupTaskDesc&&) = default;

    const QString& lastSplitedRestorePath() const
    {
        return m_lastSplitedRestorePath;
    }
    void setLastSplitedRestorePath(const QString& path)
    {
        m_lastSplitedRestorePath = path;
    }
    bool isLastOfChain() const
    {
        return (processAttr & ChainLast) != 0;
    }

private:
    QString m_lastSplitedRestorePath;
};
