#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted on a temporary folder, for tests that need a file system that fills up or is
// read-only; or a memory file system of another type ("ramfs" keeps modes and owners, but no extended
// attributes or access control lists). Mounting needs root; where it is refused, isMounted() is false
// and the test skips.
class ScratchMount
{
public:
    explicit ScratchMount(const QString& options = QStringLiteral("size=64k"),
                          const QString& type = QStringLiteral("tmpfs"));
    // A file system of that type mounted on a folder the test made (a kernel's own, such as "proc" or
    // "sysfs", inside a tree that stands for a system's): path() names that folder.
    ScratchMount(const QString& options, const QString& type, const QString& target);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }
    QString path() const
    {
        return m_target.isEmpty() ? m_dir.path() : m_target;
    }
    bool remount(const QString& options);
    // Writes the file "filler" until the file system has no byte left; its path, or empty when it could
    // not be made. Removing the file frees the space again.
    QString fillUp();

private:
    bool mountAt(const QString& options);

    QTemporaryDir m_dir;
    QString m_target;
    QByteArray m_type;
    bool m_mounted = false;
};

// A folder bound onto another (mount --bind) for the life of the object. Needs root; where the mount
// is refused, isMounted() is false and the test skips.
class BindMount
{
public:
    BindMount(const QString& source, const QString& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }

private:
    QString m_target;
    bool m_mounted = false;
};
