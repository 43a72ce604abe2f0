#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Desktop entry files ("*.desktop"): the keys of the group "[Desktop Entry]" with their string
// escapes, and the quoting rules of the key "Exec". Login items and launching an application by its
// identifier both go through these files.
class DesktopEntry
{
public:
    // Reads the group "[Desktop Entry]"; nothing when the file cannot be read or has no such group.
    static std::optional<DesktopEntry> read(const QString& path);
    static std::optional<DesktopEntry> fromData(const QByteArray& data);

    bool contains(const QString& key) const;
    QString value(const QString& key) const; // unescaped; null when absent
    bool boolValue(const QString& key, bool defaultValue = false) const;

    // The program and its arguments of "Exec" with the field codes dropped; nothing when the key is
    // missing or its quoting is broken.
    std::optional<QStringList> execArguments() const;

    // The value of "Exec" that runs exactly this program with these arguments.
    static QString execLine(const QStringList& arguments);
    // The line "key=value" with the string escapes applied to value.
    static QByteArray keyLine(const QString& key, const QString& value);
    // A whole entry of type "Application" named name that runs program without arguments, with the
    // further keys after the common ones.
    static QByteArray applicationData(const QString& name,
                                      const QString& program,
                                      const QList<std::pair<QString, QString>>& furtherKeys = {});

    static QString escapeValue(const QString& text);
    static QString unescapeValue(const QString& text);
    // Splits an unescaped "Exec" value into its arguments; nothing when a quote is left open.
    static std::optional<QStringList> splitExec(const QString& exec);

private:
    QList<std::pair<QString, QString>> m_entries;
};
