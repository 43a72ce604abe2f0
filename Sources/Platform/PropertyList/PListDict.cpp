/*
 * Keeps the entries in one list and finds keys by a linear scan in indexOf(), which insert() runs
 * first so that no key is stored twice.
 */
#include "Platform/PropertyList/PListDict.h"

bool PListDict::contains(const QString& key) const
{
    return indexOf(key) >= 0;
}

QVariant PListDict::value(const QString& key, const QVariant& defaultValue) const
{
    const int i = indexOf(key);
    // The default stands in only for an absent key; a key stored with an invalid QVariant returns
    // that.
    return i >= 0 ? m_entries.at(i).second : defaultValue;
}

void PListDict::insert(const QString& key, const QVariant& value)
{
    const int i = indexOf(key);
    if (i >= 0) {
        m_entries[i].second = value;
    } else {
        m_entries.append({key, value});
    }
}

bool PListDict::remove(const QString& key)
{
    const int i = indexOf(key);
    if (i < 0) {
        return false;
    }
    m_entries.removeAt(i);
    return true;
}

QStringList PListDict::keys() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        result.append(entry.first);
    }
    return result;
}

int PListDict::size() const
{
    return int(m_entries.size());
}

bool PListDict::isEmpty() const
{
    return m_entries.isEmpty();
}

// The reference shows the live list, so a later insert() or remove() changes what the caller sees.
const QList<PListDict::Entry>& PListDict::entries() const
{
    return m_entries;
}

QVariantMap PListDict::toVariantMap() const
{
    QVariantMap map;
    for (const auto& entry : m_entries) {
        // QVariantMap sorts by key, so the order is lost here: b, a comes out as a, b.
        map.insert(entry.first, entry.second);
    }
    return map;
}

PListDict PListDict::fromVariantMap(const QVariantMap& map)
{
    PListDict dict;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Appending without insert() skips a scan per key; a map's keys are already unique.
        dict.m_entries.append({it.key(), it.value()});
    }
    return dict;
}

int PListDict::indexOf(const QString& key) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).first == key) {
            return i;
        }
    }
    return -1;
}
