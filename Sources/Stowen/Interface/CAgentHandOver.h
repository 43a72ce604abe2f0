#pragma once

#include "Stowen/Interface/MainWndSeams.h"

class IAgentTool;

// The main window controller's hand-over of scheduling to the agent, done by the agent tool; and the
// consent question asked before the agent is first wanted.
class CAgentHandOver : public IAgentHandOver
{
public:
    explicit CAgentHandOver(IAgentTool& tool);

    void killAgent() override;
    bool getAutostart() override;
    bool prepareWorkingAgent() override;
    void addLoginItem() override;
    void removeLoginItem() override;
    void launchAgent() override;

    // The alert "Use schedule agent" with "Install" (default) and "Cancel"; true for "Install".
    static bool askConsent();
    // Makes askConsent the agent tool's consent question.
    static void installConsentQuestion();

private:
    IAgentTool& m_tool;
};
