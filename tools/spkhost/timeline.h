// Converts a run's trace into the Chrome trace-event JSON format that the Perfetto UI and
// chrome://tracing open: a track per thread, slices for bring-up, firmware-load attempts,
// calibration checks, health passes and their cycles, event callbacks and dumps; instants for
// route changes, control writes, PCM operations and log lines; counters per amplifier for the
// published impedance, temperature and excursion.
#pragma once

#include <string>
#include <vector>

#include "sim/trace.h"

namespace spkhost {

// The whole timeline as one JSON document.
std::string TimelineJson(const std::vector<sim::trace::Event>& events);

// Writes TimelineJson(events) to path; false with *error set when the file cannot be written.
bool WriteTimeline(const std::vector<sim::trace::Event>& events, const std::string& path,
                   std::string* error);

}  // namespace spkhost
