// The replay's round trip, one test per scenario (so that ctest -j spreads them): the console
// output of spkhost, rewritten as a phone's log, is replayed with --check (a process's starts in
// one scenario). Each scenario reproduces every module line. Each test leaves its row for the
// table of replay_table_test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

// The row the table reads: "NAME.row" with DEBUG lines, "NAME.nodebug.row" without.
void LeaveRow(const spk::ReplayRow& row, const std::string& suffix) {
    std::string rows = std::string(SPK_BINARY_DIR) + "/replay_round_trip";
    mkdir(rows.c_str(), 0755);
    std::ofstream out(rows + "/" + spk::ReplayName(row.scenario) + suffix + ".row");
    out << spk::FormatReplayRow(row) << "\n";
}

// The replays that log lines the phone's log does not have, among the lines they reproduce, by
// what the replay does not yet tell from the log (docs/replay.md). A listed scenario fails once
// its replay logs no line of its own, so that the list only shrinks.
const std::map<std::string, std::string>& KnownExtraLines() {
    static const std::map<std::string, std::string> kKnown = {};
    return kKnown;
}

void ExpectNoExtraLines(const spk::ReplayRow& row) {
    auto known = KnownExtraLines().find(spk::ReplayName(row.scenario));
    if (known != KnownExtraLines().end()) {
        EXPECT_GT(row.extra, 0u) << "no line of its own now (" << known->second << ")";
        return;
    }
    EXPECT_EQ(row.extra, 0u) << row.first_extra;
}

class ReplayRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayRoundTrip, ThePhonesLogRunsAgainOnTheSimulatedCard) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row = spk::ReplayRoundTrip(GetParam(), dir.path(), SPKHOST_PATH);
    ASSERT_TRUE(row.error.empty()) << row.error;
    LeaveRow(row, "");
    std::cout << spk::FormatReplayRow(row) << "\n";
    EXPECT_NE(row.cal, "DIFFERENT") << "the calibration file was not rebuilt byte for byte";
    if (row.total == 0) {
        // Nothing of the module ran: spkhost's own checks of its command line and scenarios.
        EXPECT_EQ(row.starts, 0);
        return;
    }
    EXPECT_EQ(row.matched, row.total) << row.first_divergence;
    EXPECT_EQ(row.first_state_divergence, "");
    ExpectNoExtraLines(row);
    EXPECT_EQ(row.state_matched, row.state_total);
}

// A phone whose log leaves out DEBUG lines: the health values, the events' own lines and the
// episodes are not in it, and the replay is compared without them.
class ReplayRoundTripWithoutDebug : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayRoundTripWithoutDebug, ThePhonesLogRunsAgainOnTheSimulatedCard) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row = spk::ReplayRoundTrip(GetParam(), dir.path(), SPKHOST_PATH, false);
    ASSERT_TRUE(row.error.empty()) << row.error;
    LeaveRow(row, ".nodebug");
    std::cout << spk::FormatReplayRow(row) << "\n";
    EXPECT_NE(row.cal, "DIFFERENT");
    EXPECT_EQ(row.matched, row.total) << row.first_divergence;
    EXPECT_EQ(row.first_state_divergence, "");
    EXPECT_EQ(row.extra, 0u) << row.first_extra;
    EXPECT_EQ(row.state_matched, row.state_total);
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
