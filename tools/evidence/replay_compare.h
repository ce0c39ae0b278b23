// The check of a replay: the module's own lines of the phone's run against those of the replay's
// run, message text per tag, in order per thread role (timestamps, pids and tids are ignored), and
// the host calls' places among the monitor's health passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay_threads.h"
#include "run_model.h"

namespace evidence {

// The module's log tags, exact names.
bool IsReplayModuleTag(const std::string& tag);

struct ReplayLineRef {
    uint64_t line = 0;  // source line (log) or trace line (replay); 0 when there is none
    std::string role;   // "host", "bring-up", "monitor"
    std::string text;   // "P tag: message" (a multi-line message on one line, '|' between)
};

struct ReplayComparison {
    size_t total = 0;    // the log's lines that take part (its start, at the priorities it shows)
    size_t matched = 0;  // of which the replay reproduced, in order
    size_t replay_lines = 0;
    bool diverged = false;
    ReplayLineRef log_line;     // the first log line not reproduced
    ReplayLineRef replay_line;  // the replay's line at that point (none when it had ended)
    // Lines the replay logged among those it reproduced (at the priorities the log shows, on the
    // thread that logged them) that the log does not have: a fault the phone never had shows as
    // lines of its own even when every line of the log is there. The replay's lines before its
    // first reproduced line and after its last on a thread are not counted: the log may begin
    // late or end early.
    size_t extra = 0;
    ReplayLineRef extra_line;  // the first of them, in the replay's order
    // Why log_line was not reproduced when the replay has it: a host call out of order with the
    // monitor's passes. Empty when the line itself is missing.
    std::string why;
    double Share() const { return total == 0 ? 1.0 : static_cast<double>(matched) / total; }
};

// Compares log[log_first, log_end) with the whole of replay. Lines of the replay below the lowest
// priority the log shows are left out (a log captured without DEBUG lines compares without them).
ReplayComparison CompareReplay(const std::vector<ModuleRecord>& log, size_t log_first,
                               size_t log_end, const std::vector<ModuleRecord>& replay);

}  // namespace evidence
