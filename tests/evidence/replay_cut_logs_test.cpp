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
#include <vector>

#include "support/replay_cut_forms.h"
#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

// The cases that fall short, each with what the log lacks (docs/replay.md says the same). One
// that comes to reproduce every line fails here, so that it leaves the list and the page.
struct Short {
    const char* scenario;
    const char* form;
    const char* why;
};
const std::vector<Short> kFallsShort = {};

const Short* FallsShort(const std::string& scenario, const std::string& form) {
    for (const Short& s : kFallsShort) {
        if (spk::ReplayName(scenario) == s.scenario && form == s.form) return &s;
    }
    return nullptr;
}

using Case = std::tuple<std::string, std::string>;  // scenario, form

class ReplayCutLogs : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayCutLogs, EveryLineTheLogKeptIsReproduced) {
    const auto& [scenario, form] = GetParam();
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    spk::ReplayRow row = spk::ReplayRoundTrip(scenario, dir.path(), SPKHOST_PATH, true,
                                              spk::CaptureFormNamed(form).apply);
    ASSERT_TRUE(row.error.empty()) << row.error;
    mkdir(spk::CaptureRowsDir().c_str(), 0755);
    std::ofstream(spk::CaptureRowsDir() + "/" + spk::ReplayName(scenario) + "." + form + ".row")
            << spk::FormatReplayRow(row) << "\n";
    std::cout << spk::FormatReplayRow(row) << "\n";
    if (const Short* s = FallsShort(scenario, form)) {
        EXPECT_LT(row.matched, row.total) << "reproduced now (" << s->why << ")";
        EXPECT_FALSE(row.first_divergence.empty());
        return;
    }
    EXPECT_EQ(row.matched, row.total) << row.first_divergence;
    EXPECT_EQ(row.first_state_divergence, "");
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
    for (const spk::CaptureForm& f : spk::CaptureForms()) names.push_back(f.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReplayCutLogs,
                         ::testing::Combine(::testing::ValuesIn(spk::ReplayScenarios()),
                                            ::testing::ValuesIn(FormNames())),
                         CaseName);

}  // namespace
