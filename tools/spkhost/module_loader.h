// Loads the module as the host HAL does: dlopen, then the descriptor by name, tag and version.
#pragma once

#include <string>

#include "host/platform_ext_aud_module.h"

namespace spkhost {

// The module's descriptor, or null with *error saying what was wrong (no library, no symbol, a
// wrong tag or version, a missing entry point). The library stays loaded for the process' life:
// the module's threads and exported objects must outlive every call into it.
const PlatformExtAudModule* LoadModule(const std::string& path, std::string* error);

}  // namespace spkhost
