#pragma once

#include <QString>
#include <QStringList>

// Mounts and unmounts server volumes. The system's implementation is GioNetworkMounter; tests use
// FakeNetworkMounter. Every URL is checked here before an implementation sees it.
class NetworkMounter
{
public:
    virtual ~NetworkMounter() = default;

    // Mounts the server volume of url. Blocks until it is mounted, refused or the time limit passes.
    [[nodiscard]] bool mount(const QString& url, QString* error = nullptr);
    // Unmounts the volume mounted at mountPoint (an absolute path).
    [[nodiscard]] bool unmount(const QString& mountPoint, QString* error = nullptr);

    // The URL schemes of the server volumes this system can mount.
    static QStringList supportedSchemes();
    // Whether url is one this system may be asked to mount: a supported scheme, a host, and no
    // control characters. Gives the reason in error.
    static bool isMountableUrl(const QString& url, QString* error = nullptr);

protected:
    virtual bool mountUrl(const QString& url, QString* error) = 0;
    virtual bool unmountPath(const QString& mountPoint, QString* error) = 0;
};
