#pragma once

#include "Platform/Volumes/NetworkMounter.h"

#include <functional>

// A mounter for tests: records each request that passes the checks and answers through a callback
// (which may, for example, add a line to a fixture mount table). Without a callback it fails.
class FakeNetworkMounter : public NetworkMounter
{
public:
    std::function<bool(const QString& url)> onMount;
    std::function<bool(const QString& mountPoint)> onUnmount;
    QStringList mounted; // every URL that reached the mount step
    QStringList unmounted;

protected:
    bool mountUrl(const QString& url, QString* error) override;
    bool unmountPath(const QString& mountPoint, QString* error) override;
};
