#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted on a temporary folder, for tests that need a file system that fills up or is
// read-only; or a memory file system of another type ("ramfs" keeps modes and owners, but no extended
// attributes or access control lists). Mounting needs root; where it is refused, isMounted() is false
// and the test skips. Paths here may name places that are not UTF-8, in the lossless form of PathNames.
class ScratchMount
{
public:
    // Mounted at a folder of its own, or at mountAt (an existing folder) when one is given.
    explicit ScratchMount(const QString& options = QStringLiteral("size=64k"),
                          const QString& type = QStringLiteral("tmpfs"),
                          const QString& mountAt = QString());
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isMounted() const
    {
        return m_mounted;
    }
    QString path() const
    {
        return m_mountAt.isEmpty() ? m_dir.path() : m_mountAt;
    }
    bool remount(const QString& options);
    // Writes the file "filler" until the file system has no byte left; its path, or empty when it could
    // not be made. Removing the file frees the space again.
    QString fillUp();

private:
    QTemporaryDir m_dir;
    QString m_mountAt;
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
