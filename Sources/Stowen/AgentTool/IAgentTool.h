#pragma once

#include <QString>

#include <functional>

class Bundle;

// Keeps the scheduling agent installed and registered: the installed copy in the application-support
// folder ("VarnexAgent.app"), updated from the copy in the application's resources when that has a
// higher build number; its login item (an XDG autostart entry); the application's bundle identifier
// in the installed copy's bundle information; stopping a running agent and starting it.
//
// An instance relaunched with administrator rights for a user never touches the user's agent.
class IAgentTool
{
public:
    // The login-item state.
    enum AutostartState
    {
        AutostartUnknown = 0,
        AutostartOff = 1,
        AutostartOn = 2,
    };

    static IAgentTool& sharedAgentTool();

    // mainAppPath: the application's bundle; null takes the main bundle on first use.
    explicit IAgentTool(const QString& mainAppPath = QString());
    IAgentTool(const IAgentTool&) = delete;
    IAgentTool& operator=(const IAgentTool&) = delete;

    QString workingAgentPath() const;
    QString packedAgentPath();
    QString mainAppPath();

    // The bundle's "CFBundleVersion" as a build number: a plain non-negative integer; 0 when the
    // bundle, its information or the key is missing, or the version is no plain integer.
    static int agentBuildNumber(const QString& bundlePath);
    static QString agentIdentifier(const QString& bundlePath);

    // Stops the running agent with that bundle identifier, found by its lock: only a live process of
    // this user whose program belongs to a bundle with that identifier. true when one was stopped.
    bool killBackupAgent(const QString& bundleIdentifier);
    bool killAgent();

    bool getAutostart();
    void setAgentAutostart(bool on);
    bool insertAgentToAutostart(const QString& path);
    bool removeAgentFromAutostart();
    // An autostart entry runs the agent when its program is the program of a bundle named
    // "VarnexAgent.app" (without regard to case), wherever that bundle lies.
    static bool isAgentProgram(const QString& program);

    bool setMainAppIdFoAgent(const QString& agentPath);
    bool prepareWorkingAgent();
    bool deleteWorkingAgent();
    bool copyPackedAgentToWorkingPlace();
    // Registers the agent at path as a login item, writes the application's identifier and desktop
    // entry (so that the agent can find the application even when it has moved), and starts the agent.
    bool launchBackupAgent(const QString& path);
    bool launchAgent();
    // The desktop entry "<identifier>.desktop" in the user's applications folder that runs the
    // application's program; the agent starts the application through it when the recorded path fails.
    bool writeMainAppDesktopEntry();

    int loginItemState() const
    {
        return m_loginItemState;
    }

    // The consent question when scheduling is switched on while the agent is not wanted; true for
    // "Install". The interface installs the question; without one the answer is no.
    using ConsentQuestion = std::function<bool()>;
    static void setConsentQuestion(ConsentQuestion question);
    static bool needUseAgentByUser();

    // Running with administrator rights on a user's behalf (pkexec or sudo).
    static bool isRelaunchedRootInstance();

private:
    bool mayTouchAgent() const;
    // Registers the agent at agentPath as a login item and gives it the application's identifier and
    // desktop entry, reading the application's bundle information once for both.
    void registerAgent(const QString& agentPath);
    bool setMainAppIdFoAgent(const Bundle& mainApp, const QString& agentPath);
    bool writeMainAppDesktopEntry(const Bundle& mainApp);

    QString m_mainAppPath;
    int m_loginItemState = AutostartUnknown;
};
