/*
 * Forwards a project's peer calls to the IBackup it creates and owns, turning the interface's
 * plain integers into the task layer's enums.
 */
#include "Stowen/Tasks/CBackupRunnerPeer.h"

#include "Stowen/Tasks/IBackup.h"

CBackupRunnerPeer::CBackupRunnerPeer(IBackupProject* project)
    : m_pRunner(std::make_unique<IBackup>(project))
{
}

CBackupRunnerPeer::~CBackupRunnerPeer() = default;

void CBackupRunnerPeer::setInProcess(bool inProcess, int operation)
{
    m_pRunner->setInProcess(inProcess, static_cast<CBackuptorOperation>(operation));
}

void CBackupRunnerPeer::registerExternalChange(int change)
{
    m_pRunner->registerExternalChange(change);
}

void CBackupRunnerPeer::sendTextInfo(const QString& text, int type, unsigned char target)
{
    m_pRunner->sendTextInfo(text, static_cast<TextInfoType>(type), target, m_pRunner.get());
}

void CBackupRunnerPeer::setSelected(bool selected)
{
    m_pRunner->setSelected(selected);
}

IBackup* CBackupRunnerPeer::taskRunner()
{
    // Ownership stays with this peer: the pointer is valid only while the peer lives.
    return m_pRunner.get();
}
