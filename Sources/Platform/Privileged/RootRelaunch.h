#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Starts the program again with administrator rights for the current user, so that the user can see
// and restore files only root may read. The root instance gets the user's display, runtime folder,
// home and data folders explicitly (so it uses the user's files and hands back what it writes there),
// and tells the first instance when it is ready; only then may the first instance end.
class RootRelaunch
{
public:
    // The environment variable that marks the relaunched instance, and the line it prints when ready.
    static constexpr const char* kMarkerVariable = "VX_RELAUNCHED_AS_ROOT";
    static constexpr const char* kReadyLine = "VX-ROOT-READY";

    struct Plan
    {
        QString program; // pkexec or sudo
        QStringList arguments;
        QByteArray standardInput; // sudo's password line; empty for pkexec
    };

    // The command that starts executable with arguments as root: through sudo reading the password on
    // its standard input when one is given, else through pkexec (the system asks). environment is the
    // user's; only the variables the root instance needs are passed on.
    static Plan makePlan(const QString& executable,
                         const QStringList& arguments,
                         const QProcessEnvironment& environment,
                         const std::optional<QByteArray>& sudoPassword);

    // Runs the plan and waits (up to timeoutMsecs) for the root instance to say it is ready; the root
    // instance then runs on by itself. False, with the reason in error, when it could not start, was
    // refused, or ended before it was ready.
    static bool run(const Plan& plan, int timeoutMsecs, QString* error = nullptr);

    // This process is the instance relaunched as root.
    static bool isRelaunchedInstance();
    // In the relaunched instance: tells the first instance that it is ready (once); does nothing
    // elsewhere.
    static void reportReady();
};
