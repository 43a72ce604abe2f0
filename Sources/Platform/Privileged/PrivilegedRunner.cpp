#include "Platform/Privileged/PrivilegedRunner.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Privileged/AdminCredentialSource.h"
#include "Platform/Process/StreamReader.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kSudoValidateMsecs = 30000;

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
    return QStringList {QStringLiteral("-c"), QStringLiteral("echo $$; \"$@\""), QString()} + argv;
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
    std::optional<AdminCredentialSource::Credentials> credentials;
    return chooseBackend(&credentials) == Backend::Pkexec;
}

bool PrivilegedRunner::validateSudo(const QByteArray& password, QString* error)
{
    // "-k -v": check the password now, whatever sudo remembers, and let sudo remember it for the
    // run that follows ("-n" there, so that sudo never waits for input). The password goes only
    // into the pipe of sudo's standard input, which is closed right after it.
    Pipe input;
    Pipe output;
    if (!Pipe::create(input) || !Pipe::create(output)) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
    ChildProcess sudo;
    if (!sudo.start(sudoPath(),
                    {QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-v"), QStringLiteral("-p"), QString()},
                    {{0, input.readEnd.get()}, {1, output.writeEnd.get()}, {2, output.writeEnd.get()}},
                    error,
                    true)) {
        return false;
    }
    input.readEnd.reset();
    output.writeEnd.reset();
    {
        WritePipe writer(std::move(input.writeEnd));
        QByteArray line = password + '\n';
        (void)writer.write(line);
        SecretWipe::wipe(line);
    }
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
    std::optional<AdminCredentialSource::Credentials> credentials;
    const Backend backend = chooseBackend(&credentials);

    if (backend == Backend::Sudo) {
        const bool valid = credentials && validateSudo(credentials->password, error);
        if (credentials) {
            SecretWipe::wipe(credentials->password);
        }
        if (!valid) {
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
    case Backend::Direct:
        // A group of its own: a stop reaches the tool and everything it started (see PrivilegedJob).
        process->setOwnProcessGroup(true);
        started = process->start(QStringLiteral("/bin/sh"), shellArguments(argv), fds, error);
        break;
    case Backend::Pkexec:
        fds.push_back({0, control.readEnd.get()});
        started = process->start(pkexecPath(), QStringList {helperPath()} + argv, fds, error, true);
        break;
    case Backend::Sudo:
        fds.push_back({0, control.readEnd.get()});
        started = process->start(sudoPath(),
                                 QStringList {QStringLiteral("-n"), QStringLiteral("--"), helperPath()} + argv,
                                 fds,
                                 error,
                                 true);
        break;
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
