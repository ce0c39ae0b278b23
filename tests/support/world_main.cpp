// The main of every test program: starts the simulated world before GoogleTest makes anything,
// so that the module, the card and the host a test drives run on the simulated clock, one thread
// at a time (sim/world.h). Built twice: with SPK_TEST_CLOCK_SIMULATED for the suites that run on
// the simulated clock, without it for those whose tests are about real processes and real time
// (tests/CMakeLists.txt says which and why).
//
// The environment can change what a run uses:
//   SPK_CLOCK=real       the real clock, for a run that must be held against real threads
//   SPK_SCHEDULE=SEED    on the simulated clock, the seed that picks the next thread wherever
//                        threads give way (the order a failure was seen in, replayed)
// A build that cannot simulate (TSan, whose own interception of the same calls stays in charge)
// runs on the real clock whatever is asked.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "sim/world.h"

namespace {

#ifdef SPK_TEST_CLOCK_SIMULATED
constexpr bool kSuiteSimulated = true;
#else
constexpr bool kSuiteSimulated = false;
#endif

// The options the environment and the suite ask for; false (with a message) when they make no
// sense, so that a mistyped variable cannot quietly run the tests on another clock.
bool WorldOptions(sim::world::Options* options) {
    const char* clock = getenv("SPK_CLOCK");
    bool simulated = kSuiteSimulated;
    if (clock && *clock) {
        if (strcmp(clock, "real") == 0) {
            simulated = false;
        } else if (strcmp(clock, "simulated") != 0) {
            fprintf(stderr, "SPK_CLOCK must be real or simulated, not '%s'\n", clock);
            return false;
        }
    }
    options->clock = simulated ? sim::world::Clock::kSimulated : sim::world::Clock::kReal;
    const char* schedule = getenv("SPK_SCHEDULE");
    if (simulated && schedule && *schedule) {
        char* end = nullptr;
        errno = 0;
        unsigned long long seed = strtoull(schedule, &end, 10);
        if (errno != 0 || *end != '\0' || schedule[0] == '-') {
            fprintf(stderr, "SPK_SCHEDULE must be a seed (a decimal number), not '%s'\n", schedule);
            return false;
        }
        options->seeded = true;
        options->seed = seed;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::world::Options options;
    if (!WorldOptions(&options)) return 2;
    if (!sim::world::CanSimulate()) {
        // This build cannot simulate: the same tests run on the real clock.
        options.clock = sim::world::Clock::kReal;
        options.seeded = false;
    }
    if (!sim::world::Start(options) && options.clock == sim::world::Clock::kSimulated) {
        fprintf(stderr, "the simulated world did not start\n");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
