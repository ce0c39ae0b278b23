// The replay's round trip over every scenario and the demo together: the per-scenario rows (left by
// replay_round_trip_test, which CTest runs first; a row that is missing or older than spkhost is
// made again here), printed as the table of docs/replay.md. At least 95% of the module's lines are
// reproduced in order over all of them, and all of the demo's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

bool FreshRow(const std::string& path, spk::ReplayRow* row) {
    struct stat row_stat;
    struct stat tool_stat;
    if (stat(path.c_str(), &row_stat) != 0 || stat(SPKHOST_PATH, &tool_stat) != 0) return false;
    if (row_stat.st_mtime < tool_stat.st_mtime) return false;
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) && spk::ParseReplayRow(line, row);
}

TEST(ReplayTable, NinetyFivePercentOfTheModulesLinesOverAllAndTheWholeDemo) {
    size_t matched = 0;
    size_t total = 0;
    bool demo_whole = false;
    std::string table =
            "| scenario | starts | lines reproduced | share | calibration file |\n"
            "|---|---|---|---|---|\n";
    for (const std::string& scenario : spk::ReplayScenarios()) {
        std::string name = spk::ReplayName(scenario);
        spk::ReplayRow row;
        if (!FreshRow(std::string(SPK_BINARY_DIR) + "/replay_round_trip/" + name + ".row", &row)) {
            spk::TempDir dir;
            ASSERT_FALSE(dir.Create().empty());
            row = spk::ReplayRoundTrip(scenario, dir.path(), SPKHOST_PATH);
            EXPECT_TRUE(row.error.empty()) << scenario << ": " << row.error;
        }
        matched += row.matched;
        total += row.total;
        if (name == "demo") demo_whole = row.total > 0 && row.matched == row.total;
        char share[32];
        std::snprintf(share, sizeof(share), "%.1f%%",
                      row.total ? 100.0 * static_cast<double>(row.matched) / row.total : 0.0);
        table += "| " + name + " | " + std::to_string(row.starts) + " | " +
                 std::to_string(row.matched) + " of " + std::to_string(row.total) + " | " +
                 (row.total ? share : "(no module line)") + " | " + row.cal + " |\n";
    }
    char sum[64];
    std::snprintf(sum, sizeof(sum), "%.2f%%",
                  total ? 100.0 * static_cast<double>(matched) / total : 0.0);
    table += "| all | | " + std::to_string(matched) + " of " + std::to_string(total) + " | " + sum +
             " | |\n";
    std::cout << table;
    ASSERT_GT(total, 0u);
    EXPECT_GE(static_cast<double>(matched), 0.95 * static_cast<double>(total)) << table;
    EXPECT_TRUE(demo_whole) << table;
}

}  // namespace
