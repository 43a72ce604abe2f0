#pragma once

#include <QString>

// The folders of the system, computed in one place for the application, the agent and the tests.
// The application-support folder is "$XDG_DATA_HOME/Tolvane Software/Varnex 2"
// ("~/.local/share/..." when XDG_DATA_HOME is unset); the domain folder is $XDG_CONFIG_HOME
// ("~/.config"). Values are read from the environment at each call, so tests can move them.
class Paths
{
public:
    static QString home();
    static QString dataHome(); // $XDG_DATA_HOME, "~/.local/share" when it is unset or relative
    static QString applicationSupport();
    static QString preferencesFile(); // "VX2Prefs.plist" in the application-support folder
    static QString backupsFolder(); // "Backups"
    static QString logsFolder(); // "Logs" (the default; a preference may move it)
    static QString syncsFolder(); // "Syncs"
    static QString configFolder();
    // The plist file of a preference domain: "$XDG_CONFIG_HOME/<domain>.plist".
    static QString domainFile(const QString& domain);
};
