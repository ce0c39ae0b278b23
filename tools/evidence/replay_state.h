// The check of a replay's state: what the phone's log shows of the card, the routes and the PCMs
// (each failed lookup, write and read by control name, each failed route path, each failed PCM
// open or start by device, each current limit read back, the health properties its values make)
// against what the simulated card, host and properties saw in the replay's run (its trace). The
// faults the replay injected must each have fired, on a control, path or device the log names. A
// fact the log does not show is not compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run_model.h"
#include "sim/trace.h"

namespace evidence {

// What failed, or what a fault makes fail.
enum class StateKind {
    kLookup,
    kWrite,
    kRead,
    kPcmOpen,
    kPcmStart,
    kRoute,
    kMixerOpen,
    kEventFree,  // the host's free of an event client ("usecase", "common")
};

// What the check keeps of one event of the replay's trace: a failure the card or host gave, a
// fault the scenario injected or cleared, a current limit written or read back, a property set.
struct StateEvent {
    enum class What { kFailure, kInject, kClear, kLimitWrite, kLimitRead, kProperty };
    What what = What::kFailure;
    StateKind kind = StateKind::kWrite;
    std::string name;  // control or path; the limit written or read ("2.50A", "2.50")
    int device = -1;   // PCM device
    int64_t ret = 0;
    uint64_t line = 0;           // the trace's line
    uint64_t scenario_line = 0;  // kInject: the command's line and text; kProperty: the value
    std::string text;
};

// Fills *out from one trace event (at trace line `line`); false for an event the check does not
// read, which need not be kept.
bool StateEventOf(const sim::trace::Event& e, uint64_t line, StateEvent* out);

// The events of a trace that the check reads, as they come; a property set again to the value it
// holds is left out (the monitor publishes every pass, mostly the same values).
class StateEvents {
  public:
    void Add(const sim::trace::Event& e, uint64_t line);
    const std::vector<StateEvent>& events() const { return events_; }

  private:
    std::vector<StateEvent> events_;
    std::map<std::string, std::string> properties_;
};

// Where a start of the compared stretch begins, and whether its beginning is in the log (init
// clears what the monitor stores, so the log then knows every speaker's value).
struct StartBounds {
    size_t first_record = 0;
    bool begins = false;
};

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

// Compares the state facts of log[log_first, log_end), the starts of which `starts` gives in
// order, with the replay's events, in trace order. Lines restored from chatty's counts take no
// part. Without `starts`, no property is compared.
StateComparison CompareReplayState(const std::vector<ModuleRecord>& log, size_t log_first,
                                   size_t log_end, const std::vector<StateEvent>& run,
                                   const std::vector<StartBounds>& starts = {});

}  // namespace evidence
