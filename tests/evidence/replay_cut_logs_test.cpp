// The replay's round trip on logs as captures leave them: cut at the end (the capture stopped
// while the module still ran), cut at the beginning (the phone's buffer had already dropped the
// start of the run), in two layouts in one file (threadtime, then `-v time`), and without
// bring-up's closing line. One test per scenario and form, so that ctest -j spreads them; each
// leaves its row for ReplayCutTable, which prints the table of docs/replay.md.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/phone_log_variants.h"
#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

struct Form {
    const char* name;
    const char* column;  // the table's heading
    std::string (*apply)(const std::string& log);
};

const Form kForms[] = {
        {"end", "cut at the end (first half of the lines)",
         [](const std::string& log) {
             std::vector<std::string> lines = SplitLines(log);
             return JoinLines(lines, 0, lines.size() / 2);
         }},
        {"beginning", "cut at the beginning (first eighth gone)",
         [](const std::string& log) {
             std::vector<std::string> lines = SplitLines(log);
             return JoinLines(lines, lines.size() / 8, lines.size());
         }},
        {"layouts", "threadtime, then -v time",
         [](const std::string& log) {
             // A capture's layout changes between captures, never inside a multi-line message
             // (whose later lines begin with a blank after the tag).
             std::vector<std::string> lines = SplitLines(log);
             size_t half = lines.size() / 2;
             while (half < lines.size() && lines[half].find(":  ") != std::string::npos) ++half;
             return JoinLines(lines, 0, half) +
                    spk::WithoutThreadIds(JoinLines(lines, half, lines.size()), false);
         }},
        {"no_bringup_end", "without bring-up's closing line",
         [](const std::string& log) {
             std::string out;
             for (const std::string& line : SplitLines(log)) {
                 if (line.find("cs35l41_apply_calibration_thread: ret:") == std::string::npos) {
                     out += line + "\n";
                 }
             }
             return out;
         }},
};

const Form& FormNamed(const std::string& name) {
    for (const Form& f : kForms) {
        if (name == f.name) return f;
    }
    std::abort();
}

std::string RowsDir() {
    return std::string(SPK_BINARY_DIR) + "/replay_cut_logs";
}

using Case = std::tuple<std::string, std::string>;  // scenario, form

class ReplayCutLogs : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayCutLogs, EveryLineTheLogKeptIsReproduced) {
    const auto& [scenario, form] = GetParam();
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row =
            spk::ReplayRoundTrip(scenario, dir.path(), SPKHOST_PATH, true, FormNamed(form).apply);
    ASSERT_TRUE(row.error.empty()) << row.error;
    mkdir(RowsDir().c_str(), 0755);
    std::ofstream(RowsDir() + "/" + spk::ReplayName(scenario) + "." + form + ".row")
            << spk::FormatReplayRow(row) << "\n";
    std::cout << spk::FormatReplayRow(row) << "\n";
    EXPECT_EQ(row.matched, row.total) << row.first_divergence;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = spk::ReplayName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::vector<std::string> FormNames() {
    std::vector<std::string> names;
    for (const Form& f : kForms) names.push_back(f.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReplayCutLogs,
                         ::testing::Combine(::testing::ValuesIn(spk::ReplayScenarios()),
                                            ::testing::ValuesIn(FormNames())),
                         CaseName);

}  // namespace
