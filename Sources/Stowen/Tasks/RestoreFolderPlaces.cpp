#include "Stowen/Tasks/RestoreFolderPlaces.h"

#include "Platform/Process/UniqueFd.h"
#include "Stowen/Model/PathNames.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

RestoreFolderPlaces::Outcome RestoreFolderPlaces::replaceLinks(const std::vector<Place>& places)
{
    Outcome outcome;
    // Replaces the link name in folder by a folder; false (with the outcome's failure) when it cannot.
    const auto replace = [&outcome](int folder, const QByteArray& name, const QString& shown) {
        // unlinkat removes the link itself, whatever it points to. The folder is made at once, so that the
        // place holds a folder when the archiver comes.
        if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
            outcome.failedPath = shown;
            outcome.error = errorText(errno);
            return false;
        }
        if (!outcome.replaced.contains(shown)) {
            outcome.replaced.append(shown);
        }
        if (::mkdirat(folder, name.constData(), 0777) != 0 && errno != EEXIST) {
            outcome.failedPath = shown;
            outcome.error = errorText(errno);
            return false;
        }
        return true;
    };
    for (const Place& place : places) {
        const QStringList names = place.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (names.isEmpty()) {
            continue;
        }
        // The base folder is followed; so is the top-level item where it leads to a folder (the user's own
        // link to a folder kept elsewhere). A top-level link that leads nowhere, or to no folder, stands
        // where the archive holds a folder: it is replaced as the archiver would replace it, and named.
        QString shown = QDir(place.base).filePath(names.first());
        {
            const UniqueFd base(
                ::open(PathNames::encodeFileName(place.base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const QByteArray top = PathNames::encodeFileName(names.first());
            struct stat st
            {
            };
            if (base.isValid() && ::fstatat(base.get(), top.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode) && !(::fstatat(base.get(), top.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode))
                && !replace(base.get(), top, shown)) {
                return outcome;
            }
        }
        UniqueFd folder(::open(PathNames::encodeFileName(shown).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (qsizetype i = 1; folder.isValid() && i < names.size(); ++i) {
            const QByteArray name = PathNames::encodeFileName(names[i]);
            shown = QDir(shown).filePath(names[i]);
            struct stat st
            {
            };
            if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                if (!replace(folder.get(), name, shown)) {
                    return outcome;
                }
            } else if (!S_ISDIR(st.st_mode)) {
                // The archiver cannot make a file below a file, a device or a pipe: it says so and
                // extracts nothing there.
                break;
            }
            // O_NOFOLLOW: a link put here since the check (or in place of the folder just made) stops the
            // restore instead of being entered.
            const int next = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                if (errno == ENOENT) {
                    break;
                }
                struct stat now
                {
                };
                if (::fstatat(folder.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(now.st_mode)
                    && !S_ISDIR(now.st_mode)) {
                    break;
                }
                outcome.failedPath = shown;
                outcome.error = errorText(errno);
                return outcome;
            }
            folder.reset(next);
        }
    }
    return outcome;
}
