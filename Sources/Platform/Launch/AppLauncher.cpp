/*
 * Starts programs through a double fork and reports whether the exec worked. launchBundle and
 * launchIdentifier first turn a bundle path or an identifier into a program path, and both end in
 * startDetached. There an intermediate child forks the grandchild that becomes the program, and a
 * pipe carries an errno back when the second fork or the exec fails. Desktop entries are looked up
 * and written under the same identifier check.
 */
#include "Platform/Launch/AppLauncher.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/DesktopEntry/DesktopEntry.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace {

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execGrandchild(const char* program, char* const* argv, int errorPipe)
{
    // Blocked and ignored signals are inherited through exec, so the mask is emptied and the
    // signals are set back to their defaults; SIGKILL and SIGSTOP can't be changed.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            signal(sig, SIG_DFL);
        }
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        // Output that goes into a pipe ends where the starter's reader does: once that reader is gone,
        // the program's first message would kill it. Such output goes nowhere; a terminal, a file or the
        // session's log stays.
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat info
            {
            };
            // A descriptor that fstat can't examine, such as a closed one, also gets /dev/null, so
            // a file the program opens later doesn't land on 1 or 2.
            if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode)) {
                ::dup2(null, fd);
            }
        }
        // If the starter had closed its standard input, open may have returned 0; closing that
        // would undo the redirection.
        if (null > STDERR_FILENO) {
            ::close(null);
        }
    }
    // Every other descriptor closes with the exec, the error pipe with it.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Where close_range fails, descriptors 3 to 1023 are closed right here. The error pipe
        // must stay open to report a failing execve; its own O_CLOEXEC flag closes it on success.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != errorPipe) {
                ::close(fd);
            }
        }
    }
    ::execve(program, argv, environ);
    const int err = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorPipe, &err, sizeof err);
    ::_exit(127);
}

} // namespace

bool AppLauncher::startDetached(const QString& program, const QStringList& arguments, QString* error)
{
    if (program.isEmpty()) {
        setError(error, QStringLiteral("No program to start"));
        return false;
    }
    // All strings are encoded before a pointer is taken, since a growing vector moves its items.
    // It also happens before fork, because allocating memory is not async-signal-safe.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments) {
        storage.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    // The pipe tells how the start ended: a successful exec closes the last write end and the
    // reader gets 0 bytes, while a failure sends one int.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        setError(error, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    if (child == 0) {
        // The intermediate child starts a session and leaves at once: the program is then nobody's
        // child here and is reaped by the system.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            execGrandchild(argv[0], argv.data(), pipeFds[1]);
        }
        if (grandchild < 0) {
            const int err = errno;
            [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent's write end had to be closed first, or the read below would never see the end of
    // the pipe. The intermediate child exits at once, so this wait is short and leaves no zombie.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(pipeFds[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // For a program that doesn't exist, execve sets ENOENT, that int arrives whole and n equals
    // sizeof childError; after a successful exec n is 0.
    if (n == sizeof childError) {
        setError(error,
                 QStringLiteral("Can't start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(childError))));
        return false;
    }
    return true;
}

QString AppLauncher::bundleExecutable(const QString& bundlePath)
{
    const Bundle bundle(bundlePath);
    QString name = bundle.infoString(QStringLiteral("CFBundleExecutable"));
    // The name must be a plain file name, as a slash or ".." would lead out of the executable
    // folder. The fallback drops only the last suffix: "Foo 1.2.app" gives "Foo 1.2".
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) {
        name = QFileInfo(bundlePath).completeBaseName();
    }
    return bundle.executableFolder() + QLatin1Char('/') + name;
}

bool AppLauncher::launchBundle(const QString& bundlePath, const QStringList& arguments, QString* error)
{
    if (!QFileInfo(bundlePath).isDir()) {
        setError(error, QStringLiteral("No application at %1").arg(bundlePath));
        return false;
    }
    return startDetached(bundleExecutable(bundlePath), arguments, error);
}

namespace {

bool isEntryIdentifier(const QString& identifier)
{
    // The identifier becomes part of a file name, so a slash or a leading dot, which also covers
    // "..", is refused.
    return !identifier.isEmpty() && !identifier.contains(QLatin1Char('/')) && !identifier.startsWith(QLatin1Char('.'));
}

} // namespace

QString AppLauncher::userApplicationsFolder()
{
    return Paths::dataHome() + QStringLiteral("/applications");
}

QString AppLauncher::desktopEntryForIdentifier(const QString& identifier)
{
    if (!isEntryIdentifier(identifier)) {
        return QString();
    }
    // The order matters: the first folder that has the entry wins, so a user's entry hides a
    // system one.
    QStringList folders;
    folders.append(Paths::dataHome());
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder)) {
            folders.append(folder);
        }
    }
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/applications/") + identifier + QStringLiteral(".desktop");
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return QString();
}

bool AppLauncher::launchIdentifier(const QString& identifier, const QStringList& launchArguments, QString* error)
{
    const QString path = desktopEntryForIdentifier(identifier);
    if (path.isEmpty()) {
        setError(error, QStringLiteral("No application is known as %1").arg(identifier));
        return false;
    }
    const std::optional<DesktopEntry> entry = DesktopEntry::read(path);
    const std::optional<QStringList> arguments = entry ? entry->execArguments() : std::nullopt;
    if (!arguments) {
        setError(error, QStringLiteral("%1 names no program").arg(path));
        return false;
    }
    QString program = arguments->first();
    // execve doesn't search PATH, so a bare name is looked up here. When it isn't found, program
    // becomes empty and startDetached answers with its own error.
    if (!program.contains(QLatin1Char('/'))) {
        program = QStandardPaths::findExecutable(program);
    }
    return startDetached(program, launchArguments, error);
}

bool AppLauncher::writeDesktopEntry(const QString& identifier,
                                    const QString& name,
                                    const QString& program,
                                    QString* error)
{
    // Checked first, so that a refused entry leaves no new folder behind.
    if (!isEntryIdentifier(identifier) || !QDir::isAbsolutePath(program)) {
        setError(error, QStringLiteral("No desktop entry can be written for %1").arg(identifier));
        return false;
    }
    const QString folder = userApplicationsFolder();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("Can't create %1").arg(folder));
        return false;
    }
    const QByteArray data = DesktopEntry::applicationData(
        name, program, {{QStringLiteral("Categories"), QStringLiteral("Utility;Archiving;")}});
    // Written under another name and renamed over the old entry: a reader sees the old or the new one.
    return FileUtils::writeAtomically(
        folder + QLatin1Char('/') + identifier + QStringLiteral(".desktop"), data, error, 0644);
}
