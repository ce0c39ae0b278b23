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

// Compares the state facts of log[log_first, log_end) with the replay's trace (every event of its
// run, in order; a trace line is its index + 1). Lines restored from chatty's counts take no part.
StateComparison CompareReplayState(const std::vector<ModuleRecord>& log, size_t log_first,
                                   size_t log_end, const std::vector<sim::trace::Event>& trace);

}  // namespace evidence
