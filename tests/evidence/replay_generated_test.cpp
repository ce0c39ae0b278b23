// The replay's round trip on seeded random scenarios (support/scenario_generator): what nobody
// wrote by hand, run through spkhost, rewritten as a phone's log and replayed with --check, must
// reproduce every module line. SPK_REPLAY_SEEDS=N runs seeds 1 to N instead of the suite's 200;
// SPK_REPLAY_NODEBUG=1 takes the console without DEBUG lines, as a phone that filters them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/replay_round_trip.h"
#include "support/scenario_generator.h"
#include "support/test_util.h"

namespace {

std::vector<uint32_t> Seeds() {
    long n = 200;
    if (const char* wanted = std::getenv("SPK_REPLAY_SEEDS")) n = std::strtol(wanted, nullptr, 10);
    std::vector<uint32_t> seeds;
    for (long k = 1; k <= n; ++k) seeds.push_back(static_cast<uint32_t>(k));
    if (seeds.empty()) std::abort();  // no case must not pass as a suite of none
    return seeds;
}

// The seeds whose replay falls short, by what it misses (docs/replay.md). A seed that comes to
// reproduce every line fails here, so that it leaves the list.
struct Short {
    const char* why;
    std::vector<uint32_t> seeds;
};
const std::vector<Short> kFallsShort = {};

const char* FallsShort(uint32_t seed) {
    for (const Short& s : kFallsShort) {
        if (std::find(s.seeds.begin(), s.seeds.end(), seed) != s.seeds.end()) return s.why;
    }
    return nullptr;
}

void CheckRoundTrip(uint32_t seed, bool debug_lines) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::string scenario = spk::GenerateScenario(seed);
    std::string path = dir.path() + "/generated.scn";
    std::ofstream(path) << scenario;
    spk::ReplayRow row = spk::ReplayRoundTrip(path, dir.path(), SPKHOST_PATH, debug_lines);
    ASSERT_TRUE(row.error.empty()) << row.error << "\n" << scenario;
    EXPECT_GT(row.total, 0u) << scenario;
    if (const char* why = FallsShort(seed)) {
        EXPECT_LT(row.matched, row.total) << "reproduced now (" << why << ")\n" << scenario;
        return;
    }
    EXPECT_EQ(row.matched, row.total) << row.first_divergence << "\n" << scenario;
    EXPECT_EQ(row.first_state_divergence, "") << scenario;
    EXPECT_EQ(row.extra, 0u) << row.first_extra << scenario;
}

class ReplayGenerated : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ReplayGenerated, EveryModuleLineIsReproduced) {
    CheckRoundTrip(GetParam(), std::getenv("SPK_REPLAY_NODEBUG") == nullptr);
}

// Seeds that once fell short without DEBUG lines (a monitor that only fails its lookups, a
// rotation told only by its failed balance writes, a call's own balance lines), run without them
// in every suite, which otherwise runs its seeds with DEBUG lines.
class ReplayGeneratedNoDebug : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ReplayGeneratedNoDebug, EveryModuleLineIsReproduced) {
    CheckRoundTrip(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Once, ReplayGeneratedNoDebug,
                         ::testing::Values(153u, 160u, 402u, 403u, 591u, 631u, 767u, 808u, 934u));

TEST(ScenarioGenerator, TheSameSeedGivesTheSameScenarioAndSeedsDiffer) {
    EXPECT_EQ(spk::GenerateScenario(7), spk::GenerateScenario(7));
    EXPECT_NE(spk::GenerateScenario(7), spk::GenerateScenario(8));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplayGenerated, ::testing::ValuesIn(Seeds()));

}  // namespace
