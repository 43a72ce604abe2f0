#include "Platform/Widgets/ScriptedAlerts.h"

#include "Platform/Process/ModalHold.h"

ScriptedAlerts::ScriptedAlerts()
    : m_previous(Alert::setPresenter(this))
{
}

ScriptedAlerts::~ScriptedAlerts()
{
    Alert::setPresenter(m_previous);
}

int ScriptedAlerts::run(const AlertRequest& request)
{
    asked.append(request);
    // A real alert runs its own loop under the modal hold; so does the script while it "shows".
    ModalHold::Guard hold;
    if (onShow) {
        onShow(request);
    }
    if (answers.empty()) {
        return 0;
    }
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}
