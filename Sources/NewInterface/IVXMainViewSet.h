#pragma once

class IVXBookmarkListView;
class IVXFuncSelectorView;
class IVXMainControlsView;
class IVXProcessIndicatorView;
class QObject;
class QWidget;

// What a function's screen hands the main window: its frame view (the window's content while the
// function shows), the margin view holding its controls above the list, its project list, its hidden
// sizer box, and the controller behind them (which must implement IVXMainWindowController). The
// selector and the main button are named too, so the main window controller keeps the selectors of
// all sets in step.
struct IVXMainViewSet
{
    IVXMainControlsView* controlsView = nullptr;
    QWidget* marginView = nullptr;
    IVXBookmarkListView* listView = nullptr;
    QWidget* sizerBox = nullptr;
    QObject* controller = nullptr;
    IVXFuncSelectorView* funcSelector = nullptr;
    IVXProcessIndicatorView* processIndicator = nullptr;

    bool isValid() const
    {
        return controlsView != nullptr;
    }
};
