// Shared set-up of the fuzz targets: a quiet log and a private scratch directory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace spkfuzz {

// Sends liblog and libbase output nowhere (the module logs on every path; printing would dominate
// the time of a run) and switches the trace recorder off.
void Quiet();
// A directory private to this process, created on first use.
const std::string& ScratchDir();
// Writes bytes to path (replacing it); false on failure.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace spkfuzz
