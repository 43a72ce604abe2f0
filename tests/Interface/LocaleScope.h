#pragma once

#include <QLocale>

// Makes a locale the default one for the length of a test (number and time formats follow it) and puts
// the previous one back.
struct LocaleScope
{
    explicit LocaleScope(const char* name)
        : m_old(QLocale())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope()
    {
        QLocale::setDefault(m_old);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

    QLocale m_old;
};
