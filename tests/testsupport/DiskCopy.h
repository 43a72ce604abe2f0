#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a power cut at this moment would leave of a loop volume: a copy of its image as the block device
// holds it now (what the file system keeps only in memory is not in it), repaired as the next mount
// would repair it (the journal replayed), and read without mounting. Needs e2fsck and debugfs.
class DiskCopy
{
public:
    // Copies image to copyPath (a file in a folder of the test) and repairs the copy.
    DiskCopy(const QString& image, const QString& copyPath);

    bool isValid() const
    {
        return m_valid;
    }
    // Why the copy could not be made or repaired.
    QString problem() const
    {
        return m_problem;
    }
    // The names in a folder of the volume (a path from its root), without "." and ".."; nothing when the
    // folder is not there.
    std::optional<QStringList> entries(const QString& folder) const;
    // The bytes of a file of the volume; nothing when it is not there.
    std::optional<QByteArray> file(const QString& path) const;

private:
    // Runs one debugfs request on the copy; nothing when debugfs says the path is not there.
    std::optional<QByteArray> request(const QString& text) const;

    QString m_copy;
    bool m_valid = false;
    QString m_problem;
};
