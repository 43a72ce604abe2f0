#pragma once

#include <QByteArray>

#include <optional>

#include <sys/types.h>

// POSIX access control lists, as the kernel keeps them in the attribute "system.posix_acl_access".
//
// A file with an extended list (named users or groups besides owner, group and others) shows the list's
// mask in the group bits of its mode, not the owning group's own entry: a copy that keeps the mode and
// loses the list would give the owning group what the mask allows. Where a list cannot go along, the
// group bits of the copy must come from the group entry (as far as the mask lets it through).
namespace AccessList {

// Whether the file system that holds path keeps access control lists: asked of the path itself, without
// writing anything (a file system without them answers "not supported").
bool isHeldAt(const QByteArray& path);

// The permissions (0 to 7) that the extended access list of path gives its owning group: its group entry
// within its mask. Nothing when path (a link is not followed) has no extended list or none can be read.
std::optional<mode_t> groupPermissions(const QByteArray& path);

// The same, read from the bytes of the attribute.
std::optional<mode_t> groupPermissionsOf(const QByteArray& attribute);

// A mode whose group bits give no more than the permissions given; the other bits as they are.
inline mode_t narrowedGroup(mode_t mode, mode_t groupPermissions)
{
    return mode & ~(mode_t(070) & ~(groupPermissions << 3));
}

} // namespace AccessList
