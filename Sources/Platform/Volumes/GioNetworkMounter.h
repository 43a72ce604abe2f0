#pragma once

#include "Platform/Volumes/NetworkMounter.h"

// Mounts through GVfs with "gio mount -- <url>". The tool reads no standard input (it would wait for
// a password on the terminal) and is stopped when it runs longer than the time limit.
class GioNetworkMounter : public NetworkMounter
{
public:
    explicit GioNetworkMounter(QString program = QStringLiteral("gio"), int timeLimitMs = 60000);

    static QStringList mountArguments(const QString& url);
    static QStringList unmountArguments(const QString& mountPoint);

    int timeLimitMs() const
    {
        return m_timeLimitMs;
    }

protected:
    bool mountUrl(const QString& url, QString* error) override;
    bool unmountPath(const QString& mountPoint, QString* error) override;

private:
    bool run(const QStringList& arguments, const QString& what, QString* error);

    QString m_program;
    int m_timeLimitMs;
};
