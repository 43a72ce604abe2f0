/*
 * Runs a Samba server and a desktop session of its own (bus, optional keyring, gvfsd with its FUSE
 * mount) under one temporary folder, so that tests can mount a real SMB share through GVfs.
 * start() picks the port, writes the configuration, starts server and session, and last points
 * this process's environment at the new bus, which later gio calls inherit. Server and session
 * processes carry a tag in their environment, by which stopTagged() finds them in /proc, also
 * those started indirectly. The destructor ends the session, then the server, and puts the
 * environment back.
 */
#include "testsupport/SmbShare.h"

#include "Platform/Volumes/MountTable.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Marks every process of one fixture (and, by inheritance, every process those start).
constexpr const char* kTagVariable = "VX_SMB_SHARE_TAG";
// Names the guest section in smb.conf as well as the last part of url() and mountedPath(), which
// must agree.
constexpr const char* kShareName = "share";
// The unlock password of the session's own keyring (it lives and dies with the fixture's folder).
const QByteArray kKeyringPassword = QByteArrayLiteral("vx-test-keyring");

// Distributions keep these helpers outside PATH and in different folders. The first executable
// match wins; an empty path means that none was found.
QString libexecProgram(const QString& name)
{
    for (const char* folder : {"/usr/libexec", "/usr/lib/gvfs", "/usr/libexec/gvfs"}) {
        const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + name;
        if (QFileInfo(path).isExecutable()) {
            return path;
        }
    }
    return {};
}

QString smbdProgram()
{
    // PATH comes first; the sbin folders are searched as well because an ordinary user's PATH
    // often lacks them.
    QString path = QStandardPaths::findExecutable(QStringLiteral("smbd"));
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(QStringLiteral("smbd"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return path;
}

// A TCP port on localhost that nothing listens on right now.
int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname() reads back which one it took. A
    // failure leaves port at 0, which start() treats as an error.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Tells by a real connection whether a server listens on the port; the connection is closed at
// once with nothing sent. startServer() polls this until smbd is ready.
bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Names the processes that hold a file or their working folder below root, for a failure's message.
QString openedBelow(const QString& root)
{
    QString holders;
    // Entries that are no process, such as /proc/sys, have neither cwd nor fd and so add nothing.
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        const QString base = QStringLiteral("/proc/") + pid;
        QStringList targets{QFileInfo(base + QStringLiteral("/cwd")).symLinkTarget()};
        const QFileInfoList fds =
            QDir(base + QStringLiteral("/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& fd : fds) {
            targets << fd.symLinkTarget();
        }
        for (const QString& target : targets) {
            if (target.startsWith(root)) {
                holders += QStringLiteral("\nprocess %1 holds %2").arg(pid, target);
            }
        }
    }
    return holders;
}

// Polls done every 20 ms and gives false once the limit has passed. done is asked at least once,
// even with a limit of 0. The limit is looked at only between two calls, so a slow done can
// stretch the wait. The thread sleeps meanwhile, so no Qt events are handled.
bool waitFor(const std::function<bool()>& done, int limitMsecs)
{
    const QDeadlineTimer deadline(limitMsecs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// The live processes whose environment carries tag (zombies have none and are left out).
QList<pid_t> taggedProcesses(const QByteArray& tag)
{
    const QByteArray marker = QByteArray(kTagVariable) + '=' + tag;
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        // Names such as "self" are not numbers and drop out here. The test program is passed over
        // too, so that stopTagged() cannot signal it.
        if (!isPid || pid == ::getpid()) {
            continue;
        }
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // The process may have ended since /proc was listed, or its environment may not be
        // readable; either way it is skipped.
        if (!environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The environment is a row of entries separated by zero bytes. Whole entries are compared,
        // so a tag that is merely the beginning of a longer one does not match.
        if (environ.readAll().split('\0').contains(marker)) {
            pids.append(pid);
        }
    }
    return pids;
}

// The kernel cuts this name at 15 characters, so a longer program name would never compare equal;
// "gvfsd-fuse" has 10. Empty when the process is gone.
QString commandName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// Ends the tagged processes (optionally only those of one command name): a polite signal first, then
// a hard one for those that stay.
void stopTagged(const QByteArray& tag, const QString& onlyCommand = {})
{
    // Reads /proc anew on each call, so ended processes drop out and those started in the meantime
    // are found too.
    auto matching = [&] {
        QList<pid_t> pids = taggedProcesses(tag);
        if (!onlyCommand.isEmpty()) {
            pids.removeIf([&](pid_t pid) {
                return commandName(pid) != onlyCommand;
            });
        }
        return pids;
    };
    for (const pid_t pid : matching()) {
        ::kill(pid, SIGTERM);
    }
    // SIGTERM gets up to 3 seconds, and SIGKILL below up to 3 more. Zombies do not count, so the
    // wait can succeed before anyone has collected the ended children.
    if (waitFor(
            [&] {
                return matching().isEmpty();
            },
            3000)) {
        return;
    }
    for (const pid_t pid : matching()) {
        ::kill(pid, SIGKILL);
    }
    waitFor(
        [&] {
            return matching().isEmpty();
        },
        3000);
}

// Each process of the fixture leads a session of its own: smbd, for one, signals its whole process
// group when it ends, which must not reach the test program.
std::unique_ptr<QProcess> newProcess(const QProcessEnvironment& env, const QString& logFile)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
    // setsid() is one of them.
    process->setChildProcessModifier([] {
        ::setsid();
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the earlier output when the server is stopped and started again, so log()
    // shows both runs.
    process->setStandardOutputFile(logFile, QIODevice::Append);
    return process;
}

// Kills and collects the direct child, then lets the pointer go; a null pointer is accepted. After
// stopTagged() the child may be a zombie whose end QProcess has not noticed yet, and
// waitForFinished() then collects it.
void reap(std::unique_ptr<QProcess>& process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(3000);
    }
    process.reset();
}

QString userName()
{
    // Goes by the effective user. "root" stands in when the password database has no entry for it.
    const passwd* user = ::getpwuid(::geteuid());
    return QString::fromLocal8Bit(user ? user->pw_name : "root");
}

// Empty for a file that cannot be opened, so log() also works before every process has made its
// log file.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Unix socket paths are short: the folder stays near the root of /tmp.
SmbShare::SmbShare()
    : m_dir(QStringLiteral("/tmp/vx-smb-XXXXXX"))
{
}

SmbShare::~SmbShare()
{
    // The session goes first, so that the server still answers while gvfsd-fuse unmounts.
    stopSession();
    stopServer();
    restoreEnvironment();
    // Never walk a folder tree that still holds a mount.
    if (isGvfsMounted()) {
        m_dir.setAutoRemove(false);
    }
}

// Collects every gap before it returns, so that one message names all that has to be installed. An
// empty result means that nothing on the list is missing.
QString SmbShare::missingComponents()
{
    QStringList missing;
    if (smbdProgram().isEmpty()) {
        missing << QStringLiteral("smbd (package samba)");
    }
    for (const char* program : {"gio", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program);
        }
    }
    for (const char* program : {"gvfsd", "gvfsd-fuse", "gvfsd-smb"}) {
        if (libexecProgram(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program) + QStringLiteral(" (packages gvfs, gvfs-fuse, gvfs-backends)");
        }
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        missing << QStringLiteral("/dev/fuse");
    }
    if (::geteuid() != 0) {
        missing << QStringLiteral("root rights (smbd serves a guest share only as root)");
    }
    if (missing.isEmpty()) {
        return {};
    }
    return QStringLiteral("A test share needs what is missing here: ") + missing.join(QStringLiteral(", "));
}

// The folder's unique name keeps fixtures apart, and the role keeps server and session apart, so
// each can be stopped alone. With the folder /tmp/vx-smb-Ab12Cd the server's tag is
// /tmp/vx-smb-Ab12Cd/server.
QByteArray SmbShare::tag(const char* role) const
{
    return QFile::encodeName(m_dir.path()) + '/' + role;
}

QString SmbShare::shareName() const
{
    return QString::fromLatin1(kShareName);
}

QString SmbShare::url() const
{
    return QStringLiteral("smb://localhost:%1/%2").arg(m_port).arg(shareName());
}

QString SmbShare::servedFolder() const
{
    return m_dir.filePath(QStringLiteral("served"));
}

QString SmbShare::runtimeFolder() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

QString SmbShare::gvfsFolder() const
{
    return runtimeFolder() + QStringLiteral("/gvfs");
}

// Must match the folder name that GVfs itself forms from the mount's attributes. With port 40123
// the last part is smb-share:port=40123,server=localhost,share=share.
QString SmbShare::mountedPath() const
{
    return gvfsFolder() + QStringLiteral("/smb-share:port=%1,server=localhost,share=%2").arg(m_port).arg(shareName());
}

// Serves both sides: dbus-daemon is told to listen here, and clients get it as their bus address.
// startSession() waits for the same socket file.
QString SmbShare::busAddress() const
{
    return QStringLiteral("unix:path=") + runtimeFolder() + QStringLiteral("/bus");
}

QString SmbShare::log() const
{
    QString text;
    for (const char* name : {"server.log", "bus.log", "gvfsd.log"}) {
        text += QStringLiteral("--- %1\n").arg(QString::fromLatin1(name))
            + readFile(m_dir.filePath(QString::fromLatin1(name)));
    }
    return text;
}

bool SmbShare::start(QString* error)
{
    // Adds the logs to the reason, as the message of a failed step alone seldom tells what smbd or
    // gvfsd ran into. error may be null. Processes already started keep running until they are
    // stopped or the fixture is destroyed.
    auto fail = [&](const QString& text) {
        if (error) {
            *error = text + QStringLiteral("\n") + log();
        }
        return false;
    };
    if (!m_dir.isValid()) {
        return fail(QStringLiteral("No temporary folder: ") + m_dir.errorString());
    }
    // Chosen before anything else is set up, because smb.conf, the URLs and the mounted paths all
    // carry the port.
    m_port = freeLocalPort();
    if (m_port == 0) {
        return fail(QStringLiteral("No free port on localhost"));
    }
    // The configuration below points smbd at these folders. mkpath() makes the common parent
    // "samba" along with the first of them.
    for (const char* folder : {"served",
                               "samba/lock",
                               "samba/state",
                               "samba/private",
                               "samba/pid",
                               "samba/cache",
                               "samba/ncalrpc",
                               "samba/binddns"}) {
        if (!QDir().mkpath(m_dir.filePath(QString::fromLatin1(folder)))) {
            return fail(QStringLiteral("Cannot make %1").arg(QString::fromLatin1(folder)));
        }
    }
    const QString samba = m_dir.filePath(QStringLiteral("samba"));
    // The state folders lie inside the fixture's, apart from those of a Samba installed on the
    // machine. "map to guest" turns an unknown user into a guest, and "force user" makes files
    // written to the share belong to the user who runs the test. The port fills %1 first; the four
    // strings then fill %2 to %5 in a single pass, so a percent sign in a path is not taken for a
    // placeholder.
    const QString config =
        QStringLiteral("[global]\n"
                       "  server role = standalone server\n"
                       "  interfaces = lo\n"
                       "  bind interfaces only = yes\n"
                       "  smb ports = %1\n"
                       "  disable netbios = yes\n"
                       "  map to guest = Bad User\n"
                       "  load printers = no\n"
                       "  printcap name = /dev/null\n"
                       "  disable spoolss = yes\n"
                       "  usershare max shares = 0\n"
                       "  lock directory = %2/lock\n"
                       "  state directory = %2/state\n"
                       "  private dir = %2/private\n"
                       "  pid directory = %2/pid\n"
                       "  cache directory = %2/cache\n"
                       "  ncalrpc dir = %2/ncalrpc\n"
                       "  binddns dir = %2/binddns\n"
                       "  passdb backend = tdbsam:%2/private/passdb.tdb\n"
                       "[%3]\n"
                       "  path = %4\n"
                       "  guest ok = yes\n"
                       "  read only = no\n"
                       "  force user = %5\n")
            .arg(m_port)
            .arg(samba, shareName(), servedFolder(), userName());
    QFile file(m_dir.filePath(QStringLiteral("smb.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        return fail(QStringLiteral("Cannot write smb.conf"));
    }
    // Adds a second section, which refuses guests, to the file that is still open. The flag is
    // read only while start() runs, so addPrivateShare() has to be called before it.
    if (m_privateShare) {
        const QString privateConfig = QStringLiteral(
                                          "[private]\n"
                                          "  path = %1\n"
                                          "  guest ok = no\n"
                                          "  valid users = %2\n"
                                          "  read only = no\n")
                                          .arg(m_dir.filePath(QStringLiteral("private")), userName());
        if (!QDir().mkpath(m_dir.filePath(QStringLiteral("private"))) || file.write(privateConfig.toUtf8()) < 0) {
            return fail(QStringLiteral("Cannot add the private share"));
        }
    }
    // Writes out what is still buffered; smbpasswd and smbd open the file by its name next.
    file.close();
    if (m_privateShare) {
        // The account goes into the fixture's own password database (the configuration names it).
        QProcess smbpasswd;
        smbpasswd.setProcessChannelMode(QProcess::MergedChannels);
        smbpasswd.start(QStringLiteral("smbpasswd"),
                        {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("smb.conf")), QStringLiteral("-a"),
                         QStringLiteral("-s"), userName()});
        // With -s, smbpasswd reads from standard input and expects the new password twice, each on
        // its own line.
        smbpasswd.write((password() + QLatin1Char('\n') + password() + QLatin1Char('\n')).toUtf8());
        smbpasswd.closeWriteChannel();
        if (!smbpasswd.waitForFinished(30000) || smbpasswd.exitCode() != 0) {
            return fail(QStringLiteral("smbpasswd failed: ") + QString::fromUtf8(smbpasswd.readAll()));
        }
    }

    QString why;
    if (!startServer(&why)) {
        return fail(why);
    }
    if (!startSession(&why)) {
        return fail(why);
    }
    // Comes last, when the bus is up. From here on the programs that inherit this process's
    // environment, such as gio in runGio(), reach the fixture's session.
    setEnvironment();
    return true;
}

bool SmbShare::startServer(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // A running server is left as it is. After stopServer() a new one starts with the same
    // smb.conf and port, so url() and mountedPath() stay the same.
    if (isServerRunning()) {
        return true;
    }
    reap(m_server);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTagVariable), QString::fromLocal8Bit(tag("server")));
    m_server = newProcess(env, m_dir.filePath(QStringLiteral("server.log")));
    // In the foreground smbd stays a direct child that m_server can follow, instead of turning
    // into a daemon. Its messages go to standard output and so into server.log.
    m_server->start(smbdProgram(),
                    {QStringLiteral("--foreground"),
                     QStringLiteral("--no-process-group"),
                     QStringLiteral("--debug-stdout"),
                     QStringLiteral("--configfile=") + m_dir.filePath(QStringLiteral("smb.conf"))});
    if (!m_server->waitForStarted()) {
        return fail(QStringLiteral("smbd could not be started: ") + m_server->errorString());
    }
    // waitForStarted() only tells that the program was executed; the port opens some time later.
    const bool listening = waitFor(
        [&] {
            return m_server->state() == QProcess::Running && acceptsConnections(m_port);
        },
        15000);
    if (!listening) {
        // A server that came up halfway is ended here, so that the next attempt does not find it
        // on the port.
        stopServer();
        return fail(QStringLiteral("smbd does not listen on port %1").arg(m_port));
    }
    return true;
}

bool SmbShare::isServerRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

void SmbShare::stopServer()
{
    // Without a valid folder nothing was started, and the tag would lack the unique part that ties
    // it to this fixture.
    if (!m_dir.isValid()) {
        return;
    }
    // smbd keeps a process for each connection, and helpers: a stopped server leaves none of them.
    stopTagged(tag("server"));
    reap(m_server);
}

// Brings up the parts in the order in which they need each other: folders, bus, keyring, gvfsd and
// its FUSE mount. On a failure the parts that already run are left for stopSession().
bool SmbShare::startSession(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // The permissions amount to mode 0700, which the XDG rules demand of a runtime folder.
    if (!QDir().mkpath(runtimeFolder())
        || !QFile::setPermissions(runtimeFolder(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return fail(QStringLiteral("Cannot make the runtime folder"));
    }
    if (!QDir().mkpath(m_dir.filePath(QStringLiteral("home")))) {
        return fail(QStringLiteral("Cannot make the session's home folder"));
    }
    // Services that the bus starts on demand inherit this environment from dbus-daemon, and with
    // it the session's tag, so stopTagged() finds them as well.
    const QProcessEnvironment env = sessionEnvironment();
    auto startProcess = [&](std::unique_ptr<QProcess>& process,
                            const QString& program,
                            const QStringList& arguments,
                            const char* logName) {
        process = newProcess(env, m_dir.filePath(QString::fromLatin1(logName)));
        process->start(program, arguments);
        return process->waitForStarted();
    };

    // A session bus of the usual kind (its services start on demand, as on a desktop), at a place of ours.
    if (!startProcess(
            m_bus,
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + busAddress()},
            "bus.log")) {
        return fail(QStringLiteral("dbus-daemon could not be started"));
    }
    const QString socket = runtimeFolder() + QStringLiteral("/bus");
    // The wait ends for either outcome, a socket or a bus that no longer runs, so the state is
    // asked once more to tell them apart.
    if (!waitFor(
            [&] {
                return QFileInfo::exists(socket) || m_bus->state() != QProcess::Running;
            },
            10000)
        || m_bus->state() != QProcess::Running) {
        return fail(QStringLiteral("The session bus did not come up"));
    }
    // The keyring first: a service that the bus would start on demand for gvfsd would hold its name.
    if (m_keyring) {
        QString why;
        // With --unlock the daemon reads the keyring's password from standard input up to its end,
        // which runInSession() marks by closing the channel.
        if (!runInSession(QStringLiteral("gnome-keyring-daemon"),
                          {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
                          kKeyringPassword,
                          &why)) {
            return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + why);
        }
    }
    // gvfsd starts gvfsd-fuse at "$XDG_RUNTIME_DIR/gvfs" once it owns its name on the bus.
    if (!startProcess(m_gvfsd, libexecProgram(QStringLiteral("gvfsd")), {QStringLiteral("--replace")}, "gvfsd.log")) {
        return fail(QStringLiteral("gvfsd could not be started"));
    }
    // A started gvfsd is not enough: the mount is made later and by another process, so the mount
    // table is polled.
    if (!waitFor(
            [&] {
                return isGvfsMounted();
            },
            15000)) {
        return fail(QStringLiteral("gvfsd-fuse did not mount %1").arg(gvfsFolder()));
    }
    return true;
}

// Copies the test's environment and replaces the parts that would lead to the user's real session
// and home. It does not depend on setEnvironment(), as startSession() needs it earlier.
QProcessEnvironment SmbShare::sessionEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTagVariable), QString::fromLocal8Bit(tag("session")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
    // The session's services (a keyring, for one) keep their files in the fixture's folder.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    // Without a display the session's services have no desktop on which to open a window or a
    // password dialog. The two starter variables would describe the bus that launched the test,
    // not this one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"}) {
        env.remove(QString::fromLatin1(name));
    }
    return env;
}

// Runs one program to its end inside the session and feeds it input. True only for a normal exit
// with status 0. error must point to a string: it is written on success too, with the program's
// output. The environment is handed over explicitly because startSession() calls this before
// setEnvironment() has run.
bool SmbShare::runInSession(const QString& program,
                            const QStringList& arguments,
                            const QByteArray& input,
                            QString* error)
{
    QProcess helper;
    helper.setProcessEnvironment(sessionEnvironment());
    helper.setChildProcessModifier([] { ::setsid(); });
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(program, arguments);
    if (!helper.waitForStarted()) {
        *error = helper.errorString();
        return false;
    }
    helper.write(input);
    helper.closeWriteChannel();
    // The program has 30 seconds. One that hangs is killed, gets 3 more to be collected, and
    // counts as failed whatever its exit code.
    const bool finished = helper.waitForFinished(30000);
    if (!finished) {
        helper.kill();
        helper.waitForFinished(3000);
    }
    *error = QString::fromUtf8(helper.readAll());
    return finished && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

// Only sets a flag; the share and its account are made in start(), so a call after that changes
// nothing for the running server.
void SmbShare::addPrivateShare()
{
    m_privateShare = true;
}

// To be called before start(): startSession() reads the flag once, between the bus and gvfsd.
void SmbShare::useKeyring()
{
    m_keyring = true;
}

// Kept apart from missingComponents(), so that tests of the guest share can run where only the
// password tools are lacking.
QString SmbShare::missingPrivateShareComponents()
{
    QStringList missing;
    for (const char* program : {"smbpasswd", "gnome-keyring-daemon", "secret-tool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program);
        }
    }
    return missing.isEmpty() ? QString()
                             : QStringLiteral("A password share needs what is missing here: ")
            + missing.join(QStringLiteral(", "));
}

// The last part matches the [private] section that start() writes when addPrivateShare() was
// called.
QString SmbShare::privateUrl() const
{
    return QStringLiteral("smb://localhost:%1/private").arg(m_port);
}

QString SmbShare::privateMountedPath() const
{
    return gvfsFolder() + QStringLiteral("/smb-share:port=%1,server=localhost,share=private").arg(m_port);
}

// One value for both sides: start() hands it to smbpasswd and storePasswordInKeyring() puts it
// into the keyring, so the stored password fits the account.
QString SmbShare::password()
{
    return QStringLiteral("vx share secret");
}

// Needs a started session: the port is one of the attributes, and secret-tool reaches the keyring
// over the session's bus. error must not be null, as it goes straight to runInSession().
bool SmbShare::storePasswordInKeyring(QString* error)
{
    // The attributes under which GVfs keeps an SMB password (and looks it up before it asks).
    return runInSession(QStringLiteral("secret-tool"),
                        {QStringLiteral("store"),
                         QStringLiteral("--label=Test share"),
                         QStringLiteral("xdg:schema"),
                         QStringLiteral("org.gnome.keyring.NetworkPassword"),
                         QStringLiteral("user"),
                         userName(),
                         QStringLiteral("domain"),
                         QStringLiteral("WORKGROUP"),
                         QStringLiteral("server"),
                         QStringLiteral("localhost"),
                         QStringLiteral("protocol"),
                         QStringLiteral("smb"),
                         QStringLiteral("port"),
                         QString::number(m_port)},
                        password().toUtf8(),
                        error);
}

void SmbShare::stopSession()
{
    if (!m_dir.isValid()) {
        return;
    }
    // The gio of startMount() inherits the test's environment, which has no tag, so stopTagged()
    // would miss it.
    reap(m_pendingMount);
    // gvfsd-fuse unmounts its folder when asked to end; a folder that stays is taken away by us.
    stopTagged(tag("session"), QStringLiteral("gvfsd-fuse"));
    if (isGvfsMounted()) {
        ::umount2(QFile::encodeName(gvfsFolder()).constData(), MNT_DETACH);
    }
    // The rest ends only after the FUSE mount is gone. If gvfsd went first, the folder could stay
    // mounted with nobody behind it to answer.
    stopTagged(tag("session"));
    reap(m_gvfsd);
    reap(m_bus);
}

// That the folder exists is not enough: the mount table must have an entry for it, and that entry
// must be a GVfs one.
bool SmbShare::isGvfsMounted() const
{
    if (!m_dir.isValid()) {
        return false;
    }
    const std::optional<MountEntry> entry = MountTable::read().entryAt(gvfsFolder());
    return entry && entry->isGvfs();
}

// The share's folder is looked at only when the FUSE mount above it is there; otherwise the answer
// is false without touching the path.
bool SmbShare::isMounted() const
{
    return isGvfsMounted() && QFileInfo(mountedPath()).isDir();
}

// Runs gio with this process's own environment, so it reaches the fixture's bus only after
// setEnvironment(). True only for a normal exit with status 0. output may be null; otherwise it
// gets the text, followed by the exit status or a note that gio was stopped at the limit.
bool SmbShare::runGio(const QStringList& arguments, int limitMsecs, QString* output)
{
    QProcess gio;
    gio.setStandardInputFile(QProcess::nullDevice());
    gio.setProcessChannelMode(QProcess::MergedChannels);
    gio.start(QStringLiteral("gio"), arguments);
    if (!gio.waitForStarted()) {
        if (output) {
            *output = gio.errorString();
        }
        return false;
    }
    const bool finished = gio.waitForFinished(limitMsecs);
    if (!finished) {
        gio.kill();
        gio.waitForFinished(3000);
    }
    if (output) {
        *output = QString::fromUtf8(gio.readAll())
            + (finished ? QStringLiteral("(exit status %1)").arg(gio.exitCode()) : QStringLiteral("(gio was stopped)"));
    }
    return finished && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
}

// The option -a asks for an anonymous mount, so gio does not wait for a name and password. True
// only once the share can be used: up to 30 seconds for gio and then up to 10 for the folder to
// answer.
bool SmbShare::mount(QString* output)
{
    // gvfsd-fuse learns of a new mount from gvfsd after gio has returned: the folder shows some tens
    // of milliseconds later, and answers a while after that (until then statvfs gives EIO).
    return runGio({QStringLiteral("mount"), QStringLiteral("-a"), QStringLiteral("--"), url()}, 30000, output)
        && waitFor(
               [&] {
                   struct statvfs facts = {};
                   return isMounted() && ::statvfs(QFile::encodeName(mountedPath()).constData(), &facts) == 0;
               },
               10000);
}

bool SmbShare::unmount(QString* output)
{
    // Right after a build has written to the share, GVfs now and then refuses the unmount with "File
    // system is busy" (seen under load, never when idle: a file a build closed reaches gvfsd-fuse
    // after close() has returned). A busy share is asked again for a few seconds.
    QString words;
    bool unmounted = false;
    // Only a busy answer is tried again; success and other errors end the loop. A single try may
    // take up to 30 seconds, so the 10 seconds decide whether a new one begins, not how long the
    // whole takes. The result of waitFor() is dropped because it is true for other errors too;
    // unmounted keeps the outcome.
    waitFor(
        [&] {
            unmounted =
                runGio({QStringLiteral("mount"), QStringLiteral("-u"), QStringLiteral("--"), url()}, 30000, &words);
            return unmounted || !words.contains(QLatin1String("busy"));
        },
        10000);
    // words holds the text of the last try only. The processes that hold something below the share
    // are added to show what keeps it busy.
    if (!unmounted) {
        words += openedBelow(mountedPath());
    }
    if (output) {
        *output = words;
    }
    // A successful gio does not yet mean that the folder is gone, so true is given only when
    // isMounted() agrees.
    return unmounted
        && waitFor(
               [&] {
                   return !isMounted();
               },
               10000);
}

// Starts the mount and returns at once, so a test can act while it is under way; waitForMount()
// gives the outcome. A mount still pending from an earlier call is ended first.
void SmbShare::startMount()
{
    reap(m_pendingMount);
    m_pendingMount = std::make_unique<QProcess>();
    m_pendingMount->setStandardInputFile(QProcess::nullDevice());
    m_pendingMount->setProcessChannelMode(QProcess::MergedChannels);
    m_pendingMount->start(QStringLiteral("gio"),
                          {QStringLiteral("mount"), QStringLiteral("-a"), QStringLiteral("--"), url()});
}

bool SmbShare::waitForMount(int limitMsecs, QString* output)
{
    // Without a startMount() before it there is nothing to wait for. Each startMount() can be
    // waited for once, since the process is let go below.
    if (!m_pendingMount) {
        return false;
    }
    // waitForFinished() says false for a gio that has ended already.
    const bool finished =
        m_pendingMount->state() == QProcess::NotRunning || m_pendingMount->waitForFinished(limitMsecs);
    if (output) {
        *output = QString::fromUtf8(m_pendingMount->readAll());
    }
    const bool ok = finished && m_pendingMount->exitStatus() == QProcess::NormalExit && m_pendingMount->exitCode() == 0;
    // The exit status and the output have been read by now. After a timeout gio still runs, and
    // this ends it.
    reap(m_pendingMount);
    return ok
        && waitFor(
               [&] {
                   return isMounted();
               },
               10000);
}

void SmbShare::setEnvironment()
{
    // A second call would save the fixture's own values as the old ones, and the real ones would
    // be lost.
    if (m_environmentSet) {
        return;
    }
    // A variable that is not set leaves no value here, which differs from one set to an empty
    // text: restoreEnvironment() unsets the first and puts the second back.
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    }
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        m_oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress().toUtf8());
    m_environmentSet = true;
}

// Does nothing unless setEnvironment() has run, so the destructor may call it for a fixture that
// never started and leave the user's variables alone.
void SmbShare::restoreEnvironment()
{
    if (!m_environmentSet) {
        return;
    }
    auto put = [](const char* name, const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    };
    put("XDG_RUNTIME_DIR", m_oldRuntime);
    put("DBUS_SESSION_BUS_ADDRESS", m_oldBus);
    m_environmentSet = false;
}
