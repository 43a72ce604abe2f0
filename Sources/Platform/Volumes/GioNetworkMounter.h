#pragma once

#include "Platform/Volumes/NetworkMounter.h"

// Mounts through GVfs with "gio mount -a -- <url>", as a person does who has no password to give: a
// share that lets guests in is mounted anonymously, and one whose credentials the desktop keyring keeps
// is mounted with them (GVfs looks them up before it asks anything). Standard input is empty, so a
// question that only a password could answer ends gio at once instead of leaving it waiting; the tool
// is also stopped when it runs longer than the time limit. A failure is told in gio's own words, from
// both of its streams.
class GioNetworkMounter : public NetworkMounter
{
public:
    explicit GioNetworkMounter(QString program = QStringLiteral("gio"), int timeLimitMs = 60000);

    static QStringList mountArguments(const QString& url);
    static QStringList unmountArguments(const QString& mountPoint);
    // What gio said, as one line: its diagnostics about the desktop's services (GLib's warnings of a
    // volume monitor that is not running, for one) left out, the rest joined by blanks.
    static QString toolsWords(const QByteArray& output);

    int timeLimitMs() const
    {
        return m_timeLimitMs;
    }

protected:
    bool mountUrl(const QString& url, QString* error) override;
    bool unmountPath(const QString& mountPoint, QString* error) override;

private:
    // Runs gio; on failure words holds what it said (or why it could not run).
    bool run(const QStringList& arguments, QString* words);

    QString m_program;
    int m_timeLimitMs;
};
