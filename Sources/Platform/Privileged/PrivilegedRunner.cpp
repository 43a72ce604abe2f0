#include "Platform/Privileged/PrivilegedRunner.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Privileged/AdminCredentialSource.h"
#include "Platform/Privileged/RootEnvironment.h"
#include "Platform/Process/StreamReader.h"
#include "Platform/Process/WritePipe.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kSudoValidateMsecs = 30000;
constexpr qsizetype kMaxPasswordBytes = 4096;

QString defaultHelperPath()
{
    return Bundle::main().resourcePath(QStringLiteral("vx2_roothelper"));
}

// Reads a whole pipe until its end, blocking.
QByteArray readToEnd(StreamReader& reader)
{
    QByteArray data;
    while (!reader.hasEnded()) {
        data += reader.drain();
        if (!reader.hasEnded()) {
            pollfd entry {reader.fd(), POLLIN, 0};
            ::poll(&entry, 1, 100);
        }
    }
    return data;
}

// The kept credentials as read for one decision or one start. The password is wiped however the caller
// leaves, early returns included.
struct CredentialsCopy
{
    CredentialsCopy() = default;
    CredentialsCopy(const CredentialsCopy&) = delete;
    CredentialsCopy& operator=(const CredentialsCopy&) = delete;
    ~CredentialsCopy()
    {
        if (value) {
            SecretWipe::wipe(value->password);
        }
    }

    std::optional<AdminCredentialSource::Credentials> value;
};

} // namespace

PrivilegedRunner& PrivilegedRunner::shared()
{
    static PrivilegedRunner runner;
    return runner;
}

PrivilegedRunner::PrivilegedRunner() = default;

void PrivilegedRunner::setCredentialSource(AdminCredentialSource* source)
{
    m_credentials = source;
}

void PrivilegedRunner::setHelperPath(const QString& path)
{
    m_helperPath = path;
}

QString PrivilegedRunner::helperPath() const
{
    return m_helperPath.isEmpty() ? defaultHelperPath() : m_helperPath;
}

void PrivilegedRunner::setSudoPath(const QString& path)
{
    m_sudoPath = path;
}

void PrivilegedRunner::setPkexecPath(const QString& path)
{
    m_pkexecPath = path;
}

QString PrivilegedRunner::sudoPath() const
{
    return m_sudoPath.isEmpty() ? QString::fromLatin1(kSudoPath) : m_sudoPath;
}

QString PrivilegedRunner::pkexecPath() const
{
    return m_pkexecPath.isEmpty() ? QString::fromLatin1(kPkexecPath) : m_pkexecPath;
}

void PrivilegedRunner::setBackendOverride(std::optional<Backend> backend)
{
    m_backendOverride = backend;
}

QStringList PrivilegedRunner::shellArguments(const QStringList& argv)
{
    // The shell adds PWD to what it passes on; the tool gets the environment it was given.
    return QStringList {QStringLiteral("-c"), QStringLiteral("echo $$; unset PWD; \"$@\""), QString()} + argv;
}

PrivilegedRunner::Backend
PrivilegedRunner::chooseBackend(std::optional<AdminCredentialSource::Credentials>* credentials) const
{
    if (m_backendOverride) {
        if (*m_backendOverride == Backend::Sudo && m_credentials) {
            *credentials = m_credentials->storedCredentials();
        }
        return *m_backendOverride;
    }
    if (::geteuid() == 0) {
        return Backend::Direct;
    }
    if (m_credentials) {
        *credentials = m_credentials->storedCredentials();
    }
    return *credentials ? Backend::Sudo : Backend::Pkexec;
}

bool PrivilegedRunner::wouldAsk() const
{
    // Only whether credentials are kept counts; the password read with them is wiped at once.
    CredentialsCopy credentials;
    return chooseBackend(&credentials.value) == Backend::Pkexec;
}

bool PrivilegedRunner::runsDirectly() const
{
    CredentialsCopy credentials;
    return chooseBackend(&credentials.value) == Backend::Direct;
}

bool PrivilegedRunner::handPasswordTo(int fd, const QByteArray& password)
{
    // The line must fit the pipe at once (nobody reads it yet); sudo takes no longer password anyway.
    if (password.size() >= kMaxPasswordBytes) {
        return false;
    }
    // A copy of our own for the line: wiping it must not touch the caller's password.
    QByteArray line(password.constData(), password.size());
    line.append('\n');
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    bool written = false;
    if (copy.isValid()) {
        WritePipe writer(std::move(copy));
        written = writer.write(line);
    }
    SecretWipe::wipe(line);
    return written;
}

bool PrivilegedRunner::checkPassword(const QByteArray& password, QString* error)
{
    // "-k" with a command: sudo asks whatever it remembers and remembers nothing new, so the check
    // neither rests on nor leaves a cached credential; /usr/bin/true does nothing with the rights. The
    // password goes only into the pipe of sudo's standard input.
    if (password.isEmpty()) {
        if (error) {
            *error = QCoreApplication::translate("PrivilegedRunner", "No password was given.");
        }
        return false;
    }
    Pipe input;
    Pipe output;
    if (!Pipe::create(input) || !Pipe::create(output)) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
    // Written before sudo starts: the pipe holds the line, and our own read end keeps a write from
    // failing half-way; sudo reads it byte by byte up to the line feed.
    const bool handed = handPasswordTo(input.writeEnd.get(), password);
    input.writeEnd.reset();
    if (!handed) {
        if (error) {
            *error = QCoreApplication::translate("PrivilegedRunner", "The password could not be handed to sudo.");
        }
        return false;
    }
    ChildProcess sudo;
    if (!sudo.start(sudoPath(),
                    {QStringLiteral("-S"),
                     QStringLiteral("-k"),
                     QStringLiteral("-p"),
                     QString(),
                     QStringLiteral("--"),
                     QStringLiteral("/usr/bin/true")},
                    {{0, input.readEnd.get()}, {1, output.writeEnd.get()}, {2, output.writeEnd.get()}},
                    error,
                    true)) {
        return false;
    }
    input.readEnd.reset();
    output.writeEnd.reset();
    StreamReader reader(std::move(output.readEnd));
    QByteArray messages;
    // sudo's messages are short; read them while it works so that it never blocks on them.
    while (!reader.hasEnded() && sudo.isRunning()) {
        messages += reader.drain();
        sudo.waitForExit(50);
    }
    if (!sudo.waitForExit(kSudoValidateMsecs)) {
        sudo.terminate();
    }
    messages += reader.drain();
    if (sudo.exitStatus() != 0) {
        if (error) {
            *error = QString::fromLocal8Bit(messages).trimmed();
            if (error->isEmpty()) {
                *error = QCoreApplication::translate("PrivilegedRunner", "sudo refused the password.");
            }
        }
        return false;
    }
    return true;
}

std::unique_ptr<PrivilegedJob> PrivilegedRunner::start(const QStringList& argv, QString* error, bool separateStreams)
{
    if (argv.isEmpty() || argv.size() > kMaxArguments) {
        if (error) {
            *error = QCoreApplication::translate("PrivilegedRunner", "The command has too many arguments.");
        }
        return nullptr;
    }
    CredentialsCopy kept;
    std::optional<AdminCredentialSource::Credentials>& credentials = kept.value;
    const Backend backend = chooseBackend(&credentials);

    if (backend == Backend::Sudo) {
        const bool valid = credentials && checkPassword(credentials->password, error);
        if (!valid) {
            // Gone before the source is told: it may show an alert and wait for the user.
            if (credentials) {
                SecretWipe::wipe(credentials->password);
            }
            if (m_credentials && credentials) {
                m_credentials->storedCredentialsRefused();
            }
            return nullptr;
        }
    }

    Pipe output;
    Pipe errorOutput;
    Pipe control;
    if (!Pipe::create(output) || (separateStreams && !Pipe::create(errorOutput))
        || (backend != Backend::Direct && !Pipe::create(control))) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return nullptr;
    }
    auto process = std::make_unique<ChildProcess>();
    std::vector<ChildProcess::FdMapping> fds = {
        {1, output.writeEnd.get()}, {2, separateStreams ? errorOutput.writeEnd.get() : output.writeEnd.get()}};
    bool started = false;
    switch (backend) {
    case Backend::Direct: {
        // A group of its own: a stop reaches the tool and everything it started (see PrivilegedJob).
        process->setOwnProcessGroup(true);
        // The fixed environment of tools run as root, not ours: a root instance keeps the user's
        // HOME, and the user's option files must not reach a tool run as root.
        std::vector<QByteArray> environment;
        for (const std::string& entry : RootEnvironment::entries()) {
            environment.emplace_back(entry.data(), qsizetype(entry.size()));
        }
        process->setEnvironment(std::move(environment));
        started = process->start(QStringLiteral("/bin/sh"), shellArguments(argv), fds, error);
        break;
    }
    case Backend::Pkexec:
        fds.push_back({0, control.readEnd.get()});
        started = process->start(pkexecPath(), QStringList {helperPath()} + argv, fds, error, true);
        break;
    case Backend::Sudo: {
        // sudo reads the password line from the control pipe (byte by byte, up to the line feed) and
        // hands the rest of the pipe to the helper; "-k": no cached credential is used or left.
        const bool handed = handPasswordTo(control.writeEnd.get(), credentials->password);
        SecretWipe::wipe(credentials->password);
        if (!handed) {
            if (error) {
                *error = QCoreApplication::translate("PrivilegedRunner", "The password could not be handed to sudo.");
            }
            return nullptr;
        }
        fds.push_back({0, control.readEnd.get()});
        started = process->start(sudoPath(),
                                 QStringList {QStringLiteral("-S"),
                                              QStringLiteral("-k"),
                                              QStringLiteral("-p"),
                                              QString(),
                                              QStringLiteral("--"),
                                              helperPath()}
                                     + argv,
                                 fds,
                                 error,
                                 true);
        break;
    }
    }
    if (!started) {
        return nullptr;
    }
    auto job = std::make_unique<PrivilegedJob>(backend == Backend::Direct ? PrivilegedJob::Kind::Shell
                                                                          : PrivilegedJob::Kind::Helper,
                                               std::move(process),
                                               std::move(output.readEnd),
                                               std::move(control.writeEnd));
    if (separateStreams) {
        job->setErrorOutput(std::move(errorOutput.readEnd));
    }
    return job;
}

PrivilegedRunner::RunResult PrivilegedRunner::run(const QStringList& argv)
{
    RunResult result;
    std::unique_ptr<PrivilegedJob> job = start(argv);
    if (!job) {
        return result;
    }
    StreamReader reader(job->takeOutput());
    QByteArray output = readToEnd(reader);
    job->process().waitForExit(-1);
    result.exitStatus = job->exitStatus();

    // The first line is the process id of the root side: without it the rights were not had.
    const qsizetype lineEnd = output.indexOf('\n');
    bool ok = false;
    if (lineEnd > 0) {
        output.left(lineEnd).toUInt(&ok);
    }
    result.authorized = ok;
    if (ok) {
        result.output = output.mid(lineEnd + 1);
        // 126 and 127 are the shell's and the helper's "cannot run" statuses.
        result.started = result.exitStatus != 126 && result.exitStatus != 127;
    } else {
        result.output = output;
    }
    return result;
}
