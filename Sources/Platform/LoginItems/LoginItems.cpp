/*
 * Lists, writes and deletes the .desktop files of the autostart folder inside the config folder.
 * No state is kept between calls: each works from the disk, so a list from items() is a snapshot
 * that later changes don't touch. The entryPath that items() fills in is what remove() unlinks,
 * while add() takes a bare file name and joins it to the folder itself.
 */
#include "Platform/LoginItems/LoginItems.h"

#include "Platform/DesktopEntry/DesktopEntry.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Lock/LockFile.h"
#include "Platform/Paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

QString LoginItems::folder()
{
    return Paths::configFolder() + QStringLiteral("/autostart");
}

QList<LoginItems::Item> LoginItems::items()
{
    QList<Item> result;
    const QDir dir(folder());
    // QDir::Hidden lets in names that begin with a dot, and sorting by name keeps the order the
    // same from call to call.
    const QStringList names = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        Item item;
        item.entryPath = dir.filePath(name);
        const std::optional<DesktopEntry> entry = DesktopEntry::read(item.entryPath);
        if (!entry) {
            continue;
        }
        const std::optional<QStringList> arguments = entry->execArguments();
        if (!arguments) {
            continue;
        }
        item.program = arguments->first();
        const QString bundle = LockFile::bundleOfExecutable(item.program);
        item.path = bundle.isEmpty() ? item.program : bundle;
        // One switch is enough to turn an entry off. The second key defaults to true, so an entry
        // without it counts as on.
        item.hidden = entry->boolValue(QStringLiteral("Hidden"))
            || !entry->boolValue(QStringLiteral("X-GNOME-Autostart-enabled"), true);
        result.append(item);
    }
    return result;
}

bool LoginItems::add(const QString& fileName, const QString& name, const QString& program, QString* error)
{
    // The name is joined to the folder below, so a slash could lead out of it, as in
    // "../x.desktop". Without the suffix, items() would not list the entry.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || !fileName.endsWith(QLatin1String(".desktop"))) {
        if (error) {
            *error = QStringLiteral("Not a desktop entry name: %1").arg(fileName);
        }
        return false;
    }
    if (!QDir().mkpath(folder())) {
        if (error) {
            *error = QStringLiteral("Can't create the folder %1").arg(folder());
        }
        return false;
    }
    const QByteArray data = DesktopEntry::applicationData(
        name,
        program,
        {{QStringLiteral("NoDisplay"), QStringLiteral("true")},
         {QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")}});
    return FileUtils::writeAtomically(QDir(folder()).filePath(fileName), data, error, 0644);
}

bool LoginItems::remove(const Item& item, QString* error)
{
    // A file that is already gone counts as removed, so a second call for the same item returns
    // true.
    if (::unlink(QFile::encodeName(item.entryPath).constData()) != 0 && errno != ENOENT) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(item.entryPath, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return false;
    }
    return true;
}
