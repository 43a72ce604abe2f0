/*
 * Makes bus calls by running gdbus as a child and turning its exit status and printed tuple into a
 * Reply. The constructor settles two things the other methods share: the bus address, and whether
 * children must run under another user's ids. environment() and wrap() apply that state to a
 * child, and both call() and startDetached() go through them. Changes by setUser() or setAddress()
 * therefore reach only children started afterwards.
 */
#include "Platform/SessionBus/SessionBus.h"

#include "Platform/Files/FileUtils.h"

#include "Platform/SessionBus/GVariantText.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

QString homeOf(uid_t uid)
{
    // getpwuid() returns a pointer to storage that a later lookup may overwrite, so the field is
    // copied into a QString at once.
    const passwd* entry = getpwuid(uid);
    return entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

QString userNameOf(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}

// On success *gid is the user's primary group from the user database, replacing whatever
// FileUtils::invokingUser() stored there.
bool SessionBus::invokingUser(uid_t* uid, gid_t* gid)
{
    // The calls run with the user's own groups: only a user the system knows will do.
    if (!FileUtils::invokingUser(uid, gid)) {
        return false;
    }
    const passwd* entry = getpwuid(*uid);
    if (!entry) {
        return false;
    }
    *gid = entry->pw_gid;
    return true;
}

SessionBus::SessionBus()
{
    // An address in the environment wins; the socket is looked for only without one.
    m_address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (m_address.isEmpty()) {
        // Without the variable, the bus of a systemd user session sits in the runtime folder.
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
        if (socket.startsWith(QLatin1Char('/')) && QFileInfo(socket).exists()) {
            m_address = QStringLiteral("unix:path=") + socket;
        }
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (invokingUser(&uid, &gid)) {
        setUser(uid, gid);
        // Our own bus address (if any) is root's; the user's bus is found in the user's runtime folder.
        m_address.clear();
        // The inherited runtime folder is used if it exists, otherwise the usual one: for uid 1000
        // that leads to unix:path=/run/user/1000/bus.
        QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo(runtime).exists()) {
            runtime = QStringLiteral("/run/user/%1").arg(uid);
        }
        const QString socket = runtime + QStringLiteral("/bus");
        if (QFileInfo(socket).exists()) {
            m_address = QStringLiteral("unix:path=") + socket;
        }
        // The inherited address is the last resort, taken only when no socket was found. If it is
        // empty too, m_address stays empty and call() reports that there is no bus.
        const QString passed = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (m_address.isEmpty() && !passed.isEmpty()) {
            m_address = passed;
        }
    }
}

// Leaves m_address as it is; a different user's bus also needs setAddress().
void SessionBus::setUser(uid_t uid, gid_t gid)
{
    m_switchUser = true;
    m_uid = uid;
    m_gid = gid;
}

void SessionBus::setAddress(const QString& address)
{
    m_address = address;
}

QProcessEnvironment SessionBus::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_address.isEmpty()) {
        // The variable has to be removed, or the child would inherit the address from this process
        // although none is set here.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    } else {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    }
    if (m_switchUser) {
        // A relaunch for the user passes the user's home along; anything else (root's home under sudo)
        // gives way to the home the user database names.
        const QString passed = env.value(QStringLiteral("HOME"));
        const QFileInfo passedInfo(passed);
        // HOME is kept only if it is a folder owned by the target user. With HOME=/root, owned by
        // uid 0, and m_uid 1000, the database entry is used instead.
        const QString home =
            !passed.isEmpty() && passedInfo.isDir() && passedInfo.ownerId() == m_uid ? passed : homeOf(m_uid);
        if (!home.isEmpty()) {
            env.insert(QStringLiteral("HOME"), home);
        }
        const QString name = userNameOf(m_uid);
        if (!name.isEmpty()) {
            env.insert(QStringLiteral("USER"), name);
            env.insert(QStringLiteral("LOGNAME"), name);
        }
        // The child already runs as the user; with these left in place, a program that checks them
        // would take itself for one raised by pkexec or sudo.
        env.remove(QStringLiteral("PKEXEC_UID"));
        env.remove(QStringLiteral("SUDO_UID"));
        env.remove(QStringLiteral("SUDO_GID"));
        env.remove(QStringLiteral("SUDO_USER"));
    }
    return env;
}

// Rewrites both parameters in place, or leaves them alone when no switch is needed. For uid and
// gid 1000, "gdbus call" becomes "setpriv --reuid=1000 --regid=1000 --init-groups -- gdbus call".
// The "--" keeps setpriv from reading the program's options as its own. Looking up the groups
// needs a user name, so a uid without one gets none.
void SessionBus::wrap(QString* program, QStringList* arguments) const
{
    if (!m_switchUser) {
        return;
    }
    // setpriv changes the ids before it runs the program; the supplementary groups are the user's own
    // (a burner needs the user's access to the drive).
    QStringList wrapped {QStringLiteral("--reuid=%1").arg(m_uid),
                         QStringLiteral("--regid=%1").arg(m_gid),
                         userNameOf(m_uid).isEmpty() ? QStringLiteral("--clear-groups")
                                                     : QStringLiteral("--init-groups"),
                         QStringLiteral("--"),
                         *program};
    wrapped += *arguments;
    *program = QStringLiteral("setpriv");
    *arguments = wrapped;
}

SessionBus::Reply SessionBus::call(const QString& service,
                                   const QString& objectPath,
                                   const QString& method,
                                   const QStringList& arguments,
                                   int timeoutSecs) const
{
    // A Reply starts as BusError, so the early returns only fill in the error; kind changes once
    // the output has been parsed.
    Reply reply;
    if (m_address.isEmpty()) {
        reply.error = QStringLiteral("No session bus was found.");
        return reply;
    }
    QString program = QStringLiteral("gdbus");
    // A time-out of 0 is raised to 1 second for gdbus.
    QStringList args {QStringLiteral("call"),
                      QStringLiteral("--session"),
                      QStringLiteral("--timeout=%1").arg(qMax(1, timeoutSecs)),
                      QStringLiteral("--dest=") + service,
                      QStringLiteral("--object-path=") + objectPath,
                      QStringLiteral("--method=") + method};
    args += arguments;
    wrap(&program, &args);

    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    // When the user is switched, program is setpriv by now. A missing gdbus then shows up as a
    // failed exit status further down, not here.
    if (!process.waitForStarted()) {
        reply.error = QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
        return reply;
    }
    // gdbus gives up on its own at the time-out; the margin only guards against a hung child.
    const int limitMsecs = timeoutSecs > 2000000 ? -1 : (timeoutSecs + 15) * 1000;
    // The default of 25 seconds gives (25 + 15) * 1000 = 40000 ms. Above 2,000,000 seconds the
    // limit is -1, which waits without end, because the product would approach and then overflow
    // the int range.
    if (!process.waitForFinished(limitMsecs)) {
        process.kill();
        // Collects the killed child before process is destroyed.
        process.waitForFinished(-1);
        reply.error = QStringLiteral("No answer from %1.").arg(service);
        return reply;
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // gdbus explains a failed call on its error stream, so that text is preferred; the status
    // number serves only when the stream is empty.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        reply.error = errors.isEmpty() ? QStringLiteral("gdbus ended with status %1.").arg(process.exitCode()) : errors;
        return reply;
    }
    const auto values = GVariantText::parseTuple(output);
    // An empty tuple "()" is a valid answer with no values; only output that is no tuple at all
    // fails here.
    if (!values) {
        reply.error = QStringLiteral("Unreadable answer from %1: %2").arg(service, output.trimmed());
        return reply;
    }
    reply.kind = Reply::Kind::Answer;
    reply.values = *values;
    return reply;
}

// False means either that the name has no owner or that the question failed. *error is left
// untouched after a plain "(false,)", so a caller who needs the difference should pass in an empty
// string.
bool SessionBus::nameHasOwner(const QString& name, QString* error) const
{
    const Reply reply = call(QStringLiteral("org.freedesktop.DBus"),
                             QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                             {GVariantText::stringLiteral(name)},
                             5);
    // The check for empty values protects first() below, which needs at least one item.
    if (!reply.isAnswer() || reply.values.isEmpty()) {
        if (error) {
            *error = reply.error;
        }
        return false;
    }
    return reply.values.first().toBool();
}

bool SessionBus::startDetached(const QString& program,
                               const QStringList& arguments,
                               const QProcessEnvironment& extra,
                               QString* error) const
{
    QString wrappedProgram = program;
    QStringList wrappedArguments = arguments;
    wrap(&wrappedProgram, &wrappedArguments);
    QProcessEnvironment env = environment();
    // Inserted last, so the caller's variables override those of environment(), HOME and the bus
    // address included.
    env.insert(extra);
    QProcess process;
    process.setProgram(wrappedProgram);
    process.setArguments(wrappedArguments);
    process.setProcessEnvironment(env);
    // A detached child would otherwise inherit this process's streams and keep them open after it
    // ends.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (m_switchUser) {
        // Our own working folder may be closed to the user.
        const QString home = environment().value(QStringLiteral("HOME"));
        // The home comes from environment(), so a HOME in extra does not move the working folder.
        process.setWorkingDirectory(!home.isEmpty() && QFileInfo(home).isDir() ? home : QStringLiteral("/"));
    }
    qint64 pid = 0;
    // With a user switch, success means that setpriv started; a program it then fails to run goes
    // unnoticed here.
    if (!process.startDetached(&pid)) {
        if (error) {
            *error = QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
        }
        return false;
    }
    return true;
}
