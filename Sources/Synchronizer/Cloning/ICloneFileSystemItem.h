#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

// One file or folder of a clone's source in the content outline. A node owns its children; the parent
// link is a back reference.
class ICloneFileSystemItem
{
public:
    enum Attr : uint32_t
    {
        AttrFolder = 1,
        AttrIncluded = 2, // checked
        AttrPackage = 4, // a folder shown as one file
        AttrExcludedBelow = 8, // something below it is excluded
        AttrExpanded = 16,
    };

    ICloneFileSystemItem(const QString& path,
                         uint32_t attr,
                         double size,
                         double modifyDate,
                         const QVariant& image,
                         ICloneFileSystemItem* parent);
    ICloneFileSystemItem(const ICloneFileSystemItem&) = delete;
    ICloneFileSystemItem& operator=(const ICloneFileSystemItem&) = delete;

    // "Unknown path" for a node without a path.
    QString path() const;
    uint32_t attr() const
    {
        return m_attr;
    }
    void setAttr(uint32_t attr)
    {
        m_attr = attr;
    }
    bool has(uint32_t bits) const
    {
        return (m_attr & bits) == bits;
    }
    double size() const
    {
        return m_size;
    }
    double modifyDate() const
    {
        return m_modifyDate;
    }
    const QVariant& image() const
    {
        return m_image;
    }
    ICloneFileSystemItem* parent() const
    {
        return m_parent;
    }
    // Null until the folder is first filled.
    std::vector<std::unique_ptr<ICloneFileSystemItem>>* childrenArray()
    {
        return m_childrenArray.get();
    }
    void setChildrenArray(std::unique_ptr<std::vector<std::unique_ptr<ICloneFileSystemItem>>> children)
    {
        m_childrenArray = std::move(children);
    }

private:
    QString m_path;
    uint32_t m_attr = 0;
    QVariant m_image;
    double m_size = 0;
    double m_modifyDate = 0;
    ICloneFileSystemItem* m_parent = nullptr;
    std::unique_ptr<std::vector<std::unique_ptr<ICloneFileSystemItem>>> m_childrenArray;
};
