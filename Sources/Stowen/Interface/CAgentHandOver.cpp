/*
 * Passes each hand-over request straight to the agent tool, with the two login item calls becoming
 * one autostart setting switched on or off. The tool is held by reference and must outlive this
 * object. The consent question is static and needs no instance, so it can be installed before any
 * hand-over object exists.
 */
#include "Stowen/Interface/CAgentHandOver.h"

#include "Platform/Widgets/Alert.h"
#include "Stowen/AgentTool/IAgentTool.h"

#include <QCoreApplication>

CAgentHandOver::CAgentHandOver(IAgentTool& tool)
    : m_tool(tool)
{
}

void CAgentHandOver::killAgent()
{
    m_tool.killAgent();
}

bool CAgentHandOver::getAutostart()
{
    return m_tool.getAutostart();
}

bool CAgentHandOver::prepareWorkingAgent()
{
    return m_tool.prepareWorkingAgent();
}

void CAgentHandOver::addLoginItem()
{
    m_tool.setAgentAutostart(true);
}

void CAgentHandOver::removeLoginItem()
{
    m_tool.setAgentAutostart(false);
}

void CAgentHandOver::launchAgent()
{
    m_tool.launchAgent();
}

bool CAgentHandOver::askConsent()
{
    AlertRequest request;
    request.style = AlertRequest::Style::Critical;
    request.messageText = QCoreApplication::translate("MainWndController", "Use schedule agent");
    request.informativeText = QCoreApplication::translate(
        "MainWndController",
        "Schedule Agent app must be installed to allow Scheduling feature, the Agent will automatically launch every "
        "time you start the computer. You can cancel autonomous Scheduler in the future from Preferences dialog.");
    request.buttons = {QCoreApplication::translate("MainWndController", "Install"),
                       QCoreApplication::translate("MainWndController", "Cancel")};
    // The answer is the index of the button in the list above: 0 is "Install", and every other
    // result counts as a refusal.
    return Alert::run(request) == 0;
}

void CAgentHandOver::installConsentQuestion()
{
    IAgentTool::setConsentQuestion(&CAgentHandOver::askConsent);
}
