#pragma once

#include <QString>

namespace Agent {

// The main application's bundle identifier, written into the agent's bundle information when the
// application installs it ("VXMainAppIdentifier"); null when absent.
QString mainAppId();

// Does the main application run for this user? Its lock must be held by a live process of this user
// (or of an administrator instance started for this user) whose program belongs to the bundle with
// the identifier mainAppId(). Without that identifier the application is never seen as running.
bool isStowenLaunched();

// The path of the main application's program as it recorded it at its last start: from
// "VX2Prefs.plist" when that file exists, else from the preference domain. Null when there is none or
// the file cannot be read.
QString lastRunningPath();

// Starts the main application hidden: its recorded program with the single argument "-hide", or,
// when that cannot be started, the application known by mainAppId(). true when one of them started.
bool startMainApplication();

} // namespace Agent
