#include "Stowen/Model/NestedDisks.h"

#include "Platform/Volumes/MountTable.h"
#include "Stowen/Model/CBackupItem.h"
#include "Stowen/Model/CBackupItemsContainer.h"
#include "Stowen/Model/PathNames.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

// A top-level item's place as the tree names it, and as the mount table does (links resolved).
struct ItemFolder
{
    QString tree;
    QString real;
};

std::vector<ItemFolder> itemFolders(const CBackupItemsContainer& project)
{
    std::vector<ItemFolder> folders;
    for (const CObjPointer<CBackupItem>& item : project.items()) {
        const QString tree = item->getStoredPath();
        if (item->m_bRemoved || !tree.startsWith(QLatin1Char('/'))) {
            continue;
        }
        QString real = tree;
        if (char* resolved = ::realpath(PathNames::encodeFileName(tree).constData(), nullptr)) {
            real = PathNames::decodeFileName(QByteArray(resolved));
            std::free(resolved);
        }
        folders.push_back({tree, real});
    }
    return folders;
}

// The names of a place strictly below a folder; nothing for the folder itself or a place outside it.
std::optional<QString> namesBelow(const QString& folder, const QString& place)
{
    if (folder == QLatin1String("/")) {
        if (place.size() > 1 && place.startsWith(QLatin1Char('/'))) {
            return place.mid(1);
        }
        return std::nullopt;
    }
    if (place.size() > folder.size() + 1 && place.startsWith(folder) && place.at(folder.size()) == QLatin1Char('/')) {
        return place.mid(folder.size() + 1);
    }
    return std::nullopt;
}

// Whether anything, an empty folder the disk left behind among others, stands at a place.
bool stands(const QString& real)
{
    struct stat info;
    return ::lstat(PathNames::encodeFileName(real).constData(), &info) == 0;
}

// Whether a build takes the item: it and every folder above it are included.
bool isTaken(const CBackupItem& item)
{
    for (const CBackupItem* at = &item; at; at = at->getParent().get()) {
        if (!at->isIncluded()) {
            return false;
        }
    }
    return true;
}

void appendString(QByteArray& out, const QByteArray& bytes)
{
    char length[4];
    qToBigEndian<quint32>(quint32(bytes.size()), length);
    out.append(length, 4);
    out.append(bytes);
}

void appendList(QByteArray& out, const QStringList& names)
{
    char count[4];
    qToBigEndian<quint32>(quint32(names.size()), count);
    out.append(count, 4);
    for (const QString& name : names) {
        appendString(out, PathNames::encodeFileName(name));
    }
}

// Reads a list as appendList wrote it from at on; nothing when the bytes do not hold one.
std::optional<QStringList> takeList(const QByteArray& in, qsizetype& at)
{
    const auto take32 = [&](quint32& value) {
        if (in.size() - at < 4) {
            return false;
        }
        value = qFromBigEndian<quint32>(in.constData() + at);
        at += 4;
        return true;
    };
    quint32 count = 0;
    if (!take32(count)) {
        return std::nullopt;
    }
    QStringList names;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!take32(length) || quint64(in.size() - at) < length) {
            return std::nullopt;
        }
        names << PathNames::decodeFileName(in.mid(at, qsizetype(length)));
        at += qsizetype(length);
    }
    return names;
}

} // namespace

void NestedDisks::readMissing(const CBackupItemsContainer& project,
                              const MountTable& table,
                              const QStringList& configured)
{
    m_missing.clear();
    if (m_places.isEmpty() && configured.isEmpty()) {
        return;
    }
    const std::vector<ItemFolder> folders = itemFolders(project);
    for (const QString& place : m_places) {
        for (const ItemFolder& folder : folders) {
            if (const std::optional<QString> names = namesBelow(folder.tree, place)) {
                const QString real = PathNames::appendingComponent(folder.real, *names);
                if (!table.entryAt(real) && stands(real)) {
                    m_missing.insert(place);
                }
                break;
            }
        }
    }
    for (const QString& place : configured) {
        if (table.entryAt(place)) {
            continue;
        }
        for (const ItemFolder& folder : folders) {
            if (const std::optional<QString> names = namesBelow(folder.real, place)) {
                m_missing.insert(PathNames::appendingComponent(folder.tree, *names));
            }
        }
    }
}

bool NestedDisks::learn(const CBackupItemsContainer& project, const MountTable& table)
{
    QStringList found;
    const std::vector<ItemFolder> folders = itemFolders(project);
    for (const ItemFolder& folder : folders) {
        for (const MountEntry& mount : table.mountsBelow(folder.real)) {
            const std::optional<QString> names = namesBelow(folder.real, mount.mountPoint);
            // A mount that shows the very folder at its place is no other disk.
            if (!mount.isRealVolume() || !names || table.showsOwnPlace(mount)) {
                continue;
            }
            const QString place = PathNames::appendingComponent(folder.tree, *names);
            const CBackupItem* item = itemAt(project, place);
            if (item && item->existsOnDisk() && isTaken(*item)) {
                found << place;
            }
        }
    }
    // A disk that is not mounted stays remembered while its place is part of an item and something
    // stands there; once nothing does, the place is an item's folder that is gone, as any other. Nothing
    // can stand at a place inside another disk that is not mounted: such a place is judged again once
    // that disk is back (places are taken outer first, so the one above is judged already). A place whose
    // mount now shows the folder that stands there is forgotten: it was never another disk.
    QStringList remembered = m_places;
    std::sort(remembered.begin(), remembered.end(), [](const QString& a, const QString& b) {
        return a.size() < b.size();
    });
    QStringList away;
    for (const QString& place : std::as_const(remembered)) {
        for (const ItemFolder& folder : folders) {
            if (const std::optional<QString> names = namesBelow(folder.tree, place)) {
                const QString real = PathNames::appendingComponent(folder.real, *names);
                const std::optional<MountEntry> mount = table.entryAt(real);
                if (mount && table.showsOwnPlace(*mount)) {
                    break;
                }
                const bool insideAway = std::any_of(away.begin(), away.end(), [&place](const QString& outer) {
                    return namesBelow(outer, place).has_value();
                });
                if (insideAway || stands(real)) {
                    found << place;
                    if (!mount) {
                        away << place;
                    }
                }
                break;
            }
        }
    }
    found.removeDuplicates();
    std::sort(found.begin(), found.end());
    const bool changed = found != m_places;
    m_places = found;
    return changed;
}

CBackupItem* NestedDisks::itemAt(const CBackupItemsContainer& project, const QString& place)
{
    CBackupItem* best = nullptr;
    qsizetype bestLength = -1;
    for (const CObjPointer<CBackupItem>& top : project.items()) {
        const QString& stored = top->getStoredPath();
        if (top->m_bRemoved || stored.size() <= bestLength) {
            continue;
        }
        CBackupItem* at = nullptr;
        if (stored == place) {
            at = top.get();
        } else if (const std::optional<QString> names = namesBelow(stored, place)) {
            at = top.get();
            for (const QString& name : names->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                const CObjPointer<CBackupItem> child = at->findItem(name);
                at = child.get();
                if (!at) {
                    break;
                }
            }
        }
        if (at) {
            best = at;
            bestLength = stored.size();
        }
    }
    return best;
}

QByteArray NestedDisks::recordContent() const
{
    QByteArray content;
    appendList(content, m_places);
    appendList(content, m_kept);
    return content;
}

bool NestedDisks::readRecordContent(const QByteArray& content)
{
    qsizetype at = 0;
    const std::optional<QStringList> places = takeList(content, at);
    const std::optional<QStringList> kept = places ? takeList(content, at) : std::nullopt;
    if (!kept || at != content.size()) {
        return false;
    }
    if (!std::all_of(places->begin(), places->end(), PathNames::isSafeAbsolutePath)
        || !std::all_of(kept->begin(), kept->end(), PathNames::isSafeComponent)) {
        return false;
    }
    m_places = *places;
    m_kept = *kept;
    return true;
}
