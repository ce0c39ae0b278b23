// The reconstructed run as a Chrome trace-event JSON document (the format of spkhost --timeline,
// which ui.perfetto.dev opens): one process per module start's pid, a track per thread id the log
// shows, slices for bring-up, its attempts and calibration checks, health passes and event
// callbacks, instants for the module's lines, counters per speaker for impedance, temperature and
// excursion. A log does not show the five cycles of a pass, so the passes have no cycle slices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run_model.h"
#include "start_digest.h"
#include "text_sink.h"

namespace evidence {

std::string RunTimelineJson(const Run& run);
void WriteRunTimeline(const Run& run, TextSink* sink);

// A timeline with more events than this is too large for a browser to open (about 150 bytes an
// event): beyond it the starts that matter are shown in full and the others as one slice each.
constexpr uint64_t kTimelineMostEvents = 400000;

// Which starts (by index in `digests`) a timeline shows in full: all of them when they fit in
// kTimelineMostEvents, else the failing ones first (`failing`, by index), then the last start,
// then the others from the first on, as long as they fit.
std::vector<bool> TimelineStarts(const std::vector<StartDigest>& digests,
                                 const std::vector<bool>& failing);

// The timeline written as a read goes: each module line's instant as it is read (Record, from
// ModelBuilder::set_on_record), each start's slices and counters when it is done (Start, from
// set_retire), in any order (the viewer orders events by time). `origin_ms` is the earliest
// time of the whole input; `full` (by start number - 1) the starts shown in full.
class TimelineStream {
  public:
    TimelineStream(double origin_ms, const std::vector<StartDigest>* digests,
                   const std::vector<bool>& full, TextSink* sink);
    ~TimelineStream();
    void Record(const ModuleRecord& record, const ModuleStart& start);
    void Start(const Run& part, const ModuleStart& start);
    // Ends the document, saying in it what was summarised or left out.
    void Finish();
    // What Finish says, "" when the timeline holds everything.
    std::string Note() const;
    // The most line instants one timeline holds.
    static constexpr uint64_t kMostLines = 250000;

  private:
    bool Full(int number) const;
    struct State;
    std::unique_ptr<State> state_;
    const std::vector<StartDigest>* digests_;
    std::vector<bool> full_;
    uint64_t lines_ = 0;
    uint64_t lines_left_out_ = 0;
    size_t summarised_ = 0;
};

}  // namespace evidence
