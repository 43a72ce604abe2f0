#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QWidget;

// What the project list view asks of the controller behind it: how many rows, which one is selected,
// the texts, colour and image of each row, and whether a row shows its progress indicator. The backup
// coordinator and the synchroniser's controller serve it; every answer is computed on request.
class IVXBookmarkListDataSource
{
public:
    virtual ~IVXBookmarkListDataSource() = default;

    virtual int numberOfItemsInBookmarkListView(QWidget* listView)
    {
        Q_UNUSED(listView);
        return 0;
    }
    virtual int selectedRowIndexInBookmarkListView(QWidget* listView)
    {
        Q_UNUSED(listView);
        return 0;
    }
    // Column 0 the name, 1 the last date, 2 the schedule; the out-parameters are left alone where the
    // row has nothing to say.
    virtual void
    valuesForColumnIndex(QWidget* listView, int column, int row, QColor* color, QString* text, QPixmap* image)
    {
        Q_UNUSED(listView);
        Q_UNUSED(column);
        Q_UNUSED(row);
        Q_UNUSED(color);
        Q_UNUSED(text);
        Q_UNUSED(image);
    }
    virtual bool indicatorForRowIndex(QWidget* listView, int row)
    {
        Q_UNUSED(listView);
        Q_UNUSED(row);
        return false;
    }
    // The list's full height while the user drags the window's bottom edge.
    virtual double maxBookmarkListHeight()
    {
        return 0;
    }
};
