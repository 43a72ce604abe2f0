/*
 * Walks the source tree with a stack of folder names relative to its top, and looks for each
 * entry's copy under the same relative name in the destination. The access list is read from the
 * source, but the mode that gets narrowed is the copy's own. The copies must therefore be in place
 * before the walk starts.
 */
#include "Synchronizer/Tasks/RsyncAccessLists.h"

#include "Platform/Files/AccessList.h"
#include "Synchronizer/Tasks/RsyncExclusionRules.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

QList<QByteArray> namesIn(const QByteArray& folder)
{
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        // A folder that cannot be opened counts as empty, so the walk carries on with the others.
        return names;
    }
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        names << QByteArray(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

QList<RsyncAccessLists::Copy>
RsyncAccessLists::narrowCopies(const QString& source, const QString& destination, const RsyncExclusionRules& rules)
{
    QList<Copy> copies;
    const QByteArray sourceTop = QFile::encodeName(source);
    const QByteArray destinationTop = QFile::encodeName(destination);
    std::vector<QByteArray> folders {QByteArray()};
    while (!folders.empty()) {
        const QByteArray folder = std::move(folders.back());
        folders.pop_back();
        for (const QByteArray& entry : namesIn(folder.isEmpty() ? sourceTop : sourceTop + '/' + folder)) {
            const QByteArray name = folder.isEmpty() ? entry : folder + '/' + entry;
            const QByteArray from = sourceTop + '/' + name;
            struct stat info = {};
            // An excluded folder is never pushed, so nothing below it is visited either.
            if (::lstat(from.constData(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
                || rules.excludes(name, S_ISDIR(info.st_mode))) {
                continue;
            }
            // Pushed before the list is looked at: a folder without one may still hold entries
            // that have one.
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(name);
            }
            const std::optional<mode_t> group = AccessList::groupPermissions(from);
            if (!group) {
                continue;
            }
            const QByteArray to = destinationTop + '/' + name;
            struct stat copy = {};
            // chmod follows links, so a link in the copy's place has to be ruled out first.
            if (::lstat(to.constData(), &copy) != 0 || (copy.st_mode & S_IFMT) != (info.st_mode & S_IFMT)) {
                continue;
            }
            Copy result {name, QString()};
            // Drops the file type but keeps the set-ID and sticky bits: 0100640 gives 0640.
            const mode_t mode = copy.st_mode & 07777;
            const mode_t narrowed = AccessList::narrowedGroup(mode, *group);
            if (narrowed != mode && ::chmod(to.constData(), narrowed) != 0) {
                result.error = QString::fromLocal8Bit(std::strerror(errno));
            }
            copies << result;
        }
    }
    return copies;
}
