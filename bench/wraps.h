// Counters behind the linker wraps of the module's usleep and heap calls (bench/CMakeLists.txt).
// Only calls made by objects linked into the benchmark (the module's, the simulated host's) are
// seen; heap use inside shared libraries (libstdc++'s operator new included) is not.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace spkbench {

struct WrapCounts {
    uint64_t sleeps = 0;
    uint64_t slept_us = 0;
    uint64_t allocations = 0;  // malloc, calloc, realloc of a null pointer
    uint64_t allocated_bytes = 0;
};

WrapCounts Counts();
void ResetCounts();

}  // namespace spkbench
