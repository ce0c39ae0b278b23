// The replay's round trip over cut logs, every scenario and the demo together: the rows that
// replay_cut_logs_test leaves (CTest runs it first; a missing row is made again here), printed as
// the second table of docs/replay.md, one column per form a capture leaves a log in.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/replay_cut_forms.h"
#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

spk::ReplayRow Row(const std::string& scenario, const spk::CaptureForm& form) {
    spk::ReplayRow row;
    std::ifstream in(spk::CaptureRowsDir() + "/" + spk::ReplayName(scenario) + "." + form.name +
                     ".row");
    std::string line;
    if (std::getline(in, line) && spk::ParseReplayRow(line, &row)) return row;
    spk::TempDir dir;
    EXPECT_FALSE(dir.Create().empty());
    row = spk::ReplayRoundTrip(scenario, dir.path(), SPKHOST_PATH, true, form.apply);
    EXPECT_TRUE(row.error.empty()) << scenario << " " << form.name << ": " << row.error;
    return row;
}

std::string Cell(size_t matched, size_t total, const char* format) {
    if (total == 0) return "(no module line)";
    char share[32];
    std::snprintf(share, sizeof(share), format, 100.0 * static_cast<double>(matched) / total);
    return std::to_string(matched) + " of " + std::to_string(total) + " (" + share + ")";
}

TEST(ReplayCutTable, EveryScenarioAndTheDemoInEveryFormACaptureLeaves) {
    const std::vector<spk::CaptureForm>& forms = spk::CaptureForms();
    std::vector<size_t> matched(forms.size(), 0);
    std::vector<size_t> total(forms.size(), 0);
    std::string table = "| scenario |";
    std::string rule = "|---|";
    for (const spk::CaptureForm& f : forms) {
        table += std::string(" ") + f.column + " |";
        rule += "---|";
    }
    table += "\n" + rule + "\n";
    for (const std::string& scenario : spk::ReplayScenarios()) {
        table += "| " + spk::ReplayName(scenario) + " |";
        for (size_t k = 0; k < forms.size(); ++k) {
            spk::ReplayRow row = Row(scenario, forms[k]);
            matched[k] += row.matched;
            total[k] += row.total;
            table += " " + Cell(row.matched, row.total, "%.1f%%") + " |";
        }
        table += "\n";
    }
    table += "| all |";
    for (size_t k = 0; k < forms.size(); ++k) {
        table += " " + Cell(matched[k], total[k], "%.2f%%") + " |";
        EXPECT_GT(total[k], 0u) << forms[k].name;
    }
    std::cout << table + "\n";
}

}  // namespace
