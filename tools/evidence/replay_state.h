// The check of a replay's state: what the phone's log shows of the card, the routes and the PCMs
// (each failed lookup, write and read by control name, each failed route path, each failed PCM
// open or start by device, each current limit read back) against what the simulated card and host
// saw in the replay's run (its trace). The faults the replay injected must each have fired, on a
// control, path or device the log names. A fact the log does not show is not compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_model.h"
#include "sim/trace.h"

namespace evidence {

// What failed, or what a fault makes fail.
enum class StateKind { kLookup, kWrite, kRead, kPcmOpen, kPcmStart, kRoute, kMixerOpen };

// What the check keeps of one event of the replay's trace: a failure the card or host gave, a
// fault the scenario injected or cleared, a current limit written or read back.
struct StateEvent {
    enum class What { kFailure, kInject, kClear, kLimitWrite, kLimitRead };
    What what = What::kFailure;
    StateKind kind = StateKind::kWrite;
    std::string name;  // control or path; the limit written or read ("2.50A", "2.50")
    int device = -1;   // PCM device
    int64_t ret = 0;
    uint64_t line = 0;           // the trace's line
    uint64_t scenario_line = 0;  // kInject: the command's line and text
    std::string text;
};

// Fills *out from one trace event (at trace line `line`); false for an event the check does not
// read, which need not be kept.
bool StateEventOf(const sim::trace::Event& e, uint64_t line, StateEvent* out);

struct StateComparison {
    size_t facts = 0;       // the log's facts of state compared
    size_t reproduced = 0;  // of which the replay's run showed
    size_t injected = 0;    // faults the replay's scenario injected
    bool diverged = false;
    // The first divergence: the log's line (0 with `log_text` saying what the log lacks) and the
    // trace line of what the run did (0 with `replay_text` saying what the run lacks).
    uint64_t log_line = 0;
    std::string log_text;
    uint64_t replay_line = 0;
    std::string replay_text;
};

// Compares the state facts of log[log_first, log_end) with the replay's events, in trace order.
// Lines restored from chatty's counts take no part.
StateComparison CompareReplayState(const std::vector<ModuleRecord>& log, size_t log_first,
                                   size_t log_end, const std::vector<StateEvent>& run);

}  // namespace evidence
