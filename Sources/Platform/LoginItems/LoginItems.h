#pragma once

#include <QList>
#include <QString>

// The user's login items: the XDG autostart entries "$XDG_CONFIG_HOME/autostart/*.desktop" that the
// session starts at login. An item is known by the program its entry runs.
class LoginItems
{
public:
    struct Item
    {
        QString entryPath; // the desktop entry file
        QString program; // the program that "Exec" runs
        // The application the program belongs to: its bundle for a bundle's program
        // ("<bundle>/Contents/MacOS/<name>"), else the program itself.
        QString path;
        bool hidden = false; // the entry is switched off ("Hidden" or "X-GNOME-Autostart-enabled=false")
    };

    static QString folder();
    // Every readable entry of the folder that names a program; empty when the folder is missing.
    static QList<Item> items();
    // Writes the entry fileName (made to run program without arguments), atomically; the folder is
    // made when missing.
    static bool add(const QString& fileName, const QString& name, const QString& program, QString* error = nullptr);
    // Removes an entry file (a link there is removed itself, never its target).
    static bool remove(const Item& item, QString* error = nullptr);
};
