#pragma once

#include "Platform/Widgets/Alert.h"

#include <QList>

#include <deque>
#include <functional>

// A test's alert presenter: answers from a script (the default button when the script is empty) and
// records every request. Installs itself while it lives.
class ScriptedAlerts : public AlertPresenter
{
public:
    ScriptedAlerts();
    ~ScriptedAlerts() override;
    ScriptedAlerts(const ScriptedAlerts&) = delete;
    ScriptedAlerts& operator=(const ScriptedAlerts&) = delete;

    int run(const AlertRequest& request) override;

    // Answers, in order: the index of the button to choose.
    std::deque<int> answers;
    // Called while the alert "shows", before it answers (a test may look around meanwhile).
    std::function<void(const AlertRequest&)> onShow;
    QList<AlertRequest> asked;

private:
    AlertPresenter* m_previous;
};
