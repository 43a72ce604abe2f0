#include "Platform/Files/FileUtils.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

QString errnoText(const QString& what, int err)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)));
}

// The invoking user's id when the program runs as root on someone's behalf; -1 otherwise.
bool invokingUser(uid_t* uid, gid_t* gid)
{
    if (geteuid() != 0) {
        return false;
    }
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) {
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(value, &end, 10);
        if (errno != 0 || *end != '\0' || id == 0) {
            continue;
        }
        *uid = uid_t(id);
        const char* sudoGid = std::getenv("SUDO_GID");
        if (std::strcmp(name, "SUDO_UID") == 0 && sudoGid && *sudoGid) {
            *gid = gid_t(std::strtoul(sudoGid, nullptr, 10));
        } else {
            const passwd* entry = getpwuid(*uid);
            *gid = entry ? entry->pw_gid : gid_t(-1);
        }
        return true;
    }
    return false;
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

namespace FileUtils {

bool writeAtomically(const QString& path, const QByteArray& data, QString* error, int newFileMode)
{
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    const int fd = file.handle();
    if (!existed) {
        ::fchmod(fd, mode_t(newFileMode));
    }
    handBackToUser(fd);
    if (file.write(data) != data.size() || !file.flush()) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    if (::fsync(fd) != 0) {
        setError(error, errnoText(path, errno));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

TempFile createTempFile(const QString& templatePath, int suffixLength, QString* error)
{
    QByteArray name = QFile::encodeName(templatePath);
    const int fd = ::mkostemps(name.data(), suffixLength, O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText(templatePath, errno));
        return {};
    }
    ::fchmod(fd, 0600);
    handBackToUser(fd);
    return {fd, QFile::decodeName(name)};
}

bool handBackToUser(int fd)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!invokingUser(&uid, &gid)) {
        return true;
    }
    return ::fchown(fd, uid, gid) == 0;
}

} // namespace FileUtils
