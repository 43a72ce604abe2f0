#pragma once

#include <vector>

// How a finished pipeline went, judged from how each of its stages ended.
class CBJobVerdict
{
public:
    enum Result
    {
        Success,
        Warnings,
        Failed,
    };

    struct StageEnd
    {
        int toolCode = 0;
        int exitStatus = 0;
        bool crashed = false; // ended by a signal
    };

    // Failed when any stage was ended by a signal or exited non-zero, except that the archiver's exit
    // status 1 (some files differed or could not be read) alone means warnings. The number of stages
    // does not matter.
    static Result judge(const std::vector<StageEnd>& stages);
};
