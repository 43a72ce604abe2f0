#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

struct DiscGraft;

// One entry of what a disc is to receive: a file of this computer, a virtual folder (made here, holding
// other entries) or a folder of this computer that has not been made virtual. A disc's content is moved
// between virtual folders entry by entry; what a disc receives is read as grafts for the recorder.
class DiscFolder
{
public:
    enum class Kind
    {
        File,
        Virtual,
        RealFolder,
    };
    // ISO 9660 1 + Joliet 2 + HFS+ 8.
    static constexpr int kDefaultMask = 11;

    static std::shared_ptr<DiscFolder> virtualFolder(const QString& name);
    static std::shared_ptr<DiscFolder> file(const QString& sourcePath);
    static std::shared_ptr<DiscFolder> realFolder(const QString& sourcePath);

    Kind kind() const
    {
        return m_kind;
    }
    bool isFile() const
    {
        return m_kind == Kind::File;
    }
    bool isVirtual() const
    {
        return m_kind == Kind::Virtual;
    }
    QString name() const
    {
        return m_name;
    }
    QString sourcePath() const
    {
        return m_sourcePath;
    }
    int mask() const
    {
        return m_mask;
    }
    void setExplicitFilesystemMask(int mask)
    {
        m_mask = mask;
    }

    // A folder of this computer becomes virtual: its entries (folders included, all the way down)
    // become children that can be moved one by one. Links are followed.
    void makeVirtual();

    const QList<std::shared_ptr<DiscFolder>>& children() const
    {
        return m_children;
    }
    int count() const
    {
        return int(m_children.size());
    }
    void addChild(const std::shared_ptr<DiscFolder>& child);
    void insertChild(int index, const std::shared_ptr<DiscFolder>& child);
    void removeChild(const std::shared_ptr<DiscFolder>& child);
    std::shared_ptr<DiscFolder> childNamed(const QString& name) const;

    // The bytes of a file's source (links followed); 0 when it cannot be read or for a folder.
    qint64 fileSize() const;
    // The number of files below this folder.
    int fileCount() const;

    // The files below this folder as grafts: disc paths start at the disc's root (this folder).
    QList<DiscGraft> grafts() const;
    // "Project A/full.tgz" lines of the files below, for telling the user what a disc holds.
    QStringList filePaths() const;

private:
    DiscFolder(Kind kind, const QString& name, const QString& sourcePath);
    void collect(const QString& prefix, QList<DiscGraft>* grafts, QStringList* paths) const;

    Kind m_kind;
    QString m_name;
    QString m_sourcePath;
    int m_mask = 0;
    QList<std::shared_ptr<DiscFolder>> m_children;
};
