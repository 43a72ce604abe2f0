#pragma once

class QWidget;

// Told when the user clicks the main button (inside its circle, in the ready or stop state).
class IVXProcessIndicatorReceiver
{
public:
    virtual ~IVXProcessIndicatorReceiver() = default;
    virtual void mainButtonClickedOn(QWidget* button)
    {
        (void)button;
    }
};
