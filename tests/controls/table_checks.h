// Checks on the control table shared by the core's test suites.
#pragma once

#include "controls/controls.h"

namespace core_test {

inline bool AnyControlEntryLoaded() {
    for (uint32_t i = 0; i < CONTROL_COUNT; i++) {
        if (cs35l41_controls_entry_loaded(i)) return true;
    }
    return false;
}

}  // namespace core_test
