#pragma once

#include <QValidator>

#include <optional>

// The formatter of the custom size field: it lets through only texts that read as a non-negative
// number in the current locale (an optional leading "$", the locale's decimal separator), refusing an
// edit keystroke by keystroke otherwise. A text that ends with the decimal separator is still valid
// while typing.
class IBFloatTextFieldFormatter : public QValidator
{
    Q_OBJECT

public:
    explicit IBFloatTextFieldFormatter(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

    // The locale's decimal separator.
    static QString localeDecimalSeparator();
    static bool isSignedFloatRepresentation(const QString& text);
    // The number a valid text stands for; nothing for an invalid one. The empty text is 0.
    static std::optional<double> floatValue(const QString& text);
    // The text as the tidy action leaves it: a trailing decimal separator removed, empty becomes "0".
    static QString tidied(const QString& text);
    // Megabytes of 1000 kilobytes to kilobytes, the fraction of a kilobyte cut off.
    static quint64 kilobytesFromMegabytes(double megabytes);
};
