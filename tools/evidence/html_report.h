// The HTML report of a run: one self-contained page (no script, no network, no external font or
// stylesheet) with, per module start, the summary and the per-speaker verdict, a plot per speaker
// (impedance against its calibrated resistance, temperature and excursion across the health
// passes), the bring-up attempts, the calibration records, the passes, the events, the services
// and the error table. Everything taken from the run is HTML-escaped: a log is outside input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run_model.h"
#include "start_digest.h"
#include "text_sink.h"

namespace evidence {

// One speaker's verdict as the caller's rule gave it (the same rule as the console summary).
struct SpeakerVerdict {
    int amp = -1;
    bool flagged = false;
    std::string text;  // "ok: ..." or "FLAG: ...", as the console prints it after "verdict for ..."
    // The calibrated resistance the verdict compared with (ohm), drawn as the plot's reference
    // line; 0 when it had none, and the plot then takes the start's own record if there is one.
    double calibrated_ohm = 0;
    // False when the verdict had no measured impedance to judge (no health pass): not flagged,
    // and not shown as ok either.
    bool measured = true;
};

struct ReportInput {
    std::string title;  // what the page is of ("spkhost run of data/demo.scn")
    const Run* run = nullptr;
    // By module start (index in run->starts): the verdict of each of its speakers. A start
    // without an entry shows no verdict lines.
    std::vector<std::vector<SpeakerVerdict>> verdicts;
    double deviation_percent = 15.0;  // the threshold the verdicts used, shown with them
};

// The whole page. An input without a run gives a page that says so.
std::string HtmlReport(const ReportInput& input);
// The same page written to `sink` as it is produced.
void WriteHtmlReport(const ReportInput& input, TextSink* sink);

// The page written as a read goes: the head, the sources and the overview of every start (from
// the digests of a first read) when made, then each start's section as it is given (a start of
// `run` at `index` in the whole run, in any order), then Finish. A page of more than `most_full`
// starts would be too large for a browser: it says so, shows that many in full (the failing ones
// first: a speaker flagged or a bring-up failed, then the last start, then the earliest) and sums
// up the others in the overview, one row per run of starts with the same outcome. `digests` and
// `verdicts` (by index) must outlive it.
class ReportStream {
  public:
    ReportStream(const std::string& title, const std::vector<SourceInfo>& sources,
                 uint64_t records_read, const std::vector<StartDigest>* digests,
                 const std::vector<std::vector<SpeakerVerdict>>* verdicts, double deviation_percent,
                 TextSink* sink, size_t most_full = kReportMostFull);
    ~ReportStream();
    void Start(const Run& run, const ModuleStart& s, size_t index);
    void Finish();
    static constexpr size_t kReportMostFull = 100;

  private:
    const std::vector<SpeakerVerdict>* Verdicts(size_t index) const;
    const std::vector<std::vector<SpeakerVerdict>>* verdicts_;
    double deviation_;
    TextSink* sink_;
    std::vector<bool> full_;
    std::vector<size_t> order_;  // the starts shown in full, as the overview lists them
    std::vector<size_t> lead_;   // the failing starts, by index
    bool reorder_ = false;
    std::FILE* spool_ = nullptr;
};

// Writes HtmlReport(input) to path (replaced). False with *error when it cannot be written.
bool WriteHtmlReport(const ReportInput& input, const std::string& path, std::string* error);

}  // namespace evidence
