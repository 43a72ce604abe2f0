#pragma once

#include "Stowen/Model/IBackupPeer.h"

#include <memory>

class IBackupProject;

// The peer every project gets unless a factory makes another: the project's task runner (IBackup),
// which runs its archive jobs and shows its state to the interface.
class CBackupRunnerPeer : public IBackupPeer
{
public:
    explicit CBackupRunnerPeer(IBackupProject* project);
    ~CBackupRunnerPeer() override;
    CBackupRunnerPeer(const CBackupRunnerPeer&) = delete;
    CBackupRunnerPeer& operator=(const CBackupRunnerPeer&) = delete;

    void setInProcess(bool inProcess, int operation) override;
    void registerExternalChange(int change) override;
    void sendTextInfo(const QString& text, int type, unsigned char target) override;
    void setSelected(bool selected) override;
    IBackup* taskRunner() override;

private:
    std::unique_ptr<IBackup> m_pRunner;
};
