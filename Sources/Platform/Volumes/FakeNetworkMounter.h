#pragma once

#include "Platform/Volumes/NetworkMounter.h"

#include <functional>

// A mounter for tests: records each request and answers through a callback (which may, for example,
// add a line to a fixture mount table). Unsupported URLs are refused as by the real mounter.
class FakeNetworkMounter : public NetworkMounter
{
public:
    bool mount(const QString& url, QString* error = nullptr) override;
    bool unmount(const QString& mountPoint, QString* error = nullptr) override;

    std::function<bool(const QString& url)> onMount;
    std::function<bool(const QString& mountPoint)> onUnmount;
    QStringList mounted; // every URL that reached the mount step
    QStringList unmounted;
};
