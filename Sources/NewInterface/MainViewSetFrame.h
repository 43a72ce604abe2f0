#pragma once

#include "NewInterface/IVXMainControlsView.h"
#include "NewInterface/IVXMainViewSet.h"

class IVXBookmarkListView;
class IVXFuncSelectorView;
class IVXProcessIndicatorView;
class QToolButton;

// What every function's view set shares: its frame view (this view) with the margin view that holds
// the set's controls, the function selector at the top of the margin view and the hidden sizer box kept
// at its bottom-right corner. A set adds its own controls, its project list and its main button.
class MainViewSetFrame : public IVXMainControlsView
{
    Q_OBJECT

public:
    IVXMainViewSet viewSet(QObject* controller) const;

    QWidget* viewMarginAndScaling = nullptr;
    QWidget* boxWindowSizer = nullptr;
    // Back to the other functions (the main window controller answers it).
    IVXFuncSelectorView* funcSelector = nullptr;

protected:
    explicit MainViewSetFrame(const QString& name, QWidget* parent = nullptr);

    // The set's project list and main button, handed to the window with the rest.
    void setListAndMainButton(IVXBookmarkListView* list, IVXProcessIndicatorView* mainButton);
    // The margin view took a new size; the sizer box is already in its corner.
    virtual void marginViewResized()
    {
    }

    static constexpr int kSizerBox = 16;

    // One of the small "+" and "−" buttons of a set's row of controls.
    static QToolButton* makeSmallButton(QWidget* parent, const QString& name, const QString& text, const QString& tip);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IVXBookmarkListView* m_list = nullptr;
    IVXProcessIndicatorView* m_mainButton = nullptr;
};
