/*
 * Holds the data of one outline node; a new node starts without children, which are handed over
 * later through setChildrenArray.
 */
#include "Synchronizer/Cloning/ICloneFileSystemItem.h"

ICloneFileSystemItem::ICloneFileSystemItem(const QString& path,
                                           uint32_t attr,
                                           double size,
                                           double modifyDate,
                                           const QVariant& image,
                                           ICloneFileSystemItem* parent)
    : m_path(path)
    , m_attr(attr)
    , m_image(image)
    , m_size(size)
    , m_modifyDate(modifyDate)
    , m_parent(parent)
{
}

QString ICloneFileSystemItem::path() const
{
    // Callers that compare paths get this text, not an empty string.
    return m_path.isEmpty() ? QStringLiteral("Unknown path") : m_path;
}
