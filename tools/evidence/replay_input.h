// The records one start's replay reads and is compared with. A log can hold another HAL process
// beside the start's own (a restart that overlaps the old process, two captures merged): only the
// start's own pid takes part. A layout without thread ids (-v time, -v brief) gets each line on
// its thread by what the line is. A line logd's chatty reported as repeated is there as often as
// the phone logged it, each copy marked restored (the comparison leaves those out).
#pragma once

#include <cstddef>

#include "run_model.h"

namespace evidence {

struct ReplayInput {
    Run run;           // the log's model, rebuilt without the other processes' lines of the starts
    size_t start = 0;  // the first start in run
    size_t count = 1;  // the starts replayed: run.starts[start] to run.starts[start + count - 1]
    bool threads_from_lines = false;  // the log has no thread ids: placed by what each line is
    size_t unplaced = 0;              // of those, lines no thread is known for (left on the host)
    size_t restored = 0;              // copies of lines chatty compressed
    bool restored_capped = false;     // chatty counted more than the replay restores
    uint64_t suppressed = 0;          // lines chatty dropped from the starts (their counts)
};

// The most copies restored for one start: a count in a log must not size the replay.
constexpr size_t kMostRestored = 4096;

// The input for run.starts[first] to run.starts[last], starts of one process (last >= first,
// both valid): a process's starts are replayed in one scenario.
ReplayInput ReplayInputFor(const Run& run, size_t first, size_t last);
// The same, taking the run's records (moved, not copied: a start can be hundreds of thousands of
// lines) and letting its starts' passes and events go (the rebuilt model holds them again); the
// rest of the run's starts and its sources stay as they were.
// `pass_values` false: the rebuilt passes keep no speaker's values (ModelBuilder::set_pass_values),
// for a caller that lets them go anyway.
ReplayInput ReplayInputFor(Run* run, size_t first, size_t last, bool pass_values = true);

// The scenario's writer and the check read a replayed run's records and what each start's
// bring-up told, not the passes and events the model made of the records: those are let go
// before the scenario is written (a start of 24,000 passes holds tens of megabytes of them).
void LetPassesAndEventsGo(Run* run);

}  // namespace evidence
