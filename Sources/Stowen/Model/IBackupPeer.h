#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CBackup;
class IBackup;

// What a backup project tells its task-runner and status peer: the operation under way, changes the
// interface must pick up, its log lines and its selection. The project talks to the interface only
// through this peer; a project without a peer stays silent.
class IBackupPeer
{
public:
    virtual ~IBackupPeer() = default;

    // operation: the CBackuptorOperation under way (3 reading, 8 saving, ...).
    virtual void setInProcess(bool inProcess, int operation) = 0;
    // 5 item tree, 6 archive list, 7 whole project.
    virtual void registerExternalChange(int change) = 0;
    // A log line of the project; the peer is its sender.
    virtual void sendTextInfo(const QString& text, int type, unsigned char target) = 0;
    virtual void setSelected(bool selected) = 0;
    // The task runner that runs the project's archive jobs; nullptr for a peer without one.
    virtual IBackup* taskRunner()
    {
        return nullptr;
    }

    // Makes the peer of each new project; none when unset.
    using Factory = std::function<std::unique_ptr<IBackupPeer>(CBackup* project)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<IBackupPeer> make(CBackup* project);
};
