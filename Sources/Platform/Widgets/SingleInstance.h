#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;

// One running application per user and home: the first launch listens on a local socket whose name
// comes from the user's runtime folder and application-support folder; a later launch hands its
// arguments to the running one (which activates itself) and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's full path. A program running with administrator rights for a user finds the user's
    // socket (its runtime and data folders are the user's).
    static QString serverName();

    // Hands arguments to a running instance; true when one took them.
    static bool forwardToRunning(const QStringList& arguments, int timeoutMsecs = 3000);
    // Starts listening; false when another instance listens already or the socket cannot be made.
    bool listen();
    bool isListening() const;

Q_SIGNALS:
    // A later launch asked this instance to come to the front.
    void activated(const QStringList& arguments);

private:
    void onConnection();

    std::unique_ptr<QLocalServer> m_server;
};
