#pragma once

#include "Platform/Privileged/AdminCredentialSource.h"
#include "Platform/Privileged/PrivilegedJob.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Runs programs with administrator rights.
//
// Backends: when the process is already root the tool runs directly, under /bin/sh, which prints
// its own process id first, with the fixed environment of tools run as root (RootEnvironment.h); otherwise our root
// helper (in the bundle's resources) runs the tool, started through "sudo" when the user keeps administrator
// credentials (the password goes to sudo's standard input only, checked first) and through "pkexec" otherwise (the
// system asks). The helper runs only the tools the system needs, prints its own process id first and exits with the
// tool's status.
class PrivilegedRunner
{
public:
    enum class Backend
    {
        Direct,
        Pkexec,
        Sudo
    };

    // An argument vector (tool path included) longer than this is refused, never cut. A clone's line
    // (the options, an exclusion file, "--" and two folders) takes 23, and one more for each file system
    // mounted inside its destination that it leaves as it is.
    static constexpr int kMaxArguments = 64;

    struct RunResult
    {
        bool authorized = false; // the rights were had
        bool started = false; // the tool ran
        int exitStatus = -1;
        QByteArray output; // merged output, without the process-id line
    };

    static PrivilegedRunner& shared();
    PrivilegedRunner();

    // Not owned; null: no kept credentials.
    void setCredentialSource(AdminCredentialSource* source);
    AdminCredentialSource* credentialSource() const
    {
        return m_credentials;
    }
    // The root helper; by default "vx2_roothelper" in the main bundle's resources. The bootability
    // stand-ins are looked for beside it.
    void setHelperPath(const QString& path);
    QString helperPath() const;
    // sudo and pkexec are run by absolute path, never looked up through PATH: the stored password must
    // never reach a program that only shares sudo's name. Tests point these at stand-ins.
    static constexpr const char* kSudoPath = "/usr/bin/sudo";
    static constexpr const char* kPkexecPath = "/usr/bin/pkexec";
    void setSudoPath(const QString& path);
    void setPkexecPath(const QString& path);
    QString sudoPath() const;
    QString pkexecPath() const;
    // Tests choose a backend; nothing: chosen by the process's rights and the kept credentials.
    void setBackendOverride(std::optional<Backend> backend);

    // Whether the next run would let the system ask for the rights (no root, no kept credentials).
    bool wouldAsk() const;
    // Whether the next run would run its tool directly, this process being root already.
    bool runsDirectly() const;

    // Starts argv[0] with arguments argv[1...] as root, not waiting for it. Null when it cannot be
    // started or the rights were refused before the start (a later refusal by pkexec shows as an exit
    // status without the process-id line).
    // separateStreams: the tool's standard error comes on a pipe of its own (takeErrorOutput()).
    std::unique_ptr<PrivilegedJob>
    start(const QStringList& argv, QString* error = nullptr, bool separateStreams = false);
    // Runs argv as root and waits for it.
    RunResult run(const QStringList& argv);

    // "/bin/sh" "-c" "echo $$; unset PWD; \"$@\"" "" argv...: the shell prints its id, then runs the
    // tool, with the fixed environment of tools run as root (RootEnvironment).
    static QStringList shellArguments(const QStringList& argv);

    // Checks the user's password with sudo, without using or leaving sudo's cached credential:
    // "sudo -S -k -p '' -- /usr/bin/true" with the password on its standard input only.
    bool checkPassword(const QByteArray& password, QString* error = nullptr);

private:
    Backend chooseBackend(std::optional<AdminCredentialSource::Credentials>* credentials) const;
    // Writes the password and a line feed completely into the pipe whose write end is fd; false when
    // the pipe took less. A reader that has gone costs no signal.
    static bool handPasswordTo(int fd, const QByteArray& password);

    AdminCredentialSource* m_credentials = nullptr;
    QString m_helperPath;
    QString m_sudoPath;
    QString m_pkexecPath;
    std::optional<Backend> m_backendOverride;
};
