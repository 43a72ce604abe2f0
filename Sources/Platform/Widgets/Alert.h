#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// A question or message to the user with up to three buttons. The first button is the default (it
// answers Return); the last of two or more answers Escape.
struct AlertRequest
{
    enum class Style
    {
        Informational,
        Warning,
        Critical,
    };

    Style style = Style::Warning;
    QString messageText; // the bold title
    QString informativeText;
    QStringList buttons; // in order: default, alternate, other; an empty list gives one "OK"
    QWidget* window = nullptr; // shown as a sheet on this window when given, else application-modal
};

// Shows alerts. The interface installs the real one (message boxes); tests install ScriptedAlerts,
// which answers from a script and records what was asked.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    // The index of the chosen button (0 the default one).
    virtual int run(const AlertRequest& request) = 0;
};

class Alert
{
public:
    Alert() = delete;

    static int run(const AlertRequest& request);
    // The presenter in use: the installed one, else the message boxes.
    static AlertPresenter& presenter();
    // Installs a presenter (not owned; nullptr restores the message boxes); answers the previous one.
    static AlertPresenter* setPresenter(AlertPresenter* presenter);
};

// The message boxes: a window-modal box on the request's window (a sheet at the top of it), else an
// application-modal one; both run their own loop under the modal hold.
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    int run(const AlertRequest& request) override;
    // Builds the box without running it (tests look at it).
    static std::unique_ptr<class QMessageBox> makeBox(const AlertRequest& request);
};
