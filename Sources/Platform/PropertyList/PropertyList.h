#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists through libplist: XML and binary are read, XML is written.
//
// Types: dictionary <-> PListDict (QVariantMap accepted on writing), array <-> QVariantList,
// string <-> QString, integer <-> qint64 (qulonglong for a value above INT64_MAX; written from any integer type),
// real <-> double, boolean <-> bool, date <-> QDateTime (UTC), data <-> QByteArray.
namespace PropertyList {

std::optional<QVariant> fromData(const QByteArray& data, QString* error = nullptr);
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);

std::optional<QByteArray> toXml(const QVariant& value, QString* error = nullptr);
// Written atomically (temporary file in the same folder, flushed, renamed over the old file);
// on failure the old file stays as it was.
bool writeFile(const QString& path, const QVariant& value, QString* error = nullptr);

} // namespace PropertyList
