// `spkhost fleet make DIR N [--seed S]`: N bugreports of a made-up fleet, the same for the same
// seed, for the bench and the tests. Each is mostly other processes' lines with a few module
// starts; a share of the devices have a speaker that drifts from its calibration build by build,
// an amplifier whose calibration the firmware refuses, a control that never appears, a DSP that
// stops, or failing current-limit writes. Most are bugreport zips (in one folder per device),
// some bugreport texts, some plain logcat captures.
#pragma once

#include <cstdint>
#include <string>

namespace fleet {

struct MakeOptions {
    uint64_t seed = 1;
    int files = 0;
    int other_lines = 4000;  // other processes' lines per file, about (each file varies)
    int damaged = 0;         // of the files, the last ones written as truncated zips
};

// Writes the files under `dir` (made when missing). False with *error when one cannot be written.
bool MakeFleet(const std::string& dir, const MakeOptions& options, std::string* error);

}  // namespace fleet
