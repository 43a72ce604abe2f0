#pragma once

class QWidget;

// Asked by the project list view before a row becomes the selected one.
class IVXBookmarkListReceiver
{
public:
    virtual ~IVXBookmarkListReceiver() = default;

    // True when the row may be (and now is) the selected one.
    virtual bool wantSelectRow(QWidget* listView, int row)
    {
        Q_UNUSED(listView);
        Q_UNUSED(row);
        return true;
    }
};
