// Seeded random scenarios in the scenario language: a card and host set-up, one or two module
// starts with their events, service calls, health passes and an occasional fault, as the project's
// own scenarios use them. The same seed gives the same text, on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace spk {

std::string GenerateScenario(uint32_t seed);

}  // namespace spk
