/*
 * Walks two folder trees side by side and reports where a folder on one side meets something else
 * on the other, which source names fall together on a destination without case, and which folders
 * could not be listed. It only opens, lists and stats. find keeps a stack of folder pairs;
 * listFolder reads both folders of a pair, and their entries are matched by exact name in a merge,
 * or by caseFolded keys in a map. Two folders that meet go on the stack as a new pair, while
 * source entries that the rules exclude are neither compared nor entered.
 */
#include "Synchronizer/Tasks/RsyncKindConflicts.h"

#include "Platform/Process/UniqueFd.h"
#include "Stowen/Model/PathNames.h"
#include "Synchronizer/Tasks/RsyncExclusionRules.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = RsyncKindConflicts::Kind;
using Entry = std::pair<QByteArray, Kind>;

// Link comes out only for a mode read without following links, as fstatat gives it with
// AT_SYMLINK_NOFOLLOW.
Kind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return RsyncKindConflicts::Folder;
    }
    if (S_ISREG(mode)) {
        return RsyncKindConflicts::File;
    }
    if (S_ISLNK(mode)) {
        return RsyncKindConflicts::Link;
    }
    return RsyncKindConflicts::Other;
}

// The entries of an open folder (the descriptor is handed over), sorted by name; false with errno set
// when it cannot be read.
bool listFolder(int fd, std::vector<Entry>* entries)
{
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // open and has to be closed here. errno is saved because close may change it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // readdir returns null both at the end and on an error, and leaves errno alone at the end. A
    // zero set beforehand lets the check after the loop tell the two apart.
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        Kind kind = RsyncKindConflicts::Other;
        switch (item->d_type) {
        case DT_DIR:
            kind = RsyncKindConflicts::Folder;
            break;
        case DT_REG:
            kind = RsyncKindConflicts::File;
            break;
        case DT_LNK:
            kind = RsyncKindConflicts::Link;
            break;
        case DT_UNKNOWN: {
            // Some file systems leave the kind to a stat.
            struct stat info = {};
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue; // gone since it was listed
            }
            kind = kindOfMode(info.st_mode);
            break;
        }
        // FIFOs, sockets and devices stay Other.
        default:
            break;
        }
        entries->emplace_back(QByteArray(name), kind);
        errno = 0;
    }
    // Saved because closedir may change it. After a failure the list may hold some entries,
    // unsorted, so a caller must not use it.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return false;
    }
    // The merge in find depends on this byte order.
    std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
        return a.first < b.first;
    });
    return true;
}

// An empty name opens the top again as ".", on a descriptor of its own: listFolder closes the one
// it gets, and the top has to stay open for the whole walk. O_NOFOLLOW makes the call fail when
// the last part of the name is a link.
int openFolderBelow(int top, const QByteArray& name)
{
    return ::openat(top, name.isEmpty() ? "." : name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

// The key under which names differing only in case meet: "Docs" and "DOCS" both give "docs". It
// serves for comparing only; paths are built from the names as they were listed.
QByteArray RsyncKindConflicts::caseFolded(const QByteArray& name)
{
    if (name.isValidUtf8()) {
        return QString::fromUtf8(name).toCaseFolded().toUtf8();
    }
    // ASCII letters alone: folded UTF-8 stays UTF-8 and this stays what it is, so the two never meet.
    return name.toLower();
}

// A top that cannot be opened ends the search at once, while a folder further down that cannot be
// listed is noted and the walk goes on with the others. An empty list of conflicts therefore says
// nothing about the folders in unlisted.
RsyncKindConflicts::Result RsyncKindConflicts::find(const QString& source,
                                                    const QString& destination,
                                                    const RsyncExclusionRules& rules,
                                                    bool namesWithoutCase)
{
    Result result;
    const auto unlisted = [&result](const QString& folder, int error) {
        result.unlisted << Unlisted {folder, QString::fromLocal8Bit(std::strerror(error))};
    };
    // The tops are taken as rsync takes "source/" and "destination": through a link to a folder too.
    UniqueFd sourceTop(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd destinationTop(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat sourceTopInfo = {};
    if (sourceTop.get() < 0 || ::fstat(sourceTop.get(), &sourceTopInfo) != 0) {
        unlisted(source, errno);
        return result;
    }
    if (destinationTop.get() < 0) {
        unlisted(destination, errno);
        return result;
    }
    const auto fullPath = [](const QString& top, const QByteArray& name) {
        return name.isEmpty() ? top : top + QLatin1Char('/') + PathNames::printableName(name);
    };
    // An empty folder stands for the top, so names directly below it get no "/" in front, as the
    // exclusion rules expect.
    const auto below = [](const QByteArray& folder, const QByteArray& name) {
        return folder.isEmpty() ? name : folder + '/' + name;
    };

    // Folders both sides hold, below the tops: without case, each side's by the name it has there.
    struct FolderPair
    {
        QByteArray source;
        QByteArray destination;
    };
    // The walk starts with one pair of empty names, the two tops.
    std::vector<FolderPair> folders {FolderPair {}};
    std::vector<Entry> sourceEntries;
    std::vector<Entry> destinationEntries;
    std::vector<FolderPair> inner;
    while (!folders.empty()) {
        // Moved out before pop_back destroys the element; the stack also grows at the end of this
        // round, while folder is needed throughout.
        const FolderPair folder = std::move(folders.back());
        folders.pop_back();

        UniqueFd sourceFolder(openFolderBelow(sourceTop.get(), folder.source));
        struct stat info = {};
        if (sourceFolder.get() < 0 || ::fstat(sourceFolder.get(), &info) != 0) {
            unlisted(fullPath(source, folder.source), errno);
            continue;
        }
        // listFolder appends, so what the previous pair left has to go first.
        sourceEntries.clear();
        // release gives up ownership, since listFolder closes the descriptor whether it succeeds
        // or fails.
        if (!listFolder(sourceFolder.release(), &sourceEntries)) {
            unlisted(fullPath(source, folder.source), errno);
            continue;
        }
        // Nothing here can meet anything, so the destination folder is not opened, nor reported if
        // it is unreadable.
        if (sourceEntries.empty()) {
            continue;
        }
        const int destinationFolder = openFolderBelow(destinationTop.get(), folder.destination);
        destinationEntries.clear();
        if (destinationFolder < 0 || !listFolder(destinationFolder, &destinationEntries)) {
            unlisted(fullPath(destination, folder.destination), errno);
            continue;
        }

        inner.clear();
        // A source entry that the exclusions keep and the destination's entry it meets.
        const auto compare = [&](const Entry& s, const Entry& d) {
            const bool sourceFolderHere = s.second == Folder;
            const bool destinationFolderHere = d.second == Folder;
            // Only a meeting that involves a folder matters: a file opposite a link is not
            // recorded.
            if (!sourceFolderHere && !destinationFolderHere) {
                return;
            }
            const QByteArray name = below(folder.source, s.first);
            if (sourceFolderHere && destinationFolderHere) {
                // Each side keeps its own spelling: when "Docs" meets "docs", the next round opens
                // "Docs" in the source and "docs" in the destination.
                inner.push_back(FolderPair {name, below(folder.destination, d.first)});
            } else {
                result.conflicts << Conflict {name, s.second, d.second};
            }
        };
        if (namesWithoutCase) {
            // The entries of each name without case, the source's in byte order.
            struct SameName
            {
                std::vector<const Entry*> sources;
                std::vector<const Entry*> destinations;
            };
            // A map, because byte order is not the order of the keys: "B" sorts before "a", but
            // "b" after it. It holds pointers into the two entry lists, which must not change
            // while it is in use.
            std::map<QByteArray, SameName> names;
            for (const Entry& s : sourceEntries) {
                // Excluded names are dropped before grouping: when "docs" is excluded, "Docs"
                // beside it is no clash.
                if (!rules.excludes(below(folder.source, s.first), s.second == Folder)) {
                    names[caseFolded(s.first)].sources.push_back(&s);
                }
            }
            for (const Entry& d : destinationEntries) {
                const auto same = names.find(caseFolded(d.first));
                // A destination name that no kept source entry shares is ignored.
                if (same != names.end()) {
                    same->second.destinations.push_back(&d);
                }
            }
            for (const auto& [folded, same] : names) {
                const Entry* exactSource = nullptr;
                const Entry* exactDestination = nullptr;
                // Looks for a pair spelled alike on both sides. Names within a folder are unique,
                // so a single source entry has at most one.
                for (const Entry* d : same.destinations) {
                    for (const Entry* s : same.sources) {
                        if (s->first == d->first) {
                            exactSource = s;
                            exactDestination = d;
                        }
                    }
                }
                if (same.sources.size() > 1) {
                    CaseGroup group;
                    for (const Entry* s : same.sources) {
                        group.names << below(folder.source, s->first);
                    }
                    for (const Entry* d : same.destinations) {
                        group.destinationNames << below(folder.destination, d->first);
                    }
                    // With "Docs" and "docs" in the source and only "docs" in the destination,
                    // "docs" is noted as copied and compared. Without an exact match, or with
                    // several destination entries, copied stays unset and no folder of the group
                    // is entered.
                    if (exactSource && same.destinations.size() == 1) {
                        group.copied = below(folder.source, exactSource->first);
                        compare(*exactSource, *exactDestination);
                    }
                    result.caseGroups << group;
                } else if (!same.destinations.empty()) {
                    // The same spelling is preferred; failing that, the first destination entry in
                    // byte order stands for the name.
                    compare(*same.sources.front(), exactDestination ? *exactDestination : *same.destinations.front());
                }
            }
        } else {
            auto s = sourceEntries.cbegin();
            auto d = destinationEntries.cbegin();
            // Both lists are sorted, so the smaller name has no partner and is passed over. With
            // "a", "c" against "b", "c", first "a" and then "b" is skipped, and the two "c" meet.
            while (s != sourceEntries.cend() && d != destinationEntries.cend()) {
                if (s->first < d->first) {
                    ++s;
                    continue;
                }
                if (d->first < s->first) {
                    ++d;
                    continue;
                }
                // The rules are asked only when a folder is involved, since compare ignores the
                // other pairs; this spares matching every common file against every pattern.
                if ((s->second == Folder || d->second == Folder)
                    && !rules.excludes(below(folder.source, s->first), s->second == Folder)) {
                    compare(*s, *d);
                }
                ++s;
                ++d;
            }
        }
        // Last in, first out: the first folder by name is looked into next.
        folders.insert(folders.end(), std::make_move_iterator(inner.rbegin()), std::make_move_iterator(inner.rend()));
    }
    return result;
}
