// The simulated world as spkhost starts it: the clock and the schedule its options ask for.
#pragma once

#include <string>

#include "options.h"
#include "sim/world.h"

namespace spkhost {

// Starts the world with the clock and seed of *options; call it before the process makes a
// thread. A build that cannot simulate (ThreadSanitizer) runs on the real clock instead and says
// so on standard error when --clock simulated was asked for; options->simulated_clock then tells
// the clock that runs. False with *error when a seed was given to such a build: a seed means
// nothing without the simulated clock.
bool StartWorld(Options* options, std::string* error);

// One line about the world at the end of a run: "spkhost: world: clock simulated, schedule 7,
// threads 6, switches 812, 5230 ms": the clock, the seed (or "none"), how many threads left an
// event in the trace, how many times the world handed the run from one thread to another, and
// the world's time since the start.
// One line about the trace at the end of a run: "spkhost: trace: 5210 events, at most 812 held".
// The recorder lets go of what no reader needs, so that the most held follows what the run's
// checks look back over, not the run's length.
std::string TraceStats();

std::string WorldStats(const Options& options);

}  // namespace spkhost
