// The replay's round trip, one test per scenario (so that ctest -j spreads them): the console
// output of spkhost, rewritten as a phone's log, is replayed start by start with --check. Each
// scenario reproduces every module line, except the few whose shortfall is known and explained
// below (and in docs/replay.md). Each test leaves its row for the table of replay_table_test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

// Scenarios that fall short, with the least share they reproduce and why.
const std::map<std::string, std::pair<double, const char*>>& Shortfalls() {
    static const std::map<std::string, std::pair<double, const char*>> known = {
            {"calibration_pcm_not_ready",
             {0.95,
              "its second init runs in the process of the first: the lookup retry count the "
              "module keeps for the process's life goes on from the first start, while a replay "
              "starts a fresh process"}},
    };
    return known;
}

class ReplayRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayRoundTrip, ThePhonesLogRunsAgainOnTheSimulatedCard) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row = spk::ReplayRoundTrip(GetParam(), dir.path(), SPKHOST_PATH);
    ASSERT_TRUE(row.error.empty()) << row.error;
    std::string rows = std::string(SPK_BINARY_DIR) + "/replay_round_trip";
    mkdir(rows.c_str(), 0755);
    {
        std::ofstream out(rows + "/" + spk::ReplayName(GetParam()) + ".row");
        out << spk::FormatReplayRow(row) << "\n";
    }
    std::cout << spk::FormatReplayRow(row) << "\n";
    EXPECT_NE(row.cal, "DIFFERENT") << "the calibration file was not rebuilt byte for byte";
    if (row.total == 0) {
        // Nothing of the module ran: spkhost's own checks of its command line and scenarios.
        EXPECT_EQ(row.starts, 0);
        return;
    }
    double share = static_cast<double>(row.matched) / static_cast<double>(row.total);
    auto known = Shortfalls().find(spk::ReplayName(GetParam()));
    if (known == Shortfalls().end()) {
        EXPECT_EQ(row.matched, row.total) << row.first_divergence;
    } else {
        EXPECT_LT(row.matched, row.total) << "no longer falls short: " << known->second.second;
        EXPECT_GE(share, known->second.first) << row.first_divergence;
    }
}

// A phone whose log leaves out DEBUG lines: the health values, the events' own lines and the
// episodes are not in it, and the replay is compared without them.
class ReplayRoundTripWithoutDebug : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayRoundTripWithoutDebug, ThePhonesLogRunsAgainOnTheSimulatedCard) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row = spk::ReplayRoundTrip(GetParam(), dir.path(), SPKHOST_PATH, false);
    ASSERT_TRUE(row.error.empty()) << row.error;
    std::cout << spk::FormatReplayRow(row) << "\n";
    EXPECT_NE(row.cal, "DIFFERENT");
    if (spk::ReplayName(GetParam()) == "calibration_pcm_not_ready") {
        EXPECT_LT(row.matched, row.total);  // as with DEBUG lines, see Shortfalls()
        return;
    }
    EXPECT_EQ(row.matched, row.total) << row.first_divergence;
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = spk::ReplayName(info.param);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return info.param.compare(0, 5, "data/") == 0 ? "demo_" + name : name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReplayRoundTrip, ::testing::ValuesIn(spk::ReplayScenarios()),
                         Name);
INSTANTIATE_TEST_SUITE_P(Scenarios, ReplayRoundTripWithoutDebug,
                         ::testing::ValuesIn(spk::ReplayScenarios()), Name);

}  // namespace
