#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The text form of D-Bus values as gdbus reads its arguments and prints its replies.
namespace GVariantText {

// A string literal that reads back as exactly text, whatever characters it holds.
QString stringLiteral(const QString& text);
QString stringListLiteral(const QStringList& texts);

// Reads a printed reply tuple such as "('/projects/0',)", "(true,)", "(['a', 'b'],)" or "()".
// Strings and object paths become QString, booleans bool, numbers qlonglong or double, arrays and
// tuples QVariantList. Nothing when the text is not such a tuple.
std::optional<QVariantList> parseTuple(const QString& text);

} // namespace GVariantText
