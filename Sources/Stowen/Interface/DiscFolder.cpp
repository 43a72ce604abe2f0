/*
 * Builds the tree of files and folders that a disc is to receive and flattens it for the recorder.
 * Nodes are shared pointers, so an entry can be moved between folders without copying what lies
 * below it. A folder of this computer has to be made virtual before its files are counted or
 * listed, because until then its entries have not been read.
 */
#include "Stowen/Interface/DiscFolder.h"

#include "Platform/DiscRecording/DiscRecorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

DiscFolder::DiscFolder(Kind kind, const QString& name, const QString& sourcePath)
    : m_kind(kind)
    , m_name(name)
    , m_sourcePath(sourcePath)
{
}

std::shared_ptr<DiscFolder> DiscFolder::virtualFolder(const QString& name)
{
    return std::shared_ptr<DiscFolder>(new DiscFolder(Kind::Virtual, name, QString()));
}

std::shared_ptr<DiscFolder> DiscFolder::file(const QString& sourcePath)
{
    // The name is the last part of the path: /data/a.txt gives a.txt, while a path ending in a
    // slash would give an empty name.
    return std::shared_ptr<DiscFolder>(new DiscFolder(Kind::File, QFileInfo(sourcePath).fileName(), sourcePath));
}

std::shared_ptr<DiscFolder> DiscFolder::realFolder(const QString& sourcePath)
{
    return std::shared_ptr<DiscFolder>(
        new DiscFolder(Kind::RealFolder, QFileInfo(sourcePath).fileName(), sourcePath));
}

void DiscFolder::makeVirtual()
{
    if (m_kind != Kind::RealFolder) {
        return;
    }
    // Changed before the entries are read, so a second call returns at the check above and adds
    // nothing twice.
    m_kind = Kind::Virtual;
    // Sorted by name, so that what goes first is the same from one run to the next.
    const QFileInfoList entries = QDir(m_sourcePath).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QString self = QFileInfo(m_sourcePath).canonicalFilePath();
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A link to a folder above would never end.
            const QString target = entry.canonicalFilePath();
            // With self at /data/a/b, a link to /data/a is skipped because self starts with
            // "/data/a/". The added slash keeps /data/ab from counting as lying below /data/a.
            if (target.isEmpty() || self == target || self.startsWith(target + QLatin1Char('/'))) {
                continue;
            }
            auto folder = realFolder(entry.filePath());
            folder->setExplicitFilesystemMask(m_mask);
            folder->makeVirtual();
            m_children.append(folder);
        } else if (entry.isFile()) {
            m_children.append(file(entry.filePath()));
        }
        // Sockets, devices and dangling links are nothing a disc can hold.
    }
}

void DiscFolder::addChild(const std::shared_ptr<DiscFolder>& child)
{
    m_children.append(child);
}

void DiscFolder::insertChild(int index, const std::shared_ptr<DiscFolder>& child)
{
    // The index is forced into range: with three children, 9 appends and -1 puts the child first.
    m_children.insert(qBound(0, index, int(m_children.size())), child);
}

void DiscFolder::removeChild(const std::shared_ptr<DiscFolder>& child)
{
    m_children.removeOne(child);
}

std::shared_ptr<DiscFolder> DiscFolder::childNamed(const QString& name) const
{
    const auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& child) {
        // Files are passed over, so a file and a folder may share a name; of several folders with
        // that name the first is returned.
        return child->m_kind != Kind::File && child->m_name == name;
    });
    return it == m_children.end() ? nullptr : *it;
}

qint64 DiscFolder::fileSize() const
{
    if (m_kind != Kind::File) {
        return 0;
    }
    const QFileInfo info(m_sourcePath);
    return info.exists() ? info.size() : 0;
}

int DiscFolder::fileCount() const
{
    int count = 0;
    for (const auto& child : m_children) {
        count += child->isFile() ? 1 : child->fileCount();
    }
    return count;
}

// Walks the tree depth first, handing each level its path so far. Below the root, full.tgz in the
// virtual folder "Project A" gives the line "Project A/full.tgz" and the graft path "/Project
// A/full.tgz"; the root's own name is left out. Either output may be null.
void DiscFolder::collect(const QString& prefix, QList<DiscGraft>* grafts, QStringList* paths) const
{
    for (const auto& child : m_children) {
        const QString path = prefix + child->m_name;
        if (child->isFile()) {
            if (grafts) {
                grafts->append(DiscGraft {child->m_sourcePath, QLatin1Char('/') + path});
            }
            if (paths) {
                paths->append(path);
            }
        } else if (child->isVirtual()) {
            child->collect(path + QLatin1Char('/'), grafts, paths);
        }
    }
}

QList<DiscGraft> DiscFolder::grafts() const
{
    QList<DiscGraft> result;
    collect(QString(), &result, nullptr);
    return result;
}

QStringList DiscFolder::filePaths() const
{
    QStringList result;
    collect(QString(), nullptr, &result);
    return result;
}
