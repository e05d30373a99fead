// The shared scenarios over the hive stand-in: the sandbox lives in a fresh hive file bound to
// HKEY_LOCAL_MACHINE. The seed is written by the fixture writer (nothing is ever added to a hive through
// the registry calls), and read back from the file after the run (tests/support/file_scenarios.h).
#include "../../platform/hivereg.h"
#include "../support/file_scenarios.h"
#include "../support/hive_sandbox.h"

#include <gtest/gtest.h>

namespace {

const FileRegistry hiveFile = {"machine.hive", writeSandboxHive, hiveregConfigure, hiveregCommit, hiveregDiscard,
                               REGREMOVE_EXE};

class HiveScenarios : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(HiveScenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    EXPECT_EQ("", checkScenarioOnFile(sc, hiveFile)) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Regremove, HiveScenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
