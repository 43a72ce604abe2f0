/*
 * Checks, row by row from one table, how the ends of a job's stages combine into a single verdict.
 * Exit status 1 from tar means warnings only while the other stages end with 0; in the other rows
 * a non-zero status or a signal fails the job.
 */
#include "Stowen/Tasks/CBJobVerdict.h"

#include <gtest/gtest.h>

namespace {

using R = CBJobVerdict::Result;
using S = CBJobVerdict::StageEnd;

struct VerdictCase
{
    const char* name;
    // Each entry is the tool, its exit status and whether a signal ended it; in "killedBySignal"
    // that flag fails the job although the status is 0.
    std::vector<S> stages;
    R expected;
};

constexpr int tar = 1, ssl = 2, split = 3, cat = 4;

const VerdictCase verdictCases[] = {
    {"allZero", {{tar, 0, false}, {ssl, 0, false}, {split, 0, false}}, R::Success},
    {"tarOneAlone", {{tar, 1, false}, {ssl, 0, false}, {split, 0, false}}, R::Warnings},
    {"tarOneSingleStage", {{tar, 1, false}}, R::Warnings},
    {"tarTwoSingleStage", {{tar, 2, false}}, R::Failed},
    {"tarTwoTwoStages", {{tar, 2, false}, {split, 0, false}}, R::Failed},
    {"opensslBadDecrypt", {{ssl, 1, false}, {tar, 0, false}}, R::Failed},
    {"tarOneWithOpensslOne", {{tar, 1, false}, {ssl, 1, false}}, R::Failed},
    {"splitFails", {{tar, 0, false}, {split, 1, false}}, R::Failed},
    {"killedBySignal", {{cat, 0, false}, {ssl, 0, true}, {tar, 0, false}}, R::Failed},
    {"archiverKilled", {{tar, 15, true}}, R::Failed},
    {"volumeReaderZero", {{cat, 0, false}, {tar, 0, false}}, R::Success},
};

class VerdictTable : public testing::TestWithParam<VerdictCase>
{
};

TEST_P(VerdictTable, JudgesTheJob)
{
    EXPECT_EQ(CBJobVerdict::judge(GetParam().stages), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ExitStatuses, VerdictTable, testing::ValuesIn(verdictCases), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
