// The replay's round trip over every scenario and the demo together: the per-scenario rows (left by
// replay_round_trip_test, which CTest runs first; a row that is missing or older than spkhost is
// made again here), printed as the table of docs/replay.md, with and without DEBUG lines. Every
// module line of every scenario and of the demo is reproduced in order, in both forms.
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

// The row a round-trip test left (made again here when it is missing or stale).
spk::ReplayRow Row(const std::string& scenario, bool debug_lines) {
    std::string name = spk::ReplayName(scenario);
    spk::ReplayRow row;
    std::string path = std::string(SPK_BINARY_DIR) + "/replay_round_trip/" + name +
                       (debug_lines ? "" : ".nodebug") + ".row";
    if (FreshRow(path, &row)) return row;
    spk::TempDir dir;
    EXPECT_FALSE(dir.Create().empty());
    row = spk::ReplayRoundTrip(scenario, dir.path(), SPKHOST_PATH, debug_lines);
    EXPECT_TRUE(row.error.empty()) << scenario << ": " << row.error;
    return row;
}

std::string Share(size_t matched, size_t total, const char* format) {
    char share[32];
    std::snprintf(share, sizeof(share), format,
                  total ? 100.0 * static_cast<double>(matched) / total : 0.0);
    return share;
}

TEST(ReplayTable, EveryModuleLineOfEveryScenarioAndTheDemoWithAndWithoutDebugLines) {
    size_t matched[2] = {0, 0};
    size_t total[2] = {0, 0};
    size_t state_matched[2] = {0, 0};
    size_t state_total[2] = {0, 0};
    std::string differs;
    std::string table =
            "| scenario | starts | lines reproduced | share | without DEBUG lines | share | "
            "calibration file | facts of state reproduced (without DEBUG lines) |\n"
            "|---|---|---|---|---|---|---|---|\n";
    for (const std::string& scenario : spk::ReplayScenarios()) {
        spk::ReplayRow rows[2] = {Row(scenario, true), Row(scenario, false)};
        table += "| " + spk::ReplayName(scenario) + " | " + std::to_string(rows[0].starts) + " |";
        for (int form = 0; form < 2; ++form) {
            const spk::ReplayRow& row = rows[form];
            matched[form] += row.matched;
            total[form] += row.total;
            table += " " + std::to_string(row.matched) + " of " + std::to_string(row.total) +
                     " | " +
                     (row.total ? Share(row.matched, row.total, "%.1f%%") : "(no module line)") +
                     " |";
        }
        table += " " + rows[0].cal + " |";
        for (int form = 0; form < 2; ++form) {
            const spk::ReplayRow& row = rows[form];
            state_matched[form] += row.state_matched;
            state_total[form] += row.state_total;
            if (!row.first_state_divergence.empty()) differs += spk::ReplayName(scenario) + " ";
            table += (form == 0 ? " " : " (") + std::to_string(row.state_matched) + " of " +
                     std::to_string(row.state_total) +
                     (row.first_state_divergence.empty() ? "" : ", DIFFERS") +
                     (form == 0 ? "" : ")");
        }
        table += " |\n";
    }
    table += "| all | |";
    for (int form = 0; form < 2; ++form) {
        table += " " + std::to_string(matched[form]) + " of " + std::to_string(total[form]) +
                 " | " + Share(matched[form], total[form], "%.2f%%") + " |";
    }
    table += " | " + std::to_string(state_matched[0]) + " of " + std::to_string(state_total[0]) +
             " (" + std::to_string(state_matched[1]) + " of " + std::to_string(state_total[1]) +
             ") |\n";
    std::cout << table;
    ASSERT_GT(total[0], 0u);
    EXPECT_EQ(matched[0], total[0]) << table;
    EXPECT_EQ(matched[1], total[1]) << table;
    // The state the logs show, compared too: every fact reproduced, no fault the phone never had.
    EXPECT_EQ(differs, "") << table;
    EXPECT_EQ(state_matched[0], state_total[0]) << table;
    EXPECT_EQ(state_matched[1], state_total[1]) << table;
}

}  // namespace
