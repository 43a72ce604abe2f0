/*
 * Reads the application's preferences for the agent; a file that exists but cannot be read yields
 * nothing, without falling back to the domain.
 */
#include "Agent/AgentPreferences.h"

#include "Stowen/Files/CPrefsFile.h"

#include <QFileInfo>

namespace Agent {

std::optional<PListDict> readPreferences()
{
    if (QFileInfo::exists(CPrefsFile::path())) {
        PListDict prefs;
        if (CPrefsFile::read(&prefs) != CPrefsFile::State::Readable) {
            return std::nullopt;
        }
        return prefs;
    }
    return CPrefsFile::readDomain();
}

} // namespace Agent
