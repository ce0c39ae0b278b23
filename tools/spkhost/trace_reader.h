// Reads a saved JSON Lines trace (spkhost --trace) back into trace events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace spkhost {

// Parses one trace line: an object with seq, t_ms, tid, ev and further fields (numbers, strings,
// booleans; arrays and objects are kept as raw JSON). False with *error set on malformed input.
bool ParseTraceLine(const std::string& line, sim::trace::Event* event, std::string* error);

// Reads a whole file; false with *error naming the line on the first malformed one.
bool ReadTraceFile(const std::string& path, std::vector<sim::trace::Event>* events,
                   std::string* error);
// The same, one event at a time, each handed to `each` and let go: for a reader that keeps what
// it makes of the events, not the events (a replay's trace of thousands of passes is hundreds of
// megabytes of them).
bool ForEachTraceEvent(const std::string& path,
                       const std::function<void(sim::trace::Event&&)>& each, std::string* error);

}  // namespace spkhost
