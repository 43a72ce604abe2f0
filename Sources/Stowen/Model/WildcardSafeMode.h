#pragma once

#include <cstdint>

// Which list file of the archiver a name is escaped for.
enum WildcardSafeMode : int32_t
{
    WildcardSafeModeBackup = 1,
    WildcardSafeModeRestore = 2,
};
