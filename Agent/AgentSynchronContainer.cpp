/*
 * Collects the scheduled synchronisation projects and answers whether one of them is due. The
 * constructor loads at once, from the projects file or, when that is missing, from the preference
 * domain; both sources end in the same FileContents, so the filtering below is shared. The due
 * check asks the projects in list order and stops at the first that is due.
 */
#include "Agent/AgentSynchronContainer.h"

#include "Stowen/Files/CPrefsFile.h"
#include "Synchronizer/Registry/ISynchronContainer.h"

namespace Agent {

ISynchronContainer::ISynchronContainer()
{
    load();
}

void ISynchronContainer::load()
{
    if (CPrefsFile::domainName().isEmpty()) {
        return;
    }
    ::ISynchronContainer::FileContents contents;
    const ::ISynchronContainer::FileState state =
        ::ISynchronContainer::readProjectsFile(::ISynchronContainer::projectsFilePath(), &contents);
    if (state == ::ISynchronContainer::FileState::Unreadable) {
        return; // left as it is for the application to deal with
    }
    if (state == ::ISynchronContainer::FileState::Missing) {
        // Earlier versions kept the list in the preference domain.
        const std::optional<PListDict> domain = CPrefsFile::readDomain();
        if (!domain) {
            return;
        }
        // Only the two keys the project reader needs are copied, and only when present, so that an
        // absent key stays absent for readProjectsDict.
        PListDict root;
        for (const QString& key : {QStringLiteral("Preferences"), QStringLiteral("Synchrons")}) {
            if (domain->contains(key)) {
                root.insert(key, domain->value(key));
            }
        }
        contents = ::ISynchronContainer::readProjectsDict(root);
    }
    // Without stored preferences both indexes keep their initial -1.
    if (contents.hasPreferences) {
        m_initSynchronIndex[0] = contents.selectedIndex[0];
        m_initSynchronIndex[1] = contents.selectedIndex[1];
    }
    // Projects that are not scheduled are left out here, so positions in m_synchronList can differ
    // from those in the file: if only the second of three is scheduled, it gets index 0.
    for (const CObjPointer<ISynchron>& project : contents.projects) {
        if (project->isScheduled()) {
            m_synchronList.append(project);
        }
    }
}

int ISynchronContainer::countOfSynchrons() const
{
    return int(m_synchronList.size());
}

ISynchron* ISynchronContainer::synchronByIndex(int index) const
{
    // An index outside the list gives nullptr; otherwise the list keeps its hold on the project
    // and the caller gets a plain pointer.
    if (index < 0 || index >= countOfSynchrons()) {
        return nullptr;
    }
    return m_synchronList[index].get();
}

bool ISynchronContainer::isHaveToScheduledSynchronize(const QDateTime& now)
{
    if (m_synchronList.isEmpty() || !now.isValid()) {
        return false;
    }
    const QDate date = now.date();
    const QTime time = now.time();
    for (const CObjPointer<ISynchron>& project : m_synchronList) {
        if (project->isTimeToSynchronize(now, date.day(), date.dayOfWeek() % 7, time.hour(), time.minute())) {
            return true;
        }
    }
    return false;
}

bool ISynchronContainer::isHaveToScheduledSynchronize()
{
    return isHaveToScheduledSynchronize(QDateTime::currentDateTime());
}

} // namespace Agent
