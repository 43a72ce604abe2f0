#pragma once

#include "Stowen/Model/CObjPointer.h"
#include "Synchronizer/Model/ISynchron.h"

#include <QDateTime>
#include <QList>

namespace Agent {

// The agent's view of the synchronisation project list "Projects.plist": the scheduled projects only,
// read through the list's own reader (the file, else the keys of the preference domain). No
// placeholders, no queue, no runner, and nothing is ever written.
class ISynchronContainer
{
public:
    ISynchronContainer();
    ISynchronContainer(const ISynchronContainer&) = delete;
    ISynchronContainer& operator=(const ISynchronContainer&) = delete;

    void load();

    int countOfSynchrons() const;
    ISynchron* synchronByIndex(int index) const;
    bool isHaveToScheduledSynchronize(const QDateTime& now);
    bool isHaveToScheduledSynchronize();

    int m_initSynchronIndex[2] = {-1, -1};

private:
    QList<CObjPointer<ISynchron>> m_synchronList;
};

} // namespace Agent
