// The replay's round trip for one scenario: spkhost runs it (DEBUG lines on), its console output
// is rewritten the way a phone gives it, and `spkhost replay --check` replays every module start
// of that log. Used by the per-scenario tests and by the table over all of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace spk {

struct ReplayRow {
    std::string scenario;  // as given ("tests/scenarios/x.scn")
    int starts = 0;        // module starts in the log
    size_t matched = 0;    // module lines reproduced, over every start
    size_t total = 0;
    // The calibration file: "same" (rebuilt byte for byte), "partial" (the log shows only some
    // records), "-" (the scenario places none), or "DIFFERENT".
    std::string cal = "-";
    std::string first_divergence;  // of the first start that diverged, "" when none did
    // The facts of state the log shows (failed lookups, writes, reads, paths and PCMs, limits
    // read back) and how many the replays reproduced; the first state divergence, "" when none.
    size_t state_matched = 0;
    size_t state_total = 0;
    std::string first_state_divergence;
    // Lines the replays logged among those they reproduced that the log does not have, and the
    // first of them ("" when none).
    size_t extra = 0;
    std::string first_extra;
    std::string error;  // a step that did not run
};

// Every tests/scenarios/*.scn, sorted, then data/demo.scn.
std::vector<std::string> ReplayScenarios();

// Runs the round trip of `scenario` with the spkhost at `spkhost`, in `dir` (a scratch folder);
// `debug_lines` false takes the console without DEBUG lines, as a phone that filters them gives.
// `transform`, when given, changes the phone's log before it is read and replayed (a capture cut
// short, another layout for part of it).
ReplayRow ReplayRoundTrip(const std::string& scenario, const std::string& dir,
                          const std::string& spkhost, bool debug_lines = true,
                          const std::function<std::string(const std::string&)>& transform = {});

// One line of the table, and its parsing back ("name matched total starts cal state_matched
// state_total state", state "same" or "DIFFERS").
std::string FormatReplayRow(const ReplayRow& row);
bool ParseReplayRow(const std::string& line, ReplayRow* row);

// The scenario's short name ("monitor_pass_values", "demo").
std::string ReplayName(const std::string& scenario);

}  // namespace spk
