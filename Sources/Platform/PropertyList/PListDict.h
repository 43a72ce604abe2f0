#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <utility>

// A property-list dictionary that keeps its keys in the order they were read or inserted, so that a
// file read and written again keeps its layout. Reading a property list yields dictionaries of this
// type inside QVariants; writing accepts this type and QVariantMap alike.
class PListDict
{
public:
    using Entry = std::pair<QString, QVariant>;

    PListDict() = default;

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Replaces the value of an existing key in place, else appends the key.
    void insert(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    QStringList keys() const;
    int size() const;
    bool isEmpty() const;
    const QList<Entry>& entries() const;

    QVariantMap toVariantMap() const;
    static PListDict fromVariantMap(const QVariantMap& map);

    bool operator==(const PListDict& other) const = default;

private:
    int indexOf(const QString& key) const;

    QList<Entry> m_entries;
};

Q_DECLARE_METATYPE(PListDict)
