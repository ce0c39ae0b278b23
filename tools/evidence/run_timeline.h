// The reconstructed run as a Chrome trace-event JSON document (the format of spkhost --timeline,
// which ui.perfetto.dev opens): one process per module start's pid, a track per thread id the log
// shows, slices for bring-up, its attempts and calibration checks, health passes and event
// callbacks, instants for the module's lines, counters per speaker for impedance, temperature and
// excursion. A log does not show the five cycles of a pass, so the passes have no cycle slices.
#pragma once

#include <string>

#include "run_model.h"

namespace evidence {

std::string RunTimelineJson(const Run& run);

}  // namespace evidence
