#include "Agent/AgentSynchronContainer.h"

#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Files/CPrefsFile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Agent {

namespace {

ISynchronContainer* g_shared = nullptr;

bool isDict(const QVariant& value)
{
    return value.metaType().id() == qMetaTypeId<PListDict>() || value.metaType().id() == QMetaType::QVariantMap;
}

PListDict asDict(const QVariant& value)
{
    if (value.metaType().id() == qMetaTypeId<PListDict>()) {
        return value.value<PListDict>();
    }
    return PListDict::fromVariantMap(value.toMap());
}

} // namespace

ISynchronContainer::ISynchronContainer()
{
    load();
    g_shared = this;
}

ISynchronContainer* ISynchronContainer::sharedSynchronContainer()
{
    return g_shared;
}

void ISynchronContainer::load()
{
    if (CPrefsFile::domainName().isEmpty()) {
        return;
    }
    const QString file = Paths::syncsFolder() + QStringLiteral("/Projects.plist");
    PListDict root;
    if (QFileInfo(Paths::syncsFolder()).isDir() && QFileInfo::exists(file)) {
        const std::optional<QVariant> read = PropertyList::readFile(file);
        if (!read || !isDict(*read)) {
            return;
        }
        root = asDict(*read);
    } else {
        const std::optional<PListDict> domain = CPrefsFile::readDomain();
        if (!domain) {
            return;
        }
        for (const char* key : {"Preferences", "Synchrons"}) {
            if (domain->contains(QString::fromLatin1(key))) {
                root.insert(QString::fromLatin1(key), domain->value(QString::fromLatin1(key)));
            }
        }
    }
    const QVariant preferences = root.value(QStringLiteral("Preferences"));
    if (isDict(preferences)) {
        loadPreferencesFromDict(preferences);
    }
    const QVariant synchrons = root.value(QStringLiteral("Synchrons"));
    if (synchrons.metaType().id() == QMetaType::QVariantList) {
        loadSynchronsFromArray(synchrons);
    }
}

void ISynchronContainer::loadPreferencesFromDict(const QVariant& value)
{
    const PListDict dict = asDict(value);
    m_initSynchronIndex[0] = -1;
    m_initSynchronIndex[1] = -1;
    const QVariant sync = dict.value(QStringLiteral("SelectedSynchronIndex"));
    if (CPrefsFile::isNumber(sync)) {
        m_initSynchronIndex[0] = sync.toInt();
    }
    const QVariant clone = dict.value(QStringLiteral("SelectedClonIndex"));
    if (CPrefsFile::isNumber(clone)) {
        m_initSynchronIndex[1] = clone.toInt();
    }
    const QVariant scheme = dict.value(QStringLiteral("SynchronizePropertyScheme"));
    if (CPrefsFile::isNumber(scheme)) {
        m_propertyScheme = scheme.toInt();
    }
}

void ISynchronContainer::loadSynchronsFromArray(const QVariant& array)
{
    const QString newSync = QCoreApplication::translate("ISynchron", "New synchronize project");
    const QString newClone = QCoreApplication::translate("ISynchron", "New cloning project");
    for (const QVariant& element : array.toList()) {
        if (!isDict(element)) {
            continue;
        }
        auto project = std::make_unique<ISynchron>();
        if (!project->loadFromDict(element) || project->name() == newSync || project->name() == newClone
            || !project->isScheduled()) {
            continue;
        }
        m_synchronList.push_back(std::move(project));
    }
}

int ISynchronContainer::countOfSynchrons() const
{
    return int(m_synchronList.size());
}

ISynchron* ISynchronContainer::synchronByIndex(int index) const
{
    if (index < 0 || index >= countOfSynchrons()) {
        return nullptr;
    }
    return m_synchronList[size_t(index)].get();
}

bool ISynchronContainer::isHaveToScheduledSynchronize(const QDateTime& now)
{
    if (m_synchronList.empty() || !now.isValid()) {
        return false;
    }
    const QDate date = now.date();
    const QTime time = now.time();
    for (const auto& project : m_synchronList) {
        if (project->isTimeToSynchronizeDate(now, date.day(), date.dayOfWeek() % 7, time.hour(), time.minute())) {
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
