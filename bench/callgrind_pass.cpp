// One health pass on four amplifiers, for valgrind --tool=callgrind (scripts/bench), which counts
// the instructions of the two analysis functions and everything they call.
#include <cstdio>

#include "bench_rig.h"

int main() {
    spkbench::Rig rig{spkbench::RigOptions(4)};
    if (rig.InitAndWaitReady() != 0) {
        std::fprintf(stderr, "callgrind_pass: init failed\n");
        return 1;
    }
    rig.Pass();  // loads the controls
    rig.Pass();  // the measured one: callgrind collects both, scripts/bench halves the count
    return 0;
}
