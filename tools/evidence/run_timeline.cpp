/*
 * Turns a run into trace-event JSON in one of two ways. WriteRunTimeline walks a run held whole in
 * memory, while TimelineStream is fed lines and finished starts and keeps only thread ids and
 * counts between calls. Both share ThreadNames, Slices and Line, which format through one Writer
 * that measures time from a common origin. For the stream, TimelineStarts can pick beforehand
 * which starts get full detail. A start's Record calls must come before its Start call, which
 * names the threads they gathered, and Finish must come last because it closes the JSON.
 */
#include "run_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "run_json.h"

namespace evidence {
namespace {

// Each event is written with the separator in front of it, never behind, so the writer needs no
// knowledge of whether another follows. Done has to be called once, after the last event, or the
// array stays open.
class Writer {
  public:
    Writer(double origin_ms, TextSink* sink) : origin_(origin_ms), sink_(sink) {}

    // Adding 0.5 before the cast, which truncates, rounds to the nearest microsecond: with origin
    // 1000, a time of 1002.3456 ms gives 2345.6 + 0.5, so 2346. This rounding holds only for times
    // not before the origin, so the origin must be the earliest time.
    long long Us(double t_ms) const {
        return static_cast<long long>((t_ms - origin_) * 1000.0 + 0.5);
    }

    void Meta(int pid, int tid, const char* what, const std::string& name) {
        Push("{\"ph\":\"M\",\"name\":\"" + std::string(what) +
             "\",\"ts\":0,\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
             ",\"args\":{\"name\":" + JsonString(name) + "}}");
    }
    // `args` is inserted as it is, so it must already be a complete JSON object; `name` is quoted
    // here.
    void Slice(int pid, int tid, double begin, double end, const std::string& name,
               const std::string& args = "{}") {
        long long ts = Us(begin);
        // The length is taken between the two rounded times, so a slice ends where Us puts its
        // end. The minimum of 1 gives a width to slices whose begin and end are equal, as for
        // events, and covers an end before the begin.
        long long dur = std::max<long long>(Us(end) - ts, 1);
        Push("{\"ph\":\"X\",\"name\":" + JsonString(name) + ",\"ts\":" + std::to_string(ts) +
             ",\"dur\":" + std::to_string(dur) + ",\"pid\":" + std::to_string(pid) +
             ",\"tid\":" + std::to_string(tid) + ",\"args\":" + args + "}");
    }
    void Instant(int pid, int tid, double t, const std::string& name, const std::string& args) {
        Push("{\"ph\":\"i\",\"s\":\"t\",\"name\":" + JsonString(name) +
             ",\"ts\":" + std::to_string(Us(t)) + ",\"pid\":" + std::to_string(pid) +
             ",\"tid\":" + std::to_string(tid) + ",\"args\":" + args + "}");
    }
    void Counter(int pid, int tid, double t, const std::string& name, double value) {
        // JSON has no infinity or NaN: such a value is no counter sample, as in the simulated
        // run's timeline.
        if (!std::isfinite(value)) return;
        char num[64];
        std::snprintf(num, sizeof(num), "%.6f", value);
        Push("{\"ph\":\"C\",\"name\":" + JsonString(name) + ",\"ts\":" + std::to_string(Us(t)) +
             ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
             ",\"args\":{\"value\":" + num + "}}");
    }
    // Ends the document; `note`, when not empty, is said in its otherData.
    void Done(const std::string& note) {
        // With no event written the opening is still due, so an empty run also yields a complete
        // document with an empty array.
        sink_->Put(first_ ? "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n" : "\n");
        sink_->Put("]");
        if (!note.empty()) sink_->Put(",\"otherData\":{\"note\":" + JsonString(note) + "}");
        sink_->Put("}\n");
    }
    size_t events() const { return events_; }

  private:
    void Push(const std::string& s) {
        sink_->Put(first_ ? "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n" : ",\n");
        first_ = false;
        sink_->Put(s);
        events_++;
    }
    double origin_;
    TextSink* sink_;
    bool first_ = true;
    size_t events_ = 0;
};

// The start's thread names: every thread of its lines, the module's own named.
void ThreadNames(Writer& w, const Run& run, const ModuleStart& s, const std::set<int>& tids) {
    std::map<int, std::string> names;
    // Generic names go in first and the known roles replace them below. A thread that did both
    // bring-up and health passes ends up as the monitor, since the passes are applied later.
    for (int tid : tids) names.emplace(tid, "tid " + std::to_string(tid));
    const BringUp& b = s.bring_up;
    if (b.seen) names[b.tid] = "cs35l41 calibration";
    for (const HealthPass& p : s.passes) names[p.tid] = "cs35l41 monitor";
    for (const ProximityReading& p : s.services.proximity) {
        if (p.record < run.records.size()) {
            int tid = run.records[p.record].tid;
            // Only a generic name is replaced, so a thread already named for calibration or
            // monitoring keeps that name even when it logged a proximity reading.
            if (names[tid].compare(0, 4, "tid ") == 0) names[tid] = "proximity";
        }
    }
    for (const auto& [tid, name] : names) w.Meta(s.pid, tid, "thread_name", name);
}

void Slices(Writer& w, const Run& run, const ModuleStart& s) {
    const BringUp& b = s.bring_up;
    std::string label = "start " + std::to_string(s.number) + " ";
    if (b.seen) {
        // A bring-up whose end was not seen is labelled as cut and carries a null `ret`, which
        // keeps it apart from one that returned 0.
        w.Slice(s.pid, b.tid, b.t_begin, b.t_end, label + (b.ended ? "bring-up" : "bring-up (cut)"),
                "{\"ret\":" + (b.ended ? std::to_string(b.ret) : std::string("null")) +
                        ",\"firmware\":" + JsonString(b.firmware) + "}");
        for (size_t i = 0; i < b.attempts.size(); ++i) {
            const Attempt& a = b.attempts[i];
            // An attempt lasts until its last record. When that index lies outside the held
            // records the start time stands in, and the slice shrinks to 1 microsecond.
            double end =
                    a.last_record < run.records.size() ? run.records[a.last_record].t_ms : a.t_ms;
            w.Slice(s.pid, b.tid, a.t_ms, end, "firmware-load attempt " + std::to_string(i + 1));
            // The emptiness test must come first, as front() on an empty vector is undefined. The
            // check slice runs from the first check's record to the end of the attempt, so it lies
            // inside the attempt's slice.
            if (!a.checks.empty() && a.check_ret && a.checks.front().record < run.records.size()) {
                double first = run.records[a.checks.front().record].t_ms;
                w.Slice(s.pid, b.tid, first, end, "calibration check",
                        "{\"ret\":" + std::to_string(*a.check_ret) + "}");
            }
        }
    }
    for (const HealthPass& p : s.passes) {
        w.Slice(s.pid, p.tid, p.t_begin, p.t_end, "health pass " + std::to_string(p.number));
        for (const SpeakerHealth& h : p.speakers) {
            std::string amp = "amp" + std::to_string(h.amp);
            // Samples are placed at the end of the pass, and a value the pass lacks gives no
            // sample rather than a zero. The speaker number in the name gives each speaker its own
            // counter, such as "amp2 impedance (ohm)".
            if (h.ImpedanceOhm())
                w.Counter(s.pid, p.tid, p.t_end, amp + " impedance (ohm)", *h.ImpedanceOhm());
            if (h.temperature_c)
                w.Counter(s.pid, p.tid, p.t_end, amp + " temperature (C)", *h.temperature_c);
            if (h.excursion_mm)
                w.Counter(s.pid, p.tid, p.t_end, amp + " excursion (mm)", *h.excursion_mm);
        }
    }
    for (const Event& e : s.events) {
        w.Slice(s.pid, e.tid, e.t_ms, e.t_ms, e.kind + " event " + std::to_string(e.id),
                "{\"value\":" + std::to_string(e.value) + "}");
    }
    for (const AcousticShockEpisode& e : s.services.episodes) {
        // An episode is drawn on the thread of the first listed proximity reading at or after its
        // beginning whose record is held; without one it goes to thread 0.
        int tid = 0;
        for (const ProximityReading& p : s.services.proximity) {
            if (p.t_ms >= e.t_begin && p.record < run.records.size()) {
                tid = run.records[p.record].tid;
                break;
            }
        }
        w.Slice(s.pid, tid, e.t_begin, e.ClockWentBack() ? e.t_begin : e.t_end,
                "acoustic shock episode");
    }
}

void Line(Writer& w, const ModuleRecord& r) {
    // Only the first line of a message is shown; without a newline, find returns npos and substr
    // takes the whole text. A first line of 81 bytes becomes 77 plus three dots, 80 in all, while
    // one of 80 stays whole.
    std::string msg = r.message.substr(0, r.message.find('\n'));
    if (msg.size() > 80) msg = msg.substr(0, 77) + "...";
    w.Instant(r.pid, r.tid, r.t_ms, r.tag + ": " + msg,
              "{\"prio\":\"" + std::string(1, r.prio) +
                      "\",\"line\":" + std::to_string(r.source_line) + "}");
}

}  // namespace

std::string RunTimelineJson(const Run& run) {
    TextSink sink;
    WriteRunTimeline(run, &sink);
    return sink.Take();
}

void WriteRunTimeline(const Run& run, TextSink* sink) {
    double origin = run.records.empty() ? 0 : run.records.front().t_ms;
    // The first record need not be the earliest, because a log's clock can go back. Taking the
    // minimum keeps the records' timestamps from turning negative.
    for (const ModuleRecord& r : run.records) origin = std::min(origin, r.t_ms);
    Writer w(origin, sink);
    std::set<int> pids;
    for (const ModuleStart& s : run.starts) {
        // Several starts can share a pid; insert reports true only for the first of them, so the
        // process is named once.
        if (pids.insert(s.pid).second) {
            w.Meta(s.pid, 0, "process_name", "audio HAL pid " + std::to_string(s.pid));
        }
        std::set<int> tids;
        for (size_t i = s.first_record; i < s.end_record && i < run.records.size(); ++i) {
            tids.insert(run.records[i].tid);
        }
        ThreadNames(w, run, s, tids);
        Slices(w, run, s);
        for (size_t i = s.first_record; i < s.end_record && i < run.records.size(); ++i) {
            Line(w, run.records[i]);
        }
    }
    w.Done("");
}

// Defined here because it holds a Writer, a type the header cannot name.
struct TimelineStream::State {
    State(double origin, TextSink* sink) : w(origin, sink) {}
    Writer w;
    std::set<int> pids;
    std::map<int, std::set<int>> tids;  // by start number, while the start is read
};

// `digests` is kept as a pointer and read again by Start and Note, so the vector must outlive the
// stream; `full` is copied.
TimelineStream::TimelineStream(double origin_ms, const std::vector<StartDigest>* digests,
                               const std::vector<bool>& full, TextSink* sink)
    : state_(std::make_unique<State>(origin_ms, sink)), digests_(digests), full_(full) {}

// The destructor is defined where State is complete, which unique_ptr needs in order to delete it.
TimelineStream::~TimelineStream() = default;

// Start numbers count from 1, so start 3 reads full_[2]. A number outside the vector counts as not
// full, and that start is summarised.
bool TimelineStream::Full(int number) const {
    return number >= 1 && static_cast<size_t>(number) <= full_.size() &&
           full_[static_cast<size_t>(number - 1)];
}

void TimelineStream::Record(const ModuleRecord& r, const ModuleStart& s) {
    if (!Full(s.number)) return;
    // The thread is noted before the line limit is tested, so it still gets its name when its
    // instants are dropped. The limit counts lines over all full starts together, not per start.
    state_->tids[s.number].insert(r.tid);
    if (lines_ >= kMostLines) {
        lines_left_out_++;
        return;
    }
    lines_++;
    Line(state_->w, r);
}

void TimelineStream::Start(const Run& part, const ModuleStart& s) {
    Writer& w = state_->w;
    if (state_->pids.insert(s.pid).second) {
        w.Meta(s.pid, 0, "process_name", "audio HAL pid " + std::to_string(s.pid));
    }
    if (!Full(s.number)) {
        // One slice for the whole start, its outcome in its arguments.
        size_t index = static_cast<size_t>(s.number - 1);
        // A number of 0 wraps to a huge index and fails the bounds test, so the line count falls
        // back to 0.
        const StartDigest* d = index < digests_->size() ? &(*digests_)[index] : nullptr;
        w.Slice(s.pid, s.bring_up.seen ? s.bring_up.tid : s.pid, s.t_first, s.t_last,
                "start " + std::to_string(s.number) + " (summarised)",
                "{\"passes\":" + std::to_string(s.passes.size()) +
                        ",\"events\":" + std::to_string(s.events.size()) +
                        ",\"lines\":" + std::to_string(d ? d->lines : 0) + ",\"bring_up_ret\":" +
                        (s.bring_up.ended ? std::to_string(s.bring_up.ret) : std::string("null")) +
                        "}");
        summarised_++;
        return;
    }
    ThreadNames(w, part, s, state_->tids[s.number]);
    // The set is no longer needed once the threads are named, and dropping it keeps memory from
    // growing with the number of starts.
    state_->tids.erase(s.number);
    Slices(w, part, s);
}

void TimelineStream::Finish() {
    std::string note;
    if (summarised_ > 0 || lines_left_out_ > 0) note = Note();
    state_->w.Done(note);
}

std::string TimelineStream::Note() const {
    // Both parts can appear, joined by "; ". They count different things: starts reduced to one
    // slice, and lines dropped from starts shown in full.
    std::string note;
    if (summarised_ > 0) {
        note = std::to_string(summarised_) + " of " + std::to_string(digests_->size()) +
               " module starts are summarised as one slice each (a timeline of every line would "
               "be too large to open)";
    }
    if (lines_left_out_ > 0) {
        note += std::string(note.empty() ? "" : "; ") + "the instants of " +
                std::to_string(lines_left_out_) + " lines are left out after the first " +
                std::to_string(kMostLines);
    }
    return note;
}

std::vector<bool> TimelineStarts(const std::vector<StartDigest>& digests,
                                 const std::vector<bool>& failing) {
    std::vector<bool> full(digests.size(), false);
    // A start costs about one event a line, one a slice and four counters a speaker per pass.
    auto cost = [](const StartDigest& d) { return d.lines + d.passes * 13 + d.events + 8; };
    uint64_t total = 0;
    for (const StartDigest& d : digests) total += cost(d);
    if (total <= kTimelineMostEvents) {
        full.assign(digests.size(), true);
        return full;
    }
    // The starts that matter first: the failing ones, then the last, then from the first on.
    std::vector<size_t> order;
    for (size_t i = 0; i < digests.size(); ++i) {
        if (i < failing.size() && failing[i]) order.push_back(i);
    }
    if (!digests.empty()) order.push_back(digests.size() - 1);
    for (size_t i = 0; i < digests.size(); ++i) order.push_back(i);
    uint64_t used = 0, lines = 0;
    size_t chosen = 0;
    for (size_t i : order) {
        if (full[i]) continue;
        // The first start chosen is shown even alone over the budget (its lines then stop).
        if (chosen > 0 && (used + cost(digests[i]) > kTimelineMostEvents ||
                           lines + digests[i].lines > TimelineStream::kMostLines)) {
            // The search goes on after a start that does not fit, since a smaller one may. With
            // 390000 used, a cost of 20000 is passed over but a later 5000 is still taken, if the
            // line limit allows.
            continue;
        }
        full[i] = true;
        used += cost(digests[i]);
        lines += digests[i].lines;
        chosen++;
    }
    return full;
}

}  // namespace evidence
