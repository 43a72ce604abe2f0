#pragma once

#include "Platform/PropertyList/PListDict.h"

#include <optional>

namespace Agent {

// The application's preferences as the agent finds them: "VX2Prefs.plist" when that file exists, else
// the preference domain named by the agent's bundle information. Nothing when the one in use cannot
// be read. The agent only reads them.
std::optional<PListDict> readPreferences();

} // namespace Agent
