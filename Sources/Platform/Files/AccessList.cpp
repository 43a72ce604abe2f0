/*
 * Fetches a path's access list attribute from the kernel and decodes its bytes into the owning
 * group's effective permissions. A failed read and a malformed list both give an empty result,
 * which is distinct from permissions of 0.
 */
#include "Platform/Files/AccessList.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/xattr.h>

namespace {

constexpr const char* kAccessAttribute = "system.posix_acl_access";

// The kernel's form: a 4-byte version (2), then 8-byte entries of tag, permissions and id, little-endian.
constexpr uint32_t kVersion = 2;
constexpr uint16_t kGroupObject = 0x04;
constexpr uint16_t kMask = 0x10;

uint32_t littleEndian(const unsigned char* bytes, int size)
{
    uint32_t value = 0;
    // Starts at the last byte, the most significant: 02 00 00 00 gives 2.
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

bool AccessList::isHeldAt(const QByteArray& path)
{
    if (::lgetxattr(path.constData(), kAccessAttribute, nullptr, 0) >= 0) {
        return true;
    }
    // ENODATA, the answer for a file without such a list, therefore counts as held.
    return errno != EOPNOTSUPP;
}

std::optional<mode_t> AccessList::groupPermissions(const QByteArray& path)
{
    // Room for 127 entries (4 + 127 * 8 = 1020); a longer list fails with ERANGE and gives
    // nothing.
    char buffer[1024];
    const ssize_t size = ::lgetxattr(path.constData(), kAccessAttribute, buffer, sizeof buffer);
    if (size < 0) {
        return std::nullopt;
    }
    return groupPermissionsOf(QByteArray(buffer, int(size)));
}

std::optional<mode_t> AccessList::groupPermissionsOf(const QByteArray& attribute)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(attribute.constData());
    // The size is tested first, so the version and each whole entry are read within bounds.
    if (attribute.size() < 4 || (attribute.size() - 4) % 8 != 0 || littleEndian(bytes, 4) != kVersion) {
        return std::nullopt;
    }
    std::optional<mode_t> group;
    std::optional<mode_t> mask;
    for (qsizetype at = 4; at < attribute.size(); at += 8) {
        const uint32_t tag = littleEndian(bytes + at, 2);
        const mode_t permissions = mode_t(littleEndian(bytes + at + 2, 2) & 07);
        if (tag == kGroupObject) {
            group = permissions;
        } else if (tag == kMask) {
            mask = permissions;
        }
    }
    // Without a mask the list is the mode itself, and the group bits are the group entry.
    if (!group || !mask) {
        return std::nullopt;
    }
    // An entry of 6 under a mask of 5 gives 4.
    return *group & *mask;
}
