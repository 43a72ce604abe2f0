/*
 * Splits, joins and checks slash-separated paths as plain text, without touching the disk. The
 * splitting functions first drop trailing slashes through trimmed, so "/a/b/" and "/a/b" give the
 * same parts, and lastComponent and deletingLastComponent hand "/" back unchanged. The checks
 * answer for text that comes from outside; isValidProjectName builds on isSafeComponent.
 */
#include "Stowen/Model/PathNames.h"

#include <QStringList>

namespace PathNames {

namespace {

// The path without trailing slashes, "/" kept.
QString trimmed(const QString& path)
{
    qsizetype end = path.size();
    // Stopping at one character turns "//" into "/" and leaves an empty path empty.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    return path.left(end);
}

} // namespace

QString lastComponent(const QString& path)
{
    if (path.isEmpty()) {
        return QStringLiteral("");
    }
    const QString p = trimmed(path);
    if (p == QLatin1String("/")) {
        return p;
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString deletingLastComponent(const QString& path)
{
    const QString p = trimmed(path);
    if (p == QLatin1String("/")) {
        return p;
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QStringLiteral("");
    }
    if (slash == 0) {
        return QStringLiteral("/");
    }
    return p.left(slash);
}

QString appendingComponent(const QString& folder, const QString& component)
{
    if (folder.isEmpty()) {
        return component;
    }
    if (component.isEmpty()) {
        return folder;
    }
    if (folder.endsWith(QLatin1Char('/'))) {
        return folder + component;
    }
    return folder + QLatin1Char('/') + component;
}

QString extension(const QString& path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringLiteral("") : name.mid(dot + 1);
}

QString deletingExtension(const QString& path)
{
    const QString p = trimmed(path);
    const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // The dot counts only behind the last slash: in "/a.b/c" it is at 2 and the slash at 4, so the
    // path comes back whole.
    if (dot < 0 || dot < slash) {
        return p;
    }
    return p.left(dot);
}

bool isSafeComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isValidProjectName(const QString& name)
{
    if (!isSafeComponent(name)) {
        return false;
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0)) {
            return false;
        }
    }
    return true;
}

bool isSafeAbsolutePath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return false;
    }
    // Empty parts pass, so doubled and trailing slashes are accepted.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

bool isWithin(const QString& folder, const QString& path)
{
    if (folder == QLatin1String("/")) {
        return path.startsWith(QLatin1Char('/'));
    }
    // The sizes are compared first because a path equal to the folder has no character at
    // folder.size(). The folder must come without a trailing slash: "/a/" would not hold "/a/b".
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace PathNames
