#pragma once

#include <QStringList>

class QAbstractItemView;

// What a content outline hands to its controller: files dropped on it and the user's request to
// delete its selected rows (the Delete key or a drag of rows out of it). Any outline view can carry
// these events to a controller through this interface.
class IContentOutlineReceiver
{
public:
    virtual ~IContentOutlineReceiver() = default;

    // Whether a drop of these paths is welcome (a copy onto the whole outline).
    virtual bool outlineValidateDrop(QAbstractItemView* outline, const QStringList& paths) = 0;
    virtual bool outlineAcceptDrop(QAbstractItemView* outline, const QStringList& paths) = 0;
    virtual void outlineRemoveSelectedItems(QAbstractItemView* outline) = 0;
};
