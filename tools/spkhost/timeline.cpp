// spkhost timeline TRACE.jsonl OUT.json, and the conversion behind spkhost --timeline.
//
// The module's phases come from its own trace markers when the run has them, else from what its
// threads log (timeline_phases.h); event callbacks, commands and dumps from what the host traces.
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "output_files.h"
#include "subcommands.h"
#include "timeline_phases.h"
#include "trace_reader.h"

namespace spkhost {
namespace {

using sim::trace::Event;
using sim::trace::JsonEscape;

// Builds a Chrome trace-event document from a recorded run. The Timeline class indexes events by
// thread, names the threads, takes the module's phases from markers or from logs, and adds slices
// for callbacks, commands and dumps. Json then writes metadata, slices, and instants and counters,
// in that order. Times stay in milliseconds until they are written, when Micros converts them. The
// subcommand reads a trace file and goes through the same WriteTimeline as a live run does.
constexpr int kPid = 1;
const char kPropertyPrefix[] = "persist.vendor.app.audio.metric.speaker.";

// A string shorter than the prefix compares unequal, so "pcm" does not start with "pcm." and no
// length check is needed.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The format counts in microseconds. The cast truncates, so adding 0.5 rounds to the nearest for
// times from zero up: 1.2346 ms becomes 1235.
int64_t Micros(double t_ms) {
    return static_cast<int64_t>(t_ms * 1000.0 + 0.5);
}

using Slice = PhaseSlice;

class Timeline {
  public:
    explicit Timeline(const std::vector<Event>& events) : events_(events) {
        // Each list holds indexes into events_ in trace order, so neighbours in a list are
        // consecutive events of one thread even when other threads ran in between.
        for (size_t i = 0; i < events_.size(); ++i) by_tid_[events_[i].tid].push_back(i);
    }

    std::string Json() {
        // Must come first: NameByJob looks up the names collected here, and the metadata below is
        // written from them once the jobs are filled in.
        NameThreads();
        if (HasPhaseMarkers(events_)) {
            slices_ = PhasesFromMarkers(events_);
        } else {
            LoggedPhases phases = PhasesFromLogs(events_);
            NameByJob(phases.calibration_tid, "cs35l41 calibration");
            NameByJob(phases.monitor_tid, "cs35l41 monitor");
            slices_ = std::move(phases.slices);
        }
        // Has to follow the phase search, because both branches above assign slices_ and would
        // discard anything appended earlier.
        FindCallbacksAndCommands();
        std::vector<std::string> out;
        out.push_back(Meta(0, "process_name", "spkhost"));
        for (const auto& [tid, name] : names_) out.push_back(Meta(tid, "thread_name", name));
        for (const Slice& s : slices_) out.push_back(Complete(s));
        for (const Event& e : events_) AddInstantOrCounter(e, &out);
        std::string json = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
        for (size_t i = 0; i < out.size(); ++i) {
            json += out[i];
            // JSON allows no comma after the last element. The list is never empty, since the
            // process name is always in it.
            json += i + 1 < out.size() ? ",\n" : "\n";
        }
        json += "]}\n";
        return json;
    }

  private:
    const Event& At(size_t index) const { return events_[index]; }

    // `what` goes in unescaped and must be a plain literal; only the name is escaped.
    std::string Meta(int tid, const char* what, const std::string& name) const {
        return std::string("{\"ph\":\"M\",\"name\":\"") + what +
               "\",\"ts\":0,\"pid\":" + std::to_string(kPid) + ",\"tid\":" + std::to_string(tid) +
               ",\"args\":{\"name\":\"" + JsonEscape(name) + "\"}}";
    }

    std::string Complete(const Slice& s) const {
        int64_t ts = Micros(s.start_ms);
        // Both ends are rounded before subtracting, so a slice that ends where the next starts
        // still meets it exactly. The minimum of 1 keeps a slice with equal ends, such as 2.0 to
        // 2.0 ms, from having zero length: ts 2000, dur 1.
        int64_t dur = std::max<int64_t>(Micros(s.end_ms) - ts, 1);
        return "{\"ph\":\"X\",\"name\":\"" + JsonEscape(s.name) +
               "\",\"ts\":" + std::to_string(ts) + ",\"dur\":" + std::to_string(dur) +
               ",\"pid\":" + std::to_string(kPid) + ",\"tid\":" + std::to_string(s.tid) +
               ",\"args\":" + (s.args.empty() ? "{}" : s.args) + "}";
    }

    static std::string Args(const Event& e) {
        std::string args = "{";
        for (size_t i = 0; i < e.fields.size(); ++i) {
            if (i) args += ",";
            args += "\"" + JsonEscape(e.fields[i].key) + "\":" + e.fields[i].value.ToJson();
        }
        return args + "}";
    }

    // The scope "t" draws the mark on its own thread's track instead of across the whole process
    // or trace.
    std::string Instant(const Event& e, const std::string& name) const {
        return "{\"ph\":\"i\",\"s\":\"t\",\"name\":\"" + JsonEscape(name) +
               "\",\"ts\":" + std::to_string(Micros(e.t_ms)) + ",\"pid\":" + std::to_string(kPid) +
               ",\"tid\":" + std::to_string(e.tid) + ",\"args\":" + Args(e) + "}";
    }

    // Event kinds not named here add nothing at this stage; host.event, cmd and dump have already
    // become slices, and thread.name a track name.
    void AddInstantOrCounter(const Event& e, std::vector<std::string>* out) const {
        const std::string& ev = e.ev;
        if (ev == "route.apply" || ev == "route.reset") {
            out->push_back(Instant(e, ev + " " + e.Str("path")));
        } else if (ev == "ctl.set") {
            out->push_back(Instant(e, "ctl.set " + e.Str("name")));
        } else if (StartsWith(ev, "pcm.")) {
            out->push_back(Instant(e, ev + " " + std::to_string(e.Int("device"))));
        } else if (ev == "log") {
            std::string msg = e.Str("msg");
            // Keeps the label's message part within 80 bytes: a 100-byte message becomes 77 bytes
            // plus three dots. The full message is still in the args.
            if (msg.size() > 80) msg = msg.substr(0, 77) + "...";
            out->push_back(Instant(e, e.Str("tag") + ": " + msg));
        } else if (ev == "host.register" || ev == "amcs.report" || ev == "metric") {
            out->push_back(Instant(e, ev));
        } else if (ev == "prop.set") {
            AddCounters(e, out);
        }
    }

    // The published health values become one counter track per amplifier and quantity.
    void AddCounters(const Event& e, std::vector<std::string>* out) const {
        std::string name = e.Str("name");
        if (!StartsWith(name, kPropertyPrefix)) return;
        // sizeof counts the terminating zero of the prefix, hence the minus one. A metric that is
        // not in the table, such as "heartbeats", gets no counter.
        std::string metric = name.substr(sizeof(kPropertyPrefix) - 1);
        static const std::map<std::string, std::string> kUnits = {
                {"impedances", "impedance (ohm)"},
                {"temperatures", "temperature (C)"},
                {"excursions", "excursion (mm)"}};
        auto unit = kUnits.find(metric);
        if (unit == kUnits.end()) return;
        std::stringstream values(e.Str("value"));
        std::string item;
        // amp advances in the loop header, so a skipped item still uses up its position:
        // "5.1,-,6.2" gives samples for amp0 and amp2 and none for amp1.
        for (int amp = 0; std::getline(values, item, ','); ++amp) {
            char* end = nullptr;
            double v = std::strtod(item.c_str(), &end);
            // JSON has no infinity: a value beyond a double is no counter sample.
            if (end == item.c_str() || !std::isfinite(v)) continue;
            char num[64];
            snprintf(num, sizeof(num), "%.6f", v);
            out->push_back("{\"ph\":\"C\",\"name\":\"amp" + std::to_string(amp) + " " +
                           unit->second + "\",\"ts\":" + std::to_string(Micros(e.t_ms)) +
                           ",\"pid\":" + std::to_string(kPid) + ",\"tid\":" +
                           std::to_string(e.tid) + ",\"args\":{\"value\":" + num + "}}");
        }
    }

    // The names the threads had, as the trace recorded them.
    void NameThreads() {
        for (const Event& e : events_) {
            if (e.ev == "thread.name") names_[e.tid] = e.Str("name");
            // Gives unnamed threads an empty entry, so every thread in the trace gets a metadata
            // line and NameByJob can tell that a name is missing. A later thread.name replaces an
            // earlier one.
            if (!names_.count(e.tid)) names_[e.tid] = "";
        }
    }

    // A module thread that did not name itself shows only the process's name (or none): it is
    // named after its job instead.
    void NameByJob(int tid, const char* job) {
        // Zero means that the log search found no such thread. Any other tid came from an event,
        // so names_ has at least one entry for the next line.
        if (tid == 0) return;
        const std::string process_name = names_.begin()->second;
        std::string& name = names_[tid];
        // The lowest tid is taken as the main thread and its name as the process's. With 100 and
        // 104 both called "spkhost", 104 is renamed and 100 keeps its name; a thread with a name
        // of its own is left alone.
        if (name.empty() || (name == process_name && tid != names_.begin()->first)) name = job;
    }

    // Derives the missing end of each span from neighbouring events on the same thread. With cmd
    // at 10 ms, host.event at 12, log at 15 and cmd at 20, the callback runs 12 to 15 and the
    // first command 10 to 15.
    void FindCallbacksAndCommands() {
        for (const auto& [tid, list] : by_tid_) {
            for (size_t k = 0; k < list.size(); ++k) {
                const Event& e = At(list[k]);
                if (e.ev == "host.event") {
                    double end = e.t_ms;
                    for (size_t j = k + 1; j < list.size(); ++j) {
                        const Event& n = At(list[j]);
                        // A callback ends at the last event before the next callback or command;
                        // if none lies between, it ends where it began.
                        if (n.ev == "host.event" || n.ev == "cmd") break;
                        end = n.t_ms;
                    }
                    slices_.push_back({tid, e.t_ms, end,
                                       e.Str("kind") + " event " + std::to_string(e.Int("id")),
                                       Args(e)});
                } else if (e.ev == "cmd") {
                    double end = At(list.back()).t_ms;
                    for (size_t j = k + 1; j < list.size(); ++j) {
                        if (At(list[j]).ev == "cmd") {
                            // j is at least k + 1, so this is at worst the command itself. Without
                            // a later command, the slice runs to the thread's last event.
                            end = At(list[j - 1]).t_ms;
                            break;
                        }
                    }
                    slices_.push_back({tid, e.t_ms, end, e.Str("text"), Args(e)});
                } else if (e.ev == "dump") {
                    double start = e.t_ms;
                    // A dump event closes its span, so the start is searched backwards to the
                    // nearest command. The test decrements after comparing, which visits k - 1
                    // down to 0 and stops without wrapping the unsigned index.
                    for (size_t j = k; j-- > 0;) {
                        if (At(list[j]).ev == "cmd") {
                            start = At(list[j]).t_ms;
                            break;
                        }
                    }
                    slices_.push_back({tid, start, e.t_ms, "dump", ""});
                }
            }
        }
    }

    // Held by reference, so the caller's vector must outlive this object.
    const std::vector<Event>& events_;
    std::map<int, std::vector<size_t>> by_tid_;
    // Ordered by tid, which NameByJob needs: it treats the first entry as the main thread.
    std::map<int, std::string> names_;
    std::vector<Slice> slices_;
};

}  // namespace

std::string TimelineJson(const std::vector<Event>& events) {
    return Timeline(events).Json();
}

// error may be null; the reason is collected locally and passed on only if the caller wants it.
bool WriteTimeline(const std::vector<Event>& events, const std::string& path, std::string* error) {
    std::string why;
    if (WriteTextFile(path, TimelineJson(events), &why)) return true;
    if (error) *error = why;
    return false;
}

}  // namespace spkhost

int spkhost_timeline_main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spkhost timeline TRACE.jsonl OUT.json\n");
        return 2;
    }
    std::vector<sim::trace::Event> events;
    std::string error;
    // Checked before anything is read or written, so a clash between the two paths is reported
    // while the trace is still untouched.
    if (!spkhost::DistinctOutputs({{argv[0], "the trace"}}, {{argv[1], "the output"}}, &error)) {
        std::fprintf(stderr, "spkhost timeline: %s\n", error.c_str());
        return 2;
    }
    if (!spkhost::ReadTraceFile(argv[0], &events, &error)) {
        std::fprintf(stderr, "spkhost timeline: %s\n", error.c_str());
        return 2;
    }
    if (!spkhost::WriteTimeline(events, argv[1], &error)) {
        std::fprintf(stderr, "spkhost timeline: %s\n", error.c_str());
        return 2;
    }
    std::printf("spkhost timeline: %zu trace events -> %s\n", events.size(), argv[1]);
    return 0;
}
