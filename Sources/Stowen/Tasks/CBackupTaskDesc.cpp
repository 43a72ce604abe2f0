/*
 * Copies a job field by field, leaving out m_lastSplitedRestorePath; a field added to the struct
 * must be added to this list too, or copies lose it.
 */
#include "Stowen/Tasks/CBackupTaskDesc.h"

CBackupTaskDesc::CBackupTaskDesc(const CBackupTaskDesc& other)
    : flags(other.flags)
    , args1(other.args1)
    , args2(other.args2)
    , args3(other.args3)
    , mainTaskIndex(other.mainTaskIndex)
    , processAttr(other.processAttr)
    , index(other.index)
    , operation(other.operation)
    , restoreArchNameparamIndex(other.restoreArchNameparamIndex)
    , archive(other.archive)
    , password(other.password)
    , namesNotExpected(other.namesNotExpected)
    , folderPlaces(other.folderPlaces)
    , restoreBases(other.restoreBases)
    , membersWithLists(other.membersWithLists)
    , expectedNotFound(other.expectedNotFound)
    , archiverTrouble(other.archiverTrouble)
    , sourcesChecked(other.sourcesChecked)
    , archivePath(other.archivePath)
    , volumePaths(other.volumePaths)
{
}

CBackupTaskDesc& CBackupTaskDesc::operator=(const CBackupTaskDesc& other)
{
    if (this != &other) {
        // Building the copy first leaves this job unchanged if copying throws; moving it in also
        // empties the old m_lastSplitedRestorePath.
        CBackupTaskDesc copy(other);
        *this = std::move(copy);
    }
    return *this;
}
