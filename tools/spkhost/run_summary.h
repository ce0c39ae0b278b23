// The reconstructed run's text summary: per module start the bring-up story, the health passes,
// the events, the services, the errors, then the per-speaker verdict with the same rule as the
// closing summary of a simulated run.
#pragma once

#include <string>

#include "evidence/run_model.h"

namespace spkhost {

std::string RunSummaryText(const evidence::Run& run, double deviation_percent);

// The summary of one parsed dump.
std::string DumpSummaryText(const evidence::DumpReport& dump);

}  // namespace spkhost
