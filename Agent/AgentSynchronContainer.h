#pragma once

#include "Agent/AgentSynchron.h"

#include <QDateTime>
#include <QVariant>

#include <memory>
#include <vector>

namespace Agent {

// The agent's reading of the synchronisation project list "Projects.plist": only the scheduled
// projects are kept; no placeholders, no queue, no saving.
class ISynchronContainer
{
public:
    // Reads the list (the file, else the keys of the preference domain).
    ISynchronContainer();
    ISynchronContainer(const ISynchronContainer&) = delete;
    ISynchronContainer& operator=(const ISynchronContainer&) = delete;

    static ISynchronContainer* sharedSynchronContainer();

    void load();
    void loadPreferencesFromDict(const QVariant& dict);
    void loadSynchronsFromArray(const QVariant& array);

    int countOfSynchrons() const;
    ISynchron* synchronByIndex(int index) const;
    bool isHaveToScheduledSynchronize(const QDateTime& now);
    bool isHaveToScheduledSynchronize();

    int m_initSynchronIndex[2] = {-1, -1};
    int m_propertyScheme = 0;

private:
    std::vector<std::unique_ptr<ISynchron>> m_synchronList;
};

} // namespace Agent
