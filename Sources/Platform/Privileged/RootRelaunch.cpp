#include "Platform/Privileged/RootRelaunch.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Privileged/PrivilegedRunner.h"
#include "Platform/Process/WritePipe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kPassedVariables[] = {
    "DISPLAY",
    "XAUTHORITY",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "DBUS_SESSION_BUS_ADDRESS",
    "LANG",
    "LC_ALL",
    "LC_MESSAGES",
    "QT_QPA_PLATFORM",
};

bool s_readyReported = false;

} // namespace

RootRelaunch::Plan RootRelaunch::makePlan(const QString& executable,
                                          const QStringList& arguments,
                                          const QProcessEnvironment& environment,
                                          const std::optional<QByteArray>& sudoPassword)
{
    QStringList assignments;
    for (const char* name : kPassedVariables) {
        const QString key = QString::fromLatin1(name);
        if (environment.contains(key) && !environment.value(key).isEmpty()) {
            assignments << QStringLiteral("%1=%2").arg(key, environment.value(key));
        }
    }
    // The user's own folders, resolved now: root's defaults would be root's home.
    assignments << QStringLiteral("HOME=%1").arg(Paths::home());
    const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    assignments << QStringLiteral("XDG_DATA_HOME=%1")
                       .arg(dataHome.isEmpty() ? QDir(Paths::home()).filePath(QStringLiteral(".local/share"))
                                               : dataHome);
    assignments << QStringLiteral("XDG_CONFIG_HOME=%1").arg(Paths::configFolder());
    assignments << QStringLiteral("%1=1").arg(QString::fromLatin1(kMarkerVariable));

    Plan plan;
    QStringList command;
    command << QStringLiteral("/usr/bin/env") << assignments << executable << arguments;
    if (sudoPassword) {
        plan.program = PrivilegedRunner::shared().sudoPath();
        // The password goes to sudo's standard input; sudo itself keeps SUDO_UID for the handing back.
        // "-k": sudo reads the password whatever it remembers, so it never reaches the program's input,
        // and it leaves no cached credential behind.
        plan.arguments << QStringLiteral("-S") << QStringLiteral("-k") << QStringLiteral("-p") << QString()
                       << QStringLiteral("--") << command;
        plan.standardInput = *sudoPassword + '\n';
    } else {
        plan.program = QString::fromLatin1(PrivilegedRunner::kPkexecPath);
        plan.arguments = command;
    }
    return plan;
}

bool RootRelaunch::run(const Plan& plan, int timeoutMsecs, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    QList<QByteArray> storage;
    storage << QFile::encodeName(plan.program);
    for (const QString& argument : plan.arguments) {
        storage << argument.toLocal8Bit();
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, storage.first().constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return fail(QStringLiteral("%1: %2").arg(plan.program, QString::fromLocal8Bit(std::strerror(spawned))));
    }
    bool inputHanded = true;
    {
        // Written whole, or the run fails; a reader that has gone costs no signal (WritePipe).
        WritePipe input {UniqueFd(in[1])};
        if (!plan.standardInput.isEmpty()) {
            inputHanded = input.write(plan.standardInput);
        }
    }

    QByteArray output;
    bool ready = false;
    // Input not taken whole: the program has ended (or closed its input); its status tells why.
    bool outputEnded = !inputHanded;
    QElapsedTimer clock;
    clock.start();
    while (inputHanded && !ready && clock.elapsed() < timeoutMsecs) {
        pollfd fds = {out[0], POLLIN, 0};
        const int polled = ::poll(&fds, 1, int(qMax<qint64>(1, timeoutMsecs - clock.elapsed())));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0) {
            outputEnded = true; // the root side ended (refused, cancelled or failed)
            break;
        }
        output.append(buffer, count);
        ready = output.contains(QByteArray(kReadyLine) + '\n');
        if (output.size() > 65536) {
            output = output.right(1024);
        }
    }
    ::close(out[0]);
    if (ready) {
        return true;
    }
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    // Its output ended: it is ending; give it a moment to be gone.
    for (int i = 0; outputEnded && reaped == 0 && i < 100; ++i) {
        ::usleep(20000);
        reaped = ::waitpid(pid, &status, WNOHANG);
    }
    if (reaped == 0) {
        // Still asking or hanging: it is not ours to keep waiting for.
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        return fail(QStringLiteral("%1 did not become ready in time").arg(plan.program));
    }
    if (WIFEXITED(status)) {
        return fail(QStringLiteral("%1 ended with status %2").arg(plan.program).arg(WEXITSTATUS(status)));
    }
    return fail(
        QStringLiteral("%1 ended by signal %2").arg(plan.program).arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

bool RootRelaunch::isRelaunchedInstance()
{
    return ::geteuid() == 0 && qEnvironmentVariable(kMarkerVariable) == QLatin1String("1");
}

void RootRelaunch::reportReady()
{
    if (s_readyReported || !isRelaunchedInstance()) {
        return;
    }
    s_readyReported = true;
    {
        // The first instance may have gone already: that costs no signal.
        WritePipe output {UniqueFd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3))};
        (void)output.write(QByteArray(kReadyLine) + '\n');
    }
    // The first instance ends now: nothing more goes to its pipe.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}
