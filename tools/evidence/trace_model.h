// The second reader of the run model: a simulated run's trace. Its `log` events of the module's
// tags become the module's records, as a phone's log would show them (trailing line breaks
// dropped, as logcat drops them), so that a simulated run and a device log give the same model
// and can be compared record by record.
#pragma once

#include <vector>

#include "model_builder.h"
#include "sim/trace.h"

namespace evidence {

// Adds the trace's module lines in order, under process id `pid` (a trace has none), and counts
// them into *info.
void AddTraceEvents(const std::vector<sim::trace::Event>& events, int pid, ModelBuilder* builder,
                    SourceInfo* info);

}  // namespace evidence
