/*
 * Picks the clock for a run, starts the world on it, and later sums the run up in two lines. The
 * simulated clock can be refused before the start or fail during it; either way the run falls back
 * to the real clock, unless a schedule was given, which makes it an error. WorldStats measures
 * from the time StartWorld saves on success, so it belongs after it.
 */
#include "world_start.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "console.h"
#include "sim/trace.h"

namespace spkhost {
namespace {

int64_t g_started_ns = 0;

}  // namespace

bool StartWorld(Options* options, std::string* error) {
    sim::world::Options world;
    if (options->simulated_clock && !sim::world::CanSimulate()) {
        if (options->schedule) {
            *error = "this build cannot run the simulated clock (ThreadSanitizer keeps the real "
                     "clock), which --schedule needs";
            sim::world::Start(world);
            return false;
        }
        if (options->clock_given) {
            PrintError(
                    "spkhost: this build cannot run the simulated clock: running on the real "
                    "clock");
        }
        // Clearing this also skips the block below, so Start gets world as it was constructed.
        options->simulated_clock = false;
    }
    if (options->simulated_clock) {
        world.clock = sim::world::Clock::kSimulated;
        // Seed 0 is a valid schedule; without this flag it would look the same as no schedule,
        // which also gives 0.
        world.seeded = options->schedule.has_value();
        world.seed = options->schedule.value_or(0);
    }
    if (!sim::world::Start(world)) {
        // The build said it could simulate and then could not: the world stays on the real clock.
        if (options->schedule) {
            *error = "the simulated clock did not start, which --schedule needs";
            return false;
        }
        if (options->clock_given) {
            PrintError("spkhost: the simulated clock did not start: running on the real clock");
        }
        options->simulated_clock = false;
    }
    // Read after Start, once the clock is settled.
    g_started_ns = sim::world::MonotonicNs();
    return true;
}

std::string TraceStats() {
    return "spkhost: trace: " + std::to_string(sim::trace::Count()) + " events, at most " +
           std::to_string(sim::trace::PeakHeld()) + " held";
}

std::string WorldStats(const Options& options) {
    std::set<int> threads = sim::trace::Threads();
    char line[256];
    std::string schedule = options.schedule ? std::to_string(*options.schedule) : "none";
    // The division drops part milliseconds: 5230999999 ns prints as 5230 ms.
    std::snprintf(line, sizeof(line),
                  "spkhost: world: clock %s, schedule %s, threads %zu, switches %" PRIu64
                  ", %" PRId64 " ms",
                  sim::world::Simulated() ? "simulated" : "real", schedule.c_str(), threads.size(),
                  sim::world::Switches(), (sim::world::MonotonicNs() - g_started_ns) / 1000000);
    return line;
}

}  // namespace spkhost
