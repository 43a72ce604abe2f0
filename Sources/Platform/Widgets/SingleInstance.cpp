#include "Platform/Widgets/SingleInstance.h"

#include "Platform/Files/FileUtils.h"

#include "Platform/Paths/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kAcknowledge = "ok\n";

uint userId()
{
    // The program relaunched with administrator rights stands in for the user who started it.
    uid_t uid = 0;
    gid_t gid = 0;
    return FileUtils::invokingUser(&uid, &gid) ? uid : ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::tempPath();
    }
    const QByteArray digest =
        QCryptographicHash::hash(QFileInfo(Paths::applicationSupport()).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QDir(folder).filePath(QStringLiteral("varnex2-%1-%2.sock").arg(userId()).arg(QString::fromLatin1(digest)));
}

bool SingleInstance::forwardToRunning(const QStringList& arguments, int timeoutMsecs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMsecs)) {
        return false;
    }
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMsecs)) {
        return false;
    }
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(timeoutMsecs)) {
        reply += socket.readAll();
    }
    return reply.startsWith(kAcknowledge);
}

bool SingleInstance::listen()
{
    if (m_server && m_server->isListening()) {
        return true;
    }
    const QString name = serverName();
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            return false; // another instance answers
        }
    }
    // No access options: with them the socket would be renamed into place over a live one. The
    // runtime folder is the user's own.
    m_server = std::make_unique<QLocalServer>();
    // Relaunched as root for a user, the socket must stay reachable by that user's later launches. Its
    // folder is the user's own runtime folder; a message can only bring the window forward.
    const bool forUser = ::geteuid() == 0 && userId() != 0;
    const mode_t previousMask = forUser ? ::umask(0) : 0;
    const bool listening = m_server->listen(name);
    if (forUser) {
        ::umask(previousMask);
    }
    if (!listening) {
        // A socket left by an instance that died: nobody answered on it.
        QLocalServer::removeServer(name);
        const mode_t mask = forUser ? ::umask(0) : 0;
        const bool again = m_server->listen(name);
        if (forUser) {
            ::umask(mask);
        }
        if (!again) {
            m_server.reset();
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        onConnection();
    });
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > 64 * 1024) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0) {
                return;
            }
            const QJsonDocument document = QJsonDocument::fromJson(buffer->left(end));
            QStringList arguments;
            for (const QJsonValue& value : document.array()) {
                arguments << value.toString();
            }
            socket->write(kAcknowledge);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT activated(arguments);
        });
    }
}
