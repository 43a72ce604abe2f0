/*
 * Checks and converts the numbers typed into a size field. One parser, floatValue(), decides what
 * is valid, so the validator and the conversion cannot disagree. Its result in megabytes can then
 * be turned into whole kilobytes.
 */
#include "Stowen/Interface/IBFloatTextFieldFormatter.h"

#include <QLocale>

#include <cmath>

IBFloatTextFieldFormatter::IBFloatTextFieldFormatter(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State IBFloatTextFieldFormatter::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    // Intermediate is never returned: a text is either acceptable as it stands or the edit is
    // refused.
    return isSignedFloatRepresentation(input) ? Acceptable : Invalid;
}

QString IBFloatTextFieldFormatter::localeDecimalSeparator()
{
    return QLocale().decimalPoint();
}

std::optional<double> IBFloatTextFieldFormatter::floatValue(const QString& text)
{
    if (text.startsWith(QLatin1Char('-'))) {
        return std::nullopt;
    }
    if (text.isEmpty()) {
        return 0.0;
    }
    QString number = text;
    // With a point locale "5." is read as "5.0", which lets the user go on typing the fraction.
    if (number.endsWith(localeDecimalSeparator())) {
        number += QLatin1Char('0');
    }
    if (number.startsWith(QLatin1Char('$'))) {
        number.remove(0, 1);
    }
    const QLocale locale;
    bool ok = false;
    // Group separators would let "1,5" mean fifteen in a point locale: numbers here never have them.
    QLocale strict = locale;
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    const double value = strict.toDouble(number, &ok);
    // The test for a negative value catches a minus behind the dollar sign, as in "$-5", which the
    // check at the top lets through.
    if (!ok || value < 0 || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool IBFloatTextFieldFormatter::isSignedFloatRepresentation(const QString& text)
{
    return floatValue(text).has_value();
}

QString IBFloatTextFieldFormatter::tidied(const QString& text)
{
    QString result = text;
    if (result.endsWith(localeDecimalSeparator())) {
        result.chop(localeDecimalSeparator().size());
    }
    // A lone separator is empty by now, so it becomes "0" as well.
    if (result.isEmpty()) {
        result = QStringLiteral("0");
    }
    return result;
}

quint64 IBFloatTextFieldFormatter::kilobytesFromMegabytes(double megabytes)
{
    // Written as a negation so that NaN, which compares false with everything, also gives 0.
    if (!(megabytes > 0) || !std::isfinite(megabytes)) {
        return 0;
    }
    // Cut to whole kilobytes, but not below what the text said: 4.35 must give 4350, not the 4349 that
    // the binary fraction's product would.
    const double kilobytes = std::floor(megabytes * 1000.0 + 1e-6);
    // Converting a double that does not fit the integer type is undefined, so large values stop at
    // this limit. Below it, 1.2345 gives 1234.5 and is cut to 1234.
    if (kilobytes >= 9.0e18) {
        return quint64(9.0e18);
    }
    return quint64(kilobytes);
}
