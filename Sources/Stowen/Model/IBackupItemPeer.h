#pragma once

#include <functional>
#include <memory>

class CBackupItem;

// The interface companion of one item of a project's tree. The item owns it and releases it after
// dropping its parent; the engine never calls into it.
class IBackupItemPeer
{
public:
    virtual ~IBackupItemPeer() = default;

    // Makes the companion of each new item; items get none while unset (the engine alone, the agent,
    // the tests).
    using Factory = std::function<std::unique_ptr<IBackupItemPeer>(CBackupItem* item)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<IBackupItemPeer> make(CBackupItem* item);
};
