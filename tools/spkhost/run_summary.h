// The reconstructed run's text summary: per module start the bring-up story, the health passes,
// the events, the services, the errors, then the per-speaker verdict with the same rule as the
// closing summary of a simulated run.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "evidence/html_report.h"
#include "evidence/run_model.h"
#include "evidence/start_digest.h"
#include "evidence/text_sink.h"

namespace spkhost {

// The verdicts of the starts, in their order, from the starts' digests: a speaker's calibrated
// resistance is its start's record, else the latest one of any start; its values are the last
// its module published by then (the health properties persist across starts).
class VerdictInputs {
  public:
    explicit VerdictInputs(const std::vector<evidence::StartDigest>* digests);
    // The verdict lines of digests[index] appended to *out (and each verdict to *verdicts when
    // not null). Cheapest when called with rising indices.
    void Text(size_t index, double deviation_percent, std::string* out,
              std::vector<evidence::SpeakerVerdict>* verdicts = nullptr);

  private:
    void Through(size_t index);
    const std::vector<evidence::StartDigest>* digests_;
    std::array<std::optional<double>, 4> latest_cal_;
    std::array<evidence::StartDigest::Values, 4> published_;
    size_t through_ = 0;  // digests [0, through_) are in published_
};

// The summary written start by start: the head (sources, the number of starts) when made, then
// each start's part as it is given, in order. `digests` (every start's, in order) must outlive
// it; `sources` are the whole input's.
class SummaryStream {
  public:
    SummaryStream(const std::vector<evidence::SourceInfo>& sources,
                  const std::vector<evidence::StartDigest>* digests, double deviation_percent,
                  evidence::TextSink* sink);
    // `s` is a start of `run`, digests[index] its digest.
    void Start(const evidence::Run& run, const evidence::ModuleStart& s, size_t index);

  private:
    VerdictInputs verdicts_;
    double deviation_;
    evidence::TextSink* sink_;
};

std::vector<evidence::StartDigest> RunDigests(const evidence::Run& run);
std::vector<std::vector<evidence::SpeakerVerdict>> DigestVerdicts(
        const std::vector<evidence::StartDigest>& digests, double deviation_percent);

std::string RunSummaryText(const evidence::Run& run, double deviation_percent);
// The same text written to `sink` as it is produced.
void WriteRunSummary(const evidence::Run& run, double deviation_percent, evidence::TextSink* sink);

// The verdicts of every start, in one walk over the run.
std::vector<std::vector<evidence::SpeakerVerdict>> RunVerdicts(const evidence::Run& run,
                                                               double deviation_percent);

// The summary of one parsed dump.
std::string DumpSummaryText(const evidence::DumpReport& dump);

}  // namespace spkhost
