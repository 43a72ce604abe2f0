#pragma once

#include <QString>
#include <QStringList>

// Mounts and unmounts server volumes. The system's implementation is GioNetworkMounter; tests use
// FakeNetworkMounter.
class NetworkMounter
{
public:
    virtual ~NetworkMounter() = default;

    // Mounts the server volume of url. Blocks until it is mounted, refused or the time limit passes.
    [[nodiscard]] virtual bool mount(const QString& url, QString* error = nullptr) = 0;
    // Unmounts the volume mounted at mountPoint.
    [[nodiscard]] virtual bool unmount(const QString& mountPoint, QString* error = nullptr) = 0;

    // The URL schemes the system can mount.
    static QStringList supportedSchemes();
    // Whether url is one this system may be asked to mount: a supported scheme, a host, and no
    // control characters. Gives the reason in error.
    static bool isMountableUrl(const QString& url, QString* error = nullptr);
};
