#pragma once

#include <QString>
#include <QStringList>

// What the system's configuration mounts: /etc/fstab, read with libmount.
class Fstab
{
public:
    // The places where a file system of a disk or a server is mounted by the configuration, whether it
    // is mounted now or not ("noauto" and "nofail" ones too), and where a bind mount shows a folder of
    // one: every entry with an absolute mount point but swap areas and the kernel's own file systems
    // (proc, tmpfs, ...), and "/", which is always mounted. Empty when the file is missing or unreadable; lines
    // libmount cannot read are skipped. Each place is named as the mount table will name it once mounted: by
    // the bytes of its name (in the lossless form of FileNames), with its links resolved as far as it exists.
    static QStringList diskPlaces(const QString& path = QStringLiteral("/etc/fstab"));
};
