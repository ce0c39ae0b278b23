// The module's phases as timeline slices, from one of two sources: the system-tracing markers
// that the module sets on its own threads, or, where a run has none (a device log, a module built
// before it set them), what its threads log and do.
#pragma once

#include <string>
#include <vector>

#include "sim/trace.h"

namespace spkhost {

struct PhaseSlice {
    int tid = 0;
    double start_ms = 0;
    double end_ms = 0;
    std::string name;
    std::string args;  // JSON object text, empty for none
};

// True when the run holds any "atrace.begin".
bool HasPhaseMarkers(const std::vector<sim::trace::Event>& events);

// One slice per "atrace.begin", closed by the thread's next unmatched "atrace.end" (a slice left
// open ends at its thread's last event; an end without a begin is ignored). The slice keeps the
// marker's name, as a phone's system trace shows it, and its args give "n", its 1-based place
// among the slices of that name with the same parent on the same thread.
std::vector<PhaseSlice> PhasesFromMarkers(const std::vector<sim::trace::Event>& events);

// Without markers the module's two threads are recognised by what they log and do: bring-up is
// the calibration thread's life up to its closing line, a firmware-load attempt starts with the
// "cs35l41-load-protection-firmware-start" path, a calibration check with the "speaker" path and
// ends with the check's result line, a health pass starts with the logger set-up and ends with
// the heartbeat property, and its five cycles are cut at the first amplifier's enable-switch
// reads. A thread id is 0 when that thread was not found.
struct LoggedPhases {
    int calibration_tid = 0;
    int monitor_tid = 0;
    std::vector<PhaseSlice> slices;
};
LoggedPhases PhasesFromLogs(const std::vector<sim::trace::Event>& events);

}  // namespace spkhost
