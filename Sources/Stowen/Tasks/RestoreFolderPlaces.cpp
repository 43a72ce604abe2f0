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
    for (const Place& place : places) {
        const QStringList names = place.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (names.size() < 2) {
            continue;
        }
        // The base folder and the top-level item are followed.
        QString shown = QDir(place.base).filePath(names.first());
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
                // unlinkat removes the link itself, whatever it points to. The folder is made at once, so
                // that the place holds a folder when the archiver comes.
                if (::unlinkat(folder.get(), name.constData(), 0) != 0 && errno != ENOENT) {
                    outcome.failedPath = shown;
                    outcome.error = errorText(errno);
                    return outcome;
                }
                if (!outcome.replaced.contains(shown)) {
                    outcome.replaced.append(shown);
                }
                if (::mkdirat(folder.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
                    outcome.failedPath = shown;
                    outcome.error = errorText(errno);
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
