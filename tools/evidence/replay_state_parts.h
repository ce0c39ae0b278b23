// The parts of the replay's state check (replay_state.cpp, replay_state_properties.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay_state.h"
#include "run_model.h"

namespace evidence {
namespace replay_state {

// "P tag: message", a multi-line message on one line.
std::string LineText(const ModuleRecord& r);

// Records the first divergence; later ones are left out.
void Diverge(StateComparison* c, uint64_t log_line, std::string log_text, uint64_t replay_line,
             std::string replay_text);

// The health properties the log's values make against those the run published.
void CompareProperties(const std::vector<ModuleRecord>& log, size_t first, size_t end,
                       const std::vector<StartBounds>& starts, const std::vector<StateEvent>& run,
                       StateComparison* c);

}  // namespace replay_state
}  // namespace evidence
