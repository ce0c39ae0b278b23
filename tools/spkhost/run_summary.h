// The reconstructed run's text summary: per module start the bring-up story, the health passes,
// the events, the services, the errors, then the per-speaker verdict with the same rule as the
// closing summary of a simulated run.
#pragma once

#include <string>
#include <vector>

#include "evidence/html_report.h"
#include "evidence/run_model.h"
#include "evidence/text_sink.h"

namespace spkhost {

std::string RunSummaryText(const evidence::Run& run, double deviation_percent);
// The same text written to `sink` as it is produced.
void WriteRunSummary(const evidence::Run& run, double deviation_percent, evidence::TextSink* sink);

// The verdicts of every start, in one walk over the run.
std::vector<std::vector<evidence::SpeakerVerdict>> RunVerdicts(const evidence::Run& run,
                                                               double deviation_percent);

// The summary of one parsed dump.
std::string DumpSummaryText(const evidence::DumpReport& dump);

}  // namespace spkhost
