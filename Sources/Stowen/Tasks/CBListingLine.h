#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One line of the archiver's long listing: permissions, owner/group, size, date, time and path,
// separated by blanks; the path runs to the end of the line (a folder path ends with "/").
struct CBListingLine
{
    QString permissions;
    QString owner;
    QString size;
    QString date;
    QString time;
    QString path; // as the archiver printed it, its escapes kept: one line of text for the log
    // The member's name as the file system spells it: the archiver's escapes (octal "\NNN" for the bytes
    // it cannot print, "\\", "\n", ...) turned back into bytes and read as a file name, so that a name
    // that is not UTF-8 keeps its bytes. A link's " -> target" is not part of it.
    QString fileName;

    // The fields of a line, or nothing when a field is missing or the date is not year-month-day with
    // a year other than 0, a month 1 to 12 and a day 1 to 31.
    static std::optional<CBListingLine> parse(const QString& line);

    bool isFolder() const
    {
        return path.endsWith(QLatin1Char('/'));
    }
    // The last component of the path (a folder's trailing "/" ignored).
    QString lastComponent() const;
    // A companion file of another system's file attributes ("._name"): never counted.
    bool isAttributeCompanion() const
    {
        return lastComponent().startsWith(QLatin1String("._"));
    }
    // The size field's leading integer value (a device's "1,3" gives 1).
    quint64 sizeValue() const;
    // The bytes that the archiver's escaped text stands for.
    static QByteArray unescape(const QByteArray& text);
    // The short form for the log: "perm owner \t     size date time name".
    QString shortForm() const;
};
