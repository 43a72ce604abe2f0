#pragma once

// Tests that must reach the real Secret Service run again in a child process inside a private D-Bus
// session whose Secret Service is a gnome-keyring-daemon with a fresh, unlocked login keyring in a
// temporary home. The user's own session and keyring are never reached.
namespace PrivateKeyring {

// Set in the child that runs inside its own session with a throwaway keyring.
constexpr const char* kInSessionVariable = "VX_KEYCHAIN_TEST_SESSION";

bool sessionToolsAvailable();
// Runs the current test again inside a private session and checks that it passed there.
void rerunInPrivateSession();

} // namespace PrivateKeyring

// Outside the private session, re-runs the calling test inside one (or skips without the tools) and
// leaves the test; inside it, lets the test go on against the real Secret Service.
#define VX_RUN_IN_PRIVATE_SESSION()                                                                                    \
    do {                                                                                                               \
        if (!qEnvironmentVariableIsSet(PrivateKeyring::kInSessionVariable)) {                                          \
            if (!PrivateKeyring::sessionToolsAvailable()) {                                                            \
                GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";                           \
            }                                                                                                          \
            PrivateKeyring::rerunInPrivateSession();                                                                   \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
