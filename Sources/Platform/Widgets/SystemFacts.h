#pragma once

#include <QString>

// Facts about the running system for the version lines of the log.
class SystemFacts
{
public:
    SystemFacts() = delete;

    // The distribution's name and version ("Debian GNU/Linux 12 (bookworm)"); empty when unknown.
    static QString distributionName();
    static QString kernelRelease();
    static QString toolkitVersion(); // the Qt version the program runs with
    // One line: "System version: <distribution>, kernel <release>  Qt <version>".
    static QString systemVersionLine();
    static bool isRoot();
};
