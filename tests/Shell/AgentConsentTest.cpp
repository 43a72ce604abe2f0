/*
 * Checks that the installed consent question turns the scripted alert answers into a yes or no for
 * using the agent, and that the alert carries the expected style, texts and buttons.
 */
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/AgentTool/IAgentTool.h"
#include "Stowen/Interface/CAgentHandOver.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentConsent, TheCriticalQuestionAnswersInstallOrCancel)
{
    CAgentHandOver::installConsentQuestion();
    ScriptedAlerts alerts;
    // Answers are button indexes: 0 is Install and gives true, 1 is Cancel and gives false.
    alerts.answers = {0, 1};
    EXPECT_TRUE(IAgentTool::needUseAgentByUser());
    EXPECT_FALSE(IAgentTool::needUseAgentByUser());
    ASSERT_EQ(alerts.asked.size(), 2);
    const AlertRequest& request = alerts.asked.first();
    EXPECT_EQ(request.style, AlertRequest::Style::Critical);
    EXPECT_EQ(request.messageText, QStringLiteral("Use schedule agent"));
    EXPECT_TRUE(request.informativeText.startsWith(QStringLiteral("Schedule Agent app must be installed")));
    EXPECT_EQ(request.buttons, QStringList({QStringLiteral("Install"), QStringLiteral("Cancel")}));
    IAgentTool::setConsentQuestion(nullptr);
}

} // namespace
