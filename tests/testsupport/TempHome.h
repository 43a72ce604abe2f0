#pragma once

#include <QString>

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder for the whole test
// process, so that no test ever reads or writes the real user's files.
class TempHome
{
public:
    static void installProcessHome();
    // The temporary home folder of this test process.
    static QString path();
};
