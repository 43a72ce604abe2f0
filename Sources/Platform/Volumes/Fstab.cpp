#include "Platform/Volumes/Fstab.h"

#include "Platform/Files/FileNames.h"

#include <memory>

#include <libmount/libmount.h>
#include <unistd.h>

namespace {

struct TableFree
{
    void operator()(libmnt_table* table) const
    {
        mnt_unref_table(table);
    }
};

struct IterFree
{
    void operator()(libmnt_iter* iter) const
    {
        mnt_free_iter(iter);
    }
};

// A malformed line is skipped, not the rest of the file.
int skipLine(libmnt_table*, const char*, int)
{
    return 1;
}

} // namespace

QStringList Fstab::diskPlaces(const QString& path)
{
    QStringList places;
    const std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table());
    const std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    const QByteArray file = FileNames::encodeFileName(path);
    if (!table || !iter || ::access(file.constData(), F_OK) != 0) {
        return places;
    }
    mnt_table_set_parser_errcb(table.get(), skipLine);
    if (mnt_table_parse_fstab(table.get(), file.constData()) != 0) {
        return places;
    }
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const char* target = mnt_fs_get_target(fs);
        // A bind mount shows a folder of a disk at another place: its type ("none") reads as no disk.
        const bool bind = mnt_fs_get_option(fs, "bind", nullptr, nullptr) == 0
            || mnt_fs_get_option(fs, "rbind", nullptr, nullptr) == 0;
        if (!target || target[0] != '/' || mnt_fs_is_swaparea(fs) || (mnt_fs_is_pseudofs(fs) && !bind)) {
            continue;
        }
        // Where mount puts the file system: the place with its links resolved, by the bytes of its name.
        const QString place = FileNames::resolvedPath(FileNames::decodeFileName(target));
        if (place != QLatin1String("/") && !places.contains(place)) {
            places << place;
        }
    }
    return places;
}
