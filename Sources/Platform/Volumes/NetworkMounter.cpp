/*
 * Checks requests to mount or unmount a server volume before handing them to the subclass that
 * does the work. The public calls are not virtual, so an implementation reached through them gets
 * only an address or a path that has passed. A refused request returns false, with the reason in
 * error if the caller gave one.
 */
#include "Platform/Volumes/NetworkMounter.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkMounter", text);
}

} // namespace

QStringList NetworkMounter::supportedSchemes()
{
    return {QStringLiteral("smb"),
            QStringLiteral("nfs"),
            QStringLiteral("afp"),
            QStringLiteral("sftp"),
            QStringLiteral("ftp"),
            QStringLiteral("ftps"),
            QStringLiteral("dav"),
            QStringLiteral("davs")};
}

bool NetworkMounter::isMountableUrl(const QString& url, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // This test comes first because later messages quote the address, which then holds no control
    // characters.
    for (const QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return fail(tr("The server address contains control characters."));
        }
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid()) {
        return fail(tr("\"%1\" is not a valid server address.").arg(url));
    }
    // A password would show in gio's arguments and in every message that names the address; the
    // desktop keyring keeps passwords, and GVfs looks them up there itself.
    if (!parsed.password().isEmpty()) {
        return fail(tr("A server address must not hold a password; the desktop keyring keeps it."));
    }
    if (!supportedSchemes().contains(parsed.scheme())) {
        return fail(tr("Server addresses of the kind \"%1\" cannot be mounted.").arg(parsed.scheme()));
    }
    if (parsed.host().isEmpty()) {
        return fail(tr("The server address \"%1\" names no server.").arg(url));
    }
    return true;
}

bool NetworkMounter::mount(const QString& url, QString* error)
{
    if (!isMountableUrl(url, error)) {
        return false;
    }
    return mountUrl(url, error);
}

bool NetworkMounter::unmount(const QString& mountPoint, QString* error)
{
    // An empty or relative path fails the first test; the root is refused because the running
    // system stands on it.
    if (!mountPoint.startsWith(QLatin1Char('/')) || mountPoint == QLatin1String("/")) {
        if (error) {
            *error = tr("\"%1\" is not a volume that can be unmounted.").arg(mountPoint);
        }
        return false;
    }
    return unmountPath(mountPoint, error);
}
