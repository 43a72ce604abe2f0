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

#include <sys/socket.h>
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

// A folder only the user can reach: the user's own, not a link, no rights for group or others.
bool isPrivateFolder(const QString& path)
{
    struct stat info = {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == userId() && (info.st_mode & 077) == 0;
}

// The folder of the socket: the runtime folder when it is private; otherwise "varnex2-<uid>" in the
// temporary folder, made private when missing. Empty when neither can be trusted: another user who
// made that folder first could otherwise read every launch's arguments.
QString socketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) {
        return runtime;
    }
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("varnex2-%1").arg(userId()));
    {
        // A root instance makes it as the user, so that the user's own launches reach it.
        const FileUtils::UserFileRights userRights;
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    return isPrivateFolder(folder) ? folder : QString();
}

// The other end of a connection is believed only when it runs as our user (or as root).
bool isTrustedPeer(qintptr descriptor)
{
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    return descriptor >= 0
        && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof credentials && (credentials.uid == userId() || credentials.uid == 0);
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
    const QString folder = socketFolder();
    if (folder.isEmpty()) {
        return {};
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
    const QString name = serverName();
    if (name.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMsecs)) {
        return false;
    }
    if (!isTrustedPeer(socket.socketDescriptor())) {
        return false; // the arguments go to nobody else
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
    if (name.isEmpty()) {
        return false;
    }
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            return false; // another instance answers
        }
    }
    // No access options: with them the socket would be renamed into place over a live one. The
    // folder is private; a root instance makes the socket as the user, so that the user's later
    // launches reach it and nobody else does.
    m_server = std::make_unique<QLocalServer>();
    const FileUtils::UserFileRights userRights;
    const mode_t previousMask = ::umask(077);
    bool listening = m_server->listen(name);
    if (!listening) {
        // A socket left by an instance that died: nobody answered on it.
        QLocalServer::removeServer(name);
        listening = m_server->listen(name);
    }
    ::umask(previousMask);
    if (!listening) {
        m_server.reset();
        return false;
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
        if (!isTrustedPeer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
