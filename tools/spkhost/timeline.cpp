// spkhost timeline TRACE.jsonl OUT.json, and the conversion behind spkhost --timeline.
//
// The slices are recognised from what the layers trace, not from module internals: bring-up is the
// calibration thread's life up to its closing line, a firmware-load attempt starts with the
// "cs35l41-load-protection-firmware-start" path, a calibration check with the "speaker" path and
// ends with the check's result line, a health pass starts with the logger set-up and ends with the
// heartbeat property, and its five cycles are cut at the first amplifier's enable-switch reads.
#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "subcommands.h"
#include "trace_reader.h"

namespace spkhost {
namespace {

using sim::trace::Event;
using sim::trace::JsonEscape;

constexpr int kPid = 1;
const char kFirmwareStartPath[] = "cs35l41-load-protection-firmware-start";
const char kCalibrationEnd[] = "cs35l41_apply_calibration_data: ret:";
const char kBringUpEnd[] = "cs35l41_apply_calibration_thread: ret:";
const char kPropertyPrefix[] = "persist.vendor.app.audio.metric.speaker.";
const char kEnableSwitch[] = "Main AMP Enable Switch";

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int64_t Micros(double t_ms) {
    return static_cast<int64_t>(t_ms * 1000.0 + 0.5);
}

struct Slice {
    int tid;
    double start_ms;
    double end_ms;
    std::string name;
    std::string args;  // JSON object text
};

class Timeline {
  public:
    explicit Timeline(const std::vector<Event>& events) : events_(events) {
        for (size_t i = 0; i < events_.size(); ++i) by_tid_[events_[i].tid].push_back(i);
    }

    std::string Json() {
        NameThreads();
        FindBringUp();
        FindPasses();
        FindCallbacksAndCommands();
        std::vector<std::string> out;
        out.push_back(Meta(0, "process_name", "spkhost"));
        for (const auto& [tid, name] : names_) out.push_back(Meta(tid, "thread_name", name));
        for (const Slice& s : slices_) out.push_back(Complete(s));
        for (const Event& e : events_) AddInstantOrCounter(e, &out);
        std::string json = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
        for (size_t i = 0; i < out.size(); ++i) {
            json += out[i];
            json += i + 1 < out.size() ? ",\n" : "\n";
        }
        json += "]}\n";
        return json;
    }

  private:
    const Event& At(size_t index) const { return events_[index]; }

    std::string Meta(int tid, const char* what, const std::string& name) const {
        return std::string("{\"ph\":\"M\",\"name\":\"") + what +
               "\",\"ts\":0,\"pid\":" + std::to_string(kPid) + ",\"tid\":" + std::to_string(tid) +
               ",\"args\":{\"name\":\"" + JsonEscape(name) + "\"}}";
    }

    std::string Complete(const Slice& s) const {
        int64_t ts = Micros(s.start_ms);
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

    std::string Instant(const Event& e, const std::string& name) const {
        return "{\"ph\":\"i\",\"s\":\"t\",\"name\":\"" + JsonEscape(name) +
               "\",\"ts\":" + std::to_string(Micros(e.t_ms)) + ",\"pid\":" + std::to_string(kPid) +
               ",\"tid\":" + std::to_string(e.tid) + ",\"args\":" + Args(e) + "}";
    }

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
        std::string metric = name.substr(sizeof(kPropertyPrefix) - 1);
        static const std::map<std::string, std::string> kUnits = {
                {"impedances", "impedance (ohm)"},
                {"temperatures", "temperature (C)"},
                {"excursions", "excursion (mm)"}};
        auto unit = kUnits.find(metric);
        if (unit == kUnits.end()) return;
        std::stringstream values(e.Str("value"));
        std::string item;
        for (int amp = 0; std::getline(values, item, ','); ++amp) {
            char* end = nullptr;
            double v = std::strtod(item.c_str(), &end);
            if (end == item.c_str()) continue;
            char num[64];
            snprintf(num, sizeof(num), "%.6f", v);
            out->push_back("{\"ph\":\"C\",\"name\":\"amp" + std::to_string(amp) + " " +
                           unit->second + "\",\"ts\":" + std::to_string(Micros(e.t_ms)) +
                           ",\"pid\":" + std::to_string(kPid) + ",\"tid\":" +
                           std::to_string(e.tid) + ",\"args\":{\"value\":" + num + "}}");
        }
    }

    // Recorded names first; the module's two threads are unnamed, so they are recognised by what
    // they do and named after their job when their recorded name is only the process's.
    void NameThreads() {
        for (const Event& e : events_) {
            if (e.ev == "thread.name") names_[e.tid] = e.Str("name");
            if (!names_.count(e.tid)) names_[e.tid] = "";
        }
        std::string process_name = names_.empty() ? "" : names_.begin()->second;
        for (const Event& e : events_) {
            if ((e.ev == "log" && StartsWith(e.Str("msg"), "cs35l41_apply_calibration_thread")) ||
                (e.ev == "route.apply" && e.Str("path") == kFirmwareStartPath)) {
                cal_tid_ = e.tid;
            }
            if (e.ev == "ctl.set" && EndsWith(e.Str("name"), "RTLOG_ENABLE")) mon_tid_ = e.tid;
        }
        auto rename = [&](int tid, const char* job) {
            if (tid == 0) return;
            std::string& name = names_[tid];
            if (name.empty() || (name == process_name && tid != names_.begin()->first)) name = job;
        };
        rename(cal_tid_, "cs35l41 calibration");
        rename(mon_tid_, "cs35l41 monitor");
    }

    void FindBringUp() {
        if (cal_tid_ == 0) return;
        const std::vector<size_t>& list = by_tid_[cal_tid_];
        double start = At(list.front()).t_ms;
        double end = At(list.back()).t_ms;
        for (size_t i : list) {
            if (At(i).ev == "log" && StartsWith(At(i).Str("msg"), kBringUpEnd)) {
                end = At(i).t_ms;
                break;
            }
        }
        slices_.push_back({cal_tid_, start, end, "bring-up", ""});

        std::vector<size_t> attempts;
        for (size_t i : list) {
            if (At(i).t_ms > end) break;
            if (At(i).ev == "route.apply" && At(i).Str("path") == kFirmwareStartPath) {
                attempts.push_back(i);
            }
        }
        for (size_t a = 0; a < attempts.size(); ++a) {
            size_t from = attempts[a];
            uint64_t next_seq = a + 1 < attempts.size() ? At(attempts[a + 1]).seq : UINT64_MAX;
            double attempt_end = At(from).t_ms;
            double check_start = -1;
            for (size_t i : list) {
                const Event& e = At(i);
                if (e.seq < At(from).seq || e.seq >= next_seq || e.t_ms > end) continue;
                attempt_end = e.t_ms;
                if (e.ev == "route.apply" && e.Str("path") == "speaker" && check_start < 0) {
                    check_start = e.t_ms;
                }
                if (e.ev == "log" && StartsWith(e.Str("msg"), kCalibrationEnd)) {
                    if (check_start >= 0) {
                        slices_.push_back({cal_tid_, check_start, e.t_ms, "calibration check",
                                           "{\"result\":\"" + JsonEscape(e.Str("msg")) + "\"}"});
                    }
                    break;
                }
            }
            slices_.push_back({cal_tid_, At(from).t_ms, attempt_end,
                               "firmware-load attempt " + std::to_string(a + 1), ""});
        }
    }

    void FindPasses() {
        if (mon_tid_ == 0) return;
        const std::vector<size_t>& list = by_tid_[mon_tid_];
        size_t pass_begin = SIZE_MAX;
        int pass_number = 0;
        for (size_t k = 0; k < list.size(); ++k) {
            const Event& e = At(list[k]);
            if (pass_begin == SIZE_MAX && e.ev == "ctl.set" &&
                EndsWith(e.Str("name"), "RTLOG_ENABLE")) {
                pass_begin = k;
            }
            if (pass_begin != SIZE_MAX && e.ev == "prop.set" &&
                e.Str("name") == std::string(kPropertyPrefix) + "heartbeats") {
                AddPass(list, pass_begin, k, ++pass_number);
                pass_begin = SIZE_MAX;
            }
        }
    }

    void AddPass(const std::vector<size_t>& list, size_t begin, size_t end, int number) {
        slices_.push_back({mon_tid_, At(list[begin]).t_ms, At(list[end]).t_ms,
                           "health pass " + std::to_string(number), ""});
        std::vector<size_t> enable_reads;  // positions in list
        for (size_t k = begin; k <= end; ++k) {
            const Event& e = At(list[k]);
            if (e.ev == "ctl.get" && e.Str("name") == kEnableSwitch) enable_reads.push_back(k);
        }
        if (enable_reads.size() < 6) return;
        for (int cycle = 0; cycle < 5; ++cycle) {
            double start = At(list[enable_reads[cycle] - 1]).t_ms;
            double stop = At(list[enable_reads[cycle + 1] - 1]).t_ms;
            slices_.push_back({mon_tid_, start, stop, "cycle " + std::to_string(cycle), ""});
        }
    }

    void FindCallbacksAndCommands() {
        for (const auto& [tid, list] : by_tid_) {
            for (size_t k = 0; k < list.size(); ++k) {
                const Event& e = At(list[k]);
                if (e.ev == "host.event") {
                    double end = e.t_ms;
                    for (size_t j = k + 1; j < list.size(); ++j) {
                        const Event& n = At(list[j]);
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
                            end = At(list[j - 1]).t_ms;
                            break;
                        }
                    }
                    slices_.push_back({tid, e.t_ms, end, e.Str("text"), Args(e)});
                } else if (e.ev == "dump") {
                    double start = e.t_ms;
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

    const std::vector<Event>& events_;
    std::map<int, std::vector<size_t>> by_tid_;
    std::map<int, std::string> names_;
    std::vector<Slice> slices_;
    int cal_tid_ = 0;
    int mon_tid_ = 0;
};

}  // namespace

std::string TimelineJson(const std::vector<Event>& events) {
    return Timeline(events).Json();
}

bool WriteTimeline(const std::vector<Event>& events, const std::string& path, std::string* error) {
    std::ofstream out(path);
    if (!out) {
        if (error) *error = path + ": cannot be written";
        return false;
    }
    out << TimelineJson(events);
    out.close();
    if (!out) {
        if (error) *error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace spkhost

int spkhost_timeline_main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spkhost timeline TRACE.jsonl OUT.json\n");
        return 2;
    }
    std::vector<sim::trace::Event> events;
    std::string error;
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
